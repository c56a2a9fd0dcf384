// A real editing session replayed into one document, beside a general-purpose CRDT library.
//
// The trace is a recorded, keystroke-by-keystroke writing of a paper (about 260,000 single-
// character inserts and deletes, with the final text). "Ours" applies each recorded edit through
// `TextHandler::insert`/`remove` at its Unicode position and commits it, so every keystroke is a
// change in the history; the final text is checked against the trace. Beside it: the same edits
// applied to a bare rich-text state (the raw work underneath: no history, no transaction), and the
// library yjs applying the same trace under node (one transaction per edit), started by this
// program through bench/yjs_trace.js.
//
// Then the finished document: our snapshot export after one more edit (time and size) beside the
// library's encoding of its document after the same edit, and our open (`open_snapshot`, which
// reads lazily, then one keystroke committed and the whole text read) beside the library decoding
// its update into a new document, typing the same keystroke and reading its text; and the whole
// history as one update blob loaded into a new document, beside the library loading its update.
// The export follows an edit because an unchanged document's export reuses the blocks its last
// export encoded, which is not what saving after typing meets. Both sides edit as peer 1
// (the library's client id set to 1), since the library's encoding grows with its client id.
// Dropping a document is left out of every timing on both sides (the library frees its documents
// later, by its collector). Targets: apply and decode at least twice as fast as the library, and
// our snapshot no larger than its encoding. After the size pair, where the bytes of our last
// snapshot and of the last edit's update blob go (bench/stored_bytes.h).
//
// Last, a 1 MB page through the documents gateway's `set_document_markdown`: a small edit, beside
// the load and store that every write of the page pays; and a total rewrite, beside the same page
// opened, given the very edits the rewrite made (found once, untimed) and exported: the cost of
// the search alone.
//
// The trace is read from TWK_EDITING_TRACE when set, else from the shared data folder
// (bench/bench_data.h: TWK_DATA, else the checkout's ../shared/data). Without node or the installed library (scripts/bench-setup) the library's side is left
// out and said so.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_data.h"
#include "bench/library_driver.h"
#include "bench/stored_bytes.h"
#include "core/json/tree.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/vorn_text.h"
#include "crdt/diff/richtext_editor.h"
#include "crdt/diff/text_replace.h"
#include "crdt/doc/handler.h"

namespace {

using namespace vorn;

struct Patch {
  std::uint64_t pos;
  std::uint64_t del;
  std::string ins;
};

struct Trace {
  std::vector<std::vector<Patch>> txns;
  std::string end;
  std::size_t patches = 0;
};

std::string trace_path() {
  static const std::string path = [] {
    const char* env = std::getenv("TWK_EDITING_TRACE");
    if (!env || !*env) return tw::bench::shared_data_file("editing-traces/automerge-paper.json.gz");
    std::error_code ec;
    if (!std::filesystem::exists(env, ec)) {
      std::fprintf(stderr, "twk_bench_vorn_trace: the trace %s (TWK_EDITING_TRACE) does not exist: point it at a "
                           "recorded editing trace, or unset it to use the shared data's automerge-paper\n", env);
      std::exit(2);
    }
    return std::string(env);
  }();
  return path;
}

std::string gunzip_file(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot open the trace " + path);
  std::string out;
  std::array<char, 1 << 16> buf;
  int n;
  while ((n = gzread(f, buf.data(), static_cast<unsigned>(buf.size()))) > 0) out.append(buf.data(), static_cast<std::size_t>(n));
  const bool failed = n < 0;
  gzclose(f);
  if (failed) throw std::runtime_error("cannot read the trace " + path);
  return out;
}

const Trace& trace() {
  static const Trace loaded = [] {
    const std::string text = gunzip_file(trace_path());
    auto tree = tw::json::Tree::parse(text);
    if (!tree) throw std::runtime_error("the trace is not JSON");
    const tw::json::Tree& t = *tree;
    const tw::json::Node& root = t.node(t.root());
    const tw::json::Node* txns = tw::bench::json_member(t, root, "txns");
    const tw::json::Node* end = tw::bench::json_member(t, root, "endContent");
    if (!txns || !end) throw std::runtime_error("the trace lacks txns or endContent");
    Trace out;
    out.end = std::string(t.string(*end));
    out.txns.reserve(txns->size);
    for (std::uint32_t i = 0; i < txns->size; ++i) {
      const tw::json::Node& txn = t.node(t.item(*txns, i));
      const tw::json::Node* patches = tw::bench::json_member(t, txn, "patches");
      if (!patches) throw std::runtime_error("a transaction without patches");
      std::vector<Patch>& out_txn = out.txns.emplace_back();
      for (std::uint32_t k = 0; k < patches->size; ++k) {
        const tw::json::Node& p = t.node(t.item(*patches, k));
        out_txn.push_back({t.node(t.item(p, 0)).u, t.node(t.item(p, 1)).u, std::string(t.string(t.node(t.item(p, 2))))});
        ++out.patches;
      }
    }
    return out;
  }();
  return loaded;
}

// The number of code points of a UTF-8 text, and the byte offset of its code point `cp`.
std::uint64_t code_points_in(const std::string& s) {
  std::uint64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}
std::size_t byte_of_code_point(const std::string& s, std::uint64_t cp) {
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < s.size(); ++b) {
    if ((static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) continue;
    if (seen++ == cp) return b;
  }
  return s.size();
}

void check_text(const std::string& got) {
  if (got != trace().end) throw std::runtime_error("the replayed text differs from the trace's final text");
}

VornDoc new_doc() {
  auto doc = VornDoc::create();
  if (!doc || !doc->set_peer_id(1) || !doc->start_auto_commit()) throw std::runtime_error("document");
  return std::move(*doc);
}

// Applies every recorded edit to `editor` (a handler or a bare state's editor) and calls
// `after_txn` after each transaction.
template <class Editor, class AfterTxn>
void apply_trace(Editor& editor, AfterTxn&& after_txn) {
  for (const std::vector<Patch>& txn : trace().txns) {
    for (const Patch& p : txn) {
      if (p.del > 0 && !editor.remove(p.pos, p.del)) throw std::runtime_error("delete");
      if (!p.ins.empty() && !editor.insert(p.pos, p.ins)) throw std::runtime_error("insert");
    }
    after_txn();
  }
}

// The text of a bare rich-text state (no history, no transaction) after `edit(editor)`; the
// state is dropped outside the timing.
template <class F>
std::string bare_state_text(benchmark::State& state, F&& edit) {
  auto rt = std::make_unique<RichtextState>();
  auto arena = std::make_unique<StrArena>();
  std::string text;
  {
    RichtextEditor editor(*rt, *arena, 1);
    edit(editor);
    text = rt->to_string();
  }
  state.PauseTiming();
  rt.reset();
  arena.reset();
  state.ResumeTiming();
  return text;
}

// The trace replayed through the handler, a commit per recorded edit.
VornDoc replayed_doc() {
  VornDoc doc = new_doc();
  TextHandler text = *TextHandler::root(doc, "markdown");
  apply_trace(text, [&] {
    if (!doc.commit()) throw std::runtime_error("commit");
  });
  return doc;
}

// One replayed document for the benchmarks that only read or export it.
VornDoc& finished_doc() {
  static VornDoc doc = replayed_doc();
  return doc;
}

const std::vector<std::uint8_t>& finished_snapshot() {
  static const std::vector<std::uint8_t> bytes = [] {
    VornDoc& doc = finished_doc();
    auto out = doc.export_with_mode(ExportMode{ExportMode::Snapshot{}});
    if (!out) throw std::runtime_error("export");
    return std::move(*out);
  }();
  return bytes;
}

void BM_TraceApplyThroughTheHandler(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    std::optional<VornDoc> doc = replayed_doc();
    text = *TextHandler::root(*doc, "markdown")->to_string();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  check_text(text);
  state.counters["edits"] = static_cast<double>(trace().patches);
}

void BM_TraceApplyToABareState(benchmark::State& state) {
  std::string text;
  for (auto _ : state) text = bare_state_text(state, [](RichtextEditor& editor) { apply_trace(editor, [] {}); });
  check_text(text);
}

// The replayed document that the export benchmark keeps editing (the finished one stays as the
// trace left it, for the decode).
VornDoc& edited_doc() {
  static VornDoc doc = replayed_doc();
  return doc;
}

// One keystroke in the middle of the text and its commit: an `x` typed, or the `x` typed before
// removed, so that the text stays the trace's give or take one character.
void edit_once(VornDoc& doc) {
  static bool typed = false;
  TextHandler text = *TextHandler::root(doc, "markdown");
  static const std::uint64_t middle = *text.len_unicode() / 2;
  if (!(typed ? text.remove(middle, 1) : text.insert(middle, "x")) || !doc.commit()) throw std::runtime_error("edit");
  typed = !typed;
}

// The last exported snapshot and the update blob of the edit before it, for the size breakdown.
struct LastExport {
  std::vector<std::uint8_t> snapshot;
  std::vector<std::uint8_t> one_edit;
};
LastExport& last_export() {
  static LastExport last;
  return last;
}

// Each export follows an edit, made outside the timing.
void BM_TraceSnapshotExport(benchmark::State& state) {
  VornDoc& doc = edited_doc();
  std::vector<std::uint8_t> sent;
  auto sub = doc.subscribe_local_update([&sent](const LocalUpdate& blob) {
    if (blob) sent = *blob;
    return true;
  });
  if (!sub) throw std::runtime_error("subscribe");
  std::size_t size = 0;
  for (auto _ : state) {
    state.PauseTiming();
    edit_once(doc);
    state.ResumeTiming();
    auto bytes = doc.export_with_mode(ExportMode{ExportMode::Snapshot{}});
    if (!bytes) throw std::runtime_error("export");
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
    state.PauseTiming();
    last_export().snapshot = std::move(*bytes);
    bytes = {};
    state.ResumeTiming();
  }
  last_export().one_edit = std::move(sent);
  const tw::bench::SnapshotBytes parts = tw::bench::snapshot_bytes(last_export().snapshot);
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["history_bytes"] = static_cast<double>(parts.history.total);
  state.counters["state_bytes"] = static_cast<double>(parts.state.total);
  state.counters["one_edit_bytes"] = static_cast<double>(last_export().one_edit.size());
}

// What any encoding of the document must at least write: the final text's bytes.
void BM_TraceTextCopy(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<std::uint8_t> bytes(trace().end.begin(), trace().end.end());
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(trace().end.size());
}

// Our open is lazy (the snapshot's history and state are read when first needed): the pair is a
// document opened from the snapshot, one keystroke typed into the middle of its text and committed,
// and the whole text read, beside the library decoding its update into a new document, typing the
// same keystroke and reading its text. That is what a person meets who opens a saved page to type.
void BM_TraceSnapshotOpenAndEdit(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = finished_snapshot();
  const std::uint64_t middle = code_points_in(trace().end) / 2;
  std::string text;
  for (auto _ : state) {
    auto opened = VornDoc::open_snapshot(bytes);
    if (!opened) throw std::runtime_error("open_snapshot");
    std::optional<VornDoc> doc = std::move(*opened);
    if (!doc->set_peer_id(2)) throw std::runtime_error("peer");
    TextHandler handler = *TextHandler::root(*doc, "markdown");
    if (!handler.insert(middle, "x") || !doc->commit()) throw std::runtime_error("edit");
    text = *handler.to_string();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  const std::size_t at = byte_of_code_point(trace().end, middle);
  if (text != trace().end.substr(0, at) + "x" + trace().end.substr(at))
    throw std::runtime_error("the opened and edited text differs from the trace's final text with the keystroke");
}

// The whole history as one update blob (`Updates` from the empty version) taken into a new
// document and its text read, as a peer that joins takes it, beside the library loading its update
// of the same document. Dropping the document is left out, as on the library's side.
void BM_TraceUpdatesLoad(benchmark::State& state) {
  static const std::vector<std::uint8_t> blob = [] {
    auto out = finished_doc().export_with_mode(ExportMode{ExportMode::Updates{VersionVector{}}});
    if (!out) throw std::runtime_error("export");
    return std::move(*out);
  }();
  std::string text;
  for (auto _ : state) {
    auto created = VornDoc::create();
    if (!created) throw std::runtime_error("document");
    std::optional<VornDoc> doc = std::move(*created);
    if (!doc->import_update_blob(blob)) throw std::runtime_error("import");
    text = *TextHandler::root(*doc, "markdown")->to_string();
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  check_text(text);
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}

// What any decoding must at least build: a bare state holding the final text.
void BM_TraceTextIntoABareState(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    text = bare_state_text(state, [](RichtextEditor& editor) {
      if (!editor.insert(0, trace().end)) throw std::runtime_error("insert");
    });
  }
  check_text(text);
}

// ---- the library's side, measured by its own driver ----

using tw::bench::LibraryPhase;
struct LibraryRun {
  LibraryPhase apply, encode, decode, load;
  double size = 0;
};

// One entry per run of the library's driver; each repetition of a library benchmark reads the next
// one, so that every repetition printed is a run of its own.
std::vector<LibraryRun>& library_runs() {
  static std::vector<LibraryRun> runs;
  return runs;
}
std::string& library_note() {
  static std::string note;
  return note;
}

constexpr int kRepetitions = 3;

// Runs the driver once more, for as many runs as a benchmark has repetitions (after its untimed
// first run); false when the library's side is left out.
bool run_library_driver() {
  if (!library_note().empty()) return false;
  const std::size_t before = library_runs().size();
  const bool ran = tw::bench::run_library_driver_with(
      TWK_YJS_DRIVER, "'" + trace_path() + "' " + std::to_string(kRepetitions), library_note(),
      "the library's driver failed: its side is left out",
      "the library's text differs from the trace's final text: its side is left out",
      [](const tw::json::Tree& t, const tw::json::Node& root) {
        const double size = tw::bench::json_number(tw::bench::json_member(t, root, "size"));
        const tw::json::Node* each = tw::bench::json_member(t, root, "each");
        for (std::uint32_t k = 0; each && k < each->size; ++k) {
          const tw::json::Node& run = t.node(t.item(*each, k));
          library_runs().push_back(LibraryRun{tw::bench::library_phase_of(t, run, "apply"),
                                              tw::bench::library_phase_of(t, run, "encode"),
                                              tw::bench::library_phase_of(t, run, "decode"),
                                              tw::bench::library_phase_of(t, run, "load"), size});
        }
      });
  if (ran && library_runs().size() == before) library_note() = "the library's driver reported no runs: its side is left out";
  return ran && library_runs().size() > before;
}

// Reports the library's measured phase as this benchmark's time (its CPU time is in the counter):
// the phase of the driver's run numbered as this repetition, started when no run has it yet.
void library_phase(benchmark::State& state, LibraryPhase LibraryRun::*which) {
  // Repetitions so far, per phase (member pointers have no order: a short list, not a map).
  static std::vector<std::pair<LibraryPhase LibraryRun::*, std::size_t>> repetitions;
  auto seen = std::find_if(repetitions.begin(), repetitions.end(), [&](const auto& r) { return r.first == which; });
  if (seen == repetitions.end()) seen = repetitions.insert(repetitions.end(), {which, 0});
  const std::size_t k = seen->second++;
  while (library_runs().size() <= k && run_library_driver()) {
  }
  if (library_runs().size() <= k) {
    state.SkipWithError(library_note().c_str());
    for (auto _ : state) {
    }
    return;
  }
  const LibraryRun& run = library_runs()[k];
  const LibraryPhase& p = run.*which;
  for (auto _ : state) state.SetIterationTime(p.wall_ms / 1e3);
  state.counters["cpu_ms"] = p.cpu_ms;
  if (which == &LibraryRun::encode) state.counters["bytes"] = run.size;
}

void BM_TraceApplyYjs(benchmark::State& state) { library_phase(state, &LibraryRun::apply); }
void BM_TraceEncodeYjs(benchmark::State& state) { library_phase(state, &LibraryRun::encode); }
void BM_TraceDecodeYjs(benchmark::State& state) { library_phase(state, &LibraryRun::decode); }
void BM_TraceUpdatesLoadYjs(benchmark::State& state) { library_phase(state, &LibraryRun::load); }

// ---- a 1 MB page through the documents gateway ----

// About 1 MB of Markdown in paragraphs of numbered sentences; `variant` changes every word.
std::string page(int variant) {
  std::string out;
  out.reserve(1 << 20);
  for (int i = 0; out.size() < (1u << 20); ++i) {
    out += variant == 0 ? "Paragraph " : "Section ";
    out += std::to_string(i * (variant == 0 ? 1 : 7919));
    out += variant == 0 ? " holds a sentence about the subject, and another one after it.\n\n"
                        : ": quite different words stand in every line of this text now!\n\n";
  }
  return out;
}

const tw::core::Blob& stored_page() {
  static const tw::core::Blob bytes = [] {
    auto set = tw::core::set_document_markdown(std::nullopt, 1, page(0));
    if (!set) throw std::runtime_error(set.error().text());
    return std::move(set->snapshot);
  }();
  return bytes;
}

void BM_PageSmallEdit(benchmark::State& state) {
  const tw::core::Blob& stored = stored_page();
  std::string edited = page(0);
  edited.replace(edited.size() / 2, 9, "PARAGRAPH");
  for (auto _ : state) {
    auto set = tw::core::set_document_markdown(stored, 2, edited);
    if (!set || set->markdown != edited) throw std::runtime_error("small edit");
  }
  state.counters["page_bytes"] = static_cast<double>(edited.size());
}

// The load and store every write of the page pays.
void BM_PageOpenAndExport(benchmark::State& state) {
  const tw::core::Blob& stored = stored_page();
  for (auto _ : state) {
    auto doc = tw::core::open_document(stored, 2);
    if (!doc) throw std::runtime_error("open");
    auto bytes = tw::core::export_document_snapshot(*doc);
    if (!bytes) throw std::runtime_error("export");
  }
}

void BM_PageRewrite(benchmark::State& state) {
  const tw::core::Blob& stored = stored_page();
  const std::string rewritten = page(1);
  tw::core::MarkdownEdit edit = tw::core::MarkdownEdit::None;
  for (auto _ : state) {
    // The steps of set_document_markdown, so that the edit it took can be reported.
    auto doc = tw::core::open_document(stored, 2);
    if (!doc) throw std::runtime_error("open");
    auto text = tw::core::markdown_text(*doc);
    auto done = tw::core::replace_markdown(*text, rewritten);
    if (!done) throw std::runtime_error(done.error().text());
    edit = *done;
    if (!tw::core::export_document_snapshot(*doc) || text->to_string().value_or("") != rewritten)
      throw std::runtime_error("rewrite");
  }
  state.counters["fell_back_to_lines"] = edit == tw::core::MarkdownEdit::Lines ? 1 : 0;
}

// One edit of a replacement, as the text's own calls take it.
struct RecordedEdit {
  std::uint64_t pos = 0, len = 0;  // a removal when `text` is empty
  std::string text;
};

// Applies a replacement's edits to a text and keeps them in order.
class RecordingEditor final : public UnicodeTextEditor {
 public:
  RecordingEditor(TextHandler& text, std::vector<RecordedEdit>& out) : text_(text), out_(out) {}
  Status insert(std::uint64_t pos, std::string_view text) override {
    out_.push_back({pos, 0, std::string(text)});
    return text_.insert(pos, text);
  }
  Status remove(std::uint64_t pos, std::uint64_t len) override {
    out_.push_back({pos, len, {}});
    return text_.remove(pos, len);
  }

 private:
  TextHandler& text_;
  std::vector<RecordedEdit>& out_;
};

// The edits the rewrite makes, found once by the same search the gateway runs.
const std::vector<RecordedEdit>& rewrite_edits() {
  static const std::vector<RecordedEdit> edits = [] {
    std::vector<RecordedEdit> out;
    auto doc = tw::core::open_document(stored_page(), 2);
    if (!doc) throw std::runtime_error("open");
    auto text = tw::core::markdown_text(*doc);
    const std::string current = text->to_string().value_or("");
    RecordingEditor recorder(*text, out);
    replace_by_bounded_diff(recorder, current, page(1), TextUpdateOptions{tw::core::kMarkdownEditTimeLimitMs, true});
    if (text->to_string().value_or("") != page(1)) throw std::runtime_error("the recorded rewrite differs");
    return out;
  }();
  return edits;
}

// The same work as the rewrite without the search that finds its edits: the page opened, the
// rewrite's own edits applied through the text's calls, the document exported.
void BM_PageRewriteEditsAlone(benchmark::State& state) {
  const tw::core::Blob& stored = stored_page();
  const std::string rewritten = page(1);
  const std::vector<RecordedEdit>& edits = rewrite_edits();
  for (auto _ : state) {
    auto doc = tw::core::open_document(stored, 2);
    if (!doc) throw std::runtime_error("open");
    auto text = tw::core::markdown_text(*doc);
    for (const RecordedEdit& e : edits) {
      if (!(e.text.empty() ? text->remove(e.pos, e.len) : text->insert(e.pos, e.text))) throw std::runtime_error("edit");
    }
    if (!tw::core::export_document_snapshot(*doc) || text->to_string().value_or("") != rewritten)
      throw std::runtime_error("rewrite");
  }
  state.counters["edits"] = static_cast<double>(edits.size());
}

BENCHMARK(BM_TraceApplyThroughTheHandler)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceApplyToABareState)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceApplyYjs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();
BENCHMARK(BM_TraceSnapshotExport)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceTextCopy)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceEncodeYjs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();
BENCHMARK(BM_TraceSnapshotOpenAndEdit)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceTextIntoABareState)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceDecodeYjs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();
BENCHMARK(BM_TraceUpdatesLoad)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TraceUpdatesLoadYjs)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kRepetitions)->UseManualTime();
BENCHMARK(BM_PageSmallEdit)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PageOpenAndExport)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PageRewrite)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_PageRewriteEditsAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();

// Keeps the median (or single) wall and CPU time and the counters of every run, and prints the
// comparisons after the table.
class TraceReporter : public benchmark::ConsoleReporter {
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
      seen_[r.benchmark_name().substr(0, r.benchmark_name().find('/'))] = std::move(s);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    ratio("apply the trace through the handler / bare state", "BM_TraceApplyThroughTheHandler", "BM_TraceApplyToABareState");
    ratio("snapshot export / copying the text", "BM_TraceSnapshotExport", "BM_TraceTextCopy");
    ratio("snapshot open and one edit / the text into a bare state", "BM_TraceSnapshotOpenAndEdit", "BM_TraceTextIntoABareState");
    ratio("1 MB page, small edit / open and export", "BM_PageSmallEdit", "BM_PageOpenAndExport");
    ratio("1 MB page, rewrite / its edits alone (no search)", "BM_PageRewrite", "BM_PageRewriteEditsAlone");
    if (const Seen* s = find("BM_PageRewrite"))
      std::printf("1 MB page rewrite fell back to lines: %s\n", s->counters.count("fell_back_to_lines") &&
                                                                      s->counters.at("fell_back_to_lines") == 1
                                                                  ? "yes"
                                                                  : "no");
    if (library_runs().empty()) {
      if (!library_note().empty()) std::printf("yjs %s: %s\n", TWK_YJS_VERSION, library_note().c_str());
      return;
    }
    std::printf("beside yjs %s (median of its runs, each repetition a run of its own after an untimed first one; wall and CPU from its driver):\n",
                TWK_YJS_VERSION);
    const double size = library_runs().back().size;
    against("apply", "BM_TraceApplyThroughTheHandler", library("BM_TraceApplyYjs"));
    against("open and one edit", "BM_TraceSnapshotOpenAndEdit", library("BM_TraceDecodeYjs"));
    against("export", "BM_TraceSnapshotExport", library("BM_TraceEncodeYjs"));
    loaded("load the whole history as an update blob", "BM_TraceUpdatesLoad", library("BM_TraceUpdatesLoadYjs"));
    if (const Seen* s = find("BM_TraceSnapshotExport")) {
      const double ours = s->counters.count("bytes") ? s->counters.at("bytes") : 0;
      std::printf("  size: ours %.0f bytes, yjs %.0f bytes, ours/yjs %.3f (target at most 1): %s\n", ours, size,
                  ours / size, ours <= size ? "met" : "missed");
      if (!last_export().snapshot.empty()) tw::bench::print_snapshot_bytes(tw::bench::snapshot_bytes(last_export().snapshot));
      if (!last_export().one_edit.empty()) {
        tw::bench::UpdateBytes one;
        tw::bench::add_update_blob(one, last_export().one_edit);
        tw::bench::print_update_bytes(one, 1);
      }
    }
  }

 private:
  const Seen* find(const std::string& name) const {
    auto it = seen_.find(name);
    return it == seen_.end() ? nullptr : &it->second;
  }
  // The median of a library benchmark's repetitions: its wall time, its CPU time from the counter.
  LibraryPhase library(const std::string& name) const {
    const Seen* s = find(name);
    if (!s) return {};
    return LibraryPhase{s->wall_ms, s->counters.count("cpu_ms") ? s->counters.at("cpu_ms") : 0.0};
  }
  void ratio(const char* what, const std::string& ours, const std::string& raw) {
    const Seen* a = find(ours);
    const Seen* b = find(raw);
    if (!a || !b || b->wall_ms <= 0 || b->cpu_ms <= 0) return;
    std::printf("%s: wall ratio %.2f, CPU ratio %.2f\n", what, a->wall_ms / b->wall_ms, a->cpu_ms / b->cpu_ms);
  }
  // Ours beside the library as ours / yjs (target at most 1).
  void loaded(const char* what, const std::string& ours, const LibraryPhase& lib) {
    const Seen* a = find(ours);
    if (!a || lib.wall_ms <= 0 || lib.cpu_ms <= 0) return;
    const double wall = a->wall_ms / lib.wall_ms;
    std::printf("  %s: ours wall %.1f ms CPU %.1f ms, yjs wall %.1f ms CPU %.1f ms; ours/yjs wall %.2f, CPU %.2f (target at most 1: %s)\n",
                what, a->wall_ms, a->cpu_ms, lib.wall_ms, lib.cpu_ms, wall, a->cpu_ms / lib.cpu_ms, wall <= 1 ? "met" : "missed");
  }
  void against(const char* what, const std::string& ours, const LibraryPhase& lib) {
    const Seen* a = find(ours);
    if (!a || lib.wall_ms <= 0) return;
    const double speedup = lib.wall_ms / a->wall_ms;
    std::printf("  %s: ours wall %.1f ms CPU %.1f ms, yjs wall %.1f ms CPU %.1f ms; yjs/ours wall %.2f, CPU %.2f%s\n", what,
                a->wall_ms, a->cpu_ms, lib.wall_ms, lib.cpu_ms, speedup, lib.cpu_ms / a->cpu_ms,
                std::string(what) == "export" ? "" : (speedup >= 2 ? " (target at least 2: met)" : " (target at least 2: missed)"));
  }
  std::map<std::string, Seen> seen_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Read and parsed once, before any timing.
  trace();
  TraceReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
