// The folder's live work beside the raw work underneath, in the same run.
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

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/folder/copy/database_copy.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/folder_names.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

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
    std::vector<std::string> texts;
    for (int c = 0; c < kRoundCollections; ++c) {
      texts.push_back(fmt::format(R"({{"op":"createCollection","id":"{}","name":"Shelf {}"}})", round_bench_id(1, c), c));
      texts.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})",
                                  round_bench_id(2, c * 3), round_bench_id(1, c)));
      texts.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Notes","kind":"document"}})",
                                  round_bench_id(2, c * 3 + 1), round_bench_id(1, c)));
      texts.push_back(fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Labels","kind":"tags"}})",
                                  round_bench_id(2, c * 3 + 2), round_bench_id(1, c)));
    }
    for (int t = 0; t < 5; ++t) {
      texts.push_back(fmt::format(R"({{"op":"createTag","id":"{}","name":"label {}"}})", round_bench_id(4, t), t));
    }
    apply_or_die(*engine, texts);
    texts.clear();
    for (int n = 0; n < entries; ++n) {
      const int c = n % kRoundCollections;
      const std::string id = round_bench_id(3, n);
      texts.push_back(fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Book number {}"}})", id,
                                  round_bench_id(1, c), n));
      texts.push_back(fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"Author {}"}}}})",
                                  id, round_bench_id(2, c * 3), n % 97));
      texts.push_back(fmt::format(R"({{"op":"addMember","entryId":"{}","propertyId":"{}","kind":"tag","memberId":"{}"}})",
                                  id, round_bench_id(2, c * 3 + 2), round_bench_id(4, n % 5)));
      texts.push_back(fmt::format(
          R"({{"op":"editDocument","entryId":"{}","propertyId":"{}","edit":{{"type":"replaceMarkdown","markdown":"Notes on book {}: where it was bought, what it was about, and [the one before](twk://entry/{})."}}}})",
          id, round_bench_id(2, c * 3 + 1), n, round_bench_id(3, n > 0 ? n - 1 : 0)));
      if (texts.size() >= 4'000) {
        apply_or_die(*engine, texts);
        texts.clear();
      }
    }
    if (!texts.empty()) apply_or_die(*engine, texts);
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

CopyAccount& copy_account(int entries) {
  static std::map<int, std::unique_ptr<CopyAccount>> accounts;
  auto& slot = accounts[entries];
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

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"AI database copy of 10,000 entries, over a plain VACUUM INTO of the same file",
        "BM_DatabaseCopy/10000/iterations:3/real_time", "BM_RawVacuumInto/10000/iterations:3/real_time"},
       {"AI database copy of 100,000 entries, over a plain VACUUM INTO of the same file",
        "BM_DatabaseCopy/100000/iterations:3/real_time", "BM_RawVacuumInto/100000/iterations:3/real_time"}});
}
