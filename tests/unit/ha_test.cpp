// Home Assistant without a server: the WebSocket codecs over memory, the upgrade head, the entity-id
// scan, the registry rules and the entity states -> status line mapping.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/patterns.h"
#include "homeassistant/rest.h"
#include "homeassistant/status.h"
#include "homeassistant/ws.h"
#include "memconn.h"
#include "support.h"

using namespace tv;
using tvt::joined;
using tvt::text;

namespace {

// A server frame: FIN, opcode, optional mask, payload length in the shortest form.
bytes frame(uint8_t opcode, std::string_view payload, bool fin = true, bool mask = false) {
  // FIN is the top bit and the opcode sits in the low ones, so fin = false with wsText gives 0x01,
  // the start of a fragmented message, and fin = true with opcode 0x0 gives 0x80, its last
  // fragment.
  bytes f{uint8_t((fin ? 0x80 : 0) | opcode)};
  const uint64_t n = payload.size();
  uint8_t m = mask ? 0x80 : 0;
  if (n < 126) {
    f.push_back(uint8_t(m | n));
  } else if (n <= 0xFFFF) {
    // 126 in the seven length bits announces a two-byte length, high byte first: a payload of 126
    // bytes becomes 00 7E, one of 65535 becomes FF FF. The mask bit shares this byte, so it is
    // carried along in m.
    f.push_back(m | 126);
    f.push_back(uint8_t(n >> 8));
    f.push_back(uint8_t(n));
  } else {
    f.push_back(m | 127);
    // Eight length bytes, high byte first: 65536 is written as 00 00 00 00 00 01 00 00.
    for (int s = 56; s >= 0; s -= 8) f.push_back(uint8_t(n >> s));
  }
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  if (mask) f.insert(f.end(), key, key + 4);
  // The fixed key goes between length and payload and repeats every four bytes; a masked frame is
  // therefore the same on every run. Without mask the XOR with 0 leaves the byte as it is.
  for (size_t i = 0; i < payload.size(); i++) f.push_back(uint8_t(payload[i]) ^ (mask ? key[i & 3] : 0));
  return f;
}

// Frames made up as they are read, so that a test of the 64 MiB bound needs no 64 MiB of input.
struct frameGen final : source {
  // One frame: head is delivered byte for byte, then fill bytes are produced without being stored.
  // The head must announce the same length as fill, or the reader takes payload for the next
  // header.
  struct part {
    bytes head;
    uint64_t fill = 0;  // payload bytes ('a') after the head
  };
  std::vector<part> parts;
  // The position in the stream: pos counts within the head of parts[idx], filled within its
  // payload. Both go back to 0 when idx moves on.
  size_t idx = 0, pos = 0;
  uint64_t filled = 0;
  // Fills dst completely or fails; one request may run over the end of a part into the next. An
  // empty dst succeeds even when all parts are used up.
  ioErr readFull(std::span<uint8_t> dst) override {
    size_t got = 0;
    while (got < dst.size()) {
      // The end is an error even if some bytes were already copied, so dst may be partly written
      // when this returns.
      if (idx == parts.size()) return {netErr::eof, "Ende"};
      part& p = parts[idx];
      if (pos < p.head.size()) {
        size_t n = std::min(p.head.size() - pos, dst.size() - got);
        std::memcpy(dst.data() + got, p.head.data() + pos, n);
        pos += n;
        got += n;
      } else if (filled < p.fill) {
        // The minimum is taken in 64 bits because fill may be wider than size_t; the result is no
        // larger than the room left in dst, so the cast loses nothing.
        size_t n = size_t(std::min<uint64_t>(p.fill - filled, dst.size() - got));
        std::memset(dst.data() + got, 'a', n);
        filled += n;
        got += n;
      } else {
        // The step to the next part happens only when more bytes are asked for. After a read that
        // ends exactly at a part's end, idx still names that part, and this lets a test tell from
        // idx and pos how far the reader went.
        idx++;
        pos = 0;
        filled = 0;
      }
    }
    return {};
  }
};

// Uses the 64-bit length form for every value, even 0 or 1, so the head is 10 bytes long whatever
// it announces. The second byte is 127 with the mask bit clear: no key follows.
bytes headOf(uint8_t first, uint64_t len) {
  bytes h{first, 127};
  for (int s = 56; s >= 0; s -= 8) h.push_back(uint8_t(len >> s));
  return h;
}

std::string readFixture(const std::string& name) {
  // The environment variable wins over the directory compiled in as the macro of the same name; a
  // variable that is set but empty counts as not set.
  const char* dir = std::getenv("TV_FIXTURES");
  std::ifstream f(std::string(dir && *dir ? dir : TV_FIXTURES) + "/homeassistant/" + name, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  // A file that cannot be opened gives an empty string, not an error, so callers have to test for
  // empty.
  return s.str();
}

}  // namespace

TEST(WsFrames, ReadTable) {
  // Lengths on both sides of each change of length form, 125 to 126 and 65535 to 65536, each with
  // its own letter so that a mix-up shows in the message.
  const std::string s125(125, 'a'), s126(126, 'b'), s65535(65535, 'c'), s65536(65536, 'd');
  struct {
    const char* name;
    bytes wire;
    std::string want;   // the message
    std::string err;    // or the error
    std::string pongs;  // payloads of the pongs written, joined by "/"
  } cases[] = {
      {"7-bit 125", frame(wsText, s125), s125, "", ""},
      {"16-bit 126", frame(wsText, s126), s126, "", ""},
      {"16-bit 65535", frame(wsText, s65535), s65535, "", ""},
      {"64-bit 65536", frame(wsText, s65536), s65536, "", ""},
      {"masked", frame(wsText, "{\"type\":\"pong\"}", true, true), "{\"type\":\"pong\"}", "", ""},
      {"binary", frame(0x2, "\x01\x02"), "\x01\x02", "", ""},
      {"empty", frame(wsText, ""), "", "", ""},
      {"fragments with ping and pong between",
       joined({frame(wsText, "{\"a\":", false), frame(wsPing, "p1"), frame(wsPong, "x"), frame(0x0, "1}", true)}),
       "{\"a\":1}", "", "p1"},
      {"two pings before", joined({frame(wsPing, ""), frame(wsPing, "zz", true, true), frame(wsText, "m")}), "m", "",
       "/zz"},
      {"close", frame(wsClose, "\x03\xE8"), "", std::string(wsClosedText), ""},
      {"close between fragments", joined({frame(wsText, "half", false), frame(wsClose, "")}), "",
       std::string(wsClosedText), ""},
      {"64 MiB + 1 announced", headOf(0x81, wsMaxMessage + 1), "", std::string(wsTooLargeText), ""},
      {"2^64 - 1 announced", headOf(0x81, ~uint64_t(0)), "", std::string(wsTooLargeText), ""},
      {"ends in the header", bytes{0x81, 126, 0x01}, "", "Ende der Daten", ""},
      {"ends in the payload", bytes{0x81, 5, 'a', 'b'}, "", "Ende der Daten", ""},
      {"nothing", bytes{}, "", "Ende der Daten", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    memSource src(c.wire);
    std::string pongs;
    // A flag is needed because pongs may still be empty after the first call: a ping without
    // payload followed by "zz" has to give "/zz", and a test of pongs.empty() would give "zz".
    bool first = true;
    // The callback receives the payload to be sent back for each ping, already unmasked. A pong
    // that arrives, like "x" between the fragments, does not reach it, and neither kind of frame
    // ends the message being put together.
    auto r = wsReadMessage(src, [&](std::span<const uint8_t> p) {
      if (!first) pongs += "/";
      first = false;
      pongs.append(p.begin(), p.end());
    });
    EXPECT_EQ(pongs, c.pongs);
    // Success is told by an empty err, not by want, since an empty message is a valid result with
    // an empty want.
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << r.err.text;
      EXPECT_EQ(text(r.b), c.want);
    } else {
      EXPECT_EQ(r.err.text, c.err);
      // A failed read hands out nothing of what it had collected: neither "half" before the close
      // frame nor the two of five payload bytes that arrived.
      EXPECT_TRUE(r.b.empty());
    }
  }
}

TEST(WsFrames, AWholeMessageIsBoundedNotOnlyEachFrame) {
  // Sixteen fragments of 4 MiB make exactly 64 MiB and are read; one byte more is refused before it is read.
  frameGen g;
  // A sixteenth of the bound, so no single fragment comes near it and only the sum over the
  // message can reach it.
  const uint64_t piece = wsMaxMessage / 16;
  // Only the first fragment carries the text opcode, 0x01; the others are continuations, 0x00. FIN
  // stays clear in all sixteen, so the message is still open after 64 MiB.
  for (int i = 0; i < 16; i++) g.parts.push_back({headOf(i == 0 ? 0x01 : 0x00, piece), piece});
  // The closing fragment has FIN set and no payload: it ends the message at exactly the bound,
  // which is still allowed.
  g.parts.push_back({headOf(0x80, 0), 0});
  auto r = wsReadMessage(g, {});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.b.size(), wsMaxMessage);

  // A second generator, because the first has been read to its end. The only difference is the
  // last fragment, which now announces one byte.
  frameGen h;
  for (int i = 0; i < 16; i++) h.parts.push_back({headOf(i == 0 ? 0x01 : 0x00, piece), piece});
  h.parts.push_back({headOf(0x80, 1), 1});
  r = wsReadMessage(h, {});
  EXPECT_EQ(r.err.text, wsTooLargeText);
  EXPECT_EQ(h.idx, 16u);  // the last frame's header was read
  // A head from headOf has 2 + 8 = 10 bytes, so pos == 10 means the refusal came from the
  // announced length alone; reading the payload byte would have raised filled instead.
  EXPECT_EQ(h.pos, 10u);  // and nothing of its payload
}

TEST(WsFrames, WritesAreMaskedSingleFrames) {
  for (size_t n : {0u, 125u, 126u, 65535u, 65536u}) {
    // A new connection for each size, so that writes holds this one frame. The test keeps its own
    // pointer to look at what wsConn wrote.
    auto c = std::make_shared<tvt::memConn>();
    wsConn ws(c);
    std::string payload(n, 'x');
    // Changing letters make a shifted, lost or doubled byte visible, which a run of equal bytes
    // would hide.
    for (size_t i = 0; i < n; i++) payload[i] = char('a' + i % 26);
    ASSERT_FALSE(ws.writeText(payload));
    ASSERT_EQ(c->writes.size(), 1u) << "one write per frame";
    const bytes& f = c->writes[0];
    EXPECT_EQ(f[0], 0x81);
    // hdr counts the bytes before the masking key: 2, 4 or 10 depending on the length form.
    size_t hdr = 2;
    if (n < 126) {
      // The mask bit is set in all three forms: 125 gives 0xFD, and the markers 126 and 127 become
      // 0xFE and 0xFF below.
      EXPECT_EQ(f[1], 0x80 | n);
    } else if (n <= 65535) {
      EXPECT_EQ(f[1], 0xFE);
      EXPECT_EQ(size_t(f[2]) << 8 | f[3], n);
      hdr = 4;
    } else {
      EXPECT_EQ(f[1], 0xFF);
      uint64_t len = 0;
      for (int i = 0; i < 8; i++) len = len << 8 | f[2 + i];
      EXPECT_EQ(len, n);
      hdr = 10;
    }
    // Header, four key bytes and payload have to account for the whole frame. This must stop the
    // test on failure, as the loop below indexes f up to that size.
    ASSERT_EQ(f.size(), hdr + 4 + n);
    std::string back;
    // XOR with the key undoes the masking. The key is taken from the frame itself, so the check
    // holds for whatever key the writer chose.
    for (size_t i = 0; i < n; i++) back += char(f[hdr + 4 + i] ^ f[hdr + (i & 3)]);
    EXPECT_EQ(back, payload) << n;
  }
  // A ping is answered on the same connection with the same payload.
  auto c = std::make_shared<tvt::memConn>();
  c->in = joined({frame(wsPing, "hb"), frame(wsText, "ok")});
  wsConn ws(c);
  // A single recv gives the text message and answers the ping on the way; the caller never sees
  // the ping as a message.
  auto r = ws.recv();
  EXPECT_EQ(text(r.b), "ok");
  ASSERT_EQ(c->writes.size(), 1u);
  const bytes& pong = c->writes[0];
  // Two header bytes, four key bytes and the two of "hb". The exact size also makes the indexing
  // below valid.
  ASSERT_EQ(pong.size(), 8u);
  // 0x8A is FIN with the pong opcode 0xA; the 0x82 after it is the mask bit with length 2.
  EXPECT_EQ(pong[0], 0x8A);
  EXPECT_EQ(pong[1], 0x82);
  EXPECT_EQ(char(pong[6] ^ pong[2]), 'h');
  EXPECT_EQ(char(pong[7] ^ pong[3]), 'b');
}

TEST(WsUpgrade, AcceptValueAndHead) {
  // The example of RFC 6455.
  EXPECT_EQ(wsAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

  struct {
    const char* name;
    std::string wire;
    bool ok;
    int status;
    const char* accept;
  } cases[] = {
      {"101", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nsec-websocket-accept: abc=\r\n\r\n", true, 101,
       "abc="},
      {"LF only", "HTTP/1.1 101 OK\nSec-WebSocket-Accept: x\n\n", true, 101, "x"},
      {"folded", "HTTP/1.1 101 OK\r\nSec-WebSocket-Accept: a\r\n b\r\n\r\n", true, 101, "a b"},
      {"no reason", "HTTP/1.1 404\r\n\r\n", true, 404, nullptr},
      {"bad status", "HTTP/1.1 1x1 OK\r\n\r\n", false, 0, nullptr},
      {"no HTTP", "HTTX/1.1 101 OK\r\n\r\n", false, 0, nullptr},
      {"no colon", "HTTP/1.1 101 OK\r\nbroken line\r\n\r\n", false, 0, nullptr},
      {"bad name", "HTTP/1.1 101 OK\r\nBad Name: x\r\n\r\n", false, 0, nullptr},
      {"fold first", "HTTP/1.1 101 OK\r\n x: y\r\n\r\n", false, 0, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    memSource src(std::span(reinterpret_cast<const uint8_t*>(c.wire.data()), c.wire.size()));
    std::string head;
    // Reading the head and judging it are separate steps: readHead must succeed even for the
    // malformed rows, since it only looks for the end of the head, and parseHead is the one that
    // refuses them.
    ASSERT_FALSE(readHead(src, head));
    httpHead h;
    ASSERT_EQ(parseHead(head, h), c.ok);
    // After a refused head the contents of h are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(h.status, c.status);
    // The lookup ignores case, as the first row spells the name in lower case, and gives null for
    // a header that is absent. The folded row shows that a continuation line is joined to the
    // value with one space: "a" and " b" give "a b".
    const std::string* a = headerOf(h.headers, "Sec-WebSocket-Accept");
    if (c.accept) {
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(*a, c.accept);
    } else {
      EXPECT_EQ(a, nullptr);
    }
  }
  // The head is bounded whatever the deadline: 64 KiB of header lines without an end are refused.
  std::string big = "HTTP/1.1 101 OK\r\n";
  while (big.size() < wsMaxHead + 100) big += "X-Pad: " + std::string(100, 'p') + "\r\n";
  // big is at least 100 bytes longer than wsMaxHead and contains no blank line, so the reader
  // meets the bound before it could run out of data.
  memSource src(std::span(reinterpret_cast<const uint8_t*>(big.data()), big.size()));
  std::string head;
  auto e = readHead(src, head);
  EXPECT_EQ(e.k, netErr::proto);
  // The bound holds for what was collected as well, not only for the returned error.
  EXPECT_LE(head.size(), wsMaxHead);
  // Bytes after the head stay in the reader for the frames.
  std::string both = "HTTP/1.1 101 OK\r\n\r\n" + text(frame(wsText, "first"));
  auto c = std::make_shared<tvt::memConn>();
  c->in.assign(both.begin(), both.end());
  wsConn ws(c);
  // The head has to be read through ws.r, the reader that recv uses. It may already have buffered
  // the frame that follows, and a separate reader would keep those bytes and lose the message.
  ASSERT_FALSE(readHead(ws.r, head));
  EXPECT_EQ(text(ws.recv().b), "first");
}

TEST(HaScan, EntityIdScanMatchesThePatternLinearly) {
  const char* cases[] = {
      R"({"id":3,"type":"event","event":{"data":{"entity_id":"sensor.a_b","new_state":null}}})",
      R"({"entity_id" : 	"x"})",
      R"({"entity_id":null,"data":{"entity_id":"second"}})",
      R"({"entity_id":"","entity_id":"third"})",
      R"({"entity_id":"a\"b"})",
      R"({"entity_id":"unterminated)",
      R"({"entity_id" "x"})",
      R"("entity_id":"x")",
      R"(no id here)",
      R"({"entity_id":
"multi"})",
      "",
  };
  for (const char* c : cases) {
    std::cmatch m;
    // The expected value comes from the pattern, not from the table, so a new row needs only its
    // input. No match becomes the empty string, which is also what firstEntityId gives when it
    // finds nothing.
    std::string want = std::regex_search(c, m, rx().reEntityId) ? m[1].str() : "";
    EXPECT_EQ(std::string(firstEntityId(c)), want) << c;
  }
  // Long input with many near-misses: one pass.
  std::string noise;
  // Each near-miss has the right name but a number as value, so the scan has to go on after it;
  // 200000 of them make 2.8 million characters.
  for (int i = 0; i < 200000; i++) noise += "\"entity_id\":1,";
  noise += "\"entity_id\":\"found\"";
  auto t0 = clock::now();
  EXPECT_EQ(firstEntityId(noise), "found");
  // A generous limit: one pass stays far below it, while a scan that went over the rest of the
  // input again for each near-miss would not.
  EXPECT_LT(clock::now() - t0, 2s);
}

// The head of a message as the conversation reads it before decoding: the same as the decoded message
// gives, for every shape a server might send.
TEST(HaScan, MessageHeadAgreesWithTheDecode) {
  std::string deep, tooDeep;
  // Starts at 1, so it opens maxJsonDepth - 1 objects; with the outer object of the next line,
  // deep is nested exactly maxJsonDepth levels.
  for (int i = 1; i < maxJsonDepth; i++) deep += "{\"a\":";
  deep = "{\"type\":\"result\",\"x\":" + deep + "1" + std::string(maxJsonDepth - 1, '}') + "}";
  // An object and an array around deep make this two levels deeper than maxJsonDepth.
  tooDeep = "{\"type\":\"result\",\"x\":[" + deep + "]}";
  const std::string cases[] = {
      R"({"id":2,"type":"result","success":true,"result":[]})",
      R"({"type":"auth_required","ha_version":"2026.1.0"})",
      R"({"result":{"type":"event","id":7},"type":"result","id":3})",  // nested members do not count
      R"({"type":"result","type":"event","id":1,"id":"2"})",           // the last of each counts
      R"({"type":"res\u0075lt","id":2.0})",
      R"({"type":5,"id":[2]})",
      R"([{"type":"result","id":2}])",
      R"({"type":"result","id":2} trailing)",
      R"({"type":"result","id":2)",
      "\"result\"",
      "",
      deep,
      tooDeep,
  };
  for (const std::string& c : cases) {
    // The full decode is the reference for each row. Where it gives no object, as for cut-off text
    // or text with something trailing, peekHead must say so too, although it may have seen a type
    // and an id by then.
    json d = parseJson(c);
    msgHead h = peekHead(c);
    EXPECT_EQ(h.object, d.is_object()) << c.substr(0, 80);
    // Without an object both values are null, which is neither string nor number, so the
    // comparisons below expect no type and no id.
    const json& type = d.is_object() ? at(d, "type") : json();
    const json& id = d.is_object() ? at(d, "id") : json();
    EXPECT_EQ(h.type, type.is_string() ? std::optional(type.get<std::string>()) : std::nullopt) << c.substr(0, 80);
    EXPECT_EQ(h.id, id.is_number() ? std::optional(id.get<double>()) : std::nullopt) << c.substr(0, 80);
  }
  // A flat message of many megabytes is read without building it.
  std::string flat = R"({"id":0,"type":"result","success":true,"result":[)";
  for (int i = 0; i < 1 << 20; i++) flat += "0,";
  flat += "0]}";
  msgHead h = peekHead(flat);
  EXPECT_TRUE(h.object);
  // An id of 0 is a value and must not be confused with no id; the optional keeps the two apart.
  EXPECT_EQ(h.id, 0.0);
}

namespace {

// The default platform is the one mapRegistry accepts; tests pass another to make an entry that
// must be ignored.
json reg(const std::string& id, const std::string& uid, const char* platform = "bambu_lab") {
  return json{{"entity_id", id}, {"unique_id", uid}, {"platform", platform}};
}

// The entities of the constructed X1C states list, as ha-bambulab registers them.
json fixtureRegistry() {
  // The serial is in upper case in the unique ids and in lower case in the entity ids. The endings
  // differ as well, for example nozzle_target_temperature against target_nozzle_temp; it is the
  // unique id that decides the mapping.
  const std::string s = "00M00A000000000", p = "sensor.x1c_00m00a000000000_";
  return json::array({
      reg(p + "print_status", s + "_print_status"),
      reg(p + "current_stage", s + "_stage"),
      reg(p + "print_progress", s + "_print_progress"),
      reg(p + "remaining_time", s + "_remaining_time"),
      reg(p + "current_layer", s + "_current_layer"),
      reg(p + "total_layer_count", s + "_total_layers"),
      reg(p + "nozzle_temperature", s + "_nozzle_temp"),
      reg(p + "nozzle_target_temperature", s + "_target_nozzle_temp"),
      reg(p + "bed_temperature", s + "_bed_temp"),
      reg(p + "bed_target_temperature", s + "_target_bed_temp"),
      reg(p + "task_name", s + "_subtask_name"),
      reg(p + "speed_profile", s + "_speed_profile"),
      reg(p + "ams_1_tray_1", "X1C_" + s + "_AMS_1_tray_1"),
      reg(p + "ams_1_tray_4", "X1C_" + s + "_AMS_1_tray_4"),
      reg(p + "ams_128_tray_1", "X1C_" + s + "_AMS_128_tray_1"),
      reg(p + "externalspool_external_spool", "X1C_" + s + "_ExternalSpool_external_spool"),
      reg("camera.x1c_00m00a000000000_camera", s + "_camera"),
      reg("image.x1c_00m00a000000000_cover_image", s + "_cover_image"),
      reg("light.x1c_00m00a000000000_chamber_light", s + "_chamber_light"),
      reg("sensor.wohnzimmer_temperatur", "abc", "mqtt"),
  });
}

// Takes the state through the written line and back, so that tests can ask for one field by name
// without depending on the order of the others.
statusMap lineOf(const haState& h) {
  statusMap m;
  parseStatus(h.statusLine(), m);
  return m;
}

}  // namespace

TEST(HaState, RegistryRules) {
  haState h;
  const std::string s = "01S00C000000001";
  auto found = h.mapRegistry(json::array({
                                 reg("sensor.a", "01s00c000000001_print_status"),    // serial in lower case: ours
                                 reg("sensor.b", s + "_PRINT_PROGRESS"),             // key in upper case: not a key
                                 reg("sensor.c", s + "_stage"),                      // not a known key
                                 reg("sensor.d", "P1S_" + s + "_AMS_ab_12_tray_3"),  // unit "AB_12"
                                 reg("sensor.e", "P1S_" + s + "_ExternalSpool2_external_spool"),
                                 reg("sensor.f", "P1S_" + s + "_ExternalSpool_external_spool"),
                                 reg("sensor.g", "P1S_01P00A000000002_AMS_1_tray_1"),  // another printer
                                 reg("sensor.h", s + "_nozzle_temp", "mqtt"),          // another integration
                                 reg("sensor.i", "P1S_" + s + "_AMS__tray_1"),         // no unit
                                 reg("camera.j", s + "_p1p_camera"),
                                 reg("camera.k", s + "_camera"),
                                 json("not an object"),
                             }),
                             s);
  // The returned map leads from key to entity id and leaves out trays and external spools; h.keys
  // below leads from entity id to key and contains them.
  EXPECT_EQ(found, (std::map<std::string, std::string>{
                       {"print_status", "sensor.a"}, {"p1p_camera", "camera.j"}, {"camera", "camera.k"}}));
  // A tray key holds the unit in upper case and the tray number: AMS_ab_12_tray_3 becomes
  // "tray|AB_12|3". An external spool keeps what follows its name, "2" or nothing.
  EXPECT_EQ(h.keys, (decltype(h.keys){{"sensor.a", "print_status"},
                                      {"sensor.d", "tray|AB_12|3"},
                                      {"sensor.e", "ext|2"},
                                      {"sensor.f", "ext|"},
                                      {"camera.j", "p1p_camera"},
                                      {"camera.k", "camera"}}));
  // A single entry counts as a list of one; nothing of another printer's leaves keys empty.
  h.mapRegistry(reg("sensor.x", "01P00A000000002_print_status"), s);
  // Each mapping replaces the one before, so the six keys of the first call must be gone.
  EXPECT_TRUE(h.keys.empty());
  // A unique id from the peer can be long; the scan stays linear.
  std::string longUid = "P1S_" + s + "_AMS_" + std::string(1 << 20, 'x') + "_tray_1";
  h.mapRegistry(json::array({reg("sensor.long", longUid)}), s);
  // The unit is kept in full: "tray|" has 5 characters, the unit 2^20 and "|1" has 2, which gives
  // the 7 on top.
  EXPECT_EQ(h.keys["sensor.long"].size(), (1u << 20) + 7);
}

TEST(HaState, FixtureStatesGiveTheStatusLine) {
  std::string text = readFixture("api-states-x1c-constructed.json");
  if (text.empty()) GTEST_SKIP() << "no fixtures";
  haState h;
  // The registry has to be mapped before any state is applied, because apply knows an entity only
  // through its key.
  auto found = h.mapRegistry(fixtureRegistry(), "00M00A000000000");
  EXPECT_EQ(found.at("camera"), "camera.x1c_00m00a000000000_camera");
  json states = json::parse(text);
  // The whole list is fed in, and the results are ignored because apply refuses entities that were
  // not mapped.
  for (auto& e : states) h.apply(e["entity_id"].get<std::string>(), e);
  // Units are numbered by their place in the line, not by their own id: the unit with id 128
  // appears as 1, and the one with id 1, which has trays 1 and 4, as 2. The active tray 2.1
  // supplies slot=1, ams=2, col and fil.
  EXPECT_EQ(h.statusLine(),
            "STATUS|st=RUNNING|pct=42|rem=83|lay=117|tlay=480|noz=220|nozt=220|bed=60|bedt=60"
            "|job=Garden Hose Healer: Male fitting|err=|spd=2|col=FFFFFF|fil=PLA|slot=1|ams=2|ip=|cam=|dual="
            "|nozR=|noztR=|nozL=|noztL=|act=|light=on|amsl=1.1,PA-GF,000000,0;2.1,PLA,FFFFFF,1;2.4,,000000,0");

  // The event of the constructed session changes the progress; events of other entities change nothing.
  std::string session = readFixture("websocket-session-constructed.jsonl");
  std::istringstream lines(session);
  std::string line, event;
  // Both words are required, so a line that names the event type without carrying data is passed
  // over; of several matches the last is kept.
  while (std::getline(lines, line))
    if (line.find("\"state_changed\"") != std::string::npos && line.find("\"data\"") != std::string::npos) event = line;
  // Also stops the test when the session file could not be read, since its text is then empty.
  ASSERT_FALSE(event.empty());
  // onMessage takes the raw text of a message and returns true when it touched a mapped entity;
  // here it moves the progress from 42 to 43.
  EXPECT_TRUE(h.onMessage(event));
  EXPECT_EQ(lineOf(h)["pct"], "43");
  std::string other = event;
  // 41 is the length of the entity id being replaced. The loop ends because the new id does not
  // contain the old one; it is an id that the registry lists under another platform, so it has no
  // key.
  for (size_t p; (p = other.find("sensor.x1c_00m00a000000000_print_progress")) != std::string::npos;)
    other.replace(p, 41, "sensor.wohnzimmer_temperatur");
  EXPECT_FALSE(h.onMessage(other));
  EXPECT_FALSE(h.onMessage(R"({"id":12,"type":"pong"})"));
}

TEST(HaState, ValuesTable) {
  const std::string s = "01S00C000000001";
  json registry = json::array();
  for (const char* k : {"print_status", "print_progress", "remaining_time", "current_layer", "nozzle_temp",
                        "target_nozzle_temp", "speed_profile", "subtask_name", "ip_address", "left_nozzle_temp",
                        "right_nozzle_temp", "chamber_light", "camera_light"})
    registry.push_back(reg(std::string("e.") + k, s + "_" + k));
  // The digits in these entity names do not follow the unit ids: e.t01 and e.t02 belong to unit 1,
  // e.t11 to unit 0. Once both units have a state, unit 0 is listed first as 1 and unit 1 becomes
  // 2.
  registry.push_back(reg("e.t01", "X1C_" + s + "_AMS_1_tray_1"));
  registry.push_back(reg("e.t02", "X1C_" + s + "_AMS_1_tray_2"));
  registry.push_back(reg("e.t11", "X1C_" + s + "_AMS_0_tray_1"));
  registry.push_back(reg("e.ext", "X1C_" + s + "_ExternalSpool_external_spool"));
  // The attributes member is left out altogether when none are given, so rows without a unit also
  // cover a state that has no attributes.
  auto st = [](const char* v, json a = nullptr) {
    json o{{"state", v}};
    if (!a.is_null()) o["attributes"] = a;
    return o;
  };
  auto unit = [](const char* u) { return json{{"unit_of_measurement", u}}; };
  auto tray = [](const char* type, const char* colour, bool active, bool empty = false) {
    return json{{"type", type}, {"color", colour}, {"active", active}, {"empty", empty}};
  };
  struct {
    const char* entity;
    json state;
    const char* key;
    const char* want;
  } rows[] = {
      {"e.print_status", st("running"), "st", "RUNNING"},
      {"e.print_status", st("unknown"), "st", ""},
      {"e.print_progress", st("42.5"), "pct", "43"},
      {"e.print_progress", st(" 7 "), "pct", "7"},
      {"e.print_progress", st("-0.4"), "pct", "0"},
      {"e.print_progress", st("unavailable"), "pct", ""},
      {"e.print_progress", st("abc"), "pct", ""},
      {"e.remaining_time", st("1.5", unit("h")), "rem", "90"},
      {"e.remaining_time", st("2", unit("d")), "rem", "2880"},
      {"e.remaining_time", st("30", unit("s")), "rem", "1"},
      {"e.remaining_time", st("90", unit("min")), "rem", "90"},
      {"e.remaining_time", st("12.3456"), "rem", "12"},
      {"e.remaining_time", st("1e300", unit("d")), "rem", ""},
      {"e.nozzle_temp", st("212", unit("°F")), "noz", "100"},
      {"e.nozzle_temp", st("219.6", unit("°C")), "noz", "220"},
      {"e.nozzle_temp", nullptr, "noz", ""},
      // Whole numbers as the home-network path writes them: none beyond +-2^53.
      {"e.target_nozzle_temp", st("1e300"), "nozt", ""},
      {"e.target_nozzle_temp", st("9007199254740992"), "nozt", "9007199254740992"},
      {"e.target_nozzle_temp", st("-9007199254740994"), "nozt", ""},
      {"e.speed_profile", st("silent"), "spd", "1"},
      {"e.speed_profile", st("standard"), "spd", "2"},
      {"e.speed_profile", st("sport"), "spd", "3"},
      {"e.speed_profile", st("ludicrous"), "spd", "4"},
      {"e.speed_profile", st("Sport"), "spd", ""},
      {"e.subtask_name", st("Benchy|v2\r\n"), "job", "Benchy v2"},
      {"e.ip_address", st("192.168.1.50"), "ip", "192.168.1.50"},
      {"e.camera_light", st("off"), "light", "off"},
      {"e.chamber_light", st("on"), "light", "on"},
      {"e.chamber_light", st("unavailable"), "light", "off"},
      {"e.left_nozzle_temp", st("unknown"), "dual", "1"},
      {"e.left_nozzle_temp", st("215.2"), "nozL", "215"},
      {"e.right_nozzle_temp", st("71"), "nozR", "71"},
      {"e.t01", st("PLA", tray("PLA,Basic;X", "#FF6A13FF", false)), "amsl", "1.1,PLA Basic X,FF6A13,0"},
      {"e.t11", st("PETG", tray("PETG", "#FFFFFF", true)), "amsl", "1.1,PETG,FFFFFF,1;2.1,PLA Basic X,FF6A13,0"},
      {"e.t11", st("PETG", tray("PETG", "#FFFFFF", true)), "slot", "1"},
      {"e.t11", st("PETG", tray("PETG", "#FFFFFF", true)), "ams", "1"},
      {"e.t01", st("PLA", tray("PLA,Basic;X", "FF6A13FF", true)), "fil", "PLA,Basic;X"},
      {"e.t01", st("PLA", tray("PLA,Basic;X", "FF6A13FF", true)), "ams", "2"},
      {"e.ext", st("Empty", tray("Empty", "#00000000", false, true)), "amsl",
       "1.1,PETG,FFFFFF,1;2.1,PLA Basic X,FF6A13,1"},
      {"e.ext", st("PLA", tray("PLA", "#FF0000FF", false)), "amsl",
       "1.1,PETG,FFFFFF,1;2.1,PLA Basic X,FF6A13,1;E,PLA,FF0000,0"},
      {"e.t02", st("Empty", tray("Empty", "#00000000", false, true)), "amsl",
       "1.1,PETG,FFFFFF,1;2.1,PLA Basic X,FF6A13,1;2.2,,000000,0;E,PLA,FF0000,0"},
      // A colour is cleaned like every text of the line, and cut after six characters, not bytes.
      {"e.t01", st("PLA", tray("PLA", "AB|CDE", true)), "col", "AB CDE"},
      {"e.t01", st("PLA", tray("PLA", "AB|CDE", true)), "amsl",
       "1.1,PETG,FFFFFF,1;2.1,PLA,AB CDE,1;2.2,,000000,0;E,PLA,FF0000,0"},
      {"e.t01", st("PLA", tray("PLA", "#ÄÖÜäöüß", true)), "col", "ÄÖÜäöü"},
      {"e.t01", st("PLA", tray("PLA", "#ÄÖÜäöüß", true)), "amsl",
       "1.1,PETG,FFFFFF,1;2.1,PLA,ÄÖÜäöü,1;2.2,,000000,0;E,PLA,FF0000,0"},
  };
  // One state runs through all rows, and later rows build on earlier ones: e.t01 is listed as 1.1
  // until e.t11 gets a state and is 2.1 from then on. Moving or inserting a tray row changes what
  // the following rows must expect.
  haState h;
  h.mapRegistry(registry, s);
  for (auto& r : rows) {
    // True means that the entity is mapped, not that its value was usable or new: "abc" as a
    // progress, a null state and a repeated state all return true.
    EXPECT_TRUE(h.apply(r.entity, r.state)) << r.entity;
    // Numbers are converted first and then rounded: 30 s are 0.5 min and give "1", 212 °F is (212
    // - 32) * 5 / 9 = 100, and -0.4 gives "0" without a sign. An unusable value clears its field,
    // so nothing old remains in the line.
    EXPECT_EQ(lineOf(h)[r.key], r.want) << r.entity << " " << r.state.dump();
  }
  // Only the external spool active (no tray): slot "Ext", no unit.
  h.apply("e.t11", st("PETG", tray("PETG", "#FFFFFF", false)));
  h.apply("e.t01", st("PLA", tray("PLA", "#FF6A13FF", false)));
  h.apply("e.ext", st("PLA", tray("PLA", "#FF0000FF", true)));
  // A copy taken here; the refused apply further down has no part in what m holds.
  auto m = lineOf(h);
  EXPECT_EQ(m["slot"], "Ext");
  EXPECT_EQ(m["ams"], "");
  // The eight digits of the state are cut to the first six, as for a tray.
  EXPECT_EQ(m["col"], "FF0000");
  EXPECT_EQ(m["fil"], "PLA");
  EXPECT_FALSE(h.apply("e.unknown", st("1")));
  // No entity was registered for these fields, so they stay empty.
  EXPECT_EQ(m["err"], "");
  EXPECT_EQ(m["cam"], "");
  EXPECT_EQ(m["act"], "");
}

TEST(HaRest, PicturePathKeepsTheEntityOneSegment) {
  EXPECT_EQ(haPicturePath("camera.x1c_01s_camera"), "/api/camera_proxy/camera.x1c_01s_camera");
  // The start "image." selects the image path; every other id goes to the camera path, even one
  // without a known domain like the next one.
  EXPECT_EQ(haPicturePath("image.x1c_01s_p1p_camera"), "/api/image_proxy/image.x1c_01s_p1p_camera");
  // Each slash becomes %2F, so the id stays a single path segment and its dots cannot climb to
  // another path.
  EXPECT_EQ(haPicturePath("../../api/config"), "/api/camera_proxy/..%2F..%2Fapi%2Fconfig");
  // An unescaped ? or # would end the path and turn the rest of the id into a query or a fragment.
  EXPECT_EQ(haPicturePath("camera.a?x#y"), "/api/camera_proxy/camera.a%3Fx%23y");
  EXPECT_EQ(haPicturePath("image.x/../../states"), "/api/image_proxy/image.x%2F..%2F..%2Fstates");
}
