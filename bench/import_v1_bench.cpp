// twk import-v1 of a v1 file of 10,000 rows (3,333 entries, each with a text and a number value,
// in one collection) into an empty data folder, beside the least an import must do: the same
// converted commands applied through apply_commands in groups of 500 into another empty folder
// (that side neither copies, reads, converts, writes files, verifies nor counts). Both sides open
// their engine outside the timing. A third benchmark runs the import's steps one by one on the
// same file and reports each step's share of their sum. Verification on long texts alone is
// measured by the v1 verification benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/importer/files/attachment_files.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/source/work_copy.h"
#include "core/importer/verify/import_verify.h"
#include "core/importer/walk/convert_walk.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/twk/import/import_v1_command.h"

namespace {

using namespace tw;

// With two values per entry this gives 3,333 + 6,666 = 9,999 rows in the entry tables; the
// collection, its two properties and their two settings add five more.
constexpr int kEntries = 3333;

// The v1 file, made once per process with the plain SQLite library.
const std::filesystem::path& v1_file() {
  // The static initialiser runs on the first call, and later calls return the same path. If it
  // throws, the static stays unset, so the next call starts again with another call to
  // fresh_folder.
  static const std::filesystem::path path = [] {
    const std::filesystem::path file = bench::fresh_folder() / "v1.sqlite";
    std::filesystem::create_directories(file.parent_path());
    // Rows link to each other by the ids inside their JSON: a setting ties a property to the
    // collection, and a value names its entry and its setting. The closing BEGIN puts the entry
    // and value inserts into one transaction; without it SQLite would commit each of them
    // separately.
    std::string sql =
        "CREATE TABLE collections (id TEXT, doc TEXT);"
        "INSERT INTO collections VALUES ('c1', '{\"name\":\"Books\",\"created_at\":\"2024-05-01T00:00:00Z\"}');"
        "CREATE TABLE properties (id TEXT, doc TEXT);"
        "INSERT INTO properties VALUES ('p-note', '{\"data_type\":\"text\",\"name\":\"Note\"}');"
        "INSERT INTO properties VALUES ('p-pages', '{\"data_type\":\"number\",\"name\":\"Pages\"}');"
        "CREATE TABLE property_settings (id TEXT, doc TEXT);"
        "INSERT INTO property_settings VALUES ('s-note', '{\"collection_id\":\"c1\",\"property_id\":\"p-note\"}');"
        "INSERT INTO property_settings VALUES ('s-pages', '{\"collection_id\":\"c1\",\"property_id\":\"p-pages\"}');"
        "CREATE TABLE entries (id TEXT, doc TEXT); CREATE TABLE entry_values (id TEXT, doc TEXT); BEGIN;";
    for (int i = 0; i < kEntries; ++i) {
      // Doubled braces are fmt escapes for the JSON's own braces. The day stays within 1 to 28, so
      // it is valid in any month, and the page number within 100 to 499. For i = 30 the entry is
      // "Book 30", dated 2024-05-03, with 130 pages.
      sql += fmt::format(
          "INSERT INTO entries VALUES ('e{0}', '{{\"collection_id\":\"c1\",\"name\":\"Book {0}\","
          "\"event_at\":\"2024-05-{1:02}T10:00:00Z\",\"created_at\":\"2024-05-01T00:00:00Z\"}}');"
          "INSERT INTO entry_values VALUES ('n{0}', '{{\"entry_id\":\"e{0}\",\"property_settings_id\":\"s-note\","
          "\"text_value\":\"Read chapter {0} of the book on the train home\"}}');"
          "INSERT INTO entry_values VALUES ('p{0}', '{{\"entry_id\":\"e{0}\",\"property_settings_id\":\"s-pages\","
          "\"numeric_value\":{2}}}');",
          i, 1 + i % 28, 100 + i % 400);
    }
    sql += "COMMIT;";
    auto conn = core::Connection::open_read_write(file.string());
    if (!conn) throw std::runtime_error(conn.error().text);
    if (auto made = conn->execute_batch(sql); !made) throw std::runtime_error(made.error().text);
    return file;
  }();
  return path;
}

// Every call opens an engine on its own folder, so no iteration meets entries left by an earlier
// one. A failed open throws, so callers can use the result unchecked.
core::Engine open_fresh() {
  auto engine = core::Engine::open_at({bench::fresh_folder(), std::nullopt});
  if (!engine) throw std::runtime_error(engine.error().text());
  return std::move(*engine);
}

void WholeImportV1(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    core::Engine engine = open_fresh();
    state.ResumeTiming();
    auto summary = cli::cmd_import_v1(engine, v1_file(), std::nullopt);
    state.PauseTiming();
    // An import can return a summary and still have failed. A run therefore counts only when "ok"
    // is present, is a boolean and is true; the type is tested before the value is read.
    if (!summary) {
      state.SkipWithError(summary.error().text().c_str());
    } else if (const json::Value* ok = summary->find("ok"); !ok || !ok->is_bool() || !ok->as_bool()) {
      state.SkipWithError("the import did not end ok");
    }
    engine.close();
    state.ResumeTiming();
  }
}
// One import per repetition, three repetitions, and only their aggregates are reported. These
// settings also become part of the benchmark's reported name, which main looks up.
BENCHMARK(WholeImportV1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

// The converted commands of the file, made once.
const std::vector<core::Command>& converted_commands() {
  // Reading and converting happen once and the result is kept, so the benchmark that fetches it
  // before its loop times neither.
  static const std::vector<core::Command> commands = [] {
    auto copy = importer::read_v1_copy(v1_file().string());
    if (!copy) throw std::runtime_error(copy.error().text());
    return importer::convert_v1_rows(*copy, importer::ConvertOptions{}).commands;
  }();
  return commands;
}

void ApplyConvertedCommandsInGroupsOf500(benchmark::State& state) {
  const std::vector<core::Command>& all = converted_commands();
  const std::optional<std::string> origin{"import"};
  for (auto _ : state) {
    state.PauseTiming();
    core::Engine engine = open_fresh();
    // The actor is built from this engine's device id, so it has to be made anew after each open.
    const core::Actor actor = importer::v1_import_actor(engine.device_id(), "bench");
    std::vector<std::vector<core::Command>> groups;
    // Each group is moved into apply_commands, while the shared command list must survive for the
    // next repetition, so the groups are copied here with the timer paused. The min cuts the last
    // group short: 1,200 commands in chunks of 500 would give 500, 500 and 200.
    for (size_t at = 0; at < all.size(); at += cli::kImportChunkSize) {
      groups.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + cli::kImportChunkSize)));
    }
    state.ResumeTiming();
    for (auto& group : groups) {
      if (auto made = core::apply_commands(engine, actor, origin, std::move(group)); !made) {
        state.SkipWithError(made.error().text().c_str());
        break;
      }
    }
    state.PauseTiming();
    engine.close();
    state.ResumeTiming();
  }
  state.counters["commands"] = static_cast<double>(all.size());
}
BENCHMARK(ApplyConvertedCommandsInGroupsOf500)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The import's steps one at a time, as the command runs them; each counter is the step's share
// of the steps' sum.
void ImportV1StepShares(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Seconds per step, summed over all iterations. They are kept by hand because the benchmark's
  // own timer covers the steps only as a whole.
  double copy_s = 0, read_s = 0, convert_s = 0, apply_s = 0, files_s = 0, verify_s = 0, count_s = 0;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  for (auto _ : state) {
    state.PauseTiming();
    core::Engine engine = open_fresh();
    // The work folder lies inside the engine's new folder, so each iteration copies into a place
    // of its own.
    const std::filesystem::path work = engine.folder() / ".import-work";
    state.ResumeTiming();
    // The variable t is restarted before each step, and the order matters: every step uses what
    // earlier ones produced, from the copied file through its rows to the converted commands.
    auto t = Clock::now();
    auto copy_path = importer::copy_to_work(v1_file(), work);
    if (!copy_path) throw std::runtime_error(copy_path.error().text());
    copy_s += since(t);
    t = Clock::now();
    auto copy = importer::read_v1_copy(copy_path->string());
    if (!copy) throw std::runtime_error(copy.error().text());
    read_s += since(t);
    t = Clock::now();
    importer::ConversionResult conversion = importer::convert_v1_rows(*copy, importer::ConvertOptions{});
    convert_s += since(t);
    t = Clock::now();
    const cli::ImportApplyCounts applied = cli::apply_import_commands(
        engine, importer::v1_import_actor(engine.device_id(), "bench"), conversion.commands);
    apply_s += since(t);
    // This check sits between reading the clock and restarting it, so it adds to no step. A
    // partial apply stops the run, since the shares would then describe an incomplete import.
    if (applied.applied != conversion.commands.size()) throw std::runtime_error("a command was refused");
    t = Clock::now();
    auto files = importer::write_attachments(*copy, conversion.attachment_files, engine.app_data());
    if (!files) throw std::runtime_error(files.error().text());
    files_s += since(t);
    t = Clock::now();
    // Verification is given the rows read and the conversion result, not the engine.
    const importer::VerifyReport verified = importer::verify_import(*copy, conversion);
    verify_s += since(t);
    if (verified.missing != 0) throw std::runtime_error("a value went missing");
    t = Clock::now();
    auto account = core::host_snapshot(engine, core::Actor::user(engine.device_id()));
    if (!account) throw std::runtime_error(account.error().text());
    count_s += since(t);
    state.PauseTiming();
    engine.close();
    state.ResumeTiming();
  }
  // Dividing by the sum makes the seven shares add up to 1 and cancels the number of iterations: 6
  // s of applying in a sum of 10 s reports 0.6. The guard avoids dividing by zero when nothing was
  // timed.
  const double sum = copy_s + read_s + convert_s + apply_s + files_s + verify_s + count_s;
  if (sum <= 0) return;
  state.counters["copy"] = copy_s / sum;
  state.counters["read"] = read_s / sum;
  state.counters["convert"] = convert_s / sum;
  state.counters["apply"] = apply_s / sum;
  state.counters["files"] = files_s / sum;
  state.counters["verify"] = verify_s / sum;
  state.counters["count"] = count_s / sum;
}
BENCHMARK(ImportV1StepShares)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The two names must match the registered ones, including the suffixes that Iterations(1) and
// Repetitions(3) add; changing either setting means changing these strings too. The step shares
// take no part in the ratio.
int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"import-v1 of 10,000 rows beside apply_commands of its converted commands in groups of 500",
           "WholeImportV1/iterations:1/repeats:3", "ApplyConvertedCommandsInGroupsOf500/iterations:1/repeats:3", 1.5},
      });
}
