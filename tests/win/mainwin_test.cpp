// The main window's client area painted off-screen from a real engine: a camera frame fed through the
// event queue, a stopped picture, and every placeholder. Each picture is kept under build/…/artefacts.
#include <gtest/gtest.h>

#include <functional>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "surface.h"
#include "ui/mainwin.h"
#include "view/mainview.h"

using namespace tv;
using tvt::surface;

namespace {

constexpr int W = 560, H = 346;
constexpr uint32_t rgb(argb c) { return c & 0xFFFFFF; }

struct MainWindow : ::testing::Test {
  settings s;
  engine e{s};
  moment t = clock::now();

  static void SetUpTestSuite() { tvt::ensureGfx(); }
  void SetUp() override {
    s.prn.push_back(newPrinter("Werkstatt P1S"));
    e.nowFn = [this] { return t; };
    theEngine = &e;
    view() = mainView{};
    drainEvents();
    consumers().engineEvent = [this](const event& ev) { e.handle(ev); };
  }
  void TearDown() override {
    consumers() = eventConsumers{};
    view() = mainView{};
    theEngine = nullptr;
  }
  int d(double v) const { return int(v * dpiScale); }
  void paint(surface& sf) {
    sf.draw([](canvas& c) { paintMain(c, W, H); });
  }
  void keep(const surface& sf, const wchar_t* name) { sf.savePNG(tvt::artefactPath(name)); }
};

}  // namespace

TEST_F(MainWindow, CameraFrameFromTheQueueIsLetterboxedAndDecodedOnce) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.wCam = std::make_shared<worker>();
  e.wCam->kind = "cam";
  e.iCam = 2;
  // A 4:3 frame with a bright square in its middle, on an orange ground.
  auto jpeg = tvt::encode(640, 480, L"jpeg", [](int x, int y) {
    return (x > 220 && x < 420 && y > 140 && y < 340) ? 0xF0F0F0u : 0xFF8000u;
  });
  postEvent(e.wCam, "FRAME", std::make_shared<const bytes>(jpeg), false);
  dispatchEvents();
  ASSERT_EQ(e.frameSeq, 1);

  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"main-frame.png");
  EXPECT_DOUBLE_EQ(view().imageAspect, 640.0 / 480.0);
  // 548 x 308 image area; the 4:3 frame is 410.67 wide, centred: bands of 68.7 at each side.
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 20)), 0xFF8000, 24)) << std::hex << sf.at(d(280), d(52));
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 154)), 0xF0F0F0, 24));
  EXPECT_EQ(sf.at(d(6 + 30), d(32 + 154)), rgb(col::imageBg));
  EXPECT_EQ(sf.at(d(6 + 520), d(32 + 154)), rgb(col::imageBg));
  EXPECT_EQ(sf.at(d(3), d(200)), rgb(col::bg));
  EXPECT_EQ(sf.at(d(300), d(340)), rgb(col::bg)) << "bottom margin";

  // No new number, no new decode: the same image object stays.
  auto* decoded = view().frameImage.h;
  paint(sf);
  EXPECT_EQ(view().frameImage.h, decoded);
  // A frame that cannot be decoded keeps the last picture but counts as seen.
  postEvent(e.wCam, "FRAME", std::make_shared<const bytes>(bytes(500, 0x55)), false);
  dispatchEvents();
  paint(sf);
  EXPECT_EQ(view().frameSeqSeen, e.frameSeq);
  EXPECT_EQ(view().frameImage.h, decoded);
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 20)), 0xFF8000, 24));
}

TEST_F(MainWindow, StoppedPictureIsDarkenedWithItsReason) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.wCam = std::make_shared<worker>();
  e.iCam = 4;
  e.camMsg = "Verbindung verloren";
  auto jpeg = tvt::encode(640, 360, L"jpeg", [](int, int) { return 0xFF8000u; });
  postEvent(e.wCam, "FRAME", std::make_shared<const bytes>(jpeg), false);
  dispatchEvents();
  t += std::chrono::seconds(10);  // exactly 10 s: already stale
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"main-stale.png");
  // 0x99000000 over orange leaves 40 %.
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 250)), 0x663300, 10)) << std::hex << sf.at(d(280), d(282));
  // The badge at the top carries light text.
  EXPECT_GT(sf.count(0xE8EAED, 40, d(60), d(32 + 14), d(500), d(32 + 34)), 20);

  // While Bambu Studio pauses: no darkening, the pause badge instead (amber text).
  e.studioPause = true;
  paint(sf);
  keep(sf, L"main-paused.png");
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 250)), 0xFF8000, 24));
  EXPECT_GT(sf.count(rgb(col::amber), 40, d(60), d(32 + 40), d(500), d(32 + 60)), 10);
}

TEST_F(MainWindow, EveryPlaceholderShowsItsIconTitleAndButtons) {
  struct row {
    const wchar_t* file;
    std::function<void(settings&, engine&)> setup;
    argb icon;
  };
  auto lan = [](settings& s) {
    s.cur().ip = "192.168.1.50";
    s.cur().code = "12345678";
  };
  auto ha = [](settings& s) {
    s.haToken = "tok";
    s.haIn = "http://ha.local:8123";
    s.cur().haCam = "camera.p1s_kamera";
  };
  const row rows[] = {
      {L"ph01-pause.png", [&](settings& s, engine& e) { lan(s); e.studioPause = true; }, col::amber},
      {L"ph02-not-set-up.png", [](settings&, engine&) {}, col::green},
      {L"ph03-camera-off.png", [&](settings& s, engine&) { lan(s); s.cur().camOn = false; }, col::grey},
      {L"ph04-ha-missing.png", [&](settings& s, engine&) { lan(s); s.cur().imgSrc = 2; }, col::amber},
      {L"ph05-ha-error.png",
       [&](settings& s, engine& e) { ha(s); s.cur().imgSrc = 2; e.iHa = 4; e.haMsg = "HTTP 401: Token abgelehnt"; },
       col::red},
      {L"ph06-ha-fetching.png", [&](settings& s, engine& e) { ha(s); e.wHa = std::make_shared<worker>(); }, col::amber},
      {L"ph07-liveview-off.png", [&](settings& s, engine& e) { lan(s); e.st["cam"] = "off"; }, col::amber},
      {L"ph08-camera-stopped.png", [&](settings& s, engine& e) { lan(s); e.camStop = true; e.camMsg = "Access Code falsch"; },
       col::amber},
      {L"ph09-away.png", [&](settings& s, engine& e) { lan(s); e.src = "Cloud"; }, col::blue},
      {L"ph10-camera-error.png", [&](settings& s, engine& e) { lan(s); e.iCam = 4; e.camMsg = "keine Antwort"; }, col::red},
      {L"ph11-waiting.png", [&](settings& s, engine& e) { lan(s); e.iCam = 2; e.camTypeNow = "rtsp"; }, col::amber},
      {L"ph12-connecting.png", [&](settings& s, engine& e) { lan(s); e.iCam = 1; }, col::amber},
      {L"ph13-no-code.png", [](settings& s, engine&) { s.token = "cloud-token"; s.cur().ip = "10.0.0.2"; }, col::amber},
  };
  for (const auto& r : rows) {
    settings s2;
    s2.prn.push_back(newPrinter("Werkstatt P1S"));
    engine e2{s2};
    e2.nowFn = [this] { return t; };
    theEngine = &e2;
    view() = mainView{};
    r.setup(s2, e2);
    surface sf(d(W), d(H));
    sf.draw([](canvas& c) { paintMain(c, W, H); });
    keep(sf, r.file);
    SCOPED_TRACE(testing::Message() << tv::u8(r.file));
    // The large camera icon in the row's colour, the title in light text below it.
    double g = 54, top = placeholderTop(308, fScale(548), false) + 32;
    EXPECT_GT(sf.count(rgb(r.icon), 30, d(6 + 200), d(top), d(6 + 348), d(top + 1.25 * g)), 15);
    EXPECT_GT(sf.count(rgb(col::text), 60, d(16), d(top + 1.3 * g), d(550), d(top + 1.3 * g + 24)), 20);
    // The nine title-bar buttons: muted icon pixels in each cell (the overlay button is green: overlay on).
    for (int i = 0; i < 9; i++) {
      double x = btnX(i, W);
      int muted = sf.count(rgb(col::muted), 60, d(x), 0, d(x + btnW), d(btnH));
      int green = sf.count(rgb(col::green), 60, d(x), 0, d(x + btnW), d(btnH));
      EXPECT_GT(muted + green, 3) << "button row " << i;
    }
    // Printer name in the title bar.
    EXPECT_GT(sf.count(rgb(col::text), 60, d(42), 0, d(160), d(32)), 20);
  }
}

TEST_F(MainWindow, NoticeShowsForAMomentAndTheHoveredCloseButtonTurnsRed) {
  toastShow("Snapshot gespeichert");
  view().hoverId = "close";
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"main-notice.png");
  EXPECT_GT(sf.count(rgb(col::green), 30, d(150), d(32 + 14), d(410), d(32 + 34)), 200) << "green notice badge";
  EXPECT_GT(sf.count(rgb(col::red), 10, d(btnX(0, W)), 0, d(W), d(btnH)), 400);
  t += std::chrono::milliseconds(1800);
  paint(sf);
  EXPECT_TRUE(view().noteText.empty());
  EXPECT_LT(sf.count(rgb(col::green), 30, d(150), d(32 + 14), d(410), d(32 + 34)), 10);
}

TEST_F(MainWindow, CoverPictureWithItsCaptionAndABrokenCoverReported) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  s.token = "cloud-token";
  s.cur().serial = "01S00A000000001";
  auto png = tvt::encode(300, 300, L"png", [](int, int) { return 0x3B9EFFu; });
  e.coverLoad(std::make_shared<const bytes>(png), "Cloud", "Benchy");
  ASSERT_TRUE(e.coverShown());
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"main-cover.png");
  // Cover ground at the sides, the picture (scale capped at 3, fitted into the room left) in the middle.
  EXPECT_EQ(sf.at(d(6 + 20), d(32 + 150)), rgb(col::coverBg));
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 150)), 0x3B9EFF, 8));
  // The source badge at the top left with muted text.
  EXPECT_GT(sf.count(rgb(col::muted), 60, d(6 + 8), d(32 + 8), d(6 + 300), d(32 + 28)), 20);

  // A cover that cannot be decoded is handed back to the engine once.
  e.coverLoad(std::make_shared<const bytes>(bytes(300, 0x42)), "Cloud", "Benchy");
  paint(sf);
  EXPECT_FALSE(e.cover);
  EXPECT_EQ(e.covMsg, "Bild nicht lesbar");
  EXPECT_FALSE(view().coverImage);
  paint(sf);
  EXPECT_EQ(view().coverSeqSeen, e.coverSeq);
}
