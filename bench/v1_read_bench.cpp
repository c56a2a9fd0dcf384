// Reading an older app's database into memory: read_v1_copy of a 50,000-row file beside the raw
// work underneath, a plain SQLite loop over the same `SELECT id, doc ... ORDER BY id` statement
// that parses every document with RapidJSON and keeps it. The reader also checks every cell's
// storage class and UTF-8, sorts the rows and builds documents with sorted keys; the goal is to
// stay within 1.5 times the plain loop.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "core/importer/source/v1_copy.h"

namespace {

constexpr int kRows = 50000;

// One v1 file per process: entries with a handful of fields each, as the older app wrote them.
const std::filesystem::path& v1_file() {
  static const std::filesystem::path path = [] {
    const std::filesystem::path folder = tw::bench::fresh_folder();
    std::filesystem::create_directories(folder);
    std::filesystem::path p = folder / "v1.sqlite";
    sqlite3* db = nullptr;
    if (sqlite3_open(p.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create the v1 file");
    tw::bench::exec(db, "CREATE TABLE meta (k TEXT, v); INSERT INTO meta VALUES ('schema_version', '7');"
                        "CREATE TABLE entries (id TEXT, doc TEXT); BEGIN");
    sqlite3_stmt* insert = tw::bench::prepare(db, "INSERT INTO entries VALUES (?1, ?2)");
    for (int i = 0; i < kRows; ++i) {
      const std::string id = fmt::format("{:08x}-1931-4d61-98d8-b390af6c{:04x}", i * 2654435761u, i % 65536);
      const std::string doc = fmt::format(
          R"({{"id":"{}","name":"Entry number {}","emoji":null,"collection_id":"c-{}","order_key":"{:012}",)"
          R"("created_at":"2024-05-01T10:20:30.123Z","updated_at":"2024-05-02T11:00:00Z","all_day":false,)"
          R"("event_at":"2024-05-0{}","values_snapshot":{{"rating":{},"done":true}}}})",
          id, i, i % 40, 100000000000LL + i, 1 + i % 9, i % 5);
      tw::bench::bind_text(insert, 1, id);
      tw::bench::bind_text(insert, 2, doc);
      tw::bench::step(insert);
    }
    sqlite3_finalize(insert);
    tw::bench::exec(db, "COMMIT");
    sqlite3_close(db);
    return p;
  }();
  return path;
}

void BM_ReadV1Copy(benchmark::State& state) {
  const std::string path = v1_file().string();
  for (auto _ : state) {
    auto copy = tw::importer::read_v1_copy(path);
    if (!copy) throw std::runtime_error(copy.error().text());
    benchmark::DoNotOptimize(copy->tables.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ReadV1Copy)->Unit(benchmark::kMillisecond);

// The raw side: the same statement, every document parsed by RapidJSON and kept with its id.
void BM_PlainSqliteRapidJson(benchmark::State& state) {
  const std::string path = v1_file().string();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open the v1 file");
    sqlite3_stmt* select = tw::bench::prepare(db, "SELECT id, doc, NULL FROM \"entries\" ORDER BY id");
    std::vector<std::pair<std::string, std::unique_ptr<rapidjson::Document>>> rows;
    while (tw::bench::next_row(select)) {
      std::string id(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)),
                     static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      auto doc = std::make_unique<rapidjson::Document>();
      doc->Parse(reinterpret_cast<const char*>(sqlite3_column_text(select, 1)),
                 static_cast<size_t>(sqlite3_column_bytes(select, 1)));
      if (doc->HasParseError()) throw std::runtime_error("a doc is not JSON");
      rows.emplace_back(std::move(id), std::move(doc));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    benchmark::DoNotOptimize(rows.size());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_PlainSqliteRapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
