// resolve_block over a Food collection of 50,000 entries (one number each, spread over the 60
// days up to 5 March 2026), beside a flat loop that computes the same numbers from plain arrays,
// in the same run.
//
// - DashboardWarmResolve: a stat block (its total over last_7d and the total of the week before)
//   and a daily line over last_30d (30 bucket sums), both answered with the engine's loaded rows
//   and their number columns warm, as a dashboard finds them when it is shown again. The caller
//   is twk, which acts for an AI: no answer is remembered for it, so every query is worked out.
// - FlatLoopSameNumbers: the same total, previous total and 30 bucket sums from 50,000 (day,
//   value) pairs already in two arrays. It leaves out reading the rows; the warm resolve does
//   not read them either, so the two differ by what block resolution itself costs.
// - DashboardColdResolve: the same two blocks after a write, so that the engine computes every
//   answer afresh; beside it RawRowsThenLoop reads the same rows with plain SQLCipher on the
//   engine's reader connection and then runs the flat loop.
// - DashboardYearOverFiveCollections: a daily line over last_12mo whose source names five
//   collections; each collection costs two aggregate queries (the total and the previous
//   total) and one trend query, so 15 queries ("queries" counter).
// - ValidateTwoHundredTiles: validate_dashboard of a 200-tile text.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "bench/bench_support.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"

namespace {

using namespace tw::core;
using tw::bench::Folder;

constexpr int kEntries = 50000;
constexpr int kDays = 60;
constexpr int kCollections = 5;
constexpr int kYearEntries = 2000;  // per collection of the five
constexpr int64_t kDayMs = 86400000;

const Actor& twk() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}

int64_t day_ms(int y, int m, int d) { return tw::pure::days_from_civil(y, m, d) * kDayMs; }

// The first of the 60 days: 5 January 2026 (the last is 5 March).
const int64_t kFirstDayMs = day_ms(2026, 1, 5);
const int64_t kTodayDay = tw::pure::days_from_civil(2026, 3, 5);

tw::json::Value args_of(const std::string& text) {
  auto a = tw::json::from_text<tw::json::Value>(text);
  if (!a) throw std::runtime_error(a.error().text());
  return std::move(*a);
}

std::string chart_args(std::string_view kind, std::string_view source, std::string_view preset) {
  return fmt::format(
      R"({{"chart":{{"kind":"{}","granularity":"day","source":{},"measure":{{"agg":"sum","property_id":"kcal"}},"range":{{"preset":"{}"}}}},"today":"2026-03-05","tz":"UTC"}})",
      kind, source, preset);
}

struct World {
  Folder folder{tw::bench::Background::stop};
  tw::json::Value stat, line, year, validate;
  int writes = 0;

  World() {
    folder.seed(
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) VALUES ('f', 'Food', 'a0', "
        "'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
        "updated_at) VALUES ('kcal', 'f', 'Calories', 'number', '{}', 'a0', 'h', 1, 1);");
    // Entry i falls on day i % 60 at a time of day of its own.
    folder.seed(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {0}) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
        "SELECT printf('e%06d', i), 'f', printf('Meal %d', i), {1} + (i % {2}) * {3} + (i * 997) % {3}, 'a0', 'h', "
        "1, 1 FROM n;",
        kEntries, kFirstDayMs, kDays, kDayMs));
    folder.seed(
        "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'kcal', (rowid * 7) % 100, 'h' FROM "
        "main.entry WHERE collection_id = 'f';");
    std::string ids;
    for (int c = 0; c < kCollections; ++c) {
      folder.seed(fmt::format(
          "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) VALUES ('g{0}', 'Log {0}', "
          "'b{0}', 'h', 1, 1);"
          "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
          "updated_at) VALUES ('kcal{0}', 'g{0}', 'Calories', 'number', '{{}}', 'a0', 'h', 1, 1);"
          "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {1}) "
          "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
          "SELECT printf('g{0}-%05d', i), 'g{0}', printf('Log %d', i), {2} - (i % 365) * {3}, 'a0', 'h', 1, 1 FROM n;"
          "INSERT INTO main.value (entry_id, property_id, num, hlc) SELECT id, 'kcal{0}', rowid % 50, 'h' FROM "
          "main.entry WHERE collection_id = 'g{0}';",
          c, kYearEntries, day_ms(2026, 3, 5) + 43200000, kDayMs));
      ids += fmt::format("{}\"g{}\"", c == 0 ? "" : ",", c);
    }
    stat = args_of(chart_args("stat", R"({"mode":"collection","collection_id":"f"})", "last_7d"));
    line = args_of(chart_args("line", R"({"mode":"collection","collection_id":"f"})", "last_30d"));
    year = args_of(fmt::format(
        R"({{"chart":{{"kind":"line","granularity":"day","source":{{"mode":"collections","collection_ids":[{}]}},"measure":{{"agg":"sum","property_id":"kcal0","property_ids":{{"g0":"kcal0","g1":"kcal1","g2":"kcal2","g3":"kcal3","g4":"kcal4"}}}},"range":{{"preset":"last_12mo"}}}},"today":"2026-03-05","tz":"UTC"}})",
        ids));
    std::string text;
    for (int t = 0; t < 200; ++t) {
      text += fmt::format(
          "<!-- tile: x=1 y={} w=6 h=4 -->\n```twk-chart\n"
          R"({{"kind":"bar","granularity":"day","source":{{"mode":"collection","collection_id":"f"}},"measure":{{"agg":"sum","property_id":"kcal"}},"range":{{"preset":"last_30d"}}}})"
          "\n```\n",
          1 + 4 * t);
    }
    validate = tw::json::Value();
    validate.set("dashboard", text);
  }
  Engine& engine() { return *folder.engine; }

  void touch() {
    tw::bench::apply_one(engine(), Actor::user("dev"),
                         fmt::format(R"({{"op":"setValue","entryId":"e000001","propertyId":"kcal","value":{{"num":{}}}}})",
                                     ++writes % 100));
  }
};

World& world() {
  // Never destroyed: closing the engine from the exit handlers would run after the encryption
  // layer has shut down.
  static auto* const w = new World();
  return *w;
}

void resolve(World& w, const tw::json::Value& args) {
  auto r = tw::tools::call_tool("resolve_block", w.engine(), twk(), args);
  if (!r) throw std::runtime_error(r.error().text());
  benchmark::DoNotOptimize(r);
}

void resolve_both(World& w) {
  resolve(w, w.stat);
  resolve(w, w.line);
}

// The flat side's pairs: each entry's day number (days since 1970, UTC) and its value.
struct Pairs {
  std::vector<int64_t> days;
  std::vector<double> values;
};

struct FlatNumbers {
  double total = 0, previous = 0;
  double buckets[30] = {};
};

FlatNumbers flat_loop(const Pairs& p) {
  FlatNumbers out;
  const int64_t week_first = kTodayDay - 6, previous_first = kTodayDay - 13, month_first = kTodayDay - 29;
  for (size_t i = 0; i < p.days.size(); ++i) {
    const int64_t d = p.days[i];
    const double v = p.values[i];
    if (d >= week_first && d <= kTodayDay) out.total += v;
    if (d >= previous_first && d < week_first) out.previous += v;
    if (d >= month_first && d <= kTodayDay) out.buckets[d - month_first] += v;
  }
  return out;
}

Pairs read_pairs(sqlite3_stmt* rows) {
  Pairs p;
  p.days.reserve(kEntries);
  p.values.reserve(kEntries);
  while (tw::bench::next_row(rows)) {
    const int64_t ms = sqlite3_column_int64(rows, 0);
    p.days.push_back(ms >= 0 ? ms / kDayMs : (ms - kDayMs + 1) / kDayMs);
    p.values.push_back(sqlite3_column_double(rows, 1));
  }
  sqlite3_reset(rows);
  return p;
}

constexpr const char* kRowsSql =
    "SELECT e.date_start, v.num FROM entry e JOIN value v ON v.entry_id = e.id AND v.property_id = 'kcal' WHERE "
    "e.collection_id = 'f' AND e.deleted_at IS NULL";

void DashboardWarmResolve(benchmark::State& state) {
  World& w = world();
  resolve_both(w);
  for (auto _ : state) resolve_both(w);
}

void FlatLoopSameNumbers(benchmark::State& state) {
  World& w = world();
  Pairs pairs;
  {
    ReaderState& reader = w.engine().shared()->reader;
    std::lock_guard lock(reader.mu);
    tw::bench::Statements st(reader.conn.handle());
    pairs = read_pairs(st.prepare(kRowsSql));
  }
  for (auto _ : state) benchmark::DoNotOptimize(flat_loop(pairs));
}

void DashboardColdResolve(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.touch();
    state.ResumeTiming();
    resolve_both(w);
  }
}

void RawRowsThenLoop(benchmark::State& state) {
  World& w = world();
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* rows = st.prepare(kRowsSql);
  for (auto _ : state) benchmark::DoNotOptimize(flat_loop(read_pairs(rows)));
}

void DashboardYearOverFiveCollections(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.touch();
    state.ResumeTiming();
    resolve(w, w.year);
  }
  state.counters["queries"] = 3 * kCollections;
}

void ValidateTwoHundredTiles(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    auto r = tw::tools::call_tool("validate_dashboard", w.engine(), twk(), w.validate);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(DashboardWarmResolve)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(FlatLoopSameNumbers)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DashboardColdResolve)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawRowsThenLoop)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DashboardYearOverFiveCollections)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ValidateTwoHundredTiles)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
