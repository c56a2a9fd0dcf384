// The two trees of files a move of the data copies: the app data folder (photo store, backups,
// pairing, window settings, logs) into a staging folder with every file's size and, where it is
// cheap enough, its content checked; and the visible folder into its new place, where a photo
// that equals the photo store's copy becomes a second name of that copy instead of a second copy.
// Also the generic tree copy, the move of one path, and the content comparison they share.
//
// A photo is only ever linked after the photo store's file has been made read-only, so an edit in
// place through one name can never change the other; where that cannot be made sure, it is copied.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/tarnwick-core/locations/relocation_steps.h"
#include "core/tarnwick-core/storage/sha256.h"  // file_sha256

namespace tw::core {

// The move's error: message, fix and the close-others flag.
using MoveError = RelocateError;

// One file of the app data folder.
struct AppDataFile {
  std::string relative;        // below the app data folder, '/' separated, shown lossily when not UTF-8
  std::filesystem::path path;  // the full path
  uint64_t size = 0;
  bool operator==(const AppDataFile&) const = default;
};

// The app data grouped for the report: "photos" (under Attachments), "backups" (under backups)
// and "other". `checksums` counts the files whose content was compared after a real copy.
struct AppPart {
  std::string part;
  uint64_t files = 0;
  uint64_t bytes = 0;
  uint64_t checksums = 0;
  bool operator==(const AppPart&) const = default;
};

// What the visible folder's copy placed: every file (copied or linked) and the photos linked.
struct FolderCopyCount {
  uint64_t files = 0;
  uint64_t photos_linked = 0;
  bool operator==(const FolderCopyCount&) const = default;
};

// Whether a path relative to the app data folder names the account's own state, which never
// travels to the new app data folder (the databases and their companions, sessions, locks,
// status, the move's own files and folders). Only the first component is looked at.
bool is_app_data_private_name(std::string_view relative);

// Whether a path relative to the visible folder names the folder's own state or a database kept
// in its ".tarnwick" dot-folder; the rest of the dot-folder travels with the folder.
bool is_folder_private_path(std::string_view relative);

// The files of the app data folder in byte order of their relative paths, leaving out private
// names with everything under them and every symbolic link. A folder that cannot be listed is
// passed over.
std::vector<AppDataFile> list_app_data_files(const std::filesystem::path& folder);

// The parts that hold at least one file, in the order photos, backups, other; checksums 0.
std::vector<AppPart> app_data_parts(const std::vector<AppDataFile>& files);

// "The copy of your app data did not pass its check: {detail}." with the nothing-changed fix.
MoveError app_data_check_error(std::string_view detail);

// Shown each file of copy_app_data right after its copy is made, before the copy is checked.
using AppDataCopyHook = std::function<void(const AppDataFile& file, const std::filesystem::path& copy)>;

// Copies the app data folder into `staging` (made with its parents), checks every copy's size,
// the content of every photo and of other files below 64 MiB (backups are checked by size only),
// and that the staging folder then groups exactly as the source. Gives the source's parts with
// their checksum counts. The first failure ends the copy; removing `staging` is the caller's.
std::expected<std::vector<AppPart>, MoveError> copy_app_data(const std::filesystem::path& source,
                                                             const std::filesystem::path& staging,
                                                             const AppDataCopyHook& after_each_copy = {});

// Given a path relative to the tree copy's root ('/' separated): true skips it with everything
// under it.
using TreeSkipTest = std::function<bool(std::string_view relative)>;
// Offered each file (its path, its destination, its path relative to the root) before it is
// copied: true when the hook placed the file itself; an error ends the copy.
using TreeFileHook = std::function<std::expected<bool, std::error_code>(
    const std::filesystem::path& file, const std::filesystem::path& destination, std::string_view relative)>;

// Copies `from` (which lies in `root`) into `to`, made with its parents, in listing order,
// passing over skipped paths and symbolic links. Gives the files placed, or the first I/O error.
// An empty skip test or hook skips nothing and places nothing.
std::expected<uint64_t, std::error_code> copy_tree(const std::filesystem::path& root, const std::filesystem::path& from,
                                                   const std::filesystem::path& to, const TreeSkipTest& skip,
                                                   const TreeFileHook& hook);

// The visible folder copied into `target` without its private paths; with `link_photos`, a photo
// under Attachments equal to the same path under `photo_store`'s Attachments is linked to it.
std::expected<FolderCopyCount, std::error_code> copy_folder_tree(const std::filesystem::path& visible_folder,
                                                                 const std::filesystem::path& target,
                                                                 const std::filesystem::path& photo_store,
                                                                 bool link_photos);

// The per-file hook of copy_folder_tree: makes `destination` a hard link to the photo store's
// copy of `file` (a file under the visible folder's Attachments) when both hold the same bytes
// and the stored copy could be made read-only. False means the caller copies the file.
bool link_photo_if_same(const std::filesystem::path& visible_folder, const std::filesystem::path& photo_store,
                        const std::filesystem::path& file, const std::filesystem::path& destination);

// Moves a file or folder: a rename, else a copy (a folder with everything in it) followed by the
// removal of the original. The first error is returned.
std::expected<void, std::error_code> move_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Both are files that can be read, with the same size and the same SHA-256; any error is false.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// When the visible folder stays: each photo of the app data's Attachments whose twin in the
// visible folder's Attachments holds the same bytes (and is not already the same file) replaces
// that twin by a hard link to the read-only stored copy. Gives the number replaced; never fails.
uint64_t link_photos_in_place(const std::filesystem::path& app_data_folder,
                              const std::filesystem::path& visible_folder);

}  // namespace tw::core
