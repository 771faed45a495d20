// A printer report on its way to the status line, against the bare JSON parse of the same bytes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "printer/report.h"
#include "ratios.h"

namespace {

std::string load(const char* name) {
  std::ifstream f(std::string(TV_BENCH_DIR) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& fullReport() {
  static const std::string s = load("full-report.json");  // one AMS with four trays and an external spool
  return s;
}
const std::string& smallReport() {
  static const std::string s = load("small-report.json");  // one incremental update while printing
  return s;
}

void bareParse(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) benchmark::DoNotOptimize(tv::json::parse(bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

// What the status worker does per message: decode, merge into the running state, render the line.
void toLine(benchmark::State& state, const std::string& bytes) {
  tv::reportState st;
  st.merge(tv::parseReport(fullReport()));
  std::string line;
  for (auto _ : state) {
    st.merge(tv::parseReport(bytes));
    line = st.statusLine();
    benchmark::DoNotOptimize(line.data());
  }
  if (line.find("|amsl=1.1,") == std::string::npos) state.SkipWithError("unexpected status line");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_FullReportParse(benchmark::State& s) { bareParse(s, fullReport()); }
void BM_FullReportToLine(benchmark::State& s) { toLine(s, fullReport()); }
void BM_SmallReportParse(benchmark::State& s) { bareParse(s, smallReport()); }
void BM_SmallReportToLine(benchmark::State& s) { toLine(s, smallReport()); }
void BM_StatusLineOnly(benchmark::State& state) {
  tv::reportState st;
  st.merge(tv::parseReport(fullReport()));
  for (auto _ : state) benchmark::DoNotOptimize(st.statusLine());
}

BENCHMARK(BM_FullReportParse);
BENCHMARK(BM_FullReportToLine);
BENCHMARK(BM_SmallReportParse);
BENCHMARK(BM_SmallReportToLine);
BENCHMARK(BM_StatusLineOnly);

}  // namespace

std::vector<tvb::ratio>& tvb::ratios() {
  static std::vector<ratio> r = {
      {"full report: decode+merge+line / bare parse", "BM_FullReportToLine", "BM_FullReportParse", 1.5},
      {"small report: decode+merge+line / bare parse", "BM_SmallReportToLine", "BM_SmallReportParse", 1.5},
  };
  return r;
}

namespace {
void BM_SmallParseReport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tv::parseReport(smallReport()));
}
void BM_SmallMergeOnly(benchmark::State& state) {
  tv::reportState st;
  st.merge(tv::parseReport(fullReport()));
  const tv::json d = tv::parseReport(smallReport());
  for (auto _ : state) st.merge(d);
}
BENCHMARK(BM_SmallParseReport);
BENCHMARK(BM_SmallMergeOnly);
}
