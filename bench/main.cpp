// Runs the benchmarks and then prints the cost ratios they exist for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratios.h"

namespace {

// The console output plus the "ratio" counter of each benchmark: the median when repetitions were
// asked for, else the one run.
struct recorder : benchmark::ConsoleReporter {
  std::map<std::string, double> single, median;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto c = r.counters.find("ratio");
      if (r.error_occurred || c == r.counters.end()) continue;
      if (r.run_type == Run::RT_Iteration) single[r.run_name.str()] = c->second.value;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") median[r.run_name.str()] = c->second.value;
    }
  }
  double value(const std::string& name) const {
    if (auto it = median.find(name); it != median.end()) return it->second;
    auto it = single.find(name);
    return it == single.end() ? -1 : it->second;
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  recorder rec;
  benchmark::RunSpecifiedBenchmarks(&rec);
  benchmark::Shutdown();
  bool first = true;
  for (const auto& q : tvb::ratios()) {
    double r = rec.value(q.bench);
    if (r < 0) continue;
    if (first) std::printf("\nRatios:\n");
    first = false;
    std::printf("  %-62s %5.2f  (target <= %.2f) %s\n", q.label, r, q.target, r <= q.target ? "ok" : "MISSED");
  }
  return 0;
}
