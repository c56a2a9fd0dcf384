// The full scan: the file watcher can miss changes (a cloud drive syncing in files, a burst
// larger than its queue), so a full round walks the places where the person edits, Collections/,
// Settings/ and Chats/, and hands every file the worker reads back to the intake, which opens
// only those whose stamp moved. A recorded file the walk does not find is put on the
// missing-since map, where the round's deleted-files step judges it.
//
// Runs on the folder thread; time is passed in (`now_ms`, ms since 1970), never read here. A
// stop asked for by the thread's starter is honoured between two walked entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::folder {

struct FolderWorker;
struct ProblemList;

// How deep the walk goes below each top folder: a collection folder and the files in it below
// Collections/; designs and chats may sit in deeper folders.
inline constexpr int kCollectionsScanDepth = 2;
inline constexpr int kSettingsScanDepth = 6;
inline constexpr int kChatsScanDepth = 6;

// The folder-relative paths ('/'-separated) of every file below Collections/, Settings/ and
// Chats/ (in that order, within the depths above) that the worker reads back. Links and folders
// are never followed or kept, entries that cannot be read are skipped. Nothing when a stop was
// asked for during the walk.
std::optional<std::vector<std::string>> walk_files_to_read(const FolderWorker& worker);

// The full scan: stamps the time of the last full scan, walks the folder (a stop ends it with no
// further effect), puts each recorded path the walk did not keep and whose file is gone on the
// missing-since map (keeping an earlier time), empties the watcher's changed paths, which the
// walk covers, and hands the kept paths to the intake.
void scan_whole_folder(FolderWorker& worker, int64_t now_ms);

// Turns the Read-only switch. Turning it off drops every "ignored:" problem: files edited while
// Read-only are read again on their next change or scan. `read_only` and `problems` are the
// worker's own switch and list; nothing else of it is touched.
void set_read_only(bool& read_only, ProblemList& problems, bool on);

}  // namespace tw::folder
