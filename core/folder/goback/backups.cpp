/*
 * Lists and finds backup files under the app data folder, and supplies the copying and the
 * temporary work folders used beside them. backup_kind decides by prefix and suffix what counts as
 * a backup; the scan and the lookups by name both go through it. Work folder names share one
 * prefix, which new_work_folder_path puts on and remove_leftover_work_folders searches for. A
 * WorkFolder owns a path and removes what is there when it is destroyed or assigned over.
 */
#include "core/folder/goback/backups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/folder/format/yaml_scalars.h"  // valid_utf8_text
#include "core/platform/atomic_file.h"
#include "core/platform/file_lock.h"  // FileHandle
#include "core/tarnwick-core/storage/ids.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBackupSuffix = ".sqlite";

// Milliseconds since 1970 of a file time (seconds × 1000 + nanoseconds ÷ 1,000,000); times
// before 1970 count as 0.
int64_t backup_time_ms(const struct timespec& t) {
  const int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

bool is_backup_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Must be called straight after the failing call, before something else changes errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

}  // namespace

// The views returned point at literals, so they outlive the file name. The part between prefix and
// suffix is not checked: "daily-.sqlite" is a daily backup.
std::optional<std::string_view> backup_kind(std::string_view file_name) {
  if (!file_name.ends_with(kBackupSuffix)) return std::nullopt;
  const std::string_view head = file_name.substr(0, file_name.size() - kBackupSuffix.size());
  if (head.starts_with("hourly-")) return "hourly";
  if (head.starts_with("daily-")) return "daily";
  return std::nullopt;
}

fs::path backups_folder(const fs::path& app_data) { return app_data / kBackupsFolderName; }

fs::path locked_backups_folder(const fs::path& app_data) { return backups_folder(app_data) / kLockedBackupsFolderName; }

BackupListing scan_backups(const fs::path& app_data) {
  BackupListing listing;
  std::vector<BackupInfo>& rows = listing.backups;
  std::error_code ec;
  fs::directory_iterator it(backups_folder(app_data), ec);
  if (ec) {
    // No folder is no backups; a folder that is there and cannot be read is worth a word.
    if (ec != std::errc::no_such_file_or_directory) {
      listing.skipped.push_back(fmt::format("{}: {}", kBackupsFolderName, ec.message()));
    }
    return listing;
  }
  std::vector<std::string> skipped;
  // A failed increment ends the loop and leaves its error in ec, which is read after the loop. The
  // body must therefore not reuse ec.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // The repaired name is for showing only; the kind test and stat work on the raw bytes, so a
    // badly encoded name still leads to its file.
    const std::string name = valid_utf8_text(entry.path().filename().native());
    const auto kind = backup_kind(entry.path().filename().native());
    if (!kind) continue;
    // The time and size the file system reports, for a folder of such a name too. An entry that
    // cannot be examined is left out, and the listing goes on.
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0) {
      skipped.push_back(fmt::format("{}: {}", name, last_errno().message()));
      continue;
    }
    const auto bytes = static_cast<uint64_t>(st.st_size);
    rows.push_back(BackupInfo{name, std::string(*kind), backup_time_ms(st.st_mtim), bytes});
  }
  // Directory order is unspecified, so the entries are sorted. The folder's own error is added
  // afterwards and stays last.
  std::sort(skipped.begin(), skipped.end());
  listing.skipped = std::move(skipped);
  // The directory's own read failed: what came before is listed, and the person is told that
  // the rest could not be read.
  if (ec) listing.skipped.push_back(fmt::format("{}: {}", kBackupsFolderName, ec.message()));
  // Newest first; equal times fall back to the name, descending, so the order is definite.
  std::sort(rows.begin(), rows.end(), [](const BackupInfo& a, const BackupInfo& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.name > b.name;
  });
  return listing;
}

std::vector<BackupInfo> list_backups(const fs::path& app_data) { return scan_backups(app_data).backups; }

std::optional<fs::path> find_backup(const fs::path& app_data, std::string_view name) {
  if (!backup_kind(name)) return std::nullopt;
  // Without a slash the name stays a single path component and cannot lead out of the backups
  // folder.
  if (!std::all_of(name.begin(), name.end(), is_backup_name_char)) return std::nullopt;
  fs::path path = backups_folder(app_data) / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

// The name must exist as a regular file in both folders; a locked file whose plain backup is gone
// is not found.
std::optional<fs::path> find_locked_backup(const fs::path& app_data, std::string_view name) {
  if (!find_backup(app_data, name)) return std::nullopt;
  fs::path path = locked_backups_folder(app_data) / std::string(name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

std::string no_such_backup_text(std::string_view name) { return fmt::format(fmt::runtime(kNoSuchBackupText), name); }

BackupFileResult create_work_folder(const fs::path& path) {
  // mkdir fails if the path already exists, so success means this call made the folder. 0700 keeps
  // it to its owner.
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(last_errno());
  return {};
}

// After an error the destination may exist with only part of the bytes; removing it is left to the
// caller.
BackupFileResult copy_into_new_file(const fs::path& source, const fs::path& destination) {
  platform::FileHandle in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) return std::unexpected(last_errno());
  // O_EXCL refuses a destination that already exists, so nothing is overwritten.
  platform::FileHandle out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!out.is_open()) return std::unexpected(last_errno());
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in.fd(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_errno());
    }
    if (got == 0) break;
    if (auto put = platform::write_all(out.fd(), std::string_view(buffer.data(), static_cast<size_t>(got))); !put) {
      return put;
    }
  }
  if (::fsync(out.fd()) != 0) return std::unexpected(last_errno());
  // The bytes are on the disk: a failing close can no longer lose them.
  return {};
}

fs::path new_work_folder_path(const fs::path& data_folder) {
  return data_folder / (std::string(kGoBackWorkPrefix) + core::new_uuid_v4_text());
}

// Matches by prefix alone, so it must not run while a work folder in this data folder is still in
// use. Errors are ignored, and what cannot be removed stays.
void remove_leftover_work_folders(const fs::path& data_folder) {
  std::error_code ec;
  std::vector<fs::path> leftovers;
  fs::directory_iterator it(data_folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().native().starts_with(kGoBackWorkPrefix)) leftovers.push_back(it->path());
  }
  // Removal waits until the scan is over, so the directory does not change under the iterator.
  for (const fs::path& p : leftovers) {
    std::error_code remove_ec;
    fs::remove_all(p, remove_ec);
  }
}

// A moved-from path has an unspecified value. Clearing it makes sure that the source's destructor
// does not delete the folder now owned here.
WorkFolder::WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

WorkFolder& WorkFolder::operator=(WorkFolder&& other) noexcept {
  // Without this test a self-assignment would delete the folder it is meant to keep.
  if (this != &other) {
    remove_now();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

WorkFolder::~WorkFolder() { remove_now(); }

// An empty path means nothing is owned, so a second call does nothing. A failed removal is not
// reported, and the path is forgotten all the same.
void WorkFolder::remove_now() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace tw::folder
