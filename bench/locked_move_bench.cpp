// Moving 10,000 entries (each with a value, a document and a log line) from main.sqlite into
// locked.sqlite: the engine's move (chunks of 500, a copy and a removal transaction each, search
// rows rebuilt on the target, entries queued for vectors) beside plain SQLCipher running the
// same copy and delete statements per entry in the same chunks on the same connection, with the
// search rows written on the target (the entry's row and its document's row), cleared on the
// source the way the write path clears them, and the entries queued for vectors. Counters: the longest single write-lock hold (BEGIN IMMEDIATE to the end of
// COMMIT) in milliseconds.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/locked/side_moves.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tw::bench;

constexpr int kEntries = 10000;

// Watches one connection for write transactions and keeps the longest.
struct LockHold {
  Clock::time_point began{};
  double longest_ms = 0;

  static int on_trace(unsigned type, void* self_v, void* stmt, void*) {
    auto* self = static_cast<LockHold*>(self_v);
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql == nullptr) return 0;
    const std::string_view text(sql);
    if (type == SQLITE_TRACE_STMT && text.starts_with("BEGIN IMMEDIATE")) self->began = Clock::now();
    if (type == SQLITE_TRACE_PROFILE && text.starts_with("COMMIT")) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - self->began).count();
      self->longest_ms = std::max(self->longest_ms, ms);
    }
    return 0;
  }
  void watch(sqlite3* db) { sqlite3_trace_v2(db, SQLITE_TRACE_STMT | SQLITE_TRACE_PROFILE, &LockHold::on_trace, this); }
};

// An engine whose main.sqlite holds kEntries entries of a collection that has just been closed
// to AI, so every one of them belongs in locked.sqlite.
struct ClosedToAiFolder : Folder {
  ClosedToAiFolder() {
    seed(fmt::format(
        "BEGIN IMMEDIATE;"
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('p', 'c', 'Mood', 'text', 'a0', 'h', 1, 1), ('d', 'c', 'Notes', 'document', 'a1', 'h', 1, 1);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
        "SELECT printf('e%05d', i), 'c', 'Day ' || i, i * 86400000, 'h', 1, 1 FROM n;"
        "INSERT INTO main.value (entry_id, property_id, text, hlc) SELECT id, 'p', 'calm', 'h' FROM main.entry;"
        "INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) "
        "SELECT id, 'd', 'A short note about the day, long enough to be a paragraph.', 'h', 1 FROM main.entry;"
        "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, entry_id, op_json, at) "
        "SELECT 'l' || id, 'g', 'h', 'user', 'dev', id, '{{\"command\":{{\"op\":\"createEntry\"}}}}', 1 "
        "FROM main.entry;"
        "UPDATE main.collection SET ai = 'none';"
        "COMMIT;",
        kEntries));
  }
};

void EngineMoveIntoLocked(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClosedToAiFolder f;
    std::unique_lock writer_lock(f.writer_mutex());  // as the write path holds it
    tw::core::Connection& w = f.engine->shared()->writer.conn;
    LockHold hold;
    hold.watch(w.handle());
    state.ResumeTiming();
    auto moves = tw::core::entries_to_move_sides(w, std::nullopt);
    auto moved = moves ? tw::core::move_entries(w, *moves) : tw::Result<int64_t>(std::unexpected(moves.error()));
    state.PauseTiming();
    if (!moved || *moved != kEntries) {
      fprintf(stderr, "move: %s\n", moved ? std::to_string(*moved).c_str() : moved.error().text().c_str());
      state.SkipWithError("the move failed");
      return;
    }
    longest = std::max(longest, hold.longest_ms);
    sqlite3_trace_v2(w.handle(), 0, nullptr, nullptr);
    writer_lock.unlock();
    f.engine.reset();
    state.ResumeTiming();
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(EngineMoveIntoLocked)->Unit(benchmark::kMillisecond)->Iterations(3);

void RawMoveIntoLocked(benchmark::State& state) {
  double longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ClosedToAiFolder f;
    std::unique_lock writer_lock(f.writer_mutex());
    sqlite3* db = f.writer();
    LockHold hold;
    hold.watch(db);
    state.ResumeTiming();
    // The same statements per entry, prepared once, in the same chunks.
    const char* copy_sql[] = {
        "INSERT INTO locked.entry SELECT * FROM main.entry WHERE id = ?1",
        "INSERT INTO locked.value SELECT * FROM main.value WHERE entry_id = ?1",
        "INSERT INTO locked.value_member SELECT * FROM main.value_member WHERE entry_id = ?1",
        "INSERT INTO locked.document SELECT * FROM main.document WHERE entry_id = ?1",
        "INSERT OR IGNORE INTO locked.log SELECT * FROM main.log WHERE entry_id = ?1",
    };
    const char* drop_sql[] = {
        "DELETE FROM main.value WHERE entry_id = ?1",    "DELETE FROM main.value_member WHERE entry_id = ?1",
        "DELETE FROM main.document WHERE entry_id = ?1", "DELETE FROM main.entry WHERE id = ?1",
        "DELETE FROM main.log WHERE entry_id = ?1",
    };
    std::vector<sqlite3_stmt*> copy, drop;
    for (const char* s : copy_sql) copy.push_back(prepare(db, s));
    for (const char* s : drop_sql) drop.push_back(prepare(db, s));
    Statements search_statements{db};
    sqlite3_stmt* locked_rowid = search_statements.prepare("SELECT rowid FROM locked.entry WHERE id = ?1");
    sqlite3_stmt* main_rowid = search_statements.prepare("SELECT rowid FROM main.entry WHERE id = ?1");
    sqlite3_stmt* locked_search = search_statements.prepare(
        "INSERT INTO locked.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
        "VALUES (?1, ?2, 'c', ?3, ?4, ?5)");
    sqlite3_stmt* queue = search_statements.prepare(
        "INSERT INTO main.vec_queue (entry_id, at) VALUES (?1, random())\n"
        "         ON CONFLICT(entry_id) DO UPDATE SET at = excluded.at");
    SearchBlockStatements main_search{db};
    auto run_all = [](std::vector<sqlite3_stmt*>& sts, const std::string& id) {
      for (sqlite3_stmt* st : sts) bind_borrowed(st, 1, id), step(st);
    };
    for (int from = 1; from <= kEntries; from += 500) {
      const int to = std::min(kEntries, from + 499);
      exec(db, "BEGIN IMMEDIATE");
      for (int i = from; i <= to; ++i) {
        const std::string id = fmt::format("e{:05}", i), title = fmt::format("Day {}", i);
        run_all(copy, id);
        const int64_t base = entry_rowid(locked_rowid, id) * 1024;
        const std::string header = "Journal · " + title + " · " + fmt::format("1970-01-{:02}", 1 + i % 28);
        sqlite3_bind_int64(locked_search, 1, base), bind_text(locked_search, 2, id), bind_text(locked_search, 3, "");
        bind_text(locked_search, 4, header), bind_text(locked_search, 5, title + "\ncalm"), step(locked_search);
        sqlite3_bind_int64(locked_search, 1, base + 1), bind_text(locked_search, 2, id),
            bind_text(locked_search, 3, "d"), bind_text(locked_search, 4, header + " · Notes");
        bind_text(locked_search, 5, "A short note about the day, long enough to be a paragraph."), step(locked_search);
        bind_text(queue, 1, id), step(queue);
      }
      exec(db, "COMMIT");
      exec(db, "BEGIN IMMEDIATE");
      for (int i = from; i <= to; ++i) {
        const std::string id = fmt::format("e{:05}", i);
        main_search.clear(entry_rowid(main_rowid, id), id);
        run_all(drop, id);
      }
      exec(db, "COMMIT");
    }
    for (sqlite3_stmt* st : copy) sqlite3_finalize(st);
    for (sqlite3_stmt* st : drop) sqlite3_finalize(st);
    state.PauseTiming();
    longest = std::max(longest, hold.longest_ms);
    sqlite3_trace_v2(db, 0, nullptr, nullptr);
    writer_lock.unlock();
    f.engine.reset();
    state.ResumeTiming();
  }
  state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(RawMoveIntoLocked)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
