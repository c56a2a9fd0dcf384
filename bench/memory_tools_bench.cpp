// save_memory on an account whose Memory collection holds 1,200 facts, beside the apply alone of
// the commands one save writes, in the same run. The tool side pays for the memory switch, the
// catalogue, reading every fact (three pages of 500, 500 and 200), the duplicate, key and budget
// checks, the tag lookups and the answer; the apply side for the write alone.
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
#include "core/tools/memory/memory_collection.h"
#include "core/tools/memory/memory_tools.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kFacts = 1200;
constexpr int kBatch = 100;

struct MemoryFolder : Folder {
  Actor caller = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  tw::tools::ToolDef save;
  std::string profile_tag;
  std::string active_tag;
  int next = 0;

  MemoryFolder() {
    save = *tw::tools::find_tool("save_memory");
    save.schema = tw::tools::save_memory_schema;
    save.handler = tw::tools::save_memory_tool;
    // The first save makes the collection, its properties and the two tags every fact carries.
    tw::json::Value first = run(R"({"content":"Fact zero","always_in_view":false})");
    (void)first;
    const std::string& memory = tw::tools::memory_collection_id();
    auto tags = host_query(*engine, caller, Query{CollectionsQuery{}});
    if (!tags) throw std::runtime_error(tags.error().text());
    for (const auto& t : std::get<CollectionsAnswer>(*tags).tags) {
      if (t.name == "profile") profile_tag = t.id;
      if (t.name == "active") active_tag = t.id;
    }
    for (int start = 1; start < kFacts; start += kBatch) {
      std::vector<Command> batch;
      for (int i = start; i < start + kBatch && i < kFacts; ++i) append_fact(batch, memory, fmt::format("Seeded fact {}", i));
      apply(std::move(batch));
    }
  }

  void append_fact(std::vector<Command>& batch, const std::string& memory, const std::string& title) {
    std::string id = fmt::format("0190{:04x}-0000-7000-8000-{:012}", next / 100000, next);
    ++next;
    batch.push_back(command(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", id,
                                        memory, title)));
    batch.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"bool":false}}}})",
                                        id, tw::tools::kMemoryProperties[0].id)));
    batch.push_back(command(fmt::format(
        R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"json":{{"version":1}}}}}})", id,
        tw::tools::kMemoryProperties[1].id)));
    batch.push_back(command(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                        id, tw::tools::kMemoryProperties[3].id, profile_tag)));
    batch.push_back(command(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                        id, tw::tools::kMemoryProperties[4].id, active_tag)));
  }

  tw::json::Value run(const std::string& arguments) {
    auto a = tw::json::from_text<tw::json::Value>(arguments);
    if (!a) throw std::runtime_error(a.error().text());
    auto r = tw::tools::run_tool(save, *engine, caller, *a);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }

  void apply(std::vector<Command> commands) {
    auto r = apply_commands(*engine, caller, std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
};

MemoryFolder& folder() {
  static MemoryFolder f;
  return f;
}

int counter = 0;

void BM_SaveMemoryTool(benchmark::State& state) {
  MemoryFolder& f = folder();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.run(fmt::format(R"({{"content":"Tool fact {}","always_in_view":false}})", ++counter)));
  }
}

// The five commands one new fact's save writes, applied as one group by the same caller.
void BM_SaveMemoryApplyAlone(benchmark::State& state) {
  MemoryFolder& f = folder();
  for (auto _ : state) {
    std::vector<Command> batch;
    f.append_fact(batch, tw::tools::memory_collection_id(), fmt::format("Applied fact {}", ++counter));
    f.apply(std::move(batch));
  }
}

BENCHMARK(BM_SaveMemoryTool)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SaveMemoryApplyAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
