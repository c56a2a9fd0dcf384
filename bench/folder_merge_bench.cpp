// The three-way merge of a document's text when a folder edit and an app edit meet: Markdown
// documents (a real blog post, repeated) with edits of each side, merged by words, beside the raw
// work underneath: the two token diffs the merge must make, run by the diff library itself
// (vorn's middle-snake diff, without its run-preferring refinement) and, when its header is
// there, by dtl, both on the same token numbers.
//
// What the raw sides leave out: splitting the three texts into tokens and numbering them,
// building the hunks, grouping both sides' changes into regions, each side's version of a region,
// the conflict rule and joining the merged text. Compare Merge3* / RawDiffs* / Dtl*.
//
// Three shapes: edits scattered through a 1 MB document, where neither side has common ends to
// trim; edits every 40 tokens in a window of 1,900 tokens in its middle; and a 5,000-word page
// edited at both ends on both sides, which the table diff of old could only give up on.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <cstdint>
#include <unordered_map>

#include "bench/editing_trace.h"
#include "bench/ratio_reporter.h"
#include "core/folder/worker/merge3.h"
#include "core/tarnwick-core/documents/line_merge.h"
#include "crdt/diff/text_diff.h"

#if TWK_HAVE_DTL
#include <dtl/dtl.hpp>
#endif

namespace {

using Tokens = std::vector<std::string_view>;

// The blog post's final text, read from the trace's "endContent".
std::string blog_post_text() {
  const std::string path = tw::bench::editing_trace_path("seph-blog1.json.gz");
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
  // The tokens numbered (equal tokens, equal numbers), as the raw diffs take them.
  std::vector<std::uint32_t> base_ids, app_ids, file_ids;
};

void number_tokens(MergeCase& c) {
  std::unordered_map<std::string_view, std::uint32_t> numbers;
  auto number = [&](const Tokens& tokens) {
    std::vector<std::uint32_t> ids;
    for (std::string_view t : tokens) ids.push_back(numbers.try_emplace(t, static_cast<std::uint32_t>(numbers.size())).first->second);
    return ids;
  };
  c.base_tokens = tw::folder::split_tokens(c.base);
  c.app_tokens = tw::folder::split_tokens(c.app);
  c.file_tokens = tw::folder::split_tokens(c.file);
  c.base_ids = number(c.base_tokens);
  c.app_ids = number(c.app_tokens);
  c.file_ids = number(c.file_tokens);
}

MergeCase make_case(std::string base, size_t first_app, size_t first_file, size_t step, size_t last) {
  MergeCase c;
  c.base = std::move(base);
  c.app = with_words_replaced(c.base, "app", first_app, step, last);
  c.file = with_words_replaced(c.base, "file", first_file, step, last);
  number_tokens(c);
  return c;
}

std::string megabyte_of_post() {
  static const std::string post = blog_post_text();
  std::string out;
  while (out.size() < (1u << 20)) out += post;
  return out;
}

// About 470 replaced words on each side, spread from the start to the end of the document.
const MergeCase& scattered() {
  static const MergeCase c = make_case(megabyte_of_post(), 100, 351, 733, ~size_t{0});
  return c;
}

// Edits every 40 tokens within 1,900 tokens in the middle of the megabyte.
const MergeCase& in_a_window() {
  static const MergeCase c = [] {
    const size_t middle = scattered().base_tokens.size() / 2;
    return make_case(scattered().base, middle, middle + 21, 40, middle + 1'900);
  }();
  return c;
}

// The first 5,000 words of the post, each side replacing a word in the first and in the last
// lines.
const MergeCase& page_edited_at_both_ends() {
  static const MergeCase c = [] {
    const std::string& post = scattered().base;
    const Tokens tokens = tw::folder::split_tokens(post);
    size_t words = 0, end = 0;
    while (end < tokens.size() && words < 5'000) words += tw::folder::is_blank_token(tokens[end++]) ? 0 : 1;
    MergeCase m;
    m.base = post.substr(0, static_cast<size_t>(tokens[end - 1].data() + tokens[end - 1].size() - post.data()));
    constexpr size_t kOnce = size_t{1} << 40;  // a step past the end: one word of the window
    m.app = with_words_replaced(m.base, "app", 2, kOnce, 20);
    m.app = with_words_replaced(m.app, "app", end - 20, kOnce, end);
    m.file = with_words_replaced(m.base, "file", 40, kOnce, 60);
    m.file = with_words_replaced(m.file, "file", end - 60, kOnce, end - 40);
    number_tokens(m);
    return m;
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

// Counts the edits the raw diff reports.
struct CountingSink final : vorn::DiffSink {
  size_t edits = 0;
  void on_delete(size_t, size_t) override { ++edits; }
  void on_insert(size_t, size_t, size_t) override { ++edits; }
};

void run_raw_diffs(benchmark::State& state, const MergeCase& c) {
  const vorn::TimeLimit limit{std::chrono::steady_clock::now(), std::chrono::hours(1)};
  size_t edits = 0;
  for (auto _ : state) {
    edits = 0;
    for (const auto* side : {&c.app_ids, &c.file_ids}) {
      CountingSink sink;
      vorn::DiffScratch scratch = vorn::DiffScratch::for_lengths(c.base_ids.size(), side->size());
      if (!vorn::diff_ranges(sink, false, limit, c.base_ids, {0, c.base_ids.size()}, *side, {0, side->size()}, scratch))
        state.SkipWithError("the raw diff timed out");
      edits += sink.edits;
    }
  }
  state.counters["edits"] = static_cast<double>(edits);
}

#if TWK_HAVE_DTL
void run_dtl_diffs(benchmark::State& state, const MergeCase& c) {
  long long distance = 0;
  for (auto _ : state) {
    distance = 0;
    for (const auto* side : {&c.app_ids, &c.file_ids}) {
      dtl::Diff<std::uint32_t, std::vector<std::uint32_t>> d(c.base_ids, *side);
      d.onHuge();
      d.compose();
      distance += d.getEditDistance();
    }
  }
  state.counters["edit_distance"] = static_cast<double>(distance);
}
#endif

void Merge3Scattered(benchmark::State& state) { run_merge3(state, scattered()); }
void RawDiffsScattered(benchmark::State& state) { run_raw_diffs(state, scattered()); }
void Merge3InAWindow(benchmark::State& state) { run_merge3(state, in_a_window()); }
void RawDiffsInAWindow(benchmark::State& state) { run_raw_diffs(state, in_a_window()); }
void Merge3BothEnds(benchmark::State& state) { run_merge3(state, page_edited_at_both_ends()); }
void RawDiffsBothEnds(benchmark::State& state) { run_raw_diffs(state, page_edited_at_both_ends()); }

BENCHMARK(Merge3Scattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDiffsScattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Merge3InAWindow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDiffsInAWindow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(Merge3BothEnds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawDiffsBothEnds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

#if TWK_HAVE_DTL
void DtlScattered(benchmark::State& state) { run_dtl_diffs(state, scattered()); }
void DtlInAWindow(benchmark::State& state) { run_dtl_diffs(state, in_a_window()); }
void DtlBothEnds(benchmark::State& state) { run_dtl_diffs(state, page_edited_at_both_ends()); }
BENCHMARK(DtlScattered)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DtlInAWindow)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(DtlBothEnds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
#endif

}  // namespace

int main(int argc, char** argv) {
  scattered();  // read and edited before any timing
  in_a_window();
  page_edited_at_both_ends();
  std::vector<tw::bench::RatioPair> pairs = {
      {"merge3 of 1 MB with scattered edits vs its two raw diffs", "Merge3Scattered/process_time/real_time",
       "RawDiffsScattered/process_time/real_time"},
      {"merge3 of 1 MB with edits in a window vs its two raw diffs", "Merge3InAWindow/process_time/real_time",
       "RawDiffsInAWindow/process_time/real_time"},
      {"merge3 of 5,000 words edited at both ends vs its two raw diffs", "Merge3BothEnds/process_time/real_time",
       "RawDiffsBothEnds/process_time/real_time"},
  };
#if TWK_HAVE_DTL
  pairs.push_back({"merge3 of 1 MB with scattered edits vs dtl's two diffs", "Merge3Scattered/process_time/real_time",
                   "DtlScattered/process_time/real_time"});
  pairs.push_back({"merge3 of 1 MB with edits in a window vs dtl's two diffs", "Merge3InAWindow/process_time/real_time",
                   "DtlInAWindow/process_time/real_time"});
  pairs.push_back({"merge3 of 5,000 words edited at both ends vs dtl's two diffs",
                   "Merge3BothEnds/process_time/real_time", "DtlBothEnds/process_time/real_time"});
#endif
  return tw::bench::run_with_ratios(argc, argv, std::move(pairs));
}
