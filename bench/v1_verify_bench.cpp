// The check after an import over 10,000 v1 value rows with long texts (about 300 bytes each),
// beside building the index of the commands alone (the one pass every lookup needs). Two cases:
// every text was imported as it is (found by a hash lookup), and every text was imported inside
// a longer text of another entry (found only by the substring search over all long texts, the
// case whose cost grows with rows times text).
#include <benchmark/benchmark.h>

#include <cstdio>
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

}  // namespace

BENCHMARK_MAIN();
