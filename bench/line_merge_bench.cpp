// The three-way line merge of document texts at its two sizes that matter: 2,000 changed lines
// on each side against 2,000 base lines (the largest middles still diffed line by line), and a
// 1 MB page in which each side edited a few lines, where trimming the common prefix and suffix
// keeps the table small.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "core/tarnwick-core/documents/line_merge.h"

namespace {

using tw::core::merge_document_text;

std::string numbered(std::string_view prefix, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    if (i != 0) out += '\n';
    out += fmt::format("{} line {} of the page, with words enough to look like prose", prefix, i);
  }
  return out;
}

void EveryLineChangedOnBothSides(benchmark::State& state) {
  const std::string base = numbered("base", 2000);
  const std::string ours = numbered("ours", 2000);
  const std::string theirs = numbered("theirs", 2000);
  for (auto _ : state) benchmark::DoNotOptimize(merge_document_text(base, ours, theirs));
}
BENCHMARK(EveryLineChangedOnBothSides)->Unit(benchmark::kMillisecond);

// About 1 MB of 66-byte lines; ours changes three lines near the start, theirs three near the end.
void ThreeLineEditsInAMegabytePage(benchmark::State& state) {
  constexpr int kLines = 16'000;
  const std::string base = numbered("page", kLines);
  auto edited = [&](std::initializer_list<int> at, std::string_view word) {
    std::string text = base;
    for (int line : at) {
      const std::string old_line = fmt::format("page line {} of the page", line);
      text.replace(text.find(old_line), old_line.size(), fmt::format("{} line {} of the page", word, line));
    }
    return text;
  };
  const std::string ours = edited({100, 101, 102}, "ours");
  const std::string theirs = edited({15000, 15001, 15002}, "theirs");
  for (auto _ : state) benchmark::DoNotOptimize(merge_document_text(base, ours, theirs));
  state.counters["bytes"] = static_cast<double>(base.size());
}
BENCHMARK(ThreeLineEditsInAMegabytePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
