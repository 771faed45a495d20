// The video path with a real ffmpeg (Debian's natively, the Windows build under Wine) against the
// printer's RTSPS stream on port 322 (tools/printer-sim/rtsps.py through the peers).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "app/workers.h"
#include "camera/video.h"
#include "events.h"
#include "peers.h"
#include "printer/lan.h"
#include "proclist.h"

using namespace tv;
using tvt::json;

namespace {

std::string testFfmpeg() {
  const char* e = std::getenv("TV_FFMPEG");
  return e && *e ? e : TV_TEST_FFMPEG;
}

// Every ffmpeg the worker starts: its arguments, its input and process id, and all its error output.
struct spawns {
  std::mutex mu;
  std::vector<std::vector<std::string>> args;
  std::vector<std::string> inputs;
  std::vector<uint32_t> pids;
  std::string errors;
  size_t count() {
    std::lock_guard g(mu);
    return args.size();
  }
  bool argsHold(size_t i, std::string_view text) {
    std::lock_guard g(mu);
    for (auto& a : args.at(i))
      if (a.find(text) != std::string::npos) return true;
    return false;
  }
  std::string input(size_t i) {
    std::lock_guard g(mu);
    return inputs.at(i);
  }
  std::string errorOutput() {
    std::lock_guard g(mu);
    return errors;
  }
  bool anyRuns() {
    std::lock_guard g(mu);
    for (auto p : pids)
      if (tvt::ffmpegRuns(p)) return true;
    return false;
  }
};

struct VideoPeer : tvt::peerTest {
  std::shared_ptr<spawns> seen = std::make_shared<spawns>();
  void SetUp() override {
    tvt::peerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(std::filesystem::exists(testFfmpeg())) << testFfmpeg() << " is missing (tools/test.sh fetches it)";
    peers.lease();  // 322 is fixed
  }
  int server(bool stall = false) {
    return peers.need({{"cmd", "rtsps"}, {"port", 322}, {"code", "12345678"}, {"stall", stall}})["id"];
  }
  camCfg cfg(std::string code = "12345678") {
    camCfg c;
    c.ip = "127.0.0.1";
    c.code = std::move(code);
    c.camType = tv::camKind::video;
    c.ffmpeg = testFfmpeg();
    c.noData = 20s;
    c.runPause = 200ms;
    c.spawn = [s = seen](const procSpec& launch) {
      procSpec l = launch;
      l.errSink = [s, sink = launch.errSink](std::span<const uint8_t> b) {
        {
          std::lock_guard g(s->mu);
          s->errors.append(b.begin(), b.end());
        }
        sink(b);
      };
      auto r = startProc(l);
      std::lock_guard g(s->mu);
      s->args.push_back(launch.args);
      s->inputs.push_back(launch.input);
      if (r.p) s->pids.push_back(r.p->pid());
      return r;
    };
    return c;
  }
  static tvt::eventLog start(camCfg c) {
    return tvt::run("cam", [c](std::stop_token ctx, out o) { runCamera(ctx, o, c); });
  }
  // Cancels the worker: it ends at once, and so does its ffmpeg.
  void cancelAndCheck(tvt::eventLog& log) {
    auto t0 = clock::now();
    stop(log.w);
    ASSERT_TRUE(log.untilEnd(3s)) << log.dump();
    EXPECT_LT(clock::now() - t0, 2s);
    EXPECT_FALSE(seen->anyRuns()) << "an ffmpeg is left";
  }
};

}  // namespace

TEST_F(VideoPeer, PicturesFromTheStream) {
  int id = server();
  auto log = start(cfg());
  int frames = 0;
  ASSERT_TRUE(log.until(
      [&](const event& e) {
        if (e.line != "FRAME") return false;
        EXPECT_TRUE(e.img && e.img->size() > 1000 && (*e.img)[0] == 0xFF && (*e.img)[1] == 0xD8 &&
                    e.img->back() == 0xD9);
        if (e.img) {
          EXPECT_EQ(jpegSize(*e.img), (pixSize{320, 240}));
        }
        return ++frames == 3;
      },
      60s))
      << log.dump();
  // The access code never stands on ffmpeg's command line: the address comes on its input. Debian's 5.1
  // takes the list with its option lines at once; the Windows 4.1 build refuses them once.
  const std::string url = rtspUrl("127.0.0.1", "12345678");
  ASSERT_GE(seen->count(), 1u);
  for (size_t i = 0; i < seen->count(); i++) {
    EXPECT_FALSE(seen->argsHold(i, "12345678")) << i;
    EXPECT_NE(seen->input(i).find("file '" + url + "'"), std::string::npos) << seen->input(i);
  }
  auto lines = log.lines();
  EXPECT_EQ(lines[0], "STATE|connecting");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "STATE|connected"), 1);
  EXPECT_EQ(log.count("ERR"), 0) << log.dump();

  // The server ends the session: the run ends with a message, and the next one takes the form that worked.
  size_t before = seen->count();
  peers.need({{"cmd", "video"}, {"id", id}, {"do", "close"}});
  ASSERT_TRUE(log.untilLine("ERR|ffmpeg beendet", 30s)) << log.dump();
  ASSERT_TRUE(log.untilLine("FRAME", 60s)) << log.dump();
  EXPECT_EQ(seen->count(), before + 1);
  EXPECT_EQ(seen->input(before), seen->input(before - 1));
  cancelAndCheck(log);
}

// Pictures at the size the window shows them: ffmpeg is asked for that size, started again once a new
// size has stayed and differs by more than a quarter, and a snapshot gets one picture at the stream's
// full size, after which the pictures come small again.
TEST_F(VideoPeer, PicturesAtTheShownSize) {
  server();  // 320 x 240
  auto c = cfg();
  c.fps = 10;
  c.ask = std::make_shared<videoAsk>();
  c.ask->shown({160, 160}, clock::now() - videoSizeSettle);
  auto log = start(c);
  // The size of the next picture posted as kind.
  auto next = [&](std::string_view kind) {
    pixSize got;
    bool ok = log.until(
        [&](const event& e) {
          if (e.line != kind || !e.img) return false;
          got = jpegSize(*e.img);
          return true;
        },
        60s);
    EXPECT_TRUE(ok) << log.dump();
    return got;
  };
  EXPECT_EQ(next("FRAME"), (pixSize{160, 120}));
  const size_t first = seen->count();
  EXPECT_TRUE(seen->argsHold(first - 1, "min(iw,160)"));

  // Shrunk by more than a quarter: a new run once the size has stayed, without a pause or a message.
  c.ask->shown({100, 100}, clock::now());
  EXPECT_EQ(next("FRAME"), (pixSize{160, 120})) << "the running ffmpeg goes on until the size has stayed";
  for (pixSize got; (got = next("FRAME")) != pixSize{100, 75};) EXPECT_EQ(got, (pixSize{160, 120}));
  EXPECT_EQ(seen->count(), first + 1);
  // A step of less than a quarter keeps the running ffmpeg.
  c.ask->shown({120, 120}, clock::now() - videoSizeSettle);
  for (int i = 0; i < 10; i++) EXPECT_EQ(next("FRAME"), (pixSize{100, 75}));
  EXPECT_EQ(seen->count(), first + 1);

  // A snapshot: one picture at full size, then small ones again.
  EXPECT_TRUE(c.ask->wantFull());
  EXPECT_EQ(next("FULL"), (pixSize{320, 240}));
  EXPECT_FALSE(seen->argsHold(first + 1, "scale"));
  EXPECT_EQ(next("FRAME"), (pixSize{100, 75}));
  EXPECT_EQ(seen->count(), first + 3);
  EXPECT_EQ(log.count("FULL"), 1);

  // An area larger than the stream, now that its size is known: its own size, and no full picture to ask
  // for, since the pictures are full ones.
  c.ask->shown({1000, 1000}, clock::now() - videoSizeSettle);
  for (pixSize got; (got = next("FRAME")) != pixSize{320, 240};) EXPECT_EQ(got, (pixSize{100, 75}));
  EXPECT_FALSE(seen->argsHold(seen->count() - 1, "scale"));
  EXPECT_FALSE(c.ask->wantFull());
  EXPECT_EQ(log.count("ERR"), 0) << log.dump();
  cancelAndCheck(log);
}

#ifndef _WIN32
// A build that cannot read the address from a list gets it on its command line, with "-tls_verify 0"
// for builds from 6.x on and without it for the ones before. Played by a wrapper that refuses the list
// and hands the rest to Debian's ffmpeg, dropping the option when it plays a newer build.
TEST_F(VideoPeer, ABuildWithoutTheList) {
  server();
  auto dir = std::filesystem::temp_directory_path() / ("tv-other-ffmpeg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (bool newer : {true, false}) {
    auto wrapper = dir / (newer ? "newer" : "older");
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "for a; do\n"
                              "  shift\n"
                              "  if [ \"$a\" = concat ]; then echo \"Unknown input format: 'concat'\" >&2; exit 1; fi\n"
                              "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                           << (newer ? "  if [ \"$a\" = -tls_verify ]; then skip=1; continue; fi\n" : "")
                           << "  set -- \"$@\" \"$a\"\n"
                              "done\n"
                              "exec '"
                           << testFfmpeg() << "' \"$@\"\n";
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    seen = std::make_shared<spawns>();
    auto c = cfg();
    c.ffmpeg = wrapper.string();
    auto log = start(c);
    int frames = 0;
    bool got = log.until([&](const event& e) { return e.line == "FRAME" && ++frames == 3; }, 60s);
    ASSERT_TRUE(got) << log.dump();
    ASSERT_EQ(seen->count(), newer ? 2u : 3u);
    EXPECT_FALSE(seen->input(0).empty());
    EXPECT_TRUE(seen->input(1).empty());
    EXPECT_TRUE(seen->argsHold(1, "-tls_verify"));
    if (!newer) {
      EXPECT_FALSE(seen->argsHold(2, "-tls_verify"));
    }
    EXPECT_EQ(log.count("ERR"), 0) << log.dump();
    cancelAndCheck(log);
  }
  std::filesystem::remove_all(dir);
}
#endif

TEST_F(VideoPeer, WrongAccessCode) {
  server();
  const std::string code = "wr0ng@c/de";
  auto log = start(cfg(code));
  ASSERT_TRUE(log.untilLine("ERR|", 30s)) << log.dump();
  EXPECT_EQ(log.lines().back(), "ERR|ffmpeg beendet: Videostream: Access Code falsch?");
  // The next run follows after the pause.
  const int states = log.count("STATE|");
  ASSERT_TRUE(
      log.until([&](const event& e) { return e.line == "STATE|connecting" && log.count("STATE|") == states + 1; }, 10s))
      << log.dump();
  cancelAndCheck(log);
  // ffmpeg names the address, access code and all, in its error output; what the worker takes from it
  // shows the code nowhere, neither as typed nor percent-encoded.
  const std::string raw = seen->errorOutput();
  ASSERT_NE(raw.find(escapeData(code)), std::string::npos) << raw;
  const std::string masked = maskSecrets(raw, code);
  for (const std::string& text : {masked, ffmpegEnded(raw, code).last}) {
    EXPECT_EQ(text.find(code), std::string::npos) << text;
    EXPECT_EQ(text.find(escapeData(code)), std::string::npos) << text;
  }
  for (auto& l : log.lines()) {
    EXPECT_EQ(l.find(code), std::string::npos) << l;
    EXPECT_EQ(l.find(escapeData(code)), std::string::npos) << l;
  }
}

TEST_F(VideoPeer, StalledStream) {
  server(true);
  auto c = cfg();
  c.noData = 3s;
  auto log = start(c);
  auto t0 = clock::now();
  ASSERT_TRUE(log.untilLine("ERR|", 30s)) << log.dump();
  EXPECT_EQ(log.lines().back(), "ERR|Kein Bild aus dem Videostream (20 s) - LAN Mode Liveview an?");
  EXPECT_GE(clock::now() - t0, 3s);
  for (int i = 0; i < 100 && seen->anyRuns(); i++) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(seen->anyRuns()) << "the stalled ffmpeg is left";
  // Cancelled while the next ffmpeg waits for pictures.
  const int states = log.count("STATE|");
  ASSERT_TRUE(
      log.until([&](const event& e) { return e.line == "STATE|connecting" && log.count("STATE|") == states + 1; }, 10s))
      << log.dump();
  std::this_thread::sleep_for(500ms);
  cancelAndCheck(log);
  EXPECT_EQ(log.count("FRAME"), 0);
}

TEST_F(VideoPeer, ConnectionTestAndDetection) {
  server();
  // Port 6000 closed, 322 open: a video printer.
  probeCfg p;
  p.ip = "127.0.0.1";
  p.code = "12345678";
  p.serial = "ABC123";
  p.ffmpeg = testFfmpeg();
  auto probe = [](probeCfg c) {
    auto log = tvt::run("probe", [c](std::stop_token ctx, out o) { runProbe(ctx, o, c); });
    EXPECT_TRUE(log.untilEnd(40s));
    auto l = log.lines();
    return l.empty() ? std::string() : l[0].substr(0, l[0].rfind('|'));
  };
  EXPECT_EQ(probe(p), "PROBE|ok:Videostream-Drucker (Port 322) erkannt - Bild über ffmpeg");
  p.ffmpeg.clear();
  p.camType = tv::camKind::video;
  EXPECT_EQ(probe(p), "PROBE|warn:Videostream-Drucker (Port 322) erkannt - für das Bild ffmpeg.exe angeben");
  // The camera worker detects it and shows its pictures.
  auto c = cfg();
  c.camType = tv::camKind::automatic;
  auto log = start(c);
  ASSERT_TRUE(log.untilLine("FRAME", 60s)) << log.dump();
  EXPECT_EQ(log.lines()[0], "CAMTYPE|rtsp");
  cancelAndCheck(log);
}

TEST(Video, NoUsableFfmpeg) {
  camCfg c;
  c.ip = "127.0.0.1";
  c.code = "12345678";
  c.camType = tv::camKind::video;
  c.runPause = 100ms;
  for (std::string missing : {std::string(), std::string(TV_SOURCE_DIR) + "/no/such/ffmpeg"}) {
    c.ffmpeg = missing;
    auto log = tvt::run("cam", [c](std::stop_token ctx, out o) { runCamera(ctx, o, c); });
    ASSERT_TRUE(log.untilEnd());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERR|STOP|Dieser Drucker sendet einen Videostream - dafür "
                                                    "ffmpeg.exe in den Einstellungen angeben"});
  }
  // A file that is not a program: every run fails to start, and the worker keeps trying.
  c.ffmpeg = std::string(TV_SOURCE_DIR) + "/README.md";
  auto log = tvt::run("cam", [c](std::stop_token ctx, out o) { runCamera(ctx, o, c); });
  ASSERT_TRUE(log.until([&](const event&) { return log.count("ERR|") == 2; })) << log.dump();
  stop(log.w);
  ASSERT_TRUE(log.untilEnd());
  auto lines = log.lines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "STATE|connecting");
  EXPECT_EQ(lines[1].rfind("ERR|ffmpeg startet nicht: ", 0), 0u) << lines[1];
  EXPECT_GT(lines[1].size(), 30u) << lines[1];
}
