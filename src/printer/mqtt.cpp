#include "printer/mqtt.h"

#include <array>

#include "core/random.h"

namespace tv {

namespace {

void putU16(bytes& b, size_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}

// A length-prefixed string; MQTT strings cannot be longer than 65535 bytes.
void putStr(bytes& b, std::string_view s) {
  s = s.substr(0, 0xFFFF);
  putU16(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}

bytes packet(uint8_t first, const bytes& rest) {
  bytes b{first};
  putRemLen(b, rest.size());
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

}  // namespace

void putRemLen(bytes& b, size_t n) {
  do {
    uint8_t d = n & 0x7F;
    n >>= 7;
    if (n) d |= 0x80;
    b.push_back(d);
  } while (n);
}

bytes mqttConnectPkt(std::string_view user, std::string_view pw) {
  std::array<uint8_t, 5> rnd;
  randomBytes(rnd);
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "tvn_";
  for (uint8_t x : rnd) {
    id += hex[x >> 4];
    id += hex[x & 15];
  }
  bytes v;
  putStr(v, "MQTT");
  v.push_back(0x04);  // protocol level 4: MQTT 3.1.1
  v.push_back(0xC2);  // user name, password, clean session
  putU16(v, 60);      // keep-alive in seconds
  putStr(v, id);
  putStr(v, user);
  putStr(v, pw);
  return packet(mqttConnect, v);
}

bytes mqttSubscribePkt(std::string_view topic, uint16_t id) {
  bytes v;
  putU16(v, id);
  putStr(v, topic);
  v.push_back(0x00);
  return packet(mqttSubscribe, v);
}

bytes mqttPublishPkt(std::string_view topic, std::string_view payload) {
  bytes v;
  putStr(v, topic);
  v.insert(v.end(), payload.begin(), payload.end());
  return packet(mqttPublish, v);
}

mqttReadRes mqttRead(source& r) {
  mqttReadRes res;
  uint8_t b = 0;
  if (auto e = r.readFull({&b, 1})) {
    res.err = std::move(e);
    return res;
  }
  res.p.typ = b & 0xF0;
  res.p.flags = b & 0x0F;
  // Past the first byte the packet has begun: an end of the stream cuts it short.
  auto fail = [&](ioErr e) {
    if (e.k == netErr::eof) e.k = netErr::truncated;
    res.err = std::move(e);
    return std::move(res);
  };
  size_t len = 0;
  for (int i = 0; i < 4; i++) {
    if (auto e = r.readFull({&b, 1})) return fail(std::move(e));
    len += size_t(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  if (len > mqttMaxBody) return fail({netErr::proto, "MQTT-Paket zu gross"});
  // Grown as the bytes arrive, so that a length alone reserves little.
  size_t got = 0;
  while (got < len) {
    size_t n = std::min<size_t>(len - got, 64 * 1024);
    res.p.body.resize(got + n);
    if (auto e = r.readFull({res.p.body.data() + got, n})) return fail(std::move(e));
    got += n;
  }
  return res;
}

std::string_view mqttPayload(const mqttPkt& p) {
  const bytes& b = p.body;
  if (b.size() < 2) return {};
  size_t start = 2 + ((size_t(b[0]) << 8) | b[1]);
  if (p.flags & 0x06) start += 2;  // QoS above 0 carries a packet identifier
  if (b.size() < start) return {};
  return {reinterpret_cast<const char*>(b.data()) + start, b.size() - start};
}

std::string_view mqttTopic(const mqttPkt& p) {
  const bytes& b = p.body;
  if (b.size() < 2) return {};
  size_t n = (size_t(b[0]) << 8) | b[1];
  if (b.size() < 2 + n) return {};
  return {reinterpret_cast<const char*>(b.data()) + 2, n};
}

}  // namespace tv
