// The export of a 10,000-entry account with its visible folder (10,000 entry files of about
// 400 bytes, 200 attachments of 100 KB that do not compress) into one zip archive: the engine's
// export beside a plain loop doing the same work by the same calls in the same run (VACUUM INTO
// a temporary file, a walk of the folder sorted by path, zip_source_file with the default deflate
// and the fixed time for every file, zip_close, the move onto the target). Locked items are off
// on both sides: the raw side leaves the locked database's encrypted copy out, so the engine's
// side does too.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/storage/export_zip.h"

namespace {

namespace fs = std::filesystem;
using namespace tw::bench;

constexpr int kEntries = 10'000;
constexpr int kAttachments = 200;
constexpr size_t kAttachmentBytes = 100 * 1024;

void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ExportAccount : Folder {
  fs::path visible = fresh_folder();
  fs::path out = fresh_folder();

  ExportAccount() : Folder(Background::stop) {
    with_writer([&](sqlite3* db) {
      exec(db, "BEGIN IMMEDIATE");
      exec(db,
           "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
           "VALUES ('c1', 'Books', 'a0', 'h', 1, 1)");
      sqlite3_stmt* e = prepare(db,
                                "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, "
                                "created_at, updated_at) VALUES (?1, 'c1', ?2, 1, 'a0', 'h', 1, 1)");
      for (int i = 0; i < kEntries; ++i) {
        bind_text(e, 1, fmt::format("e{:05}", i));
        bind_text(e, 2, fmt::format("Book number {}", i));
        step(e);
      }
      sqlite3_finalize(e);
      exec(db, "COMMIT");
    });
    for (int i = 0; i < kEntries; ++i) {
      write_bytes(visible / "Collections/Books" / fmt::format("Book number {}.md", i),
                  fmt::format("---\nid: e{:05}\ncreated: 2024-05-01\nrating: {}\n---\n\n# Book number {}\n\n{}\n", i,
                              i % 5, i, std::string(300, 'a' + static_cast<char>(i % 26))));
    }
    std::mt19937_64 random(7);
    std::string photo(kAttachmentBytes, '\0');
    for (int i = 0; i < kAttachments; ++i) {
      for (char& c : photo) c = static_cast<char>(random());
      write_bytes(visible / "Attachments/2024-05" / fmt::format("photo-{:03}.jpg", i), photo);
    }
    write_bytes(visible / "AGENTS.md", "# Agents\n");
    fs::create_directories(out);
  }
};

ExportAccount& account() {
  static ExportAccount a;
  return a;
}

void ExportEngine(benchmark::State& state) {
  ExportAccount& a = account();
  const fs::path target = a.out / "ours.zip";
  for (auto _ : state) {
    auto report = tw::core::export_to_zip(*a.engine, a.visible, target);
    if (!report) {
      state.SkipWithError(report.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(report->bytes);
  }
}
BENCHMARK(ExportEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The raw side: the same statements and archive calls, nothing else.
uint64_t raw_export(const fs::path& data, const fs::path& visible, const fs::path& target) {
  const fs::path db_copy = target.string() + ".db.part";
  const fs::path part = target.string() + ".part";
  fs::remove(db_copy);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((data / "main.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open main.sqlite");
  }
  sqlite3_stmt* vacuum = prepare(db, "VACUUM main INTO ?1");
  bind_text(vacuum, 1, db_copy.string());
  step(vacuum);
  sqlite3_finalize(vacuum);
  sqlite3_close(db);

  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(visible); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files.emplace_back(it->path().lexically_relative(visible).generic_string(), it->path());
  }
  std::sort(files.begin(), files.end());

  int err = 0;
  zip_t* z = zip_open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open");
  auto add = [&](const std::string& name, const fs::path& source) {
    zip_source_t* src = zip_source_file(z, source.c_str(), 0, -1);
    const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (i < 0) throw std::runtime_error(zip_strerror(z));
    zip_file_set_dostime(z, static_cast<zip_uint64_t>(i), 0, (1 << 5) | 1, 0);
  };
  add("database/main.sqlite", db_copy);
  for (const auto& [relative, full] : files) add("folder/" + relative, full);
  if (zip_close(z) != 0) throw std::runtime_error(zip_strerror(z));
  fs::remove(db_copy);
  fs::rename(part, target);
  return fs::file_size(target);
}

void ExportRaw(benchmark::State& state) {
  ExportAccount& a = account();
  const fs::path target = a.out / "raw.zip";
  for (auto _ : state) benchmark::DoNotOptimize(raw_export(a.engine->folder(), a.visible, target));
}
BENCHMARK(ExportRaw)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  // Locked items off before the engine opens (see the top of the file).
  setenv("TW_LOCKED_OFF", "1", 1);
  return run_with_ratios(argc, argv,
                         {{"export of 10,000 entries and their folder", "ExportEngine/process_time/real_time",
                           "ExportRaw/process_time/real_time", 1.1}});
}
