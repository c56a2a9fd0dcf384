// The folder thread: the one thread of one process that keeps a visible folder in step with the
// data. It answers its starter once the first full round is done, then loops: it handles the
// messages on its channel (a log line's wake-up, file events, a round or an import asked by the
// starter, a stop), runs a round when work is pending and the channel is quiet, a full round and
// a database copy by the clock, serves other processes' requests and renews its ownership
// heartbeat. It ends on a stop (orderly: last round, save, lock released), when another process
// took the folder, or when every sender of its channel is gone.
//
// Log lines reach the worker through its FolderLogInbox, not through this channel: a `LogLine`
// message only wakes the loop, which then takes in whatever the inbox holds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"
#include "core/folder/thread/channel.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/requests.h"
#include "core/tarnwick-core/feed/change_feed.h"

namespace tw::folder {

struct FolderWorker;

// One message on the folder thread's channel.
struct FolderMessage {
  // The change feed has committed lines; they wait in the worker's log inbox.
  struct LogLine {};
  // Paths the watcher saw change, absolute, in the order reported. `overflow`: the watcher lost
  // events (its queue overflowed, or a folder could not be watched), so only a full scan can
  // find what changed.
  struct FileEvents {
    std::vector<std::filesystem::path> paths;
    bool overflow = false;
  };
  // Run a full round and answer with its summary.
  struct Round {
    ReplySender<RoundSummary> reply;
  };
  // Import a file (an ImportRequest without its key) and answer with the report or the text
  // of why nothing could be imported.
  struct Import {
    ImportAsk request;
    ReplySender<ImportResult> reply;
  };
  // Stop in order; answered (with nothing) once the lock is released and the status written.
  struct Stop {
    ReplySender<std::monostate> reply;
  };

  std::variant<LogLine, FileEvents, Round, Import, Stop> kind;
};

using FolderSender = Sender<FolderMessage>;
using FolderReceiver = Receiver<FolderMessage>;

inline constexpr std::string_view kFolderThreadName = "tarnwick-folder";
// How long an idle pass waits on the channel before it looks at requests, clocks and heartbeat.
inline constexpr std::chrono::milliseconds kFolderLoopWait{200};
// A round slower than this is noted under TW_DEBUG_QUIT.
inline constexpr int64_t kSlowRoundMs = 200;

// The folder thread's own part beside the worker: its channel's receiving end, the messages
// taken off it but not handled yet (first in, first out), and how long an idle pass waits. The
// loop's clock is the worker's (worker_now_ms).
struct FolderLoop {
  FolderReceiver receiver;
  std::deque<FolderMessage> deferred;
  std::chrono::nanoseconds wait = kFolderLoopWait;
  // Set by the change listener when it sends a wake-up, cleared when the loop takes one: a burst
  // of commits queues one wake-up, not one per commit.
  std::shared_ptr<std::atomic<bool>> wake_pending = std::make_shared<std::atomic<bool>>(false);
};

// The change listener's body: sends a `LogLine` wake-up; a failed send (the worker is gone) is
// dropped without a word.
void forward_log_line_to_folder(const FolderSender& sender, const core::LogChange& line);

// A file watcher kept for the worker; dropping it stops its events.
struct FolderWatch;

// Watches the folder and everything below it, reporting each batch quiet for `debounce` through
// on_watch_events. Nothing when the watcher cannot be made or cannot watch the folder: the
// worker then runs without one (its full rounds still find every change).
std::shared_ptr<FolderWatch> start_watcher(const std::filesystem::path& folder, std::chrono::milliseconds debounce,
                                           FolderSender sender);

// A batch with paths sends `FileEvents` with them in order; an overflow sends `FileEvents`
// marked overflow; an empty batch sends nothing.
void on_watch_events(const FolderSender& sender, std::vector<std::filesystem::path> paths, bool overflow);

// "tw-quit folder: {label} {ms} ms\n".
std::string debug_quit_text(std::string_view label, int64_t elapsed_ms);
// Writes debug_quit_text with the whole ms since `start` to standard error when TW_DEBUG_QUIT is
// set (to anything); otherwise nothing.
void debug_quit_note(std::string_view label, std::chrono::steady_clock::time_point start);

// The thread's body: start-up (sweep, names, CLAUDE.md, first full round), then the start
// answer on `started`, then passes until the loop ends. Dropping `started` unanswered tells the
// starter the thread ended while starting.
void folder_main_loop(FolderWorker& worker, FolderLoop& loop, ReplySender<std::monostate> started);

// One pass of the loop: get a message (the deferred queue first, else a wait of `loop.wait`) and
// handle it, the idle round, the full round by the clock, the sync and import requests, the
// database copy by the clock, the heartbeat. False when the loop ends: a stop was handled, the
// channel is disconnected, or the worker no longer owns the folder.
bool folder_loop_pass(FolderWorker& worker, FolderLoop& loop);

// Handles one message by its kind; false after a `Stop` (the loop ends).
bool handle_folder_message(FolderWorker& worker, FolderLoop& loop, FolderMessage message);

// Sorts changed paths into the worker's state: `.tarnwick/sync-request`, the rest of `.tarnwick`,
// ".twk-tmp" files, `tarnwick.sqlite` and paths outside the folder are skipped; `_inbox/...` only
// marks the inbox dirty; `AGENTS.md` marks AGENTS.md dirty and is kept; the rest is kept as
// changed paths. `changed_paths`, `inbox_dirty` and `agents_dirty` are the worker's own; the
// worker is only read.
void take_in_file_events(const FolderWorker& worker, std::set<std::string>& changed_paths, bool& inbox_dirty,
                         bool& agents_dirty, const std::vector<std::filesystem::path>& paths);

// Whether an idle round has something to do: pending write-pass work, changed paths, missing
// files being settled, or a dirty inbox.
bool folder_work_pending(const FolderWorker& worker);

// The Round answer: the summary with `read` and `written` replaced by the growth of the worker's
// counters since the last answered round.
RoundSummary answer_counts(const FolderWorker& worker, RoundSummary summary);
// Remembers the counters as those of the last answered round; called only once the asker took
// the answer, so a round whose asker gave up is counted in the next answer. `read_at_answer` and
// `written_at_answer` are the worker's own last-answer counters; the worker is only read.
void note_answered_counts(const FolderWorker& worker, uint64_t& read_at_answer, uint64_t& written_at_answer);

// Runs folder_round and notes it under TW_DEBUG_QUIT when it took more than 200 ms ("slow full
// round" or "slow round").
RoundSummary timed_folder_round(FolderWorker& worker, bool full);

// The heartbeat step at `now_ms`: more than 14,999 ms after the last one, mirror the recovery
// file and renew owner.lock; a lock holding another token clears the owner flag and saves the
// problems, manifest and status (now showing not running). The lock is neither rewritten nor
// removed then.
void folder_heartbeat(FolderWorker& worker, int64_t now_ms);

// The orderly stop: last round, save, owner.lock released, status written with running false,
// then the empty answer.
void stop_folder_loop(FolderWorker& worker, ReplySender<std::monostate> reply);

}  // namespace tw::folder
