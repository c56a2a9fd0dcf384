// The folder worker's first write pass of a 10,000-entry account into an empty folder, beside
// the raw work underneath: a loop writing the same bytes to the same paths with std::ofstream to
// a temporary name, flushed with fsync (file and folder) and renamed, the durability the worker's
// writes have. The raw side leaves out what makes the pass: rendering every file from the model,
// the names, the sealed-set scan, the checks that every path stays inside the folder, and the
// manifest's records. Also timed: the raw loop without fsync (it leaves the flush out), and a
// pass with nothing changed over the 10,000 files written, which must open no file.
//
// The account is a folder model filled through the model's own change path (10 collections of
// 1,000 entries, each with a text value and a document), so no engine is opened: the pass reads
// the model alone when nothing moved.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/folder_files.h"
#include "bench/open_counter.h"
#include "bench/ratio_reporter.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/model/worker_lookups.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/model/row_change.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

constexpr int kCollections = 10;
constexpr int kEntriesPerCollection = 1'000;
constexpr int64_t kBenchNow = 1'900'000'000'000;

std::string bench_id(int kind, int n) { return fmt::format("01890000-0000-7000-{:04d}-{:012d}", 8000 + kind, n); }

folder::FolderModel bench_model() {
  folder::FolderModel model;
  folder::PendingWork scratch;
  auto put = [&](core::RowChange change) { folder::apply_row_change_to_model(model, change, scratch); };
  for (int c = 0; c < kCollections; ++c) {
    core::CollectionRow collection;
    collection.id = bench_id(1, c);
    collection.name = fmt::format("Shelf {}", c);
    put(core::put_collection_change(collection));
    core::PropertyRow text;
    text.id = bench_id(2, c * 2);
    text.collection_id = collection.id;
    text.name = "Author";
    text.kind = core::PropertyKind::Text;
    text.order_key = "a0";
    put(core::put_property_change(text));
    core::PropertyRow doc = text;
    doc.id = bench_id(2, c * 2 + 1);
    doc.name = "Notes";
    doc.kind = core::PropertyKind::Document;
    doc.order_key = "a1";
    put(core::put_property_change(doc));
    for (int e = 0; e < kEntriesPerCollection; ++e) {
      const int n = c * kEntriesPerCollection + e;
      core::EntryRow entry;
      entry.id = bench_id(3, n);
      entry.collection_id = collection.id;
      entry.title = fmt::format("Book number {}", n);
      entry.date_start = 1'700'000'000'000 + static_cast<int64_t>(n) * 60'000;
      entry.created_at = entry.date_start;
      put(core::put_entry_change(entry));
      core::ValueRow value;
      value.entry_id = entry.id;
      value.property_id = text.id;
      value.text = fmt::format("Author {}", n % 97);
      put(core::put_value_change(value));
      core::DocumentRow document;
      document.entry_id = entry.id;
      document.property_id = doc.id;
      document.markdown = fmt::format(
          "# Notes on book {}\n\nA paragraph of plain notes, long enough to look like what a person keeps "
          "about a book they read: where it was bought, what it was about, and a line or two to remember.\n",
          n);
      put(core::put_document_change(document));
    }
  }
  return model;
}

const folder::FolderModel& the_model() {
  static const folder::FolderModel model = bench_model();
  return model;
}

struct BenchFolder {
  fs::path root;
  explicit BenchFolder(std::string_view name) : root(fs::temp_directory_path() / fmt::format("twk-wbench-{}-{}", name, ::getpid())) {
    fs::remove_all(root);
    fs::create_directories(root);
  }
  ~BenchFolder() { fs::remove_all(root); }
};

folder::FolderWorker bench_worker(const fs::path& root) {
  folder::FolderWorker worker;
  worker.config.folder = root;
  worker.root = root;
  worker.canonical_root = fs::canonical(root);
  worker.retry_sleep = [](std::chrono::milliseconds) {};
  worker.model = the_model();
  worker.pending.full_rewrite = true;
  return worker;
}

// The files a first pass leaves, folder-relative, with their bytes, in path order.
const std::vector<std::pair<std::string, std::string>>& pass_output() {
  static const auto files = [] {
    BenchFolder folder("output");
    folder::FolderWorker worker = bench_worker(folder.root);
    folder::write_folder(worker, kBenchNow);
    return bench::files_under(folder.root);
  }();
  return files;
}

void raw_write_all(const fs::path& root, bool flush) {
  for (const auto& [rel, bytes] : pass_output()) {
    const fs::path target = root / rel;
    fs::create_directories(target.parent_path());
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp");
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    if (flush) bench::fsync_path(temp);
    fs::rename(temp, target);
    if (flush) bench::fsync_path(target.parent_path());
  }
}

void BM_FirstPass(benchmark::State& state) {
  int64_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<BenchFolder>("pass");
    auto worker = std::make_unique<folder::FolderWorker>(bench_worker(folder->root));
    state.ResumeTiming();
    folder::write_folder(*worker, kBenchNow);
    state.PauseTiming();
    files = static_cast<int64_t>(worker->manifest.files.size());
    worker.reset();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_FirstPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void raw_loop(benchmark::State& state, bool flush) {
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<BenchFolder>("raw");
    state.ResumeTiming();
    raw_write_all(folder->root, flush);
    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.counters["files"] = static_cast<double>(pass_output().size());
}

void BM_RawWritesWithFsync(benchmark::State& state) { raw_loop(state, true); }
BENCHMARK(BM_RawWritesWithFsync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Leaves the flush out: faster than any write that survives a power cut.
void BM_RawWritesLeavingTheFlushOut(benchmark::State& state) { raw_loop(state, false); }
BENCHMARK(BM_RawWritesLeavingTheFlushOut)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A pass over the written folder when nothing changed: once with an empty pending record (the
// sealed-set scan alone), once as a full rewrite that renders and compares every item.
void nothing_changed(benchmark::State& state, bool full_rewrite) {
  BenchFolder folder("same");
  folder::FolderWorker worker = bench_worker(folder.root);
  folder::write_folder(worker, kBenchNow);
  const uint64_t written = worker.files_written;
  int64_t opened = 0;
  for (auto _ : state) {
    worker.pending = folder::new_pending_work();
    worker.pending.full_rewrite = full_rewrite;
    const bench::OpenCounts counts = bench::count_opens([&] { folder::write_folder(worker, kBenchNow + 60'000); });
    opened = counts.files + counts.folders;
  }
  state.counters["files"] = static_cast<double>(worker.manifest.files.size());
  state.counters["files_opened"] = static_cast<double>(opened);
  state.counters["files_written"] = static_cast<double>(worker.files_written - written);
}

void BM_NothingChangedPass(benchmark::State& state) { nothing_changed(state, false); }
BENCHMARK(BM_NothingChangedPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_NothingChangedFullRewrite(benchmark::State& state) { nothing_changed(state, true); }
BENCHMARK(BM_NothingChangedFullRewrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"first write pass of 10,000 entries, over raw ofstream+fsync+rename of the same bytes",
        "BM_FirstPass/iterations:3/real_time", "BM_RawWritesWithFsync/iterations:3/real_time", 2.0},
       {"first write pass, over the raw loop leaving the flush out", "BM_FirstPass/iterations:3/real_time",
        "BM_RawWritesLeavingTheFlushOut/iterations:3/real_time"}});
}
