// Messages of a Home Assistant status stream: the registry of the first message decides which entities
// count, every further message goes through the running conversation's step, and the status line
// stays well-formed.
#include <string_view>

#include "homeassistant/status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  static const tv::json registry = tv::json::parse(R"([
    {"platform":"bambu_lab","unique_id":"01S00C000000001_print_status","entity_id":"sensor.s"},
    {"platform":"bambu_lab","unique_id":"01S00C000000001_remaining_time","entity_id":"sensor.r"},
    {"platform":"bambu_lab","unique_id":"01S00C000000001_nozzle_temp","entity_id":"sensor.n"},
    {"platform":"bambu_lab","unique_id":"01S00C000000001_speed_profile","entity_id":"sensor.p"},
    {"platform":"bambu_lab","unique_id":"01S00C000000001_left_nozzle_temp","entity_id":"sensor.l"},
    {"platform":"bambu_lab","unique_id":"X1C_01S00C000000001_AMS_1_tray_1","entity_id":"sensor.t1"},
    {"platform":"bambu_lab","unique_id":"X1C_01S00C000000001_AMS_128_tray_1","entity_id":"sensor.t2"},
    {"platform":"bambu_lab","unique_id":"X1C_01S00C000000001_ExternalSpool_external_spool","entity_id":"sensor.e"}
  ])");
  tv::haState h;
  // Inputs split at NUL: the first piece may be a registry of its own, the rest are messages.
  auto nul = in.find('\0');
  std::string_view first = in.substr(0, nul);
  tv::json reg = tv::parseJson(first);
  h.mapRegistry(reg.is_discarded() ? registry : reg, "01S00C000000001");
  if (h.keys.empty()) h.mapRegistry(registry, "01S00C000000001");
  std::string_view rest = nul == std::string_view::npos ? first : in.substr(nul + 1);
  while (!rest.empty()) {
    auto n = rest.find('\0');
    h.onMessage(rest.substr(0, n));
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
  }
  std::string line = h.statusLine();
  int bars = 0;
  for (char c : line) {
    if (c == '\r' || c == '\n') __builtin_trap();
    bars += c == '|';
  }
  if (bars != 26 || line.rfind("STATUS|st=", 0) != 0) __builtin_trap();
  return 0;
}
