// The setup-pack tools beside the work underneath them, in the same run:
// - make_setup of 10 collections on an account of 100,000 entries, beside host_snapshot alone
//   (the one account read it makes). Target: within 1.2x.
// - install_setup of a pack of about 500 KB (40 collections, 400 properties, long descriptions and
//   settings), beside apply_commands of the same planned commands. Target: within 1.5x.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/book_account.h"
#include "bench/ratio_reporter.h"
#include "core/json/write.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_def.h"
#include "core/tools/setup/account_index.h"
#include "core/tools/setup/install_checks.h"
#include "core/tools/setup/install_plan.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// Times two setup tools, each paired with the engine call it is measured against, and hands the
// pairs to run_with_ratios with their limits. Tools are looked up with tool and called through run
// under the one actor from caller, which the engine calls use as well. The two make_setup
// benchmarks share the account seeded by books, while the two install benchmarks each open a
// Folder of their own and keep adding to it. A failing call throws, so no figure comes from work
// that did not succeed.
const Actor& caller() {
  static const Actor a = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  return a;
}

// Both an unknown name and a tool that is listed but not built end in an exception. The benchmarks
// call this before their loops, so the lookup is not timed.
const tw::tools::ToolDef& tool(std::string_view name) {
  const tw::tools::ToolDef* t = tw::tools::find_tool(name);
  if (t == nullptr || !t->built()) throw std::runtime_error(fmt::format("{} is not built", name));
  return *t;
}

// Turns a failed result into an exception carrying the error's text, and moves the value out of a
// successful one so that no copy of it is timed.
tw::json::Value run(const tw::tools::ToolDef& t, Engine& engine, const tw::json::Value& args) {
  auto r = tw::tools::run_tool(t, engine, caller(), args);
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

// The Folder base is constructed first, so its engine is there when this body seeds it. The id
// function writes the kind as four hex digits and the number as twelve decimal ones: kind 1 and
// number 42 give 01900001-0000-7000-8000-000000000042.
struct BooksFolder : Folder {
  BooksFolder() {
    seed_book_account(
        *engine, Actor::user("dev"), 10, 100'000,
        [](int kind, int n) { return fmt::format("0190{:04x}-0000-7000-8000-{:012}", kind, n); },
        [](int n) { return fmt::format("Notes of book {}: a line or two of plain text.", n); });
  }
};

// Seeding 100,000 entries is slow, and the library may call a benchmark function several times
// while it settles on an iteration count. The static makes the account once, on the first call,
// and both users make that call before their loops start.
BooksFolder& books() {
  static BooksFolder f;
  return f;
}

void BM_MakeSetupTenCollections(benchmark::State& state) {
  BooksFolder& f = books();
  tw::json::Array names;
  for (int c = 0; c < 10; ++c) names.emplace_back(fmt::format("Shelf {}", c));
  tw::json::Value args = tw::json::Object{};
  args.set("collections", tw::json::Value(std::move(names)));
  args.set("name", "Shelves");
  const auto& make = tool("make_setup");
  for (auto _ : state) benchmark::DoNotOptimize(run(make, *f.engine, args));
}

void BM_SnapshotAlone(benchmark::State& state) {
  BooksFolder& f = books();
  for (auto _ : state) {
    auto s = host_snapshot(*f.engine, caller());
    if (!s) throw std::runtime_error(s.error().text());
    // Using the entry count keeps the compiler from treating the snapshot as an unused result.
    benchmark::DoNotOptimize(s->entries.size());
  }
}

// 40 collections of 10 properties (a tags property with 20 options among them), each with a
// description and views that bring the compact pack to about 500 KB.
tw::json::Value big_pack() {
  tw::json::Value pack = tw::json::Object{};
  pack.set("format", "tarnwick-setup");
  pack.set("version", 1);
  pack.set("name", "Big setup");
  tw::json::Array tags;
  // The keys tag-0 to tag-19 made here are the ones the tagOptions, the collections' tags and the
  // view filters refer to, so these lists have to change together.
  for (int t = 0; t < 20; ++t) {
    tags.push_back(tw::json::Object{{"key", fmt::format("tag-{}", t)}, {"name", fmt::format("Tag {}", t)}});
  }
  pack.set("tags", tw::json::Value(std::move(tags)));
  tw::json::Array collections;
  // Carries most of the size: 11,000 characters in each of 40 descriptions make 440,000 bytes, and
  // the properties and views supply the rest. Changing it can push the pack outside the range
  // checked in install_args.
  const std::string words(11'000, 'w');
  for (int c = 0; c < 40; ++c) {
    // The key is part of the @pack references below. For shelf-3, the filter field becomes
    // @pack:p:shelf-3/p0, which names that collection's own first property.
    const std::string key = fmt::format("shelf-{}", c);
    tw::json::Array properties;
    for (int p = 0; p < 10; ++p) {
      tw::json::Value property = tw::json::Object{
          {"key", fmt::format("p{}", p)}, {"name", fmt::format("Field {}", p)}, {"kind", p == 0 ? "tags" : "text"}};
      // Only p0 is of kind tags, so it alone gets options. The view filters test this same
      // property.
      if (p == 0) {
        tw::json::Array options;
        for (int t = 0; t < 20; ++t) options.emplace_back(fmt::format("tag-{}", t));
        property.set("tagOptions", tw::json::Value(std::move(options)));
      }
      properties.push_back(std::move(property));
    }
    tw::json::Array views;
    for (int v = 0; v < 4; ++v) {
      views.push_back(tw::json::Object{{"id", fmt::format("@pack:v:{}/view-{}", key, v)},
                                       {"name", fmt::format("View {}", v)},
                                       {"kind", "table"},
                                       {"filters", tw::json::Array{tw::json::Object{
                                                       {"field", fmt::format("@pack:p:{}/p0", key)},
                                                       {"op", "contains"},
                                                       {"value", "@pack:t:tag-1"}}}}});
    }
    tw::json::Value settings = tw::json::Object{{"version", 1}, {"views", tw::json::Value(std::move(views))}};
    collections.push_back(tw::json::Object{{"key", key},
                                           {"name", fmt::format("Shelf {}", c)},
                                           {"description", fmt::format("About @pack:c:{}: {}", key, words)},
                                           {"settings", std::move(settings)},
                                           {"tags", tw::json::Array{"tag-2"}},
                                           {"properties", tw::json::Value(std::move(properties))}});
  }
  pack.set("collections", tw::json::Value(std::move(collections)));
  return pack;
}

// Built once and then shared by both install benchmarks, so they work from the same pack.
const tw::json::Value& install_args() {
  static const tw::json::Value args = [] {
    tw::json::Value a = tw::json::Object{};
    tw::json::Value pack = big_pack();
    const size_t bytes = tw::json::to_text(pack).size();
    // Guards the size of the workload: an edit to big_pack that takes the compact text below
    // 480,000 bytes or above 524,288 (512 times 1024) stops the run instead of quietly changing
    // what is compared. It is measured before the pack is moved into the arguments.
    if (bytes < 480'000 || bytes > 524'288) throw std::runtime_error(fmt::format("pack of {} bytes", bytes));
    a.set("pack", std::move(pack));
    a.set("same_name", "new");
    return a;
  }();
  return args;
}

void BM_InstallSetupBigPack(benchmark::State& state) {
  Folder f;
  const auto& install = tool("install_setup");
  // Every iteration installs the same pack into the same folder, so the account grows as the loop
  // goes on.
  for (auto _ : state) benchmark::DoNotOptimize(run(install, *f.engine, install_args()));
}

// The same planned commands applied alone; planning and reading them back are outside the timer.
void BM_InstallApplyAlone(benchmark::State& state) {
  Folder f;
  // Checked once, outside the loop; each iteration then plans from this one checked pack.
  auto pack = tw::tools::read_checked_pack(*install_args().find("pack"));
  if (!pack) throw std::runtime_error(pack.error().text());
  // Planning against an empty index keeps the plan independent of what earlier iterations have put
  // into the folder.
  const tw::tools::AccountIndex empty;
  for (auto _ : state) {
    state.PauseTiming();
    // A new plan is needed each time, because apply_commands is given the commands by move and
    // they cannot be used again.
    auto plan = tw::tools::plan_setup_install(*pack, empty, false, "UTC", 1'750'000'000'000);
    auto commands = tw::tools::read_planned_commands(plan.commands);
    if (!commands) throw std::runtime_error(commands.error().text());
    state.ResumeTiming();
    auto r = apply_commands(*f.engine, caller(), std::nullopt, std::move(*commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
}

// These two settings add /process_time/real_time to the reported name, which main has to spell out
// in full. Process CPU time also counts work done on other threads, and real time decides how many
// iterations run.
BENCHMARK(BM_MakeSetupTenCollections)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_SnapshotAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_InstallSetupBigPack)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_InstallApplyAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// Each row holds a label, the measured benchmark, its base and the highest ratio aimed for. With
// 1.2, a snapshot of 100 ms leaves make_setup 120 ms. The names must match the registered ones
// exactly, suffixes included, so renaming a benchmark means changing them here too.
int main(int argc, char** argv) {
  return run_with_ratios(
      argc, argv,
      {{"make_setup of 10 collections / host_snapshot", "BM_MakeSetupTenCollections/process_time/real_time",
        "BM_SnapshotAlone/process_time/real_time", 1.2},
       {"install_setup of a 500 KB pack / apply_commands", "BM_InstallSetupBigPack/process_time/real_time",
        "BM_InstallApplyAlone/process_time/real_time", 1.5}});
}
