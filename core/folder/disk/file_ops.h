// The file operations every write and read of the visible folder goes through: a write through
// a temporary sibling that is flushed and renamed over the target, renames and removals that try
// again for a while, the path rules that keep every path built from data inside the folder, and
// the readers that turn a file into its text, digest and stamp.
//
// Nothing here keeps state. Errors are the operating system's, passed on unchanged, except the
// two `FolderPathError` refusals of the folder-level operations, which the worker tells apart
// from an I/O failure by comparing the error code with them. The folder-level operations never
// read or write through a symbolic link, even one that a cloud-drive client or an agent puts in
// place of a folder while an operation runs: a path built from data is taken only when plain,
// and resolved from a handle of the folder held open, folder by folder, refusing a link at any
// step (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else an
// openat walk with O_NOFOLLOW). The temporary file, the rename, the removal and the making of
// parent folders then all act relative to the held parent folder, never by name from the root.
// The path-level operations (write_file_atomic, file_stamp, ...) take a full path as given; they
// serve the folder's own records and files outside the visible folder, not paths from data.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/folder/format/layout.h"  // is_plain_relative_path

namespace tw::folder {

// Why a folder-level operation refused a path before touching the disk.
enum class FolderPathError {
  NotPlain = 1,      // the relative path is not plain (empty, "..", absolute, "\", ":", NUL ...)
  LeavesFolder = 2,  // the path leads out of the folder through a link, or the folder is gone
};
const std::error_category& folder_path_category();
std::error_code make_error_code(FolderPathError e);

// Modification time in ms since 1970 (0 when earlier) and length in bytes of a regular file.
struct FileStamp {
  int64_t mtime_ms = 0;
  uint64_t len = 0;
  bool operator==(const FileStamp&) const = default;
};

// A file's text as the folder reads it, and the SHA-256 of its raw bytes (64 lower-case hex).
struct FileText {
  std::string text;
  std::string sha256;
  bool operator==(const FileText&) const = default;
};

using FileResult = std::expected<void, std::error_code>;

// The wait between tries of a rename or removal. Empty: the thread sleeps. Tests pass one that
// records the wait and returns at once.
using RetrySleep = std::function<void(std::chrono::milliseconds)>;
// Renames and removals make this many tries, waiting 15 ms times the try's number after each
// failure (540 ms in all).
inline constexpr int kFileTries = 8;

// "." + the target's file name + ".twk-tmp", in the target's folder; bad UTF-8 in the name
// becomes U+FFFD; a path without a file name gives ".twk-tmp".
std::filesystem::path temp_sibling_path(const std::filesystem::path& target);

// Creates the target's missing parent folders, writes the bytes to the temporary sibling
// (replacing whatever is there, a link included, never writing through it), flushes it and
// renames it over the target. On failure the target keeps its previous content.
FileResult write_file_atomic(const std::filesystem::path& target, std::string_view bytes);
// What an interrupted write leaves: the first half of the bytes in the temporary sibling. The
// target is not touched; every error is ignored.
void write_torn_temp(const std::filesystem::path& target, std::string_view bytes);

// Renames `from` to `to` (replacing a file there) with up to kFileTries tries; the last error.
FileResult rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                             const RetrySleep& sleep = {});
// Removes the file (a link itself, never its target) with up to kFileTries tries; a file that is
// not there counts as removed at once.
FileResult remove_file_with_retry(const std::filesystem::path& path, const RetrySleep& sleep = {});

// The root with the plain relative path's segments appended; nothing when `rel` is not plain.
std::optional<std::filesystem::path> folder_join(const std::filesystem::path& root, std::string_view rel);
// The "/"-joined path of `path` below `root` (whole components compared; "" for the root
// itself); nothing when it is not below the root or a remaining component is "." or "..".
std::optional<std::string> relative_path_in(const std::filesystem::path& root, const std::filesystem::path& path);
// Whether the path's nearest existing ancestor (the path itself included, a link counting as
// existing) resolves, through every link, to a place inside `canonical_root`. False when no
// ancestor exists or it cannot be resolved.
bool stays_inside_folder(const std::filesystem::path& canonical_root, const std::filesystem::path& path);

// The stamp of a regular file; nothing for a missing path, a folder, a link (links in the folder
// are never followed) or anything else that is not a plain file.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The raw bytes' digest, and the bytes as UTF-8 (bad sequences as U+FFFD) without a leading
// byte-order mark and with every "\r\n" turned into "\n" (a lone "\r" stays).
FileText decode_file_text(std::string_view bytes);

// The folder root as `stays_inside_folder` compares it: absolute, every link resolved.
std::expected<std::filesystem::path, std::error_code> canonical_folder_root(const std::filesystem::path& root);

// --- Folder-level operations: `root` is canonical (canonical_folder_root), `rel` comes from data.
// Each opens the root and resolves `rel` below it as said at the top: a link in place of any
// folder of `rel` gives LeavesFolder, a `rel` that is not plain NotPlain, a root that is gone
// LeavesFolder. A link at the last name is never followed, written through or read; where it
// leads only chooses the answer (out of the folder: LeavesFolder).

// Whether the plain path `rel` leads to a place inside the folder as the folder-level operations
// resolve it: no link in place of a folder on the way (a folder not made yet is no link), and
// no link at the last name that leads out. A look for naming the trouble in a problem, two or
// three system calls where stays_inside_folder resolves every name; the operations check again.
bool folder_path_leads_inside(const std::filesystem::path& root, std::string_view rel);
// folder_join plus stays_inside_folder: the full path, or NotPlain / LeavesFolder. A check for
// naming a file (in a problem, to a caller that only looks); the operations below do their own.
std::expected<std::filesystem::path, std::error_code> checked_folder_path(const std::filesystem::path& root,
                                                                          std::string_view rel);
// Makes the missing parent folders, writes the bytes to the temporary sibling in the held parent
// folder (replacing whatever is there, never writing through it), flushes it and renames it over
// the last name. A link at the target that points out of the folder is refused (LeavesFolder)
// and its target left as it was; one that stays inside is replaced by the file; a folder at the
// target is an error. On failure the target keeps its previous content.
FileResult write_folder_file(const std::filesystem::path& root, std::string_view rel, std::string_view bytes);
// write_torn_temp below the held folder: the first half of the bytes in the temporary sibling,
// the target untouched, every error ignored.
void write_torn_folder_temp(const std::filesystem::path& root, std::string_view rel, std::string_view bytes);
// The file's bytes, read without following a link at its name (a link gives ELOOP).
std::expected<std::string, std::error_code> read_folder_bytes(const std::filesystem::path& root, std::string_view rel);
// The whole of a plain file, opened without blocking so that a pipe planted at the name cannot
// stop the reader; a folder gives is_a_directory, anything else that is not a plain file
// invalid_argument. A link at `path` itself is followed only when `follow_link` is set.
std::expected<std::string, std::error_code> read_plain_file_bytes(const std::filesystem::path& path, bool follow_link);
// read_folder_bytes, decoded.
std::expected<FileText, std::error_code> read_folder_file(const std::filesystem::path& root, std::string_view rel);
// file_stamp at a checked path; nothing when the path is refused.
std::optional<FileStamp> folder_file_stamp(const std::filesystem::path& root, std::string_view rel);
// remove_file_with_retry at a checked path.
FileResult remove_folder_file(const std::filesystem::path& root, std::string_view rel, const RetrySleep& sleep = {});
// Moves a file within the folder: both parent folders held, the new one made, then the rename
// with up to kFileTries tries.
FileResult rename_folder_file(const std::filesystem::path& root, std::string_view from_rel, std::string_view to_rel,
                              const RetrySleep& sleep = {});
// Removes the folder at `rel` when it is empty (a link there is not a folder and stays).
FileResult remove_empty_folder(const std::filesystem::path& root, std::string_view rel);

// --- Staged writes, for a batch of writes made durable together (worker/write_batch.h). Each
// step resolves `rel` again from a held handle of the root, as every folder-level operation
// does, so that a folder swapped for a link between two steps is never gone through.
// The temporary sibling of `rel` written afresh (missing parent folders made, a leftover or a
// link at the temporary name replaced, never written through) and not flushed; gives its stamp,
// which the rename that puts it in place does not change. A link at `rel` that leads out of the
// folder is refused (LeavesFolder).
std::expected<FileStamp, std::error_code> write_folder_temp(const std::filesystem::path& root, std::string_view rel,
                                                             std::string_view bytes);
// Flushes the bytes of `rel`'s temporary sibling (fdatasync).
FileResult flush_folder_temp(const std::filesystem::path& root, std::string_view rel);
// Renames `rel`'s temporary sibling over `rel`, with up to kFileTries tries (a link there that
// stays inside is replaced; one leading out is refused and left as it is).
FileResult place_folder_temp(const std::filesystem::path& root, std::string_view rel, const RetrySleep& sleep = {});
// Removes `rel`'s temporary sibling, whatever stands there; errors are dropped.
void discard_folder_temp(const std::filesystem::path& root, std::string_view rel);
// Flushes the folder `dir_rel` ("" for the root) so that the names made in it last; errors are
// dropped.
void flush_folder_names(const std::filesystem::path& root, std::string_view dir_rel);

// The folders a batch of writes works in, each resolved from the root once, as every
// folder-level operation resolves it (no link at any step), and then held open until the holder
// goes, so that a thousand files in one folder cost one walk rather than one each. A held folder
// stays the folder it was even if someone moves it away meanwhile; `confirm_places` is the check
// for that, made before any name is put in place: a folder no longer found at its path from the
// root (moved, or swapped for a link) is let go, and every later operation on a path in it
// gives LeavesFolder. One thread may flush temporary files in held folders (which only reads the
// holder) while another goes on writing through it; a lock inside keeps the two apart.
class HeldFolders {
 public:
  explicit HeldFolders(std::filesystem::path root);
  ~HeldFolders();
  HeldFolders(const HeldFolders&) = delete;
  HeldFolders& operator=(const HeldFolders&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The folder `dir_rel` ("" for the root) held open, resolved now when it is not held yet, its
  // missing folders made when `make` is set. Refused as the folder-level operations refuse.
  std::expected<int, std::error_code> folder(std::string_view dir_rel, bool make);
  // The folder already held, or -1.
  int held(std::string_view dir_rel) const;
  // Resolves each held folder again from the root and lets go of every one that is not the same
  // folder any more.
  void confirm_places();

 private:
  std::filesystem::path root_;
  mutable std::mutex mutex_;  // over folders_
  std::map<std::string, int, std::less<>> folders_;  // folder-relative path ("" the root) -> descriptor, -1 once let go
};

// The batch forms of the look, the read and the staged writes above, with every folder taken
// from `folders`; what each does and answers is as for the form that takes the root.
bool folder_path_leads_inside(HeldFolders& folders, std::string_view rel);
std::expected<std::string, std::error_code> read_folder_bytes(HeldFolders& folders, std::string_view rel);
// Whether anything stands at `rel` (a link counts), looked at in its held parent folder; a path
// refused or in a folder that is not there answers false.
bool folder_name_taken(HeldFolders& folders, std::string_view rel);
std::expected<FileStamp, std::error_code> write_folder_temp(HeldFolders& folders, std::string_view rel,
                                                             std::string_view bytes);
// Reads `folders` only, and only folders it holds already.
FileResult flush_folder_temp(const HeldFolders& folders, std::string_view rel);
FileResult place_folder_temp(HeldFolders& folders, std::string_view rel, const RetrySleep& sleep = {});
void discard_folder_temp(HeldFolders& folders, std::string_view rel);
void flush_folder_names(HeldFolders& folders, std::string_view dir_rel);

// One name in a folder listing: a plain file or a folder (links and anything else are left out).
struct FolderEntry {
  std::string name;  // as on disk
  bool is_folder = false;
  bool operator==(const FolderEntry&) const = default;
};
// The plain files and folders directly in the folder `rel` ("" for the root), read from the
// held folder itself, in no set order; a link in place of `rel` or of a folder above it gives
// LeavesFolder.
std::expected<std::vector<FolderEntry>, std::error_code> list_folder_entries(const std::filesystem::path& root,
                                                                             std::string_view rel);

// --- For tests only; the product never sets them. `component_walk` makes every resolution take
// the openat walk even where openat2 is there; `between_steps` is called before each folder of
// the path is opened (with the part already held, "" for the root) and once more when the
// parent folder is held, before the operation on its last name, so that a test can put a link
// in place of a folder between two steps. Null: no hooks.
struct FolderWalkTestHooks {
  bool component_walk = false;
  std::function<void(std::string_view held)> between_steps;
};
void set_folder_walk_test_hooks(const FolderWalkTestHooks* hooks);

}  // namespace tw::folder

template <>
struct std::is_error_code_enum<tw::folder::FolderPathError> : std::true_type {};
