// The check after an import over 10,000 v1 value rows with long texts (about 300 bytes each),
// beside building the index of the commands alone (the one pass every lookup needs). Two cases:
// every text was imported as it is (found by a hash lookup), and every text was imported inside
// a longer text of another entry (found only by the substring search over all long texts, the
// case whose cost grows with rows times text). Then those substring searches alone, made through
// the index's suffix array and by a plain scan per search (std::string_view::find, glibc's memmem,
// a Horspool searcher), for needles that open with a rare byte, open with words every text shares,
// or are found nowhere: the figures that decide whether the suffix array earns its code.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/importer/verify/import_verify.h"
#include "core/importer/verify/verify_index.h"
#include "core/json/value.h"

namespace {

using namespace tw;
using namespace tw::importer;

constexpr int kRows = 10000;

std::string long_text(int i) {
  std::string text = "Row ";
  text.append(std::to_string(i)).append(": ");
  while (text.size() < 300) {
    text.append("the quick brown fox ").append(std::to_string(i * 7 + static_cast<int>(text.size()))).append(" ");
  }
  return text;
}

// The label followed by the number (made with a plain buffer: GCC 12 warns wrongly about the
// string concatenations at -O2).
std::string label(const char* prefix, int i) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%s%d", prefix, i);
  return std::string(buffer, static_cast<size_t>(n));
}

struct Fixture {
  V1Copy copy;
  ConversionResult result;
};

// `inside`: the command of row i holds its text between other words, under another entry.
Fixture make_fixture(bool inside) {
  Fixture f;
  std::vector<V1Row>& rows = f.copy.tables["entry_values"];
  rows.reserve(kRows);
  for (int i = 0; i < kRows; ++i) {
    const std::string id = label("v", i);
    const std::string entry = label("e", i);
    const std::string text = long_text(i);
    rows.push_back(V1Row{id, json::Value(json::Object{{"entry_id", entry}, {"text_value", text}}), std::nullopt});
    core::ValueData value;
    std::string written = text;
    std::string owner = inside ? label("other-", i) : entry;
    if (inside) {
      written = "before ";
      written.append(text).append(" after");
    }
    value.text = std::move(written);
    f.result.commands.push_back(core::SetValue{std::move(owner), "p1", std::move(value)});
  }
  return f;
}

void BM_VerifyExactTexts(benchmark::State& state) {
  const Fixture f = make_fixture(false);
  for (auto _ : state) benchmark::DoNotOptimize(verify_import(f.copy, f.result));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VerifyExactTexts)->Unit(benchmark::kMillisecond);

void BM_VerifyTextsInsideLongerTexts(benchmark::State& state) {
  const Fixture f = make_fixture(true);
  for (auto _ : state) benchmark::DoNotOptimize(verify_import(f.copy, f.result));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_VerifyTextsInsideLongerTexts)->Unit(benchmark::kMillisecond);

void BM_IndexOnly(benchmark::State& state) {
  const Fixture f = make_fixture(false);
  for (auto _ : state) benchmark::DoNotOptimize(build_verify_index(f.result.commands, f.result.attachment_files));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IndexOnly)->Unit(benchmark::kMillisecond);

// The substring searches the check makes when every text was imported inside a longer one (one
// per v1 text, over the long texts of all commands), done the two ways: through the index, which
// makes a suffix array of the long texts on its first search, and by a plain scan of the buffer
// per search. Each iteration starts from a fresh copy of the buffer, so the suffix array's making
// is counted in every run, as it is in every import.
struct SearchFixture {
  std::string long_texts;
  std::vector<std::string> needles;
};

// Needles of kind 0 are the v1 texts themselves (each opens with "Row <n>: ", whose first byte is
// rare in the buffer); kind 1 drops that opening, so each needle starts with words every text
// shares and a scan meets a near match at every text; kind 2 adds a byte found nowhere at the end,
// so nothing is found and every search reads the whole buffer.
SearchFixture make_search_fixture(int64_t kind) {
  const Fixture f = make_fixture(true);
  SearchFixture s;
  s.long_texts = build_verify_index(f.result.commands, f.result.attachment_files).long_texts;
  for (const V1Row& row : f.copy.tables.at("entry_values")) {
    std::string needle = row.doc.find("text_value")->as_string();
    if (kind >= 1) needle.erase(0, needle.find(':') + 2);
    if (kind == 2) needle.push_back('#');
    s.needles.push_back(std::move(needle));
  }
  return s;
}

void BM_LongSearchSuffixArray(benchmark::State& state) {
  const SearchFixture s = make_search_fixture(state.range(0));
  for (auto _ : state) {
    VerifyIndex index;
    index.long_texts = s.long_texts;
    size_t found = 0;
    for (const std::string& needle : s.needles) found += index.long_texts_contain(needle) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LongSearchSuffixArray)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LongSearchPlainFind(benchmark::State& state) {
  const SearchFixture s = make_search_fixture(state.range(0));
  for (auto _ : state) {
    const std::string long_texts = s.long_texts;
    const std::string_view haystack(long_texts);
    size_t found = 0;
    for (const std::string& needle : s.needles) found += haystack.find(needle) != std::string_view::npos ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LongSearchPlainFind)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LongSearchMemmem(benchmark::State& state) {
  const SearchFixture s = make_search_fixture(state.range(0));
  for (auto _ : state) {
    const std::string long_texts = s.long_texts;
    size_t found = 0;
    for (const std::string& needle : s.needles) found += bytes_contain(long_texts, needle) ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LongSearchMemmem)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_LongSearchHorspool(benchmark::State& state) {
  const SearchFixture s = make_search_fixture(state.range(0));
  for (auto _ : state) {
    const std::string long_texts = s.long_texts;
    size_t found = 0;
    for (const std::string& needle : s.needles) {
      const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
      found += std::search(long_texts.begin(), long_texts.end(), searcher) != long_texts.end() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LongSearchHorspool)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
