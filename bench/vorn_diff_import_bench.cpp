// Taking other peers' concurrent edits into a document with a long history, beside the raw work
// underneath: the same insertions made straight in a bare rich-text state.
//
// The n-operation imports go through the document (`VornDoc::import_update_blob`), opened from
// its snapshot before each round with its text read (not timed); its change graph is still
// encoded, and the import decodes what it walks of it. The ten-operation imports are measured at
// the level the document's import stands on (bench/bare_document.h: decoding, the op log's
// intake, the diff driver and `DocState::apply_diff`), which lets the benchmark reach the text's
// diff calculator and its count of visited nodes; there the document is in use (text state and
// change graph decoded, as after its first edit or import), and is also timed just opened.
//
// Programs:
// - n concurrent operations (1,000 to 1,000,000) from 2, 10 and 100 peers: each peer starts from
//   the long history (the paper typed by three peers, 300,000 operations: bench/typed_history.h),
//   types its share one committed keystroke at a time at its own place in the text, and sends
//   its changes; the document takes all of them in one updates blob. One
//   complexity fit per peer count (the aim: n log n). Raw: the same keystrokes inserted at their
//   final places into a bare state holding the long history's text.
// - ten operations of one peer, at places spread over the text, imported into the history of a
//   10 KB, 1 MB and 10 MB text that made one edit of its own meanwhile (so that the diff has to
//   merge rather than replay one chain); 20 such rounds from 20 peers are taken in one after
//   another by one document, one round per iteration: reports the rope nodes the difference walk visited; the
//   walk and the import should follow the changed spans, not the text's length. Raw: the ten
//   insertions into a bare state holding the text.
#include <benchmark/benchmark.h>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/typed_history.h"
#include "bench/bare_document.h"
#include "crdt/diff/richtext_editor.h"

namespace {

using namespace vorn;
using namespace tw::bench;

constexpr std::int64_t kBaseOps = 300'000;

VornDoc open(const std::vector<std::uint8_t>& snapshot) { return take(VornDoc::open_snapshot(snapshot), "open"); }

// One insertion: `text` at `pos` of the text it is made in.
struct Insertion {
  std::uint64_t pos;
  std::string text;
};

// A fork of `snapshot` under `peer` making `edits` one committed keystroke at a time; its changes
// since `since` as an updates blob.
std::vector<std::uint8_t> fork_and_edit(const std::vector<std::uint8_t>& snapshot, PeerID peer,
                                        const std::vector<Insertion>& edits, const VersionVector& since) {
  VornDoc fork = open(snapshot);
  must(fork.set_peer_id(peer), "peer");
  auto handler = take(TextHandler::root(fork, "text"), "handler");
  for (const Insertion& e : edits) {
    must(handler.insert(e.pos, e.text), "insert");
    must(fork.commit(), "commit");
  }
  return export_as(fork, vorn::ExportMode{vorn::ExportMode::Updates{since}});
}

// The raw side's state: a bare rich-text state holding `text`.
struct BareText {
  RichtextState state;
  StrArena arena;
  RichtextEditor editor{state, arena, 1};
  // The text goes in as pieces of about 64 bytes, last first, so that they stay apart as the
  // pieces of a typed text do (one piece of megabytes would make every insertion split it).
  explicit BareText(const std::string& text) {
    std::vector<std::size_t> cuts{0};
    for (std::size_t at = 64; at < text.size(); at += 64) {
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      if (at < text.size()) cuts.push_back(at);
    }
    cuts.push_back(text.size());
    for (std::size_t i = cuts.size() - 1; i > 0; --i)
      must(editor.insert(0, std::string_view(text).substr(cuts[i - 1], cuts[i] - cuts[i - 1])), "insert");
  }
};

// ---- n concurrent operations from k peers ----

struct Base {
  std::vector<std::uint8_t> snapshot;
  VersionVector vv;
  std::string text;
};

const Base& base() {
  static const Base b = [] {
    VornDoc doc = commit_history(typing_history(kBaseOps));
    return Base{export_as(doc, kSnapshot), doc.oplog_vv(), text_of(doc)};
  }();
  return b;
}

struct Concurrent {
  std::vector<std::uint8_t> blob;  // every peer's changes, as a document holding them all sends them
  std::vector<Insertion> merged;                 // every keystroke at its place in the merged text
  std::string text;                              // the merged text
};

const Concurrent& concurrent(std::int64_t peers, std::int64_t n) {
  static std::map<std::pair<std::int64_t, std::int64_t>, Concurrent> made;
  auto it = made.find({peers, n});
  if (it != made.end()) return it->second;
  const Base& b = base();
  Concurrent c;
  std::vector<std::vector<std::uint8_t>> blobs;
  std::uint64_t before = 0;  // keystrokes of the peers placed before this one
  for (std::int64_t j = 0; j < peers; ++j) {
    const std::int64_t share = n / peers + (j < n % peers ? 1 : 0);
    const std::uint64_t at = b.text.size() * static_cast<std::uint64_t>(j + 1) / static_cast<std::uint64_t>(peers + 1);
    std::vector<Insertion> edits;
    for (std::int64_t i = 0; i < share; ++i) {
      edits.push_back({at + static_cast<std::uint64_t>(i), std::string(1, static_cast<char>('a' + (i + j) % 26))});
      c.merged.push_back({before + edits.back().pos, edits.back().text});
    }
    before += static_cast<std::uint64_t>(share);
    blobs.push_back(fork_and_edit(b.snapshot, static_cast<PeerID>(1000 + j), edits, b.vv));
  }
  VornDoc all = open(b.snapshot);
  for (const auto& blob : blobs) take(all.import_update_blob(blob), "gathering the peers' changes");
  c.blob = export_as(all, vorn::ExportMode{vorn::ExportMode::Updates{b.vv}});
  BareText raw(b.text);
  for (const Insertion& e : c.merged) must(raw.editor.insert(e.pos, e.text), "insert");
  c.text = raw.state.to_string();
  return made.emplace(std::pair{peers, n}, std::move(c)).first->second;
}

void BM_ImportConcurrent(benchmark::State& state, std::int64_t peers) {
  const std::int64_t n = state.range(0);
  const Concurrent& c = concurrent(peers, n);
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<VornDoc>(open(base().snapshot));
    text_of(*doc);  // the text state decoded before the import, as in a document in use
    state.ResumeTiming();
    take(doc->import_update_blob(c.blob), "import");
    state.PauseTiming();
    text = text_of(*doc);
    doc.reset();
    state.ResumeTiming();
  }
  if (text != c.text) throw std::runtime_error("the imported text differs from the merged one");
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_RawInsertConcurrent(benchmark::State& state, std::int64_t peers) {
  const std::int64_t n = state.range(0);
  const Concurrent& c = concurrent(peers, n);
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    auto raw = std::make_unique<BareText>(base().text);
    state.ResumeTiming();
    for (const Insertion& e : c.merged) must(raw->editor.insert(e.pos, e.text), "insert");
    state.PauseTiming();
    text = raw->state.to_string();
    raw.reset();
    state.ResumeTiming();
  }
  if (text != c.text) throw std::runtime_error("the raw text differs from the merged one");
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}

#define TIMED ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
#define GROWTH ->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oNLogN) TIMED
BENCHMARK_CAPTURE(BM_ImportConcurrent, from_2_peers, 2) GROWTH;
BENCHMARK_CAPTURE(BM_RawInsertConcurrent, from_2_peers, 2) GROWTH;
BENCHMARK_CAPTURE(BM_ImportConcurrent, from_10_peers, 10) GROWTH;
BENCHMARK_CAPTURE(BM_RawInsertConcurrent, from_10_peers, 10) GROWTH;
BENCHMARK_CAPTURE(BM_ImportConcurrent, from_100_peers, 100) GROWTH;
BENCHMARK_CAPTURE(BM_RawInsertConcurrent, from_100_peers, 100) GROWTH;

// ---- ten operations into the history of a long text ----

// Rounds of ten operations, each round from a peer of its own, all made on the text as it was
// before its own edit.
constexpr int kRounds = 20;

struct TenOps {
  std::vector<std::uint8_t> snapshot;  // the text's document after its own concurrent edit
  std::vector<std::vector<std::vector<std::uint8_t>>> rounds;  // one updates blob each
  std::vector<Insertion> edits;                                // of every round
  std::string text;                                            // before the imports
};

const TenOps& ten_ops(std::int64_t bytes) {
  static std::map<std::int64_t, TenOps> made;
  auto it = made.find(bytes);
  if (it != made.end()) return it->second;
  TenOps t;
  VornDoc doc = commit_history(pasted_history(static_cast<std::size_t>(bytes)));
  const std::vector<std::uint8_t> before = export_as(doc, kSnapshot);
  const std::uint64_t len = text_of(doc).size();
  for (std::uint64_t i = 0; i < 10; ++i) t.edits.push_back({len * i / 10 + i + 3, "x"});
  for (int r = 0; r < kRounds; ++r)
    t.rounds.push_back({fork_and_edit(before, static_cast<PeerID>(4000 + r), t.edits, doc.oplog_vv())});
  auto handler = take(TextHandler::root(doc, "text"), "handler");
  must(handler.insert(len / 2 + 1, "y"), "insert");
  must(doc.commit(), "commit");
  t.snapshot = export_as(doc, kSnapshot);
  t.text = text_of(doc);
  return made.emplace(bytes, std::move(t)).first->second;
}

// The rope nodes the calculation's difference walk visited; -1 when the text's tracker kept on the
// log answered it (counted at its head, with no tracker of the calculation's own to ask).
std::int64_t nodes_visited(const RichtextDiffCalculator& calc) {
  return calc.has_own_tracker() ? static_cast<std::int64_t>(calc.tracker().tracker->last_diff_nodes_visited()) : -1;
}

void ten_op_counters(benchmark::State& state, const TenOps& t, std::int64_t visited) {
  state.counters["nodes_visited"] = static_cast<double>(visited);
  state.counters["text_bytes"] = static_cast<double>(t.text.size());
}

// One document in use takes the rounds one after another, one round per iteration.
void BM_ImportTenOps(benchmark::State& state) {
  const TenOps& t = ten_ops(state.range(0));
  auto doc = std::make_unique<BareDocument>(t.snapshot, BareDocument::Start::in_use);
  std::int64_t visited = 0;
  std::size_t round = 0;
  for (auto _ : state) {
    DiffCalculator calc(DiffCalculator::RetainMode::Once);
    const RichtextDiffCalculator* text_calc = doc->import(t.rounds.at(round++), calc);
    if (!text_calc || text_calc->is_linear()) throw std::runtime_error("the import did not merge");
    visited = nodes_visited(*text_calc);
  }
  if (doc->text().size() != t.text.size() + round * t.edits.size()) throw std::runtime_error("the import lost edits");
  ten_op_counters(state, t, visited);
}

// A document just opened from its snapshot takes the first round.
void BM_ImportTenOpsJustOpened(benchmark::State& state) {
  const TenOps& t = ten_ops(state.range(0));
  std::int64_t visited = 0;
  std::size_t len = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<BareDocument>(t.snapshot, BareDocument::Start::just_opened);
    DiffCalculator calc(DiffCalculator::RetainMode::Once);
    state.ResumeTiming();
    const RichtextDiffCalculator* text_calc = doc->import(t.rounds.front(), calc);
    state.PauseTiming();
    if (!text_calc || text_calc->is_linear()) throw std::runtime_error("the import did not merge");
    visited = nodes_visited(*text_calc);
    len = doc->text().size();
    doc.reset();
    state.ResumeTiming();
  }
  if (len != t.text.size() + t.edits.size()) throw std::runtime_error("the import lost edits");
  ten_op_counters(state, t, visited);
}

// One bare state takes the ten insertions once per iteration, as the document takes its rounds.
void BM_RawInsertTenOps(benchmark::State& state) {
  const TenOps& t = ten_ops(state.range(0));
  BareText raw(t.text);
  for (auto _ : state)
    for (const Insertion& e : t.edits) must(raw.editor.insert(e.pos, e.text), "insert");
  state.counters["text_bytes"] = static_cast<double>(t.text.size());
}

#define SIZES ->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime()
BENCHMARK(BM_ImportTenOps) SIZES->Iterations(kRounds);
BENCHMARK(BM_ImportTenOpsJustOpened) SIZES;
BENCHMARK(BM_RawInsertTenOps) SIZES->Iterations(kRounds);

}  // namespace

int main(int argc, char** argv) {
  std::vector<tw::bench::RatioPair> pairs;
  for (const char* peers : {"2", "10", "100"}) {
    for (const char* n : {"1000", "10000", "100000", "1000000"}) {
      const std::string suffix = std::string("from_") + peers + "_peers/" + n + "/process_time/real_time";
      pairs.push_back({std::string("import of ") + n + " operations from " + peers + " peers / bare inserts",
                       "BM_ImportConcurrent/" + suffix, "BM_RawInsertConcurrent/" + suffix, 30});
    }
  }
  for (const char* size : {"10240", "1048576", "10485760"}) {
    pairs.push_back({std::string("import of 10 operations into a ") + size + "-byte text's history / bare inserts",
                     std::string("BM_ImportTenOps/") + size + "/iterations:20/process_time/real_time",
                     std::string("BM_RawInsertTenOps/") + size + "/iterations:20/process_time/real_time", 30});
  }
  return tw::bench::run_with_ratios(argc, argv, std::move(pairs));
}
