// The stored form of a text container: encoding and decoding the state of a 1 MB text, plain and
// with a style every ~200 characters, beside zstd (level 3) compressing and decompressing the same
// text. The text is built as four peers typing runs of 8 to 71 characters in turn, so the state
// holds one span per run, as a shared document does. Decoding includes building the rope.
// Counters give the stored size per text byte.
//
// Typing: a trace of single-character edits into texts of 10^3 to 10^6 characters, one edit per
// iteration with a complexity fit, beside std::string doing the same edits at the same
// positions. The cursor jumps to a random place every 64 edits; of every eight edits four type
// at the cursor, two delete before it and two after it, so the length stays about n.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_codec.h"

namespace {

using namespace vorn;

constexpr std::size_t kTextBytes = 1 << 20;

struct Fixture {
  StrArena arena;
  RichtextState plain;
  RichtextState styled;
  std::string text;
};

const Fixture& fixture() {
  static Fixture* f = [] {
    auto* f = new Fixture;
    std::mt19937 rng(42);
    static const char* words[] = {"the ", "state ", "of ", "a ", "document ", "r\u00e9sum\u00e9 ", "\u20ac ", "text "};
    Counter counters[4] = {0, 0, 0, 0};
    Lamport lamport = 0;
    std::uint64_t at = 0;
    while (f->text.size() < kTextBytes) {
      std::string run;
      for (std::size_t n = 8 + rng() % 64; run.size() < n;) run += words[rng() % 8];
      const int peer = static_cast<int>(rng() % 4);
      const auto chars = static_cast<Counter>(count_unicode_len(run));
      for (RichtextState* s : {&f->plain, &f->styled}) {
        (void)s->insert_text(at, PosType::Unicode, run, f->arena,
                             IdFull{static_cast<PeerID>(peer + 1), lamport, counters[peer]});
      }
      counters[peer] += chars;
      lamport += static_cast<Lamport>(chars);
      at += static_cast<std::uint64_t>(chars);
      f->text += run;
    }
    for (std::uint64_t s = 0, i = 0; s + 20 < f->styled.len(PosType::Entity); s += 200, ++i) {
      auto op = std::make_shared<const StyleOp>(StyleOp{lamport, 9, static_cast<Counter>(i * 2), i % 2 ? "bold" : "link",
                                                        VornValue::from_bool(true), TextStyleInfo{4}});
      lamport += 2;
      f->styled.apply_style_range(s, s + 20, op);
    }
    return f;
  }();
  return *f;
}

void encode(benchmark::State& st, const RichtextState& s) {
  std::vector<std::uint8_t> out;
  for (auto _ : st) {
    out.clear();
    encode_richtext_snapshot(s, out);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * fixture().text.size()));
  st.counters["stored_per_text_byte"] = static_cast<double>(out.size()) / static_cast<double>(fixture().text.size());
}

void decode(benchmark::State& st, const RichtextState& s) {
  std::vector<std::uint8_t> bytes;
  encode_richtext_snapshot(s, bytes);
  for (auto _ : st) {
    auto back = decode_richtext_state(bytes);
    if (!back) st.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back->len(PosType::Entity));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * fixture().text.size()));
}

void BM_EncodePlain(benchmark::State& st) { encode(st, fixture().plain); }
void BM_EncodeStyled(benchmark::State& st) { encode(st, fixture().styled); }
void BM_DecodePlain(benchmark::State& st) { decode(st, fixture().plain); }
void BM_DecodeStyled(benchmark::State& st) { decode(st, fixture().styled); }

void BM_ZstdCompress(benchmark::State& st) {
  const std::string& text = fixture().text;
  std::vector<char> out(ZSTD_compressBound(text.size()));
  std::size_t n = 0;
  for (auto _ : st) {
    n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
  st.counters["stored_per_text_byte"] = static_cast<double>(n) / static_cast<double>(text.size());
}

void BM_ZstdDecompress(benchmark::State& st) {
  const std::string& text = fixture().text;
  std::vector<char> packed(ZSTD_compressBound(text.size()));
  packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
  std::string out(text.size(), '\0');
  for (auto _ : st) {
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), packed.data(), packed.size()));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}

// The edit of step `i` of the typing trace at `*cursor` in a text of `len` characters: the
// position, and whether it inserts (else it deletes one character there).
struct TraceStep {
  std::uint64_t pos;
  bool insert;
};
TraceStep trace_step(std::uint64_t i, std::uint64_t len, std::uint64_t* cursor, std::mt19937_64& rng) {
  if (i % 64 == 0) *cursor = rng() % (len + 1);
  switch (i % 8) {
    case 2:
    case 5:  // a backspace
      if (*cursor > 0) return {--*cursor, false};
      return {*cursor, true};
    case 6:
    case 7:  // a forward delete
      if (*cursor < len) return {*cursor, false};
      return {*cursor, true};
    default:
      return {(*cursor)++, true};
  }
}

std::string ascii_text(std::uint64_t n) {
  std::string t;
  t.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) t.push_back(static_cast<char>('a' + i % 26));
  return t;
}

void BM_TypingTrace(benchmark::State& st) {
  const auto n = static_cast<std::uint64_t>(st.range(0));
  StrArena arena;
  RichtextState text;
  const std::string base = ascii_text(n);
  // Runs of 64 characters from alternating peers, as a text written by several people holds.
  for (std::uint64_t at = 0; at < n; at += 64) {
    const std::string_view run = std::string_view(base).substr(at, 64);
    (void)text.insert_text(at, PosType::Unicode, run, arena,
                           IdFull{1 + (at / 64) % 2, static_cast<Lamport>(at), static_cast<Counter>(at)});
  }
  std::mt19937_64 rng(5);
  std::uint64_t cursor = 0, i = 0, len = n;
  auto counter = static_cast<Counter>(n);
  for (auto _ : st) {
    const TraceStep s = trace_step(i++, len, &cursor, rng);
    if (s.insert) {
      (void)text.insert_text(s.pos, PosType::Unicode, "x", arena, IdFull{3, static_cast<Lamport>(counter), counter});
      ++counter;
      ++len;
    } else {
      (void)text.delete_text(s.pos, 1, PosType::Unicode);
      --len;
    }
  }
  if (text.len(PosType::Unicode) != len) st.SkipWithError("the text lost track of its length");
  st.SetComplexityN(static_cast<std::int64_t>(n));
}

void BM_TypingTraceString(benchmark::State& st) {
  const auto n = static_cast<std::uint64_t>(st.range(0));
  std::string text = ascii_text(n);
  std::mt19937_64 rng(5);
  std::uint64_t cursor = 0, i = 0;
  for (auto _ : st) {
    const TraceStep s = trace_step(i++, text.size(), &cursor, rng);
    if (s.insert) text.insert(text.begin() + static_cast<std::ptrdiff_t>(s.pos), 'x');
    else text.erase(s.pos, 1);
    benchmark::DoNotOptimize(text.data());
  }
  st.SetComplexityN(static_cast<std::int64_t>(n));
}

BENCHMARK(BM_TypingTrace)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oLogN)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TypingTraceString)->RangeMultiplier(10)->Range(1'000, 1'000'000)->Complexity(benchmark::oN)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodePlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodeStyled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DecodePlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DecodeStyled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZstdCompress)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
