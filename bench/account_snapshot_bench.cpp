// What `twk snapshot` does on an account of 100,000 books (each with an author, a label and
// notes: 100,000 entries, values, members and documents): the whole account read as the command
// line's caller and written out as one compact JSON line through an 8 KB buffer (to /dev/null),
// beside plain SQLite reads of the same thirteen tables in the same file, each row written with
// fmt into one buffer. The raw side writes every column that is not a blob under its column
// name, texts without JSON escaping (the seeded texts need none) and stored JSON columns as they
// stand; it leaves out the privacy gate, the row records, the parse of the stored JSON and the
// locked file. peak_MB is the most held through operator new during one call.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/book_account.h"
#include "bench/counted_new.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/engine.h"
#include "core/twk/cli/tool_runner.h"
#include "core/twk/data/snapshot_command.h"

namespace {

using namespace tw;

constexpr int kBooks = 100'000;

struct Account {
  std::filesystem::path folder = bench::fresh_folder();
  std::optional<core::Engine> engine;
  Account() {
    auto opened = core::Engine::open_at({folder, std::nullopt});
    if (!opened) throw std::runtime_error(opened.error().text());
    engine.emplace(std::move(*opened));
    bench::seed_book_account(
        *engine, core::Actor::user(engine->device_id()), 20, kBooks,
        [](int kind, int n) { return fmt::format("{:02}{:030}", kind, n); },
        [](int n) { return fmt::format("Notes on book {}: read on the train, worth a second look.", n); });
  }
};

Account& account() {
  static Account a;
  return a;
}

template <class F>
int64_t peak_of(F&& call) {
  const int64_t before = g_live_bytes.load();
  g_peak_bytes.store(before);
  call();
  return g_peak_bytes.load() - before;
}

void TwkSnapshotWriter(benchmark::State& state) {
  Account& a = account();
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) throw std::runtime_error("no /dev/null");
  const core::Actor caller = cli::cli_actor(*a.engine);
  int64_t peak = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_of([&] {
                      if (auto done = cli::cmd_snapshot(*a.engine, caller, sink); !done) {
                        state.SkipWithError(done.error().text().c_str());
                      }
                    }));
  }
  std::fclose(sink);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(TwkSnapshotWriter)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

constexpr const char* kTables[] = {"collection", "property", "entry", "value", "value_member",
                                   "tag", "property_tag", "document", "global_collection", "setting",
                                   "attachment", "chat", "chat_message"};

void PlainSqliteTablesWithFmt(benchmark::State& state) {
  Account& a = account();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((a.folder / "main.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  // The columns each table's rows are written with, as the schema lists them.
  std::vector<std::string> selects;
  for (const char* table : kTables) {
    std::string columns;
    sqlite3_stmt* info = bench::prepare(db, fmt::format("SELECT name, type FROM pragma_table_info('{}')", table));
    while (bench::next_row(info)) {
      const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
      if (type == "BLOB") continue;
      if (!columns.empty()) columns += ", ";
      columns += reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
    }
    sqlite3_finalize(info);
    selects.push_back(fmt::format("SELECT {} FROM {}", columns, table));
  }
  int64_t peak = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    peak = std::max(peak, peak_of([&] {
                      bench::exec(db, "BEGIN");
                      fmt::memory_buffer out;
                      fmt::format_to(std::back_inserter(out), R"({{"schemaVersion":1)");
                      for (size_t t = 0; t < selects.size(); ++t) {
                        sqlite3_stmt* st = bench::prepare(db, selects[t]);
                        fmt::format_to(std::back_inserter(out), R"(,"{}":[)", kTables[t]);
                        const int n = sqlite3_column_count(st);
                        bool first = true;
                        while (bench::next_row(st)) {
                          if (!first) out.push_back(',');
                          out.push_back('{');
                          first = false;
                          for (int i = 0; i < n; ++i) {
                            const std::string_view name = sqlite3_column_name(st, i);
                            if (i) out.push_back(',');
                            switch (sqlite3_column_type(st, i)) {
                              case SQLITE_INTEGER:
                                fmt::format_to(std::back_inserter(out), R"("{}":{})", name, sqlite3_column_int64(st, i));
                                break;
                              case SQLITE_FLOAT:
                                fmt::format_to(std::back_inserter(out), R"("{}":{})", name, sqlite3_column_double(st, i));
                                break;
                              case SQLITE_TEXT: {
                                const std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                                            static_cast<size_t>(sqlite3_column_bytes(st, i)));
                                if (name.ends_with("_json")) {
                                  fmt::format_to(std::back_inserter(out), R"("{}":{})", name, text);
                                } else {
                                  fmt::format_to(std::back_inserter(out), R"("{}":"{}")", name, text);
                                }
                                break;
                              }
                              default: fmt::format_to(std::back_inserter(out), R"("{}":null)", name);
                            }
                          }
                          out.push_back('}');
                        }
                        sqlite3_finalize(st);
                        out.push_back(']');
                      }
                      out.push_back('}');
                      bench::exec(db, "COMMIT");
                      bytes = out.size();
                      benchmark::DoNotOptimize(out.data());
                    }));
  }
  sqlite3_close(db);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["MB_written"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(PlainSqliteTablesWithFmt)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"twk snapshot of 100,000 books beside plain SQLite reads of the thirteen tables written with fmt",
           "TwkSnapshotWriter/iterations:1/repeats:3", "PlainSqliteTablesWithFmt/iterations:1/repeats:3", 1.5},
      });
}
