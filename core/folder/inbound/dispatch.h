// Changed-path dispatch: one changed folder file is read once, compared by digest with what the
// manifest last recorded, and its text handed to the reader of its kind: entry files, a
// collection's `_collection.json`, setting files and design files. Files only the app writes
// (chats, `_schema.md`) are written again from the data instead of being read. A path that
// cannot be read, or has no plain file, is dropped without a problem: the next change or scan
// brings it back. Runs on the folder thread; time is passed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

struct FolderWorker;

// What the dispatcher did with one path.
enum class Dispatched : uint8_t {
  dropped,          // not a readable plain file inside the folder, or of no kind that is read
  stamp_refreshed,  // same bytes as recorded: at most the record's time and length were renewed
  rewrite_asked,    // a file only the app writes: its item is put on the pending work
  read,             // handed to the reader of its kind, which noted its own problems
};

// Reads the folder-relative path and routes it (see the file comment).
Dispatched dispatch_changed_path(FolderWorker& worker, std::string_view path, int64_t now_ms);

// The order in which one round hands its changed paths over: `_collection.json` files first
// (a collection renamed by hand is taken in before its entries), then the others; within each,
// the files that are not a cloud drive's conflict copy before those that are (so the original
// claims its entry first); then by bytes. Repeats are dropped.
void sort_changed_paths(std::vector<std::string>& paths);

}  // namespace tw::folder
