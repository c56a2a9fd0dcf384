// Words search over 3,000 and 100,000 entries: the engine's search for the person (the ranking,
// the entry, collection and privacy reads of each answered hit, then the snippets of the page)
// beside the plain FTS5 statement a person writes for the same page (bench/plain_words_search.h
// says what it leaves out), for a word in every entry, a word in ten entries and a prefix that
// matches a tenth of them. Both sides answer the same 20 entries in the same order, checked
// before anything is timed. Both run in one program on one folder per size, so they share the
// machine's state and the page cache.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_words_search.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/words_search.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int64_t kPage = 20;  // the search's default limit

// The folder: collection "c" with `entries` entries, each with its full-text row at its block's
// base as the write path leaves an entry with nothing closed to AI. Every body holds "walk";
// every tenth "mountain" or "mounted"; every thousandth "zebra".
struct SearchFolder : Folder {
  explicit SearchFolder(int entries) : Folder(Background::stop) {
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
        "  ELSE '' END || CASE WHEN e.rowid % 1000 = 0 THEN ' and saw a zebra' ELSE '' END "
        "FROM main.entry e;"
        "COMMIT;",
        entries));
  }
};

// The folders live until main has run the benchmarks: their engines must close before the
// crypto library's exit handlers run, and a static map made before the first engine opened
// would be destroyed after them.
std::map<int, std::unique_ptr<SearchFolder>>& folders() {
  static std::map<int, std::unique_ptr<SearchFolder>> made;
  return made;
}

SearchFolder& folder(int entries) {
  auto& f = folders()[entries];
  if (!f) f = std::make_unique<SearchFolder>(entries);
  return *f;
}

// The three queries, by benchmark argument.
const char* const kQueries[] = {"walk", "zebra", "mount"};

std::vector<std::string> our_page(SearchFolder& f, const char* query) {
  const Actor person = Actor::user(f.engine->device_id());
  WordsSearch request;
  request.query = query;
  auto r = f.engine->read([&](Connection& c) { return search_words(c, person, request); });
  if (!r) throw std::runtime_error(r.error().text());
  std::vector<std::string> ids;
  for (const WordHit& h : *r) ids.push_back(h.entry.id);
  return ids;
}

std::vector<std::string> plain_page(SearchFolder& f, const char* query) {
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(plain_words_page_sql(false));
  return run_plain_words_page(held.db, s, search_match_text(search_query_words(query)), kPage);
}

// Both sides answer the same entries, or neither is timed.
bool same_pages(benchmark::State& state, SearchFolder& f, const char* query) {
  static std::map<std::pair<int, std::string>, bool> checked;
  auto [it, fresh] = checked.try_emplace({static_cast<int>(state.range(0)), query}, false);
  if (fresh) it->second = our_page(f, query) == plain_page(f, query);
  if (!it->second) state.SkipWithError("the two sides answer different entries");
  return it->second;
}

void Ours(benchmark::State& state) {
  SearchFolder& f = folder(static_cast<int>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  if (!same_pages(state, f, query)) return;
  const Actor person = Actor::user(f.engine->device_id());
  WordsSearch request;
  request.query = query;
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
  state.SetLabel(query);
}

void Raw(benchmark::State& state) {
  SearchFolder& f = folder(static_cast<int>(state.range(0)));
  const char* query = kQueries[state.range(1)];
  if (!same_pages(state, f, query)) return;
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(plain_words_page_sql(false));
  const std::string match = search_match_text(search_query_words(query));
  size_t rows = 0;
  for (auto _ : state) rows = run_plain_words_page(held.db, s, match, kPage).size();
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(query);
}

BENCHMARK(Ours)->ArgsProduct({{3'000, 100'000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Raw)->ArgsProduct({{3'000, 100'000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<RatioPair> pairs;
  for (const int entries : {3'000, 100'000}) {
    for (int q = 0; q < 3; ++q) {
      pairs.push_back({fmt::format("words search \"{}\" over {} entries", kQueries[q], entries),
                       fmt::format("Ours/{}/{}/process_time/real_time", entries, q),
                       fmt::format("Raw/{}/{}/process_time/real_time", entries, q), 2});
    }
  }
  const int rc = run_with_ratios(argc, argv, std::move(pairs));
  folders().clear();
  return rc;
}
