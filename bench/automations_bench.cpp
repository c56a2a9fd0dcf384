// Automations in the write path and in scheduled updates. One-command writes (a setValue on one
// entry) with 0, 10 and 100 automations loaded, none of them matching or one matching, each
// beside the same write with no automations at all: what looking for change-triggered
// automations costs a person's write. And a scheduled update of 10,000 entries beside
// apply_commands of the same 10,000 setValue commands in one batch: what finding the entries,
// judging the rule and the per-entry savepoints cost over the plain writes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/automations/loading.h"
#include "core/tarnwick-core/automations/runner.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tarnwick-core/write/writer.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// Both sides of the scheduled comparison use this count, so the ratio sets equal numbers of writes
// against each other.
constexpr int kEntries = 10'000;

// Collection "c" with the text properties "status" and "note", and `entries` entries.
struct TaskFolder : Folder {
  // The base is built with its default argument, so the engine's background threads keep running
  // beside the measurements.
  explicit TaskFolder(int entries) {
    std::string sql =
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Tasks', 'a0', 'h', 1, 1);"
        "INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
        "VALUES ('status', 'c', 'Status', 'text', 'a0', 'h', 1, 1), ('note', 'c', 'Note', 'text', 'a1', 'h', 1, 1);";
    // The recursive select counts from 0 to entries - 1: 100 gives e000000 to e000099. Its first
    // row does not depend on the count, so 0 would still insert one entry. Zero-padding makes the
    // order keys sort as text in number order.
    sql += fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < {}) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
        "SELECT printf('e%06d', i), 'c', 'Task ' || i, 1, printf('a%06d', i), 'h', 1, 1 FROM n;",
        entries);
    seed(sql);
    // The base class has already opened the engine by now, so its device id can be read here.
    me = Actor::user(engine->device_id());
  }
  // The document is pasted in unquoted as a JSON value and the key without escaping, so callers
  // must pass valid JSON and a key that needs no escapes.
  void save(const std::string& key, const std::string& document) {
    auto r = apply_commands(*engine, me, std::nullopt,
                            {command(fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, document))});
    if (!r) throw std::runtime_error(r.error().text());
  }
  Actor me;
};

// `loaded` automations watching "note" (so never matching a change of "status"), and, when
// `matching`, one more that watches "status" and sets "note".
void load_automations(TaskFolder& f, int loaded, bool matching) {
  for (int i = 0; i < loaded; ++i) {
    f.save(fmt::format("Automations/w{:03}", i),
           fmt::format(R"({{"version":1,"id":"w{:03}","name":"Watch {}","enabled":true,"collectionId":"c",)"
                       R"("when":{{"changed":"note","to":"never"}},"then":[{{"op":"setValue","key":"status","value":"x"}}]}})",
                       i, i));
  }
  // This one writes "seen" to the property the others watch, which differs from the "never" they
  // name, so its own write does not meet their condition either.
  if (matching) {
    f.save("Automations/match",
           R"({"version":1,"id":"match","name":"Match","enabled":true,"collectionId":"c","when":{"changed":"status"},)"
           R"("then":[{"op":"setValue","key":"note","value":"seen"}]})");
  }
}

// The first argument is the number of automations that do not match, the second a flag for the
// matching one. Seeding and loading happen before the loop and are not timed.
void OneCommandWrite(benchmark::State& state) {
  TaskFolder f(100);
  load_automations(f, static_cast<int>(state.range(0)), state.range(1) != 0);
  int n = 0;
  for (auto _ : state) {
    // The counter changes the text each time (s0, s1, s2), so no write repeats the value before
    // it. Formatting and parsing the command are timed, alike for all argument pairs.
    auto batch = {command(fmt::format(R"({{"op":"setValue","entryId":"e000001","propertyId":"status","value":{{"text":"s{}"}}}})", n++))};
    auto r = apply_commands(*f.engine, f.me, std::nullopt, batch);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
// The pair {0, 0} is the baseline of every one-command ratio in main. Arguments and repetitions
// become part of the benchmark's name, so a change here must be carried into the names there.
BENCHMARK(OneCommandWrite)
    ->Args({0, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({0, 1})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

std::string update_document(int round) {
  return fmt::format(R"({{"version":1,"id":"bulk","name":"Bulk","enabled":true,"collectionId":"c","trigger":"schedule",)"
                     R"("then":[{{"op":"setValue","key":"note","value":"v{}"}}]}})",
                     round);
}

void ScheduledUpdateOf10000(benchmark::State& state) {
  TaskFolder f(kEntries);
  int round = 0;
  for (auto _ : state) {
    // Saving and loading the automation stay off the clock; only the run itself is timed.
    state.PauseTiming();
    f.save("Automations/bulk", update_document(round));
    auto automation = f.engine->read([&](Connection& c) { return automations::load_automation(c, "Automations/bulk"); });
    if (!automation) throw std::runtime_error(automation.error().text());
    // The slot is one millisecond past a clock reading taken after the save: a reading of 1000
    // gives the number 1001 and the text "1001".
    const int64_t now = tw::platform::wall_clock_ms() + 1;
    const automations::RunSlot slot{std::to_string(now), now, std::nullopt, false};
    state.ResumeTiming();
    auto run = automations::run_automation_now(*f.engine, *automation, slot, now);
    // Three outcomes count as failure: an error, an empty result, and a recorded run whose status
    // is not "created". The message is picked in that same order.
    if (!run || !*run || (*run)->status != "created") {
      state.SkipWithError(run ? (*run ? (*run)->error.value_or("not created").c_str() : "not recorded")
                              : run.error().text().c_str());
    }
    ++round;
  }
}
BENCHMARK(ScheduledUpdateOf10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

void ApplyCommandsOf10000SetValues(benchmark::State& state) {
  TaskFolder f(kEntries);
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The batch is moved into the call below, so each iteration builds its own, with the timer
    // paused to leave formatting and parsing out.
    std::vector<Command> batch;
    batch.reserve(kEntries);
    for (int i = 0; i < kEntries; ++i) {
      // The padding must match the seeded ids: i = 42 in round 0 sets "v0" on e000042.
      batch.push_back(command(
          fmt::format(R"({{"op":"setValue","entryId":"e{:06}","propertyId":"note","value":{{"text":"v{}"}}}})", i, round)));
    }
    state.ResumeTiming();
    auto r = apply_commands(*f.engine, f.me, std::nullopt, std::move(batch));
    if (!r) state.SkipWithError(r.error().text().c_str());
    ++round;
  }
}
BENCHMARK(ApplyCommandsOf10000SetValues)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // Each row gives a label, the measured benchmark and the one it is set beside. Names must match
  // the registered ones exactly, including the arguments, iterations and repeats suffixes.
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"one-command write, 10 automations loaded, none matching, beside none loaded",
           "OneCommandWrite/10/0/repeats:3", "OneCommandWrite/0/0/repeats:3", 1.5},
          {"one-command write, 100 automations loaded, none matching, beside none loaded",
           "OneCommandWrite/100/0/repeats:3", "OneCommandWrite/0/0/repeats:3", 0},
          {"one-command write, one matching automation, beside none loaded", "OneCommandWrite/0/1/repeats:3",
           "OneCommandWrite/0/0/repeats:3", 0},
          {"one-command write, 10 loaded and one matching, beside none loaded", "OneCommandWrite/10/1/repeats:3",
           "OneCommandWrite/0/0/repeats:3", 0},
          {"one-command write, 100 loaded and one matching, beside none loaded", "OneCommandWrite/100/1/repeats:3",
           "OneCommandWrite/0/0/repeats:3", 0},
          {"scheduled update of 10,000 entries beside apply_commands of the same 10,000 setValue commands",
           "ScheduledUpdateOf10000/iterations:1/repeats:3",
           "ApplyCommandsOf10000SetValues/iterations:1/repeats:3", 1.5},
      });
}
