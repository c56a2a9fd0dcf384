// What a file deleted in the visible folder means for the data. An entry file's delete moves the
// entry (with its children) to the Trash, unless the folder is Read-only (the file is written
// again) or so much would go at once that it looks like an accident: then the deletes wait for
// the person, who settles each by putting the file back or deleting the entry in the app. A
// settings file's delete removes the setting (never a protected one); a design part's delete
// reads the design again from its other files; every other file the worker writes is written
// again or forgotten, with no change to the data.
//
// A folder that cannot be listed (a drive unplugged, a cloud drive offline, the folder moved)
// makes every file look deleted, so in that state no delete is judged at all and the paths keep
// their missing-since times until the folder reads again.
//
// Runs on the folder thread; time is passed in (`now_ms`, ms since 1970), never read here.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tw::folder {

struct FolderWorker;
struct PendingWork;
struct ProblemList;

// The problem key of the paused deletes, and of a folder whose deletes cannot be judged.
inline constexpr std::string_view kPausedDeletesProblemKey = "deletes";
inline constexpr std::string_view kUnlistedFolderProblemKey = "unlisted";

// Deletes are paused when, counting each deleted entry with its live descendants, more than
// this many entries would go to the Trash at once (paused ones included) ...
inline constexpr size_t kPausedDeletesMax = 50;
// ... or some collection would lose at least this many entries and more than a tenth of its
// live entries.
inline constexpr size_t kPausedDeletesCollectionMin = 3;

// The paths of the missing-since map to judge now, in byte order: those missing for at least the
// configured settle delay, or all of them in a full round. The map itself is left as it is.
std::vector<std::string> deleted_candidates(const FolderWorker& worker, int64_t now_ms, bool full);

// The deleted-files step: each path leaves the missing-since map and is acted on by its record's
// kind; then the deleted entry files together are refused (Read-only), paused or applied as one
// batch of deleteEntry commands. A paused delete keeps its file's record, so that its entry's
// file is never written again unasked, by this worker or the next. A deleted file that could not
// be taken in lets go of its problem and of the entry it held back. When the folder root or its Collections folder cannot be listed
// nothing is judged: the paths stay in the map and one problem says why.
void handle_deleted_paths(FolderWorker& worker, const std::vector<std::string>& paths, int64_t now_ms);

// The upkeep of the paused deletes, run every round after the deleted-files step: each one whose
// file is back or whose entry is gone or in the Trash leaves the pause and its entry is written
// again; the "deletes" problem is cleared with the last one, else renewed when the count changed.
// `paused_deletes`, `pending` and `problems` are the worker's own; the worker is only read.
void settle_paused_deletes(const FolderWorker& worker, std::map<std::string, std::string>& paused_deletes,
                           PendingWork& pending, ProblemList& problems, int64_t now_ms);

// Files the worker could not take in and that are now gone without a record to judge (a new
// file the person made, then removed): each leaves the refused files, its "file:" problem is
// cleared, and the entry it held back is written again. A recorded file is released by the
// deleted-files step when it is judged.
void settle_refused_files(FolderWorker& worker);

// Notes (or renews) the "deletes" problem for what is paused now in `problems`, the worker's own
// list; the worker is only read.
void note_paused_deletes(const FolderWorker& worker, ProblemList& problems, int64_t now_ms);

// How many entries the paused deletes would move to the Trash: each paused entry with its live
// descendants, each entry counted once.
size_t paused_delete_entry_count(const FolderWorker& worker);

}  // namespace tw::folder
