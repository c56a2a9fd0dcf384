// Opening the engine (a new folder and an existing one) and one small write transaction, each
// beside plain SQLCipher doing the same statements. Compare the pairs: Engine* / Raw*.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/schema/main_schema.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/main_database.h"

namespace {

namespace fs = std::filesystem;
using tw::core::Engine;

fs::path bench_root() {
  static const fs::path root = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("twk-bench-{}", ::getpid());
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
  }();
  return root;
}

fs::path fresh_folder() {
  static std::atomic<int> n{0};
  return bench_root() / fmt::format("f{}", n++);
}

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;"
    "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -32000; PRAGMA wal_autocheckpoint = 1000;";

sqlite3* raw_open(const fs::path& folder) {
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / "main.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                  nullptr);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_exec(db, kPragmas, nullptr, nullptr, nullptr);
  return db;
}

void check(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) state.SkipWithError(sqlite3_errmsg(db));
}

void EngineOpenCold(benchmark::State& state) {
  for (auto _ : state) {
    auto e = Engine::open_at({fresh_folder(), std::nullopt});
    if (!e) state.SkipWithError(e.error().text().c_str());
  }
}
BENCHMARK(EngineOpenCold)->Unit(benchmark::kMillisecond);

// The same files made by hand: both connections, the schema, the vectors file, a device id.
void RawOpenCold(benchmark::State& state) {
  for (auto _ : state) {
    const fs::path folder = fresh_folder();
    sqlite3* w = raw_open(folder);
    std::string script = "BEGIN;" + std::string(tw::schema::main_schema_v1_sql()) + "COMMIT;";
    check(sqlite3_exec(w, script.c_str(), nullptr, nullptr, nullptr), w, state);
    const std::string attach = "ATTACH DATABASE '" + (folder / "vectors.sqlite").string() +
                               "' AS vec; PRAGMA vec.journal_mode = WAL; PRAGMA vec.synchronous = NORMAL;"
                               "CREATE TABLE vec.vec_store (id INTEGER PRIMARY KEY, model TEXT NOT NULL, hash TEXT NOT "
                               "NULL, dims INTEGER NOT NULL, vec BLOB NOT NULL);"
                               "INSERT INTO meta (key, value) VALUES ('device_id', 'x');";
    check(sqlite3_exec(w, attach.c_str(), nullptr, nullptr, nullptr), w, state);
    sqlite3* r = raw_open(folder);
    sqlite3_close_v2(r);
    sqlite3_close_v2(w);
  }
}
BENCHMARK(RawOpenCold)->Unit(benchmark::kMillisecond);

void EngineOpenWarm(benchmark::State& state) {
  const fs::path folder = fresh_folder();
  { auto e = Engine::open_at({folder, std::nullopt}); }
  for (auto _ : state) {
    auto e = Engine::open_at({folder, std::nullopt});
    if (!e) state.SkipWithError(e.error().text().c_str());
  }
}
BENCHMARK(EngineOpenWarm)->Unit(benchmark::kMillisecond);

// Opening an existing file by hand: both connections, the version and the device id read.
void RawOpenWarm(benchmark::State& state) {
  const fs::path folder = fresh_folder();
  { auto e = Engine::open_at({folder, std::nullopt}); }
  for (auto _ : state) {
    sqlite3* w = raw_open(folder);
    const std::string attach = "ATTACH DATABASE '" + (folder / "vectors.sqlite").string() + "' AS vec;";
    check(sqlite3_exec(w, attach.c_str(), nullptr, nullptr, nullptr), w, state);
    check(sqlite3_exec(w, "PRAGMA user_version; SELECT value FROM meta WHERE key = 'device_id'; SELECT max(seq) FROM log;",
                       nullptr, nullptr, nullptr),
          w, state);
    sqlite3* r = raw_open(folder);
    check(sqlite3_exec(r, attach.c_str(), nullptr, nullptr, nullptr), r, state);
    sqlite3_close_v2(r);
    sqlite3_close_v2(w);
  }
}
BENCHMARK(RawOpenWarm)->Unit(benchmark::kMillisecond);

void EngineSmallWrite(benchmark::State& state) {
  auto e = Engine::open_at({fresh_folder(), std::nullopt});
  int64_t i = 0;
  for (auto _ : state) {
    auto r = e->write([&](tw::core::Connection& c) { return tw::core::meta_set(c, "bench", std::to_string(i++)); });
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(EngineSmallWrite)->Unit(benchmark::kMicrosecond);

void RawSmallWrite(benchmark::State& state) {
  const fs::path folder = fresh_folder();
  { auto e = Engine::open_at({folder, std::nullopt}); }
  sqlite3* db = raw_open(folder);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                     "excluded.value",
                     -1, &st, nullptr);
  int64_t i = 0;
  for (auto _ : state) {
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, state);
    const std::string v = std::to_string(i++);
    sqlite3_bind_text(st, 1, "bench", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, v.c_str(), -1, SQLITE_TRANSIENT);
    check(sqlite3_step(st), db, state);
    sqlite3_reset(st);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
    check(sqlite3_exec(db, "PRAGMA data_version", nullptr, nullptr, nullptr), db, state);
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}
BENCHMARK(RawSmallWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(bench_root());
  return 0;
}
