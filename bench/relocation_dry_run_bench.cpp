// The dry run of a move of the data (the folder, the database and the app data all moving) over
// an account of 10,000 entries with a log line each and an app data folder of 1 GB (200 photos
// of 5 MiB, 4 backups of 6 MiB, 20 other small files), beside plain SQLCipher and the standard
// library doing the same reads: every table of the three databases counted and the newest log
// seq read on fresh connections (the locked one keyed), the key file read, the sessions folder
// listed, and the app data walked and summed by part. A dry run reads no file's content, so the
// app data files are sparse and no bytes are checksummed (counter bytes_checksummed = 0 on both
// sides); the raw side leaves out the checks' path comparisons and the report's sentences.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/relocation.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

constexpr int kRelocEntries = 10000;

// A sparse file of `size` bytes: its size is what the dry run reads.
void reloc_sparse_file(const fs::path& path, uint64_t size) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).put('\0');
  fs::resize_file(path, size);
}

// The account and its places, made once for the whole program.
struct RelocPlaces {
  fs::path root;
  fs::path data;
  std::string key_hex;
  uint64_t app_bytes = 0;
};

const RelocPlaces& reloc_places() {
  static const RelocPlaces places = [] {
    RelocPlaces p;
    p.root = fresh_folder();
    p.data = p.root / "appdata";
    {
      auto e = tw::core::Engine::open_at({p.data, std::nullopt});
      if (!e) throw std::runtime_error(e.error().text());
      const tw::core::LockedReady* ready = e->locked().ready_state();
      if (ready == nullptr) throw std::runtime_error("the account has no locked key");
      p.key_hex = tw::core::locked_key_hex(ready->key);
      tw::core::WriterLock lock(e->shared()->writer);
      exec(e->shared()->writer.conn.handle(),
           fmt::format("BEGIN IMMEDIATE;"
                       "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
                       "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                       "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
                       "SELECT printf('e%05d', i), 'c', 'Day ' || i, i * 86400000, 'h', 1, 1 FROM n;"
                       "INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, entry_id, op_json, at) "
                       "SELECT 'l' || id, 'g', 'h', 'user', 'dev', id, '{{}}', 1 FROM main.entry;"
                       "COMMIT;",
                       kRelocEntries));
    }
    for (int i = 0; i < 200; ++i) {
      reloc_sparse_file(p.data / "Attachments" / "2026" / fmt::format("{:02}", 1 + i % 12) / fmt::format("p{}.jpg", i),
                        5u << 20);
      p.app_bytes += 5u << 20;
    }
    for (int i = 0; i < 4; ++i) {
      reloc_sparse_file(p.data / "backups" / fmt::format("b{}.zip", i), 6u << 20);
      p.app_bytes += 6u << 20;
    }
    for (int i = 0; i < 20; ++i) {
      reloc_sparse_file(p.data / "logs" / fmt::format("l{}.log", i), 4096);
      p.app_bytes += 4096;
    }
    return p;
  }();
  return places;
}

tw::core::MoveInput reloc_input(const RelocPlaces& p) {
  tw::core::MoveInput in;
  in.data_folder = p.data;
  in.app_data_folder = p.data;
  in.new_app_data_folder = p.root / "new-app-data";
  in.visible_folder = p.root / "Tarnwick";
  in.target_folder = p.root / "NewFolder";
  in.pointer_file = p.root / "location.json";
  return in;
}

void OursDryRun(benchmark::State& state) {
  const RelocPlaces& p = reloc_places();
  tw::platform::SecretStore store(p.root / "credentials");
  const tw::core::MoveInput in = reloc_input(p);
  uint64_t rows = 0;
  for (auto _ : state) {
    auto report = tw::core::plan_relocation(in, store, {});
    if (!report) {
      state.SkipWithError(report.error().message.c_str());
      return;
    }
    rows = 0;
    for (const auto& f : report->files) rows += f.rows;
    benchmark::DoNotOptimize(report->lines);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["app_bytes"] = static_cast<double>(p.app_bytes);
  state.counters["bytes_checksummed"] = 0;
}

// Counts every ordinary table of one file on a fresh connection, as the dry run does.
uint64_t reloc_raw_count(const fs::path& path, const std::string* key_hex) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  if (key_hex) exec(db, fmt::format("PRAGMA key = \"x'{}'\"", *key_hex));
  std::vector<std::string> tables;
  sqlite3_stmt* list = prepare(db,
                               "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND "
                               "coalesce(sql, '') NOT LIKE 'CREATE VIRTUAL TABLE%' ORDER BY name");
  while (next_row(list)) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  uint64_t rows = 0;
  for (const std::string& t : tables) {
    sqlite3_stmt* count = prepare(db, fmt::format("SELECT count(*) FROM \"{}\"", t));
    if (next_row(count)) rows += static_cast<uint64_t>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    if (t == "log") {
      sqlite3_stmt* newest = prepare(db, "SELECT max(seq) FROM log");
      next_row(newest);
      sqlite3_finalize(newest);
    }
  }
  sqlite3_close_v2(db);
  return rows;
}

void RawDryRun(benchmark::State& state) {
  const RelocPlaces& p = reloc_places();
  uint64_t rows = 0;
  for (auto _ : state) {
    // The key file and the sessions folder, as the key lookup and the session count read them.
    std::ifstream key_file(p.data / "locked.key");
    std::string key_line;
    std::getline(key_file, key_line);
    std::error_code ec;
    for (fs::directory_iterator it(p.data / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
      benchmark::DoNotOptimize(it->path());
    }
    rows = reloc_raw_count(p.data / "main.sqlite", nullptr) + reloc_raw_count(p.data / "locked.sqlite", &p.key_hex) +
           reloc_raw_count(p.data / "vectors.sqlite", nullptr);
    std::map<std::string, std::pair<uint64_t, uint64_t>> parts;
    for (fs::recursive_directory_iterator it(p.data, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string first = it->path().lexically_relative(p.data).begin()->string();
      auto& part = parts[first == "Attachments" ? "photos" : first == "backups" ? "backups" : "other"];
      part.first += 1;
      part.second += it->file_size();
    }
    benchmark::DoNotOptimize(parts);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["app_bytes"] = static_cast<double>(p.app_bytes);
  state.counters["bytes_checksummed"] = 0;
}

BENCHMARK(OursDryRun)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDryRun)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"dry run of a move over 1 GB of app data", "OursDryRun/process_time/real_time", "RawDryRun/process_time/real_time"}});
}
