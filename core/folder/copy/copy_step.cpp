#include "core/folder/copy/copy_step.h"

#include <fmt/format.h>

#include <chrono>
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

void mirror_recovery_file(FolderWorker& worker) {
  if (!worker.config.data_folder) return;
  const fs::path& data = *worker.config.data_folder;
  const fs::path& root = folder_root_of(worker);
  if (is_same_canonical_place(data, root / kDotFolder)) return;
  auto source = platform::read_whole_file(data / kRecoveryFileName);
  if (!source) {
    if (source.error() == std::errc::no_such_file_or_directory) {
      (void)remove_folder_file(root, kRecoveryPath, worker.retry_sleep);
    }
    return;
  }
  auto present = read_folder_bytes(root, kRecoveryPath);
  if (present && *present == *source) return;
  (void)write_folder_file(root, kRecoveryPath, *source);
}

std::optional<std::string> refresh_database_copy(FolderWorker& worker, int64_t now_ms) {
  mirror_recovery_file(worker);
  if (!worker.config.data_folder) return std::nullopt;
  const fs::path source = *worker.config.data_folder / kMainDatabaseFileName;
  std::error_code ec;
  if (!fs::is_regular_file(source, ec)) return std::nullopt;

  worker.copy_due = false;
  worker.last_copy_ms = now_ms;
  const auto started = std::chrono::steady_clock::now();
  auto failed = run_database_copy(source, folder_root_of(worker) / kDatabaseCopyFile, worker.model, worker.names,
                                  *worker.stop_request, worker.retry_sleep);
  if (platform::env_var("TW_DEBUG_QUIT")) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    fmt::print(stderr, "tw-quit folder: {} {} ms\n", "database copy", took);
  }
  if (!failed) {
    clear_problem(worker.problems, kCopyProblemKey);
    return std::nullopt;
  }
  if (worker.stop_request->requested()) {
    // The next worker on the folder makes the copy; a quitting app is no problem of the folder.
    worker.copy_due = true;
    return failed;
  }
  note_problem(worker.problems, kCopyProblemKey, ProblemKind::WriteFailed, kDatabaseCopyFile, std::nullopt, *failed,
               kCopyProblemFix, now_ms);
  return failed;
}

}  // namespace tw::folder
