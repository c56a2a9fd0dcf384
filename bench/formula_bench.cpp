// The formula language: parsing a 10,000-byte formula beside reading the same number literals
// with strtod (the least any reader of that text does), and evaluating a typical property formula
// beside the same computation written in C++ over the same two looked-up values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/parser.h"

namespace {

using namespace tw::pure;

// Parenthesised groups of twenty terms joined by "+", "(1.25 * 3 + 4 / 2 - …) + (…)", up to just
// under the 10,000-byte limit: long, yet within the language's nesting limits.
const std::string& long_formula() {
  // Built once, on the first call, which both benchmarks make before their timed loop, so they
  // read the same text and building it is never timed.
  static const std::string text = [] {
    const char* ops[] = {" + ", " * ", " - ", " / "};
    std::string s;
    for (int g = 0;; ++g) {
      std::string group = "(1.25";
      for (int i = 0; i < 20; ++i) {
        group += ops[i % 4];
        // The remainder plus one keeps each number between 1 and 97, so no division in the text is
        // by zero.
        group += std::to_string((g * 20 + i) % 97 + 1);
      }
      group += ")";
      // The 3 is the length of the joining " + ". Stopping before a group that would not fit keeps
      // the text within 9,999 bytes and its parentheses balanced.
      if (s.size() + 3 + group.size() > 9999) break;
      if (!s.empty()) s += " + ";
      s += group;
    }
    return s;
  }();
  return text;
}

void FormulaParse10k(benchmark::State& state) {
  const std::string& text = long_formula();
  for (auto _ : state) {
    auto expr = parse_formula(text);
    if (!expr) state.SkipWithError(expr.error().error.c_str());
    benchmark::DoNotOptimize(expr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(FormulaParse10k);

void RawStrtod10k(benchmark::State& state) {
  const std::string& text = long_formula();
  for (auto _ : state) {
    double sum = 0;
    const char* p = text.c_str();
    while (*p) {
      if (*p >= '0' && *p <= '9') {
        char* end = nullptr;
        // Starting on a digit means strtod always consumes something, so moving to its end makes
        // progress and takes "1.25" as one literal, not as 1 and then 25.
        sum += std::strtod(p, &end);
        p = end;
      } else {
        ++p;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RawStrtod10k);

class BenchEnv : public FormulaEnv {
 public:
  // The transparent comparator lets resolve search by string_view without building a string for
  // each lookup.
  std::map<std::string, FormulaValue, std::less<>> values{{"Done", FormulaValue::boolean(true)},
                                                          {"Hours", FormulaValue::number(7.5)}};
  std::optional<ValueResult> resolve(std::string_view text) override {
    auto it = values.find(text);
    if (it == values.end()) return std::nullopt;
    return ValueResult(it->second);
  }
  // A fixed clock and UTC keep runs independent of when and where they happen.
  int64_t now_ms() override { return 1'700'000'000'000; }
  TimeZone time_zone() override { return TimeZone::utc(); }
  std::optional<ValueResult> children_value(std::string_view) override { return std::nullopt; }
};

// One iteration covers this many evaluations, so a reported 1 ms means 10 ns for each.
constexpr int kEvaluations = 100000;

void FormulaEvaluate100k(benchmark::State& state) {
  // Parsed once outside the loop, so only evaluation is timed.
  auto expr = parse_formula(R"(if(prop("Done"), round(prop("Hours") * 60 / 7, 1), 0))");
  if (!expr) {
    state.SkipWithError(expr.error().error.c_str());
    return;
  }
  BenchEnv env;
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      auto v = evaluate_formula(*expr, env);
      benchmark::DoNotOptimize(v);
    }
  }
}
BENCHMARK(FormulaEvaluate100k)->Unit(benchmark::kMillisecond);

void RawEvaluate100k(benchmark::State& state) {
  std::map<std::string, double, std::less<>> values{{"Done", 1}, {"Hours", 7.5}};
  for (auto _ : state) {
    for (int i = 0; i < kEvaluations; ++i) {
      double v = 0;
      // Both keys are in the map above, so find is dereferenced unchecked. With 7.5 hours, 450 / 7
      // is 64.2857; times 10 it rounds to 643, giving 64.3.
      if (values.find("Done")->second != 0) v = std::round(values.find("Hours")->second * 60 / 7 * 10) / 10;
      benchmark::DoNotOptimize(v);
    }
  }
}
BENCHMARK(RawEvaluate100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
