// The container store on a document of one 1 MB text, each beside the raw work underneath, in
// the same run, with the ratio of wall and CPU times printed at the end:
//   - exporting the state section after a one-character edit (the text's entry written anew,
//     then the store exported: blocks compressed and checksummed), beside LZ4-compressing and
//     xxHash32-ing the entry bytes of the same state; target within 3x;
//   - the length of a lazily stored text read from its value section alone, beside counting the
//     scalar values of the same UTF-8 in a plain loop; target within 2x.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <xxhash.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crdt/arena/str_arena.h"
#include "crdt/common/id_codec.h"
#include "crdt/common/utf8.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/state/container_store/container_store.h"

namespace {

using namespace vorn;

// About 1 MB of words, one in eight with a two-byte letter and one in sixty-four with an emoji.
std::string megabyte_text() {
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < (1u << 20)) {
    const int len = 2 + static_cast<int>(rng() % 8);
    for (int i = 0; i < len; ++i) s.push_back(static_cast<char>('a' + rng() % 26));
    if (rng() % 8 == 0) s += "\xC3\xA9";
    if (rng() % 64 == 0) s += "\xF0\x9F\x98\x80";
    s.push_back(' ');
  }
  return s;
}

const ContainerID kMarkdown = ContainerID::root("markdown", ContainerType{ContainerKind::Text});

// A store holding the text, written once.
struct Document {
  SharedArena arena;
  Configure config = Configure::new_default();
  ContainerStore store{arena, config, std::make_shared<std::atomic<PeerID>>(1)};
  StrArena text_arena;
  ContainerIdx idx;
  Counter next = 0;

  Document() {
    idx = store.get_or_create_wrapper(kMarkdown).value();
    type(0, megabyte_text());
    if (!store.export_state()) throw std::runtime_error("export failed");
  }
  RichtextState& text() { return *std::get<std::shared_ptr<RichtextState>>(*store.get_decoded_state(idx).value()); }
  void type(std::uint64_t pos, std::string_view s) {
    const IdFull id{1, static_cast<Lamport>(next), next};
    next += static_cast<Counter>(count_unicode_len(s));
    if (!text().insert_text(pos, PosType::Unicode, s, text_arena, id)) throw std::runtime_error("insert failed");
  }
  Bytes entry() {
    auto e = locked_kv_get(store.inner().kv(), container_id_to_bytes(kMarkdown));
    if (!e || !e->has_value()) throw std::runtime_error("the text is not stored");
    return e->value();
  }
};

Document& document() {
  static Document d;
  return d;
}

void BM_ExportAfterOneCharEdit(benchmark::State& st) {
  Document& d = document();
  std::mt19937 rng(3);
  std::size_t bytes = 0;
  for (auto _ : st) {
    d.type(rng() % d.text().len(PosType::Unicode), "x");
    auto section = d.store.export_state();
    if (!section) st.SkipWithError("export failed");
    bytes = section->size();
    benchmark::DoNotOptimize(section->data());
  }
  st.counters["section_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportAfterOneCharEdit)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawCompressAndHashEntry(benchmark::State& st) {
  const Bytes entry = document().entry();
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(entry.size()))));
  for (auto _ : st) {
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(entry.data()), out.data(),
                                       static_cast<int>(entry.size()), static_cast<int>(out.size()));
    benchmark::DoNotOptimize(XXH32(out.data(), static_cast<std::size_t>(n), 0));
  }
  st.counters["entry_bytes"] = static_cast<double>(entry.size());
}
BENCHMARK(BM_RawCompressAndHashEntry)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_LazyTextLength(benchmark::State& st) {
  const Bytes entry = document().entry();
  const ContainerIdx idx = document().idx;
  std::uint64_t len = 0;
  for (auto _ : st) {
    auto w = ContainerWrapper::new_from_bytes(entry);
    if (!w) st.SkipWithError("entry failed");
    auto n = w->text_len_unicode(idx, 1);
    if (!n || !*n) st.SkipWithError("length failed");
    len = **n;
    benchmark::DoNotOptimize(len);
  }
  st.counters["chars"] = static_cast<double>(len);
}
BENCHMARK(BM_LazyTextLength)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_RawCountScalars(benchmark::State& st) {
  const std::string text = document().text().to_string();
  std::uint64_t len = 0;
  for (auto _ : st) {
    std::uint64_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    len = n;
    benchmark::DoNotOptimize(len);
  }
  st.counters["chars"] = static_cast<double>(len);
}
BENCHMARK(BM_RawCountScalars)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(argc, argv, {
      {"export after a one-character edit", "BM_ExportAfterOneCharEdit/process_time/real_time",
       "BM_RawCompressAndHashEntry/process_time/real_time", 3},
      {"lazy text length", "BM_LazyTextLength/process_time/real_time", "BM_RawCountScalars/process_time/real_time", 2},
  });
}
