// Runs the benchmarks and then prints the cost ratios they exist for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "ratios.h"

namespace {

// The console output plus the mean real time of each benchmark, for the ratios at the end.
struct recorder : benchmark::ConsoleReporter {
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        ns[r.benchmark_name()] = r.GetAdjustedCPUTime();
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
    auto a = rec.ns.find(q.work), b = rec.ns.find(q.base);
    if (a == rec.ns.end() || b == rec.ns.end() || b->second <= 0) continue;
    if (first) std::printf("\nRatios (CPU time; the machine may be shared):\n");
    first = false;
    double r = a->second / b->second;
    std::printf("  %-58s %6.2f  (target <= %.2f) %s\n", q.label, r, q.target, r <= q.target ? "ok" : "MISSED");
  }
  return 0;
}
