// `.tarnwick/status.json`: what the folder worker is doing, for other processes and the person,
// and the same record with the sorted problem list published to the process that started the
// worker. Written on every call, changed or not; a failed write is dropped (the next call
// writes it again).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/folder/disk/records.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

// Shared between the folder thread and the process that started it; every field is read and
// written under `mutex`, held only to copy or swap, never during a file write.
struct SharedFolderStatus {
  std::mutex mutex;
  FolderStatus status;
  std::vector<FolderProblem> problems;  // sorted_problems order
  std::string took_over;                // the take-over note the thread's start made; empty: none
};

// The status record as the worker's state shows it (`took_over` copied in as given): pid of this
// process, the owner kind of its configuration, files in the index, open problems, paused
// deletes with the paths of the 20 lowest entry ids.
FolderStatus folder_status_of(const FolderWorker& worker, const std::string& took_over);

// Builds the record (the take-over note from `shared`, when given), writes it pretty to
// `.tarnwick/status.json` through the atomic write, then publishes it and the sorted problem
// list into `shared`.
void write_folder_status(const FolderWorker& worker, SharedFolderStatus* shared);

}  // namespace tw::folder
