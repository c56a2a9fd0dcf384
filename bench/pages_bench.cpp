// Large entry pages through the engine's document gateway, beside a page kept as plain zstd text.
//
// A page is what people and AIs make: a long text pasted in (1 MB at once; 10 MB as ten pastes of
// 1 MB), then corrected by twenty small edits, each a write of the whole text as the gateway
// takes it. Words and lines of prose with accented words and dashes, so positions in characters
// and in bytes differ.
//
// Programs, each beside its raw side in the same run:
// - one small edit of a 1 MB page, in its middle (and near its start and near its end): the stored
//   page opened, the new text diffed against it, the edit made and the page stored again
//   (`set_document_markdown`). Raw: the text unpacked from zstd (level 3), the changed middle
//   found by comparing both ends, the new text packed again.
// - small edits one after another of a 1 MB page, each of the page as the last write stored it,
//   which the gateway keeps open between writes (the first program is the first edit of a
//   process, which opens the stored page). Raw: as for one small edit.
// - a whole rewrite of a 1 MB page, by an unrelated text and by a revision that changes a word
//   in every third line. Raw: the old text unpacked and the new one packed; it leaves out the
//   diff, which is the whole point of keeping a history that merges.
// - opening a 10 MB page up to its whole text in hand, the page of ten pastes and one grown by
//   20,000 pastes of a paragraph at random places: read as the document's own copy
//   (`to_shared_string`, as the gateway reads a page it writes), and into a string of the
//   caller's own (`to_string`, a second 10 MB write, since the document keeps its copy too). The
//   stored bytes are handed over, as the document edits hand over what they read from the row;
//   beside it, the open from bytes the caller keeps, which copies the blob's body.
//   Raw: zstd unpacking the same text.
// After the table, wall and CPU ratios of ours over raw. The writes' goals are times of their own
// (at most 5 ms for one small edit, 0.5 s for a rewrite); the open's is a ratio (at most 2x).
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/tarnwick-core/documents/documents.h"
#include "core/tarnwick-core/documents/kept_documents.h"
#include "core/tarnwick-core/documents/vorn_text.h"

namespace {

using tw::core::Blob;

const char* const kPageWords[] = {"note", "the", "garden", "river", "a", "plan", "of", "caf\u00e9", "seven", "light",
                                  "and", "market", "stone", "to", "na\u00efve", "winter", "paper", "is", "road",
                                  "\u2014", "Stra\u00dfe", "\u65e5\u672c", "over", "quietly", "between", "morning"};

// Lines of 40 to 80 bytes of words, a blank line between paragraphs of 3 to 8 lines.
std::string prose(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  std::size_t line = 0;
  int lines_left = 3 + static_cast<int>(rng() % 6);
  while (s.size() < bytes) {
    const char* w = kPageWords[rng() % std::size(kPageWords)];
    s += w;
    line += std::char_traits<char>::length(w) + 1;
    if (line > 40 + rng() % 40) {
      s += '\n';
      line = 0;
      if (--lines_left == 0) {
        s += '\n';
        lines_left = 3 + static_cast<int>(rng() % 6);
      }
    } else {
      s += ' ';
    }
  }
  return s;
}

// The start of the word at or after byte `at` (always on a character boundary).
std::size_t next_word(const std::string& s, std::size_t at) {
  while (at < s.size() && s[at] != ' ' && s[at] != '\n') ++at;
  return at < s.size() ? at + 1 : s.size();
}

std::string with_word_at(std::string s, std::size_t at, std::string_view w) {
  s.insert(next_word(s, at), std::string(w) + " ");
  return s;
}

// A word in every third line replaced: an AI's revision of the whole page.
std::string revised(const std::string& s) {
  std::string out;
  out.reserve(s.size() + s.size() / 20);
  std::size_t line = 0, at = 0;
  while (at < s.size()) {
    std::size_t end = s.find('\n', at);
    end = end == std::string::npos ? s.size() : end + 1;
    std::string_view l(s.data() + at, end - at);
    if (line++ % 3 == 1 && l.find(' ') != std::string_view::npos) {
      const std::size_t sp = l.find(' ');
      out += "revised";
      out += l.substr(sp);
    } else {
      out += l;
    }
    at = end;
  }
  return out;
}

std::vector<char> zstd_pack(std::string_view text) {
  std::vector<char> out(ZSTD_compressBound(text.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd failed");
  out.resize(n);
  return out;
}

// The text is written straight into the string, which is not cleared first: the document's
// buffer is not either, and clearing 10 MB first would be a write the plain read does not need.
std::string zstd_unpack(const std::vector<char>& packed, std::size_t size) {
  std::string out;
  out.resize_and_overwrite(size, [&](char* at, std::size_t n) {
    const std::size_t written = ZSTD_decompress(at, n, packed.data(), packed.size());
    return ZSTD_isError(written) ? 0 : written;
  });
  if (out.size() != size) throw std::runtime_error("zstd decompress failed");
  return out;
}

template <class T>
T take(tw::Result<T> r, const char* what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
  return std::move(*r);
}

struct Page {
  Blob stored;
  std::string text;
};

// Applies `text` as writer `peer` to the page.
void write(Page& page, std::uint64_t peer, std::string text) {
  auto next = take(tw::core::set_document_markdown(page.stored, peer, text), "write");
  if (next.markdown != text) throw std::runtime_error("the page does not hold the text written");
  page.stored = std::move(next.snapshot);
  page.text = std::move(text);
}

// `pastes` pastes of 1 MB (each at the end or in the middle), then twenty small edits.
Page make_page(int pastes) {
  Page page;
  for (int i = 0; i < pastes; ++i) {
    const std::string piece = prose(1 << 20, 11 + i);
    std::string next = page.text;
    next.insert(i % 2 == 0 ? next.size() : next_word(next, next.size() / 2), piece);
    write(page, 3, std::move(next));
  }
  std::mt19937 rng(5);
  for (int i = 0; i < 20; ++i) write(page, 3 + i % 2, with_word_at(page.text, rng() % page.text.size(), "edit"));
  return page;
}

Page& page_of(int megabytes) {
  static Page one = make_page(1);
  static Page ten = make_page(10);
  return megabytes == 1 ? one : ten;
}

// A 10 MB page grown the other way: 20,000 paragraphs of about 500 bytes, each pasted at a random
// place by one of three writers, a change each, so its state holds some 40,000 runs.
Page& fragmented_page() {
  static Page page = [] {
    std::mt19937 rng(8);
    auto doc = take(tw::core::open_document(std::nullopt, 3), "open");
    auto text = take(tw::core::markdown_text(doc), "text");
    std::uint64_t chars = 0;
    for (int i = 0; i < 20'000; ++i) {
      if (i % 7000 == 0 && i != 0 && !doc.set_peer_id(3 + static_cast<std::uint64_t>(i / 7000)))
        throw std::runtime_error("peer");
      const std::string piece = prose(500, 1000 + i) + "\n";
      if (!text.insert(chars == 0 ? 0 : rng() % chars, piece)) throw std::runtime_error("paste");
      chars = text.len_unicode().value();
      if (!doc.commit()) throw std::runtime_error("commit");
    }
    Page made;
    made.stored = take(tw::core::export_document_snapshot(doc), "export");
    made.text = text.to_string().value();
    return made;
  }();
  return page;
}

// ---- writes of a 1 MB page ----

// The small edit in the middle of the page is the goal's case; the same edit near the start
// and near the end shows how its cost depends on where the page changed (an export keeps what
// did not change around the edit).
enum Change { kSmallEdit, kUnrelated, kRevision, kSmallEditNearStart, kSmallEditNearEnd };

std::string changed(const Page& page, int change) {
  switch (change) {
    case kSmallEdit: return with_word_at(page.text, page.text.size() / 2, "inserted");
    case kSmallEditNearStart: return with_word_at(page.text, 0, "inserted");
    case kSmallEditNearEnd: return with_word_at(page.text, page.text.size() - 200, "inserted");
    case kUnrelated: return prose(page.text.size(), 99);
    default: return revised(page.text);
  }
}

void BM_PageWrite(benchmark::State& state) {
  const Page& page = page_of(1);
  const std::string target = changed(page, static_cast<int>(state.range(0)));
  tw::core::MarkdownEdit edit = tw::core::MarkdownEdit::None;
  {
    auto doc = take(tw::core::open_document(page.stored, 2), "open");
    auto text = take(tw::core::markdown_text(doc), "text");
    edit = take(tw::core::replace_markdown(text, target), "replace");
    auto now = text.to_string();
    if (!now || *now != target) throw std::runtime_error("the replacement missed its target");
  }
  // Every write starts from the page as stored, which no earlier write left open: the first
  // write of a process. The stored bytes are handed over as a row read gives them, so the loop
  // does not copy the page into a fresh optional at every call.
  tw::core::kept_documents().clear();
  const std::optional<Blob> stored = page.stored;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto next = take(tw::core::set_document_markdown(stored, 2, target), "write");
    bytes = next.snapshot.size();
    benchmark::DoNotOptimize(next);
  }
  state.counters["by_lines"] = edit == tw::core::MarkdownEdit::Lines ? 1 : 0;
  state.counters["stored_bytes"] = static_cast<double>(bytes);
}

// Small edits one after another, each of the page as the last write stored it: a word put in at
// one of sixteen places, then taken out again. The gateway keeps the page open between writes,
// so this is what a person editing a long page in a running program meets; BM_PageWrite/change:0
// is the first edit of a process, which opens the stored page.
void BM_PageEditAgain(benchmark::State& state) {
  const Page& page = page_of(1);
  std::vector<std::string> edited;
  for (int i = 0; i < 16; ++i) edited.push_back(with_word_at(page.text, page.text.size() / 17 * (i + 1), "inserted"));
  Page now = page;
  write(now, 2, edited[0]);  // the page is open from here on
  std::optional<Blob> stored = now.stored;
  std::size_t step = 1;
  for (auto _ : state) {
    const std::string& target = step % 2 == 0 ? edited[step / 2 % edited.size()] : page.text;
    auto next = take(tw::core::set_document_markdown(stored, 2, target), "write");
    stored = std::move(next.snapshot);
    benchmark::DoNotOptimize(stored);
    ++step;
  }
  now.stored = std::move(*stored);
  auto doc = take(tw::core::open_document(now.stored, 1), "open");
  const std::string last = step % 2 == 0 ? page.text : edited[(step - 1) / 2 % edited.size()];
  if (take(tw::core::markdown_text(doc), "text").to_string().value_or("") != last)
    throw std::runtime_error("the kept page does not hold the last text written");
  state.counters["stored_bytes"] = static_cast<double>(now.stored.size());
}

// The page as zstd text: unpacked, the changed middle found from both ends, the new text packed.
void BM_RawPageWrite(benchmark::State& state) {
  const Page& page = page_of(1);
  const std::string target = changed(page, static_cast<int>(state.range(0)));
  const std::vector<char> packed = zstd_pack(page.text);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string old = zstd_unpack(packed, page.text.size());
    std::size_t prefix = 0;
    const std::size_t n = std::min(old.size(), target.size());
    while (prefix < n && old[prefix] == target[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < n - prefix && old[old.size() - 1 - suffix] == target[target.size() - 1 - suffix]) ++suffix;
    benchmark::DoNotOptimize(prefix + suffix);
    bytes = zstd_pack(target).size();
  }
  state.counters["stored_bytes"] = static_cast<double>(bytes);
}

// ---- opening a 10 MB page ----

// Argument 0: the page of ten pastes; 1: the page of 20,000.
const Page& page_to_open(std::int64_t shape) { return shape == 0 ? page_of(10) : fragmented_page(); }

// The text in hand: the document's own copy, or one of the caller's own.
enum OpenRead : std::int64_t { kShared = 0, kOwnString = 1 };

// The page's text in hand, read as `own` asks, from a document just opened.
void read_whole(const vorn::VornDoc& doc, bool own, const Page& page) {
  auto text = take(tw::core::markdown_text(doc), "text");
  std::size_t size = 0;
  if (own) {
    auto whole = text.to_string();
    size = whole ? whole->size() : 0;
    benchmark::DoNotOptimize(whole);
  } else {
    auto whole = text.to_shared_string();
    size = whole ? whole->size() : 0;
    benchmark::DoNotOptimize(whole);
  }
  if (size != page.text.size()) throw std::runtime_error("the page opened short");
}

// Opens the page with `open()` and reads its whole text at every step.
template <class Open>
void open_and_read(benchmark::State& state, const Page& page, bool own, Open&& open) {
  for (auto _ : state) {
    auto doc = take(open(), "open");
    read_whole(doc, own, page);
  }
  state.counters["stored_bytes"] = static_cast<double>(page.stored.size());
}

void BM_PageOpen(benchmark::State& state) {
  const Page& page = page_to_open(state.range(0));
  // The engine's document edits hand over the stored bytes they read from the row, and the
  // document shares them instead of copying the page's body. Here they are handed over once and
  // shared by every open: copying them at every call would be a second 10 MB write that no
  // caller makes and the raw side does not pay.
  const vorn::Bytes stored = vorn::Bytes::take(page.stored);
  open_and_read(state, page, state.range(1) == kOwnString, [&] { return tw::core::open_document(stored, 1); });
}

// The open of callers that keep the stored bytes (reads of a document's version or updates): the
// document copies the blob's body into a buffer of its own.
void BM_PageOpenCopying(benchmark::State& state) {
  const Page& page = page_to_open(state.range(0));
  const std::optional<Blob> stored = page.stored;
  open_and_read(state, page, false, [&] { return tw::core::open_document(stored, 1); });
}

void BM_RawPageOpen(benchmark::State& state) {
  const Page& page = page_to_open(state.range(0));
  const std::vector<char> packed = zstd_pack(page.text);
  for (auto _ : state) benchmark::DoNotOptimize(zstd_unpack(packed, page.text.size()));
  state.counters["stored_bytes"] = static_cast<double>(packed.size());
}

#define TIMED ->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()
BENCHMARK(BM_PageWrite)->ArgName("change")->Arg(kSmallEdit)->Arg(kUnrelated)->Arg(kRevision)->Arg(kSmallEditNearStart)->Arg(kSmallEditNearEnd) TIMED;
BENCHMARK(BM_PageEditAgain) TIMED;
BENCHMARK(BM_RawPageWrite)->ArgName("change")->Arg(kSmallEdit)->Arg(kUnrelated)->Arg(kRevision)->Arg(kSmallEditNearStart)->Arg(kSmallEditNearEnd) TIMED;
BENCHMARK(BM_PageOpen)->ArgNames({"pastes", "own"})->ArgsProduct({{0, 1}, {kShared, kOwnString}}) TIMED;
BENCHMARK(BM_PageOpenCopying)->ArgName("pastes")->Arg(0)->Arg(1) TIMED;
BENCHMARK(BM_RawPageOpen)->ArgName("pastes")->Arg(0)->Arg(1) TIMED;

std::string run(const char* name, int change) {
  return std::string(name) + "/change:" + std::to_string(change) + "/process_time/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  // The writes' goals are times a person waits, whatever the raw side takes: see the table.
  std::printf("goals: one small edit of a 1 MB page at most 5 ms, a whole rewrite at most 500 ms\n");
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"one small edit of a 1 MB page / zstd text", run("BM_PageWrite", kSmallEdit),
           run("BM_RawPageWrite", kSmallEdit), 0},
          {"one small edit near the start of a 1 MB page / zstd text", run("BM_PageWrite", kSmallEditNearStart),
           run("BM_RawPageWrite", kSmallEditNearStart), 0},
          {"one small edit near the end of a 1 MB page / zstd text", run("BM_PageWrite", kSmallEditNearEnd),
           run("BM_RawPageWrite", kSmallEditNearEnd), 0},
          {"small edits one after another of an open 1 MB page / zstd text", "BM_PageEditAgain/process_time/real_time",
           run("BM_RawPageWrite", kSmallEdit), 0},
          {"rewrite of a 1 MB page by an unrelated text / zstd text", run("BM_PageWrite", kUnrelated),
           run("BM_RawPageWrite", kUnrelated), 0},
          {"revision of every third line of a 1 MB page / zstd text", run("BM_PageWrite", kRevision),
           run("BM_RawPageWrite", kRevision), 0},
          {"opening a 10 MB page of ten pastes / zstd read", "BM_PageOpen/pastes:0/own:0/process_time/real_time",
           "BM_RawPageOpen/pastes:0/process_time/real_time", 2},
          {"opening a 10 MB page of 20,000 pastes / zstd read", "BM_PageOpen/pastes:1/own:0/process_time/real_time",
           "BM_RawPageOpen/pastes:1/process_time/real_time", 2},
          {"opening a 10 MB page of ten pastes into a string of its own / zstd read",
           "BM_PageOpen/pastes:0/own:1/process_time/real_time", "BM_RawPageOpen/pastes:0/process_time/real_time", 0},
          {"opening a 10 MB page of 20,000 pastes into a string of its own / zstd read",
           "BM_PageOpen/pastes:1/own:1/process_time/real_time", "BM_RawPageOpen/pastes:1/process_time/real_time", 0},
          {"opening a 10 MB page of ten pastes from bytes the caller keeps / zstd read",
           "BM_PageOpenCopying/pastes:0/process_time/real_time", "BM_RawPageOpen/pastes:0/process_time/real_time", 0},
          {"opening a 10 MB page of 20,000 pastes from bytes the caller keeps / zstd read",
           "BM_PageOpenCopying/pastes:1/process_time/real_time", "BM_RawPageOpen/pastes:1/process_time/real_time", 0},
      });
}
