// A console reporter that, after the table, prints ours over raw for each named pair of
// benchmarks: wall and CPU ratios of their medians (of the single run when not repeated).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw::bench {

struct RatioPair {
  std::string what;
  std::string ours;  // run names as the table shows them, e.g. "BM_X/process_time/real_time"
  std::string raw;
  double target = 0;  // the ratio the pair must stay within; 0 when its goal is a time instead
};

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::vector<RatioPair> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.aggregate_name.empty() || r.aggregate_name == "median")
        times_[r.run_name.str()] = {r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const RatioPair& p : pairs_) {
      auto a = times_.find(p.ours);
      auto b = times_.find(p.raw);
      if (a == times_.end() || b == times_.end() || b->second.first <= 0 || b->second.second <= 0) continue;
      // A pair whose goal is a time of its own rather than a ratio has no target here.
      if (p.target > 0)
        std::printf("%s: wall ratio %.2f, CPU ratio %.2f (target within %gx)\n", p.what.c_str(),
                    a->second.first / b->second.first, a->second.second / b->second.second, p.target);
      else
        std::printf("%s: wall ratio %.2f, CPU ratio %.2f\n", p.what.c_str(), a->second.first / b->second.first,
                    a->second.second / b->second.second);
    }
  }

 private:
  std::vector<RatioPair> pairs_;
  std::map<std::string, std::pair<double, double>> times_;
};

// The whole main of a benchmark program that reports ratios.
inline int run_with_ratios(int argc, char** argv, std::vector<RatioPair> pairs) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace tw::bench
