// move_entries_to_collection of 1,000 entries (of 10,000) beside apply_commands of the same
// prepared move, in the same run. Each iteration moves the next block of 1,000 into the
// collection it is not in, so both sides always move real entries with their values. The tool
// side pays for the argument check of 1,000 ids, the catalogue, the collection lookup, the
// command and the answer on top of the apply; the catalogue load is measured apart as well.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 10000;
constexpr int kBlock = 1000;
constexpr int kBlocks = kEntries / kBlock;
constexpr std::string_view kFrom = "01900000-0000-7000-8000-000000000001";
constexpr std::string_view kTo = "01900000-0000-7000-8000-000000000002";

// Distance and Note of the first collection are 0 and 1, of the second 2 and 3.
std::string property_id(int i) { return fmt::format("01920000-0000-7000-8000-{:012}", i); }
std::string entry_id(int i) { return fmt::format("01910000-0000-7000-8000-{:012}", i); }

struct MoveFolder : Folder {
  Actor caller = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  // Which collection each block is in now: false the first, true the second.
  std::array<bool, kBlocks> moved{};
  int next_block = 0;

  MoveFolder() {
    std::vector<Command> setup;
    int n = 0;
    for (auto [id, name] : {std::pair{kFrom, "Runs"}, std::pair{kTo, "Walks"}}) {
      setup.push_back(command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"{}"}})", id, name)));
      setup.push_back(command(
          fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Distance","kind":"number"}})",
                      property_id(n++), id)));
      setup.push_back(
          command(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Note","kind":"text"}})",
                              property_id(n++), id)));
    }
    apply(std::move(setup));
    for (int start = 0; start < kEntries; start += kBlock) {
      std::vector<Command> batch;
      for (int i = start; i < start + kBlock; ++i) {
        const std::string id = entry_id(i);
        batch.push_back(command(
            fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Run {}"}})", id, kFrom, i)));
        batch.push_back(
            command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})", id,
                                property_id(0), i % 42)));
        batch.push_back(
            command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"note {}"}}}})",
                                id, property_id(1), i)));
      }
      apply(std::move(batch));
    }
  }

  void apply(std::vector<Command> commands) {
    auto r = apply_commands(*engine, caller, std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }

  // The next block's ids and the collection it goes to; the block counts as moved from now on.
  std::pair<std::vector<std::string>, std::string_view> take_block() {
    const int b = next_block;
    next_block = (next_block + 1) % kBlocks;
    std::vector<std::string> ids;
    ids.reserve(kBlock);
    for (int i = b * kBlock; i < (b + 1) * kBlock; ++i) ids.push_back(entry_id(i));
    moved[b] = !moved[b];
    return {std::move(ids), moved[b] ? kTo : kFrom};
  }
};

MoveFolder& folder() {
  static MoveFolder f;
  return f;
}

void BM_MoveEntriesTool(benchmark::State& state) {
  MoveFolder& f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto [ids, to] = f.take_block();
    tw::json::Array entries(ids.begin(), ids.end());
    tw::json::Value args = tw::json::Object{{"collection", std::string(to)}, {"entries", std::move(entries)}};
    state.ResumeTiming();
    auto r = tw::tools::call_tool("move_entries_to_collection", *f.engine, f.caller, args);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(*r);
  }
}

// The same move as the tool builds it, prepared before the clock runs.
void BM_MoveEntriesApplyAlone(benchmark::State& state) {
  MoveFolder& f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    auto [ids, to] = f.take_block();
    MoveToCollection move;
    move.ids = std::move(ids);
    move.collection_id = std::string(to);
    std::vector<Command> commands;
    commands.emplace_back(std::move(move));
    state.ResumeTiming();
    f.apply(std::move(commands));
  }
}

// The one collections query every tool call pays once before it resolves a name.
void BM_ToolCatalogueLoad(benchmark::State& state) {
  MoveFolder& f = folder();
  for (auto _ : state) {
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, "move_entries_to_collection");
    auto cat = tw::tools::load_tool_catalogue(ctx);
    if (!cat) throw std::runtime_error(cat.error().text());
    benchmark::DoNotOptimize(*cat);
  }
}

BENCHMARK(BM_MoveEntriesTool)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_MoveEntriesApplyAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ToolCatalogueLoad)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
