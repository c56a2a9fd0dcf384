/*
 * Turns the restore's records into what callers see, and looks after the temporary folder the
 * steps work in. The report is written as JSON by appending to one string in a fixed key order,
 * with small helpers placing the commas. Errors are built by the named makers, which fill only the
 * fields their kind needs, and are later turned into display text or an engine error by switching
 * on that kind. A staging folder belongs to exactly one holder, whose destructor deletes it;
 * folders that outlive their holder are found again by their name prefix.
 */
#include "core/folder/restore/restore_options.h"

#include <algorithm>
#include <fmt/format.h>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {

namespace fs = std::filesystem;

// The set check comes first because reading an unset optional is undefined. Trimming goes by
// Unicode blanks, so a lone em space does not count as words.
bool restore_words_given(const RestoreOptions& options) {
  return options.words && !schema::trim_unicode_space(*options.words).empty();
}

bool restore_password_given(const RestoreOptions& options) { return options.password && !options.password->empty(); }

bool restore_has_way_in(const RestoreOptions& options) {
  return restore_words_given(options) || restore_password_given(options);
}

namespace {

// The comma goes before each item but the first, so an empty list gives `[]` and two items give
// `[a,b]`. `write_one` takes the string and one item, which lets the JSON writers be passed in by
// name.
template <class T, class Write>
void write_report_list(std::string& out, const std::vector<T>& items, Write&& write_one) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write_one(out, items[i]);
  }
  out += ']';
}

void write_report_text_list(std::string& out, const std::vector<std::string>& texts) {
  write_report_list(out, texts, [](std::string& o, const std::string& text) { json::write_string(o, text); });
}

RestoreError restore_error_with_text(RestoreError::Kind kind, std::string text) {
  RestoreError e;
  e.kind = kind;
  e.text = std::move(text);
  return e;
}

// The comma is part of the key, so this works only after a first member has been written;
// `restore_report_json` writes "folder" by hand for that reason.
void write_report_key(std::string& out, std::string_view key) {
  out += ',';
  json::write_string(out, key);
  out += ':';
}

void write_report_bool(std::string& out, bool flag) { out += flag ? "true" : "false"; }

}  // namespace

// Without an id the key is left out, not written as null. The comma therefore belongs to the id
// branch, and "name" starts the object cleanly when there is no id.
void write_sealed_collection_json(std::string& out, const SealedCollection& sealed) {
  out += '{';
  if (sealed.id) {
    out += "\"id\":";
    json::write_string(out, *sealed.id);
    out += ',';
  }
  out += "\"name\":";
  json::write_string(out, sealed.name);
  out += ",\"whole\":";
  write_report_bool(out, sealed.whole);
  out += ",\"sealedFiles\":";
  json::write_uint(out, sealed.sealed_files);
  out += '}';
}

// The order of the calls is the order of the keys, and the tests compare the whole text, so moving
// a line changes the output. An unset source is still written, as null, while an unset unlock
// error or group leaves no key at all.
std::string restore_report_json(const RestoreReport& report) {
  std::string out = "{\"folder\":";
  json::write_string(out, report.folder);
  write_report_key(out, "source");
  if (!report.source) {
    out += "null";
  } else {
    out += *report.source == RestoreSource::Database ? "\"database\"" : "\"files\"";
  }
  write_report_key(out, "dryRun");
  write_report_bool(out, report.dry_run);
  write_report_key(out, "collections");
  write_report_list(out, report.collections, write_collection_restore_summary_json);
  write_report_key(out, "other");
  write_restore_counts_json(out, report.other);
  write_report_key(out, "filesRead");
  json::write_uint(out, report.files_read);
  write_report_key(out, "filesSkipped");
  write_report_text_list(out, report.files_skipped);
  write_report_key(out, "attachmentsFound");
  json::write_uint(out, report.attachments_found);
  write_report_key(out, "attachmentsMissing");
  write_report_text_list(out, report.attachments_missing);
  write_report_key(out, "sealed");
  write_report_list(out, report.sealed, write_sealed_collection_json);
  write_report_key(out, "lockedKey");
  write_report_bool(out, report.locked_key);
  write_report_key(out, "notes");
  write_report_text_list(out, report.notes);
  write_report_key(out, "desktopOnly");
  write_report_text_list(out, report.desktop_only);
  write_report_key(out, "canUnlock");
  write_report_bool(out, report.can_unlock);
  if (report.unlock_error) {
    write_report_key(out, "unlockError");
    json::write_string(out, *report.unlock_error);
  }
  if (report.group) {
    write_report_key(out, "group");
    json::write_string(out, *report.group);
  }
  out += '}';
  return out;
}

RestoreError RestoreError::not_a_folder(std::string folder_text) {
  return restore_error_with_text(Kind::NotAFolder, std::move(folder_text));
}

// Both numbers end up in the display text: `newer("database", 7)` reads "database version 7; this
// app reads up to 1".
RestoreError RestoreError::newer(std::string what, uint64_t version) {
  RestoreError e = restore_error_with_text(Kind::Newer, std::move(what));
  e.version = version;
  e.reads_up_to = kRestoreReadsUpTo;
  return e;
}

RestoreError RestoreError::unreadable(std::string text) { return restore_error_with_text(Kind::Unreadable, std::move(text)); }

RestoreError RestoreError::same_account() { return restore_error_with_text(Kind::SameAccount, {}); }

// The text stays empty here because `restore_error_text` takes the message from the engine error
// for this kind.
RestoreError RestoreError::engine_failed(EngineError error) {
  RestoreError e = restore_error_with_text(Kind::EngineFailed, {});
  e.engine = std::move(error);
  return e;
}

RestoreError RestoreError::io(std::string text) { return restore_error_with_text(Kind::Io, std::move(text)); }

// `ec` should hold a real error, since its message becomes the whole text shown to the user.
RestoreError RestoreError::io(const std::error_code& ec) { return io(ec.message()); }

// The switch names each kind and has no default; the return after it answers only for a value
// outside the enumerators.
std::string restore_error_text(const RestoreError& error) {
  switch (error.kind) {
    case RestoreError::Kind::NotAFolder:
      return fmt::format(
          "{} is not a Tarnwick folder: it has no .tarnwick/ database or manifest, no Collections/ with "
          "_collection.json files and no tarnwick.sqlite. Pick the folder that holds Collections/ and AGENTS.md.",
          error.text);
    case RestoreError::Kind::Newer:
      return fmt::format(
          "This folder was written by a newer Tarnwick ({} version {}; this app reads up to {}). Update the app, "
          "then restore again.",
          error.text, error.version, error.reads_up_to);
    case RestoreError::Kind::Unreadable:
      return fmt::format("The folder's data could not be read: {}", error.text);
    case RestoreError::Kind::SameAccount:
      return "This folder holds the account that is open now, so there is nothing to restore from it.";
    case RestoreError::Kind::EngineFailed:
      return error.engine.message;
    case RestoreError::Kind::Io:
      return error.text;
  }
  return error.text;
}

// Engine failures leave before the wrapping, so their own code, message and fix survive. Anything
// else becomes `Invalid` with the shared fix.
EngineError restore_error_to_engine(const RestoreError& error) {
  if (error.kind == RestoreError::Kind::EngineFailed) return error.engine;
  return EngineError::make(ErrorCode::Invalid, restore_error_text(error), std::string(kRestoreErrorFix));
}

// A hyphenated UUID has 36 characters; dropping its four hyphens leaves the 32 digits that
// `is_staging_folder_name` asks for.
std::string new_staging_folder_name() {
  std::string uuid = core::new_uuid_v4_text();
  std::erase(uuid, '-');
  // The name check accepts lower case only, so `B` becomes `b` here and digits pass through.
  std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::string(kStagingPrefix) + uuid;
}

bool is_staging_folder_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  const std::string_view hex = name.substr(kStagingPrefix.size());
  // The length has to be tested as well: `all_of` is true for an empty range, so the bare prefix
  // would otherwise pass.
  return hex.size() == 32 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

RestoreResult<StagingFolder> StagingFolder::create(const fs::path& data_folder) {
  std::error_code ec;
  // A data folder that already exists is no error here; missing parents are made too.
  fs::create_directories(data_folder, ec);
  if (ec) return std::unexpected(RestoreError::io(ec));
  const fs::path path = data_folder / new_staging_folder_name();
  // A fresh name: a folder already there would be another restore's, so it is never taken over.
  if (!fs::create_directory(path, ec)) {
    // `create_directory` answers false with no error set when the folder is already there. Without
    // this line the caller would get an `Io` error carrying a success text.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    return std::unexpected(RestoreError::io(ec));
  }
  return StagingFolder(path);
}

// A moved-from path has no guaranteed value, so it is cleared explicitly. The empty path tells the
// old holder's destructor that it owns nothing.
StagingFolder::StagingFolder(StagingFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

// The folder held so far is deleted before the other one is taken over, as nobody would own it
// afterwards. The self check keeps an assignment to itself from deleting its own folder.
StagingFolder& StagingFolder::operator=(StagingFolder&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) {
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

// Uses the overload that reports through `ec`, since a file system exception leaving a destructor
// would end the program. What cannot be deleted stays for `remove_stale_staging_folders`.
StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Matches by prefix alone, more widely than `is_staging_folder_name`, so "restore-tmp-odd" goes
// too. It cannot tell a folder in use from a stale one, so call it only while no `StagingFolder`
// is live in this data folder.
void remove_stale_staging_folders(const fs::path& data_folder) {
  std::error_code ec;
  fs::directory_iterator it(data_folder, ec);
  if (ec) return;
  // Paths are gathered first and deleted afterwards, because whether a directory iterator sees
  // changes made during the walk is unspecified.
  std::vector<fs::path> stale;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    if (!entry.path().filename().string().starts_with(kStagingPrefix)) continue;
    std::error_code type_ec;
    // Only folders: a link of that name is not followed out of the data folder.
    if (entry.is_symlink(type_ec) || !entry.is_directory(type_ec)) continue;
    stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) {
    // Each folder gets its own error code, so one that cannot be deleted does not keep the others.
    std::error_code remove_ec;
    fs::remove_all(path, remove_ec);
  }
}

}  // namespace tw::folder
