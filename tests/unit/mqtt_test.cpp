/*
 * Checks the MQTT packet code in both directions, byte by byte and without a network. Built
 * packets are compared with bytes written out as hex text, which hexBytes turns into real bytes,
 * while text cuts readable parts out at fixed offsets. For reading, a memSource hands prepared
 * bytes to mqttRead, and its position shows how much was taken. The tests share no state, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "printer/mqtt.h"

using namespace tv;

namespace {

// Takes two digits at a time and skips spaces between pairs. A lone digit at the end is dropped,
// and text that is not hex makes std::stoi throw, so a typing mistake in a table fails its test.
bytes hexBytes(std::string_view h) {
  bytes b;
  for (size_t i = 0; i + 1 < h.size();) {
    if (h[i] == ' ') {
      i++;
      continue;
    }
    b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return b;
}

// Does not check the range: from + n must lie within b, so the tests check the packet size or know
// it from the layout.
std::string text(const bytes& b, size_t from, size_t n) { return std::string(b.begin() + from, b.begin() + from + n); }

}  // namespace

TEST(MqttCodec, ConnectPacketForAPrinter) {
  bytes p = mqttConnectPkt("bblp", "12345678");
  ASSERT_EQ(p.size(), 44u);
  EXPECT_EQ(p[0], 0x10);
  EXPECT_EQ(p[1], 42);  // 10 + (2 + 14) + (2 + 4) + (2 + 8) as a single length byte
  EXPECT_EQ(bytes(p.begin() + 2, p.begin() + 12), hexBytes("00 04 4D 51 54 54 04 C2 00 3C"));
  EXPECT_EQ(p[12], 0);
  EXPECT_EQ(p[13], 14);
  // The identifier is 14 characters long: the four of the prefix and ten lowercase hex digits.
  std::string id = text(p, 14, 14);
  EXPECT_EQ(id.substr(0, 4), "tvn_");
  for (char c : id.substr(4)) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
  EXPECT_EQ(bytes(p.begin() + 28, p.begin() + 30), hexBytes("00 04"));
  EXPECT_EQ(text(p, 30, 4), "bblp");
  EXPECT_EQ(bytes(p.begin() + 34, p.begin() + 36), hexBytes("00 08"));
  EXPECT_EQ(text(p, 36, 8), "12345678");
  // A fresh identifier for every packet.
  EXPECT_NE(text(mqttConnectPkt("bblp", "12345678"), 14, 14), id);
}

TEST(MqttCodec, EmptyCredentialsKeepBothFlags) {
  bytes p = mqttConnectPkt("", "");
  ASSERT_EQ(p.size(), 2u + 10 + 16 + 2 + 2);
  EXPECT_EQ(p[9], 0xC2);
  // Each empty string is still sent as its two-byte length, zero, so the packet ends in four zero
  // bytes.
  EXPECT_EQ(bytes(p.end() - 4, p.end()), hexBytes("00 00 00 00"));
}

// Each byte carries seven bits, lowest first, and its top bit says that another follows: 321 = 65
// + 2 * 128 gives C1 02. The last row needs a fifth byte, so the writer does not stop at four as
// the reader does.
TEST(MqttCodec, RemainingLengthEncoding) {
  struct {
    size_t n;
    const char* hex;
  } cases[] = {{0, "00"},
               {127, "7F"},
               {128, "80 01"},
               {321, "C1 02"},
               {16383, "FF 7F"},
               {16384, "80 80 01"},
               {268435455, "FF FF FF 7F"},
               {268435456, "80 80 80 80 01"}};
  for (auto& c : cases) {
    bytes b;
    putRemLen(b, c.n);
    EXPECT_EQ(b, hexBytes(c.hex)) << c.n;
  }
}

TEST(MqttCodec, SubscribeAndRequestBytes) {
  // 0x19 is 25: two bytes of packet identifier, two of topic length, 20 of topic (0x14) and the
  // closing zero.
  bytes sub = hexBytes("82 19 00 01 00 14");
  std::string topic = "device/ABC123/report";
  sub.insert(sub.end(), topic.begin(), topic.end());
  sub.push_back(0);
  EXPECT_EQ(mqttSubscribePkt(reportTopic("ABC123")), sub);
  EXPECT_EQ(pushallPayload.size(), 51u);
  bytes p = mqttPublishPkt(requestTopic("ABC123"), pushallPayload);
  EXPECT_EQ(p[0], 0x30);
  EXPECT_EQ(p[1], 2 + 21 + 51);
  // The explicit length 2 keeps the leading zero byte, which would otherwise end the string at
  // once. 0x15 is the topic's 21 characters.
  EXPECT_EQ(text(p, 2, 2), std::string("\0\x15", 2));
  EXPECT_EQ(text(p, 4, 21), "device/ABC123/request");
  // The payload follows the topic directly, at 2 + 2 + 21 = 25, with no packet identifier between
  // them.
  EXPECT_EQ(text(p, 25, 51), std::string(pushallPayload));
  EXPECT_EQ(mqttPingPkt, hexBytes("C0 00"));
  EXPECT_EQ(mqttDisconnectPkt, hexBytes("E0 00"));
}

TEST(MqttCodec, ReadingPackets) {
  struct {
    const char* in;
    uint8_t typ, flags;
    const char* body;
    netErr err;
    size_t consumed;
  } cases[] = {
      {"20 02 00 05", 0x20, 0, "00 05", netErr::none, 4},
      {"3B 03 00 01 61 FF", 0x30, 0x0B, "00 01 61", netErr::none, 5},
      {"D0 00", 0xD0, 0, "", netErr::none, 2},
      {"", 0, 0, "", netErr::eof, 0},
      {"20", 0x20, 0, "", netErr::truncated, 1},
      {"20 80", 0x20, 0, "", netErr::truncated, 2},
      {"20 05 00 01", 0x20, 0, "", netErr::truncated, 4},
      {"30 FF FF FF 7F", 0x30, 0, "", netErr::proto, 5},    // 268,435,455
      {"30 81 80 80 08", 0x30, 0, "", netErr::proto, 5},    // 16,777,217
      {"30 80 80 80 80 01", 0x30, 0, "", netErr::none, 5},  // stops after four length bytes: 0
  };
  for (auto& c : cases) {
    bytes in = hexBytes(c.in);
    memSource src(in);
    auto r = mqttRead(src);
    EXPECT_EQ(r.err.k, c.err) << c.in << ": " << r.err.text;
    // The position shows that bytes after a packet stay for the next read, and that an oversized
    // length is refused before its body is read.
    EXPECT_EQ(src.pos, c.consumed) << c.in;
    if (c.err == netErr::proto) {
      EXPECT_EQ(r.err.text, "MQTT-Paket zu gross");
    }
    // After an error the packet's fields are not compared, so typ and flags in those rows have no
    // effect.
    if (c.err != netErr::none) continue;
    EXPECT_EQ(r.p.typ, c.typ) << c.in;
    EXPECT_EQ(r.p.flags, c.flags) << c.in;
    EXPECT_EQ(r.p.body, hexBytes(c.body)) << c.in;
  }
}

// The fourth length byte counts in steps of 2,097,152, and 8 of them make exactly the limit. One
// byte more is refused in ReadingPackets.
TEST(MqttCodec, SixteenMebibytesIsTheLargestBody) {
  bytes in = hexBytes("30 80 80 80 08");  // 16,777,216
  in.resize(in.size() + mqttMaxBody, 0x41);
  memSource src(in);
  auto r = mqttRead(src);
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.p.body.size(), mqttMaxBody);
}

TEST(MqttCodec, PublishPayload) {
  struct {
    uint8_t flags;
    const char* body;
    std::string payload;
  } cases[] = {
      {0x0, "00 01 74 7B 7D", "{}"},
      {0x2, "00 01 74 00 07 7B 7D", "{}"},  // QoS 1: the packet identifier is skipped
      {0x4, "00 01 74 00 07 7B 7D", "{}"},  // QoS 2 the same
      {0x1, "00 01 74 7B 7D", "{}"},        // retain changes nothing
      {0x0, "00", ""},
      {0x0, "00 05 74", ""},
      {0x2, "00 01 74 00", ""},
  };
  for (auto& c : cases) {
    // Each body starts with a two-byte topic length. A body that ends inside the length, the topic
    // or the identifier gives an empty payload.
    mqttPkt p{0x30, c.flags, hexBytes(c.body)};
    EXPECT_EQ(mqttPayload(p), c.payload) << c.body;
  }
}

// The wait doubles from 5 s and is capped: the fourth step would be 80 s and becomes 60 s. The row
// with 1000 shows that a huge count still gives the cap.
TEST(MqttCodec, PausesBetweenAttempts) {
  struct {
    int attempts;
    duration wait;
  } cases[] = {{0, 5s}, {1, 10s}, {2, 20s}, {3, 40s}, {4, 60s}, {5, 60s}, {1000, 60s}};
  for (auto& c : cases) EXPECT_EQ(mqttBackoff(c.attempts), c.wait) << c.attempts;
}
