// Replacing a text by the edits of its diff, beside the general-purpose sequence diff dtl working
// on the same sequences of Unicode scalar values.
//
// Each case times, in the same iteration: our whole replacement (the texts cut into scalar values,
// the diff, every edit applied to a rich-text state already holding the old text), our diff alone
// into a sink that only counts, and dtl composing its edit script of the same two sequences. The
// counters give the wall and CPU time of each side, the ratios ours / dtl for the replacement and
// for the diff alone, and the edit counts: our reported runs and dtl's edit distance in units.
//
// Texts are 1 KB, 100 KB and 1 MB of words and lines. A small change is three edits near the
// middle, a scattered one replaces a word at 100 places spread evenly, and a total rewrite puts an
// unrelated text in the old one's place. One total rewrite of unrelated 200 KB texts runs the
// character diff into its 2000 ms limit and then the line diff without one; its dtl side diffs
// the line sequences, the work that completes the replacement.
//
// When the dtl header is missing (scripts/bench-setup installs it), the dtl side is left out and
// only our sides are timed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "crdt/diff/richtext_editor.h"
#include "crdt/diff/text_diff.h"
#include "crdt/diff/text_replace.h"

#if TWK_HAVE_DTL
#include <dtl/dtl.hpp>
#endif

namespace {

using namespace vorn;

double cpu_ms() { return 1e3 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }
double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const char* const kWords[] = {"note", "the", "garden", "river", "a", "plan", "of", "caf\u00e9", "seven", "light",
                              "and", "market", "stone", "to", "na\u00efve", "winter", "paper", "is", "road", "\u2014"};

std::string word(std::mt19937& rng) { return kWords[rng() % std::size(kWords)]; }

// Words and lines of about `bytes` bytes.
std::string make_text(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  std::size_t line = 0;
  while (s.size() < bytes) {
    const std::string w = word(rng);
    s += w;
    line += w.size() + 1;
    if (line > 40 + rng() % 40) {
      s += '\n';
      line = 0;
    } else {
      s += ' ';
    }
  }
  return s;
}

// The start of the word at or after byte `at`.
std::size_t word_start(const std::string& s, std::size_t at) {
  while (at < s.size() && s[at] != ' ' && s[at] != '\n') ++at;
  return at < s.size() ? at + 1 : s.size();
}

std::string small_change(std::string s) {
  std::mt19937 rng(5);
  const std::size_t mid = word_start(s, s.size() / 2);
  s.insert(mid, "inserted words here ");
  const std::size_t later = word_start(s, mid + 200 < s.size() ? mid + 200 : mid);
  s.erase(later, s.find_first_of(" \n", later) - later);
  const std::size_t earlier = word_start(s, s.size() / 3);
  s.insert(earlier, word(rng) + " ");
  return s;
}

std::string scattered_change(std::string s) {
  std::mt19937 rng(9);
  const std::size_t step = s.size() / 100;
  for (std::size_t i = 0; i < 100; ++i) {
    const std::size_t at = word_start(s, i * step);
    if (at >= s.size()) break;
    const std::size_t end = s.find_first_of(" \n", at);
    s.replace(at, (end == std::string::npos ? s.size() : end) - at, "changed");
  }
  return s;
}

struct Case {
  std::string from, to;
  bool lines_after_time_out = false;
};

enum Kind { kSmall, kScattered, kTotal };

Case make_case(std::size_t bytes, int kind) {
  std::string from = make_text(bytes, 1);
  if (kind == kSmall) return {from, small_change(from)};
  if (kind == kScattered) return {from, scattered_change(from)};
  return {from, make_text(bytes, 2)};
}

struct CountingSink final : DiffSink {
  std::size_t calls = 0;
  void on_delete(std::size_t, std::size_t) override { ++calls; }
  void on_insert(std::size_t, std::size_t, std::size_t) override { ++calls; }
};

// An editor that counts the edits it passes on.
struct CountedEditor final : UnicodeTextEditor {
  RichtextEditor& inner;
  std::size_t calls = 0;
  explicit CountedEditor(RichtextEditor& e) : inner(e) {}
  Status insert(std::uint64_t pos, std::string_view text) override {
    ++calls;
    return inner.insert(pos, text);
  }
  Status remove(std::uint64_t pos, std::uint64_t len) override {
    ++calls;
    return inner.remove(pos, len);
  }
};

void run_case(benchmark::State& state, const Case& c) {
  const std::vector<std::uint32_t> old_units = text_to_code_points(c.from);
  const std::vector<std::uint32_t> new_units = text_to_code_points(c.to);
  const LineForm lines = LineForm::of(c.from, c.to);
  double ours_wall = 0, ours_cpu = 0, diff_wall = 0, diff_cpu = 0, raw_wall = 0, raw_cpu = 0;
  std::size_t ours_edits = 0, raw_edits = 0;
  bool timed_out = false;
  for (auto _ : state) {
    state.PauseTiming();
    StrArena arena;
    RichtextState text;
    RichtextEditor editor(text, arena, 1);
    if (!c.from.empty() && !editor.insert(0, c.from)) throw std::runtime_error("could not type the old text");
    CountedEditor counted(editor);
    state.ResumeTiming();

    double w = wall_ms(), cpu = cpu_ms();
    TextUpdateOptions options;
    options.time_limit_ms = kReplaceCharDiffLimitMs;
    if (!replace_by_char_diff(counted, c.from, c.to, options)) {
      timed_out = true;
      const std::string halfway = text.to_string();
      if (!replace_by_line_diff(counted, halfway, c.to, {})) throw std::runtime_error("the line diff timed out");
    }
    ours_wall += wall_ms() - w;
    ours_cpu += cpu_ms() - cpu;
    ours_edits = counted.calls;
    if (text.to_string() != c.to) throw std::runtime_error("the replacement missed its target");

    const std::span<const std::uint32_t> a = c.lines_after_time_out ? std::span<const std::uint32_t>(lines.old_lines)
                                                                    : std::span<const std::uint32_t>(old_units);
    const std::span<const std::uint32_t> b = c.lines_after_time_out ? std::span<const std::uint32_t>(lines.new_lines)
                                                                    : std::span<const std::uint32_t>(new_units);
    w = wall_ms(), cpu = cpu_ms();
    CountingSink sink;
    DiffScratch scratch = DiffScratch::for_lengths(a.size(), b.size());
    if (!diff_ranges(sink, true, std::nullopt, a, {0, a.size()}, b, {0, b.size()}, scratch)) {
      throw std::runtime_error("a diff without a limit timed out");
    }
    diff_wall += wall_ms() - w;
    diff_cpu += cpu_ms() - cpu;

#if TWK_HAVE_DTL
    const std::vector<std::uint32_t> va(a.begin(), a.end()), vb(b.begin(), b.end());
    w = wall_ms(), cpu = cpu_ms();
    dtl::Diff<std::uint32_t, std::vector<std::uint32_t>> d(va, vb);
    d.onHuge();
    d.compose();
    raw_edits = static_cast<std::size_t>(d.getEditDistance());
    raw_wall += wall_ms() - w;
    raw_cpu += cpu_ms() - cpu;
#endif
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_wall_ms"] = ours_wall / n;
  state.counters["ours_cpu_ms"] = ours_cpu / n;
  state.counters["diff_wall_ms"] = diff_wall / n;
  state.counters["diff_cpu_ms"] = diff_cpu / n;
  state.counters["ours_edits"] = static_cast<double>(ours_edits);
  state.counters["timed_out"] = timed_out ? 1 : 0;
#if TWK_HAVE_DTL
  state.counters["raw_wall_ms"] = raw_wall / n;
  state.counters["raw_cpu_ms"] = raw_cpu / n;
  state.counters["raw_edits"] = static_cast<double>(raw_edits);
  state.counters["ratio"] = ours_wall / raw_wall;
  state.counters["cpu_ratio"] = ours_cpu / raw_cpu;
  state.counters["diff_ratio"] = diff_wall / raw_wall;
#else
  (void)raw_wall, (void)raw_cpu, (void)raw_edits;
#endif
}

void BM_ReplaceBesideDtl(benchmark::State& state) {
  const Case c = make_case(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
  run_case(state, c);
}
BENCHMARK(BM_ReplaceBesideDtl)
    ->ArgNames({"bytes", "kind"})
    ->Args({1 << 10, kSmall})
    ->Args({1 << 10, kScattered})
    ->Args({1 << 10, kTotal})
    ->Args({100 << 10, kSmall})
    ->Args({100 << 10, kScattered})
    ->Args({1 << 20, kSmall})
    ->Args({1 << 20, kScattered})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Unrelated 200 KB texts: the character diff reaches its limit, the line diff finishes.
void BM_TotalRewriteReachingTheLimit(benchmark::State& state) {
  Case c = make_case(200 << 10, kTotal);
  c.lines_after_time_out = true;
  run_case(state, c);
}
BENCHMARK(BM_TotalRewriteReachingTheLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
