// The write tools beside the raw write they make, in the same run, on a collection of 10,000
// entries with ten properties. log_entry with ten values pays for the argument check, the
// catalogue load, the name lookups, the value checks, the apply and the read-back of the new
// entry; the apply side applies the same eleven commands alone. The catalogue load and the
// read-back are measured apart, so the tool's own work is what is left of the difference; one
// benchmark times all four in one loop and reports that difference over the apply directly.
//
// add_file of a 100 MB file from a path: the read, the digest, the stored copy and the record,
// with the peak memory of the process after the run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/lib/tool_context.h"
#include "core/tools/resolve/tool_catalogue.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

constexpr int kEntries = 10000;
constexpr int kBatch = 500;
constexpr std::string_view kRuns = "0190aaaa-0000-7000-8000-000000000001";
constexpr std::string_view kEasy = "0190aaaa-0000-7000-8000-000000000002";
constexpr std::string_view kPhotos = "0190aaaa-0000-7000-8000-000000000003";

struct PropertySpec {
  std::string_view name;
  std::string_view kind;
};
constexpr PropertySpec kProperties[] = {
    {"Distance", "number"}, {"Time", "number"},   {"Pace", "number"},     {"Heart", "number"}, {"Route", "text"},
    {"Weather", "text"},    {"Done", "checkbox"}, {"Race", "checkbox"},   {"When", "date"},    {"Tags", "tags"},
};

std::string property_id(size_t i) { return fmt::format("0190aaaa-0000-7000-8000-0000000001{:02}", i); }

struct WriteToolsFolder : Folder {
  Actor caller = Actor::make(tw::schema::ActorKind::Twk, "twk", "dev");
  int next = 0;

  WriteToolsFolder() {
    std::vector<Command> setup;
    setup.push_back(command(fmt::format(R"({{"op":"createTag","id":"{}","name":"Easy"}})", kEasy)));
    setup.push_back(command(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Runs"}})", kRuns)));
    for (size_t i = 0; i < std::size(kProperties); ++i) {
      const std::string options = kProperties[i].kind == "tags" ? fmt::format(R"(,"tagOptions":["{}"])", kEasy) : "";
      setup.push_back(command(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"{}","kind":"{}"{}}})",
                                          property_id(i), kRuns, kProperties[i].name, kProperties[i].kind, options)));
    }
    setup.push_back(command(fmt::format(
        R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Photos","kind":"media","config":{{"version":1,"multiple":true}}}})",
        kPhotos, kRuns)));
    apply(std::move(setup));
    for (int start = 0; start < kEntries; start += kBatch) {
      std::vector<Command> batch;
      for (int i = start; i < start + kBatch; ++i) append_entry(batch, fmt::format("Seeded run {}", i));
      apply(std::move(batch));
    }
    // The engine's copy of the rows is made once, as by the first call of a session: every
    // benchmark then meets it brought up to date, as the calls after the first do.
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*engine, caller, "log_entry");
    if (auto cat = tw::tools::load_tool_catalogue(ctx); !cat) throw std::runtime_error(cat.error().text());
  }

  // The commands log_entry makes for one run with ten values.
  std::string append_entry(std::vector<Command>& batch, const std::string& title) {
    std::string id = fmt::format("0190{:04x}-0000-7000-8000-{:012}", next / 100000, next);
    ++next;
    batch.push_back(command(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"{}"}})", id, kRuns, title)));
    const std::string values[] = {R"({"num":5.2})",  R"({"num":1800})", R"({"num":5.8})", R"({"num":142})",
                                  R"({"text":"Park loop"})", R"({"text":"Sunny"})", R"({"bool":true})",
                                  R"({"bool":false})", R"({"dateStart":1791676800000,"allDay":true})"};
    for (size_t i = 0; i < 9; ++i) {
      batch.push_back(command(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}})", id,
                                          property_id(i), values[i])));
    }
    batch.push_back(command(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                        id, property_id(9), kEasy)));
    return id;
  }

  tw::json::Value call(std::string_view tool, const std::string& arguments) {
    auto a = tw::json::from_text<tw::json::Value>(arguments);
    if (!a) throw std::runtime_error(a.error().text());
    auto r = tw::tools::call_tool(tool, *engine, caller, *a);
    if (!r) throw std::runtime_error(r.error().text());
    return *r;
  }

  void apply(std::vector<Command> commands) {
    auto r = apply_commands(*engine, caller, std::nullopt, std::move(commands));
    if (!r) throw std::runtime_error(r.error().text());
  }
};

WriteToolsFolder& folder() {
  static WriteToolsFolder f;
  return f;
}

int counter = 0;

void BM_LogEntryTool(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.call(
        "log_entry",
        fmt::format(R"({{"collection":"Runs","title":"Tool run {}","values":{{"Distance":5.2,"Time":1800,"Pace":5.8,)"
                    R"("Heart":142,"Route":"Park loop","Weather":"Sunny","Done":true,"Race":false,"When":"2026-10-11",)"
                    R"("Tags":["Easy"]}}}})",
                    ++counter)));
  }
}

// The same eleven commands, applied as one group by the same caller.
void BM_LogEntryApplyAlone(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  for (auto _ : state) {
    std::vector<Command> batch;
    f.append_entry(batch, fmt::format("Applied run {}", ++counter));
    f.apply(std::move(batch));
  }
}

// What log_entry spends on the catalogue: one collections query, loaded once per call. With
// argument 1 each round first writes an entry (not timed), as the calls of log_entry meet it: the
// engine then brings its copy of the rows up to date and works the catalogue out afresh.
void BM_LogEntryCatalogueLoad(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  const bool after_write = state.range(0) != 0;
  for (auto _ : state) {
    if (after_write) {
      state.PauseTiming();
      std::vector<Command> batch;
      f.append_entry(batch, fmt::format("Between loads {}", ++counter));
      f.apply(std::move(batch));
      state.ResumeTiming();
    }
    tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, "log_entry");
    auto cat = tw::tools::load_tool_catalogue(ctx);
    if (!cat) throw std::runtime_error(cat.error().text());
    benchmark::DoNotOptimize(cat->properties.size());
  }
}

// What log_entry spends on reading the new entry back for its answer.
void BM_LogEntryReadBack(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  const std::string id = fmt::format("0190{:04x}-0000-7000-8000-{:012}", 0, 5000);
  for (auto _ : state) {
    auto a = host_query(*f.engine, f.caller, Query{EntryQuery{id, ReadDetail::Concise}});
    if (!a) throw std::runtime_error(a.error().text());
    benchmark::DoNotOptimize(a);
  }
}

// Wall and process CPU time, read together.
struct Stamp {
  double wall_ms = 0;
  double cpu_ms = 0;
};
Stamp stamp_now() {
  const auto wall = std::chrono::steady_clock::now().time_since_epoch();
  return {std::chrono::duration<double, std::milli>(wall).count(),
          static_cast<double>(std::clock()) * 1e3 / static_cast<double>(CLOCKS_PER_SEC)};
}
struct Spent {
  Stamp sum;
  void add(const Stamp& from, const Stamp& to) {
    sum.wall_ms += to.wall_ms - from.wall_ms;
    sum.cpu_ms += to.cpu_ms - from.cpu_ms;
  }
};

// log_entry's own work, measured directly: each round times, in one loop and on the same growing
// collection, the raw apply of the eleven commands, the catalogue load right after a write, the
// tool after a write, and the read-back of an entry with ten values. What the tool spends beyond
// the apply, the catalogue load and the read-back is its own work: argument checks, name
// lookups, value checks and building the commands and the answer. Counters are milliseconds per
// call; own_vs_apply is the own work over the apply (target: under 0.10).
void BM_LogEntryOwnWork(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  Spent apply, catalogue, tool, read_back;
  for (auto _ : state) {
    std::vector<Command> batch;
    const std::string applied = f.append_entry(batch, fmt::format("Timed apply {}", ++counter));
    const Stamp t0 = stamp_now();
    f.apply(std::move(batch));
    const Stamp t1 = stamp_now();
    {
      tw::tools::ToolContext ctx = tw::tools::make_tool_context(*f.engine, f.caller, "log_entry");
      auto cat = tw::tools::load_tool_catalogue(ctx);
      if (!cat) throw std::runtime_error(cat.error().text());
      benchmark::DoNotOptimize(cat->properties.size());
    }
    const Stamp t2 = stamp_now();
    catalogue.add(t1, t2);
    apply.add(t0, t1);
    // Another write, not timed, so that the tool meets its catalogue as after the previous call.
    std::vector<Command> between;
    f.append_entry(between, fmt::format("Between calls {}", ++counter));
    f.apply(std::move(between));
    const std::string arguments = fmt::format(
        R"({{"collection":"Runs","title":"Tool run {}","values":{{"Distance":5.2,"Time":1800,"Pace":5.8,)"
        R"("Heart":142,"Route":"Park loop","Weather":"Sunny","Done":true,"Race":false,"When":"2026-10-11",)"
        R"("Tags":["Easy"]}}}})",
        ++counter);
    const Stamp t3 = stamp_now();
    benchmark::DoNotOptimize(f.call("log_entry", arguments));
    const Stamp t4 = stamp_now();
    tool.add(t3, t4);
    auto a = host_query(*f.engine, f.caller, Query{EntryQuery{applied, ReadDetail::Concise}});
    if (!a) throw std::runtime_error(a.error().text());
    benchmark::DoNotOptimize(a);
    read_back.add(t4, stamp_now());
  }
  const double n = static_cast<double>(state.iterations());
  const auto put = [&](const std::string& name, double wall, double cpu) {
    state.counters[name + "_wall_ms"] = wall / n;
    state.counters[name + "_cpu_ms"] = cpu / n;
  };
  put("tool", tool.sum.wall_ms, tool.sum.cpu_ms);
  put("apply", apply.sum.wall_ms, apply.sum.cpu_ms);
  put("catalogue", catalogue.sum.wall_ms, catalogue.sum.cpu_ms);
  put("read_back", read_back.sum.wall_ms, read_back.sum.cpu_ms);
  const double own_wall = tool.sum.wall_ms - apply.sum.wall_ms - catalogue.sum.wall_ms - read_back.sum.wall_ms;
  const double own_cpu = tool.sum.cpu_ms - apply.sum.cpu_ms - catalogue.sum.cpu_ms - read_back.sum.cpu_ms;
  put("own", own_wall, own_cpu);
  state.counters["own_vs_apply_wall"] = own_wall / apply.sum.wall_ms;
  state.counters["own_vs_apply_cpu"] = own_cpu / apply.sum.cpu_ms;
  state.counters["target"] = 0.10;
}

// A 100 MB file from a path: each round has other bytes, so every round stores a new file.
void BM_AddFile100MB(benchmark::State& state) {
  WriteToolsFolder& f = folder();
  const std::filesystem::path path = fresh_folder().replace_filename("large-file.bin");
  std::string bytes(100u << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 24);
  for (auto _ : state) {
    state.PauseTiming();
    std::string stamp = fmt::format("{:016}", ++counter);
    std::copy(stamp.begin(), stamp.end(), bytes.begin());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    state.ResumeTiming();
    benchmark::DoNotOptimize(f.call(
        "add_file", fmt::format(R"({{"entry":"{}","property":"Photos","path":"{}"}})", fmt::format("0190{:04x}-0000-7000-8000-{:012}", 0, 7), path.string())));
  }
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::filesystem::remove(path);
}

BENCHMARK(BM_LogEntryTool)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LogEntryApplyAlone)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LogEntryCatalogueLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LogEntryReadBack)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
// Medians of five runs: the own work is a difference of four timings, each with its noise.
BENCHMARK(BM_LogEntryOwnWork)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->MinTime(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_AddFile100MB)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
