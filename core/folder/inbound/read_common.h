// What every reader of an edited folder file shares: the file's read state (its text, the
// digest of its raw bytes and its stamp, taken in one read), and the bookkeeping around a
// reading: recording a file as taken in, noting a file that was refused, keeping an edit out of
// the data while the folder is Read-only, and putting the app's version back over an edited file
// that only the app writes. All of it runs on the folder thread; time is passed in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/layout.h"
#include "core/folder/worker/problems.h"
#include "core/schema/error.h"

namespace tw::folder {

struct FolderWorker;
struct PendingWork;

// One folder file as a reader sees it: the bytes decoded (UTF-8, bad sequences as U+FFFD, no
// byte-order mark, "\r\n" as "\n"), the SHA-256 of the raw bytes, and the stamp taken right
// after the read.
struct FileReadState {
  std::string text;
  std::string sha256;  // 64 lower-case hex digits, of the bytes as they are on disk
  FileStamp stamp;
  bool bad_utf8 = false;  // the raw bytes were not all UTF-8, so `text` differs from them
  bool operator==(const FileReadState&) const = default;
};

// Reads the file at the folder-relative path once and decodes it, counting it in `files_opened`
// (the worker's own count; the worker is only read). Nothing when the path is not plain, leads
// out of the folder, names no plain file (missing, a folder, a link) or cannot be read.
std::optional<FileReadState> read_file_state(const FolderWorker& worker, uint64_t& files_opened, std::string_view path);

// The file was taken in: clears its "file:", "copy:" and "ignored:" problems, lets go of the path
// as refused (and of the id as held, for an entry), stores its record {id, kind, digest, stamp,
// base}, marks the manifest changed and counts one file read.
void record_read_file(FolderWorker& worker, std::string_view path, std::string_view id, FileKind kind,
                      const FileReadState& state, std::string base);

// The worker's refused paths: the files whose last reading noted a "file:" problem.
using RefusedPaths = std::set<std::string, std::less<>>;

// The file could not be taken in: notes "file:" + path of `kind` with the path, the id, the
// message and the fix in `problems`, and keeps the path in `refused` (and the id in `held`, so
// the write pass does not write over the person's text while the problem is open). The three
// are the worker's own list, refused paths and held entries; nothing else of it changes.
void note_refused_file(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                       std::string_view path, std::optional<std::string_view> id, ProblemKind kind,
                       std::string_view message, std::string_view fix, int64_t now_ms);
// The same with the engine's refusal: its message and its fix.
void note_refused_file(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                       std::string_view path, std::optional<std::string_view> id, ProblemKind kind,
                       const EngineError& error, int64_t now_ms);

// False when the folder is not Read-only. When it is, the edit stays out of the data: a file the
// manifest knows is set aside as an "ignored" conflict copy, recorded with its new digest and
// stamp (so the same edit is not taken up again) and its item put on the pending work to be
// written back; when no copy can be made, the record and the file stay as they are. A new file
// gets an "ignored:" problem. Then true: the caller must not read it.
bool read_only_guard(FolderWorker& worker, std::string_view path, const FileReadState& state, int64_t now_ms);

// While Read-only, keeps the person's edit of the file at `path` (of the item `id`) as an
// "ignored" conflict copy before anything writes over it. When no copy can be made (the
// conflicts folder is a link, the disk is full), notes "ignored:" + path saying the file is left
// as it is, and gives false: the caller must then leave the file alone. Only `problems`, the
// worker's own list, changes.
bool set_read_only_edit_aside(const FolderWorker& worker, ProblemList& problems, std::string_view path,
                              std::string_view id, int64_t now_ms);

// A file only the app writes was edited: a `_schema.md` puts its collection, a chat file its
// chat, on `pending` (the worker's own pending work), so the next pass writes the app's version
// back. Other paths: nothing. The worker is only read.
void rewrite_edited_generated_file(const FolderWorker& worker, PendingWork& pending, std::string_view path);

// True when the folder-relative path is plain, stays inside the folder and names a plain file
// there; false on any failure.
bool file_exists_in_folder(const FolderWorker& worker, std::string_view path);

inline constexpr std::string_view kOriginalBytesMessage =
    "Some bytes of this file were not UTF-8 text, so they were read as \xEF\xBF\xBD and the file is written again. "
    "The file's original bytes are kept in {}.";
inline constexpr std::string_view kOriginalBytesFix = "Copy what you want from it into the file, then delete the copy.";

// A file whose bytes are not all UTF-8 is read with U+FFFD in their place and then written again
// in the folder's own form, which would leave the person's bytes nowhere: they are copied as they
// are into the conflicts folder first, under "conflict:" + path with the word "original". False
// when no copy could be made; the caller then leaves the file unread, so nothing is lost.
// False when no copy could be made; then the file is refused (note_copy_not_kept) and the
// caller leaves it unread, so nothing is lost. Only the worker's problem list, refused paths and
// held entries change; the worker is otherwise only read.
bool keep_original_bytes(const FolderWorker& worker, ProblemList& problems, RefusedPaths& refused,
                         std::unordered_set<std::string>& held, std::string_view path,
                         std::optional<std::string_view> id, int64_t now_ms);

// A reading that must keep a copy of the file first (its original bytes, or the words a merge
// could not place) found none could be made (the conflicts folder is a link, the disk is full):
// the file is refused with "file:" + path and left as it is.
inline constexpr std::string_view kCopyNotKeptMessage =
    "This file was not read: reading it would change its text, and no copy of it could be kept in "
    "`.tarnwick/conflicts`.";
inline constexpr std::string_view kCopyNotKeptFix =
    "Make sure `.tarnwick/conflicts` is a folder and the disk has room; the file is read again when it changes.";
void note_copy_not_kept(ProblemList& problems, RefusedPaths& refused, std::unordered_set<std::string>& held,
                        std::string_view path, std::optional<std::string_view> id, int64_t now_ms);

}  // namespace tw::folder
