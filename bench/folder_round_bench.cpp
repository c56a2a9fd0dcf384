// The folder's live work beside the raw work underneath, in the same run.
//
// A full round of a 10,000-entry account into an empty folder (the AI copy is not part of a
// round), beside writing the same files with std::ofstream to a temporary name, fsync (file and
// folder) and rename; also the raw loop without fsync, which leaves the flush out. The raw side
// leaves out rendering every file from the model, the names, the checks that each path stays
// in the folder, the scan of the folder, the manifest's records and the status files' content
// (their bytes are written, not made).
//
// The import of a 50,000-row CSV (title and one text column) into an empty collection, beside
// apply_commands of the same createEntry and setValue commands as one batch. The raw side leaves
// out reading and parsing the CSV, planning each row against the collection's keys, moving
// nothing (a run given a path moves no file) and taking the log lines back into the model.
//
// An edit's latency from the file's write to its row in main.sqlite seen by a second
// connection, p50 and p99 over 200 edits with the watcher on (its debounce of 0.3 s is part of
// every figure), beside the raw apply_commands of the same title change seen the same way.
//
// The AI database copy of an account of 10,000 and of 100,000 entries, beside a plain
// `VACUUM INTO` of the same main.sqlite into a new file. The raw side leaves out everything the
// copy adds after its own snapshot: the keep rules, the filtered tables and their indexes, the
// mention rows read from every document, the views, the final compaction and the rename.
//
// The account is made through the engine's write path (10 collections, each entry with a text
// value, a tag and a document that mentions the entry before it), so main.sqlite has the
// indexes, log and search rows a person's data file has.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/book_account.h"
#include "bench/ratio_reporter.h"
#include "core/folder/copy/database_copy.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/inbox/inbox_import.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/thread/folder_handle.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/apply_changes.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"
#include "core/testing/test_clock.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

constexpr int kRoundCollections = 10;
constexpr std::string_view kRoundDevice = "dev-bench";

std::string round_bench_id(int kind, int n) {
  return fmt::format("01890000-0000-7000-{:04d}-{:012d}", 8000 + kind, n);
}

void apply_or_die(core::Engine& engine, const std::vector<std::string>& texts) {
  std::vector<core::Command> batch;
  batch.reserve(texts.size());
  for (const std::string& t : texts) {
    auto c = core::command_from_text(t);
    if (!c) {
      fmt::print(stderr, "bad command {}: {}\n", t, c.error().text());
      std::abort();
    }
    batch.push_back(std::move(*c));
  }
  auto r = core::apply_commands(engine, core::Actor::user(std::string(kRoundDevice)), std::nullopt, batch);
  if (!r) {
    fmt::print(stderr, "seeding failed: {}\n", r.error().text());
    std::abort();
  }
}

// One account on disk and its folder model, kept for the whole run.
struct CopyAccount {
  fs::path dir;
  std::optional<core::Engine> engine;
  folder::FolderModel model;
  folder::FolderNames names;

  explicit CopyAccount(int entries)
      : dir(fs::temp_directory_path() / fmt::format("twk-rbench-{}-{}", entries, ::getpid())) {
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    auto e = core::Engine::open_at({dir / "data", std::string(kRoundDevice)});
    if (!e) {
      fmt::print(stderr, "engine: {}\n", e.error().text());
      std::abort();
    }
    engine.emplace(std::move(*e));
    bench::seed_book_account(*engine, core::Actor::user(std::string(kRoundDevice)), kRoundCollections, entries,
                             round_bench_id, [](int n) {
                               return fmt::format(
                                   "Notes on book {}: where it was bought, what it was about, and [the one "
                                   "before](twk://entry/{}).",
                                   n, round_bench_id(3, n > 0 ? n - 1 : 0));
                             });
    auto snapshot = core::host_snapshot(*engine, core::Actor::user(std::string(kRoundDevice)));
    if (!snapshot) {
      fmt::print(stderr, "snapshot: {}\n", snapshot.error().text());
      std::abort();
    }
    model = folder::build_folder_model(std::move(*snapshot));
  }
  ~CopyAccount() {
    engine.reset();
    fs::remove_all(dir);
  }
  fs::path source() const { return dir / "data" / "main.sqlite"; }
};

// The accounts are closed by main before the program's static objects go, which the engine's
// own threads and caches still use while it closes.
std::map<int, std::unique_ptr<CopyAccount>>& copy_accounts() {
  static std::map<int, std::unique_ptr<CopyAccount>> accounts;
  return accounts;
}

CopyAccount& copy_account(int entries) {
  auto& slot = copy_accounts()[entries];
  if (!slot) slot = std::make_unique<CopyAccount>(entries);
  return *slot;
}

void BM_DatabaseCopy(benchmark::State& state) {
  CopyAccount& account = copy_account(static_cast<int>(state.range(0)));
  const fs::path destination = account.dir / "tarnwick.sqlite";
  folder::CopyStop stop;
  for (auto _ : state) {
    auto failed = folder::run_database_copy(account.source(), destination, account.model, account.names, stop);
    if (failed) state.SkipWithError(failed->c_str());
  }
  std::error_code ec;
  state.counters["copy_bytes"] = static_cast<double>(fs::file_size(destination, ec));
}
BENCHMARK(BM_DatabaseCopy)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The snapshot alone, with SQLite's own statement on a read-only connection.
void BM_RawVacuumInto(benchmark::State& state) {
  CopyAccount& account = copy_account(static_cast<int>(state.range(0)));
  const fs::path destination = account.dir / "vacuumed.sqlite";
  for (auto _ : state) {
    fs::remove(destination);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(account.source().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
      state.SkipWithError("open failed");
    }
    const std::string sql = fmt::format("VACUUM INTO '{}'", destination.string());
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_close(db);
  }
  std::error_code ec;
  state.counters["copy_bytes"] = static_cast<double>(fs::file_size(destination, ec));
}
BENCHMARK(BM_RawVacuumInto)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


constexpr int64_t kRoundBenchNow = 1'900'000'000'000;


folder::FolderWorker round_worker(core::Engine& engine, const fs::path& root, const fs::path& data) {
  folder::FolderConfig config = folder::FolderConfig::make(root, data, false);
  config.actor_name = std::string(kRoundDevice);
  config.watch = false;
  config.live = false;
  static tw::testing::TestClock round_clock{kRoundBenchNow};
  auto worker = folder::folder_thread_setup(engine, std::move(config), nullptr, "bench-token", &round_clock);
  if (!worker) {
    fmt::print(stderr, "set-up: {}\n", worker.error().text());
    std::abort();
  }
  worker->retry_sleep = [](std::chrono::milliseconds) {};
  return std::move(*worker);
}

// The files a first full round leaves, folder-relative, with their bytes, in path order.
const std::vector<std::pair<std::string, std::string>>& round_output() {
  static const auto files = [] {
    CopyAccount& account = copy_account(10'000);
    const fs::path root = account.dir / "round-output";
    fs::remove_all(root);
    fs::create_directories(root);
    folder::FolderWorker worker = round_worker(*account.engine, root, account.dir / "data");
    folder::folder_round(worker, true);
    folder::stop_listening_for_log_lines(worker);
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : fs::recursive_directory_iterator(root)) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      out.emplace_back(f.path().lexically_relative(root).generic_string(),
                       std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::ranges::sort(out);
    fs::remove_all(root);
    return out;
  }();
  return files;
}

void BM_FullRoundIntoEmptyFolder(benchmark::State& state) {
  CopyAccount& account = copy_account(10'000);
  const fs::path root = account.dir / "round";
  uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    auto worker = std::make_unique<folder::FolderWorker>(round_worker(*account.engine, root, account.dir / "data"));
    state.ResumeTiming();
    written = folder::folder_round(*worker, true).written;
    state.PauseTiming();
    folder::stop_listening_for_log_lines(*worker);
    worker.reset();
    state.ResumeTiming();
  }
  fs::remove_all(root);
  state.counters["files_written"] = static_cast<double>(written);
}
BENCHMARK(BM_FullRoundIntoEmptyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void sync_round_path(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void raw_round_loop(benchmark::State& state, bool flush) {
  const auto& files = round_output();
  const fs::path root = copy_account(10'000).dir / "raw-round";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    state.ResumeTiming();
    for (const auto& [rel, bytes] : files) {
      const fs::path target = root / rel;
      fs::create_directories(target.parent_path());
      const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
      {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      }
      if (flush) sync_round_path(temp);
      fs::rename(temp, target);
      if (flush) sync_round_path(target.parent_path());
    }
  }
  fs::remove_all(root);
  state.counters["files_written"] = static_cast<double>(files.size());
}

void BM_RawRoundFilesWithFsync(benchmark::State& state) { raw_round_loop(state, true); }
BENCHMARK(BM_RawRoundFilesWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Leaves the flush out: faster than any write that survives a power cut.
void BM_RawRoundFilesLeavingTheFlushOut(benchmark::State& state) { raw_round_loop(state, false); }
BENCHMARK(BM_RawRoundFilesLeavingTheFlushOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int kImportRows = 50'000;
const std::string kImportCollection = round_bench_id(5, 1);
const std::string kImportDistance = round_bench_id(6, 1);

// An empty account with the collection Runs (a text property Distance), made fresh for each
// iteration so that every import starts from the same data.
struct ImportAccount {
  fs::path dir;
  std::optional<core::Engine> engine;
  explicit ImportAccount(std::string_view name)
      : dir(fs::temp_directory_path() / fmt::format("twk-ibench-{}-{}", name, ::getpid())) {
    fs::remove_all(dir);
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "folder");
    auto e = core::Engine::open_at({dir / "data", std::string(kRoundDevice)});
    if (!e) std::abort();
    engine.emplace(std::move(*e));
    apply_or_die(*engine, {fmt::format(R"({{"op":"createCollection","id":"{}","name":"Runs"}})", kImportCollection),
                           fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Distance","kind":"text"}})",
                                       kImportDistance, kImportCollection)});
  }
  ~ImportAccount() {
    engine.reset();
    fs::remove_all(dir);
  }
};

const fs::path& import_csv() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("twk-ibench-{}-Runs.csv", ::getpid());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << "title,Distance\n";
    for (int n = 0; n < kImportRows; ++n) out << "Run " << n << "," << (n % 40) << "." << (n % 10) << "\n";
    return p;
  }();
  return path;
}

void BM_ImportCsv(benchmark::State& state) {
  int64_t created = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<ImportAccount>("import");
    auto worker = std::make_unique<folder::FolderWorker>(
        round_worker(*account->engine, account->dir / "folder", account->dir / "data"));
    state.ResumeTiming();
    auto report = folder::run_import_request(*worker, {import_csv(), std::string("Runs"), false}, kRoundBenchNow);
    state.PauseTiming();
    if (!report) {
      state.SkipWithError(report.error().c_str());
    } else {
      created = report->created;
    }
    folder::stop_listening_for_log_lines(*worker);
    worker.reset();
    account.reset();
    state.ResumeTiming();
  }
  state.counters["created"] = static_cast<double>(created);
}
BENCHMARK(BM_ImportCsv)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawApplyCreateEntries(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<ImportAccount>("raw");
    std::vector<core::Command> batch;
    batch.reserve(2 * kImportRows);
    for (int n = 0; n < kImportRows; ++n) {
      const std::string id = round_bench_id(7, n);
      auto create = core::command_from_text(fmt::format(
          R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Run {}"}})", id, kImportCollection, n));
      auto set = core::command_from_text(
          fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"{}.{}"}}}})", id,
                      kImportDistance, n % 40, n % 10));
      if (!create || !set) std::abort();
      batch.push_back(std::move(*create));
      batch.push_back(std::move(*set));
    }
    state.ResumeTiming();
    auto r = core::apply_commands(*account->engine, core::Actor::user(std::string(kRoundDevice)), std::nullopt, batch);
    state.PauseTiming();
    if (!r) state.SkipWithError(r.error().text().c_str());
    account.reset();
    state.ResumeTiming();
  }
  state.counters["created"] = kImportRows;
}
BENCHMARK(BM_RawApplyCreateEntries)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

constexpr int kLatencyEdits = 200;

double percentile_ms(std::vector<double> samples, double p) {
  std::ranges::sort(samples);
  const size_t at = std::min(samples.size() - 1, static_cast<size_t>(p * static_cast<double>(samples.size())));
  return samples[at];
}

// Waits until a second connection sees the entry's title; the time since `from`, in ms.
double wait_for_title(core::Connection& reader, const std::string& id, const std::string& title,
                      std::chrono::steady_clock::time_point from) {
  auto st = core::prepare_sql(reader, "SELECT title FROM entry WHERE id = ?1");
  if (!st) std::abort();
  for (;;) {
    auto got = core::query_row(*st, {id}, core::column<std::string>(0));
    if (got && *got == title) break;
    if (std::chrono::steady_clock::now() - from > std::chrono::seconds(30)) return -1;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

void report_latencies(benchmark::State& state, const std::vector<double>& samples) {
  if (samples.empty()) return;
  state.counters["p50_ms"] = percentile_ms(samples, 0.50);
  state.counters["p99_ms"] = percentile_ms(samples, 0.99);
}

void BM_InboundEditLatency(benchmark::State& state) {
  CopyAccount& account = copy_account(10'000);
  const fs::path root = account.dir / "live";
  std::vector<double> samples;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(root);
    fs::create_directories(root);
    folder::FolderConfig config = folder::FolderConfig::make(root, account.dir / "data", false);
    config.actor_name = std::string(kRoundDevice);
    config.copy_every = std::chrono::hours(1);  // one copy at the start, none in the middle of the edits
    auto handle = folder::start_folder_thread(*account.engine, std::move(config));
    if (!handle) {
      state.SkipWithError(handle.error().text().c_str());
      break;
    }
    auto reader = core::Connection::open((account.dir / "data" / "main.sqlite").string(), SQLITE_OPEN_READONLY);
    if (!reader) std::abort();
    state.ResumeTiming();
    for (int k = 0; k < kLatencyEdits; ++k) {
      const int n = k * 7;
      const fs::path file = root / "Collections" / fmt::format("Shelf {}", n % kRoundCollections) /
                            fmt::format("Book number {}.md", n);
      std::string text;
      {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
      }
      const std::string from = fmt::format("title: Book number {}\n", n);
      const std::string title = fmt::format("Edited book {}", n);
      const size_t at = text.find(from);
      if (at == std::string::npos) {
        state.SkipWithError("an entry file without its title line");
        break;
      }
      text.replace(at, from.size(), fmt::format("title: {}\n", title));
      const auto start = std::chrono::steady_clock::now();
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
      }
      const double ms = wait_for_title(*reader, round_bench_id(3, n), title, start);
      if (ms < 0) {
        state.SkipWithError("an edit did not arrive within 30 s");
        break;
      }
      samples.push_back(ms);
    }
    state.PauseTiming();
    folder::stop_folder_worker(std::move(*handle));
    // Put the titles back, so the account is the same for every later benchmark.
    std::vector<std::string> back;
    for (int k = 0; k < kLatencyEdits; ++k) {
      back.push_back(fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Book number {}"}})", round_bench_id(3, k * 7),
                                 k * 7));
    }
    apply_or_die(*account.engine, back);
    fs::remove_all(root);
    state.ResumeTiming();
  }
  report_latencies(state, samples);
}
BENCHMARK(BM_InboundEditLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_RawApplyTitleLatency(benchmark::State& state) {
  CopyAccount& account = copy_account(10'000);
  auto reader = core::Connection::open((account.dir / "data" / "main.sqlite").string(), SQLITE_OPEN_READONLY);
  if (!reader) std::abort();
  std::vector<double> samples;
  for (auto _ : state) {
    for (int k = 0; k < kLatencyEdits; ++k) {
      const int n = k * 7;
      const std::string title = fmt::format("Raw book {}", n);
      auto command = core::command_from_text(
          fmt::format(R"({{"op":"updateEntry","id":"{}","title":"{}"}})", round_bench_id(3, n), title));
      if (!command) std::abort();
      std::vector<core::Command> batch;
      batch.push_back(std::move(*command));
      const auto start = std::chrono::steady_clock::now();
      auto r = core::apply_commands(*account.engine, core::Actor::user(std::string(kRoundDevice)), std::nullopt, batch);
      if (!r) std::abort();
      samples.push_back(wait_for_title(*reader, round_bench_id(3, n), title, start));
    }
    state.PauseTiming();
    std::vector<std::string> back;
    for (int k = 0; k < kLatencyEdits; ++k) {
      back.push_back(fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Book number {}"}})", round_bench_id(3, k * 7),
                                 k * 7));
    }
    apply_or_die(*account.engine, back);
    state.ResumeTiming();
  }
  report_latencies(state, samples);
}
BENCHMARK(BM_RawApplyTitleLatency)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const int rc = tw::bench::run_with_ratios(
      argc, argv,
      {{"AI database copy of 10,000 entries, over a plain VACUUM INTO of the same file",
        "BM_DatabaseCopy/10000/iterations:3/real_time", "BM_RawVacuumInto/10000/iterations:3/real_time"},
       {"AI database copy of 100,000 entries, over a plain VACUUM INTO of the same file",
        "BM_DatabaseCopy/100000/iterations:3/real_time", "BM_RawVacuumInto/100000/iterations:3/real_time"},
       {"full round of 10,000 entries into an empty folder, over raw ofstream+fsync+rename of the same files",
        "BM_FullRoundIntoEmptyFolder/iterations:3/real_time", "BM_RawRoundFilesWithFsync/iterations:3/real_time", 2.0},
       {"full round, over the raw loop leaving the flush out", "BM_FullRoundIntoEmptyFolder/iterations:3/real_time",
        "BM_RawRoundFilesLeavingTheFlushOut/iterations:3/real_time"},
       {"import of a 50,000-row CSV, over apply_commands of the same createEntry batch",
        "BM_ImportCsv/iterations:3/real_time", "BM_RawApplyCreateEntries/iterations:3/real_time"},
       {"200 inbound edits with the watcher on (latency counters p50_ms, p99_ms), over 200 raw applies",
        "BM_InboundEditLatency/iterations:1/real_time", "BM_RawApplyTitleLatency/iterations:1/real_time"}});
  copy_accounts().clear();
  std::error_code ignored;
  fs::remove(import_csv(), ignored);
  return rc;
}
