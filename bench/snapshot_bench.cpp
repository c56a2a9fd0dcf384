// Making and adopting the snapshot of an account of 100,000 entries (each with two number values),
// once with every row plain and once with a third of the entries in an end-to-end collection:
// - SnapshotMake: sync_make_snapshot on the maker A (the checks, the log take-up, every row read,
//   routed and written as its op, the sealing of the end-to-end groups, the JSON text, its hash
//   and signature);
// - SnapshotJoin: Engine::sync_join of a fresh device B with A's hello, list and snapshot (the
//   checks of the list and the cover, the body read, every op applied in batches). A fresh folder
//   has no way into the keys, so B holds the sealed parts without opening them;
// - SnapshotHeal: Engine::adopt_snapshot on device C, halted for a snapshot, that joined from the
//   same copy before and has a way into the keys: every row is applied again (each found as it
//   is) and the sealed parts opened; the heal of a device that fell behind;
// beside VACUUM INTO of A's database, the raw copy floor of "the whole account at one moment".
// The raw side copies pages: it leaves out every row's JSON form, its field clocks, the routing,
// the sealing, the hash and the signature, and it also copies what is not synced (the log,
// indexes); on the adopting side it leaves out all the applying.
// Each call runs inside one write transaction, so the time holding the write lock is the wall
// time of the call. peak_MB is the most held through operator new during one call; maxrss_MB the
// process's resident high-water mark, which belongs to one phase only when the program runs that
// phase alone (--benchmark_filter=SnapshotJoin/e2e and so on).
//
// The raw side runs on a connection of its own, outside the engine's writer lock. Pin to one
// core and repeat: taskset -c 9 twk_bench_snapshot --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/counted_new.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_records.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/fake_cloud/app_standin.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace {

using namespace tw::core;
using tw::fail;
using tw::Result;

constexpr int kSnapshotBenchEntries = 100'000;
constexpr std::string_view kSnapshotBenchBase = "5b1e0c7a-2f43-4d8e-a6b9-71c0d3e2f415";
constexpr int64_t kSnapshotBenchNow = 1'000;

void require_ok(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}
template <class T>
T require_value(Result<T> r) {
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

// Collection "x" ("Diary") with number properties px0, px1 and `entries` entries x000000..,
// valued as the plain collection's, to be moved end to end.
void seed_sealed_collection(const tw::bench::Folder& folder, int entries) {
  folder.seed(
      "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) VALUES ('x', 'Diary', 'a1', 'h', "
      "1, 1);");
  for (int p = 0; p < 2; ++p) {
    folder.seed(fmt::format(
        "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
        "updated_at) VALUES ('px{0}', 'x', 'Field {0}', 'number', '{{}}', 'a{0}', 'h', 1, 1);",
        p));
  }
  folder.seed(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
      "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
      "SELECT printf('x%06d', i), 'x', printf('Day %d', i), 1700000000000 + i * 60000, 'a0', 'h', 1, 1 FROM n;",
      entries));
  for (int p = 0; p < 2; ++p) {
    folder.seed(fmt::format(
        "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'px{0}', (rowid * {1}) % 100, 'h' "
        "FROM main.entry WHERE collection_id = 'x';",
        p, 7 + p));
  }
}

// Pushes until nothing waits, then pulls until the box has no more, so a snapshot can be made.
void settle_with_box(Engine& engine, const sync::DeviceSigner& signer, tw::testing::FakeBox& box) {
  for (int batch = 0; batch < 10'000; ++batch) {
    auto prepared = require_value(sync::sync_push_prepare(engine, signer, 500));
    if (prepared.lines.empty()) break;
    auto answer = box.push(prepared);
    if (!answer.ok) throw std::runtime_error(answer.error.value_or("the box refused a push"));
    require_value(sync::sync_push_answer(engine, answer));
  }
  for (int page = 0; page < 10'000; ++page) {
    auto request = require_value(sync::sync_pull_request(engine, 500));
    auto answer = box.pull(request);
    require_value(sync::sync_pull_store(engine, answer));
    if (!answer.ok || !answer.more) break;
  }
}

// The account: A its first device, holding the entries (written before sync began, so nothing
// of them waits to be sent); with `sealed`, a third of them in an end-to-end collection. C joined
// from A's snapshot (with a device way into the keys when there are any) to heal.
struct SnapshotBench {
  tw::bench::Folder folder;
  Ed25519Signer signer = Ed25519Signer::generate().value();
  tw::testing::FakeBox box{std::string(kSnapshotBenchBase)};
  tw::testing::StandinAccount account;
  sync::PairHello hello;
  sync::SnapshotUpload copy;
  tw::bench::Folder healer;
  Ed25519Signer healer_signer = Ed25519Signer::generate().value();
  std::filesystem::path copy_path;

  explicit SnapshotBench(bool sealed) {
    const int sealed_entries = sealed ? kSnapshotBenchEntries / 3 : 0;
    tw::bench::seed_number_collection(folder, kSnapshotBenchEntries - sealed_entries, 2);
    if (sealed) seed_sealed_collection(folder, sealed_entries);
    Engine& engine = *folder.engine;
    account = require_value(tw::testing::make_first_device(
        engine, signer, box, {.base = std::string(kSnapshotBenchBase), .e2e = sealed, .now_ms = kSnapshotBenchNow}));
    if (sealed) {
      require_ok(engine.set_item_place(Actor::user(engine.device_id()), sync::SyncItemKind::Collection, "x",
                                       sync::SyncPlace::EndToEnd));
    }
    hello = require_value(engine.pair_hello(signer));
    approve(healer_signer, healer.engine->device_id());
    if (sealed) {
      auto receive = require_value(tw::testing::device_receive_key(*healer.engine));
      require_ok(tw::testing::add_device_way(engine, account, healer.engine->device_id(), receive));
    }
    settle_with_box(engine, signer, box);
    copy = require_value(engine.sync_make_snapshot(signer));
    // The first snapshot of an end-to-end account made the account unit's key: its record goes
    // to the box before the next snapshot can be made.
    settle_with_box(engine, signer, box);
    copy_path = engine.folder() / "vacuum-copy.sqlite";
  }

  // C joined from the copy, made on first use so that the other phases' maxrss leaves it out.
  Engine& ready_healer() {
    if (!healer_joined) {
      require_value(healer.engine->sync_join(healer_signer, hello, list(), copy));
      healer_joined = true;
    }
    return *healer.engine;
  }
  bool healer_joined = false;

  // A adds `device` under `signer`'s key to its list.
  void approve(const Ed25519Signer& device_signer, const std::string& device) {
    require_value(tw::testing::approve_device(*folder.engine, signer, box, device,
                                              base64_encode(device_signer.public_key()), kSnapshotBenchNow + 1));
  }
  std::vector<sync::DeviceEntry> list() {
    return require_value(folder.engine->read([](Connection& c) { return sync::load_device_list(c); })).entries;
  }
};

SnapshotBench& snapshot_bench(bool sealed) {
  if (sealed) {
    static SnapshotBench bench(true);
    return bench;
  }
  static SnapshotBench bench(false);
  return bench;
}

double maxrss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1e3;  // kilobytes on Linux
}

// The most held through operator new during `call`, above what was held before it.
template <class F>
int64_t peak_bytes_of(F&& call) {
  g_peak_bytes.store(g_live_bytes.load());
  const int64_t before = g_live_bytes.load();
  call();
  return g_peak_bytes.load() - before;
}

void report_memory(benchmark::State& state, int64_t peak) {
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["maxrss_MB"] = maxrss_mb();
  state.SetItemsProcessed(state.iterations() * kSnapshotBenchEntries);
}

void SnapshotMake(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench(state.range(0) != 0);
  int64_t peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    Result<sync::SnapshotUpload> made = fail(tw::EngineError::make(tw::ErrorCode::Internal, "not run", ""));
    peak = std::max(peak, peak_bytes_of([&] { made = bench.folder.engine->sync_make_snapshot(bench.signer); }));
    if (!made) {
      state.SkipWithError(made.error().text().c_str());
      break;
    }
    bytes = made->snapshot.size();
    benchmark::DoNotOptimize(made);
  }
  state.counters["snapshot_MB"] = static_cast<double>(bytes) / 1e6;
  report_memory(state, peak);
}
BENCHMARK(SnapshotMake)->ArgName("e2e")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A fresh folder per join, approved on A's list outside the timing; removed after.
void SnapshotJoin(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench(state.range(0) != 0);
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<tw::bench::Folder> joiner(std::in_place);
    const Ed25519Signer joiner_signer = Ed25519Signer::generate().value();
    bench.approve(joiner_signer, joiner->engine->device_id());
    const std::vector<sync::DeviceEntry> list = bench.list();
    state.ResumeTiming();
    Result<sync::PullSummary> joined = fail(tw::EngineError::make(tw::ErrorCode::Internal, "not run", ""));
    peak = std::max(peak, peak_bytes_of([&] { joined = joiner->engine->sync_join(joiner_signer, bench.hello, list, bench.copy); }));
    state.PauseTiming();
    if (!joined) {
      state.SkipWithError(joined.error().text().c_str());
      break;
    }
    const std::filesystem::path where = joiner->engine->folder();
    joiner.reset();
    std::filesystem::remove_all(where);
    state.ResumeTiming();
  }
  report_memory(state, peak);
}
BENCHMARK(SnapshotJoin)->ArgName("e2e")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// C, halted for a snapshot and needing one at the copy's position (set outside the timing),
// takes the copy again.
void SnapshotHeal(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench(state.range(0) != 0);
  Engine& healer = bench.ready_healer();
  int64_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string need = sync::write_heal_need_json(sync::HealNeed{{}, bench.copy.seq, kSnapshotBenchNow, std::nullopt});
    require_ok(healer.write([&](Connection& c) -> Result<void> {
      if (auto h = sync::sync_state_set(c, sync::SyncStateKey::kHalted, "snapshotRequired"); !h) return h;
      return sync::sync_state_set(c, sync::SyncStateKey::kHeal, need);
    }));
    state.ResumeTiming();
    Result<sync::PullSummary> healed = fail(tw::EngineError::make(tw::ErrorCode::Internal, "not run", ""));
    peak = std::max(peak, peak_bytes_of([&] { healed = healer.adopt_snapshot(bench.copy); }));
    if (!healed || !healed->adopted) {
      state.SkipWithError(healed ? "the copy was not adopted" : healed.error().text().c_str());
      break;
    }
  }
  report_memory(state, peak);
}
BENCHMARK(SnapshotHeal)->ArgName("e2e")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// VACUUM INTO of A's main.sqlite on a plain SQLCipher connection of its own (the engine's writer
// holds views named like the tables, which VACUUM INTO cannot index), as a copy of the whole
// account at one moment; the copy is removed outside the timing.
void SnapshotVacuumIntoRaw(benchmark::State& state) {
  SnapshotBench& bench = snapshot_bench(state.range(0) != 0);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((bench.folder.engine->folder() / "main.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    state.SkipWithError("main.sqlite did not open");
    sqlite3_close(db);
    return;
  }
  const std::string sql = fmt::format("VACUUM INTO '{}'", bench.copy_path.string());
  int64_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_bytes_of([&] { tw::bench::exec(db, sql); }));
    state.PauseTiming();
    std::filesystem::remove(bench.copy_path);
    state.ResumeTiming();
  }
  sqlite3_close(db);
  report_memory(state, peak);
}
BENCHMARK(SnapshotVacuumIntoRaw)->ArgName("e2e")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  std::vector<tw::bench::RatioPair> pairs;
  for (const char* e2e : {"0", "1"}) {
    const std::string raw = fmt::format("SnapshotVacuumIntoRaw/e2e:{}/process_time/real_time", e2e);
    const std::string of = std::string(e2e) == "1" ? " (a third end to end)" : "";
    for (const char* phase : {"Make", "Join", "Heal"}) {
      pairs.push_back({fmt::format("Snapshot{} of 100,000 entries{} beside VACUUM INTO of the same database", phase, of),
                       fmt::format("Snapshot{}/e2e:{}/process_time/real_time", phase, e2e), raw, 0});
    }
  }
  return tw::bench::run_with_ratios(argc, argv, std::move(pairs));
}
