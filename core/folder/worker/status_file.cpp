/*
 * Turns the worker's state into one status record, saves it as a file and then hands the same
 * record to readers in this process. The shared mutex is taken twice, first to fetch the take-over
 * note and later to publish, so the slow work in between holds up no reader.
 */
#include "core/folder/worker/status_file.h"

#include "core/folder/disk/file_ops.h"
#include "core/platform/atomic_file.h"

namespace tw::folder {

FolderStatus folder_status_of(const FolderWorker& worker, const std::string& took_over) {
  return FolderStatus{
      .folder = worker.root.string(),
      .owner = worker.config.owner_kind,
      .pid = static_cast<uint32_t>(platform::current_process_id()),
      .running = worker.owner,
      .read_only = worker.read_only,
      .files = worker.manifest.files.size(),
      .problems = worker.problems.by_key.size(),
      .paused_deletes = worker.paused_deletes.size(),
      .seq = worker.model.seq,
      .last_sync_at = worker.last_sync_ms,
      .last_copy_at = worker.last_copy_ms,
      .handled_request = worker.handled_request,
      .took_over = took_over,
      .cloud_drive = worker.cloud_drive.value_or(std::string()),
      .paused_examples = paused_examples(worker.paused_deletes),
      .last_import = worker.last_import,
  };
}

void write_folder_status(const FolderWorker& worker, SharedFolderStatus* shared) {
  // Stays empty when no shared status is given, and the file then carries no note.
  std::string took_over;
  if (shared != nullptr) {
    const std::lock_guard lock(shared->mutex);
    took_over = shared->took_over;
  }
  FolderStatus status = folder_status_of(worker, took_over);
  // A failed write is dropped: the next call writes the whole file again.
  (void)write_folder_file(worker.canonical_root, kStatusPath, write_folder_status_json(status));
  if (shared == nullptr) return;
  // Sorted before the lock is taken. Both fields are then replaced under one lock, so a reader
  // can't see a new status beside an old problem list.
  std::vector<FolderProblem> problems = sorted_problems(worker.problems);
  const std::lock_guard lock(shared->mutex);
  shared->status = std::move(status);
  shared->problems = std::move(problems);
}

}  // namespace tw::folder
