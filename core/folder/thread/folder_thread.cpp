#include "core/folder/thread/folder_thread.h"

#include <cstdio>
#include <utility>

#include <fmt/format.h>

#include "core/folder/copy/copy_step.h"
#include "core/folder/disk/owner_lock.h"
#include "core/folder/format/layout.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/request_serving.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/environment.h"
#include "core/platform/file_watcher.h"

namespace tw::folder {

namespace fs = std::filesystem;

struct FolderWatch {
  std::unique_ptr<platform::FileWatcher> watcher;
};

namespace {

constexpr std::string_view kSlowFullRoundLabel = "slow full round";
constexpr std::string_view kSlowRoundLabel = "slow round";

int64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The path as the folder names it ('/'-separated, relative to the root), or nothing when it does
// not lie inside the folder. The watcher reports paths under the root it was given; the
// canonical root covers a caller that resolved links on the way.
std::optional<std::string> path_inside_folder(const FolderWorker& worker, const fs::path& path) {
  for (const fs::path* root : {&worker.root, &worker.canonical_root}) {
    if (root->empty()) continue;
    fs::path rel = path.lexically_normal().lexically_relative(root->lexically_normal());
    if (rel.empty() || rel.is_absolute()) continue;
    std::string text = rel.generic_string();
    if (text == "." || text == ".." || text.starts_with("../")) continue;
    return text;
  }
  return std::nullopt;
}

bool starts_with_segment(std::string_view path, std::string_view folder) {
  return path == folder || (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

// The main loop's own round for the request steps, timed like every other round it runs.
void timed_request_round(FolderWorker& worker, bool full) { timed_folder_round(worker, full); }

bool full_round_due(const FolderWorker& worker, int64_t now_ms) {
  const int64_t last = std::max(worker.last_full_round_ms, worker.last_full_scan_ms);
  return now_ms - last >= worker.config.full_round_every.count();
}

bool copy_wait_over(const FolderWorker& worker, int64_t now_ms) {
  return !worker.last_copy_ms || now_ms - *worker.last_copy_ms >= worker.config.copy_every.count();
}

// The idle round: only while nothing else waits, and only once the channel is quiet, so that a
// burst of commits costs one round rather than one each.
void idle_round(FolderWorker& worker, FolderLoop& loop, bool wait_timed_out) {
  if (!loop.deferred.empty() || !worker.config.live) return;
  // The wake-up and the inbox are fed by two listeners; taking the inbox in here means a line is
  // never left waiting for a wake-up that came before it.
  take_in_messages(worker);
  if (!folder_work_pending(worker)) return;
  if (!wait_timed_out) {
    Received<FolderMessage> look = loop.receiver.try_receive();
    if (look.status == ReceiveStatus::Got) {
      if (std::holds_alternative<FolderMessage::LogLine>(look.value->kind)) {
        loop.wake_pending->store(false);
        take_in_messages(worker);
      } else {
        loop.deferred.push_back(std::move(*look.value));
      }
      return;
    }
  }
  timed_folder_round(worker, false);
}

}  // namespace

void forward_log_line_to_folder(const FolderSender& sender, const core::LogChange& line) {
  (void)line;  // the line itself travels through the worker's log inbox
  (void)sender.send(FolderMessage{FolderMessage::LogLine{}});
}

std::shared_ptr<FolderWatch> start_watcher(const fs::path& folder, std::chrono::milliseconds debounce,
                                           FolderSender sender) {
  platform::FileWatcherOptions options;
  options.debounce = debounce;
  auto started = platform::FileWatcher::start(folder, options, [sender = std::move(sender)](platform::WatchBatch batch) {
    on_watch_events(sender, std::move(batch.paths), batch.overflow);
  });
  if (!started) return nullptr;
  auto watch = std::make_shared<FolderWatch>();
  watch->watcher = std::move(*started);
  return watch;
}

void on_watch_events(const FolderSender& sender, std::vector<fs::path> paths, bool overflow) {
  if (paths.empty() && !overflow) return;
  (void)sender.send(FolderMessage{FolderMessage::FileEvents{std::move(paths), overflow}});
}

std::string debug_quit_text(std::string_view label, int64_t elapsed_ms) {
  return fmt::format("tw-quit folder: {} {} ms\n", label, elapsed_ms);
}

void debug_quit_note(std::string_view label, std::chrono::steady_clock::time_point start) {
  if (!platform::env_var("TW_DEBUG_QUIT")) return;
  const std::string line = debug_quit_text(label, whole_ms_since(start));
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void take_in_file_events(const FolderWorker& worker, std::set<std::string>& changed_paths, bool& inbox_dirty,
                         bool& agents_dirty, const std::vector<fs::path>& paths) {
  for (const fs::path& path : paths) {
    std::optional<std::string> rel = path_inside_folder(worker, path);
    if (!rel) continue;
    if (*rel == kSyncRequestPath) continue;  // found by its own check in every pass
    if (starts_with_segment(*rel, kInboxFolder)) {
      inbox_dirty = true;
      continue;
    }
    if (*rel == kAgentsFile) {
      agents_dirty = true;
    } else if (starts_with_segment(*rel, kDotFolder)) {
      continue;
    } else if (rel->ends_with(".twk-tmp") || *rel == kDatabaseCopyFile) {
      continue;  // the worker's own files on their way, and the copy it makes
    }
    changed_paths.insert(std::move(*rel));
  }
}

bool folder_work_pending(const FolderWorker& worker) {
  return !pending_work_empty(worker.pending) || !worker.changed_paths.empty() || !worker.missing_since.empty() ||
         worker.inbox_dirty;
}

RoundSummary answer_counts(const FolderWorker& worker, RoundSummary summary) {
  summary.read = worker.files_read - worker.files_read_at_last_answer;
  summary.written = worker.files_written - worker.files_written_at_last_answer;
  return summary;
}

void note_answered_counts(const FolderWorker& worker, uint64_t& read_at_answer, uint64_t& written_at_answer) {
  read_at_answer = worker.files_read;
  written_at_answer = worker.files_written;
}

RoundSummary timed_folder_round(FolderWorker& worker, bool full) {
  const auto start = std::chrono::steady_clock::now();
  RoundSummary summary = folder_round(worker, full);
  // A round that skipped its scan still counts, so the clock cannot make rounds back to back.
  if (full) worker.last_full_round_ms = worker_now_ms(worker);
  if (whole_ms_since(start) > kSlowRoundMs) debug_quit_note(full ? kSlowFullRoundLabel : kSlowRoundLabel, start);
  return summary;
}

void folder_heartbeat(FolderWorker& worker, int64_t now_ms) {
  if (now_ms - worker.last_heartbeat_ms <= kOwnerLockBeatAfterMs) return;
  worker.last_heartbeat_ms = now_ms;
  mirror_recovery_file(worker);
  if (beat_owner_lock(worker.root / kOwnerLockPath, worker.token, now_ms)) return;
  // Another process holds the folder now: say so and leave its lock alone.
  worker.owner = false;
  write_problems_and_manifest(worker);
  write_folder_status(worker, worker.shared_status.get());
}

void stop_folder_loop(FolderWorker& worker, ReplySender<std::monostate> reply) {
  // The last round starts as the stop is taken, so both notes are timed from here.
  const auto taken = std::chrono::steady_clock::now();
  (void)folder_round(worker, false);
  if (whole_ms_since(taken) > kSlowRoundMs) debug_quit_note(kSlowRoundLabel, taken);
  debug_quit_note("last round", taken);
  // The stop has interrupted a running copy; its outcome is filed before the last save.
  (void)collect_database_copy(worker, worker.copy_run, worker.problems, worker.copy_due, worker_now_ms(worker), true);
  const auto save_start = std::chrono::steady_clock::now();
  write_problems_and_manifest(worker);
  debug_quit_note("save", save_start);
  release_owner_lock(worker.root / kOwnerLockPath, worker.token, worker.retry_sleep);
  worker.owner = false;
  write_folder_status(worker, worker.shared_status.get());
  (void)reply.answer(std::monostate{});
}

bool handle_folder_message(FolderWorker& worker, FolderLoop& loop, FolderMessage message) {
  return std::visit(
      [&worker, &loop](auto& kind) -> bool {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, FolderMessage::LogLine>) {
          // Cleared before the take-in, so a line committed after it wakes the loop again.
          loop.wake_pending->store(false);
          take_in_messages(worker);
        } else if constexpr (std::is_same_v<Kind, FolderMessage::FileEvents>) {
          take_in_file_events(worker, worker.changed_paths, worker.inbox_dirty, worker.agents_dirty, kind.paths);
          // Events were lost: only a look at the whole folder finds what they said.
          if (kind.overflow && worker.config.live) timed_folder_round(worker, true);
        } else if constexpr (std::is_same_v<Kind, FolderMessage::Round>) {
          RoundSummary summary = timed_folder_round(worker, true);
          if (kind.reply.answer(answer_counts(worker, summary))) {
            note_answered_counts(worker, worker.files_read_at_last_answer, worker.files_written_at_last_answer);
          }
        } else if constexpr (std::is_same_v<Kind, FolderMessage::Import>) {
          ImportResult result = serve_import(worker, kind.request.source, kind.request.collection,
                                             kind.request.dry_run, timed_request_round);
          (void)kind.reply.answer(std::move(result));
        } else {
          stop_folder_loop(worker, std::move(kind.reply));
          return false;
        }
        return true;
      },
      message.kind);
}

bool folder_loop_pass(FolderWorker& worker, FolderLoop& loop) {
  bool wait_timed_out = false;
  std::optional<FolderMessage> message;
  if (!loop.deferred.empty()) {
    message.emplace(std::move(loop.deferred.front()));
    loop.deferred.pop_front();
  } else {
    Received<FolderMessage> got = loop.receiver.receive_for(loop.wait);
    if (got.status == ReceiveStatus::Disconnected) return false;
    if (got.status == ReceiveStatus::TimedOut) wait_timed_out = true;
    if (got.value) message = std::move(got.value);
  }
  if (message && !handle_folder_message(worker, loop, std::move(*message))) return false;
  idle_round(worker, loop, wait_timed_out);
  if (worker.config.live && full_round_due(worker, worker_now_ms(worker))) timed_folder_round(worker, true);
  handle_sync_request(worker, timed_request_round);
  handle_import_requests(worker, timed_request_round);
  const int64_t now_ms = worker_now_ms(worker);
  if (collect_database_copy(worker, worker.copy_run, worker.problems, worker.copy_due, now_ms, false))
    write_folder_status(worker, worker.shared_status.get());
  // The copy runs beside the rounds, so a save made meanwhile is taken in at once.
  if (worker.config.live && worker.copy_due && !database_copy_running(worker) && copy_wait_over(worker, now_ms) &&
      start_database_copy(worker, worker.copy_due, worker.last_copy_ms, worker.copy_run, now_ms)) {
    write_folder_status(worker, worker.shared_status.get());
  }
  folder_heartbeat(worker, worker_now_ms(worker));
  return worker.owner;
}

void folder_main_loop(FolderWorker& worker, FolderLoop& loop, ReplySender<std::monostate> started) {
  prepare_folder_start(worker);
  timed_folder_round(worker, true);
  (void)started.answer(std::monostate{});
  while (worker.owner && folder_loop_pass(worker, loop)) {
  }
}

}  // namespace tw::folder
