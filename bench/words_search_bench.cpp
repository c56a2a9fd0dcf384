// Words search over 100,000 entries: the engine's search (the ranking statement, then the entry,
// collection and privacy reads of each answered hit) beside the same ranking statement run raw
// on plain SQLCipher with the same bindings, for a word in every entry, a word in ten entries
// and a prefix that matches a tenth of them. Both run in one program on one folder, so they
// share the machine's state and the page cache.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/words_search.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 100'000;

// The folder: collection "c" with kEntries entries, each with its full-text row at its block's
// base as the write path leaves an entry with nothing closed to AI. Every body holds "walk";
// every tenth "mountain" or "mounted"; every ten-thousandth "zebra".
struct SearchFolder : Folder {
  SearchFolder() : Folder(Background::stop) {
    seed(fmt::format(
        "BEGIN;"
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
        "SELECT printf('e%06d', i), 'c', 'Day ' || i, 1700000000000 + i * 60000, 'h', 1, 1 FROM n;"
        "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
        "SELECT e.rowid * 1024, e.id, 'c', '', 'Journal · ' || e.title || ' · 2023-11-14', "
        "  e.title || char(10) || 'went for a walk along the river with friends after lunch' || "
        "  CASE WHEN e.rowid % 10 = 0 THEN ' up the mountain' WHEN e.rowid % 10 = 5 THEN ' and mounted a horse' "
        "  ELSE '' END || CASE WHEN e.rowid % 10000 = 0 THEN ' and saw a zebra' ELSE '' END "
        "FROM main.entry e;"
        "COMMIT;",
        kEntries));
  }
};

SearchFolder& folder() {
  static SearchFolder f;
  return f;
}

// The three queries, by benchmark argument.
const char* const kQueries[] = {"walk", "zebra", "mount"};

void Ours(benchmark::State& state) {
  SearchFolder& f = folder();
  const Actor person = Actor::user(f.engine->device_id());
  const WordsSearch request{.query = kQueries[state.range(0)]};
  size_t hits = 0;
  for (auto _ : state) {
    auto r = f.engine->read([&](Connection& c) { return search_words(c, person, request); });
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    hits = r->size();
    benchmark::DoNotOptimize(r->data());
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(kQueries[state.range(0)]);
}

// The ranking statement alone, with the bindings the engine's search gives it for the person's
// default request (limit 20, two hits an entry: 100 candidates), every row read.
void Raw(benchmark::State& state) {
  SearchFolder& f = folder();
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(words_search_sql("main"));
  const std::string match = search_match_text(search_query_words(kQueries[state.range(0)]));
  size_t rows = 0;
  for (auto _ : state) {
    exec(held.db, "BEGIN DEFERRED");
    bind_borrowed(s, 1, match);
    sqlite3_bind_int64(s, 2, 0);
    sqlite3_bind_null(s, 3);
    sqlite3_bind_null(s, 4);
    sqlite3_bind_int64(s, 5, 100);
    sqlite3_bind_int64(s, 6, 0);
    rows = 0;
    while (next_row(s)) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 3));
      benchmark::DoNotOptimize(sqlite3_column_double(s, 4));
      ++rows;
    }
    sqlite3_reset(s);
    exec(held.db, "COMMIT");
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(kQueries[state.range(0)]);
}

BENCHMARK(Ours)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Raw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
