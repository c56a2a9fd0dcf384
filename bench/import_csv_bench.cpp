// `twk import` of a CSV into one collection as the folder thread serves it, beside the same rows
// written as one engine batch of the same commands, at 10,000 and 30,000 rows.
//
// - The import: the rows read and planned against the worker's model, applied as one batch, and
//   the round after it that writes the new entry files. It is timed whole and, to tell where the
//   time goes, without its round.
// - `twk import` itself, a fresh process on an account with the same collections and no
//   entries: what a person waits for (opening, the folder worker's start, the import, its round
//   and the stop).
// - The raw side: the commands the import ends with (a creation, four values and a 1 kB note per
//   row) applied as one engine batch. It leaves out reading the CSV, matching its columns and the
//   folder's files.
//
// Each pair runs in the same program run at the same size, so their ratio compares like with
// like on this disk and machine.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/process_runs.h"
#include "bench/ratio_reporter.h"
#include "bench/shelf_account.h"
#include "bench/shelf_import.h"
#include "core/folder/inbox/inbox_import.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::bench::shelf;

void import_bench_run(benchmark::State& state, bool with_round) {
  const int rows = static_cast<int>(state.range(0));
  const fs::path& csv = shelf_import_csv(rows);
  uint64_t written = 0;
  uint64_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto side = std::make_unique<ShelfImportSide>("import-csv");
    const uint64_t before = side->worker->files_written;
    state.ResumeTiming();
    auto report = folder::run_import_request(*side->worker, {csv, "Books", false}, shelf_now_ms());
    if (with_round) folder::folder_round(*side->worker, false);
    state.PauseTiming();
    if (!report || !report->errors.empty() || report->created != static_cast<uint64_t>(rows)) {
      state.SkipWithError("the import did not take every row");
    }
    created = report ? report->created : 0;
    written = side->worker->files_written - before;
    side.reset();
    state.ResumeTiming();
  }
  state.counters["created"] = static_cast<double>(created);
  state.counters["files_written"] = static_cast<double>(written);
}

void BM_ImportCsvWithRound(benchmark::State& state) { import_bench_run(state, true); }
BENCHMARK(BM_ImportCsvWithRound)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

void BM_ImportCsvWithoutRound(benchmark::State& state) { import_bench_run(state, false); }
BENCHMARK(BM_ImportCsvWithoutRound)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

// The program as installed, copied once and removed at exit.
const std::string& import_bench_program() {
  static const struct Copy {
    fs::path folder = fs::temp_directory_path() / fmt::format("twk-import-csv-program-{}", ::getpid());
    std::string twk = tw::bench::installed_copy(TWK_PROGRAM, folder);
    ~Copy() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } copy;
  return copy.twk;
}

size_t import_bench_entry_files(const fs::path& folder) {
  size_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder / "Collections", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file() && !it->path().filename().string().starts_with("_")) ++count;
  }
  return count;
}

void BM_TwkImportCommand(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const fs::path& csv = shelf_import_csv(rows);
  const std::string& twk = import_bench_program();
  double child_cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<ShelfAccount>("import-csv-command");
    account->engine.reset();
    // The child sees this account only: its home, its folder, no telemetry.
    ::setenv("HOME", account->dir.c_str(), 1);
    ::setenv("TW_FOLDER", (account->dir / "Visible").c_str(), 1);
    ::unsetenv("TW_LOCATION_FILE");
    ::setenv("TWK_NO_TELEMETRY", "1", 1);
    state.ResumeTiming();
    tw::bench::Child child =
        tw::bench::spawn({twk, "import", csv.string(), "--collection", "Books"}, (account->dir / "data").string());
    child_cpu_ms = tw::bench::finish(child);
    state.PauseTiming();
    if (import_bench_entry_files(account->dir / "Visible") != static_cast<size_t>(rows)) {
      state.SkipWithError("twk import did not write every entry");
    }
    account.reset();
    state.ResumeTiming();
  }
  state.counters["child_cpu_ms"] = child_cpu_ms;
}
BENCHMARK(BM_TwkImportCommand)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

void BM_SameRowsAsOneEngineBatch(benchmark::State& state) {
  time_rows_as_one_engine_batch(state, static_cast<int>(state.range(0)), "import-csv-raw");
}
BENCHMARK(BM_SameRowsAsOneEngineBatch)->Arg(10'000)->Arg(30'000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kTail = "/iterations:1/process_time/real_time";
  auto name = [kTail](const char* bench, int rows) { return fmt::format("{}/{}{}", bench, rows, kTail); };
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"twk import of a 10,000-row CSV (fresh process, wall), over the same rows as one engine batch",
        name("BM_TwkImportCommand", 10'000), name("BM_SameRowsAsOneEngineBatch", 10'000), 3.0},
       {"twk import of a 30,000-row CSV (fresh process, wall), over the same rows as one engine batch",
        name("BM_TwkImportCommand", 30'000), name("BM_SameRowsAsOneEngineBatch", 30'000), 3.0},
       {"import of a 10,000-row CSV with its round, over the same rows as one engine batch",
        name("BM_ImportCsvWithRound", 10'000), name("BM_SameRowsAsOneEngineBatch", 10'000), 3.0},
       {"import of a 30,000-row CSV with its round, over the same rows as one engine batch",
        name("BM_ImportCsvWithRound", 30'000), name("BM_SameRowsAsOneEngineBatch", 30'000), 3.0},
       {"import of a 10,000-row CSV without its round, over the same rows as one engine batch",
        name("BM_ImportCsvWithoutRound", 10'000), name("BM_SameRowsAsOneEngineBatch", 10'000)},
       {"import of a 30,000-row CSV without its round, over the same rows as one engine batch",
        name("BM_ImportCsvWithoutRound", 30'000), name("BM_SameRowsAsOneEngineBatch", 30'000)}});
}
