// The storage facts over 100,000 live attachments (a quarter of them second copies of a file
// under an upper-case digest, one in ten without a digest) in 200 collections, with a kept list
// naming half of the files: the engine's facts beside plain SQLCipher on the same reader
// connection running the same statements and building the same tallies, in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/read/storage_facts.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// The seeding pattern repeats every 20 rows, which give 16 distinct files: the ten even rows, the
// five with i % 4 == 1, and row 19, which has no digest and so counts by its id. 100,000 rows make
// 80,000 files, 50,000 of them on the kept list.
constexpr int kAttachments = 100'000;
constexpr int kCollections = 200;

// The cast makes the product 64 bits wide, so different row numbers give different digests; the
// hex is lower case and zero-padded to 64 digits.
std::string digest(int file) { return fmt::format("{:064x}", static_cast<uint64_t>(file) * 2654435761u); }

struct FactsFolder : Folder {
  std::vector<std::string> kept;

  FactsFolder() {
    with_writer([&](sqlite3* db) {
      // One transaction around all the inserts, so the seeding commits once and not per row.
      exec(db, "BEGIN IMMEDIATE");
      sqlite3_stmt* c = prepare(db,
                                "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
                                "VALUES (?1, 'n', 'a0', 'h', 1, 1)");
      for (int i = 0; i < kCollections; ++i) {
        bind_text(c, 1, fmt::format("c{}", i));
        step(c);
      }
      sqlite3_finalize(c);
      sqlite3_stmt* a = prepare(db,
                                "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, "
                                "updated_at) VALUES (?1, ?2, 'f.png', 'image/png', ?3, ?4, 'h', 1, 1)");
      for (int i = 0; i < kAttachments; ++i) {
        std::string sha;
        if (i % 10 != 9) {
          // Row 3 takes row 2's digest in upper case, so the two are one file only to code that
          // ignores case. The row before a copy is even, so it never falls among the digestless
          // rows, which end in 9.
          sha = digest(i % 4 == 3 ? i - 1 : i);
          if (i % 4 == 3) {
            for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
          }
        }
        const std::string id = fmt::format("a{:06}", i);
        bind_text(a, 1, id);
        bind_text(a, 2, fmt::format("2024-05/{}.png", id));
        sqlite3_bind_int64(a, 3, 1000 + i);
        bind_text(a, 4, sha);
        step(a);
        // Only first copies are listed, in lower case, the form the tallies look files up by.
        if (i % 2 == 0 && i % 4 != 3) kept.push_back(sha.empty() ? "id:" + id : sha);
      }
      sqlite3_finalize(a);
      exec(db, "COMMIT");
    });
  }
};

// Built on the first call and then shared by both benchmarks, so they measure the same database.
FactsFolder& folder() {
  static FactsFolder f;
  return f;
}

// A failed read throws, so an error ends the run and is never timed as a result.
StorageFacts engine_facts() {
  FactsFolder& f = folder();
  const std::optional<std::vector<std::string>> kept = f.kept;
  auto r = f.engine->read([&](Connection& c) { return gather_storage_facts(c, std::nullopt, kept, nullptr); });
  if (!r) throw std::runtime_error(r.error().text());
  return std::move(*r);
}

// The same work by hand: pages of both files, the live attachment rows grouped by their lower-cased digest,
// the database file and the collections.
struct Raw : Statements {
  using Statements::Statements;
  sqlite3_stmt* page_count = prepare("PRAGMA main.page_count");
  sqlite3_stmt* page_size = prepare("PRAGMA main.page_size");
  // The engine keeps locked.sqlite attached: its pages count too.
  sqlite3_stmt* locked_page_count = prepare("PRAGMA locked.page_count");
  sqlite3_stmt* locked_page_size = prepare("PRAGMA locked.page_size");
  sqlite3_stmt* rows = prepare("SELECT id, path, size, sha256 FROM attachment WHERE deleted_at IS NULL");
  sqlite3_stmt* databases = prepare("PRAGMA database_list");
  sqlite3_stmt* collections = prepare("SELECT NULL, count(*) FROM collection c WHERE c.deleted_at IS NULL");

  // Reads a single-value statement and resets it, as the same prepared statement runs again in
  // every iteration.
  int64_t one(sqlite3_stmt* s) {
    if (!next_row(s)) throw std::runtime_error("no row");
    const int64_t v = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    return v;
  }

  StorageFacts facts(const std::vector<std::string>& kept) {
    // One read transaction, so all the statements below see the same state of the database.
    exec(db, "BEGIN DEFERRED");
    StorageFacts out;
    out.text_bytes = one(page_count) * one(page_size) + one(locked_page_count) * one(locked_page_size);
    std::unordered_map<std::string, int64_t> files;
    // Files in the order first seen. The pointers stay good while the map grows, since rehashing
    // an unordered_map does not move its elements.
    std::vector<const std::pair<const std::string, int64_t>*> order;
    while (next_row(rows)) {
      const auto* sha = reinterpret_cast<const char*>(sqlite3_column_text(rows, 3));
      std::string key = sha && *sha ? std::string(sha) : "id:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)));
      for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // A second copy adds nothing: the size of the row read first stands. With row 2 before row 3
      // the file counts 1002 bytes, not 1003.
      auto [it, added] = files.try_emplace(std::move(key), sqlite3_column_int64(rows, 2));
      if (added) order.push_back(&*it);
    }
    sqlite3_reset(rows);
    // The views point into the caller's strings, so the list must outlive this set.
    const std::unordered_set<std::string_view> here(kept.begin(), kept.end());
    // Both tallies must exist before the loop dereferences them, and a side without files then
    // reads zero, not absent.
    out.files_here.emplace();
    out.files_not_here.emplace();
    for (const auto* file : order) {
      // Each file goes into three tallies: the total, the synced ones, and one of here or not
      // here.
      FileTally* tallies[] = {&out.files, &out.files_synced, here.contains(file->first) ? &*out.files_here : &*out.files_not_here};
      for (FileTally* t : tallies) {
        t->count += 1;
        t->bytes += file->second;
      }
    }
    while (next_row(databases)) {
      if (std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(databases, 1))) == "main") {
        out.database_path = reinterpret_cast<const char*>(sqlite3_column_text(databases, 2));
      }
    }
    sqlite3_reset(databases);
    if (next_row(collections)) out.places.cloud = sqlite3_column_int64(collections, 1);
    sqlite3_reset(collections);
    exec(db, "COMMIT");
    return out;
  }
};

void StorageFactsEngine(benchmark::State& state) {
  folder();  // filled before anything is timed
  for (auto _ : state) {
    auto facts = engine_facts();
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(StorageFactsEngine)->Unit(benchmark::kMillisecond)->UseRealTime();

void StorageFactsRaw(benchmark::State& state) {
  FactsFolder& f = folder();
  // Taken before the reader's mutex is locked below; the lock is then held to the end, because the
  // raw side uses the reader's connection directly.
  const StorageFacts ours = engine_facts();
  std::lock_guard lock(f.engine->shared()->reader.mu);
  // Prepares its statements once, outside the timed loop, and is destroyed before the lock is
  // released.
  Raw raw(f.engine->shared()->reader.conn.handle());
  // Both sides must reach the same facts, or the comparison means nothing.
  if (raw.facts(f.kept) != ours) {
    state.SkipWithError("the raw facts differ from the engine's");
    return;
  }
  for (auto _ : state) {
    auto facts = raw.facts(f.kept);
    benchmark::DoNotOptimize(facts);
  }
}
BENCHMARK(StorageFactsRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
