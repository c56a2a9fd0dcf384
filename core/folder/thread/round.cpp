/*
 * Runs one round of the folder worker: it takes in messages and file changes, judges deletions,
 * handles the inbox, then writes pending work out and saves the problems, manifest and status.
 * Reading comes before writing, so the write passes work from what the folder was just found to
 * hold. Messages are taken in again between the longer steps. Change marks are cleared before the
 * work they ask for, so one set during that work lasts until the next round.
 */
#include "core/folder/thread/round.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/folder/format/folder_names.h"
#include "core/folder/inbound/deletes.h"
#include "core/folder/inbound/full_scan.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/inbox/inbox_round.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/worker/agents_file.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/files_here.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/worker/worker_state.h"
#include "core/folder/outbound/write_pass.h"
#include "core/platform/clock.h"

namespace tw::folder {

namespace {

// The built-in Skills collection has this id on every device.
constexpr std::string_view kSkillsCollectionId = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";

// At most this many write passes per round, so a stream of changes cannot hold the thread.
constexpr int kWritePassesPerRound = 4;

// The Skills collection counts by id, even when renamed or absent from the model. Others count by
// name without regard to case, so "Memory" matches.
bool collection_feeds_agents_file(const FolderModel& model, const std::string& collection_id) {
  if (collection_id == kSkillsCollectionId) return true;
  const auto found = model.collections.find(collection_id);
  if (found == model.collections.end()) return false;
  const std::string lower = lower_name(found->second.name);
  return lower == "memory" || lower == "skills";
}

// The full scan also counts as the last full round, so the loop's clock waits from there.
void scan_folder_for_round(FolderWorker& worker) {
  scan_whole_folder(worker, worker_now_ms(worker));
  worker.last_full_round_ms = worker.last_full_scan_ms;
}

}  // namespace

int64_t worker_now_ms(const FolderWorker& worker) {
  const int64_t now = platform::clock_or_system(worker.clock).now_ms();
  // A clock set before the epoch gives 0, so callers never see a negative time.
  return now < 0 ? 0 : now;
}

bool pending_work_empty(const PendingWork& pending) {
  // A full rewrite counts as work even when every set is empty.
  return !pending.full_rewrite && pending.entries.empty() && pending.collections.empty() &&
         pending.settings.empty() && pending.chats.empty() && pending.moved.empty() &&
         pending.sealed_attachments.empty();
}

bool pending_marks_agents_file(const FolderWorker& worker, const PendingWork& pending) {
  if (pending.full_rewrite || !pending.collections.empty()) return true;
  for (std::string_view key : {"ai", "brief", "privacy", "security"}) {
    if (pending.settings.contains(std::string(key))) return true;
  }
  for (const std::string& entry_id : pending.entries) {
    const auto found = worker.model.entries.find(entry_id);
    // An entry no longer in the model has no collection to look up, so it marks nothing.
    if (found != worker.model.entries.end() && collection_feeds_agents_file(worker.model, found->second.collection_id)) {
      return true;
    }
  }
  return false;
}

void write_problems_and_manifest(FolderWorker& worker) {
  if (worker.manifest_changed) (void)save_manifest_now(worker);
  (void)save_problems_file(worker.problems, worker.canonical_root);
}

RoundSummary folder_round(FolderWorker& worker, bool full) {
  // The worker's counters run on across rounds, so the summary needs their starting values: 120
  // before and 127 after gives 7 files read. The problem count is the present total, not a
  // difference.
  const uint64_t read_before = worker.files_read;
  const uint64_t written_before = worker.files_written;
  const auto summary = [&] {
    return RoundSummary{.read = worker.files_read - read_before,
                        .written = worker.files_written - written_before,
                        .problems = worker.problems.by_key.size(),
                        .seq = worker.model.seq};
  };

  take_in_messages(worker);

  if (full) {
    scan_folder_for_round(worker);
  } else {
    // Copied out and cleared first, so paths noted while these are taken in are kept for the next
    // round.
    std::vector<std::string> changed(worker.changed_paths.begin(), worker.changed_paths.end());
    worker.changed_paths.clear();
    take_in_changed_paths(worker, std::move(changed), worker_now_ms(worker));
  }
  take_in_messages(worker);

  follow_files_here(worker);

  const std::vector<std::string> deleted = deleted_candidates(worker, worker_now_ms(worker), full);
  // A full round has already scanned. The scan here does not make the round full: the inbox and
  // agents steps below still depend on their own marks.
  if (!deleted.empty() && !full) {
    // A file moved or renamed is read at its new place before its old place is judged.
    scan_folder_for_round(worker);
    take_in_messages(worker);
  }
  if (!deleted.empty()) handle_deleted_paths(worker, deleted, worker_now_ms(worker));
  settle_paused_deletes(worker, worker.paused_deletes, worker.pending, worker.problems, worker_now_ms(worker));
  settle_refused_files(worker);
  take_in_messages(worker);

  if (full || worker.inbox_dirty) {
    worker.inbox_dirty = false;
    handle_inbox(worker, worker_now_ms(worker));
    take_in_messages(worker);
  }

  // Messages taken in after a pass can bring new work, so pending is checked again each time.
  // After the fourth pass the rest stays in worker.pending for a later round.
  for (int pass = 0; pass < kWritePassesPerRound && !pending_work_empty(worker.pending); ++pass) {
    // The marks are read off pending before write_folder works on it; afterwards they could be
    // gone.
    if (!worker.agents_dirty && pending_marks_agents_file(worker, worker.pending)) worker.agents_dirty = true;
    write_folder(worker, worker_now_ms(worker));
    take_in_messages(worker);
  }

  if (full || worker.agents_dirty) {
    worker.agents_dirty = false;
    refresh_agents_file(worker, worker_now_ms(worker));
    take_in_messages(worker);
  }

  // Comes after the last step that writes content, so the saved problems and manifest cover the
  // whole round.
  write_problems_and_manifest(worker);
  worker.last_sync_ms = worker_now_ms(worker);
  write_folder_status(worker, worker.shared_status.get());
  return summary();
}

}  // namespace tw::folder
