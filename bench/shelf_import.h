// What the CSV import benchmarks share: the CSV file, an account with the shelf's collections and no
// entries with a started folder worker on it (the import's side), and the same rows written as
// one batch through the engine (the raw side the import is measured against).
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/shelf_account.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/storage/ids.h"

namespace tw::bench::shelf {

struct ShelfImportSide {
  std::unique_ptr<ShelfAccount> account;
  std::optional<folder::FolderWorker> worker;

  explicit ShelfImportSide(std::string_view name) : account(std::make_unique<ShelfAccount>(name)) {
    folder::FolderConfig config = folder::FolderConfig::make(account->dir / "Visible", account->dir / "data", false);
    config.actor_name = std::string(kShelfDevice);
    config.watch = false;
    config.live = false;
    auto made = folder::folder_thread_setup(*account->engine, config, nullptr, "bench-token");
    if (!made) std::abort();
    worker.emplace(std::move(*made));
    worker->retry_sleep = [](std::chrono::milliseconds) {};
    folder::folder_start_up(*worker);
  }
  ~ShelfImportSide() {
    if (worker) folder::stop_listening_for_log_lines(*worker);
    worker.reset();
    account.reset();
  }
};

inline std::string shelf_csv_cell(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
  return out;
}

// A CSV of `rows` rows for the shelf's first collection: a title and its five columns, notes on one line. Made
// once per size and removed at exit.
inline const fs::path& shelf_import_csv(int rows) {
  static std::map<int, fs::path> made;
  static const struct Cleanup {
    ~Cleanup() {
      for (const auto& [rows, path] : made) fs::remove(path);
    }
  } cleanup;
  (void)cleanup;
  if (auto found = made.find(rows); found != made.end()) return found->second;
  const fs::path p = fs::temp_directory_path() / fmt::format("twk-shelf-import-{}-{}.csv", ::getpid(), rows);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << "title,Author,Genre,Pages,Year,Notes\n";
  for (int n = 0; n < rows; ++n) {
    std::string notes = notes_of(n);
    std::ranges::replace(notes, '\n', ' ');
    out << shelf_csv_cell(fmt::format("Item number {}", n)) << ',' << shelf_csv_cell(author_of(n)) << ','
        << shelf_csv_cell(genre_of(n)) << ',' << pages_of(n) << ',' << year_of(n) << ','
        << shelf_csv_cell(notes) << '\n';
  }
  return made.emplace(rows, p).first->second;
}

// Times `rows` entries of the shelf's first collection written as one engine batch, each
// iteration on a fresh account named `name`.
inline void time_rows_as_one_engine_batch(benchmark::State& state, int rows, std::string_view name) {
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<ShelfAccount>(name);
    std::vector<core::Command> batch;
    for (int n = 0; n < rows; ++n) entry_commands(0, n, core::new_row_id_text(), batch);
    state.ResumeTiming();
    account->apply(std::move(batch));
    state.PauseTiming();
    account.reset();
    state.ResumeTiming();
  }
}

}  // namespace tw::bench::shelf
