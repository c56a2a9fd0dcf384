// A batch of the folder worker's file writes, made durable together rather than one by one. A
// file in a batch goes through the same temporary sibling as a single write, but the batch puts
// its files in place in four steps: every temporary file is written without a flush, then their
// bytes are flushed together, on a few threads at once, then the temporary files are renamed
// over their targets, then every folder that gained a name is flushed once. Only after
// that are the files recorded in the manifest's index (file_writer.h does that part). So a crash
// at any step leaves each target either as it was or with its whole new content, never a torn
// file, and the manifest never knows a file that is not durably in place: the next worker
// sweeps the leftover temporary files and writes what is missing.
//
// The steps here are the folder's file operations on the batch's held folders (HeldFolders in
// disk/file_ops.h): each folder is resolved from the root once, without following a link, and
// held until the batch goes, and before the renames every held folder is checked to be still at
// its place, so no step goes through a link put in place of a folder between two of them; what
// the worker records for a file lives with the writer that queued it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"

namespace tw::folder {

// The points between the steps of putting a batch in place, for tests that stop a worker there.
enum class BatchStep : uint8_t {
  temps_written,   // every temporary file written, nothing flushed
  bytes_durable,   // every temporary file flushed, no rename made
  half_renamed,    // the first half of the renames made
  renamed,         // every rename made, the folders not yet flushed
  folders_durable, // the folders flushed, nothing recorded
};

// One file whose temporary sibling is written and that waits for its rename.
struct QueuedWrite {
  std::string path;  // folder-relative, '/'-separated
  FileRec record;  // mtime and len are filled in once the file is in place
  // A sealed file: the id whose seal problem clears, the plain content's SHA-256 that the seal
  // cache keeps, and the item's old sealed file, removed only once the new one is in place.
  bool sealed = false;
  std::string plain_sha256;
  std::optional<std::string> old_path;
};

// A full batch whose temporary files are being flushed on other threads while the pass goes on
// writing the next one; its renames and records wait for the flush (file_writer.h).
struct FlushingBatch {
  std::vector<QueuedWrite> writes;
  std::future<FileResult> flushed;
};

// The writes of one pass not yet in place. Owned by the pass that opened it (WriteBatchScope in
// file_writer.h); the worker points at it while it is open.
struct WriteBatch {
  std::vector<QueuedWrite> writes;
  std::optional<FlushingBatch> flushing;  // the full batch before this one, while it is flushed
  std::unordered_set<std::string> paths;  // the folder-relative paths of `writes` and of `flushing`
  uint64_t bytes = 0;
  int64_t now_ms = 0;  // the pass's time, for the problems noted when the batch is put in place
  // The folders the batch's files are in, held while it lives; made when the batch is opened.
  std::optional<HeldFolders> folders;
};

// A batch is put in place once it holds this many files or bytes, so that a first pass of a
// large account makes its files appear in steps and keeps few names waiting. A full batch is
// flushed while the next fills, and put in place when that one is full in turn, or sooner when
// the pass needs it in place (file_writer.h).
inline constexpr size_t kBatchFiles = 1'000;
inline constexpr uint64_t kBatchBytes = 32ull << 20;

// Flushes the bytes of the temporary sibling of each folder-relative path given (fdatasync), on up
// to kFlushThreads threads at once: the flushes mostly wait on the disk, and the file system
// joins those that wait together into one commit. The first error, after every file was tried.
inline constexpr size_t kFlushThreads = 16;
FileResult flush_temps(const HeldFolders& folders, const std::vector<std::string>& paths);
// flush_temps on a thread of its own, so the caller goes on while the disk works.
std::future<FileResult> start_flushing_temps(const HeldFolders& folders, std::vector<std::string> paths);

// Flushes each folder given (folder-relative, "" for the root) once: its names, the renames and
// new files in it. Errors are dropped: the renames already happened, and a later pass rewrites a
// file that did not last.
void flush_folders(HeldFolders& held, const std::vector<std::string>& folders);

// The folders a batch must flush after its renames, folder-relative: each target's folder, and
// every folder above it up to the root ("") (a new collection folder's own name lives in its
// parent), each once.
std::vector<std::string> folders_to_flush(const std::vector<QueuedWrite>& writes);

}  // namespace tw::folder
