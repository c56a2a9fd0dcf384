// Keeping the manifest's files index and the disk in step: whether a file the worker wrote was
// edited since, removing an item's file, tidying a folder left empty, and saving
// `.tarnwick/manifest.json` (compact, paths in byte order) at once. Every path is checked to
// stay inside the folder; links are never followed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/folder/format/layout.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

enum class FileState : uint8_t {
  Unchanged,  // what the worker last wrote, or it cannot be read
  Edited,     // the content differs from what the worker last wrote
  Unknown,    // not a plain path inside the folder, no record, or no plain file there
};

// The state of the file at a folder-relative path. A file whose time and length match its record
// and whose time is more than 3 s before `now_ms` is taken as unchanged without reading it; any
// other file is read and its SHA-256 compared with the record's.
FileState file_state(const FolderWorker& worker, std::string_view path, int64_t now_ms);

// Drops the id's seal-cache line, then forgets the item's path and removes its file (with
// retries; a failure is ignored) and the folder it leaves empty. An item the index does not
// know only loses its seal-cache line.
void remove_item_file(FolderWorker& worker, FileKind kind, std::string_view id);

// Removes the folder holding `file` (an absolute path inside the folder) when it is empty and
// is not the folder root. Only that one level; a failure is ignored.
void remove_empty_parent(const FolderWorker& worker, const std::filesystem::path& file);

// Writes `.tarnwick/manifest.json` now; clears `manifest_changed` only when the write worked.
// Whether it worked.
bool save_manifest_now(FolderWorker& worker);

}  // namespace tw::folder
