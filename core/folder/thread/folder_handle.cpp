/*
 * Starts a folder's worker on a thread of its own and gives the caller a handle to question and
 * stop it. Starting takes the lock, sets the worker up, subscribes to the engine's log, launches
 * the thread and blocks until the loop answers. The handle's fields are filled in along the way,
 * so a return halfway lets its destructor undo what they already record. Questions travel through
 * the channel with a reply sender inside, and the caller blocks on the matching receiver. Status
 * goes round the channel: it is copied from memory shared with the worker, so reading it does not
 * wait for a round.
 */
#include "core/folder/thread/folder_handle.h"

#include <pthread.h>

#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/folder/format/layout.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/worker/status_file.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

// Everything the thread takes with it: the worker, its loop and the start answer.
struct FolderThreadStart {
  std::unique_ptr<FolderWorker> worker;
  std::unique_ptr<FolderLoop> loop;
  ReplySender<std::monostate> started;
};

// Owns the worker and the loop for the thread's whole life: they are destroyed here, on this
// thread, when the loop returns, so a completed join means both are gone.
void run_folder_thread(FolderThreadStart start) {
  // The temporary string supplies the terminating zero the call needs. Linux accepts at most 15
  // characters here and leaves the name unchanged when given more.
  pthread_setname_np(pthread_self(), std::string(kFolderThreadName).c_str());
  folder_main_loop(*start.worker, *start.loop, std::move(start.started));
}

}  // namespace

// The host pointer and both listener ids are plain values that a move would merely copy. They are
// exchanged for null and 0 so that the emptied handle's destructor does not unsubscribe listeners
// the new handle now owns.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : sender_(std::move(other.sender_)),
      label_(std::move(other.label_)),
      shared_status_(std::move(other.shared_status_)),
      host_(std::exchange(other.host_, nullptr)),
      stop_(std::move(other.stop_)),
      wake_listener_(std::exchange(other.wake_listener_, 0)),
      log_listener_(std::exchange(other.log_listener_, 0)),
      thread_(std::move(other.thread_)),
      watcher_(std::move(other.watcher_)),
      stop_wait_(other.stop_wait_),
      import_wait_(other.import_wait_) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
  if (this == &other) return *this;
  // The handle's own thread must be joined first: assigning over a joinable std::thread ends the
  // program. This is also why self-assignment returns early, as it would otherwise stop its own
  // worker.
  shut_down();
  sender_ = std::move(other.sender_);
  label_ = std::move(other.label_);
  shared_status_ = std::move(other.shared_status_);
  host_ = std::exchange(other.host_, nullptr);
  stop_ = std::move(other.stop_);
  wake_listener_ = std::exchange(other.wake_listener_, 0);
  log_listener_ = std::exchange(other.log_listener_, 0);
  thread_ = std::move(other.thread_);
  watcher_ = std::move(other.watcher_);
  stop_wait_ = other.stop_wait_;
  import_wait_ = other.import_wait_;
  return *this;
}

FolderHandle::~FolderHandle() { shut_down(); }

void FolderHandle::shut_down() {
  watcher_.reset();
  if (host_ != nullptr) {
    if (wake_listener_ != 0) core::host_unsubscribe(*host_, wake_listener_);
    if (log_listener_ != 0) core::host_unsubscribe(*host_, log_listener_);
  }
  wake_listener_ = 0;
  log_listener_ = 0;
  if (stop_) stop_->request();
  if (sender_) {
    const auto asked = std::chrono::steady_clock::now();
    ReplySlot<std::monostate> slot = make_reply_slot<std::monostate>();
    // The wait limits only the answer. Whether it came, timed out or the send failed, the join
    // below still waits for the thread without a limit.
    if (sender_.send(FolderMessage{FolderMessage::Stop{std::move(slot.sender)}})) {
      (void)slot.receiver.wait_for(stop_wait_);
    }
    debug_quit_note("stop answered after", asked);
    sender_.reset();
  }
  if (thread_.joinable()) thread_.join();
}

FolderResult<FolderHandle> start_folder_thread(core::Engine& host, FolderConfig config, FolderThreadOptions options) {
  const fs::path dot = config.folder / kDotFolder;
  std::error_code ec;
  fs::create_directories(dot, ec);
  if (ec) return folder_fail(FolderError::io_failed(ec));

  std::string token = core::new_uuid_v7_text();
  // A clock set before 1970 gives a negative time, which becomes 0 here.
  const int64_t now_ms = std::max<int64_t>(platform::clock_or_system(options.clock).now_ms(), 0);
  const fs::path lock_path = config.folder / kOwnerLockPath;
  TakeOwnerLockResult taken = take_owner_lock(lock_path, config.owner_kind, token, now_ms, options.ask_process);
  if (!taken) return folder_fail(FolderError::owned(taken.error()));

  Channel<FolderMessage> channel = make_channel<FolderMessage>();
  FolderHandle handle;
  handle.host_ = &host;
  handle.stop_wait_ = options.stop_wait;
  handle.import_wait_ = options.import_wait;
  handle.label_ = "folder:" + token;
  auto loop = std::make_unique<FolderLoop>();

  auto shared = std::make_shared<SharedFolderStatus>();
  if (taken->taken_over) shared->took_over = took_over_note(*taken->taken_over);
  // Copied now because the configuration is moved into the set-up, while the watcher needs these
  // values at the very end.
  const fs::path folder = config.folder;
  const bool watch = config.watch;
  const std::chrono::milliseconds debounce = config.debounce;
  FolderResult<FolderWorker> made = folder_thread_setup(host, std::move(config), shared, token, options.clock);
  if (!made) {
    handle.host_ = nullptr;
    release_owner_lock(lock_path, token);
    return folder_fail(std::move(made.error()));
  }
  handle.shared_status_ = shared;
  // Taken before the worker is moved to the heap below; from then on it belongs to the thread.
  handle.stop_ = made->stop_request;
  handle.log_listener_ = made->log_listener;
  // Subscribed after the set-up's log inbox, so that the feed, which calls its listeners in the
  // order they came, has put each line in the inbox before its wake-up reaches the loop: a
  // wake-up never finds the inbox still without its line. Lines committed before this point are
  // in the inbox already, and the start-up's full round takes them in.
  handle.wake_listener_ = core::host_subscribe(
      host, [sender = channel.sender, pending = loop->wake_pending](const core::LogChange& line) {
        // Only the call that turns the flag from false to true sends a message. If three lines
        // arrive while it stays set, one wake-up is sent, and the other two lines are already in
        // the inbox for it to find.
        if (!pending->exchange(true)) forward_log_line_to_folder(sender, line);
      });

  FolderThreadStart start;
  start.worker = std::make_unique<FolderWorker>(std::move(*made));
  start.loop = std::move(loop);
  start.loop->receiver = std::move(channel.receiver);
  start.loop->wait = options.loop_wait;
  ReplySlot<std::monostate> started = make_reply_slot<std::monostate>();
  start.started = std::move(started.sender);
  handle.sender_ = std::move(channel.sender);
  try {
    handle.thread_ = std::thread(run_folder_thread, std::move(start));
  } catch (const std::system_error& e) {
    // The lock stays: other processes stop counting it once its heartbeat is a minute old.
    return folder_fail(FolderError::message(fmt::format("Could not start the folder thread: {}.", e.what())));
  }

  // Has no time limit: a long first round keeps the caller here. A thread that ends without
  // answering shows up as a status other than Answered.
  ReplyOutcome<std::monostate> answer = started.receiver.wait();
  if (answer.status != ReplyStatus::Answered) {
    // Each id is set to 0 as it is used, so the handle's destructor does not unsubscribe it a
    // second time.
    core::host_unsubscribe(host, std::exchange(handle.wake_listener_, 0));
    core::host_unsubscribe(host, std::exchange(handle.log_listener_, 0));
    handle.sender_.reset();
    if (handle.thread_.joinable()) handle.thread_.join();
    return folder_fail(FolderError::not_running(std::string(kThreadStoppedWhileStarting)));
  }
  if (watch) handle.watcher_ = start_watcher(folder, debounce, handle.sender_);
  return handle;
}

FolderResult<RoundSummary> request_folder_round(FolderHandle& handle, std::chrono::nanoseconds wait) {
  ReplySlot<RoundSummary> slot = make_reply_slot<RoundSummary>();
  if (!handle.sender_.send(FolderMessage{FolderMessage::Round{std::move(slot.sender)}})) {
    return folder_fail(FolderError::not_running(std::string(kSyncThreadEnded)));
  }
  // Running out of time does not withdraw the question: the message is already sent, and the
  // thread may still run the round with nobody reading its summary.
  ReplyOutcome<RoundSummary> outcome = slot.receiver.wait_for(wait);
  if (outcome.status == ReplyStatus::Answered) return std::move(*outcome.value);
  if (outcome.status == ReplyStatus::TimedOut) return folder_fail(FolderError::timed_out());
  return folder_fail(FolderError::not_running(std::string(kSyncThreadEnded)));
}

FolderResult<ImportReport> ask_folder_thread(FolderHandle& handle, const ImportAsk& request) {
  ReplySlot<ImportResult> slot = make_reply_slot<ImportResult>();
  if (!handle.sender_.send(FolderMessage{FolderMessage::Import{request, std::move(slot.sender)}})) {
    return folder_fail(FolderError::not_running(std::string(kSyncThreadEnded)));
  }
  ReplyOutcome<ImportResult> outcome = slot.receiver.wait_for(handle.import_wait_);
  if (outcome.status != ReplyStatus::Answered) return folder_fail(FolderError::timed_out());
  // Two layers are unwrapped: the outcome says whether an answer came, and the value inside it is
  // either the report or the worker's error text.
  if (!*outcome.value) return folder_fail(FolderError::message(std::move(outcome.value->error())));
  return std::move(**outcome.value);
}

FolderStatus folder_status_snapshot(const FolderHandle& handle) {
  // A default-made or moved-from handle has no shared status and gives an empty one. After a
  // shut-down the last published status can still be read, since stopping leaves the pointer in
  // place.
  if (!handle.shared_status_) return {};
  std::lock_guard lock(handle.shared_status_->mutex);
  return handle.shared_status_->status;
}

// Taking the handle by value makes the caller move it in. The destructor then calls shut_down
// again, which does nothing more.
void stop_folder_worker(FolderHandle handle) { handle.shut_down(); }

}  // namespace tw::folder
