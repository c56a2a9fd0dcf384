/*
 * Carries out the copy step in two ways: in line with refresh_database_copy, or on a thread with
 * start_database_copy and a later collect_database_copy. Both mirror the recovery file first,
 * build through build_copy_timed and settle the result in file_copy_outcome. The due flag is
 * cleared and the time noted before the build, and only a stopped build sets the flag again. A
 * non-null copy_run marks a copy not yet collected, which keeps two builds from writing the same
 * destination at once.
 */
#include "core/folder/copy/copy_step.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/folder/copy/database_copy.h"
#include "core/folder/format/layout.h"
#include "core/folder/worker/worker_state.h"
#include "core/platform/environment.h"
#include "core/platform/whole_file.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecoveryFileName = "e2e-recovery.json";
constexpr std::string_view kMainDatabaseFileName = "main.sqlite";

// Both paths canonical and the same: the folder keeps its data inside its own dot-folder.
bool is_same_canonical_place(const fs::path& a, const fs::path& b) {
  // fs::canonical needs both paths to exist, so a dot-folder that is not there yet gives an error
  // and counts as a different place.
  std::error_code ea;
  std::error_code eb;
  const fs::path ca = fs::canonical(a, ea);
  const fs::path cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

const fs::path& folder_root_of(const FolderWorker& worker) {
  return worker.canonical_root.empty() ? worker.root : worker.canonical_root;
}

}  // namespace

void mirror_recovery_file(const FolderWorker& worker) {
  if (!worker.config.data_folder) return;
  const fs::path& data = *worker.config.data_folder;
  const fs::path& root = folder_root_of(worker);
  if (is_same_canonical_place(data, root / kDotFolder)) return;
  auto source = platform::read_whole_file(data / kRecoveryFileName);
  if (!source) {
    // Only a source known to be missing removes the mirror. After any other read error the source
    // may still exist, so the earlier mirror stays.
    if (source.error() == std::errc::no_such_file_or_directory) {
      (void)remove_folder_file(root, kRecoveryPath, worker.retry_sleep);
    }
    return;
  }
  auto present = read_folder_bytes(root, kRecoveryPath);
  // Equal bytes skip the write, so an unchanged file is not touched at each refresh. A mirror that
  // cannot be read falls through to the write.
  if (present && *present == *source) return;
  (void)write_folder_file(root, kRecoveryPath, *source);
}

struct DatabaseCopyRun {
  std::thread thread;
  std::atomic<bool> done{false};
  // A plain field: the release store to `done` paired with the acquire load, or the join, makes it
  // visible to the collecting thread.
  std::optional<std::string> failed;  // written by the thread before `done`
  // Destroying a joinable std::thread ends the program, so a run dropped before it is collected
  // waits here. After a collect the thread is already joined.
  ~DatabaseCopyRun() {
    if (thread.joinable()) thread.join();
  }
};

namespace {

// The source database of the copy, when there is one to copy.
std::optional<fs::path> copy_source(const FolderWorker& worker) {
  if (!worker.config.data_folder) return std::nullopt;
  fs::path source = *worker.config.data_folder / kMainDatabaseFileName;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::nullopt;
  return source;
}

std::optional<std::string> build_copy_timed(const fs::path& source, const fs::path& destination,
                                            const FolderModel& model, const FolderNames& names, CopyStop& stop,
                                            const RetrySleep& sleep) {
  const auto started = std::chrono::steady_clock::now();
  auto failed = run_database_copy(source, destination, model, names, stop, sleep);
  if (platform::env_var("TW_DEBUG_QUIT")) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    fmt::print(stderr, "tw-quit folder: {} {} ms\n", "database copy", took);
  }
  return failed;
}

// Success is tested first, so a copy that finished despite a stop still clears the problem. Any
// failure while a stop is requested counts as stopped, whatever its text.
void file_copy_outcome(const FolderWorker& worker, ProblemList& problems, bool& copy_due,
                       const std::optional<std::string>& failed, int64_t now_ms) {
  if (!failed) {
    clear_problem(problems, kCopyProblemKey);
    return;
  }
  if (worker.stop_request->requested()) {
    // The next worker on the folder makes the copy; a quitting app is no problem of the folder.
    copy_due = true;
    return;
  }
  note_problem(problems, kCopyProblemKey, ProblemKind::WriteFailed, kDatabaseCopyFile, std::nullopt, *failed,
               kCopyProblemFix, now_ms);
}

}  // namespace

std::optional<std::string> refresh_database_copy(FolderWorker& worker, int64_t now_ms) {
  (void)collect_database_copy(worker, worker.copy_run, worker.problems, worker.copy_due, now_ms, true);
  mirror_recovery_file(worker);
  const std::optional<fs::path> source = copy_source(worker);
  // With no database the due flag and last time stay as they were, though the mirror has already
  // been brought up to date.
  if (!source) return std::nullopt;
  worker.copy_due = false;
  worker.last_copy_ms = now_ms;
  auto failed = build_copy_timed(*source, folder_root_of(worker) / kDatabaseCopyFile, worker.model, worker.names,
                                 *worker.stop_request, worker.retry_sleep);
  file_copy_outcome(worker, worker.problems, worker.copy_due, failed, now_ms);
  return failed;
}

bool start_database_copy(const FolderWorker& worker, bool& copy_due, std::optional<int64_t>& last_copy_ms,
                         std::shared_ptr<DatabaseCopyRun>& copy_run, int64_t now_ms) {
  if (database_copy_running(worker)) return false;
  mirror_recovery_file(worker);
  std::optional<fs::path> source = copy_source(worker);
  if (!source) return false;
  // Cleared at the start, not at the collect: a flag set again during the build then survives a
  // successful outcome, which leaves it alone.
  copy_due = false;
  last_copy_ms = now_ms;
  // The thread gets only the raw pointer. A shared owner inside it would keep the run alive from
  // within, while the raw one stays valid because the destructor joins first.
  auto run = std::make_shared<DatabaseCopyRun>();
  // The copy works from the model and names as they are now; the rounds go on changing theirs.
  run->thread = std::thread([run = run.get(), source = std::move(*source),
                             destination = folder_root_of(worker) / kDatabaseCopyFile, model = worker.model,
                             names = worker.names, stop = worker.stop_request, sleep = worker.retry_sleep]() {
    run->failed = build_copy_timed(source, destination, model, names, *stop, sleep);
    run->done.store(true, std::memory_order_release);
  });
  copy_run = std::move(run);
  return true;
}

// Stays true after the build has ended, until collect_database_copy resets the pointer.
bool database_copy_running(const FolderWorker& worker) { return worker.copy_run != nullptr; }

bool collect_database_copy(const FolderWorker& worker, std::shared_ptr<DatabaseCopyRun>& copy_run,
                           ProblemList& problems, bool& copy_due, int64_t now_ms, bool wait) {
  if (!copy_run) return false;
  if (!wait && !copy_run->done.load(std::memory_order_acquire)) return false;
  copy_run->thread.join();
  // Taken out before the reset, which may destroy the run.
  const std::optional<std::string> failed = std::move(copy_run->failed);
  copy_run.reset();
  file_copy_outcome(worker, problems, copy_due, failed, now_ms);
  return true;
}

}  // namespace tw::folder
