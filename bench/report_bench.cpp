// A printer report on its way to the status line, against the bare JSON parse of the same bytes.
#include <benchmark/benchmark.h>

#include <chrono>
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
  st.merge(tv::parseJson(fullReport()));
  std::string line;
  for (auto _ : state) {
    st.merge(tv::parseJson(bytes));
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
// The two measured turn about within one loop, so that a machine busy with other work weighs on both
// alike: decode+merge+line of a report over the bare parse of the same bytes.
void ratioOf(benchmark::State& state, const std::string& bytes) {
  using clk = std::chrono::steady_clock;
  tv::reportState st;
  st.merge(tv::parseJson(fullReport()));
  std::string line;
  clk::duration parse{}, road{};
  for (auto _ : state) {
    auto t0 = clk::now();
    benchmark::DoNotOptimize(tv::json::parse(bytes));
    auto t1 = clk::now();
    st.merge(tv::parseJson(bytes));
    line = st.statusLine();
    benchmark::DoNotOptimize(line.data());
    auto t2 = clk::now();
    parse += t1 - t0;
    road += t2 - t1;
  }
  state.counters["ratio"] = double(road.count()) / double(parse.count());
}

// Parts of the road on their own: the checked decode, the merge of a decoded update, and a line
// rendered in full (as after a full report).
void BM_SmallReportDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(tv::parseJson(smallReport()));
}
void BM_SmallReportMerge(benchmark::State& state) {
  tv::reportState st;
  st.merge(tv::parseJson(fullReport()));
  const tv::json decoded = tv::parseJson(smallReport());
  for (auto _ : state) st.merge(decoded);
}
void BM_StatusLineFull(benchmark::State& state) {
  tv::reportState st;
  st.merge(tv::parseJson(fullReport()));
  for (auto _ : state) {
    st.redraw();
    benchmark::DoNotOptimize(st.statusLine());
  }
}

void BM_FullReportRatio(benchmark::State& s) { ratioOf(s, fullReport()); }
void BM_SmallReportRatio(benchmark::State& s) { ratioOf(s, smallReport()); }

BENCHMARK(BM_FullReportParse);
BENCHMARK(BM_FullReportToLine);
BENCHMARK(BM_SmallReportParse);
BENCHMARK(BM_SmallReportToLine);
BENCHMARK(BM_SmallReportDecode);
BENCHMARK(BM_SmallReportMerge);
BENCHMARK(BM_StatusLineFull);
BENCHMARK(BM_FullReportRatio);
BENCHMARK(BM_SmallReportRatio);

}  // namespace

std::vector<tvb::ratio>& tvb::ratios() {
  static std::vector<ratio> r = {
      {"full report (AMS, 4 trays, spool): decode+merge+line / bare parse", "BM_FullReportRatio", 1.5},
      {"small update: decode+merge+line / bare parse", "BM_SmallReportRatio", 1.5},
      {"MQTT report: status line queued / plain subscriber (median)", "BM_ReportToStatusLine/iterations:1/real_time",
       1.5},
      {"1080p MJPEG in 64 KiB pieces: splitJpegs / bare end-marker scan", "BM_SplitJpegsRatio", 1.5},
      {"Home Assistant state_changed: scan+decode+apply+line / bare parse", "BM_HaEventRatio", 1.5},
  };
  return r;
}
