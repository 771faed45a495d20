/*
 * Checks the JSON text of the light command, then runs lightSend against an in-memory connection
 * with a scripted answer and an optional failing write. Each case compares the returned line and
 * the recorded packets. A last test goes through runLightLan and reads its result from the event
 * queue.
 */
#include <gtest/gtest.h>

#include "memconn.h"
#include "printer/lan.h"
#include "printer/mqtt.h"

using namespace tv;

TEST(Light, Payload) {
  EXPECT_EQ(lightPayload("on"),
            R"({"system":{"sequence_id":"0","command":"ledctrl","led_node":"chamber_light","led_mode":"on",)"
            R"("led_on_time":500,"led_off_time":500,"loop_times":0,"interval_time":0}})");
}

// The exchange over a connection whose answer and failing write are chosen per case.
TEST(Light, ExchangeOutcomes) {
  // Shared by the outcomes that end before PUBLISH, including a CONNECT that could not be written.
  const std::string refused = "ERR|Licht: MQTT-Login abgelehnt - Access Code pruefen";
  struct {
    const char* name;
    bytes answer;
    int failWrite;
    std::string line;
    size_t writes;  // CONNECT, PUBLISH, DISCONNECT
  } cases[] = {
      {"sent", {0x20, 2, 0, 0}, -1, "LIGHT|on", 3},
      {"refused", {0x20, 2, 0, 5}, -1, refused, 1},
      {"other packet", {0x90, 3, 0, 1, 0}, -1, refused, 1},
      {"short CONNACK", {0x20, 1, 0}, -1, refused, 1},
      {"no answer", {}, -1, refused, 1},
      {"CONNECT not written", {0x20, 2, 0, 0}, 0, refused, 1},
      // The command did not go out: no "LIGHT|" line, which would say the light was switched.
      {"PUBLISH not written", {0x20, 2, 0, 0}, 1, "ERR|Licht: Verbindung zurückgesetzt", 2},
      {"DISCONNECT not written", {0x20, 2, 0, 0}, 2, "LIGHT|on", 3},
  };
  for (auto& c : cases) {
    tvt::memConn mc;
    mc.in = c.answer;
    mc.failWrite = c.failWrite;
    auto t0 = clock::now();
    std::string line = lightSend({}, mc, "12345678", "ABC123", "on");
    EXPECT_EQ(line, c.line) << c.name;
    ASSERT_EQ(mc.writes.size(), c.writes) << c.name;
    // memConn records a failed write as an empty entry, so it counts as a write but has no bytes
    // to compare.
    if (c.failWrite != 0) {
      ASSERT_EQ(mc.writes[0].size(), 44u) << c.name;
      EXPECT_EQ(mc.writes[0][0], 0x10) << c.name;
    }
    if (c.writes == 3) {
      EXPECT_EQ(mc.writes[1], mqttPublishPkt("device/ABC123/request", lightPayload("on"))) << c.name;
      if (c.failWrite != 2) {
        EXPECT_EQ(mc.writes[2], mqttDisconnectPkt) << c.name;
      }
      // Once PUBLISH is out, the exchange must last at least 300 ms, even if DISCONNECT then
      // fails.
      EXPECT_GE(clock::now() - t0, 300ms) << c.name;
    }
  }
}

TEST(Light, MissingSerialSendsNothing) {
  std::vector<std::string> lines;
  auto w = std::make_shared<worker>();
  // Drops events left by earlier tests, which would otherwise join the collected lines.
  drainEvents();
  runLightLan({}, out{w, {}}, lanLightCfg{"127.0.0.1", "12345678", "", "on"});
  for (auto& e : drainEvents()) lines.push_back(e.line);
  EXPECT_EQ(lines, std::vector<std::string>{"ERR|Seriennummer fehlt"});
}
