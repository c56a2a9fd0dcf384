// The read tools over one collection of 10,000 entries with ten number values each, asked by
// twk: query_entries of a detailed page of 500 beside ToolHost::query of the same entries request
// and beside plain SQLCipher reading the same 500 entries and their values with prepared
// statements, in one run on one folder. Then a keyword page of query_entries deep in the hits
// (the words search gives at most 200 hits, so the deepest page starts at 150) beside the
// engine's words search and the same search in plain FTS5, and search_entries with a condition
// over 20 collections of 500 entries each beside the engine's queries it sends and plain
// SQLCipher.
//
// Beside them, the answer's JSON alone from the engine's entries (as a tree, and as the compact
// text query_entries now writes straight from them), and the floor of an answer of that size:
// copying the finished tree, copying its text, and writing that text from the finished tree.
//
// The tool side pays for the schema check, the context and its catalogue, the argument readers,
// the answer's JSON (and, in the "text" runs, its whole compact text, as the MCP server and
// `--json` write it); the query side for the engine's read alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/plain_words_search.h"
#include "bench/ratio_reporter.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/words_search.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/call_tool.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 10'000;
constexpr int kValuesEach = 10;
constexpr int kPage = 500;
constexpr int kCollections = 20;
constexpr int kEntriesEach = 500;

const Actor& twk() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}

tw::json::Value args(std::string_view text) {
  auto v = tw::json::from_text<tw::json::Value>(text);
  if (!v) throw std::runtime_error("bad arguments: " + std::string(text));
  return std::move(*v);
}

// The SQL of a number spread as a person's measurements are (2.00 to 100.00, two decimals, the
// small ones commoner), drawn for each entry from its rowid with the seed `seed`: 10,000 such
// numbers take about 7,300 distinct values, and about six in ten of them occur only once.
std::string spread_number_sql(int seed) {
  const std::string u = fmt::format("(((rowid * 2654435761 + {} * 321534781) % 4294967296) / 4294967296.0)", seed);
  return fmt::format("round(2 + 98 * {0} * {0}, 2)", u);
}

// Collection "c" (Runs) with properties p0..p9, kEntries entries a minute apart, a number spread
// as a person's are in every property and a full-text row per entry; then collections k00..k19
// (Log 0 ... Log 19) with a Distance property and kEntriesEach entries each.
struct ReadFolder : Folder {
  ReadFolder() : Folder(Background::stop) {
    std::string sql =
        "BEGIN;"
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Runs', 'a0', 'h', 1, 1);";
    for (int p = 0; p < kValuesEach; ++p) {
      sql += fmt::format(
          "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
          "updated_at) VALUES ('p{0}', 'c', 'Field {0}', 'number', '{{\"version\":1,\"unit\":\"km\"}}', 'a{0}', 'h', 1, "
          "1);",
          p);
    }
    sql += fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
        "SELECT printf('e%06d', i), 'c', printf('Run %d', i), 1700000000000 + i * 60000, 'a0', 'h', 1, 1 FROM n;",
        kEntries);
    for (int p = 0; p < kValuesEach; ++p) {
      sql += fmt::format(
          "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'p{0}', {1}, 'h' "
          "FROM main.entry WHERE collection_id = 'c';",
          p, spread_number_sql(p + 1));
    }
    sql +=
        "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
        "SELECT e.rowid * 1024, e.id, 'c', '', 'Runs · ' || e.title, e.title || char(10) || 'an easy run by the river' "
        "FROM main.entry e WHERE e.collection_id = 'c';";
    for (int c = 0; c < kCollections; ++c) {
      sql += fmt::format(
          "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
          "VALUES ('k{0:02}', 'Log {0}', 'b{0:02}', 'h', 1, 1);"
          "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
          "updated_at) VALUES ('d{0:02}', 'k{0:02}', 'Distance', 'number', '{{\"version\":1}}', 'a0', 'h', 1, 1);"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
          "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
          "SELECT printf('k{0:02}-%05d', i), 'k{0:02}', printf('Log %d', i), 1700000000000 + i * 60000 + {0}, 'a0', "
          "'h', 1, 1 FROM n;"
          "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'd{0:02}', {2}, 'h' "
          "FROM main.entry WHERE collection_id = 'k{0:02}';",
          c, kEntriesEach, spread_number_sql(100 + c));
    }
    sql += "COMMIT;";
    seed(sql);
  }
};

ReadFolder& folder() {
  // Never destroyed: closing the engine from the exit handlers would run after the encryption
  // layer has shut down.
  static auto* const f = new ReadFolder();
  return *f;
}

void check(const tw::tools::ToolAnswer& a) {
  if (!a) throw std::runtime_error(a.error().text());
}

const std::string kDetailedPage = fmt::format(R"({{"collection":"c","limit":{},"detail":"detailed"}})", kPage);

void ToolQueryEntries(benchmark::State& state) {
  ReadFolder& f = folder();
  const tw::json::Value a = args(kDetailedPage);
  const bool text = state.range(0) != 0;
  check(tw::tools::call_tool_with_approval("query_entries", *f.engine, twk(), a));  // the read cache is made
  size_t bytes = 0;
  for (auto _ : state) {
    auto r = tw::tools::call_tool_with_approval("query_entries", *f.engine, twk(), a);
    check(r);
    if (text) bytes = tw::json::to_text(*r).size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetLabel(text ? "answer and its text" : "answer");
}

const EntriesQuery kDetailedQuery = [] {
  EntriesQuery q;
  q.collection = "c";
  q.limit = kPage;
  q.detail = ReadDetail::Detailed;
  return q;
}();

// The engine's entries for the detailed page.
std::vector<EntryView> engine_page(ReadFolder& f) {
  auto answer = host_query(*f.engine, twk(), Query{kDetailedQuery});
  if (!answer) throw std::runtime_error(answer.error().text());
  return std::move(std::get<EntriesAnswer>(*answer).entries);
}

void EngineQueryEntries(benchmark::State& state) {
  ReadFolder& f = folder();
  const EntriesQuery q = kDetailedQuery;
  engine_page(f);  // the read cache is made
  for (auto _ : state) {
    auto r = host_query(*f.engine, twk(), Query{q});
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r);
  }
}

// The answer's JSON alone, from the engine's answer to the same request: the part of the tool
// layer that grows with the page. 0: the entries as a tree (the texts moved out of a fresh copy
// of the entries, made untimed), 1: the tree and its compact text, 2: the compact text written
// straight from the entries, as query_entries answers.
void AnswerOfEntries(benchmark::State& state) {
  const std::vector<EntryView> entries = engine_page(folder());
  const int form = static_cast<int>(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    if (form == 2) {
      tw::json::Value text = tw::tools::entries_json_text(entries, true);
      bytes = text.raw_text().size();
      benchmark::DoNotOptimize(text);
      continue;
    }
    state.PauseTiming();
    std::vector<EntryView> copy = entries;
    state.ResumeTiming();
    tw::json::Array out = tw::tools::entries_json(std::move(copy), true);
    if (form == 1) bytes = tw::json::to_text(tw::json::Value(std::move(out))).size();
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.SetLabel(form == 0 ? "tree" : form == 1 ? "tree and its text" : "text from the entries");
}

// The least an answer of this size can cost: 0: the finished tree copied and freed (each of its
// objects, lists and long texts allocated once, nothing read or formatted); 1: its 526 KB of
// compact text copied; 2: that text written from the finished tree (the escapes checked and the
// numbers formatted, nothing built).
void FloorOfAnswer(benchmark::State& state) {
  const tw::json::Value built(tw::tools::entries_json(engine_page(folder()), true));
  const std::string text = tw::json::to_text(built);
  const int form = static_cast<int>(state.range(0));
  for (auto _ : state) {
    if (form == 1) {
      std::string copy = text;
      benchmark::DoNotOptimize(copy.data());
    } else if (form == 2) {
      std::string written = tw::json::to_text(built);
      benchmark::DoNotOptimize(written.data());
    } else {
      tw::json::Value copy = built;
      benchmark::DoNotOptimize(copy);
    }
  }
  state.SetLabel(form == 0 ? "copy of the tree" : form == 1 ? "copy of its text" : "text of the finished tree");
}

// The collections query every tool call starts with (the call's catalogue), alone.
void EngineCatalogue(benchmark::State& state) {
  ReadFolder& f = folder();
  for (auto _ : state) {
    auto r = host_query(*f.engine, twk(), Query{CollectionsQuery{}});
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r);
  }
}

// The same 500 entries, newest first, each one's values and the collection's count (the answer's
// total), read with prepared statements on the engine's reader connection under its lock. No
// cached copy holds the collection, so the engine pages this plain listing in SQL too. This side
// leaves out the read-outs (each value's text with its unit, the fields' names, the collection's
// name), the check of each text as UTF-8, the count of the entries held back from the caller
// (the engine's count reads every entry's AI choice), the read permission check and the read
// transaction around the query (each statement here runs in one of its own).
void RawEntriesAndValues(benchmark::State& state) {
  ReadFolder& f = folder();
  ReaderState& reader = f.engine->shared()->reader;
  std::lock_guard lock(reader.mu);
  Statements st(reader.conn.handle());
  sqlite3_stmt* entries = st.prepare(
      "SELECT id, collection_id, parent_id, title, icon, date_start, date_end, date_tz, all_day, created_at, "
      "updated_at FROM entry WHERE collection_id = 'c' AND deleted_at IS NULL ORDER BY date_start DESC, id LIMIT ?1");
  sqlite3_stmt* values = st.prepare(
      "SELECT property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM value WHERE entry_id = ?1");
  sqlite3_stmt* count = st.prepare("SELECT count(*) FROM entry WHERE collection_id = 'c' AND deleted_at IS NULL");
  std::string kept;
  for (auto _ : state) {
    size_t bytes = 0;
    int rows = 0;
    sqlite3_bind_int(entries, 1, kPage);
    while (next_row(entries)) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(entries); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(entries, c));
      sqlite3_bind_text(values, 1, reinterpret_cast<const char*>(sqlite3_column_text(entries, 0)),
                        sqlite3_column_bytes(entries, 0), SQLITE_TRANSIENT);
      // Every column the engine keeps of a value: texts copied out as the engine holds them,
      // numbers read.
      while (next_row(values)) {
        for (int c = 0; c < sqlite3_column_count(values); ++c) {
          if (sqlite3_column_type(values, c) == SQLITE_TEXT) {
            kept.assign(reinterpret_cast<const char*>(sqlite3_column_text(values, c)),
                        static_cast<size_t>(sqlite3_column_bytes(values, c)));
            bytes += kept.size();
          } else {
            benchmark::DoNotOptimize(sqlite3_column_double(values, c));
          }
        }
      }
      sqlite3_reset(values);
    }
    sqlite3_reset(entries);
    // The answer's total: the collection's entries out of the Trash.
    next_row(count);
    bytes += static_cast<size_t>(sqlite3_column_int64(count, 0));
    sqlite3_reset(count);
    if (rows != kPage) throw std::runtime_error("raw side read " + std::to_string(rows) + " entries");
    benchmark::DoNotOptimize(bytes);
  }
}

// A keyword page of query_entries at the deepest cursor the words search can serve.
void ToolKeywordPage(benchmark::State& state) {
  ReadFolder& f = folder();
  const tw::json::Value a = args(R"({"collection":"c","query":"run river","limit":49,"cursor":"150"})");
  auto first = tw::tools::call_tool_with_approval("query_entries", *f.engine, twk(), a);
  check(first);
  for (auto _ : state) {
    auto r = tw::tools::call_tool_with_approval("query_entries", *f.engine, twk(), a);
    check(r);
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(first->find("hits")->as_array().size());
}

// The engine's words search the keyword page asks for: hits up to the page's end plus one, one
// per entry, in the one collection.
void EngineKeywordSearch(benchmark::State& state) {
  ReadFolder& f = folder();
  WordsSearch request;
  request.query = "run river";
  request.collections = std::vector<std::string>{"c"};
  request.limit = 200;
  request.per_entry = 1;
  size_t hits = 0;
  for (auto _ : state) {
    auto r = host_search_words(*f.engine, twk(), request);
    if (!r) throw std::runtime_error(r.error().text());
    hits = r->size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// Under the keyword page: the same words search in plain SQLCipher, as a person writes it for
// the caller twk is (an AI: only the rows whose property id does not start with "!", and only
// entries and collections open to AI and out of the Trash), the best 200 rows by the same
// weights with both snippets, the most a keyword page may ask for (bench/plain_words_search.h).
// Both sides answer the same entries in the same order, checked before anything is timed. It
// leaves out the per-entry cap (one row per entry here), the scope (every row is of "c") and
// the property's name.
void RawKeywordRanking(benchmark::State& state) {
  ReadFolder& f = folder();
  WordsSearch request;
  request.query = "run river";
  request.collections = std::vector<std::string>{"c"};
  request.limit = 200;
  request.per_entry = 1;
  auto ours = host_search_words(*f.engine, twk(), request);
  if (!ours) throw std::runtime_error(ours.error().text());
  ReaderState& reader = f.engine->shared()->reader;
  std::lock_guard lock(reader.mu);
  Statements st(reader.conn.handle());
  sqlite3_stmt* ranked = st.prepare(plain_words_page_sql(true));
  const std::string match = search_match_text(search_query_words(request.query));
  std::vector<std::string> ids = run_plain_words_page(reader.conn.handle(), ranked, match, 200);
  std::vector<std::string> our_ids;
  for (const WordHit& h : *ours) our_ids.push_back(h.entry.id);
  if (ids != our_ids) throw std::runtime_error("the plain words search answers other entries than the engine's");
  for (auto _ : state) {
    ids = run_plain_words_page(reader.conn.handle(), ranked, match, 200);
    benchmark::DoNotOptimize(ids.data());
  }
  if (ids.size() != 200) throw std::runtime_error("the plain words search gave " + std::to_string(ids.size()) + " rows");
}

// The search_entries condition, Distance above 50, in each of the 20 collections.
tw::core::Filter distance_over_50(int collection) {
  Filter rule;
  rule.field = fmt::format("d{:02}", collection);
  rule.op = FilterOp::Gt;
  rule.value = tw::json::Value(50.0);
  Filter all;
  all.op = FilterOp::And;
  all.rules.push_back(std::move(rule));
  return all;
}

void ToolSearchEntries(benchmark::State& state) {
  ReadFolder& f = folder();
  const tw::json::Value a = args(R"({"collections":[)" +
                                 [] {
                                   std::string names;
                                   for (int c = 0; c < kCollections; ++c) {
                                     names += fmt::format("{}\"Log {}\"", c ? "," : "", c);
                                   }
                                   return names;
                                 }() +
                                 R"(],"where":[{"property":"Distance","op":"gt","value":50}]})");
  auto first = tw::tools::call_tool_with_approval("search_entries", *f.engine, twk(), a);
  check(first);
  for (auto _ : state) {
    auto r = tw::tools::call_tool_with_approval("search_entries", *f.engine, twk(), a);
    check(r);
    benchmark::DoNotOptimize(r);
  }
  state.counters["total"] = static_cast<double>(first->find("total")->as_uint());
}

// The engine's work under search_entries: the catalogue, then the 20 entries queries the tool
// sends in one read (the condition, the newest 500 of each), their entries merged newest first.
void EngineSearchEntries(benchmark::State& state) {
  ReadFolder& f = folder();
  std::vector<EntriesQuery> queries;
  for (int c = 0; c < kCollections; ++c) {
    EntriesQuery q;
    q.collection = fmt::format("k{:02}", c);
    q.filter = distance_over_50(c);
    q.limit = 500;
    queries.push_back(std::move(q));
  }
  size_t total = 0;
  for (auto _ : state) {
    auto catalogue = host_query(*f.engine, twk(), Query{CollectionsQuery{}});
    if (!catalogue) throw std::runtime_error(catalogue.error().text());
    auto answers = host_entries_queries(*f.engine, twk(), queries);
    if (!answers) throw std::runtime_error(answers.error().text());
    std::vector<EntryView> merged;
    for (QueryAnswer& answer : *answers) {
      auto& entries = std::get<EntriesAnswer>(answer).entries;
      merged.insert(merged.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
    }
    std::ranges::stable_sort(merged, [](const EntryView& a, const EntryView& b) {
      return a.ref.date_start != b.ref.date_start ? a.ref.date_start > b.ref.date_start : a.ref.id < b.ref.id;
    });
    total = merged.size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["total"] = static_cast<double>(total);
}

// The same entries in plain SQLCipher: per collection the entries whose Distance is above 50,
// newest first, at most 500, with their values; merged newest first.
void RawSearchEntries(benchmark::State& state) {
  ReadFolder& f = folder();
  ReaderState& reader = f.engine->shared()->reader;
  std::lock_guard lock(reader.mu);
  Statements st(reader.conn.handle());
  sqlite3_stmt* entries = st.prepare(
      "SELECT e.id, e.title, e.date_start, e.date_end, e.all_day, e.created_at, e.updated_at FROM entry e "
      "JOIN value v ON v.entry_id = e.id AND v.property_id = ?2 WHERE e.collection_id = ?1 AND e.deleted_at IS NULL "
      "AND v.num > 50 ORDER BY e.date_start DESC, e.id LIMIT 500");
  sqlite3_stmt* values = st.prepare(
      "SELECT property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM value WHERE entry_id = ?1");
  size_t total = 0;
  for (auto _ : state) {
    std::vector<std::pair<int64_t, std::string>> merged;
    for (int c = 0; c < kCollections; ++c) {
      const std::string collection = fmt::format("k{:02}", c);
      const std::string property = fmt::format("d{:02}", c);
      bind_text(entries, 1, collection);
      bind_text(entries, 2, property);
      while (next_row(entries)) {
        merged.emplace_back(sqlite3_column_int64(entries, 2),
                            reinterpret_cast<const char*>(sqlite3_column_text(entries, 0)));
        sqlite3_bind_text(values, 1, reinterpret_cast<const char*>(sqlite3_column_text(entries, 0)),
                          sqlite3_column_bytes(entries, 0), SQLITE_TRANSIENT);
        while (next_row(values)) benchmark::DoNotOptimize(sqlite3_column_double(values, 2));
        sqlite3_reset(values);
      }
      sqlite3_reset(entries);
    }
    std::ranges::stable_sort(merged, [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    total = merged.size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["total"] = static_cast<double>(total);
}

BENCHMARK(ToolQueryEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(AnswerOfEntries)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FloorOfAnswer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EngineQueryEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(RawEntriesAndValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ToolKeywordPage)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineKeywordSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(RawKeywordRanking)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolSearchEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineSearchEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(RawSearchEntries)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          // The tool layer is the tool less the engine's query: under a tenth of the query.
          {"query_entries (answer and its text) over the engine's query", "ToolQueryEntries/1/min_time:2.000",
           "EngineQueryEntries/min_time:2.000", 1.1},
          {"query_entries (answer) over the engine's query", "ToolQueryEntries/0/min_time:2.000",
           "EngineQueryEntries/min_time:2.000", 1.1},
          // The writer alone, the part of the tool layer that grows with the page.
          {"the answer's text from the entries over the engine's query", "AnswerOfEntries/2/min_time:2.000",
           "EngineQueryEntries/min_time:2.000", 0.1},
          {"the engine's query over plain SQLCipher", "EngineQueryEntries/min_time:2.000",
           "RawEntriesAndValues/min_time:2.000", 2},
          // search_entries: the tool beside the engine's catalogue and 20 entries queries it sends,
          // and those beside plain SQLCipher reading the same entries and values.
          {"search_entries over the engine's queries", "ToolSearchEntries", "EngineSearchEntries", 1.1},
          {"the engine's 20 entries queries over plain SQLCipher", "EngineSearchEntries", "RawSearchEntries", 2},
          // The deepest keyword page beside the engine's words search, and that beside the same
          // search in plain SQLCipher.
          {"keyword page over the engine's words search", "ToolKeywordPage", "EngineKeywordSearch", 1.1},
          {"the engine's words search over the plain words search", "EngineKeywordSearch", "RawKeywordRanking", 2},
      });
}
