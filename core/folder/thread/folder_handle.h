// The folder library's face towards a process that runs a folder worker: take the folder's
// ownership, set the worker up, start its thread and wait for its first full round; then ask it
// for a round or an import and wait for the answer, read its latest status, and stop it. The
// handle meets the thread only through its channel, the shared status and the stop signal, each
// under its own lock; every question gets a fresh reply slot, so answers never cross.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/folder/disk/owner_lock.h"
#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"
#include "core/folder/thread/folder_thread.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/folder_config.h"
#include "core/folder/worker/requests.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/stop_request.h"
#include "core/platform/clock.h"

namespace tw::core {
class Engine;
}

namespace tw::folder {

struct SharedFolderStatus;

// How long a stop waits for the thread's answer before it only joins.
inline constexpr std::chrono::seconds kStopAnswerWait{60};
// How long an import asked of the worker may take.
inline constexpr std::chrono::seconds kImportAnswerWait{600};

// What a start may be given besides the configuration; the defaults are the running program's.
struct FolderThreadOptions {
  // The worker's clock; null: the computer's.
  platform::Clock* clock = nullptr;
  std::chrono::nanoseconds loop_wait = kFolderLoopWait;
  std::chrono::nanoseconds stop_wait = kStopAnswerWait;
  std::chrono::nanoseconds import_wait = kImportAnswerWait;
  ProcessQuery ask_process;  // whether a lock's process still runs; empty: the system
};

// Held by the process that started a folder thread. Move-only; destroying it stops the thread
// as shut_down does. The engine it was started on must outlive it.
class FolderHandle {
 public:
  FolderHandle() = default;
  FolderHandle(FolderHandle&&) noexcept;
  FolderHandle& operator=(FolderHandle&&) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  ~FolderHandle();

  // Stops in order: the watcher dropped, the change listeners unsubscribed, the stop signal
  // raised (interrupting a database copy), a `Stop` sent and its answer awaited (at most the
  // stop wait), then the thread joined. A second call finds nothing left to do.
  void shut_down();

  // "folder:" followed by the worker's token.
  const std::string& label() const { return label_; }
  // Whether the thread has not been joined yet.
  bool running() const { return thread_.joinable(); }

 private:
  friend FolderResult<FolderHandle> start_folder_thread(core::Engine& host, FolderConfig config,
                                                        FolderThreadOptions options);
  friend FolderResult<RoundSummary> request_folder_round(FolderHandle& handle, std::chrono::nanoseconds wait);
  friend FolderResult<ImportReport> ask_folder_thread(FolderHandle& handle, const ImportAsk& request);
  friend FolderStatus folder_status_snapshot(const FolderHandle& handle);

  FolderSender sender_;
  std::string label_;
  std::shared_ptr<SharedFolderStatus> shared_status_;
  core::Engine* host_ = nullptr;
  std::shared_ptr<StopRequest> stop_;
  uint64_t wake_listener_ = 0;  // the listener that wakes the loop
  uint64_t log_listener_ = 0;   // the listener that feeds the worker's log inbox
  std::thread thread_;
  std::shared_ptr<FolderWatch> watcher_;
  std::chrono::nanoseconds stop_wait_ = kStopAnswerWait;
  std::chrono::nanoseconds import_wait_ = kImportAnswerWait;
};

// Takes the folder (`.tarnwick` made, owner.lock taken with a new UUIDv7 token), sets the worker
// up (which subscribes its log inbox to the change feed), subscribes the loop's wake-up after it,
// and starts the thread named "tarnwick-folder"; returns
// after its first full round, then starts the watcher when the configuration asks for one.
// Errors: `Io` (the dot-folder, the set-up), `Owned` (a live lock of another program, left as it
// is), `EngineFailed` (the account could not be read), `NotRunning` (the thread ended while
// starting), `Message` (the thread could not be started). A failed set-up unsubscribes and
// removes the lock it wrote.
FolderResult<FolderHandle> start_folder_thread(core::Engine& host, FolderConfig config,
                                               FolderThreadOptions options = {});

// Asks for one full round and waits at most `wait`: its summary (files read and written since
// the last answered round), `TimedOut`, or `NotRunning` when the thread has ended.
FolderResult<RoundSummary> request_folder_round(FolderHandle& handle, std::chrono::nanoseconds wait);

// Asks the worker to import and waits (at most 600 s): the report, `Message` with the worker's
// text, `TimedOut` (also when the thread dropped the question), `NotRunning` when it is gone.
FolderResult<ImportReport> ask_folder_thread(FolderHandle& handle, const ImportAsk& request);

// A copy of the status the worker published last.
FolderStatus folder_status_snapshot(const FolderHandle& handle);

// Stops the thread (FolderHandle::shut_down) and frees the handle; always succeeds.
void stop_folder_worker(FolderHandle handle);

}  // namespace tw::folder
