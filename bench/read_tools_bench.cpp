// The read tools over one collection of 10,000 entries with ten number values each, asked by
// twk: query_entries of a detailed page of 500 beside ToolHost::query of the same entries request
// and beside plain SQLCipher reading the same 500 entries and their values with prepared
// statements, in one run on one folder. Then a keyword page of query_entries deep in the hits
// (the words search gives at most 200 hits, so the deepest page starts at 150), and
// search_entries with a condition over 20 collections of 500 entries each.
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
#include "bench/ratio_reporter.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/actor.h"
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

// Collection "c" (Runs) with properties p0..p9, kEntries entries a minute apart, a number in
// every property and a full-text row per entry; then collections k00..k19 (Log 0 ... Log 19) with
// a Distance property and kEntriesEach entries each.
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
          "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'p{0}', (rowid * {1}) % 100 + 0.5, 'h' "
          "FROM main.entry WHERE collection_id = 'c';",
          p, 7 + p);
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
          "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'd{0:02}', rowid % 100, 'h' "
          "FROM main.entry WHERE collection_id = 'k{0:02}';",
          c, kEntriesEach);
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

const EntriesQuery kDetailedQuery{.collection = "c", .limit = kPage, .detail = ReadDetail::Detailed};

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

// The same 500 entries, newest first, and each one's values, read with prepared statements on
// the engine's reader connection under its lock.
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
  for (auto _ : state) {
    size_t bytes = 0;
    int rows = 0;
    sqlite3_bind_int(entries, 1, kPage);
    while (next_row(entries)) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(entries); ++c) bytes += static_cast<size_t>(sqlite3_column_bytes(entries, c));
      sqlite3_bind_text(values, 1, reinterpret_cast<const char*>(sqlite3_column_text(entries, 0)),
                        sqlite3_column_bytes(entries, 0), SQLITE_TRANSIENT);
      while (next_row(values)) {
        bytes += static_cast<size_t>(sqlite3_column_bytes(values, 0));
        benchmark::DoNotOptimize(sqlite3_column_double(values, 2));
      }
      sqlite3_reset(values);
    }
    sqlite3_reset(entries);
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

BENCHMARK(ToolQueryEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(AnswerOfEntries)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FloorOfAnswer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(EngineQueryEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(EngineCatalogue)->Unit(benchmark::kMillisecond);
BENCHMARK(RawEntriesAndValues)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ToolKeywordPage)->Unit(benchmark::kMillisecond);
BENCHMARK(ToolSearchEntries)->Unit(benchmark::kMillisecond);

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
      });
}
