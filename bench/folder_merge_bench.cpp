// The three-way merge of a document's text when a folder edit and an app edit meet: two 1 MB
// Markdown documents (a real blog post, repeated), each side with edits of its own, merged by
// words beside the raw work underneath, the token diff run on the same token runs twice (the two
// diffs the merge must make).
//
// What the raw side leaves out: splitting the three texts into tokens, grouping both sides'
// changes into regions, building each side's version of a region, the conflict rule and joining
// the merged text. Compare Merge3* / RawDiffs*.
//
// Two shapes: edits scattered through the whole document, where the changed middle of each side
// is the whole text and the diff stops at its table bound with one coarse change per side (so
// the merge is one conflicting region: the app's text with the file's new words after it); and
// edits within a window just inside the bound, where both diffs fill their whole table.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/editing_trace.h"
#include "bench/ratio_reporter.h"
#include "core/folder/worker/merge3.h"
#include "core/tarnwick-core/documents/line_merge.h"

namespace {

using Tokens = std::vector<std::string_view>;

// The blog post's final text, read from the trace's "endContent".
std::string blog_post_text() {
  const std::string path = std::string(tw::bench::kEditingTraceDir) + "seph-blog1.json.gz";
  std::FILE* f = popen(("zcat '" + path + "'").c_str(), "r");
  if (!f) throw std::runtime_error("cannot read " + path);
  std::string json;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) json.append(buf, n);
  if (pclose(f) != 0) throw std::runtime_error("cannot read " + path);
  size_t at = json.find("\"endContent\"");
  if (at == std::string::npos) throw std::runtime_error("no end content in " + path);
  at = json.find('"', at + 12);
  return tw::bench::trace_detail::read_string(json, at);
}

// `base` with the words at the given token positions replaced by marked words of `side`.
std::string with_words_replaced(const std::string& base, std::string_view side, size_t first, size_t step,
                                size_t last) {
  const Tokens tokens = tw::folder::split_tokens(base);
  std::string out;
  out.reserve(base.size() + base.size() / 8);
  size_t next = first;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i >= next && i < last && !tw::folder::is_blank_token(tokens[i])) {
      out += fmt::format("{}{}", side, i);
      next = i + step;
    } else {
      out += tokens[i];
    }
  }
  return out;
}

struct MergeCase {
  std::string base, app, file;
  Tokens base_tokens, app_tokens, file_tokens;
};

MergeCase make_case(size_t first_app, size_t first_file, size_t step, size_t last) {
  static const std::string post = blog_post_text();
  MergeCase c;
  while (c.base.size() < (1u << 20)) c.base += post;
  c.app = with_words_replaced(c.base, "app", first_app, step, last);
  c.file = with_words_replaced(c.base, "file", first_file, step, last);
  c.base_tokens = tw::folder::split_tokens(c.base);
  c.app_tokens = tw::folder::split_tokens(c.app);
  c.file_tokens = tw::folder::split_tokens(c.file);
  return c;
}

// About 470 replaced words on each side, spread from the start to the end of the document.
const MergeCase& scattered() {
  static const MergeCase c = make_case(100, 351, 733, ~size_t{0});
  return c;
}

// Edits every 40 tokens within 1,900 tokens in the middle: 1,900 x 1,900 cells stay just inside
// the diff's table bound, so each diff is a full longest-common-subsequence table.
const MergeCase& at_the_bound() {
  static const MergeCase c = [] {
    const size_t middle = tw::folder::split_tokens(scattered().base).size() / 2;
    return make_case(middle, middle + 21, 40, middle + 1'900);
  }();
  return c;
}

void merge3_counters(benchmark::State& state, const MergeCase& c) {
  const tw::folder::Merge3Result merged = tw::folder::merge3(c.base, c.app, c.file);
  state.counters["bytes"] = static_cast<double>(c.base.size());
  state.counters["tokens"] = static_cast<double>(c.base_tokens.size());
  state.counters["app_hunks"] = static_cast<double>(tw::folder::diff_hunks(c.base_tokens, c.app_tokens).size());
  state.counters["file_hunks"] = static_cast<double>(tw::folder::diff_hunks(c.base_tokens, c.file_tokens).size());
  state.counters["conflicts"] = static_cast<double>(merged.conflicts);
}

void run_merge3(benchmark::State& state, const MergeCase& c) {
  for (auto _ : state) benchmark::DoNotOptimize(tw::folder::merge3(c.base, c.app, c.file));
  merge3_counters(state, c);
}

void run_raw_diffs(benchmark::State& state, const MergeCase& c) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tw::core::diff_token_runs(c.base_tokens, c.app_tokens));
    benchmark::DoNotOptimize(tw::core::diff_token_runs(c.base_tokens, c.file_tokens));
  }
}

void Merge3Scattered(benchmark::State& state) { run_merge3(state, scattered()); }
void RawDiffsScattered(benchmark::State& state) { run_raw_diffs(state, scattered()); }
void Merge3AtTheBound(benchmark::State& state) { run_merge3(state, at_the_bound()); }
void RawDiffsAtTheBound(benchmark::State& state) { run_raw_diffs(state, at_the_bound()); }

BENCHMARK(Merge3Scattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDiffsScattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Merge3AtTheBound)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDiffsAtTheBound)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  scattered();  // read and edited before any timing
  at_the_bound();
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"merge3 of 1 MB with scattered edits vs its two token diffs", "Merge3Scattered/process_time/real_time",
        "RawDiffsScattered/process_time/real_time"},
       {"merge3 of 1 MB with edits at the table bound vs its two token diffs",
        "Merge3AtTheBound/process_time/real_time", "RawDiffsAtTheBound/process_time/real_time"}});
}
