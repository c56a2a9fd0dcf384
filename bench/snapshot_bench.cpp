// Making the snapshot of an account of 100,000 entries (each with two number values):
// sync_make_snapshot (the checks, the log take-up, every row read, routed and written as its op,
// the JSON text, its hash and signature) beside VACUUM INTO of the same database, the raw copy
// floor of "the whole account at one moment". The raw side copies pages: it leaves out every
// row's JSON form, its field clocks, the routing, the hash and the signature, and it also copies
// what is not synced (the log, indexes). The whole snapshot runs inside one write transaction, so
// the time holding the write lock is the wall time of the call; the counters give it with the
// peak of the bytes held through operator new during one call.
//
// The raw side runs on a connection of its own, outside the engine's writer lock.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "bench/counted_new.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/signer.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace {

using namespace tw::core;
using tw::fail;
using tw::Result;

constexpr int kSnapshotBenchEntries = 100'000;
constexpr std::string_view kSnapshotBenchBase = "5b1e0c7a-2f43-4d8e-a6b9-71c0d3e2f415";

void require_ok(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// A folder with sync on, this device the root of its device list, the entries written before
// sync began (so nothing waits to be sent) and nothing pulled.
struct SnapshotBench {
  tw::bench::Folder folder;
  Ed25519Signer signer = Ed25519Signer::generate().value();
  std::filesystem::path copy_path;

  SnapshotBench() {
    tw::bench::seed_number_collection(folder, kSnapshotBenchEntries, 2);
    Engine& engine = *folder.engine;
    const std::string device = engine.device_id();
    require_ok(engine.write([&](Connection& c) -> Result<void> {
      if (auto t = sync::create_sync_tables(c); !t) return t;
      if (auto s = sync::sync_state_set(c, "enabled", "1"); !s) return s;
      if (auto s = sync::sync_state_set(c, "base", kSnapshotBenchBase); !s) return s;
      auto top = engine.read_max_log_seq();
      if (!top) return fail(std::move(top.error()));
      if (auto s = sync::sync_state_set(c, "log_cursor", std::to_string(*top)); !s) return s;
      auto root = sync::build_device_list_entry(c, kSnapshotBenchBase, device, signer, sync::DeviceOp::Add, device,
                                                base64_encode(signer.public_key()), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      return {};
    }));
    copy_path = engine.folder() / "vacuum-copy.sqlite";
  }
};

SnapshotBench& snapshot_bench() {
  static SnapshotBench bench;
  return bench;
}

void SnapshotMake(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench();
  int64_t peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    g_peak_bytes.store(g_live_bytes.load());
    const int64_t before = g_live_bytes.load();
    auto made = bench.folder.engine->sync_make_snapshot(bench.signer);
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    peak = std::max(peak, g_peak_bytes.load() - before);
    bytes = made->snapshot.size();
    benchmark::DoNotOptimize(made);
  }
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["snapshot_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(state.iterations() * kSnapshotBenchEntries);
}
BENCHMARK(SnapshotMake)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// VACUUM INTO of main.sqlite on a plain SQLCipher connection of its own (the engine's writer
// holds views named like the tables, which VACUUM INTO cannot index), as a copy of the whole
// account at one moment; the copy is removed outside the timing.
void SnapshotVacuumIntoRaw(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((bench.folder.engine->folder() / "main.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("main.sqlite did not open");
    sqlite3_close(db);
    return;
  }
  const std::string sql = fmt::format("VACUUM INTO '{}'", bench.copy_path.string());
  for (auto _ : state) {
    tw::bench::exec(db, sql);
    state.PauseTiming();
    std::filesystem::remove(bench.copy_path);
    state.ResumeTiming();
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kSnapshotBenchEntries);
}
BENCHMARK(SnapshotVacuumIntoRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"sync_make_snapshot of 100,000 entries beside VACUUM INTO of the same database",
        "SnapshotMake/process_time/real_time", "SnapshotVacuumIntoRaw/process_time/real_time", 0}});
}
