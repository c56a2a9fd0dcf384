// One entry row read by id and one entry row stored (an upsert), through the single-row reader
// and writer, beside plain SQLCipher running the same statement with a prepared statement.
// Both sides run inside one open transaction, so the figures are the per-row cost, not fsync.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/row_writes.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::core;

// Compares a single-row read and a single-row upsert done through read_entry_row and
// store_entry_row with the same work done by hand-prepared statements on the same connection. Each
// benchmark function builds its own Fixture, which opens an engine in a temporary folder, begins a
// write transaction and stores kRows entries through it. The timed loops then walk those ids with
// i++ % kRows, so a read finds its row and a store meets one that already exists. No state passes
// from one benchmark to the next, because the Fixture drops its transaction and deletes its
// folder.
constexpr int kRows = 1000;

// The number is padded to six digits, so entry_id(7) ends in b30209000007 and the id keeps its 36
// characters up to i = 999,999. The same i gives the same id, which is how the loops find the rows
// the Fixture stored.
std::string entry_id(int i) { return fmt::format("01890a5d-ac96-774b-bcce-b30209{:06d}", i); }

// Each field is a constant or follows from i, so storing entry i again writes the same row values.
// Fields not set here keep the defaults of EntryRow.
EntryRow make_entry(int i) {
  EntryRow e;
  e.id = entry_id(i);
  e.collection_id = "c1";
  e.title = fmt::format("Run along the river #{}", i);
  e.date_start = 1760000000000 + i;
  e.date_tz = "Europe/Berlin";
  e.order_key = "a0";
  e.hlc = "001760000000000:0000002a:dev";
  e.created_at = e.updated_at = 1760000000000 + i;
  return e;
}

struct Fixture {
  fs::path folder;
  std::optional<Engine> engine;
  std::optional<WriteTransaction> tx;

  Fixture() {
    // The process id keeps two runs at the same time apart. Fixtures within one process share the
    // path, so one has to be gone before the next is built.
    folder = fs::temp_directory_path() / fmt::format("twk-rows-bench-{}", ::getpid());
    // A folder left by an earlier process with the same id would bring its old rows along, so it
    // goes before the engine opens.
    fs::remove_all(folder);
    engine.emplace(std::move(*Engine::open_at({folder, std::nullopt})));
    tx.emplace(std::move(*engine->begin_write()));
    (void)tx->conn().execute_batch(
        "INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at) VALUES ('c1', 'Runs', 'a0', 'h', 1, "
        "1)");
    // Ids 0 to 999 are stored, exactly the range that i % kRows yields in the loops.
    for (int i = 0; i < kRows; ++i) (void)store_entry_row(tx->conn(), make_entry(i), "{}");
  }
  // The order matters: the transaction ends before the engine it was begun on, and the engine
  // before its folder is deleted. Left to the members' own destruction, both would still be open
  // when remove_all runs, since members are destroyed after this body.
  ~Fixture() {
    tx.reset();  // rolled back
    engine.reset();
    fs::remove_all(folder);
  }
};

void TwkReadEntry(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    // The id is formatted inside the timed loop here and in RawReadEntry, so both sides carry that
    // cost. Iteration 1000 wraps round to id 0.
    auto r = read_entry_row(f.tx->conn(), entry_id(i++ % kRows));
    // Two cases count as failure: the call itself failing, and a call that succeeds but finds no
    // row. The first test must come first, because *r may only be read when r holds a result.
    if (!r || !*r) state.SkipWithError("read");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(TwkReadEntry);

void RawReadEntry(benchmark::State& state) {
  Fixture f;
  sqlite3* db = f.tx->conn().handle();
  sqlite3_stmt* st = nullptr;
  // Prepared once, outside the loop. The order of this column list fixes the indices 0 to 16 used
  // when the row is built, so a column added or moved here means changing RawEntry and its
  // initialiser too.
  sqlite3_prepare_v2(db,
                     "SELECT id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, "
                     "banner_json, ai, hidden, order_key, hlc, created_at, updated_at, deleted_at FROM entry WHERE id = ?1",
                     -1, &st, nullptr);
  // Every column is taken out into a row of its own, as the engine's reader does; the banner and
  // the AI access stay texts here (the engine parses them: both are null in these rows).
  struct RawEntry {
    // The members stand in the order of the SELECT list, because the row is filled by position and
    // not by name.
    std::string id, collection_id;
    std::optional<std::string> parent_id;
    std::string title;
    std::optional<std::string> icon;
    int64_t date_start = 0;
    std::optional<int64_t> date_end;
    std::optional<std::string> date_tz;
    bool all_day = false;
    std::optional<std::string> banner_json, ai;
    bool hidden = false;
    std::optional<std::string> order_key;
    std::string hlc;
    int64_t created_at = 0, updated_at = 0;
    std::optional<int64_t> deleted_at;
  };
  // Copies the bytes out, since SQLite's pointer holds only until the statement is stepped, reset
  // or finalized. A null column yields a null pointer, so nullable columns go through maybe_text
  // instead.
  auto text = [st](int i) {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
  };
  auto maybe_text = [st, &text](int i) -> std::optional<std::string> {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return text(i);
  };
  // sqlite3_column_int64 returns 0 for a null column, so only the type check tells a missing value
  // from a stored zero.
  auto maybe_int = [st](int i) -> std::optional<int64_t> {
    if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(st, i);
  };
  int i = 0;
  for (auto _ : state) {
    const std::string id = entry_id(i++ % kRows);
    // Parameters count from 1, while the result columns above count from 0. SQLITE_TRANSIENT makes
    // SQLite take its own copy of the id.
    sqlite3_bind_text(st, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_ROW) state.SkipWithError("read");
    std::optional<RawEntry> row = RawEntry{text(0),
                                           text(1),
                                           maybe_text(2),
                                           text(3),
                                           maybe_text(4),
                                           sqlite3_column_int64(st, 5),
                                           maybe_int(6),
                                           maybe_text(7),
                                           sqlite3_column_int64(st, 8) != 0,
                                           maybe_text(9),
                                           maybe_text(10),
                                           sqlite3_column_int64(st, 11) != 0,
                                           maybe_text(12),
                                           text(13),
                                           sqlite3_column_int64(st, 14),
                                           sqlite3_column_int64(st, 15),
                                           maybe_int(16)};
    benchmark::DoNotOptimize(row);
    // A statement that has been stepped must be reset before it can be bound again, otherwise the
    // next bind fails.
    sqlite3_reset(st);
  }
  // Runs before f is destroyed at the end of the function, so no statement is still open on the
  // connection when the Fixture lets it go.
  sqlite3_finalize(st);
}
BENCHMARK(RawReadEntry);

void TwkStoreEntry(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    // The Fixture has already stored all of these ids, so this measures the update side of the
    // upsert, not the insertion of new rows. Building the entry is inside the timer, as in
    // RawStoreEntry.
    auto r = store_entry_row(f.tx->conn(), make_entry(i++ % kRows), "{\"title\":\"001760000000000:0000002a:dev\"}");
    if (!r) state.SkipWithError("store");
  }
}
BENCHMARK(TwkStoreEntry);

void RawStoreEntry(benchmark::State& state) {
  Fixture f;
  sqlite3* db = f.tx->conn().handle();
  sqlite3_stmt* st = nullptr;
  // Parameter n fills the nth column of the list. created_at is missing from the DO UPDATE part,
  // so an existing row keeps its creation time while updated_at is replaced.
  sqlite3_prepare_v2(
      db,
      "INSERT INTO main.entry (id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, "
      "banner_json, ai, hidden, order_key, hlc, field_hlc_json, created_at, updated_at, deleted_at) VALUES (?1, ?2, ?3, "
      "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) ON CONFLICT(id) DO UPDATE SET "
      "collection_id = excluded.collection_id, parent_id = excluded.parent_id, title = excluded.title, icon = "
      "excluded.icon, date_start = excluded.date_start, date_end = excluded.date_end, date_tz = excluded.date_tz, "
      "all_day = excluded.all_day, banner_json = excluded.banner_json, ai = excluded.ai, hidden = excluded.hidden, "
      "order_key = excluded.order_key, hlc = excluded.hlc, field_hlc_json = excluded.field_hlc_json, updated_at = "
      "excluded.updated_at, deleted_at = excluded.deleted_at",
      -1, &st, nullptr);
  int i = 0;
  for (auto _ : state) {
    const EntryRow e = make_entry(i++ % kRows);
    sqlite3_bind_text(st, 1, e.id.data(), static_cast<int>(e.id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, e.collection_id.data(), static_cast<int>(e.collection_id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_null(st, 3);
    sqlite3_bind_text(st, 4, e.title.data(), static_cast<int>(e.title.size()), SQLITE_TRANSIENT);
    sqlite3_bind_null(st, 5);
    sqlite3_bind_int64(st, 6, e.date_start);
    sqlite3_bind_null(st, 7);
    // date_tz is optional in EntryRow; it can be dereferenced without a test because make_entry
    // sets it for every row.
    sqlite3_bind_text(st, 8, e.date_tz->data(), static_cast<int>(e.date_tz->size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 9, 0);
    sqlite3_bind_null(st, 10);
    sqlite3_bind_null(st, 11);
    sqlite3_bind_int64(st, 12, 0);
    // A literal lives as long as the program, so SQLITE_STATIC lets SQLite use it in place without
    // a copy.
    sqlite3_bind_text(st, 13, "a0", 2, SQLITE_STATIC);
    sqlite3_bind_text(st, 14, e.hlc.data(), static_cast<int>(e.hlc.size()), SQLITE_TRANSIENT);
    // The same text that TwkStoreEntry passes to store_entry_row, so both sides write equal data.
    // The length of -1 makes SQLite read up to the terminating zero.
    sqlite3_bind_text(st, 15, "{\"title\":\"001760000000000:0000002a:dev\"}", -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 16, e.created_at);
    sqlite3_bind_int64(st, 17, e.updated_at);
    sqlite3_bind_null(st, 18);
    // An upsert without RETURNING gives no rows, so SQLITE_DONE is the only successful result.
    if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
}
BENCHMARK(RawStoreEntry);

}  // namespace

BENCHMARK_MAIN();
