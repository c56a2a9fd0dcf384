// The tool layer around the engine's queries, on an account of 200 collections and 2,000
// properties (100 of them in the Trash) with 50 settings documents: call_tool of list_trash and
// of get_setting (one key, and the key list) beside the very queries those calls make, in the
// same run, and the tools/list answer (every listed tool's catalogue entry with its schema).
//
// The tool side pays for the name lookup, the schema build and argument check, the context, the
// answer's JSON and, for list_trash, the collection names; the query side for the reads alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_def.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kCollections = 200;
constexpr int kPropertiesEach = 10;
constexpr int kTrashed = 100;
constexpr int kSettings = 50;

std::string id_of(char kind, int n) { return fmt::format("0189{}000-0000-7000-8000-{:012}", kind, n); }

struct ToolFolder : Folder {
  Actor caller = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");

  ToolFolder() {
    std::vector<Command> batch;
    for (int c = 0; c < kCollections; ++c) {
      batch.push_back(command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Collection {}"}})", id_of('c', c), c)));
      for (int p = 0; p < kPropertiesEach; ++p) {
        batch.push_back(command(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Field {}","kind":"number"}})",
                                            id_of('p', c * kPropertiesEach + p), id_of('c', c), p)));
      }
    }
    for (int s = 0; s < kSettings; ++s) {
      batch.push_back(command(fmt::format(R"({{"op":"setSetting","key":"Hubs/Hub {}","json":{{"version":1,"n":{}}}}})", s, s)));
    }
    batch.push_back(command(R"({"op":"setSetting","key":"theme","json":{"version":1,"mode":"dark"}})"));
    apply(std::move(batch));
    std::vector<Command> trash;
    for (int p = 0; p < kTrashed; ++p) {
      trash.push_back(command(fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", id_of('p', p * 7))));
    }
    apply(std::move(trash));
  }

  void apply(std::vector<Command> commands) {
    auto r = apply_commands(*engine, Actor::user("dev"), std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
};

ToolFolder& folder() {
  static ToolFolder f;
  return f;
}

tw::json::Value args(std::string_view text) {
  auto v = tw::json::from_text<tw::json::Value>(text);
  if (!v) throw std::runtime_error(v.error().text());
  return *v;
}

void call(benchmark::State& state, std::string_view tool, std::string_view arguments) {
  ToolFolder& f = folder();
  const tw::json::Value a = args(arguments);
  for (auto _ : state) {
    auto r = tw::tools::call_tool(tool, *f.engine, f.caller, a);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(r);
  }
}

void query(benchmark::State& state, std::vector<Query> queries) {
  ToolFolder& f = folder();
  for (auto _ : state) {
    for (const Query& q : queries) {
      auto r = host_query(*f.engine, f.caller, q);
      if (!r) throw std::runtime_error(r.error().text());
      benchmark::DoNotOptimize(r);
    }
  }
}

void BM_ListTrashTool(benchmark::State& state) { call(state, "list_trash", "{}"); }
// The reads list_trash makes: the whole Trash and the collection names (no chat is trashed, so
// no agents list).
void BM_ListTrashQueries(benchmark::State& state) {
  query(state, {Query{TrashQuery{100000}}, Query{CollectionsQuery{}}});
}
void BM_GetSettingTool(benchmark::State& state) { call(state, "get_setting", R"({"key":"theme"})"); }
void BM_GetSettingQuery(benchmark::State& state) { query(state, {Query{SettingsQuery{"theme"}}}); }
void BM_GetSettingKeysTool(benchmark::State& state) { call(state, "get_setting", "{}"); }
void BM_GetSettingKeysQuery(benchmark::State& state) { query(state, {Query{SettingsQuery{}}}); }

// tools/list: the catalogue entry of every listed tool, schemas built afresh.
void BM_ToolsList(benchmark::State& state) {
  size_t entries = 0;
  for (auto _ : state) {
    tw::json::Array list;
    for (const tw::tools::ToolDef* t : tw::tools::listed_tools()) list.push_back(tw::tools::tool_catalogue_entry(*t));
    entries = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
}
// Every name of the catalogue, built or not, for the size of the full answer.
void BM_ToolsListAllNames(benchmark::State& state) {
  size_t entries = 0;
  for (auto _ : state) {
    tw::json::Array list;
    for (const tw::tools::ToolDef& t : tw::tools::all_tools()) list.push_back(tw::tools::tool_catalogue_entry(t));
    entries = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.counters["entries"] = static_cast<double>(entries);
}

BENCHMARK(BM_ListTrashTool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListTrashQueries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSettingTool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSettingQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSettingKeysTool)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetSettingKeysQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolsList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToolsListAllNames)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
