// Saving and exchanging documents: a typed history exported as a snapshot and as updates and read
// back, beside general-purpose compressors over a plain dump of the same history.
//
// The history is the recorded typing of a LaTeX paper by three peers taking turns, committed
// keystroke by keystroke (bench/typed_history.h).
//
// The raw side is a plain record-per-operation dump of the same operations (peer, counter,
// Lamport, position, deleted length, inserted bytes: 28 bytes plus the text each) compressed with
// zstd at level 3 or with LZ4, and read back by decompressing and parsing the records into
// memory. It leaves out what a blob also carries: the change boundaries and dependencies, the
// checksum, and (for a snapshot) the document's state beside its history; and on reading it
// rebuilds no text and no history. Its bytes are the size to beat: a blob no larger than zstd's
// output of the dump. Reading a snapshot is timed up to the whole text read out of the opened
// document: the history stays encoded until something asks for it, while the raw side parses
// every record. Every export follows an edit (one keystroke and its commit, untimed), since an
// unchanged document's export reuses the blocks its last export encoded. On both sides what is
// read back is dropped outside the timing: our documents, and the raw side's parsed records and
// buffers.
//
// Programs:
// - the 1,000,000-operation history exported and read back as `Snapshot` and `Updates`, beside
//   the dump with zstd and with LZ4, each reporting its bytes;
// - commit, export and import for histories of 1,000 to 1,000,000 operations, each with its
//   complexity fit (the aim: n log n); the import both through the document
//   (`import_update_blob`) and at the level it stands on (op log, diff driver, state);
// - a shallow snapshot of a 200,000-operation history whose start lies 100,000 operations back,
//   its start states rebuilt by a replay into a fresh document beside a checkout of the document
//   to the start and back, and beside the import of the start version alone (the replay's floor);
// - snapshots of documents of 10 KB, 1 MB and 10 MB, grown by the three peers pasting the paper's
//   lines at random places (and cutting 20 characters every tenth paste), beside zstd on the dump.
// After the table, wall and CPU ratios of ours over raw and the bytes of each blob over zstd's.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bare_document.h"
#include "bench/ratio_reporter.h"
#include "bench/typed_history.h"
#include "crdt/diff/richtext_editor.h"
#include "crdt/doc/doc_core.h"
#include "crdt/doc/shallow_export.h"
#include "crdt/doc/shallow_fast_path.h"
#include "crdt/state/snapshot_codec.h"

namespace {

using namespace vorn;
using namespace tw::bench;

constexpr std::int64_t kMainOps = 1'000'000;

// A history with its document, the text it ends with, and its blobs.
struct Built {
  std::vector<PlainOp> ops;
  std::unique_ptr<VornDoc> doc;
  std::string text;
  std::vector<std::uint8_t> snapshot, updates;
  bool x_typed = false;  // whether the last edit before an export typed its `x` (see edit_once)
};

Built build(std::vector<PlainOp> ops) {
  Built b;
  b.ops = std::move(ops);
  b.doc = std::make_unique<VornDoc>(commit_history(b.ops));
  b.text = text_of(*b.doc);
  b.snapshot = export_as(*b.doc, kSnapshot);
  b.updates = export_as(*b.doc, kUpdates);
  return b;
}

// Histories are built once per size and kept for the whole run.
Built& typed(std::int64_t n) {
  static std::map<std::int64_t, Built> made;
  auto it = made.find(n);
  if (it == made.end()) it = made.emplace(n, build(typing_history(n))).first;
  return it->second;
}
Built& pasted(std::int64_t bytes) {
  static std::map<std::int64_t, Built> made;
  auto it = made.find(bytes);
  if (it == made.end()) it = made.emplace(bytes, build(pasted_history(static_cast<std::size_t>(bytes)))).first;
  return it->second;
}

void check_text(const VornDoc& doc, const Built& b) {
  if (text_of(doc) != b.text) throw std::runtime_error("the document read back differs from the one exported");
}

// ---- the raw side: a record-per-operation dump ----

std::vector<char> dump(const std::vector<PlainOp>& ops) {
  std::size_t size = 0;
  for (const PlainOp& op : ops) size += 28 + op.inserted.size();
  std::vector<char> out(size);
  char* w = out.data();
  auto put = [&](const auto& v) {
    std::memcpy(w, &v, sizeof v);
    w += sizeof v;
  };
  for (const PlainOp& op : ops) {
    put(kPeers[op.peer]);
    put(op.counter);
    put(op.lamport);
    put(op.pos);
    put(op.deleted);
    put(static_cast<std::uint32_t>(op.inserted.size()));
    std::memcpy(w, op.inserted.data(), op.inserted.size());
    w += op.inserted.size();
  }
  return out;
}

struct ReadOp {
  PeerID peer;
  std::int32_t counter;
  std::uint32_t lamport, pos, deleted;
  std::string inserted;
};

std::vector<ReadOp> undump(const char* p, std::size_t size) {
  std::vector<ReadOp> ops;
  ops.reserve(size / 29);
  const char* end = p + size;
  auto get = [&](auto& v) {
    if (static_cast<std::size_t>(end - p) < sizeof v) throw std::runtime_error("dump truncated");
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
  };
  while (p < end) {
    ReadOp op;
    std::uint32_t len = 0;
    get(op.peer), get(op.counter), get(op.lamport), get(op.pos), get(op.deleted), get(len);
    if (static_cast<std::size_t>(end - p) < len) throw std::runtime_error("dump truncated");
    op.inserted.assign(p, len);
    p += len;
    ops.push_back(std::move(op));
  }
  return ops;
}

std::vector<char> zstd_pack(const std::vector<char>& plain) {
  std::vector<char> out(ZSTD_compressBound(plain.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
  out.resize(n);
  return out;
}
std::vector<char> zstd_unpack(const std::vector<char>& packed, std::size_t plain_size) {
  std::vector<char> out(plain_size);
  if (ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()) != plain_size)
    throw std::runtime_error("zstd decompress failed");
  return out;
}
std::vector<char> lz4_pack(const std::vector<char>& plain) {
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
  const int n = LZ4_compress_default(plain.data(), out.data(), static_cast<int>(plain.size()), static_cast<int>(out.size()));
  if (n <= 0) throw std::runtime_error("lz4 failed");
  out.resize(static_cast<std::size_t>(n));
  return out;
}
std::vector<char> lz4_unpack(const std::vector<char>& packed, std::size_t plain_size) {
  std::vector<char> out(plain_size);
  if (LZ4_decompress_safe(packed.data(), out.data(), static_cast<int>(packed.size()), static_cast<int>(plain_size)) !=
      static_cast<int>(plain_size))
    throw std::runtime_error("lz4 decompress failed");
  return out;
}

void bytes_counter(benchmark::State& state, std::size_t bytes, std::int64_t ops) {
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["bytes_per_op"] = static_cast<double>(bytes) / static_cast<double>(ops);
}

// Sizes compared after the table: what each blob and each compressor wrote, by name.
std::map<std::string, double>& sizes() {
  static std::map<std::string, double> s;
  return s;
}

// ---- the 1,000,000-operation history ----

// One keystroke in the middle of the document's text and its commit: an `x` typed, or the one
// typed before removed, so that the text stays as built give or take one character. The blob,
// the text and the operations kept beside the document stay those of the history as built.
void edit_once(Built& b) {
  auto handler = TextHandler::root(*b.doc, "text");
  if (!handler) throw std::runtime_error(handler.error().to_string());
  const std::uint64_t middle = code_points(b.text) / 2;
  must(b.x_typed ? handler->remove(middle, 1) : handler->insert(middle, "x"), "edit");
  must(b.doc->commit(), "commit");
  b.x_typed = !b.x_typed;
}

// Each export follows one edit, so the history grows by one operation an export: their count is
// fixed, so that the history stays the size it is measured at.
constexpr int kEditedExports = 30;

// Edits the document (untimed) and exports it by `mode` once per iteration; its bytes are kept
// as `key`.
std::size_t edited_exports(benchmark::State& state, Built& b, const vorn::ExportMode& mode) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    edit_once(b);
    state.ResumeTiming();
    std::vector<std::uint8_t> blob = export_as(*b.doc, mode);
    bytes = blob.size();
    state.PauseTiming();
    blob = {};
    state.ResumeTiming();
  }
  return bytes;
}

void export_rounds(benchmark::State& state, const vorn::ExportMode& mode, const std::string& key) {
  const std::size_t bytes = edited_exports(state, typed(state.range(0)), mode);
  bytes_counter(state, bytes, state.range(0));
  sizes()[key + "/" + std::to_string(state.range(0))] = static_cast<double>(bytes);
  state.SetComplexityN(state.range(0));
}

void BM_ExportSnapshot(benchmark::State& state) { export_rounds(state, kSnapshot, "snapshot"); }
void BM_ExportUpdates(benchmark::State& state) { export_rounds(state, kUpdates, "updates"); }

// Opens the history's snapshot and reads its text once per iteration.
void open_rounds(benchmark::State& state, const Built& b) {
  std::unique_ptr<VornDoc> last;
  for (auto _ : state) {
    auto doc = VornDoc::open_snapshot(b.snapshot);
    if (!doc) throw std::runtime_error(doc.error().to_string());
    benchmark::DoNotOptimize(text_of(*doc));
    last = std::make_unique<VornDoc>(std::move(*doc));
    state.PauseTiming();
    last.reset();  // dropping the document is not part of reading it
    state.ResumeTiming();
  }
  if (auto doc = VornDoc::open_snapshot(b.snapshot)) check_text(*doc, b);
}

void BM_OpenSnapshot(benchmark::State& state) {
  open_rounds(state, typed(state.range(0)));
  state.SetComplexityN(state.range(0));
}

void BM_ImportUpdates(benchmark::State& state) {
  Built& b = typed(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto created = VornDoc::create();
    if (!created) throw std::runtime_error(created.error().to_string());
    auto doc = std::make_unique<VornDoc>(std::move(*created));
    state.ResumeTiming();
    take(doc->import_update_blob(b.updates), "import");
    state.PauseTiming();
    check_text(*doc, b);
    doc.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

// The same import without the document handle (bench/bare_document.h): decoding, the op log's
// intake, the diff from the empty version and the state taking it.
void BM_ImportUpdatesBare(benchmark::State& state) {
  Built& b = typed(state.range(0));
  static const std::vector<std::uint8_t> empty = [] {
    VornDoc doc = take(VornDoc::create(), "document");
    return export_as(doc, kSnapshot);
  }();
  const std::vector<std::vector<std::uint8_t>> blobs{b.updates};
  std::string text;
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<BareDocument>(empty, BareDocument::Start::in_use);
    DiffCalculator calc(DiffCalculator::RetainMode::Once);
    state.ResumeTiming();
    doc->import(blobs, calc);
    state.PauseTiming();
    text = doc->text();
    doc.reset();
    state.ResumeTiming();
  }
  if (text != b.text) throw std::runtime_error("the imported text differs from the exported one");
  state.SetComplexityN(state.range(0));
}

using Pack = std::vector<char> (*)(const std::vector<char>&);
using Unpack = std::vector<char> (*)(const std::vector<char>&, std::size_t);

// Dumps and packs the history once per iteration; its bytes are kept as `key`.
void pack_rounds(benchmark::State& state, const Built& b, Pack pack, const std::string& key) {
  std::size_t bytes = 0;
  for (auto _ : state) bytes = pack(dump(b.ops)).size();
  bytes_counter(state, bytes, static_cast<std::int64_t>(b.ops.size()));
  sizes()[key + "/" + std::to_string(state.range(0))] = static_cast<double>(bytes);
}

// Unpacks the packed dump and parses its records once per iteration.
void read_rounds(benchmark::State& state, const Built& b, Pack pack, Unpack unpack) {
  const std::vector<char> plain = dump(b.ops);
  const std::vector<char> packed = pack(plain);
  for (auto _ : state) {
    std::vector<char> back = unpack(packed, plain.size());
    std::vector<ReadOp> ops = undump(back.data(), back.size());
    if (ops.size() != b.ops.size()) throw std::runtime_error("dump read back short");
    benchmark::DoNotOptimize(ops);
    state.PauseTiming();
    ops = {};  // dropping the records is not part of reading them, as for our documents
    back = {};
    state.ResumeTiming();
  }
}

void BM_RawZstdDump(benchmark::State& state) {
  pack_rounds(state, typed(state.range(0)), zstd_pack, "zstd");
  state.SetComplexityN(state.range(0));
}
void BM_RawZstdRead(benchmark::State& state) {
  read_rounds(state, typed(state.range(0)), zstd_pack, zstd_unpack);
  state.SetComplexityN(state.range(0));
}
void BM_RawLz4Dump(benchmark::State& state) { pack_rounds(state, typed(state.range(0)), lz4_pack, "lz4"); }
void BM_RawLz4Read(benchmark::State& state) { read_rounds(state, typed(state.range(0)), lz4_pack, lz4_unpack); }

// ---- growth from 1,000 to 1,000,000 operations (the largest is the history above) ----

void BM_CommitHistory(benchmark::State& state) {
  const std::vector<PlainOp>& ops = typed(state.range(0)).ops;
  for (auto _ : state) {
    VornDoc doc = commit_history(ops);
    state.PauseTiming();
    { VornDoc dropped = std::move(doc); }
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

// The same edits straight into a bare rich-text state: no history, no transaction, no commit.
void BM_RawEditBareState(benchmark::State& state) {
  const Built& b = typed(state.range(0));
  std::string text;
  for (auto _ : state) {
    auto rt = std::make_unique<RichtextState>();
    auto arena = std::make_unique<StrArena>();
    {
      RichtextEditor editor(*rt, *arena, 1);
      for (const PlainOp& op : b.ops) {
        if (op.deleted) must(editor.remove(op.pos, op.deleted), "remove");
        if (!op.inserted.empty()) must(editor.insert(op.pos, op.inserted), "insert");
      }
      text = rt->to_string();
    }
    state.PauseTiming();
    rt.reset();  // dropped outside the timing, as the committed documents are
    arena.reset();
    state.ResumeTiming();
  }
  if (text != b.text) throw std::runtime_error("the bare state's text differs from the document's");
  state.SetComplexityN(state.range(0));
}

#define TIMED ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
#define GROWTH ->RangeMultiplier(4)->Range(1'000, kMainOps)->Complexity(benchmark::oNLogN) TIMED
BENCHMARK(BM_RawLz4Dump)->Arg(kMainOps) TIMED;
BENCHMARK(BM_RawLz4Read)->Arg(kMainOps) TIMED;
BENCHMARK(BM_CommitHistory) GROWTH;
BENCHMARK(BM_RawEditBareState) GROWTH;
BENCHMARK(BM_ExportSnapshot) GROWTH->Iterations(kEditedExports);
BENCHMARK(BM_ExportUpdates) GROWTH->Iterations(kEditedExports);
BENCHMARK(BM_RawZstdDump) GROWTH;
BENCHMARK(BM_OpenSnapshot) GROWTH;
BENCHMARK(BM_ImportUpdates) GROWTH;
BENCHMARK(BM_ImportUpdatesBare) GROWTH;
BENCHMARK(BM_RawZstdRead) GROWTH;

// ---- snapshots of 10 KB, 1 MB and 10 MB documents ----

void BM_SnapshotOfSize(benchmark::State& state) {
  Built& b = pasted(state.range(0));
  const std::size_t bytes = edited_exports(state, b, kSnapshot);
  bytes_counter(state, bytes, static_cast<std::int64_t>(b.ops.size()));
  state.counters["text_bytes"] = static_cast<double>(b.text.size());
  // Where the bytes go: the history section and the state section.
  const auto parsed = take(read_export_header(b.snapshot, true), "snapshot header");
  const auto sections = take(read_snapshot_sections(Bytes::copy(parsed.body)), "snapshot sections");
  state.counters["history_bytes"] = static_cast<double>(sections.history.size());
  state.counters["state_bytes"] = static_cast<double>(sections.state ? sections.state->size() : 0);
  sizes()["snapshot of size/" + std::to_string(state.range(0))] = static_cast<double>(bytes);
}

void BM_OpenSnapshotOfSize(benchmark::State& state) { open_rounds(state, pasted(state.range(0))); }
void BM_RawZstdDumpOfSize(benchmark::State& state) {
  pack_rounds(state, pasted(state.range(0)), zstd_pack, "zstd of size");
}
void BM_RawZstdReadOfSize(benchmark::State& state) {
  read_rounds(state, pasted(state.range(0)), zstd_pack, zstd_unpack);
}

#define SIZES ->Arg(10 << 10)->Arg(1 << 20)->Arg(10 << 20) TIMED
BENCHMARK(BM_SnapshotOfSize) SIZES->Iterations(kEditedExports);
BENCHMARK(BM_RawZstdDumpOfSize) SIZES;
BENCHMARK(BM_OpenSnapshotOfSize) SIZES;
BENCHMARK(BM_RawZstdReadOfSize) SIZES;

// ---- a shallow snapshot whose start lies 100,000 operations back in a 200,000-operation history ----

constexpr std::int64_t kShallowOps = 200'000;
constexpr std::int64_t kShallowBack = 100'000;

struct ShallowCase {
  Built* built = nullptr;
  Frontiers start;
  std::vector<std::uint8_t> start_ops;  // the start version's operations as an updates blob
};

// The typing by one peer: the start then lies on the history's one line, so the export keeps
// exactly the operations after it.
std::vector<PlainOp> typed_by_one(std::int64_t n) {
  std::vector<PlainOp> ops = typing_history(n);
  for (PlainOp& op : ops) op.peer = 0;
  return ops;
}

// The start is where the first part of the same typing ends: its ids are the whole history's.
ShallowCase& shallow_case() {
  static Built whole = build(typed_by_one(kShallowOps));
  static ShallowCase c = [] {
    ShallowCase made;
    made.built = &whole;
    made.start = commit_history(typed_by_one(kShallowOps - kShallowBack)).oplog_frontiers();
    VornDoc& doc = *made.built->doc;
    auto vv = take(DocInternal::core(doc).oplog.lock_oplog()->dag().frontiers_to_vv(made.start), "start version");
    if (!vv) throw std::runtime_error("the start is not in the history");
    made.start_ops = export_as(doc, {ExportMode::UpdatesInRange{start_version_spans(*vv)}});
    return made;
  }();
  return c;
}

// The shallow snapshot's sections, built as the export builds them (transaction slot held).
TrimmedSnapshot shallow_sections(VornDoc& doc, const Frontiers& start, const ShallowWays& ways) {
  CommitOutcome out = DocInternal::commit_internal(doc, CommitOptions{}, true);
  auto built = build_shallow_snapshot(doc, start, ways);
  out.guard.reset();
  DocInternal::renew_auto_commit(doc, std::move(out.options));
  if (!built) throw std::runtime_error("shallow export: " + built.error().to_string());
  return std::move(*built);
}

// The text a snapshot's document holds at `at`.
std::string text_at(const SnapshotSections& sections, const Frontiers& at) {
  auto blob = write_snapshot_blob(sections);
  if (!blob) throw std::runtime_error("snapshot blob: " + blob.error().to_string());
  VornDoc doc = take(VornDoc::open_snapshot(*blob), "open");
  must(doc.checkout(at), "checkout");
  return text_of(doc);
}

// Both ways must give snapshots that hold the same texts at the start and at the end.
void check_ways_agree(ShallowCase& c) {
  static bool checked = false;
  if (checked) return;
  const TrimmedSnapshot replayed = shallow_sections(*c.built->doc, c.start, {});
  const TrimmedSnapshot checked_out = shallow_sections(*c.built->doc, c.start, {.allow_replay = false});
  const Frontiers latest = c.built->doc->oplog_frontiers();
  if (text_at(replayed.sections, c.start) != text_at(checked_out.sections, c.start) ||
      text_at(replayed.sections, latest) != c.built->text || text_at(checked_out.sections, latest) != c.built->text)
    throw std::runtime_error("the replay and the checkout disagree");
  checked = true;
}

void shallow_rounds(benchmark::State& state, const ShallowWays& ways, RootStatesFrom expected) {
  ShallowCase& c = shallow_case();
  check_ways_agree(c);
  std::size_t bytes = 0;
  for (auto _ : state) {
    TrimmedSnapshot t = shallow_sections(*c.built->doc, c.start, ways);
    if (t.root_from != expected) throw std::runtime_error("the shallow export took the other way");
    bytes = t.sections.history.size() + t.sections.shallow_root_state.size() +
            (t.sections.state ? t.sections.state->size() : 0);
    if (!(t.start == c.start)) throw std::runtime_error("the export chose another start");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The start states rebuilt by replaying the start version into a fresh document.
void BM_ShallowExportReplay(benchmark::State& state) { shallow_rounds(state, {}, RootStatesFrom::Replay); }
// The start states taken by checking the document out to the start and back.
void BM_ShallowExportCheckout(benchmark::State& state) {
  shallow_rounds(state, {.allow_replay = false}, RootStatesFrom::Checkout);
}
// The work under the replay: the start version's updates imported into a fresh document.
void BM_RawImportStartVersion(benchmark::State& state) {
  ShallowCase& c = shallow_case();
  state.counters["bytes"] = static_cast<double>(c.start_ops.size());
  for (auto _ : state) {
    VornDoc fresh = take(VornDoc::create(), "document");
    take(fresh.import_update_blob(c.start_ops), "import");
  }
}

BENCHMARK(BM_ShallowExportReplay) TIMED;
BENCHMARK(BM_ShallowExportCheckout) TIMED;
BENCHMARK(BM_RawImportStartVersion) TIMED;

std::string run(const char* name, std::int64_t arg) {
  return std::string(name) + "/" + std::to_string(arg) + "/process_time/real_time";
}
std::string edited_run(const char* name, std::int64_t arg) {
  return std::string(name) + "/" + std::to_string(arg) + "/iterations:" + std::to_string(kEditedExports) +
         "/process_time/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<tw::bench::RatioPair> pairs = {
      {"snapshot export of 10^6 operations / zstd dump", edited_run("BM_ExportSnapshot", kMainOps),
       run("BM_RawZstdDump", kMainOps), 1},
      {"updates export of 10^6 operations / zstd dump", edited_run("BM_ExportUpdates", kMainOps),
       run("BM_RawZstdDump", kMainOps), 1},
      {"snapshot open of 10^6 operations / zstd read", run("BM_OpenSnapshot", kMainOps),
       run("BM_RawZstdRead", kMainOps), 1},
      {"updates import of 10^6 operations / zstd read", run("BM_ImportUpdates", kMainOps),
       run("BM_RawZstdRead", kMainOps), 1},
      {"updates import (op log, diff, state) of 10^6 operations / zstd read", run("BM_ImportUpdatesBare", kMainOps),
       run("BM_RawZstdRead", kMainOps), 1},
      {"commit of 10^6 operations / bare state", run("BM_CommitHistory", kMainOps),
       run("BM_RawEditBareState", kMainOps), 30},
  };
  pairs.push_back({"shallow export of 200,000 operations from 100,000 back: replay / checkout",
                   "BM_ShallowExportReplay/process_time/real_time", "BM_ShallowExportCheckout/process_time/real_time", 1});
  pairs.push_back({"shallow export by replay / import of the start version",
                   "BM_ShallowExportReplay/process_time/real_time", "BM_RawImportStartVersion/process_time/real_time",
                   3});
  for (const std::int64_t size : {10 << 10, 1 << 20, 10 << 20}) {
    pairs.push_back({"snapshot export of a " + std::to_string(size) + "-byte document / zstd dump",
                     edited_run("BM_SnapshotOfSize", size), run("BM_RawZstdDumpOfSize", size), 1});
    pairs.push_back({"snapshot open of a " + std::to_string(size) + "-byte document / zstd read",
                     run("BM_OpenSnapshotOfSize", size), run("BM_RawZstdReadOfSize", size), 1});
  }
  const int rc = tw::bench::run_with_ratios(argc, argv, std::move(pairs));
  // Bytes: each blob over zstd's output of the same history's dump (target at most 1).
  auto& s = sizes();
  auto compare = [&](const std::string& ours, const std::string& raw) {
    if (s.count(ours) && s.count(raw) && s[raw] > 0)
      std::printf("bytes %s: %.0f, %s: %.0f, ratio %.3f (target at most 1)\n", ours.c_str(), s[ours], raw.c_str(),
                  s[raw], s[ours] / s[raw]);
  };
  for (const auto& [name, bytes] : std::map(s)) {
    if (name.starts_with("snapshot/") || name.starts_with("updates/"))
      compare(name, "zstd" + name.substr(name.find('/')));
  }
  compare("lz4/" + std::to_string(kMainOps), "zstd/" + std::to_string(kMainOps));
  for (const std::int64_t size : {10 << 10, 1 << 20, 10 << 20})
    compare("snapshot of size/" + std::to_string(size), "zstd of size/" + std::to_string(size));
  return rc;
}
