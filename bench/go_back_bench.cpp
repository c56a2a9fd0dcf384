// Going back and restoring: the go-back comparison and the restore plan of two 100,000-entry
// accounts (the live data and a backup taken before 2,000 entries were retitled, 2,000 values
// changed and 500 entries trashed), beside the two whole-account reads they start from
// (host_snapshot on the live engine and on the backup's). Both read the two accounts anyway; the
// work on top of the reads should cost no more than they do.
// Memory is counted by the bytes allocated through operator new: `peak_mb` is the most the
// comparison held beyond its two input snapshots.
//
// Also the repair's quick check of a 1 GB backup (passes_quick_check) beside "PRAGMA
// quick_check" run on the same file by a plain SQLite connection; the file is a plain table of
// a million 1 KB rows with an index on a text column, built once per run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bench/book_account.h"
#include "bench/counted_new.h"
#include "bench/ratio_reporter.h"
#include "core/folder/goback/compare.h"
#include "core/folder/goback/repair.h"
#include "core/folder/restore/planner.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

constexpr int kGoBackEntries = 100000;
constexpr int kGoBackCollections = 20;
constexpr const char* kGoBackDevice = "dev-goback-bench";

core::Actor go_back_bench_person() { return core::Actor::user(kGoBackDevice); }

std::string go_back_bench_id(int kind, int n) { return fmt::format("0190{:04x}-0000-7000-8000-{:012x}", kind, n); }

void go_back_apply_or_die(core::Engine& engine, std::vector<std::string>& texts) {
  std::vector<core::Command> batch;
  for (const auto& text : texts) {
    auto c = core::command_from_text(text);
    if (!c) {
      fmt::print(stderr, "{}: {}\n", text, c.error().text());
      std::abort();
    }
    batch.push_back(std::move(*c));
  }
  texts.clear();
  auto r = core::apply_commands(engine, go_back_bench_person(), std::nullopt, std::move(batch));
  if (!r) {
    fmt::print(stderr, "apply: {}\n", r.error().text());
    std::abort();
  }
}

core::Engine go_back_open_or_die(const fs::path& data) {
  auto e = core::Engine::open_at({data, std::string(kGoBackDevice)});
  if (!e) {
    fmt::print(stderr, "engine: {}\n", e.error().text());
    std::abort();
  }
  return std::move(*e);
}

// The live account and its backup, each on its own engine, kept for the whole run.
struct GoBackAccounts {
  fs::path dir = fs::temp_directory_path() / fmt::format("twk-gobench-{}", ::getpid());
  std::optional<core::Engine> live;
  std::optional<core::Engine> backup;
  core::AccountSnapshot live_snapshot;
  core::AccountSnapshot backup_snapshot;

  GoBackAccounts() {
    fs::remove_all(dir);
    fs::create_directories(dir / "live");
    fs::create_directories(dir / "backup");
    live.emplace(go_back_open_or_die(dir / "live"));
    bench::seed_book_account(*live, go_back_bench_person(), kGoBackCollections, kGoBackEntries, go_back_bench_id,
                             [](int n) { return fmt::format("Notes on book {}", n); });
    std::vector<std::string> t;
    if (auto copied = core::copy_main_database(dir / "live", dir / "backup" / "main.sqlite"); !copied) {
      fmt::print(stderr, "copy: {}\n", copied.error().text());
      std::abort();
    }
    backup.emplace(go_back_open_or_die(dir / "backup"));
    for (int n = 0; n < 2000; ++n) {
      const int e = n * 37 % kGoBackEntries;
      t.push_back(fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Retitled {}"}})", go_back_bench_id(3, e), n));
      t.push_back(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Changed"}}}})",
                              go_back_bench_id(3, e + 1), go_back_bench_id(2, ((e + 1) % kGoBackCollections) * 3)));
    }
    for (int n = 0; n < 500; ++n)
      t.push_back(
          fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", go_back_bench_id(3, n * 101 % kGoBackEntries + 5)));
    go_back_apply_or_die(*live, t);
    live_snapshot = read(*live);
    backup_snapshot = read(*backup);
  }
  ~GoBackAccounts() {
    live.reset();
    backup.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static core::AccountSnapshot read(core::Engine& engine) {
    auto s = core::host_snapshot(engine, go_back_bench_person());
    if (!s) {
      fmt::print(stderr, "snapshot: {}\n", s.error().text());
      std::abort();
    }
    return std::move(*s);
  }
};

GoBackAccounts& go_back_accounts() {
  static GoBackAccounts accounts;
  return accounts;
}

void BM_GoBackTwoReads(benchmark::State& state) {
  GoBackAccounts& a = go_back_accounts();
  for (auto _ : state) {
    core::AccountSnapshot live = GoBackAccounts::read(*a.live);
    core::AccountSnapshot backup = GoBackAccounts::read(*a.backup);
    benchmark::DoNotOptimize(live.entries.size() + backup.entries.size());
  }
}
BENCHMARK(BM_GoBackTwoReads)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_GoBackCompare(benchmark::State& state) {
  GoBackAccounts& a = go_back_accounts();
  int64_t peak = 0;
  size_t commands = 0;
  for (auto _ : state) {
    const int64_t base = g_live_bytes.load();
    g_peak_bytes.store(base);
    folder::GoBackPlan plan = folder::go_back_compare(a.live_snapshot, a.backup_snapshot, std::nullopt);
    peak = std::max(peak, g_peak_bytes.load() - base);
    commands = plan.commands.size();
    benchmark::DoNotOptimize(plan.counts.entries_changed);
  }
  state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_GoBackCompare)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The restore plan of the same two accounts: the live one stands for the folder being restored
// (its retitles, changes and Trash are newer than the other side's rows), the backup for the
// account open now. Like the comparison it starts from the two whole-account reads.
void BM_RestorePlan(benchmark::State& state) {
  GoBackAccounts& a = go_back_accounts();
  int64_t peak = 0;
  size_t commands = 0;
  for (auto _ : state) {
    const int64_t base = g_live_bytes.load();
    g_peak_bytes.store(base);
    folder::RestorePlan plan =
        folder::plan_restore_commands(a.backup_snapshot, a.live_snapshot, {}, schema::ActorKind::User);
    peak = std::max(peak, g_peak_bytes.load() - base);
    commands = plan.commands.size();
    benchmark::DoNotOptimize(plan.counts.kept_newer);
  }
  state.counters["peak_mb"] = static_cast<double>(peak) / (1 << 20);
  state.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_RestorePlan)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// A 1 GB database file, made with SQLite alone.
struct QuickCheckFile {
  fs::path dir = fs::temp_directory_path() / fmt::format("twk-gobench-qc-{}", ::getpid());
  fs::path file = dir / "hourly-big.sqlite";

  QuickCheckFile() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) std::abort();
    auto exec = [&](const char* sql) {
      if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fmt::print(stderr, "{}: {}\n", sql, sqlite3_errmsg(db));
        std::abort();
      }
    };
    exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    exec(
        "CREATE TABLE rows(id INTEGER PRIMARY KEY, k TEXT NOT NULL, v BLOB NOT NULL); CREATE INDEX rows_k ON rows(k);");
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO rows(k, v) VALUES (?1, randomblob(1000))", -1, &insert, nullptr) !=
        SQLITE_OK)
      std::abort();
    for (int n = 0; n < 1'000'000; ++n) {
      const std::string key = fmt::format("key-{:08x}", static_cast<uint32_t>(n * 2654435761u));
      sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    sqlite3_close(db);
    // Read once, so that neither side timed first pays for bringing the file into memory.
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) std::abort();
    std::vector<char> buffer(1 << 20);
    while (std::fread(buffer.data(), 1, buffer.size(), in) > 0) {
    }
    std::fclose(in);
  }
  ~QuickCheckFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

QuickCheckFile& quick_check_file() {
  static QuickCheckFile f;
  return f;
}

void BM_RepairQuickCheck(benchmark::State& state) {
  const QuickCheckFile& f = quick_check_file();
  for (auto _ : state) {
    if (!folder::passes_quick_check(f.file)) std::abort();
  }
  state.counters["file_mb"] = static_cast<double>(fs::file_size(f.file)) / (1 << 20);
}
BENCHMARK(BM_RepairQuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PlainQuickCheck(benchmark::State& state) {
  const QuickCheckFile& f = quick_check_file();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(f.file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) std::abort();
    bool ok = sqlite3_step(check) == SQLITE_ROW &&
              std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    sqlite3_finalize(check);
    sqlite3_close(db);
    if (!ok) std::abort();
  }
}
BENCHMARK(BM_PlainQuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"go-back comparison of two 100,000-entry accounts, over the two whole-account reads it starts from",
        "BM_GoBackCompare/process_time/real_time", "BM_GoBackTwoReads/process_time/real_time", 1.0},
       {"restore plan of two 100,000-entry accounts, over the two whole-account reads it starts from",
        "BM_RestorePlan/process_time/real_time", "BM_GoBackTwoReads/process_time/real_time", 0},
       {"the repair's quick check of a 1 GB backup, over PRAGMA quick_check by a plain connection",
        "BM_RepairQuickCheck/process_time/real_time", "BM_PlainQuickCheck/process_time/real_time", 0}});
}
