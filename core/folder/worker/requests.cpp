// The requester's side of the folder's requests, the request key and the copy of an import's
// source into `_inbox`; the owner's side is in request_serving.cpp.
#include "core/folder/worker/requests.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/layout.h"
#include "core/platform/atomic_file.h"
#include "core/platform/clock.h"
#include "core/platform/whole_file.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// Deadlines use the monotonic reading, so setting the computer's clock during a wait neither
// shortens nor prolongs it.
std::chrono::steady_clock::time_point request_steady_now(const RequestWaits& waits) {
  return platform::clock_or_system(waits.clock).steady_now();
}

void request_poll_sleep(const RequestWaits& waits) {
  platform::clock_or_system(waits.clock).sleep_ms(kRequestPoll.count());
}

fs::path dot_folder_of(const fs::path& folder) { return folder / std::string(kDotFolder); }

// The name the copy of a source gets inside its request folder: a hidden or nameless source
// would be skipped by the inbox's own rules, so it goes under a neutral name.
std::string import_copy_name(const fs::path& source) {
  // For example, ".notes.md" is copied as "import", while "notes.md" keeps its name.
  std::string name = core::last_component(source).string();
  if (name.empty() || name.starts_with('.')) return "import";
  return name;
}

// The 32 hexadecimal digits of a random version-4 UUID.
std::string request_key_half() {
  // A UUID's text has 36 characters, four of them hyphens, which leaves 32 digits.
  std::string text = core::new_uuid_v4_text();
  std::erase(text, '-');
  return text;
}

// Clears away one request's copy, ignoring errors because the outcome of the import is already
// settled. The shared holder goes only when it is empty, since other requests may have their
// copies in it; the plain remove also refuses a folder that has gained an entry since the check.
void remove_request_folder(const fs::path& folder, const fs::path& request_folder) {
  std::error_code ec;
  fs::remove_all(request_folder, ec);
  fs::path holder = folder / std::string(kInboxFolder) / std::string(kInboxRequestFolder);
  if (fs::is_empty(holder, ec) && !ec) fs::remove(holder, ec);
}

}  // namespace

std::optional<OwnerLock> read_owner_lock(const fs::path& folder, const RequestWaits& waits) {
  return read_owner_lock_at(folder, platform::clock_or_system(waits.clock).now_ms(), waits.ask);
}

// An unreadable lock and a dead one give the same answer, so callers cannot tell them apart and
// treat both as no owner.
std::optional<OwnerLock> read_owner_lock_at(const fs::path& folder, int64_t now_ms, const ProcessQuery& ask) {
  auto lock = read_owner_lock_file(dot_folder_of(folder) / std::string(kOwnerLockFile));
  if (!lock) return std::nullopt;
  if (!lock_is_live(*lock, now_ms, ask)) return std::nullopt;
  return lock;
}

std::optional<FolderStatus> read_folder_status_file(const fs::path& folder) {
  return read_folder_status(folder, platform::read_whole_file);
}

FolderResult<FolderStatus> request_sync(const fs::path& folder, std::chrono::nanoseconds wait,
                                        const RequestWaits& waits) {
  if (!read_owner_lock(folder, waits)) return folder_fail(FolderError::no_owner());
  // A new id for each call ensures that a status left from an earlier request cannot pass for this
  // answer.
  std::string request = core::new_uuid_v7_text();
  if (auto written = write_folder_file(folder, std::string(kDotFolder) + "/" + std::string(kSyncRequestFile), request);
      !written) {
    return folder_fail(FolderError::io_failed(written.error()));
  }
  const auto deadline = request_steady_now(waits) + wait;
  for (;;) {
    // The deadline is tested before the status is read, so a wait of 0 times out at once, with the
    // request already written. With a wait of 120 ms the looks come at about 0, 50 and 100 ms, and
    // the call gives up at about 150 ms.
    if (request_steady_now(waits) >= deadline) return folder_fail(FolderError::timed_out());
    // A status that is missing, does not read or answers another request is no error here; the
    // loop just looks again after the pause.
    if (auto status = read_folder_status_file(folder); status && status->handled_request == request) {
      return std::move(*status);
    }
    request_poll_sleep(waits);
  }
}

namespace {

// Waits for the owner's answer to import request `id`; the request file is removed when the
// wait runs out.
FolderResult<ImportReport> wait_for_import_result(const fs::path& folder, const std::string& id,
                                                  const std::string& request_file, const ImportAsk& ask,
                                                  std::chrono::nanoseconds wait, const RequestWaits& waits) {
  const std::string result_file = std::string(kDotFolder) + "/" + std::string(kImportResultPrefix) + id + ".json";
  const auto deadline = request_steady_now(waits) + wait;
  for (;;) {
    // The caller deletes the copied source once this returns, so a request left behind would name
    // a file that is gone.
    if (request_steady_now(waits) >= deadline) {
      (void)remove_folder_file(folder, request_file);
      return folder_fail(FolderError::timed_out());
    }
    auto bytes = read_folder_bytes(folder, result_file);
    if (bytes) {
      (void)remove_folder_file(folder, result_file);
      // The result is nested: the outer level fails when the bytes do not parse, the inner one
      // holds either the report or the owner's own error text. The file has been removed before
      // parsing, so even an unreadable answer leaves nothing behind.
      auto result = import_result_from_json(*bytes);
      if (!result) return folder_fail(FolderError::message(result.error().text()));
      if (!*result) return folder_fail(FolderError::message(std::move(result->error())));
      ImportReport report = std::move(**result);
      // The owner was given only the copy under `_inbox`, so the path the person typed is put
      // back.
      report.source = ask.source.string();
      return report;
    }
    request_poll_sleep(waits);
  }
}

}  // namespace

FolderResult<ImportReport> hand_import_to_owner(const fs::path& folder, const fs::path& key_folder,
                                                const ImportAsk& ask, std::chrono::nanoseconds wait,
                                                const RequestWaits& waits) {
  // The lock and the key are checked before anything is copied, so these two failures leave the
  // folder untouched.
  if (!read_owner_lock(folder, waits)) return folder_fail(FolderError::no_owner());
  // The requester only reads the key. Creating one here would hide that the owner's side has none.
  auto key = read_or_create_request_key(key_folder, false);
  if (!key) return folder_fail(FolderError::message(std::string(kNoRequestKeyText)));
  const std::string id = core::new_uuid_v7_text();
  const std::string name = import_copy_name(ask.source);
  const fs::path request_folder =
      folder / std::string(kInboxFolder) / std::string(kInboxRequestFolder) / id;

  // The steps run inside a lambda so that each early return still passes through the removal of
  // the request folder below.
  auto outcome = [&]() -> FolderResult<ImportReport> {
    std::error_code ec;
    fs::create_directories(request_folder, ec);
    if (ec) return folder_fail(FolderError::io_failed(ec));
    if (auto copied = copy_path_limited(ask.source, request_folder / name, kImportCopyDepth); !copied) {
      return folder_fail(FolderError::io_failed(copied.error()));
    }
    ImportRequest request;
    request.key = std::move(*key);
    // The path is relative to `_inbox` with '/' between its parts, such as ".twk/<id>/notes.csv",
    // which is the form inbox_source_path takes apart.
    request.source = std::string(kInboxRequestFolder) + "/" + id + "/" + name;
    request.collection = ask.collection;
    request.dry_run = ask.dry_run;
    const std::string request_file = std::string(kDotFolder) + "/import-request-" + id + ".json";
    // The request is written only after the copy is complete; the other way round, the owner could
    // start on a source that is still half copied.
    if (auto written = write_folder_file(folder, request_file, write_import_request_json(request)); !written) {
      return folder_fail(FolderError::io_failed(written.error()));
    }
    // The wait belongs inside the lambda, because the copy must stay in place until the owner has
    // answered or the time is up.
    return wait_for_import_result(folder, id, request_file, ask, wait, waits);
  }();
  remove_request_folder(folder, request_folder);
  return outcome;
}

std::optional<std::string> read_or_create_request_key(const fs::path& folder, bool create) {
  const fs::path file = folder / std::string(kRequestKeyFile);
  std::error_code ec;
  // A file that cannot be read or holds too short a key falls through and counts as absent; with
  // `create` it is then replaced.
  if (fs::exists(fs::symlink_status(file, ec))) {
    if (auto bytes = platform::read_whole_file(file)) {
      std::string_view key = schema::trim_unicode_space(*bytes);
      // The key is a view into the bytes just read, so it is copied before they go out of scope.
      if (key.size() >= kRequestKeyMinLength) return std::string(key);
    }
  }
  if (!create) return std::nullopt;
  std::string key = request_key_half() + request_key_half();
  fs::create_directories(folder, ec);
  if (ec) return std::nullopt;
  // The key proves that a requester can read the account's own files, so no other user may read it.
  fs::path temp = folder / ("." + std::string(kRequestKeyFile) + "." +
                            std::to_string(platform::current_process_id()) + ".twk-tmp");
  // The temporary name carries the process id, so two processes creating a key do not write to the
  // same temporary file. A key that could not be stored is not returned, since no other process
  // could ever match it.
  if (!platform::replace_file_atomically(file, temp, key, platform::FileAccess::OwnerOnly)) return std::nullopt;
  return key;
}

std::expected<void, std::error_code> copy_path_limited(const fs::path& source, const fs::path& target, int depth) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(source, ec);
  if (ec) return std::unexpected(ec);
  // This holds for the top-level source too: importing a path that is itself a link succeeds and
  // copies nothing.
  if (fs::is_symlink(status)) return {};
  if (fs::is_regular_file(status)) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(ec);
    return {};
  }
  if (!fs::is_directory(status)) {
    // A pipe or a device would block or never end; only files and folders are imported.
    return std::unexpected(std::make_error_code(std::errc::not_supported));
  }
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  // Files are handled before this check, so the depth limits folders only. Starting at 2, the
  // source's subfolders arrive with 1 and their files with 0, which are still copied; a folder
  // arriving with 0 is made but left empty.
  if (depth <= 0) return {};
  std::vector<fs::path> entries;
  // All entries are collected before any copying. The form of increment that takes an error code
  // keeps a failed listing from throwing, and the check after the loop reports it.
  for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return std::unexpected(ec);
  // The sort makes the copying order, and with it the first failure reported, independent of how
  // the disk lists the entries.
  std::ranges::sort(entries);
  for (const fs::path& entry : entries) {
    if (auto copied = copy_path_limited(entry, target / entry.filename(), depth - 1); !copied) return copied;
  }
  return {};
}

// Walks the path one component at a time and looks at each step without following links, so a link
// in the middle is refused as well as one at the end.
std::optional<fs::path> inbox_source_path(const fs::path& folder, std::string_view source) {
  const fs::path inbox = folder / std::string(kInboxFolder);
  fs::path walked = inbox;
  std::error_code ec;
  size_t at = 0;
  for (;;) {
    size_t slash = source.find('/', at);
    std::string_view part = source.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    // Empty parts cover the empty text, a leading or trailing '/' and "a//b". A zero byte is
    // refused because system calls would end the name there.
    if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) return std::nullopt;
    walked /= std::string(part);
    fs::file_status status = fs::symlink_status(walked, ec);
    if (ec || !fs::exists(status) || fs::is_symlink(status)) return std::nullopt;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  // Both sides are made canonical before they are compared, so a folder that is itself reached
  // through a link still matches. An empty remainder would mean `_inbox` itself, which is not a
  // source.
  fs::path canonical_inbox = fs::canonical(inbox, ec);
  if (ec) return std::nullopt;
  fs::path canonical = fs::canonical(walked, ec);
  if (ec) return std::nullopt;
  auto rel = relative_path_in(canonical_inbox, canonical);
  if (!rel || rel->empty()) return std::nullopt;
  return canonical;
}

bool same_request_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // A differing pair leaves at least one bit set, and OR never clears it: 'a' against 'c' gives
  // 0x02, which stays to the end whatever follows.
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

}  // namespace tw::folder
