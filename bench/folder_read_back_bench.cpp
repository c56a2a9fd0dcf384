// Reading edited entry files back, beside the raw work underneath. A 10,000-entry account (10
// collections of 1,000 entries, each with a text value) is written to a folder by the worker;
// then 1,000 of its entry files (every tenth) are each edited in that one value, and the
// worker's intake reads them back: stamp, read, split and parse, compare with base and data,
// one folder batch per file, the log lines taken into the model. The raw side does, on the same
// edited files, what cannot be left out: read each file, YAML::Load its front matter with
// yaml-cpp and take the value, and apply the same 1,000 one-command setValue batches through the
// engine's apply. The raw side leaves out the three-way comparison, the key checks against the
// collection, the model's upkeep and the manifest records.
//
// Also timed: a full scan of the 10,000 untouched files, which must open none of them (counted
// here at open/openat; folders listed are counted apart), beside listing the same folders and
// taking each file's stamp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/open_counter.h"
#include "bench/ratio_reporter.h"
#include "core/folder/inbound/full_scan.h"
#include "core/folder/inbound/intake.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/worker_state.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

namespace fs = std::filesystem;
using namespace tw;

constexpr int kReadCollections = 10;
constexpr int kReadEntriesPerCollection = 1'000;
constexpr int kEditEvery = 10;  // 1,000 of the 10,000 entry files are edited
constexpr std::string_view kReadDevice = "dev-readback";
constexpr std::string_view kValueKey = "Author: ";

std::string read_id(int kind, int n) { return fmt::format("01890000-0000-7000-{:04d}-{:012d}", 8000 + kind, n); }

int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

core::Command setvalue_command(const std::string& entry, const std::string& property, std::string text) {
  core::ValueData value;
  value.text = std::move(text);
  return core::SetValue{entry, property, std::move(value)};
}

std::string read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// One account, its folder and its worker, made once for the whole program.
struct ReadBackSetup {
  fs::path dir;
  std::optional<core::Engine> engine;
  folder::FolderWorker worker;
  std::vector<std::string> edited_paths;       // folder-relative, the files each round edits
  std::vector<std::string> edited_entries;     // their entry ids, in the same order
  std::vector<std::string> edited_properties;  // the text property of each one's collection
  int round = 0;

  ReadBackSetup() {
    dir = fs::temp_directory_path() / fmt::format("twk-rbench-{}", ::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir / "Visible");
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    auto opened = core::Engine::open_at({dir / "data", std::string(kReadDevice)});
    if (!opened) std::abort();
    engine.emplace(std::move(*opened));
    const core::Actor person = core::Actor::user(std::string(kReadDevice));
    for (int c = 0; c < kReadCollections; ++c) {
      std::vector<core::Command> batch;
      const std::string collection = read_id(1, c);
      const std::string property = read_id(2, c);
      batch.push_back(*core::command_from_text(
          fmt::format(R"({{"op":"createCollection","id":"{}","name":"Shelf {}"}})", collection, c)));
      batch.push_back(*core::command_from_text(fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Author","kind":"text"}})", property,
          collection)));
      for (int e = 0; e < kReadEntriesPerCollection; ++e) {
        const int n = c * kReadEntriesPerCollection + e;
        const std::string entry = read_id(3, n);
        batch.push_back(*core::command_from_text(fmt::format(
            R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Book number {}"}})", entry, collection, n)));
        batch.push_back(setvalue_command(entry, property, fmt::format("Author {}", n % 97)));
        if (n % kEditEvery == 0) {
          edited_entries.push_back(entry);
          edited_properties.push_back(property);
        }
      }
      if (!core::apply_commands(*engine, person, std::nullopt, std::move(batch))) std::abort();
    }
    worker.config.folder = dir / "Visible";
    worker.config.data_folder = dir / "data";
    worker.root = dir / "Visible";
    worker.canonical_root = fs::canonical(worker.root);
    worker.engine = &*engine;
    worker.actor = core::Actor::make(schema::ActorKind::Folder, "folder", std::string(kReadDevice));
    worker.retry_sleep = [](std::chrono::milliseconds) {};
    auto snapshot = core::host_snapshot(*engine, person);
    if (!snapshot) std::abort();
    worker.model = folder::build_folder_model(std::move(*snapshot));
    worker.pending.full_rewrite = true;
    folder::listen_for_log_lines(worker);
    folder::write_folder(worker, wall_now_ms());
    for (const std::string& entry : edited_entries) {
      auto path = folder::folder_index_lookup(worker.manifest, folder::FileKind::Entry, entry);
      if (!path) std::abort();
      edited_paths.push_back(*path);
    }
  }
  ~ReadBackSetup() {
    folder::stop_listening_for_log_lines(worker);
    engine.reset();
    fs::remove_all(dir);
  }

  // The value each edited file holds in this round.
  std::string edited_value(size_t i) const { return fmt::format("Edited {} of book {}", round, i); }

  // Edits each of the 1,000 files in its one value, as a person's editor would.
  void edit_files() {
    ++round;
    for (size_t i = 0; i < edited_paths.size(); ++i) {
      const fs::path p = worker.root / edited_paths[i];
      std::string text = read_text_file(p);
      const size_t at = text.find(fmt::format("\n{}", kValueKey));
      if (at == std::string::npos) std::abort();
      const size_t start = at + 1 + kValueKey.size();
      const size_t end = text.find('\n', start);
      text.replace(start, end - start, edited_value(i));
      write_text_file(p, text);
    }
  }

  // Brings the model and the folder in step after a round, outside the timing.
  void settle() {
    folder::take_in_messages(worker);
    folder::write_folder(worker, wall_now_ms());
  }

  // Whether the data holds this round's values (checked once per program, outside the timing).
  bool data_holds_the_edits() const {
    for (size_t i = 0; i < edited_entries.size(); ++i) {
      auto values = worker.model.values.find(edited_entries[i]);
      if (values == worker.model.values.end()) return false;
      auto value = values->second.find(edited_properties[i]);
      if (value == values->second.end() || value->second.text != edited_value(i)) return false;
    }
    return true;
  }
};

ReadBackSetup& the_setup() {
  static ReadBackSetup setup;
  return setup;
}

// The front matter of an entry file: the text between the opening "---" line and the next.
std::string_view front_matter_of(std::string_view text) {
  if (!text.starts_with("---\n")) return {};
  const size_t end = text.find("\n---", 3);
  return end == std::string_view::npos ? std::string_view{} : text.substr(4, end - 3);
}

void BM_ReadBackThroughIntake(benchmark::State& state) {
  ReadBackSetup& s = the_setup();
  bool checked = false;
  uint64_t read_before = 0;
  for (auto _ : state) {
    state.PauseTiming();
    s.edit_files();
    std::vector<std::string> paths = s.edited_paths;
    read_before = s.worker.files_read;
    state.ResumeTiming();
    folder::take_in_changed_paths(s.worker, std::move(paths), wall_now_ms());
    state.PauseTiming();
    if (!checked) {
      if (!s.data_holds_the_edits()) state.SkipWithError("the edited values did not reach the data");
      checked = true;
    }
    state.counters["files_read"] = static_cast<double>(s.worker.files_read - read_before);
    s.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReadBackThroughIntake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RawYamlLoadAndSetValue(benchmark::State& state) {
  ReadBackSetup& s = the_setup();
  for (auto _ : state) {
    state.PauseTiming();
    s.edit_files();
    state.ResumeTiming();
    for (size_t i = 0; i < s.edited_paths.size(); ++i) {
      const std::string text = read_text_file(s.worker.root / s.edited_paths[i]);
      const YAML::Node front = YAML::Load(std::string(front_matter_of(text)));
      std::string value = front["Author"].as<std::string>();
      const core::Actor actor = folder::folder_batch_actor(s.worker.actor, s.edited_paths[i]);
      std::vector<core::Command> batch;
      batch.push_back(setvalue_command(s.edited_entries[i], s.edited_properties[i], std::move(value)));
      auto applied = core::apply_commands(*s.engine, actor, std::nullopt, std::move(batch));
      if (!applied) state.SkipWithError(applied.error().text().c_str());
    }
    state.PauseTiming();
    s.settle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RawYamlLoadAndSetValue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FullScanUntouched(benchmark::State& state) {
  ReadBackSetup& s = the_setup();
  s.settle();
  int64_t newest = 0;
  for (const auto& [path, record] : s.worker.manifest.files) newest = std::max(newest, record.mtime);
  int64_t files = 0;
  int64_t folders = 0;
  uint64_t read_by_intake = 0;
  for (auto _ : state) {
    const uint64_t opened_before = s.worker.files_opened;
    // The untouched scan must open no file; its folder listings are counted apart.
    const bench::OpenCounts counts = bench::count_opens([&] { folder::scan_whole_folder(s.worker, newest + 60'000); });
    files = counts.files;
    folders = counts.folders;
    read_by_intake = s.worker.files_opened - opened_before;
    s.worker.missing_since.clear();
  }
  state.counters["files"] = static_cast<double>(s.worker.manifest.files.size());
  state.counters["files_opened"] = static_cast<double>(files);
  state.counters["intake_opened"] = static_cast<double>(read_by_intake);
  state.counters["folders_listed"] = static_cast<double>(folders);
}
BENCHMARK(BM_FullScanUntouched)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The least a scan must do to find a changed file: list the folders and take each file's stamp
// (lstat). It leaves out the choice of files read back, the missing-file check against the
// manifest and the comparison of each stamp with its record.
void BM_RawListAndStat(benchmark::State& state) {
  ReadBackSetup& s = the_setup();
  int64_t files = 0;
  for (auto _ : state) {
    files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(s.worker.root / "Collections")) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ++files;
    }
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_RawListAndStat)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"1,000 edited entry files read back, over raw YAML::Load plus the same setValue batches",
        "BM_ReadBackThroughIntake/iterations:3/real_time", "BM_RawYamlLoadAndSetValue/iterations:3/real_time",
        1.5},
       {"full scan of 10,000 untouched files, over listing the folders and an lstat of each file",
        "BM_FullScanUntouched/iterations:5/real_time", "BM_RawListAndStat/iterations:5/real_time"}});
}
