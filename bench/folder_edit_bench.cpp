// One save of an entry file by a person's editor until the change is committed to the data, on a
// 10,000-entry account shaped like a person's (bench/shelf_account.h), beside the raw work under
// it. Timed three ways:
//
// - through the live folder thread with its file watcher, as `twk` runs it: from the save until
//   the engine's change feed reports the commit. This holds the watcher's quiet time (0.3 s of
//   debounce, the folder configuration's default), the loop's pick-up, and whatever the thread
//   is busy with when the save comes: once right after the previous save's round (idle:0), once
//   with the thread idle (idle:1);
// - the worker's own part once the watcher reported the path: reading the file back, comparing
//   it with its base and the data, and the commit (take_in_changed_paths);
// - the raw work: the same one-value change as one engine batch, alone and after the watcher's
//   quiet time (the floor of the first figure: the watcher reports only once the file has been
//   quiet that long).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/shelf_account.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/thread/folder_handle.h"
#include "core/folder/thread/folder_setup.h"
#include "core/folder/thread/round.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/engine.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;
using namespace tw::bench::shelf;

constexpr int kEditedEntry = 4'242;
constexpr std::string_view kAuthorKey = "\nAuthor: ";

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Saves the file with its Author value changed, as an editor that writes in place does.
void save_with_author(const fs::path& p, std::string_view author) {
  std::string text = read_whole(p);
  const size_t at = text.find(kAuthorKey);
  if (at == std::string::npos) std::abort();
  const size_t start = at + kAuthorKey.size();
  text.replace(start, text.find('\n', start) - start, author);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Counts the commits the change feed reports and lets a waiter sleep until the next.
struct CommitWatch {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t commits = 0;

  void note() {
    {
      const std::lock_guard lock(mutex);
      ++commits;
    }
    changed.notify_all();
  }
  bool wait_past(uint64_t seen, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return commits > seen; });
  }
  uint64_t count() {
    const std::lock_guard lock(mutex);
    return commits;
  }
};

std::string edited_path_in(const folder::ManifestIndex& manifest) {
  auto path = folder::folder_index_lookup(manifest, folder::FileKind::Entry, shelf_id(3, kEditedEntry));
  if (!path) std::abort();
  return *path;
}

folder::FolderConfig edit_config(const ShelfAccount& account, bool live) {
  folder::FolderConfig config = folder::FolderConfig::make(account.dir / "Visible", account.dir / "data", false);
  config.actor_name = std::string(kShelfDevice);
  config.watch = live;
  config.live = live;
  return config;
}

void BM_SaveToCommitThroughTheWatcher(benchmark::State& state) {
  ShelfAccount account("watch");
  account.fill();
  auto watch = std::make_shared<CommitWatch>();
  auto handle = folder::start_folder_thread(*account.engine, edit_config(account, true));
  if (!handle) {
    state.SkipWithError("the folder thread did not start");
    return;
  }
  // The first round has written the folder; the feed counts from here.
  const uint64_t listener = account.engine->subscribe([watch](const core::LogChange&) { watch->note(); });
  const fs::path file = [&] {
    const folder::LoadedManifest manifest =
        folder::manifest_from_bytes(read_whole(account.dir / "Visible" / std::string(folder::kManifestPath)));
    return account.dir / "Visible" / edited_path_in(manifest.index);
  }();
  int round = 0;
  for (auto _ : state) {
    const uint64_t seen = watch->count();
    const auto start = std::chrono::steady_clock::now();
    save_with_author(file, fmt::format("Edited author {}", ++round));
    if (!watch->wait_past(seen, std::chrono::seconds(20))) {
      state.SkipWithError("the edit was never committed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (state.range(0) == 0) {
      // The next save comes as soon as a round has written the file back, while the copy of the
      // database for the AI is being made beside the rounds.
      (void)folder::request_folder_round(*handle, std::chrono::seconds(30));
    } else {
      // The next save finds the thread idle: the file written back and the copy made.
      std::this_thread::sleep_for(std::chrono::seconds(7));
    }
  }
  account.engine->unsubscribe(listener);
  folder::stop_folder_worker(std::move(*handle));
}
BENCHMARK(BM_SaveToCommitThroughTheWatcher)
    ->ArgName("idle")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(8);

// A worker on the account, started as the folder thread starts one, driven directly.
struct EditWorker {
  ShelfAccount account{"direct"};
  std::optional<folder::FolderWorker> worker;
  std::string path;
  int round = 0;

  EditWorker() {
    account.fill();
    auto made = folder::folder_thread_setup(*account.engine, edit_config(account, false), nullptr, "bench-token");
    if (!made) std::abort();
    worker.emplace(std::move(*made));
    folder::folder_start_up(*worker);
    path = edited_path_in(worker->manifest);
  }
  ~EditWorker() { folder::stop_listening_for_log_lines(*worker); }
};

EditWorker& edit_worker() {
  static EditWorker made;
  return made;
}

void BM_TakingInTheReportedSave(benchmark::State& state) {
  EditWorker& w = edit_worker();
  const int64_t seq_before = w.worker->model.seq;
  for (auto _ : state) {
    state.PauseTiming();
    save_with_author(w.worker->root / w.path, fmt::format("Direct author {}", ++w.round));
    state.ResumeTiming();
    folder::take_in_changed_paths(*w.worker, {w.path}, shelf_now_ms());
    state.PauseTiming();
    folder::folder_round(*w.worker, false);  // writes the file back, as the thread's round does
    state.ResumeTiming();
  }
  if (w.worker->model.seq == seq_before) state.SkipWithError("the edits never reached the data");
}
BENCHMARK(BM_TakingInTheReportedSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RawOneValueBatch(benchmark::State& state) {
  EditWorker& w = edit_worker();
  const std::string entry = shelf_id(3, kEditedEntry);
  const std::string author = property_id(kEditedEntry % kShelfCollections, 0);
  for (auto _ : state) {
    std::vector<core::Command> batch;
    batch.push_back(set_text(entry, author, fmt::format("Raw author {}", ++w.round)));
    w.account.apply(std::move(batch));
  }
}
BENCHMARK(BM_RawOneValueBatch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The floor under the watcher's figure: the quiet time the watcher waits after the last change
// before it reports (the folder configuration's default), then the same one-value engine batch.
void BM_RawQuietTimeThenOneValueBatch(benchmark::State& state) {
  EditWorker& w = edit_worker();
  const std::string entry = shelf_id(3, kEditedEntry);
  const std::string author = property_id(kEditedEntry % kShelfCollections, 0);
  const auto quiet = folder::FolderConfig{}.debounce;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(quiet);
    std::vector<core::Command> batch;
    batch.push_back(set_text(entry, author, fmt::format("Quiet author {}", ++w.round)));
    w.account.apply(std::move(batch));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_RawQuietTimeThenOneValueBatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"a save until its commit through the watcher, right after a round, over the quiet time and the batch",
        "BM_SaveToCommitThroughTheWatcher/idle:0/iterations:8/manual_time",
        "BM_RawQuietTimeThenOneValueBatch/iterations:8/manual_time"},
       {"a save until its commit through the watcher, the thread idle, over the quiet time and the batch",
        "BM_SaveToCommitThroughTheWatcher/idle:1/iterations:8/manual_time",
        "BM_RawQuietTimeThenOneValueBatch/iterations:8/manual_time"},
       {"a reported save taken in and committed, over the one-value engine batch",
        "BM_TakingInTheReportedSave/iterations:20/real_time", "BM_RawOneValueBatch/iterations:20/real_time"}});
}
