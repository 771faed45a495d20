// The camera worker against a frame-stream peer on port 6000 (and a listener on 322).
#include <gtest/gtest.h>

#include "camera/camera.h"
#include "events.h"
#include "peers.h"
#include "core/tls.h"

using namespace tv;
using tvt::json;

namespace {

const char* const code = "12345678";
// The text after "ERR|" is what camReadMsg gives for a lost or silent connection;
// StallInTheMiddleOfAFrame checks that the two stay equal.
const std::string noPicture =
    "ERR|Kein Bild vom Drucker (Kamera aus, LAN-Liveview deaktiviert oder Access Code falsch?)";

struct CamPeer : tvt::peerTest {
  void SetUp() override {
    tvt::peerTest::SetUp();
    // A failed ASSERT in the base's SetUp only returns from that function, so the check here keeps
    // peers from being used after it.
    if (!HasFatalFailure()) peers.lease();  // 6000 and 322 are fixed
  }
  // The printer's stream on 6000; it checks the login against the access code.
  int stream(json frames, bool repeat = false) {
    return peers.need({{"cmd", "tls"},
                       {"mode", "cam"},
                       {"port", 6000},
                       {"code", code},
                       {"frames", frames},
                       {"repeat", repeat}})["id"];
  }
  // The settings are captured by value, because the worker's function must not depend on a
  // parameter of this call.
  static tvt::eventLog start(camCfg cfg) {
    return tvt::run("cam", [cfg](std::stop_token ctx, out o) { runCamera(ctx, o, cfg); });
  }
  static camCfg cfg(const char* type) {
    camCfg c;
    c.ip = "127.0.0.1";
    c.code = code;
    c.camType = camKindOf(type).value();
    return c;
  }
};

}  // namespace

TEST_F(CamPeer, FramesAfterTheLogin) {
  // 100 and 8'000'000 are the smallest and largest lengths readCamFrame accepts. The 5000 comes
  // last and tells the wait below that the whole list has passed, so its size must differ from the
  // others.
  int id = stream(json::array({{{"raw", 200}}, {{"jpeg", 100}}, {{"jpeg", 8'000'000}}, {{"jpeg", 5000}}}));
  auto log = start(cfg("jpeg"));
  std::vector<size_t> sizes;
  ASSERT_TRUE(log.until([&](const event& e) {
    if (e.line == "FRAME" && e.img) sizes.push_back(e.img->size());
    return !sizes.empty() && sizes.back() == 5000;
  })) << log.dump();
  stop(log.w);
  ASSERT_TRUE(log.untilEnd());
  auto lines = log.lines();
  // Two states and at least one FRAME; the assertion also guards the indexing below.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "STATE|connecting");
  EXPECT_EQ(lines[1], "STATE|connected");
  // The foreign payload of 200 bytes is skipped; newer frames may replace older ones in the queue.
  for (size_t s : sizes) EXPECT_TRUE(s == 100 || s == 8'000'000 || s == 5000) << s;
  EXPECT_EQ(log.count("ERR"), 0) << log.dump();
  json l = peers.log(id);
  EXPECT_EQ(l.value("badLogin", 0), 0);
  // A second login would mean the worker had reconnected, for example because it lost its place in
  // the stream after the skipped payload.
  ASSERT_EQ(l["logins"].size(), 1u);
  // The 80 bytes of the login packet as 160 hex digits: 8 bytes of header start, 8 zeros, "bblp",
  // 28 zeros, the eight digits of the code as ASCII (31 is "1"), and 24 zeros.
  std::string want = "4000000000300000" + std::string(16, '0') + "62626c70" + std::string(56, '0') +
                     "3132333435363738" + std::string(48, '0');
  EXPECT_EQ(l["logins"][0], want);
}

TEST_F(CamPeer, ConnectionEndsWithTheRightMessage) {
  struct {
    json frames;
    // The lengths are one below and one above the accepted range. In the last case a good frame
    // comes first, so losing the connection gives the same message even after pictures have
    // arrived.
    std::string err;
  } cases[] = {
      {json::array({{{"len", 99}}}), "ERR|Unerwarteter Bild-Header (Laenge 99) - Kamera aus oder Protokoll geaendert"},
      {json::array({{{"len", 8'000'001}}}),
       "ERR|Unerwarteter Bild-Header (Laenge 8000001) - Kamera aus oder Protokoll geaendert"},
      {json::array({{{"jpeg", 300}}, {{"close", true}}}), noPicture},
  };
  for (auto& c : cases) {
    int id = stream(c.frames);
    auto log = start(cfg("jpeg"));
    EXPECT_TRUE(log.untilLine("ERR|")) << log.dump();
    // Stopped during the pause before the next attempt; otherwise another STATE|connecting would
    // follow and the error would no longer be the last line.
    stop(log.w);
    ASSERT_TRUE(log.untilEnd());
    EXPECT_EQ(log.lines().back(), c.err) << log.dump();
    // Port 6000 is fixed, so this peer must be gone before the next case opens its own.
    peers.need({{"cmd", "stop"}, {"id", id}});
  }
}

TEST_F(CamPeer, RetriesEveryThreeSeconds) {
  stream(json::array({{{"close", true}}}));  // every connection ends right after the login
  auto log = start(cfg("jpeg"));
  std::vector<moment> attempts;
  // Three attempts enclose two pauses of 3 s, at least 6 s in all, which is why this wait gets a
  // longer limit.
  ASSERT_TRUE(log.until(
      [&](const event& e) {
        if (e.line == "STATE|connecting") attempts.push_back(clock::now());
        return attempts.size() == 3;
      },
      15s))
      << log.dump();
  stop(log.w);
  ASSERT_TRUE(log.untilEnd());
  EXPECT_EQ(log.count(noPicture), 2) << log.dump();
  // No growing pause: 3 s after each failure (plus the failure's own short time).
  for (size_t i = 1; i < attempts.size(); i++) {
    // The times are taken when the predicate sees the line, not when the worker writes it, hence
    // the small tolerance below 3 s. A pause that doubled to 6 s would break the upper limit.
    double s = std::chrono::duration<double>(attempts[i] - attempts[i - 1]).count();
    EXPECT_GE(s, 2.95) << i;
    EXPECT_LT(s, 4.5) << i;
  }
}

TEST_F(CamPeer, StallInTheMiddleOfAFrame) {
  stream(json::array({{{"stall", 4000}}}));
  // Connects without the worker, so that the test can set a short read deadline of its own. The
  // login still has to be sent, since the peer starts its frames after it.
  auto t = openTLS({}, "127.0.0.1", 6000, 5s, false);
  ASSERT_TRUE(t) << t.err;
  ASSERT_FALSE(t.c->write(camLoginPkt(code)));
  t.c->setReadDeadline(clock::now() + 500ms);
  bufSource src(*t.c);
  auto f = readCamFrame(src);
  EXPECT_EQ(f.err.k, netErr::timeout) << f.err.text;
  // Ties the error of a single read to the line the worker would report for it.
  EXPECT_EQ("ERR|" + camReadMsg(f.err), noPicture);
}

TEST_F(CamPeer, CancelWhileWaitingForAFrameEndsQuietly) {
  stream(json::array());
  auto log = start(cfg("jpeg"));
  ASSERT_TRUE(log.untilLine("STATE|connected")) << log.dump();
  // Gives the worker time to settle into its read, so that the stop has to interrupt a blocked
  // wait.
  std::this_thread::sleep_for(200ms);
  auto t0 = clock::now();
  stop(log.w);
  ASSERT_TRUE(log.untilEnd(2s));
  EXPECT_LT(clock::now() - t0, 1s);
  EXPECT_EQ(log.count("ERR"), 0) << log.dump();
}

TEST_F(CamPeer, ServiceDetection) {
  // Nothing on either port: one message per round, no type, no connection state.
  {
    auto log = start(cfg("auto"));
    ASSERT_TRUE(log.untilLine("ERR|")) << log.dump();
    stop(log.w);
    ASSERT_TRUE(log.untilEnd(2s));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"ERR|Kamera nicht erreichbar (Port 6000/322) - Drucker an, LAN Mode "
                                       "Liveview an, gleiches Netz?"});
  }
  // Only 322: a video printer, handed to the video path.
  int video = peers.need({{"cmd", "tcp"}, {"mode", "silent"}, {"port", 322}})["id"];
  {
    camCfg c = cfg("auto");
    std::string handed;
    // The lambda is mutable because it sets the video function on its own copy of the settings;
    // handed is only read after the worker has ended.
    auto log = tvt::run("cam", [&handed, c](std::stop_token ctx, out o) mutable {
      c.video = [&handed](std::stop_token, const out& o, const camCfg& k) {
        handed = k.ip;
        o.line("ERR|STOP|video");
      };
      runCamera(ctx, o, c);
    });
    // No stop is sent: after the video function's ERR|STOP| line the worker must end by itself
    // instead of starting another round.
    ASSERT_TRUE(log.untilEnd());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CAMTYPE|rtsp", "ERR|STOP|video"}));
    EXPECT_EQ(handed, "127.0.0.1");
  }
  // Without ffmpeg the video path ends for good.
  {
    auto log = start(cfg("rtsp"));
    ASSERT_TRUE(log.untilEnd());
    // The type is given here, so no detection runs and no CAMTYPE line comes first.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].substr(0, 9), "ERR|STOP|");
  }
  // Both ports: the frame stream is preferred.
  stream(json::array({{{"jpeg", 1000}}}));
  {
    auto log = start(cfg("auto"));
    ASSERT_TRUE(log.untilLine("FRAME")) << log.dump();
    stop(log.w);
    ASSERT_TRUE(log.untilEnd());
    // The silent listener on 322 is still open from above. The detected type is reported before
    // the connection starts.
    EXPECT_EQ(log.lines()[0], "CAMTYPE|jpeg");
    EXPECT_EQ(log.lines()[1], "STATE|connecting");
  }
  peers.need({{"cmd", "stop"}, {"id", video}});
}
