// Sync's outgoing half on the write path. First, one-command writes (createEntry) with sync on,
// where every write first takes up the line of the write before it, beside the same writes on a
// folder that never synced, interleaved in the same run: p50 and p99 of 1,000 writes each, and
// the ratio of the p50s (target: within 1.5x). Beside the wall times, the CPU time of the calling
// thread in each write (p50 of both sides and their ratio): the wall time of a write with sync
// on is mostly the disk's flushes of the two files, which the CPU time leaves out.
//
// Then one absorb of 10,000 log lines into sync lines, with the collection in the clear and with
// it sealed end to end, beside plain SQLCipher inserting the very lines the absorb made (rows of
// sync_out and the chain's own sync_peer row) with prepared statements in the same kind of
// transaction. The raw side leaves out all that makes the lines: reading and parsing the log,
// reading each row back as JSON with its clocks, routing, the JSON of the bodies, the hashes and
// the seals. A counting pass before the timed ones gives the statements run per log line and the
// reads of main.sync_where beside the distinct ids routed (each id's route is cached once).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;
using tw::EngineError;
using tw::ErrorCode;
using tw::Result;

constexpr int kWrites = 1000;
constexpr int kLogLines = 10000;
constexpr std::string_view kBenchBase = "bench-base";

// A folder with one collection and its text property "mood".
struct JournalFolder : Folder {
  JournalFolder() {
    seed(
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('mood', 'c', 'Mood', 'text', 'a0', 'h', 1, 1);");
  }
  Engine& e() { return *engine; }
};

std::vector<Command> entry_commands(int from, int n) {
  std::vector<Command> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = from; i < from + n; ++i) {
    out.push_back(
        command(fmt::format(R"({{"op":"createEntry","id":"e{:06}","collectionId":"c","title":"Day {}"}})", i, i)));
  }
  return out;
}

void check(const Result<void>& r) {
  if (!r) throw std::runtime_error(r.error().text());
}

// Sync tables with a base, as a joined device has them; the log so far is taken as sent.
void join_sync(Engine& engine) {
  check(engine.write([](Connection& c) -> Result<void> {
    if (auto made = sync::create_sync_tables(c); !made) return made;
    return sync::sync_state_set(c, sync::SyncStateKey::kBase, kBenchBase);
  }));
}

// The key record sealed under a root the engine holds, and collection "c" placed end to end.
void seal_collection(Engine& engine) {
  auto root = make_root_key();
  if (!root) throw std::runtime_error("no root key");
  check(engine.write([&](Connection& c) -> Result<void> {
    if (auto r = store_keys_record(c, key_test::record_sealed_under(*root), false); !r) return r;
    if (auto x = c.execute_batch("INSERT INTO main.sync_where (kind, id, place) VALUES ('collection', 'c', 'e2e')");
        !x) {
      return tw::fail(EngineError::make(ErrorCode::Storage, x.error().text, ""));
    }
    return {};
  }));
  KeyBytes item(48);
  std::memcpy(item.data(), root->id.data(), 16);
  std::memcpy(item.data() + 16, root->key.data(), 32);
  check(engine.shared()->e2e.key_store()->set(kRootKeyItem, item));
}

// The CPU time the calling thread has used, in microseconds.
double thread_cpu_us() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double percentile_us(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t at = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
  return v[std::min(at, v.size() - 1)];
}

// Arg 1: locked.sqlite attached, so sync's lines live there and a write to main.sqlite commits
// both files; arg 0: it is turned off, and the lines live in main.sqlite beside the write.
void OneCommandWritesSyncOnBesideOff(benchmark::State& state) {
  if (state.range(0) == 0) ::setenv("TW_LOCKED_OFF", "1", 1);
  JournalFolder on;
  JournalFolder off;
  ::unsetenv("TW_LOCKED_OFF");
  join_sync(on.e());
  const Actor me_on = Actor::user(on.e().device_id());
  const Actor me_off = Actor::user(off.e().device_id());
  int next = 0;
  std::vector<double> t_on, t_off, cpu_on, cpu_off;
  for (auto _ : state) {
    t_on.clear();
    t_off.clear();
    cpu_on.clear();
    cpu_off.clear();
    for (int i = 0; i < kWrites; ++i, ++next) {
      // Alternating which goes first spreads the machine's noise over both sides.
      for (int side = 0; side < 2; ++side) {
        const bool sync_side = (side == 0) == (i % 2 == 0);
        JournalFolder& f = sync_side ? on : off;
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = thread_cpu_us();
        auto r = apply_commands(f.e(), sync_side ? me_on : me_off, std::nullopt, entry_commands(next, 1));
        const double cpu_stop = thread_cpu_us();
        const auto stop = std::chrono::steady_clock::now();
        if (!r) {
          state.SkipWithError(r.error().text().c_str());
          return;
        }
        (sync_side ? t_on : t_off).push_back(std::chrono::duration<double, std::micro>(stop - start).count());
        (sync_side ? cpu_on : cpu_off).push_back(cpu_stop - cpu_start);
      }
    }
  }
  state.counters["p50_on_us"] = percentile_us(t_on, 0.50);
  state.counters["p50_off_us"] = percentile_us(t_off, 0.50);
  state.counters["p99_on_us"] = percentile_us(t_on, 0.99);
  state.counters["p99_off_us"] = percentile_us(t_off, 0.99);
  state.counters["p50_ratio"] = percentile_us(t_on, 0.50) / percentile_us(t_off, 0.50);
  state.counters["p99_ratio"] = percentile_us(t_on, 0.99) / percentile_us(t_off, 0.99);
  state.counters["cpu_p50_on_us"] = percentile_us(cpu_on, 0.50);
  state.counters["cpu_p50_off_us"] = percentile_us(cpu_off, 0.50);
  state.counters["cpu_p50_ratio"] = percentile_us(cpu_on, 0.50) / percentile_us(cpu_off, 0.50);
  int64_t lines = 0;
  std::string side_name;
  check(on.e().read([&](Connection& c) -> Result<void> {
    auto side = sync::open_side(c);
    if (!side) return tw::fail(std::move(side.error()));
    side_name = std::string(*side);
    auto n = sync::count_rows(c, fmt::format("SELECT count(*) FROM {}.sync_out", *side));
    if (!n) return tw::fail(std::move(n.error()));
    lines = *n;
    return {};
  }));
  if (lines < static_cast<int64_t>(kWrites) - 1) state.SkipWithError("the sync side made no lines");
  state.SetLabel(side_name);
}
BENCHMARK(OneCommandWritesSyncOnBesideOff)->ArgName("locked")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// What one absorb ran: statements, and reads of the item places.
struct StatementCount {
  int64_t statements = 0;
  int64_t where_reads = 0;
};

int count_statement(unsigned, void* ctx, void* p, void*) {
  auto* count = static_cast<StatementCount*>(ctx);
  ++count->statements;
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(p));
  if (sql != nullptr && std::strstr(sql, "sync_where") != nullptr) ++count->where_reads;
  return 0;
}

// A folder whose log holds kLogLines createEntry lines that no sync line covers yet.
struct AbsorbFolder {
  JournalFolder f;
  std::string side;
  struct OutRow {
    int64_t n;
    std::string prev, hash, body;
  };
  std::vector<OutRow> made;  // the lines one absorb makes, for the raw side
  StatementCount counted;

  explicit AbsorbFolder(bool sealed) {
    for (int from = 0; from < kLogLines; from += kWrites) {
      auto r = apply_commands(f.e(), Actor::user(f.e().device_id()), std::nullopt, entry_commands(from, kWrites));
      if (!r) throw std::runtime_error(r.error().text());
    }
    join_sync(f.e());
    if (sealed) seal_collection(f.e());
    // One counting pass, rolled back, that also keeps the lines it made.
    auto tx = f.e().begin_write();
    if (!tx) throw std::runtime_error(tx.error().text());
    Connection& conn = tx->conn();
    auto open = sync::open_side(conn);
    if (!open) throw std::runtime_error(open.error().text());
    side = std::string(*open);
    sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, count_statement, &counted);
    auto n = absorb(conn);
    sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
    if (!n) throw std::runtime_error(n.error().text());
    sqlite3_stmt* st = prepare(conn.handle(), fmt::format("SELECT n, prev, hash, body FROM {}.sync_out ORDER BY n", side));
    while (sqlite3_step(st) == SQLITE_ROW) {
      made.push_back({sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 2)),
                      reinterpret_cast<const char*>(sqlite3_column_text(st, 3))});
    }
    sqlite3_finalize(st);
  }
  Result<uint64_t> absorb(Connection& conn) {
    return sync::absorb_log_line(conn, f.e().device_id(), kBenchBase, f.e().engine_random(), f.e().shared()->e2e,
                                 false);
  }
};

void report_absorb(benchmark::State& state, const AbsorbFolder& folder) {
  state.counters["lines_per_second"] =
      benchmark::Counter(kLogLines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines_made"] = static_cast<double>(folder.made.size());
  state.counters["statements_per_log_line"] = static_cast<double>(folder.counted.statements) / kLogLines;
  state.counters["where_reads"] = static_cast<double>(folder.counted.where_reads);
  state.counters["ids_routed"] = kLogLines + 1;  // the entries and their one collection
}

template <bool kSealed>
void Absorb10000LogLines(benchmark::State& state) {
  AbsorbFolder folder(kSealed);
  for (auto _ : state) {
    auto began = folder.f.e().begin_write();
    if (!began) {
      state.SkipWithError(began.error().text().c_str());
      return;
    }
    std::optional<WriteTransaction> tx(std::move(*began));
    auto n = folder.absorb(tx->conn());
    if (!n || *n != folder.made.size()) {
      state.SkipWithError(n ? "a timed pass made other lines" : n.error().text().c_str());
      return;
    }
    state.PauseTiming();
    tx.reset();  // rolled back, for the next pass
    state.ResumeTiming();
  }
  report_absorb(state, folder);
}

template <bool kSealed>
void RawInsertSameLines(benchmark::State& state) {
  AbsorbFolder folder(kSealed);
  const std::string device = folder.f.e().device_id();
  for (auto _ : state) {
    auto began = folder.f.e().begin_write();
    if (!began) {
      state.SkipWithError(began.error().text().c_str());
      return;
    }
    std::optional<WriteTransaction> tx(std::move(*began));
    sqlite3* db = tx->conn().handle();
    Statements s(db);
    sqlite3_stmt* out =
        s.prepare(fmt::format("INSERT INTO {}.sync_out (n, prev, hash, sig, body) VALUES (?1, ?2, ?3, NULL, ?4)",
                              folder.side));
    sqlite3_stmt* peer = s.prepare(
        "INSERT INTO main.sync_peer (device, n, hash) VALUES (?1, ?2, ?3) ON CONFLICT(device) DO UPDATE SET n = "
        "excluded.n, hash = excluded.hash");
    for (const auto& row : folder.made) {
      sqlite3_bind_int64(out, 1, row.n);
      bind_borrowed(out, 2, row.prev);
      bind_borrowed(out, 3, row.hash);
      bind_borrowed(out, 4, row.body);
      step(out);
      bind_borrowed(peer, 1, device);
      sqlite3_bind_int64(peer, 2, row.n);
      bind_borrowed(peer, 3, row.hash);
      step(peer);
    }
    state.PauseTiming();
    tx.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(folder.made.size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(Absorb10000LogLines<false>)->Name("Absorb10000LogLines/plain")->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RawInsertSameLines<false>)->Name("RawInsertSameLines/plain")->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(Absorb10000LogLines<true>)->Name("Absorb10000LogLines/sealed")->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(RawInsertSameLines<true>)->Name("RawInsertSameLines/sealed")->Unit(benchmark::kMillisecond)
    ->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"absorbing 10,000 log lines, in the clear", "Absorb10000LogLines/plain/repeats:3", "RawInsertSameLines/plain/repeats:3", 0},
          {"absorbing 10,000 log lines, sealed", "Absorb10000LogLines/sealed/repeats:3", "RawInsertSameLines/sealed/repeats:3", 0},
      });
}
