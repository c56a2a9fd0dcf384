// Taking in changed files: the watcher and the full scan both give folder-relative paths, and
// this decides which of them are read back into the data. Only the kinds of file the worker
// writes and reads, only files that changed since the worker last wrote or read them, and never
// a file whose bytes are not on this computer (a cloud drive's placeholder). A tracked file that
// disappeared is noted with the time it was first seen missing, for the round to judge as
// deleted once it stays away. Runs on the folder thread; time is passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

struct FolderWorker;

// Within this many ms of its modification time a file is read even when its stamp matches the
// record: a second write within the clock's resolution can leave the same stamp.
inline constexpr int64_t kSameStampReadWindowMs = 3000;

// Whether the '/'-separated folder-relative path names a file the worker reads back: no file
// whose name begins with "." or ends with ".twk-tmp"; ".md" files at any depth under "Chats";
// "Collections/<folder>/<name>.md" and "Collections/<folder>/_collection.json"; ".json" files
// and design files below "Settings". Segments compare byte for byte, case included.
bool is_folder_file_to_read(std::string_view path);

// Reads back the paths that changed, each once, collection files first, a cloud drive's
// conflict copies after the other files, otherwise in byte order. Between two paths it looks at
// the worker's stop request and drops the rest once a stop was asked for. A missing tracked file
// joins the missing-since map (its first time kept); a file that is there leaves it. A file whose
// stamp equals its record and is more than kSameStampReadWindowMs old, or that is not held on
// this computer, is not opened. Each file read is dispatched, then the log lines it caused are
// taken into the model before the next one.
void take_in_changed_paths(FolderWorker& worker, std::vector<std::string> paths, int64_t now_ms);

}  // namespace tw::folder
