// Engine::read_sync_status on a folder with 100,000 log lines and 10,000 own changes waiting (9,000
// log lines not yet taken up, the pulled lines among the newest not counted, and 1,000 own lines
// the box has not acknowledged), 20 known devices and 50 device-list entries: the engine's status (one
// deferred read on the reader connection) beside plain SQLCipher on the same connection running
// the same statements in one transaction and reading the same numbers, in the same run. The raw
// side leaves out only the building of the status record and the heal need's JSON reading (no
// need is stored, so neither side parses one).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/sync/status.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kLogLines = 100'000;
constexpr int kWaiting = 10'000;
constexpr int kPeers = 20;

struct StatusFolder : Folder {
  StatusFolder() : Folder(Background::stop) {
    std::lock_guard lock(writer_mutex());
    Connection& conn = engine->shared()->writer.conn;
    sqlite3* db = writer();
    exec(db, "BEGIN IMMEDIATE");
    if (auto r = sync::create_sync_tables(conn); !r) throw std::runtime_error(r.error().text());
    sqlite3_stmt* log = prepare(db,
                                "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, origin, op_json, at) "
                                "VALUES (?1, ?1, 'h', 'user', 'dev', ?2, '{}', ?3)");
    for (int i = 0; i < kLogLines; ++i) {
      bind_text(log, 1, fmt::format("line{:06}", i));
      // Every tenth line came from another device through the pull.
      if (i % 10 == 3) {
        bind_text(log, 2, "sync");
      } else {
        sqlite3_bind_null(log, 2);
      }
      sqlite3_bind_int64(log, 3, i);
      step(log);
    }
    sqlite3_finalize(log);
    exec(db, fmt::format("INSERT INTO main.sync_state VALUES ('enabled', '1'), ('base', 'B1'), ('acked', '3000'), "
                         "('pulled', '900'), ('log_cursor', '{}')",
                         kLogLines - kWaiting));
    exec(db, fmt::format("INSERT INTO main.sync_peer VALUES ('{}', 4000, 'h', NULL)", engine->device_id()));
    for (int p = 0; p < kPeers; ++p) exec(db, fmt::format("INSERT INTO main.sync_peer VALUES ('peer{}', {}, 'h', NULL)", p, 100 + p));
    for (int i = 1; i <= 50; ++i) exec(db, fmt::format("INSERT INTO main.sync_devlist VALUES ({}, '{{}}')", i));
    exec(db, "COMMIT");
  }
};

StatusFolder& folder() {
  static StatusFolder f;
  return f;
}

uint64_t waiting_of_engine() {
  auto s = folder().engine->read_sync_status();
  if (!s) throw std::runtime_error(s.error().text());
  return s->waiting;
}

// The same statements as the status reads, prepared once, in one deferred transaction.
struct RawStatus {
  sqlite3* db;
  std::string device;
  sqlite3_stmt* state = prepare(db, "SELECT value FROM main.sync_state WHERE key = ?1");
  sqlite3_stmt* exists = prepare(db, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = 'sync_state'");
  sqlite3_stmt* own = prepare(db, "SELECT n, hash, key FROM main.sync_peer WHERE device = ?1");
  sqlite3_stmt* log = prepare(db, "SELECT count(*) FROM main.log WHERE seq > ?1 AND (origin IS NULL OR origin <> ?2)");
  // locked.sqlite is attached in this folder: its log counts too.
  sqlite3_stmt* locked_log =
      prepare(db, "SELECT count(*) FROM locked.log WHERE seq > ?1 AND (origin IS NULL OR origin <> ?2)");
  sqlite3_stmt* peers = prepare(db, "SELECT device, n FROM main.sync_peer");
  std::string side = text("side");
  sqlite3_stmt* inbox = prepare(db, fmt::format("SELECT count(*) FROM {}.sync_inbox", side));
  sqlite3_stmt* conflicts = prepare(db, fmt::format("SELECT count(*) FROM {}.sync_conflict", side));
  sqlite3_stmt* pauses = prepare(db, "SELECT device, from_n, to_n, entries, detail FROM main.sync_pause ORDER BY device");
  sqlite3_stmt* heal_pause = prepare(db,
                                     "SELECT device FROM main.sync_heal_pause WHERE answer IS NULL OR answer NOT IN "
                                     "('keep', 'delete') LIMIT 1");
  sqlite3_stmt* devices = prepare(db, "SELECT count(*) FROM main.sync_devlist");

  RawStatus(sqlite3* d, std::string own_device) : db(d), device(std::move(own_device)) {}
  ~RawStatus() {
    for (sqlite3_stmt* s : {state, exists, own, log, locked_log, peers, inbox, conflicts, pauses, heal_pause, devices}) {
      sqlite3_finalize(s);
    }
  }
  int64_t number(sqlite3_stmt* s) {
    int64_t v = 0;
    if (next_row(s)) v = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return v;
  }
  std::string text(std::string_view key) {
    bind_text(state, 1, key);
    std::string v;
    if (next_row(state)) v = reinterpret_cast<const char*>(sqlite3_column_text(state, 0));
    sqlite3_reset(state);
    return v;
  }
  uint64_t waiting() {
    exec(db, "BEGIN DEFERRED");
    number(exists);
    for (std::string_view key : {"side", "acked", "log_cursor", "enabled", "base", "pulled", "halted", "heal"}) {
      benchmark::DoNotOptimize(text(key));
    }
    bind_text(own, 1, device);
    const int64_t own_n = number(own);
    const int64_t acked = std::stoll(text("acked"));
    const int64_t cursor = std::stoll(text("log_cursor"));
    int64_t logged = 0;
    for (sqlite3_stmt* s : {log, locked_log}) {
      sqlite3_bind_int64(s, 1, cursor);
      bind_text(s, 2, "sync");
      logged += number(s);
    }
    while (next_row(peers)) benchmark::DoNotOptimize(sqlite3_column_text(peers, 0));
    sqlite3_reset(peers);
    number(inbox);
    number(conflicts);
    while (next_row(pauses)) benchmark::DoNotOptimize(sqlite3_column_text(pauses, 0));
    sqlite3_reset(pauses);
    number(heal_pause);
    number(devices);
    exec(db, "COMMIT");
    return static_cast<uint64_t>((own_n >= acked ? own_n - acked : 0) + logged);
  }
};

void SyncStatusEngine(benchmark::State& state) {
  folder();  // filled before the clock runs
  for (auto _ : state) benchmark::DoNotOptimize(waiting_of_engine());
  state.counters["waiting"] = static_cast<double>(waiting_of_engine());
}
BENCHMARK(SyncStatusEngine)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

void SyncStatusRaw(benchmark::State& state) {
  StatusFolder& f = folder();
  const uint64_t ours = waiting_of_engine();
  std::lock_guard lock(f.engine->shared()->reader.mu);
  RawStatus raw(f.engine->shared()->reader.conn.handle(), f.engine->device_id());
  // Both sides must count the same, or the comparison means nothing.
  if (raw.waiting() != ours) {
    state.SkipWithError("the raw count differs from the engine's");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(raw.waiting());
}
BENCHMARK(SyncStatusRaw)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(argc, argv,
                                    {{"Engine::read_sync_status beside the same statements on plain SQLCipher",
                                      "SyncStatusEngine/process_time/real_time", "SyncStatusRaw/process_time/real_time",
                                      0}});
}
