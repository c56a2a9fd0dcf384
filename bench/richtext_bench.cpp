// The stored form of a text container: encoding and decoding the state of a 1 MB text, plain and
// with a style every ~200 characters, beside zstd (level 3) compressing and decompressing the same
// text. The text is built as four peers typing runs of 8 to 71 characters in turn, so the state
// holds one span per run, as a shared document does. Decoding includes building the rope.
// Counters give the stored size per text byte.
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

BENCHMARK(BM_EncodePlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_EncodeStyled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DecodePlain)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_DecodeStyled)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZstdCompress)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_ZstdDecompress)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
