// Several people typing into one text at once, each with a document of their own, beside the
// general-purpose CRDT library yjs doing the same under node (a black box, bench/yjs_concurrent.js).
//
// The sessions are built from the recorded sequential traces of the shared data folder by
// splitting their edits between authors (bench/concurrent_trace.h): every edit is made by one
// author at the version their document holds, committed, and its local update blob (what sync
// sends per keystroke) travels to every other author, arriving late, out of order and sometimes
// twice. Both sides replay the same session with the same peer ids (1..K) and must end with the
// trace's final text in every document.
//
// Per session:
// - replay: the whole session, edits and imports, one blob per edit; beside it the mean time of
//   one delivery in the session's second half (a small update taken into a long document). The
//   library applies what it can of a blob that comes early (a deletion of text it holds), so an
//   author fed that way would type into a text the trace never showed: its driver applies each
//   blob once every edit it was made on is in, and leaves holding back early and duplicate blobs
//   out of its time. Ours is timed both ways: fed as sent (its import holds early blobs back and
//   refuses duplicates itself) and fed like the library.
// - load: the first author's whole history as one update blob (ours: `Updates` from the empty
//   version; the library: its state as an update) taken into a fresh document and its text read.
//   Both sides time the new document, the import and the text; neither times freeing the
//   document (the library's collector frees it later, ours is freed with the clock stopped).
// - sizes: the snapshot of the first author's document beside the library's default encoding of
//   its state, and the bytes of all per-edit blobs on both sides. The library's default encoding
//   drops deleted text (garbage collection), while ours keeps the whole history: its checkouts
//   need it.
//
// Targets (beside the library in the same run): replay, one import and load at most its time;
// snapshot and per-edit blob bytes no larger than its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/concurrent_trace.h"
#include "bench/library_driver.h"
#include "core/json/tree.h"
#include "crdt/doc/handler.h"

namespace {

using namespace vorn;
using tw::bench::ConcurrentSession;
using tw::bench::SessionStep;

struct SessionCase {
  const char* name;
  const char* file;
  int authors;
};

// automerge-paper, the longest trace, is left out: fed in causal order it alone would take many
// minutes. sveltecomponent with three authors and seph-blog1 with two take a few minutes.
constexpr std::array<SessionCase, 2> kCases{{
    {"sveltecomponent", "sveltecomponent.json.gz", 3},
    {"seph-blog1", "seph-blog1.json.gz", 2},
}};
constexpr std::uint32_t kSeed = 20261219;

// One file per process: runs of this benchmark side by side must not read each other's half-written
// session.
std::string session_path(const SessionCase& c) {
  return "/tmp/twk-bench-session-" + std::string(c.name) + "-" + std::to_string(::getpid()) + ".json";
}

const ConcurrentSession& session(std::size_t i) {
  static std::map<std::size_t, ConcurrentSession> built;
  auto it = built.find(i);
  if (it != built.end()) return it->second;
  const SessionCase& c = kCases[i];
  auto patches = tw::bench::load_editing_trace(c.file);
  // A recorded patch that neither deletes nor inserts makes no change and so sends no blob.
  std::erase_if(patches, [](const tw::bench::TracePatch& p) { return p.deleted == 0 && p.inserted.empty(); });
  std::string end;
  {
    // The end text of the patches, for the session (the loader has checked it against the file).
    for (const auto& p : patches) {
      const std::size_t from = tw::bench::trace_detail::byte_at(end, p.pos);
      const std::size_t to = tw::bench::trace_detail::byte_at(end, p.pos + p.deleted);
      end.replace(from, to - from, p.inserted);
    }
  }
  return built.emplace(i, tw::bench::build_concurrent_session(patches, end, c.authors, kSeed)).first->second;
}

struct Replayed {
  std::vector<VornDoc> docs;
  double late_import_us = 0;
  std::size_t update_bytes = 0;
};

// How the blobs reach the authors' documents: each as it arrives (early ones wait inside the
// import, duplicates are refused there), or, as the library's side is fed, each once every edit
// its edit was made on is in.
enum class Delivery { as_sent, in_causal_order };

// The session replayed by one document per author, peer ids 1..K.
Replayed replay(const ConcurrentSession& s, Delivery delivery) {
  Replayed out;
  std::vector<TextHandler> texts;
  std::vector<Subscription> subs;
  std::vector<std::vector<std::uint8_t>> blobs;
  blobs.reserve(s.edits);
  std::vector<std::uint8_t> sent;
  for (int a = 0; a < s.authors; ++a) {
    auto doc = VornDoc::create();
    if (!doc || !doc->set_peer_id(static_cast<PeerID>(a + 1))) throw std::runtime_error("document");
    auto sub = doc->subscribe_local_update([&sent](const LocalUpdate& blob) {
      if (!blob) throw std::runtime_error("local update");
      sent = *blob;
      return true;
    });
    if (!sub) throw std::runtime_error("subscribe");
    subs.push_back(std::move(*sub));
    texts.push_back(*TextHandler::root(*doc, "markdown"));
    out.docs.push_back(std::move(*doc));
  }
  const std::size_t half = s.steps.size() / 2;
  std::chrono::steady_clock::duration late{};
  std::size_t late_count = 0;
  for (std::size_t at = 0; at < s.steps.size(); ++at) {
    const SessionStep& step = s.steps[at];
    VornDoc& doc = out.docs[step.author];
    if (step.kind == SessionStep::Kind::edit) {
      TextHandler& text = texts[step.author];
      if (step.deleted > 0 && !text.remove(step.pos, step.deleted)) throw std::runtime_error("delete");
      if (!step.inserted.empty() && !text.insert(step.insert_pos, step.inserted)) throw std::runtime_error("insert");
      sent.clear();
      if (!doc.commit() || sent.empty()) throw std::runtime_error("commit");
      out.update_bytes += sent.size();
      blobs.push_back(std::move(sent));
      continue;
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (delivery == Delivery::as_sent) {
      if (!doc.import_update_blob(blobs[step.blob])) throw std::runtime_error("import");
    } else {
      for (std::uint32_t b : step.taken)
        if (!doc.import_update_blob(blobs[b])) throw std::runtime_error("import");
    }
    if (at >= half) {
      late += std::chrono::steady_clock::now() - t0;
      ++late_count;
    }
  }
  for (TextHandler& text : texts)
    if (text.to_string().value_or("") != s.end) throw std::runtime_error("a document differs from the session's final text");
  out.late_import_us = late_count ? std::chrono::duration<double, std::micro>(late).count() / static_cast<double>(late_count) : 0;
  return out;
}

std::map<std::size_t, Replayed>& finished() {
  static std::map<std::size_t, Replayed> docs;
  return docs;
}

void replay_session(benchmark::State& state, Delivery delivery) {
  const std::size_t i = static_cast<std::size_t>(state.range(0));
  const ConcurrentSession& s = session(i);
  state.SetLabel(kCases[i].name);
  std::optional<Replayed> last;
  for (auto _ : state) last = replay(s, delivery);
  state.counters["edits"] = static_cast<double>(s.edits);
  state.counters["imports"] = static_cast<double>(s.deliveries);
  state.counters["late_import_us"] = last->late_import_us;
  state.counters["update_bytes"] = static_cast<double>(last->update_bytes);
  auto snapshot = last->docs[0].export_with_mode(ExportMode{ExportMode::Snapshot{}});
  if (!snapshot) throw std::runtime_error("export");
  state.counters["snapshot_bytes"] = static_cast<double>(snapshot->size());
  finished()[i] = std::move(*last);
}

void BM_ConcurrentReplay(benchmark::State& state) { replay_session(state, Delivery::as_sent); }
void BM_ConcurrentReplayInCausalOrder(benchmark::State& state) { replay_session(state, Delivery::in_causal_order); }

void BM_LoadUpdateBlob(benchmark::State& state) {
  const std::size_t i = static_cast<std::size_t>(state.range(0));
  state.SetLabel(kCases[i].name);
  // The library's driver runs each trace in a process of its own and loads while that trace's
  // replayed documents are alive: ours loads beside this trace's documents and no other's (an
  // earlier benchmark's documents of the other trace, held on, slowed our load by up to a third).
  std::erase_if(finished(), [i](const auto& kept) { return kept.first != i; });
  if (!finished().count(i)) finished()[i] = replay(session(i), Delivery::as_sent);
  auto blob = finished()[i].docs[0].export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
  if (!blob) throw std::runtime_error("export");
  std::string text;
  std::optional<VornDoc> doc;
  for (auto _ : state) {
    auto created = VornDoc::create();
    if (!created) throw std::runtime_error("document");
    doc.emplace(std::move(*created));
    if (!doc->import_update_blob(*blob)) throw std::runtime_error("import");
    text = *TextHandler::root(*doc, "markdown")->to_string();
    // The library's timed call ends with the text read, and its collector frees the document
    // later: ours is freed with the clock stopped, so that both sides time the same work.
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  if (text != session(i).end) throw std::runtime_error("the loaded text differs");
  state.counters["blob_bytes"] = static_cast<double>(blob->size());
}

constexpr int kRepetitions = 3;

// ---- the library's side, measured by its own driver ----

using tw::bench::LibraryPhase;
struct LibraryRun {
  LibraryPhase replay, load;
  double late_import_us = 0, update_bytes = 0, size = 0;
};

// Per session, one entry per run of the library's driver; each repetition of a library benchmark
// reads the next one, so that every repetition printed is a run of its own.
std::map<std::size_t, std::vector<LibraryRun>>& library_runs() {
  static std::map<std::size_t, std::vector<LibraryRun>> runs;
  return runs;
}
std::string& library_note() {
  static std::string note;
  return note;
}

// Runs the driver once more on session `i`, for as many runs as a benchmark has repetitions (after
// its untimed first run); false when the library's side is left out.
bool run_library_driver(std::size_t i) {
  if (!library_note().empty()) return false;
  const std::string path = session_path(kCases[i]);
  tw::bench::write_session_json(session(i), path);
  // The session file stays for a look when the driver fails on it.
  const std::string failed = "the library's driver failed on " + path + " (kept): its side is left out";
  const std::size_t before = library_runs()[i].size();
  const bool ran = tw::bench::run_library_driver_with(
      TWK_YJS_CONCURRENT_DRIVER, "'" + path + "' " + std::to_string(kRepetitions), library_note(), failed,
      "the library's texts differ from the session's final text: its side is left out",
      [&](const tw::json::Tree& t, const tw::json::Node& root) {
        using tw::bench::json_member, tw::bench::json_number, tw::bench::library_phase_of;
        const tw::json::Node* each = json_member(t, root, "each");
        for (std::uint32_t k = 0; each && k < each->size; ++k) {
          const tw::json::Node& run = t.node(t.item(*each, k));
          library_runs()[i].push_back(LibraryRun{library_phase_of(t, run, "replay"), library_phase_of(t, run, "load"),
                                                 json_number(json_member(t, run, "late_import_us")),
                                                 json_number(json_member(t, run, "update_bytes")),
                                                 json_number(json_member(t, run, "size"))});
        }
      });
  if (library_note() != failed) std::remove(path.c_str());
  if (ran && library_runs()[i].size() == before) library_note() = "the library's driver reported no runs: its side is left out";
  return ran && library_runs()[i].size() > before;
}

// The phase of the driver's run numbered as this repetition of the session's benchmark, started
// when no run has it yet.
void library_phase(benchmark::State& state, LibraryPhase LibraryRun::*which) {
  const std::size_t i = static_cast<std::size_t>(state.range(0));
  state.SetLabel(kCases[i].name);
  // Repetitions so far, per phase and session (member pointers have no order: a short list, not a map).
  struct Count {
    LibraryPhase LibraryRun::*phase;
    std::size_t session, done;
  };
  static std::vector<Count> repetitions;
  auto seen = std::find_if(repetitions.begin(), repetitions.end(),
                           [&](const Count& r) { return r.phase == which && r.session == i; });
  if (seen == repetitions.end()) seen = repetitions.insert(repetitions.end(), Count{which, i, 0});
  const std::size_t k = seen->done++;
  while (library_runs()[i].size() <= k && run_library_driver(i)) {
  }
  if (library_runs()[i].size() <= k) {
    state.SkipWithError(library_note().c_str());
    for (auto _ : state) {
    }
    return;
  }
  const LibraryRun& run = library_runs()[i][k];
  const LibraryPhase& p = run.*which;
  for (auto _ : state) state.SetIterationTime(p.wall_ms / 1e3);
  state.counters["cpu_ms"] = p.cpu_ms;
  if (which == &LibraryRun::replay) {
    state.counters["late_import_us"] = run.late_import_us;
    state.counters["update_bytes"] = run.update_bytes;
    state.counters["size"] = run.size;
  }
}

void BM_ConcurrentReplayYjs(benchmark::State& state) { library_phase(state, &LibraryRun::replay); }
void BM_LoadUpdateBlobYjs(benchmark::State& state) { library_phase(state, &LibraryRun::load); }


void cases(benchmark::internal::Benchmark* b) {
  for (std::size_t i = 0; i < kCases.size(); ++i) b->Arg(static_cast<std::int64_t>(i));
}

BENCHMARK(BM_ConcurrentReplay)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConcurrentReplayInCausalOrder)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ConcurrentReplayYjs)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();
BENCHMARK(BM_LoadUpdateBlob)->Apply(cases)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_LoadUpdateBlobYjs)->Apply(cases)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();

// Keeps the median wall and CPU time and the counters of every run and prints the comparisons
// with the library after the table.
class ConcurrentReporter : public benchmark::ConsoleReporter {
 public:
  struct Seen {
    double wall_ms = 0, cpu_ms = 0;
    std::map<std::string, double> counters;
  };
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (!r.aggregate_name.empty() && r.aggregate_name != "median") continue;
      Seen s{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime(), {}};
      for (const auto& [name, counter] : r.counters) s.counters[name] = counter.value;
      const std::string& full = r.run_name.function_name;
      seen_[full + "/" + r.run_name.args] = std::move(s);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (library_runs().empty()) {
      if (!library_note().empty()) std::printf("yjs %s: %s\n", TWK_YJS_VERSION, library_note().c_str());
      return;
    }
    std::printf("beside yjs %s (median of its runs, each repetition a run of its own after an untimed first one; wall and CPU from its driver; "
                "ratio = ours / yjs, target at most 1):\n",
                TWK_YJS_VERSION);
    for (std::size_t i = 0; i < kCases.size(); ++i) {
      const std::string arg = std::to_string(i);
      const Seen* lib_replay = find("BM_ConcurrentReplayYjs/" + arg);
      const Seen* lib_load = find("BM_LoadUpdateBlobYjs/" + arg);
      if (!lib_replay && !lib_load) continue;
      const auto phase = [](const Seen* seen) {
        return seen ? LibraryPhase{seen->wall_ms, seen->counters.count("cpu_ms") ? seen->counters.at("cpu_ms") : 0.0}
                    : LibraryPhase{};
      };
      const auto lib_counter = [&](const char* name) {
        return lib_replay && lib_replay->counters.count(name) ? lib_replay->counters.at(name) : 0.0;
      };
      const LibraryRun y{phase(lib_replay), phase(lib_load), lib_counter("late_import_us"), lib_counter("update_bytes"),
                         lib_counter("size")};
      std::printf(" %s, %d authors, %zu edits, %zu imports:\n", kCases[i].name, kCases[i].authors, session(i).edits,
                  session(i).deliveries);
      const Seen* replay = find("BM_ConcurrentReplay/" + arg);
      const Seen* causal = find("BM_ConcurrentReplayInCausalOrder/" + arg);
      time_line("replay, blobs as sent", replay, y.replay);
      time_line("replay, blobs in causal order (as the library is fed)", causal, y.replay);
      time_line("load a whole update blob", find("BM_LoadUpdateBlob/" + arg), y.load);
      const auto counter = [](const Seen* seen, const char* name) {
        return seen && seen->counters.count(name) ? seen->counters.at(name) : 0.0;
      };
      if (causal) value_line("one delivery in the second half, causal order (us)", counter(causal, "late_import_us"), y.late_import_us);
      if (!replay) continue;
      value_line("one delivery in the second half, as sent (us)", counter(replay, "late_import_us"), y.late_import_us);
      value_line("snapshot bytes", counter(replay, "snapshot_bytes"), y.size);
      value_line("all per-edit blob bytes", counter(replay, "update_bytes"), y.update_bytes);
      // What sync sends per keystroke: ours is the fixed header, the block's frame length and one
      // block of one change; the library's is its own update of one insertion or deletion.
      const double edits = static_cast<double>(session(i).edits);
      value_line("one-edit blob bytes, mean", counter(replay, "update_bytes") / edits, y.update_bytes / edits);
    }
  }

 private:
  const Seen* find(const std::string& name) const {
    auto it = seen_.find(name);
    return it == seen_.end() ? nullptr : &it->second;
  }
  static const char* verdict(double ratio) { return ratio <= 1 ? "met" : "missed"; }
  static void time_line(const char* what, const Seen* ours, const LibraryPhase& lib) {
    if (!ours || lib.wall_ms <= 0 || lib.cpu_ms <= 0) return;
    const double wall = ours->wall_ms / lib.wall_ms;
    std::printf("  %s: ours wall %.1f ms CPU %.1f ms, yjs wall %.1f ms CPU %.1f ms; wall ratio %.2f, CPU ratio %.2f: %s\n",
                what, ours->wall_ms, ours->cpu_ms, lib.wall_ms, lib.cpu_ms, wall, ours->cpu_ms / lib.cpu_ms, verdict(wall));
  }
  static void value_line(const char* what, double ours, double lib) {
    if (lib <= 0) return;
    std::printf("  %s: ours %.1f, yjs %.1f; ratio %.2f: %s\n", what, ours, lib, ours / lib, verdict(ours / lib));
  }
  std::map<std::string, Seen> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ConcurrentReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
