// The two bulk writes of the visible folder a person meets first, each beside the raw work
// underneath, on an account shaped like a person's: 10,000 entries with 1 kB notes in four
// collections of five properties (two texts, two numbers, a document).
//
// - The worker's first write pass of the whole account into an empty folder, beside a plain loop
//   writing the same files to the same paths through a temporary name and a rename, once without
//   any flush and once with an fsync of each file and of its folder. The raw loop leaves out
//   rendering every file from the model, the names, the path checks and the manifest's records.
// - `twk import` of a 10,000-row CSV into one collection as the folder thread serves it: the rows
//   read and planned against the model, applied as one batch, and the round after it that writes
//   the 10,000 new entry files. Beside it, the same rows written as one engine batch of the same
//   commands. The raw side leaves out reading the CSV, matching its columns and the files.
//
// Both sides run in each program run, so that their ratio compares like with like on this disk.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/folder_files.h"
#include "bench/ratio_reporter.h"
#include "bench/shelf_account.h"
#include "bench/shelf_import.h"
#include "core/folder/inbox/inbox_import.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

using namespace tw::bench::shelf;

// ---- The first write pass -------------------------------------------------------------------

// The whole account's folder model, made once through the engine.
const folder::FolderModel& full_model() {
  static const folder::FolderModel model = [] {
    ShelfAccount account("model");
    account.fill();
    auto snapshot = core::host_snapshot(*account.engine, account.person);
    if (!snapshot) std::abort();
    return folder::build_folder_model(std::move(*snapshot));
  }();
  return model;
}

struct PassFolder {
  fs::path root;
  explicit PassFolder(std::string_view name) {
    static int made = 0;
    root = fs::temp_directory_path() / fmt::format("twk-bulkpass-{}-{}-{}", name, ::getpid(), made++);
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~PassFolder() { fs::remove_all(root); }
};

std::unique_ptr<folder::FolderWorker> pass_worker(const fs::path& root) {
  auto worker = std::make_unique<folder::FolderWorker>();
  worker->config.folder = root;
  worker->root = root;
  worker->canonical_root = fs::canonical(root);
  worker->retry_sleep = [](std::chrono::milliseconds) {};
  worker->model = full_model();
  worker->pending.full_rewrite = true;
  return worker;
}

// The files a first pass leaves, folder-relative, with their bytes.
const std::vector<std::pair<std::string, std::string>>& pass_files() {
  static const auto files = [] {
    PassFolder folder("output");
    auto worker = pass_worker(folder.root);
    folder::write_folder(*worker, shelf_now_ms());
    return bench::files_under(folder.root);
  }();
  return files;
}

void raw_pass(const fs::path& root, bool flush) {
  for (const auto& [rel, bytes] : pass_files()) {
    const fs::path target = root / rel;
    fs::create_directories(target.parent_path());
    std::string temp_name(1, '.');
    temp_name += target.filename().native();
    temp_name += ".tmp";
    const fs::path temp = target.parent_path() / temp_name;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    if (flush) ::fsync(fd);
    ::close(fd);
    fs::rename(temp, target);
    if (flush) bench::fsync_path(target.parent_path());
  }
}

void BM_FirstPass(benchmark::State& state) {
  int64_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<PassFolder>("pass");
    auto worker = pass_worker(folder->root);
    state.ResumeTiming();
    folder::write_folder(*worker, shelf_now_ms());
    state.PauseTiming();
    files = static_cast<int64_t>(worker->manifest.files.size());
    worker.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

void raw_pass_loop(benchmark::State& state, bool flush) {
  pass_files();
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<PassFolder>("raw");
    state.ResumeTiming();
    raw_pass(folder->root, flush);
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(pass_files().size());
}

void BM_RawPassWithoutFlush(benchmark::State& state) { raw_pass_loop(state, false); }
BENCHMARK(BM_RawPassWithoutFlush)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

// The durability a write had when each file was flushed alone.
void BM_RawPassWithFsyncPerFile(benchmark::State& state) { raw_pass_loop(state, true); }
BENCHMARK(BM_RawPassWithFsyncPerFile)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

// ---- The import -----------------------------------------------------------------------------

void BM_ImportCsv(benchmark::State& state) {
  shelf_import_csv(kShelfEntries);
  uint64_t written = 0;
  size_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<ShelfImportSide>("import");
    const uint64_t before = side->worker->files_written;
    state.ResumeTiming();
    auto report = folder::run_import_request(*side->worker, {shelf_import_csv(kShelfEntries), "Books", false}, shelf_now_ms());
    folder::folder_round(*side->worker, false);
    state.PauseTiming();
    if (!report || !report->errors.empty()) state.SkipWithError("the import did not take every row");
    created = report ? report->created : 0;
    written = side->worker->files_written - before;
    side.reset();
    state.ResumeTiming();
  }
  state.counters["created"] = static_cast<double>(created);
  state.counters["files_written"] = static_cast<double>(written);
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

void BM_RawRowsAsOneEngineBatch(benchmark::State& state) {
  time_rows_as_one_engine_batch(state, kShelfEntries, "raw-import");
}
BENCHMARK(BM_RawRowsAsOneEngineBatch)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"first write pass of 10,000 entries, over the raw temp+rename loop without a flush",
        "BM_FirstPass/iterations:3/process_time/real_time", "BM_RawPassWithoutFlush/iterations:3/process_time/real_time",
        3.0},
       {"first write pass, over the raw loop with an fsync per file and folder",
        "BM_FirstPass/iterations:3/process_time/real_time",
        "BM_RawPassWithFsyncPerFile/iterations:1/process_time/real_time"},
       {"import of a 10,000-row CSV with its round, over the same rows as one engine batch",
        "BM_ImportCsv/iterations:3/process_time/real_time",
        "BM_RawRowsAsOneEngineBatch/iterations:3/process_time/real_time", 3.0}});
}
