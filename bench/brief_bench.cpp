// The brief on a large account: 10,000 Memory entries (a few of them facts always in view), an
// About me page whose 2,000 history lines are all the person's (so trusting it walks all four
// pages), 30 skills and a handful of collections. compose_brief is timed beside the host queries
// it makes, run alone in the same order, so the difference is the composing itself: the facts'
// filter and sort, the skill order, the budgets and the data blocks (target: under 20% of the
// queries).
//
// In the same run, the read of a skill through the tool framework, its after-call step
// included, beside the same read without that step.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/catalogue/builtin_skills.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/brief/brief.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lib/tool_def.h"
#include "core/tools/resolve/tool_catalogue.h"
#include "core/tools/skills/skill_records.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// With every 50th entry marked in view, 10,000 entries give 200 facts for the brief to filter out
// of the rest and sort.
constexpr int kMemoryEntries = 10000;
// BM_BriefHostQueries reads this history 500 lines at a time for at most four pages, so 2,000
// lines is the most it covers. Raise this number and the page count there has to rise with it, or
// the two benchmarks stop doing the same reads.
constexpr int kAboutMeLines = 2000;
constexpr int kSkills = 30;
// Counts loop steps, not commands: a step in the Memory loop makes two or three commands, so its
// first batch holds 500 creates, 500 checkbox values and 167 tags.
constexpr int kBatch = 500;

// The ids are fixed so that later commands and the benchmarks can name these records without
// looking them up. Memory entries use 8001 in the fourth group where these have 8000, so the two
// ranges cannot meet.
constexpr std::string_view kMemory = "01900000-0000-7000-8000-00000000c000";
constexpr std::string_view kInView = "01900000-0000-7000-8000-00000000c001";
constexpr std::string_view kCategory = "01900000-0000-7000-8000-00000000c002";
constexpr std::string_view kPage = "01900000-0000-7000-8000-00000000c003";
constexpr std::string_view kNote = "01900000-0000-7000-8000-00000000c004";
constexpr std::string_view kGoal = "01900000-0000-7000-8000-00000000c005";
constexpr std::string_view kAboutMe = "01900000-0000-7000-8000-00000000d000";

// The constructor does all the seeding, in an order that creates each tag, collection, property
// and entry before a later command names its id, and then checks the composed brief once before
// anything is timed.
struct BriefFolder : Folder {
  Actor person = Actor::user("dev");
  // Seeding writes as `person` and the timed reads go out as `caller`. Writing the About me entry
  // as `caller` instead would change whose lines its history holds, and with that how far the
  // brief walks it.
  Actor caller = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  // Set while the skills are seeded, to the id of skill 0; read_arguments builds the read
  // benchmarks' request from it.
  std::string skill_id;

  BriefFolder() {
    std::vector<Command> setup = {
        command(fmt::format(R"({{"op":"createTag","id":"{}","name":"goal"}})", kGoal)),
        command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Memory"}})", kMemory)),
    };
    // Appends to `setup` by reference, so it may only be called before `setup` is moved into apply
    // below. The properties all belong to Memory, whose createCollection already stands earlier in
    // the same batch.
    auto prop = [&](std::string_view id, std::string_view name, std::string_view kind) {
      setup.push_back(command(fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"}})", id, kMemory, name, kind)));
    };
    prop(kInView, "Always in view", "checkbox");
    prop(kCategory, "Category", "tags");
    prop(kPage, "Page", "document");
    prop(kNote, "Note", "text");
    for (int i = 0; i < 6; ++i) {
      setup.push_back(command(fmt::format(
          R"({{"op":"createCollection","id":"01900000-0000-7000-8000-0000000000{:02}","name":"Area {}","description":"What area {} holds","settings":{{"version":1,"aiInstructions":"Keep titles short."}}}})",
          i, i, i)));
    }
    const std::string skills(tw::tools::kSkillsCollectionFixedId);
    setup.push_back(command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Skills"}})", skills)));
    // The properties get the ids from the built-in table, which is what lets the setValue commands
    // below address them through find_builtin_skill_property.
    for (const BuiltinSkillProperty& p : builtin_skill_properties()) {
      // A relation is left out because the command built here carries only id, collection, name
      // and kind, with nothing to say what the relation points at.
      if (p.kind == PropertyKind::Relation) continue;
      setup.push_back(command(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"}})",
                                          p.id, skills, p.name, property_kind_name(p.kind))));
    }
    apply(std::move(setup));

    std::vector<Command> batch;
    for (int i = 0; i < kSkills; ++i) {
      // The number is padded to four digits to fill the last group of the id: skill 7 becomes
      // 0000000e0007.
      const std::string id = fmt::format("01900000-0000-7000-8000-0000000e{:04}", i);
      if (i == 0) skill_id = id;
      batch.push_back(command(
          fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Skill {}"}})", id, skills, i)));
      batch.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"When job {} comes up"}}}})",
                                          id, find_builtin_skill_property("Description")->id, i)));
      // Uses runs from 0 to 29, so no two skills tie on it.
      batch.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":{}}}}})",
                                          id, find_builtin_skill_property("Uses")->id, i)));
    }
    apply(std::move(batch));

    // Memory: every 50th entry a fact in view, the rest recalled on demand.
    for (int start = 0; start < kMemoryEntries; start += kBatch) {
      std::vector<Command> facts;
      // The second bound cuts the last batch short when kMemoryEntries is not a multiple of
      // kBatch; with 10,000 and 500 there are 20 full batches.
      for (int i = start; i < start + kBatch && i < kMemoryEntries; ++i) {
        const std::string id = fmt::format("01900000-0000-7000-8001-{:012}", i);
        facts.push_back(command(fmt::format(
            R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Remembered fact number {}"}})", id, kMemory, i)));
        // Entries out of view get an explicit false rather than no value, so the checkbox is
        // stored on all 10,000 and true on 0, 50, 100 and so on up to 9,950.
        facts.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"bool":{}}}}})",
                                            id, kInView, i % 50 == 0 ? "true" : "false")));
        // Entries 0, 3, 6 and so on up to 9,999 carry the goal tag, 3,334 in all, which mixes
        // tagged and untagged entries both among the facts in view and among the others.
        if (i % 3 == 0) {
          facts.push_back(command(fmt::format(
              R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})", id, kCategory, kGoal)));
        }
      }
      apply(std::move(facts));
    }

    // About me: its page, then 1,999 more of the person's own changes.
    apply({command(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"About me"}})", kAboutMe,
                               kMemory)),
           command(fmt::format(
               R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"I run, I read, I keep a garden."}}}})",
               kAboutMe, kPage))});
    // Counting starts at 2 because the createEntry and editDocument above are the first two
    // changes; the loop adds 1,998 more, numbered 2 to 1,999. They all set the same property of
    // the same entry, so the history grows while the entry count stays put, and each text differs
    // from the one it replaces.
    for (int start = 2; start < kAboutMeLines; start += kBatch) {
      std::vector<Command> notes;
      for (int i = start; i < start + kBatch && i < kAboutMeLines; ++i) {
        notes.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"note {}"}}}})",
                                            kAboutMe, kNote, i)));
      }
      apply(std::move(notes));
    }
    // This is the setting that BM_BriefHostQueries reads back with its SettingsQuery for "brief".
    apply({command(R"({"op":"setSetting","key":"brief","json":{"version":1,"extraNotes":"Metric units, please."}})")});

    // The brief must show the page and the facts, or the run times the wrong work.
    auto parts = tw::tools::brief_text(*engine, caller, {});
    if (!parts) throw std::runtime_error(parts.error().text());
    std::string ids;
    for (const auto& p : *parts) ids += p.id + " ";
    // Each id is followed by a space, hence the one before the closing quote. The exact comparison
    // stops the run on a missing, extra or reordered part, so a change to the brief's parts must
    // be made here too.
    if (ids != "how person skills collections permissions notes ") throw std::runtime_error("brief parts: " + ids);
  }

  // A rejected batch throws, so no benchmark goes on to time a folder that lacks part of its data.
  void apply(std::vector<Command> commands) {
    auto r = apply_commands(*engine, person, std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }

  // Asks as `caller`, the same actor compose_brief gets through its context, so both sides of the
  // ratio are answered under the same identity.
  QueryAnswer ask(const Query& q) {
    auto a = host_query(*engine, caller, q);
    if (!a) throw std::runtime_error(a.error().text());
    return std::move(*a);
  }
};

// Seeded on the first call and then shared by the four benchmarks. Each of them calls it before
// its timing loop, which keeps the long seeding out of the results.
BriefFolder& folder() {
  static BriefFolder f;
  return f;
}

void BM_ComposeBrief(benchmark::State& state) {
  BriefFolder& f = folder();
  for (auto _ : state) {
    // A new context is made on each pass, inside the timed loop here and in BM_BriefHostQueries,
    // so its cost falls on both sides of the ratio.
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, tw::tools::kBriefToolName);
    auto parts = tw::tools::compose_brief(ctx, {});
    if (!parts) throw std::runtime_error(parts.error().text());
    benchmark::DoNotOptimize(parts->data());
  }
}

// What compose_brief asks the host, in its order: the AI setup, the catalogue, the Memory
// entries, the About me page's history, the skills, the stored notes.
void BM_BriefHostQueries(benchmark::State& state) {
  BriefFolder& f = folder();
  for (auto _ : state) {
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, tw::tools::kBriefToolName);
    benchmark::DoNotOptimize(f.ask(Query{AiSetupQuery{}}));
    auto cat = tw::tools::context_catalogue(ctx);
    if (!cat) throw std::runtime_error(cat.error().text());
    auto memory = tw::tools::read_collection_entries(ctx, kMemory, 20);
    if (!memory) throw std::runtime_error(memory.error().text());
    std::optional<int64_t> before;
    // Walks the history from page to page: `before` starts empty, and each answer's
    // next_before_seq becomes the bound of the next query. An empty one means nothing is left and
    // ends the loop early. The query is built anew each time because it is moved into the call.
    for (int page = 0; page < 4; ++page) {
      LogQuery q;
      q.entry = std::string(kAboutMe);
      q.limit = 500;
      q.before_seq = before;
      QueryAnswer a = f.ask(Query{std::move(q)});
      before = std::get<LogAnswer>(a).next_before_seq;
      if (!before) break;
    }
    auto skills = tw::tools::read_collection_entries(ctx, tw::tools::kSkillsCollectionFixedId, 20);
    if (!skills) throw std::runtime_error(skills.error().text());
    benchmark::DoNotOptimize(f.ask(Query{SettingsQuery{std::string("brief")}}));
  }
}

const tw::tools::ToolDef& read_def() {
  // The lookup is done once and kept, because BM_ReadWithAfterCall calls read_def inside its timed
  // loop.
  static const tw::tools::ToolDef* def = tw::tools::find_tool("read");
  return *def;
}

tw::json::Value read_arguments() {
  auto a = tw::json::from_text<tw::json::Value>(fmt::format(R"({{"entry":"{}"}})", folder().skill_id));
  if (!a) throw std::runtime_error(a.error().text());
  return std::move(*a);
}

// The read through the framework: the argument check, the handler and the after-call step.
void BM_ReadWithAfterCall(benchmark::State& state) {
  BriefFolder& f = folder();
  const tw::json::Value args = read_arguments();
  for (auto _ : state) {
    auto r = tw::tools::run_tool(read_def(), *f.engine, f.caller, args);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(*r);
  }
}

// The same read without the after-call step.
void BM_ReadAlone(benchmark::State& state) {
  BriefFolder& f = folder();
  const tw::json::Value args = read_arguments();
  const tw::tools::ToolDef& def = read_def();
  for (auto _ : state) {
    // Does by hand the argument check and the handler call that run_tool also does, so that what
    // remains between the two read benchmarks is mainly the after-call step. The handler takes the
    // checked arguments, not the raw ones, so the check has to come first.
    auto checked = tw::tools::check_tool_args(def.name, args, *tw::tools::checked_input_schema(def));
    if (!checked) throw std::runtime_error(checked.error().text());
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, def.name);
    auto r = def.handler(ctx, *checked);
    if (!r) throw std::runtime_error(r.error().text());
    benchmark::DoNotOptimize(*r);
  }
}

// MeasureProcessCPUTime counts the CPU time of all the process's threads, and UseRealTime lets
// wall time decide the number of iterations. Both also add to the benchmark's name, giving the
// /process_time/real_time endings that main looks up.
BENCHMARK(BM_ComposeBrief)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BriefHostQueries)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReadWithAfterCall)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ReadAlone)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// The names must match the registered ones to the letter, endings included. The 1.2 is the 20%
// target as a ratio: queries of 10 ms leave room for a brief of up to 12 ms.
int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"compose_brief beside its host queries", "BM_ComposeBrief/process_time/real_time",
        "BM_BriefHostQueries/process_time/real_time", 1.2},
       {"read with its after-call step beside the read alone", "BM_ReadWithAfterCall/process_time/real_time",
        "BM_ReadAlone/process_time/real_time", 0}});
}
