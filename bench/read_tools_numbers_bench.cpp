// The aggregate tool's sum over one collection of 10,000 entries with ten number values each,
// beside the engine's aggregate query of the same request and a plain SQLCipher `SELECT sum` of
// the same values, in the same run. The tool side pays for the argument check, the catalogue,
// the collection and property lookups, the computation line and the answer; the query side for
// the engine's read (its loaded rows warm, as the tool finds them); the raw side for the values
// read straight from the value table on the engine's reader connection. The tool's own layer is
// the tool less the two engine queries it asks (the collections query behind its catalogue, and
// the sum), which AggregateToolQueries runs back to back.
//
// Each side is run twice over: once as asked the first time in a row (the engine remembers a
// query's answer until the data changes, so the tool then costs its own work alone), and once
// after a write that makes the engine compute the sum afresh.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "bench/bench_support.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"

namespace {

using namespace tw::core;
using tw::bench::Folder;

constexpr int kEntries = 10000;
constexpr int kProperties = 10;

const Actor& twk() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}

// Collection "c" ("Runs") with number properties p0..p9 and 10,000 entries with a value in each.
struct World {
  Folder folder{tw::bench::Background::stop};
  tw::json::Value arguments;
  int writes = 0;

  World() {
    tw::bench::seed_number_collection(folder, kEntries, kProperties);
    auto a = tw::json::from_text<tw::json::Value>(R"({"collection":"Runs","fn":"sum","property":"Field 0"})");
    if (!a) throw std::runtime_error(a.error().text());
    arguments = std::move(*a);
  }
  Engine& engine() { return *folder.engine; }

  // One value of another property changed through the write path: the engine's remembered
  // answers are dropped and its loaded rows brought up to date.
  void touch() {
    tw::bench::apply_one(engine(), Actor::user("dev"),
                         fmt::format(R"({{"op":"setValue","entryId":"e000001","propertyId":"p9","value":{{"num":{}}}}})",
                                     ++writes % 1000));
  }
};

World& world() {
  // Never destroyed: closing the engine from the exit handlers would run after the encryption
  // layer has shut down.
  static auto* const w = new World();
  return *w;
}

AggregateQuery sum_query() {
  return AggregateQuery{.collection = "c",
                        .property = "p0",
                        .fn = AggFn::Sum,
                        .filter = std::nullopt,
                        .range = std::nullopt,
                        .group_by = std::nullopt,
                        .tz = std::nullopt};
}

void run_tool(World& w) {
  auto r = tw::tools::call_tool("aggregate", w.engine(), twk(), w.arguments);
  if (!r) throw std::runtime_error(r.error().text());
  benchmark::DoNotOptimize(r);
}

void run_query(World& w) {
  auto a = host_query(w.engine(), twk(), Query{sum_query()});
  if (!a) throw std::runtime_error(a.error().text());
  benchmark::DoNotOptimize(a);
}

// The two engine queries one tool call asks: the collections query behind the names the call
// may see (the per-call catalogue), then the sum itself.
void run_tool_queries(World& w) {
  auto names = host_query(w.engine(), twk(), Query{CollectionsQuery{}});
  if (!names) throw std::runtime_error(names.error().text());
  benchmark::DoNotOptimize(names);
  run_query(w);
}

void AggregateTool(benchmark::State& state) {
  World& w = world();
  run_tool(w);
  for (auto _ : state) run_tool(w);
}

void AggregateQueryAlone(benchmark::State& state) {
  World& w = world();
  run_query(w);
  for (auto _ : state) run_query(w);
}

void AggregateToolQueries(benchmark::State& state) {
  World& w = world();
  run_tool_queries(w);
  for (auto _ : state) run_tool_queries(w);
}

// After a write, so that the engine sums the values again.
void AggregateToolAfterWrite(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.touch();
    state.ResumeTiming();
    run_tool(w);
  }
}

void AggregateToolQueriesAfterWrite(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.touch();
    state.ResumeTiming();
    run_tool_queries(w);
  }
}

void AggregateQueryAfterWrite(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.touch();
    state.ResumeTiming();
    run_query(w);
  }
}

// The same sum by plain SQLCipher on the engine's reader connection, under its lock: the values
// of property p0 of the collection's entries outside the Trash.
void RawSelectSum(benchmark::State& state) {
  World& w = world();
  ReaderState& reader = w.engine().shared()->reader;
  std::lock_guard lock(reader.mu);
  tw::bench::Statements st(reader.conn.handle());
  sqlite3_stmt* sum = st.prepare(
      "SELECT sum(num), count(*) FROM value WHERE property_id = 'p0' AND entry_id IN (SELECT id FROM entry WHERE "
      "collection_id = 'c' AND deleted_at IS NULL)");
  for (auto _ : state) {
    if (!tw::bench::next_row(sum)) throw std::runtime_error("no sum");
    benchmark::DoNotOptimize(sqlite3_column_double(sum, 0));
    sqlite3_reset(sum);
  }
}

BENCHMARK(AggregateTool)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AggregateToolQueries)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AggregateQueryAlone)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AggregateToolAfterWrite)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AggregateToolQueriesAfterWrite)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(AggregateQueryAfterWrite)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawSelectSum)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
