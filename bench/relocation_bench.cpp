// A move of the data over an app data folder of 1 GB (600 photos of 1 MiB, 4 backups of 64 MiB,
// 150 other files of 1 MiB) with an account's three databases beside it: the dry run, and the
// carried-out move of the app data with the databases into a new place, back and forth between
// two places. Beside each, the raw work underneath by plain calls in the same run: the dry run's
// directory walk with every file's size and SQLite's row counts; the apply's copy of every file
// with its size read back and the SHA-256 of both sides of every photo and small other file,
// SQLite's online backup of each database with its integrity check and row counts, and the
// rename of the copy into place. The raw side leaves out the pointer file, the regrouping of the
// copy and the moving aside of the old files (renames within one disk).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/platform/environment.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/pointer_file.h"
#include "core/tarnwick-core/locations/relocation_apply.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::core;

constexpr uint64_t kMiB = 1024 * 1024;

void write_bytes(const fs::path& path, uint64_t size, char fill) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  const std::string block(kMiB, fill);
  for (uint64_t done = 0; done < size; done += kMiB) out.write(block.data(), static_cast<std::streamsize>(kMiB));
}

// Two places the account moves between, a visible folder that stays, and a home of its own.
struct MovePlaces {
  fs::path root = tw::bench::fresh_folder();
  fs::path a = root / "place-a";
  fs::path b = root / "place-b";
  fs::path visible = root / "Tarnwick";
  fs::path pointer = root / "home" / ".tarnwick" / "location.json";
  tw::platform::ScopedEnvVar home{"HOME", (root / "home").string()};
  tw::platform::ScopedEnvVar xdg{"XDG_DATA_HOME", (root / "xdg").string()};
  tw::platform::ScopedEnvVar location{"TW_LOCATION_FILE", pointer.string()};
  tw::platform::ScopedEnvVar data_dir{"TW_DATA_DIR", std::nullopt};
  tw::platform::SecretStore store{root / "xdg" / "tarnwick" / "credentials"};
  fs::path now = a;  // where the account is
  std::string key_pragma;  // opens locked.sqlite on a plain connection
  uint64_t bytes = 0;

  MovePlaces() {
    fs::create_directories(visible);
    if (!write_pointer_file(pointer, Pointer::make(visible, a, a))) throw std::runtime_error("pointer");
    {
      auto engine = Engine::open({a, std::nullopt}, a, LockedFind{});
      if (!engine) throw std::runtime_error(engine.error().text());
      if (!engine->locked().ready()) throw std::runtime_error("locked items are off");
      key_pragma = fmt::format("PRAGMA key = \"x'{}'\"", locked_key_hex(engine->locked().ready_state()->key));
    }
    for (int i = 0; i < 600; ++i) write_bytes(a / "Attachments" / fmt::format("{:03}", i / 50) / fmt::format("p{}.jpg", i), kMiB, static_cast<char>('a' + i % 26));
    for (int i = 0; i < 4; ++i) write_bytes(a / "backups" / fmt::format("b{}.zip", i), 64 * kMiB, 'b');
    for (int i = 0; i < 150; ++i) write_bytes(a / "logs" / fmt::format("l{}.log", i), kMiB, 'l');
    bytes = (600 + 256 + 150) * kMiB;
  }

  // The move of the app data with the databases to the other place; the folder stays.
  MoveInput input(bool apply) const {
    MoveInput in;
    in.data_folder = now;
    in.app_data_folder = now;
    in.new_app_data_folder = now == a ? b : a;
    in.visible_folder = visible;
    in.target_folder = visible;
    in.pointer_file = pointer;
    in.outside_because = "a network drive";
    in.apply = apply;
    return in;
  }

  // The old copy a move keeps aside is removed, so the places do not grow.
  void after_move() {
    now = now == a ? b : a;
    for (const auto& e : fs::directory_iterator(now)) {
      if (e.path().filename().string().starts_with("before-move-")) fs::remove_all(e.path());
    }
    fs::remove_all(now == a ? b : a);
  }
};

MovePlaces& places() {
  static MovePlaces p;
  return p;
}

// SQLite's count of every ordinary table of a file, as plain calls.
uint64_t raw_count_rows(sqlite3* db) {
  std::vector<std::string> tables;
  sqlite3_stmt* s = tw::bench::prepare(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND coalesce(sql, '') NOT "
          "LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name");
  while (sqlite3_step(s) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  uint64_t rows = 0;
  for (const std::string& t : tables) {
    sqlite3_stmt* c = tw::bench::prepare(db, fmt::format("SELECT count(*) FROM \"{}\"", t));
    if (sqlite3_step(c) == SQLITE_ROW) rows += static_cast<uint64_t>(sqlite3_column_int64(c, 0));
    sqlite3_finalize(c);
  }
  return rows;
}

sqlite3* raw_open(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return db;
}

std::vector<fs::path> raw_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(e.path());
  }
  return out;
}

bool raw_is_database(const fs::path& rel) { return rel.begin()->string().find(".sqlite") != std::string::npos; }

void BM_MoveDryRun(benchmark::State& state) {
  MovePlaces& p = places();
  for (auto _ : state) {
    auto got = plan_relocation(p.input(false), p.store, {});
    if (!got) throw std::runtime_error(got.error().message);
    benchmark::DoNotOptimize(got->lines);
  }
}
BENCHMARK(BM_MoveDryRun)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawDryRun(benchmark::State& state) {
  MovePlaces& p = places();
  for (auto _ : state) {
    uint64_t size = 0;
    for (const fs::path& f : raw_files(p.now)) size += fs::file_size(f);
    uint64_t rows = 0;
    for (const char* name : {"main.sqlite", "locked.sqlite", "vectors.sqlite"}) {
      sqlite3* db = raw_open(p.now / name, SQLITE_OPEN_READWRITE);
      if (std::string(name) == "locked.sqlite") tw::bench::exec(db, p.key_pragma);
      rows += raw_count_rows(db);
      sqlite3_close(db);
    }
    benchmark::DoNotOptimize(size + rows);
  }
}
BENCHMARK(BM_RawDryRun)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_MoveApply(benchmark::State& state) {
  MovePlaces& p = places();
  uint64_t checksummed = 0;
  for (auto _ : state) {
    auto got = plan_relocation(p.input(true), p.store, relocation_applier());
    if (!got) throw std::runtime_error(got.error().message);
    for (const AppPart& part : got->app_parts) {
      if (part.part != "backups") checksummed += 2 * part.bytes;
    }
    state.PauseTiming();
    p.after_move();
    state.ResumeTiming();
  }
  state.counters["bytes_checksummed"] = benchmark::Counter(static_cast<double>(checksummed), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_MoveApply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

void BM_RawApply(benchmark::State& state) {
  MovePlaces& p = places();
  uint64_t checksummed = 0;
  for (auto _ : state) {
    const fs::path from = p.now;
    const fs::path to = p.now == p.a ? p.b : p.a;
    const fs::path staging = to.string() + ".moving";
    for (const fs::path& file : raw_files(from)) {
      const fs::path rel = file.lexically_relative(from);
      if (raw_is_database(rel) || rel.begin()->string() == "sessions") continue;
      const fs::path copy = staging / rel;
      fs::create_directories(copy.parent_path());
      fs::copy_file(file, copy);
      const uint64_t size = fs::file_size(file);
      if (fs::file_size(copy) != size) throw std::runtime_error("size");
      if (rel.begin()->string() != "backups") {
        if (file_sha256(file) != file_sha256(copy)) throw std::runtime_error("content");
        checksummed += 2 * size;
      }
    }
    for (const char* name : {"main.sqlite", "locked.sqlite", "vectors.sqlite"}) {
      if (!fs::exists(from / name)) continue;
      const bool locked = std::string(name) == "locked.sqlite";
      sqlite3* src = raw_open(from / name, SQLITE_OPEN_READWRITE);
      if (locked) tw::bench::exec(src, p.key_pragma);
      tw::bench::exec(src, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;");
      const uint64_t rows = raw_count_rows(src);
      const fs::path copy = staging / (std::string(name) + ".moving");
      sqlite3* dst = raw_open(copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      if (locked) tw::bench::exec(dst, p.key_pragma);
      sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
      while (sqlite3_backup_step(backup, 1024) == SQLITE_OK) {
      }
      sqlite3_backup_finish(backup);
      tw::bench::exec(dst, "PRAGMA integrity_check");
      if (raw_count_rows(dst) != rows) throw std::runtime_error("rows");
      sqlite3_close(dst);
      sqlite3_close(src);
      fs::rename(copy, staging / name);
    }
    fs::rename(staging, to);
    state.PauseTiming();
    // The raw copy is thrown away; the account stays where it was.
    fs::remove_all(to);
    state.ResumeTiming();
  }
  state.counters["bytes_checksummed"] = benchmark::Counter(static_cast<double>(checksummed), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_RawApply)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"move dry run over 1 GB of app data", "BM_MoveDryRun/process_time/real_time", "BM_RawDryRun/process_time/real_time"},
       {"move apply of 1 GB of app data", "BM_MoveApply/iterations:2/process_time/real_time",
        "BM_RawApply/iterations:2/process_time/real_time"}});
}
