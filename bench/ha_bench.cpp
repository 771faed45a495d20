// A Home Assistant state_changed event on its way to the status line, against the bare JSON parse of the
// same bytes: the scan for the entity id, the decode, the state update and the line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "homeassistant/status.h"

namespace {

std::string fixture(const char* name) {
  std::ifstream f(std::string(TV_BENCH_DIR) + "/../../shared/fixtures/homeassistant/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The event of the constructed session (the progress of an X1C changes).
const std::string& event() {
  static const std::string e = [] {
    std::istringstream lines(fixture("websocket-session-constructed.jsonl"));
    std::string l;
    while (std::getline(lines, l))
      if (l.find("\"state_changed\"") != std::string::npos && l.find("\"data\"") != std::string::npos) return l;
    return std::string();
  }();
  return e;
}

// The printer's entities with the constructed states list applied: AMS trays, a spool, temperatures.
tv::haState printerState() {
  const std::string s = "00M00A000000000", p = "sensor.x1c_00m00a000000000_";
  tv::json reg = tv::json::array();
  auto add = [&](const std::string& id, const std::string& uid) {
    reg.push_back({{"entity_id", id}, {"unique_id", uid}, {"platform", "bambu_lab"}});
  };
  for (auto [name, key] :
       std::initializer_list<std::pair<const char*, const char*>>{{"print_status", "print_status"},
                                                                  {"print_progress", "print_progress"},
                                                                  {"remaining_time", "remaining_time"},
                                                                  {"current_layer", "current_layer"},
                                                                  {"total_layer_count", "total_layers"},
                                                                  {"nozzle_temperature", "nozzle_temp"},
                                                                  {"nozzle_target_temperature", "target_nozzle_temp"},
                                                                  {"bed_temperature", "bed_temp"},
                                                                  {"bed_target_temperature", "target_bed_temp"},
                                                                  {"task_name", "subtask_name"},
                                                                  {"speed_profile", "speed_profile"}})
    add(p + name, s + "_" + key);
  add(p + "ams_1_tray_1", "X1C_" + s + "_AMS_1_tray_1");
  add(p + "ams_1_tray_4", "X1C_" + s + "_AMS_1_tray_4");
  add(p + "ams_128_tray_1", "X1C_" + s + "_AMS_128_tray_1");
  add(p + "externalspool_external_spool", "X1C_" + s + "_ExternalSpool_external_spool");
  add("light.x1c_00m00a000000000_chamber_light", s + "_chamber_light");
  tv::haState h;
  h.mapRegistry(reg, s);
  tv::json states = tv::json::parse(fixture("api-states-x1c-constructed.json"), nullptr, false);
  if (states.is_array())
    for (auto& e : states) h.apply(tv::toStr(tv::at(e, "entity_id")), e);
  return h;
}

// Without the captured fixtures there is nothing to measure (tools/bench.sh checks before it builds).
bool noFixtures(benchmark::State& state) {
  if (!event().empty()) return false;
  state.SkipWithError("../shared/fixtures/homeassistant is missing");
  return true;
}

void BM_HaEventParse(benchmark::State& state) {
  if (noFixtures(state)) return;
  for (auto _ : state) benchmark::DoNotOptimize(tv::json::parse(event()));
}

void BM_HaEventToLine(benchmark::State& state) {
  if (noFixtures(state)) return;
  tv::haState h = printerState();
  std::string line;
  for (auto _ : state) {
    h.onMessage(event());
    line = h.statusLine();
    benchmark::DoNotOptimize(line.data());
  }
  if (line.find("|pct=43|") == std::string::npos) state.SkipWithError("unexpected status line");
}

// Both turn about within one loop, as in the report benchmark.
void BM_HaEventRatio(benchmark::State& state) {
  if (noFixtures(state)) return;
  using clk = std::chrono::steady_clock;
  tv::haState h = printerState();
  std::string line;
  clk::duration parse{}, road{};
  for (auto _ : state) {
    auto t0 = clk::now();
    benchmark::DoNotOptimize(tv::json::parse(event()));
    auto t1 = clk::now();
    h.onMessage(event());
    line = h.statusLine();
    benchmark::DoNotOptimize(line.data());
    auto t2 = clk::now();
    parse += t1 - t0;
    road += t2 - t1;
  }
  if (line.find("|pct=43|") == std::string::npos) state.SkipWithError("unexpected status line");
  state.counters["ratio"] = double(road.count()) / double(parse.count());
}

BENCHMARK(BM_HaEventParse);
BENCHMARK(BM_HaEventToLine);
BENCHMARK(BM_HaEventRatio);

}  // namespace
