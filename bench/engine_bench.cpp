// Opening the engine (a new folder and an existing one) and one small write transaction, each
// beside plain SQLCipher doing the same statements. Compare the pairs: Engine* / Raw*.
//
// What the raw open sides leave out: the locked side. The engine settles the locked key, creates
// (cold) or opens (warm) the keyed locked.sqlite, attaches it to both connections, checks that
// its tables match main.sqlite's and makes the views over both files; the raw sides attach no
// locked file at all, so the open pairs overstate the engine's cost by that work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "core/schema/main_schema.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;
using tw::core::Engine;

constexpr const char* kPragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;"
    "PRAGMA temp_store = MEMORY; PRAGMA cache_size = -32000; PRAGMA wal_autocheckpoint = 1000;";

sqlite3* raw_open(const fs::path& folder) {
  fs::create_directories(folder);
  sqlite3* db = nullptr;
  sqlite3_open_v2((folder / "main.sqlite").c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(db, 10000);
  exec(db, kPragmas);
  return db;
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
    exec(w, script);
    const std::string attach = "ATTACH DATABASE '" + (folder / "vectors.sqlite").string() +
                               "' AS vec; PRAGMA vec.journal_mode = WAL; PRAGMA vec.synchronous = NORMAL;"
                               "CREATE TABLE vec.vec_store (id INTEGER PRIMARY KEY, model TEXT NOT NULL, hash TEXT NOT "
                               "NULL, dims INTEGER NOT NULL, vec BLOB NOT NULL);"
                               "INSERT INTO meta (key, value) VALUES ('device_id', 'x');";
    exec(w, attach);
    sqlite3* r = raw_open(folder);
    sqlite3_close_v2(r);
    sqlite3_close_v2(w);
  }
}
BENCHMARK(RawOpenCold)->Unit(benchmark::kMillisecond);

void EngineOpenWarm(benchmark::State& state) {
  const fs::path folder = Folder().engine->folder();
  for (auto _ : state) {
    auto e = Engine::open_at({folder, std::nullopt});
    if (!e) state.SkipWithError(e.error().text().c_str());
  }
}
BENCHMARK(EngineOpenWarm)->Unit(benchmark::kMillisecond);

// Opening an existing file by hand: both connections, the version and the device id read.
void RawOpenWarm(benchmark::State& state) {
  const fs::path folder = Folder().engine->folder();
  for (auto _ : state) {
    sqlite3* w = raw_open(folder);
    const std::string attach = "ATTACH DATABASE '" + (folder / "vectors.sqlite").string() + "' AS vec;";
    exec(w, attach);
    exec(w, "PRAGMA user_version; SELECT value FROM meta WHERE key = 'device_id'; SELECT max(seq) FROM log;");
    sqlite3* r = raw_open(folder);
    exec(r, attach);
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
  const fs::path folder = Folder().engine->folder();
  sqlite3* db = raw_open(folder);
  sqlite3_stmt* st = prepare(db,
                             "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
                             "excluded.value");
  int64_t i = 0;
  for (auto _ : state) {
    exec(db, "BEGIN IMMEDIATE");
    const std::string v = std::to_string(i++);
    bind_borrowed(st, 1, "bench");
    bind_text(st, 2, v);
    step(st);
    exec(db, "COMMIT");
    exec(db, "PRAGMA data_version");
  }
  sqlite3_finalize(st);
  sqlite3_close_v2(db);
}
BENCHMARK(RawSmallWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
