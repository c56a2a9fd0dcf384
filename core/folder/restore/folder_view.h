// The read-only view through which every step of a restore reads the folder being restored,
// addressed by "/"-separated paths relative to its root, and the first look at that folder that
// decides whether it can be restored at all.
//
// The view never fails and never leaves the folder: a path that is not plain, that leads out of
// the folder through a symbolic link on the way, or that names a link itself gives the absent
// answer of its operation, so a folder whose `Attachments/` (or any sub-folder) is a link
// elsewhere cannot make a restore read files from the rest of the computer. Only
// `inspect_folder` fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/restore/restore_options.h"

namespace tw::folder {

// What `FolderSource::file_info` tells of a path: a regular file (not a folder, not a link) and
// its size; (false, 0) when there is none or the path is refused.
struct FolderFileInfo {
  bool is_file = false;
  uint64_t size = 0;
  bool operator==(const FolderFileInfo&) const = default;
};

// One entry of a listed folder.
struct FolderListEntry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  bool is_folder = false;
  bool operator==(const FolderListEntry&) const = default;
};

// "PRAGMA user_version" of a SQLite file; the version means nothing when `ok` is false.
struct DatabaseVersion {
  bool ok = false;
  uint32_t version = 0;
  bool operator==(const DatabaseVersion&) const = default;
};

// A folder to restore from. An empty `rel` names the root itself. Cheap to copy.
class FolderSource {
 public:
  explicit FolderSource(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // The root path as display text.
  std::string root_text() const;
  // The root exists and is a folder; false when it cannot be examined.
  bool root_is_folder() const;
  // The whole file; nothing when `rel` is not plain, leaves the folder through a link, names a
  // link or anything but a regular file, or cannot be read.
  std::optional<std::string> read_file(std::string_view rel) const;
  // Whether `rel` names a regular file inside the folder, and its size.
  FolderFileInfo file_info(std::string_view rel) const;
  // The modification time and length of the regular file `rel` names (never through a link);
  // nothing under the same conditions as `file_info`.
  std::optional<FileStamp> file_stamp(std::string_view rel) const;
  // The folder's entries sorted by name byte by byte, links and unreadable entries left out;
  // empty when the folder cannot be listed or `rel` is refused.
  std::vector<FolderListEntry> list_folder(std::string_view rel) const;
  // Opens the SQLite file read-only (never creating it) and reads its user version.
  DatabaseVersion user_version(std::string_view rel) const;

 private:
  // The full path of `rel` when it is plain and stays inside the folder through every link.
  std::optional<std::filesystem::path> inside(std::string_view rel) const;

  std::filesystem::path root_;
  // The root with every link resolved, as the inside-the-folder check compares paths; nothing
  // while the root cannot be resolved (then looked up again on each use).
  std::optional<std::filesystem::path> canonical_root_;
};

// What the first look found in the folder.
struct FolderInfo {
  ManifestIndex manifest_index;  // empty without a readable `.tarnwick/manifest.json`
  uint64_t collection_files = 0;  // collection folders whose `_collection.json` could be read
  bool has_database = false;      // `.tarnwick/main.sqlite` is a regular file of at least one byte
  bool has_ai_copy = false;       // `tarnwick.sqlite` at the top is a regular file
};

// Whether the folder can be restored: `NotAFolder` when the root is no folder or holds none of
// a database, a manifest, a collection file and the AI copy; `Newer` ("folder", then
// "database") when the manifest's or the database's version is above what this program reads.
RestoreResult<FolderInfo> inspect_folder(const FolderSource& source);

// Appends the paths of the files below `rel`, each folder's entries in name order and a
// sub-folder's files at its place; folders are entered down to depth 3 (the caller passes 1).
void list_files_below(const FolderSource& source, std::string_view rel, int depth, std::vector<std::string>& out);

// A collection folder under `Collections/` and the text of its `_collection.json` (decoded,
// bad UTF-8 replaced), nothing when that file cannot be read.
struct CollectionFolderText {
  std::string name;
  std::optional<std::string> text;
  bool operator==(const CollectionFolderText&) const = default;
};
// The folders under `Collections/` whose name does not start with ".", sorted by name.
std::vector<CollectionFolderText> list_collection_folders(const FolderSource& source);

// "Collections/<folder>/<name>.md" of each plain entry file of the collection folder (names
// starting with "_" or "." and non-".md" names left out), sorted.
std::vector<std::string> list_entry_files(const FolderSource& source, std::string_view folder);

// The number of sealed entry files (names ending in ".md.enc") in the collection folder.
uint64_t count_sealed_entry_files(const FolderSource& source, std::string_view folder);

}  // namespace tw::folder
