// The folder worker's step that keeps `tarnwick.sqlite` fresh, and the mirror of the data
// folder's end-to-end recovery file into the folder's `.tarnwick`, which the step makes first
// so that a folder copied to another computer carries what a restore needs.
//
// The main loop decides when (the copy is due and its wait has passed). The copy of a large
// account takes seconds, so the loop starts it on a thread of its own and goes on answering
// saves and commits; the copy reads only what it was given at its start (the model and names as
// they were, main.sqlite through its own connections) and writes only `tarnwick.sqlite` and its
// own temporary files, which no round writes. Its outcome is filed on the folder thread when it
// is collected. The worker's stop request interrupts it; a worker that goes waits for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

struct FolderWorker;
struct ProblemList;

// The key and texts of the problem a failed copy leaves until a copy succeeds.
inline constexpr std::string_view kCopyProblemKey = "copy";
inline constexpr std::string_view kCopyProblemFix = "Tarnwick tries again after the next change.";

// Mirrors the recovery file, then, when the data folder holds `main.sqlite`, clears the copy-due
// flag, notes `now_ms` as the last copy time and rebuilds `tarnwick.sqlite` at the folder root.
// Success clears the "copy" problem. A failure while the worker is being stopped leaves the
// copy due and notes nothing; any other failure notes the "copy" problem. Nothing when the
// copy was made or there was nothing to copy, else the failure text. With TW_DEBUG_QUIT set
// it prints the build's time on standard error.
std::optional<std::string> refresh_database_copy(FolderWorker& worker, int64_t now_ms);

// A copy running on its own thread; owned by the worker (FolderWorker::copy_run).
struct DatabaseCopyRun;

// refresh_database_copy's first half: mirrors the recovery file and, when there is a database to
// copy, notes the copy as made at `now_ms` (no longer due) and starts building it on a thread of
// its own. False, and nothing started, when there is nothing to copy or a copy still runs.
// `copy_due`, `last_copy_ms` and `copy_run` are the worker's own; the worker is only read.
bool start_database_copy(const FolderWorker& worker, bool& copy_due, std::optional<int64_t>& last_copy_ms,
                         std::shared_ptr<DatabaseCopyRun>& copy_run, int64_t now_ms);
// Whether a copy started by start_database_copy has not been collected yet.
bool database_copy_running(const FolderWorker& worker);
// The second half: once the running copy is done (or at once, waiting for it, when `wait` is
// set), files its outcome as refresh_database_copy does and gives true; false while it runs or
// when none was started. `copy_run`, `problems` and `copy_due` are the worker's own; the worker
// is only read.
bool collect_database_copy(const FolderWorker& worker, std::shared_ptr<DatabaseCopyRun>& copy_run,
                           ProblemList& problems, bool& copy_due, int64_t now_ms, bool wait);

// Brings `.tarnwick/e2e-recovery.json` in the folder in line with `e2e-recovery.json` in the
// data folder, byte for byte: written when it differs, removed when the source is gone, left
// alone when the folder's dot-folder is the data folder itself. Failures are silent; the next
// refresh tries again.
void mirror_recovery_file(const FolderWorker& worker);

}  // namespace tw::folder
