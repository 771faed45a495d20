// The MQTT 3.1.1 client of the status connection: packet codecs over bytes and the status worker.
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn.h"
#include "core/worker.h"

namespace tv {

// The printer's MQTT service and the cloud broker listen on the same port.
inline constexpr int mqttPort = 8883;

// Bodies above this are refused before anything is allocated for them.
inline constexpr size_t mqttMaxBody = 16u * 1024 * 1024;

inline constexpr std::string_view pushallPayload = R"({"pushing":{"sequence_id":"0","command":"pushall"}})";

// Packet types, the high four bits of a packet's first byte (SUBSCRIBE's low bits must be 0010).
inline constexpr uint8_t mqttConnect = 0x10, mqttConnack = 0x20, mqttPublish = 0x30, mqttSubscribe = 0x82,
                         mqttSuback = 0x90, mqttPingreq = 0xC0, mqttDisconnect = 0xE0;
// A SUBACK's return code for a refused subscription.
inline constexpr uint8_t mqttSubRefused = 0x80;

struct mqttPkt {
  uint8_t typ = 0;    // packet type in the high four bits (mqttConnack, mqttPublish, mqttSuback …)
  uint8_t flags = 0;  // low four bits of the first byte
  bytes body;
};

struct mqttReadRes {
  mqttPkt p;
  ioErr err;
};

// Appends the remaining length n in groups of 7 bits, least significant first.
void putRemLen(bytes& b, size_t n);

bytes mqttConnectPkt(std::string_view user, std::string_view pw);
bytes mqttSubscribePkt(std::string_view topic, uint16_t id = 1);         // QoS 0
bytes mqttPublishPkt(std::string_view topic, std::string_view payload);  // QoS 0, no retain
inline const bytes mqttPingPkt{mqttPingreq, 0x00};
inline const bytes mqttDisconnectPkt{mqttDisconnect, 0x00};

// Reads exactly one packet; a length above mqttMaxBody fails with "MQTT-Paket zu gross".
mqttReadRes mqttRead(source& r);

// The application payload of a PUBLISH (empty when the body is too short for its header).
std::string_view mqttPayload(const mqttPkt& p);
// The topic of a PUBLISH (empty when the body is too short for it).
std::string_view mqttTopic(const mqttPkt& p);

inline std::string reportTopic(std::string_view serial) { return "device/" + std::string(serial) + "/report"; }
inline std::string requestTopic(std::string_view serial) { return "device/" + std::string(serial) + "/request"; }

// A full-status request is sent again on a new connection once this long has passed since the last
// full report arrived in answer to one.
inline constexpr duration pushallEvery = 300s;

// The pause before connection attempt n + 1 after n attempts without a report: 5, 10, 20, 40, 60, 60 … s.
duration mqttBackoff(int n);

struct mqttCfg {
  std::string host;
  int port = mqttPort;
  bool verify = false;
  std::string user, pw, serial;
  // More printers on one connection (the cloud broker carries all of an account's): each serial's
  // lines are posted as "FOR|" + serial + "|" + line; lines about the connection itself stay as they
  // are. Empty: serial alone, untagged.
  std::vector<std::string> serials;
  bool cloud = false;
  duration silenceTimeout{0};  // 0: 95 s
  duration pingEvery = 30s;    // keep-alive interval; shortened only by tests
  // The pause between attempts: true when it passed, false when ctx was cancelled. Tests replace it to
  // see the pauses without waiting.
  std::function<bool(std::stop_token, duration)> pause = sleepCtx;
  // Sees every packet of the stream before it is handled; tests use it to fault the loop.
  std::function<void(const mqttPkt&)> inspect;
};

// The body of the "mq" and "cloud" status workers.
void runMqtt(std::stop_token ctx, out o, mqttCfg cfg);

}  // namespace tv
