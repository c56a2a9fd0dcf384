// One round of the folder worker: everything that may have changed since the last one is
// brought into step, in a fixed order — log lines other processes committed, files the person
// edited or deleted, attachment files moved to or from the cloud, files dropped into `_inbox`,
// up to four write passes, `AGENTS.md` — and then the manifest, `problems.md` and `status.json`
// are saved. A round never fails on one file: trouble becomes a problem and the round goes on.
//
// Runs on the folder thread only. The time it stamps comes from the worker's clock.
#pragma once

#include <cstdint>

#include "core/folder/model/folder_model.h"

namespace tw::folder {

struct FolderWorker;

// What one round did: files read back into the data and files written during it, the open
// problems after it, and the last log seq the folder model has applied.
struct RoundSummary {
  uint64_t read = 0;
  uint64_t written = 0;
  uint64_t problems = 0;
  int64_t seq = 0;
  bool operator==(const RoundSummary&) const = default;
};

// The worker's wall clock in ms since 1970 (its injected clock when set, else the system's;
// 0 for an instant before 1970).
int64_t worker_now_ms(const FolderWorker& worker);

// One round. A full round scans the whole folder for edited files, judges every missing file
// at once, always looks into `_inbox` and always rebuilds `AGENTS.md`; another round reads back
// only the paths the watcher reported and does the inbox and `AGENTS.md` only when marked.
RoundSummary folder_round(FolderWorker& worker, bool full);

// Whether the write pass about to run can change what `AGENTS.md` says: a full rewrite, a
// collection, the settings "ai", "brief", "privacy" or "security", or an entry of the built-in
// Skills collection or of a collection named "memory" or "skills" (any case).
bool pending_marks_agents_file(const FolderWorker& worker, const PendingWork& pending);

// Whether the write pass has anything to do (the line-applied flag does not count).
bool pending_work_empty(const PendingWork& pending);

// Saves `.tarnwick/manifest.json` (when it changed) and `.tarnwick/problems.md` (when the list
// changed or the file is gone). Failures are left for the next call to retry.
void write_problems_and_manifest(FolderWorker& worker);

}  // namespace tw::folder
