/*
 * Checks the camera's login packet, frame reader and error texts without a network. Hand-built
 * byte buffers go through a memSource into readCamFrame, which gives an error, a picture, or
 * neither for a payload it skips; camReadMsg then turns an error into the text for the user. The
 * last test runs the whole worker, but with settings that make it end at once.
 */
#include <gtest/gtest.h>

#include "camera/camera.h"
#include "core/worker.h"
#include "events.h"

using namespace tv;

namespace {

// Builds a 16-byte header and its payload. The length is little-endian in the first four bytes, so
// 300 (0x12C) becomes 2C 01 00 00; the other twelve hold filler. FF D8, the JPEG start marker,
// opens the payload unless jpeg is false.
bytes frame(uint32_t len, bool jpeg = true) {
  bytes b(16 + size_t(len), 0x11);
  for (int i = 0; i < 16; i++) b[i] = i < 4 ? uint8_t(len >> (8 * i)) : 0x55;
  // With a length of 0 or 1 the marker would be written past the end of the buffer.
  if (jpeg && len >= 2) {
    b[16] = 0xFF;
    b[17] = 0xD8;
  }
  return b;
}

}  // namespace

TEST(CamFrame, LoginPacket) {
  bytes p = camLoginPkt("12345678");
  ASSERT_EQ(p.size(), 80u);
  bytes head(p.begin(), p.begin() + 16);
  EXPECT_EQ(head, (bytes{0x40, 0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::string(p.begin() + 16, p.begin() + 20), "bblp");
  EXPECT_EQ(bytes(p.begin() + 20, p.begin() + 48), bytes(28, 0));
  EXPECT_EQ(std::string(p.begin() + 48, p.begin() + 56), "12345678");
  EXPECT_EQ(bytes(p.begin() + 56, p.end()), bytes(24, 0));

  std::string longCode(40, 'x');
  // The code's field runs from byte 48 to 79, so the character at index 31 is the last that fits;
  // the other eight are cut off.
  longCode[31] = 'L';
  bytes q = camLoginPkt(longCode);
  ASSERT_EQ(q.size(), 80u);
  EXPECT_EQ(std::string(q.begin() + 48, q.end()), longCode.substr(0, 32));
}

TEST(CamFrame, HeaderBounds) {
  struct {
    uint32_t len;
    bool ok;
  } cases[] = {{99, false}, {100, true}, {8'000'000, true}, {8'000'001, false}, {0, false}, {0xFFFFFFFF, false}};
  for (auto& c : cases) {
    // A refused length gets only a header, and its number is patched in afterwards. So 0xFFFFFFFF
    // can be tested without allocating 4 GB.
    bytes in = frame(c.ok ? c.len : 0);
    in[0] = uint8_t(c.len);
    in[1] = uint8_t(c.len >> 8);
    in[2] = uint8_t(c.len >> 16);
    in[3] = uint8_t(c.len >> 24);
    memSource src(in);
    auto r = readCamFrame(src);
    if (c.ok) {
      ASSERT_FALSE(r.err) << c.len << ": " << r.err.text;
      ASSERT_TRUE(r.jpeg);
      EXPECT_EQ(r.jpeg->size(), c.len);
    } else {
      EXPECT_EQ(r.err.k, netErr::proto);
      EXPECT_EQ(r.err.text, "Unerwarteter Bild-Header (Laenge " + std::to_string(c.len) +
                                ") - Kamera aus oder Protokoll geaendert");
      EXPECT_EQ(camReadMsg(r.err), r.err.text);
      EXPECT_EQ(src.pos, 16u);  // nothing read or reserved past the header
    }
  }
}

TEST(CamFrame, ForeignPayloadIsSkippedAndTheNextFrameRead) {
  bytes in = frame(200, false);
  bytes second = frame(150);
  in.insert(in.end(), second.begin(), second.end());
  memSource src(in);
  auto a = readCamFrame(src);
  EXPECT_FALSE(a.err);
  EXPECT_FALSE(a.jpeg);
  // Reads correctly only if the first call consumed all 200 foreign bytes.
  auto b = readCamFrame(src);
  ASSERT_TRUE(b.jpeg);
  EXPECT_EQ(b.jpeg->size(), 150u);
  EXPECT_EQ((*b.jpeg)[0], 0xFF);
  // An end exactly between two frames is eof; inside a frame it is truncated, as the next test
  // shows.
  auto c = readCamFrame(src);
  EXPECT_EQ(c.err.k, netErr::eof);
}

TEST(CamFrame, ReadFailuresAndTheirMessages) {
  const std::string noPic = "Kein Bild vom Drucker (Kamera aus, LAN-Liveview deaktiviert oder Access Code falsch?)";
  bytes cutHeader = frame(300);
  cutHeader.resize(10);
  bytes cutPayload = frame(300);
  // Leaves the full header and 184 of the 300 payload bytes.
  cutPayload.resize(200);
  for (auto* in : {&cutHeader, &cutPayload}) {
    memSource src(*in);
    auto r = readCamFrame(src);
    EXPECT_EQ(r.err.k, netErr::truncated);
    EXPECT_EQ(camReadMsg(r.err), noPic);
  }
  EXPECT_EQ(camReadMsg({netErr::eof, "x"}), noPic);
  EXPECT_EQ(camReadMsg({netErr::timeout, "x"}), noPic);
  EXPECT_EQ(camReadMsg({netErr::closed, "x"}), noPic);
  EXPECT_EQ(camReadMsg({netErr::net, "x"}), noPic);
  // For TLS errors the text decides: a closed connection gets the general message, anything else,
  // like the next case, is passed on unchanged.
  EXPECT_EQ(camReadMsg({netErr::tls, "use of closed connection"}), noPic);
  EXPECT_EQ(camReadMsg({netErr::tls, "bad record mac"}), "bad record mac");
}

TEST(Cam, MissingSettingsEndTheWorker) {
  struct {
    const char* ip;
    const char* code;
    const char* line;
  } cases[] = {{"", "123", "ERR|IP-Adresse fehlt (Einstellungen)"},
               {"127.0.0.1", "", "ERR|Access Code fehlt (Einstellungen)"}};
  for (auto& c : cases) {
    camCfg cfg;
    cfg.ip = c.ip;
    cfg.code = c.code;
    auto log = tvt::run("cam", [cfg](std::stop_token ctx, out o) { runCamera(ctx, o, cfg); });
    // The worker ends without a stop, so missing settings are not retried.
    ASSERT_TRUE(log.untilEnd());
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}
