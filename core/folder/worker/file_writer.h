// How the folder worker puts a file into the visible folder and takes one away again. A write
// goes through the temporary sibling (".<name>.twk-tmp") and is skipped when the bytes on disk
// are already the same (SHA-256 compared; sealed files by their plain content, since sealing the
// same text twice gives other bytes). Every written file gets its `FileRec` in the manifest's
// files index. Nothing here fails the caller: trouble becomes a problem on the worker's list
// under "write:<path>" or "seal:<id>", and the next pass tries again.
//
// Within a write pass the writes go into a batch (WriteBatchScope, write_batch.h): a file's
// temporary sibling is written at once, and the file is put in place and recorded when the batch
// is, together with the others. Anything that reads, moves or removes a queued file, or saves the
// manifest, puts the open batch in place first, so it sees what a single write would have left.
//
// Paths are '/'-separated and folder-relative, built from data: each is joined onto the folder
// root only when plain and used only when it stays inside the folder. Nothing is ever read or
// written through a symbolic link: a link at a path is left as it is. Time is passed in
// (`now_ms`, ms since 1970 UTC) for the problems noted; nothing here reads a clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/folder/format/layout.h"
#include "core/folder/worker/worker_state.h"
#include "core/folder/worker/write_batch.h"

namespace tw::folder {

// The problem texts of this file, shared with the callers that report the same trouble.
inline constexpr std::string_view kNotPlainPathMessage =
    "This name is not a plain path inside the folder, so it was not written.";
inline constexpr std::string_view kNotPlainPathFix = "Rename it in the app.";
inline constexpr std::string_view kWriteFailedMessage = "Could not write the file: {}.";
inline constexpr std::string_view kWriteFailedFix = "Close any program that holds it; Tarnwick tries again.";
inline constexpr std::string_view kSealFailedMessage = "Could not lock this file: {}";
inline constexpr std::string_view kSealFailedFix = "Nothing to do: it is safe in the app, and Tarnwick tries again.";
inline constexpr std::string_view kLinkNotFollowedMessage =
    "This is a link. Links in the folder are not followed, so Tarnwick leaves it alone.";
inline constexpr std::string_view kLinkNotFollowedFix = "Put the file itself here, or remove the link.";

// Notes "write:<path>" for a write that failed with `error`: "Could not write the file: {}.".
void note_write_failed(ProblemList& problems, std::string_view path, std::string_view id, const std::error_code& error,
                       int64_t now_ms);

// Notes the "file:<path>" problem for a symbolic link found where the worker keeps a file.
void note_link_in_folder(ProblemList& problems, std::string_view path, std::optional<std::string_view> id,
                         int64_t now_ms);

// Writes one plain file unless the file on disk already holds these bytes, then records it
// (id, kind, SHA-256, the file's stamp, and the text as its merge base when `keep_base`). A
// path that is not plain or leads out of the folder gives "write:<path>" with the not-a-plain-
// path message; a failed write gives "write:<path>" with the OS error and leaves the record as
// it was; a link at the path is left alone ("file:<path>"). A write that works clears
// "write:<path>" and counts one in `files_written`.
void write_folder_file(FolderWorker& worker, std::string_view path, std::string_view bytes, FileKind kind,
                       std::string_view id, bool keep_base, int64_t now_ms);

// Seals the plain bytes and writes them at `path` (kind: one of the sealed kinds). Without a
// sealer nothing is written. When `old_path` equals `path` and the file there already opens to
// the same plain content (remembered per id once proved), nothing is written. A failed seal
// gives "seal:<id>", a failed write "write:<path>". When the item moved (`old_path` given and
// different), the old file is removed only after the new one is written.
void write_sealed_file(FolderWorker& worker, FileKind kind, std::string_view id, std::string_view path,
                       std::optional<std::string_view> old_path, std::string_view plain, int64_t now_ms);

// Forgets the path's record and deletes the file only when the worker recorded it and it is
// still exactly what the worker wrote; anything else stays.
void remove_written_file(FolderWorker& worker, std::string_view path);

// Forgets the path's record and deletes the file unless the person edited it since the worker
// wrote it; an empty parent folder goes too. A file the worker never recorded is not the
// worker's: it is kept. A link at the path is never removed or followed.
void remove_folder_file(FolderWorker& worker, std::string_view path);

// Opens a batch for the writes made while it lives, unless one is open already (then it joins
// that one), and puts the rest in place when it ends. `now_ms` stamps the problems noted then.
class WriteBatchScope {
 public:
  WriteBatchScope(FolderWorker& worker, int64_t now_ms);
  ~WriteBatchScope();
  WriteBatchScope(const WriteBatchScope&) = delete;
  WriteBatchScope& operator=(const WriteBatchScope&) = delete;

 private:
  FolderWorker& worker_;
  WriteBatch batch_;
  bool opened_ = false;
};

// Hands the open batch's files to a flush on other threads and starts a new batch, once the
// batch flushed before it is put in place (as put_batch_in_place does it). The pass goes on
// writing while the disk works; nothing of the handed batch is in place or recorded yet.
void hand_batch_to_flush(FolderWorker& worker);

// Puts the batch handed to the flush, if any, and then the open batch's files in place (see
// write_batch.h), then records each, clears its
// "write:" (and "seal:") problem and counts it in `files_written`; a file whose flush or rename
// failed gets "write:<path>" and keeps what it held. Nothing when no batch is open.
void put_batch_in_place(FolderWorker& worker);

// Whether the open batch holds a write of the path that is not in place yet.
bool batch_holds(const FolderWorker& worker, std::string_view path);

}  // namespace tw::folder
