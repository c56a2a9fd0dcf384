// The backups that the desktop app keeps in the app data folder (`backups/hourly-*.sqlite`,
// `backups/daily-*.sqlite`, with the copy of locked.sqlite taken at the same moment under the
// same name in `backups/locked`): their listing, the look-up of one by the name the person
// types, and the small file operations that stage one in a work folder of its own. twk reads
// these backups and never writes them.
//
// The listing never opens a backup and never fails; the look-up only says whether a name is a
// backup that can be used. The file operations pass the platform's error on unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tw::folder {

inline constexpr std::string_view kBackupsFolderName = "backups";
// Sub-folder of `backups` that holds the copies of locked.sqlite.
inline constexpr std::string_view kLockedBackupsFolderName = "locked";
// Work folders of a go-back are this prefix and a random UUID, in the data folder.
inline constexpr std::string_view kGoBackWorkPrefix = "goback-tmp-";
// Filled with the name as the person gave it.
inline constexpr std::string_view kNoSuchBackupText = "There is no backup called {}. `twk go-back --list` lists them.";

// One row of the listing.
struct BackupInfo {
  std::string name;  // the file name (bytes that are not UTF-8 become U+FFFD)
  std::string kind;  // "hourly" or "daily"
  int64_t at = 0;    // last-write time, ms since 1970 UTC; 0 when earlier
  uint64_t bytes = 0;
  bool operator==(const BackupInfo&) const = default;
};

// "hourly" or "daily" when the file name begins with "hourly-" or "daily-" and ends with
// ".sqlite" (byte for byte); nothing otherwise.
std::optional<std::string_view> backup_kind(std::string_view file_name);

// `<app_data>/backups` and `<app_data>/backups/locked`.
std::filesystem::path backups_folder(const std::filesystem::path& app_data);
std::filesystem::path locked_backups_folder(const std::filesystem::path& app_data);

// The listing and what it had to leave out: one line "<name>: <the system's error text>" for
// each entry with a backup's name whose time and size could not be read (a link whose target is
// gone, say), in name order, and "backups: <error>" when the folder itself, or the rest of it,
// could not be read. A missing folder leaves nothing out.
struct BackupListing {
  std::vector<BackupInfo> backups;
  std::vector<std::string> skipped;
  bool operator==(const BackupListing&) const = default;
};

// The backups directly in `<app_data>/backups`, newest first; equal times in descending byte
// order of the name. Empty when the folder is missing or unreadable; an entry that cannot be
// read is skipped and the listing goes on with the rest; the entry's type is not checked.
BackupListing scan_backups(const std::filesystem::path& app_data);
// The backups of `scan_backups`, without what it left out.
std::vector<BackupInfo> list_backups(const std::filesystem::path& app_data);

// The path of the backup called `name` when the name follows the backup name rule, holds only
// ASCII letters, digits, '-' and '.', and names an existing regular file; nothing otherwise.
std::optional<std::filesystem::path> find_backup(const std::filesystem::path& app_data, std::string_view name);

// The copy of locked.sqlite taken with the backup `name`, when it is a regular file; `name`
// must already have passed find_backup.
std::optional<std::filesystem::path> find_locked_backup(const std::filesystem::path& app_data, std::string_view name);

// kNoSuchBackupText filled with `name`.
std::string no_such_backup_text(std::string_view name);

using BackupFileResult = std::expected<void, std::error_code>;

// Creates exactly one folder; its parent must exist and the folder must not.
BackupFileResult create_work_folder(const std::filesystem::path& path);

// Copies every byte of `source` into `destination`, which is created and must not exist (never
// overwritten), and forces the copy to the disk before closing. The first error ends the copy;
// a destination created before it stays.
BackupFileResult copy_into_new_file(const std::filesystem::path& source, const std::filesystem::path& destination);

// `<data_folder>/goback-tmp-<random UUID>`: not created.
std::filesystem::path new_work_folder_path(const std::filesystem::path& data_folder);

// Removes, with all they hold, the entries of `data_folder` whose name begins with
// "goback-tmp-" (left by earlier runs); errors are ignored.
void remove_leftover_work_folders(const std::filesystem::path& data_folder);

// Owns a work folder: dropping it removes the folder and everything in it (errors ignored).
class WorkFolder {
 public:
  explicit WorkFolder(std::filesystem::path path) : path_(std::move(path)) {}
  WorkFolder(WorkFolder&& other) noexcept;
  WorkFolder& operator=(WorkFolder&& other) noexcept;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove_now();
  std::filesystem::path path_;  // empty once moved from
};

}  // namespace tw::folder
