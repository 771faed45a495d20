// The main window's client area painted off-screen from a real engine: a camera frame fed through the
// event queue, a stopped picture, every placeholder, the title-bar buttons and the status overlay. Each
// picture is kept under build/…/artefacts.
#include <gtest/gtest.h>

#include <functional>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "surface.h"
#include "ui/mainwin.h"
#include "view/mainview.h"
#include "view/overlay.h"

using namespace tv;
using tvt::rgb;
using tvt::surface;

namespace {

constexpr int W = 560, H = 346;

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
  // Paints the window of a fresh engine, set up by setup: one row of a table, free of the others.
  void paintFresh(surface& sf, const std::function<void(settings&, engine&)>& setup) {
    settings s2;
    s2.prn.push_back(newPrinter("Werkstatt P1S"));
    engine e2{s2};
    e2.nowFn = [this] { return t; };
    theEngine = &e2;
    view() = mainView{};
    setup(s2, e2);
    paint(sf);
    theEngine = &e;
  }
};

}  // namespace

TEST_F(MainWindow, CameraFrameFromTheQueueIsLetterboxedAndDecodedOnce) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.wCam = std::make_shared<worker>();
  e.wCam->kind = "cam";
  e.iCam = tv::linkState::connected;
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

  // A status without a new picture repaints without scaling the picture again, also one shown at about
  // its own size (400 x 300 in 410.67 x 308), until the picture or the window's size changes.
  auto nearSize = tvt::encode(400, 300, L"jpeg", [](int, int) { return 0x2080FFu; });
  postEvent(e.wCam, "FRAME", std::make_shared<const bytes>(nearSize), false);
  dispatchEvents();
  paint(sf);
  const HBITMAP scaled = view().frameImage.small;
  ASSERT_NE(scaled, nullptr);
  const int shownW = roundHalf(308.0 * 400 / 300 * dpiScale);
  EXPECT_EQ(view().frameImage.smallW, shownW);
  e.st["st"] = "RUNNING";
  e.st["pct"] = "42";
  e.haveSt = true;
  e.stAt = t;
  paint(sf);
  EXPECT_EQ(view().frameImage.small, scaled);
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 274), d(32 + 100)), 0x2080FF, 24));
  surface larger(d(W + 100), d(H + 56));
  larger.draw([](canvas& c) { paintMain(c, W + 100, H + 56); });
  EXPECT_NE(view().frameImage.smallW, shownW) << "a new size is scaled anew";
}

TEST_F(MainWindow, StoppedPictureIsDarkenedWithItsReason) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.wCam = std::make_shared<worker>();
  e.iCam = tv::linkState::failed;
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
      {L"ph01-pause.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.studioPause = true;
       },
       col::amber},
      {L"ph02-not-set-up.png", [](settings&, engine&) {}, col::green},
      {L"ph03-camera-off.png",
       [&](settings& s, engine&) {
         lan(s);
         s.cur().camOn = false;
       },
       col::grey},
      {L"ph04-ha-missing.png",
       [&](settings& s, engine&) {
         lan(s);
         s.cur().imgSrc = tv::picSource::ha;
       },
       col::amber},
      {L"ph05-ha-error.png",
       [&](settings& s, engine& e) {
         ha(s);
         s.cur().imgSrc = tv::picSource::ha;
         e.iHa = tv::linkState::failed;
         e.haMsg = "HTTP 401: Token abgelehnt";
       },
       col::red},
      {L"ph06-ha-fetching.png",
       [&](settings& s, engine& e) {
         ha(s);
         e.wHa = std::make_shared<worker>();
       },
       col::amber},
      {L"ph07-liveview-off.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.st["cam"] = "off";
       },
       col::amber},
      {L"ph08-camera-stopped.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.camStop = true;
         e.camMsg = "Access Code falsch";
       },
       col::amber},
      {L"ph09-away.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.src = tv::road::cloud;
       },
       col::blue},
      {L"ph10-camera-error.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.iCam = tv::linkState::failed;
         e.camMsg = "keine Antwort";
       },
       col::red},
      {L"ph11-waiting.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.iCam = tv::linkState::connected;
         e.camTypeNow = tv::camKind::video;
       },
       col::amber},
      {L"ph12-connecting.png",
       [&](settings& s, engine& e) {
         lan(s);
         e.iCam = tv::linkState::connecting;
       },
       col::amber},
      {L"ph13-no-code.png",
       [](settings& s, engine&) {
         s.token = "cloud-token";
         s.cur().ip = "10.0.0.2";
       },
       col::amber},
  };
  for (const auto& r : rows) {
    surface sf(d(W), d(H));
    paintFresh(sf, r.setup);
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
  e.coverLoad(std::make_shared<const bytes>(png), road::cloud, "Benchy");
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
  e.coverLoad(std::make_shared<const bytes>(bytes(300, 0x42)), road::cloud, "Benchy");
  paint(sf);
  EXPECT_FALSE(e.cover);
  EXPECT_EQ(e.covMsg, "Bild nicht lesbar");
  EXPECT_FALSE(view().coverImage);
  paint(sf);
  EXPECT_EQ(view().coverSeqSeen, e.coverSeq);
}

namespace {

// A printer in the home network with a fresh status.
void printing(settings& s, engine& e, moment t, statusMap st) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.haveSt = true;
  e.stAt = t;
  e.st = std::move(st);
}

constexpr double iw = W - 12, ih = H - 38;  // the picture area

}  // namespace

TEST_F(MainWindow, TitleBarButtonsShowTheirState) {
  struct row {
    const char* name;
    std::function<void(settings&, engine&)> setup;
    const char* button;
    argb glyph;
    argb cell;  // background of the button's cell
  } rows[] = {
      {"pinned", [](settings& s, engine&) { s.onTop = true; }, "pin", col::green, col::bg},
      {"not pinned", [](settings& s, engine&) { s.onTop = false; }, "pin", col::muted, col::bg},
      {"overlay off", [](settings& s, engine&) { s.overlay = tv::overlayMode::off; }, "ovl", col::muted, col::bg},
      {"overlay detailed", [](settings& s, engine&) { s.overlay = tv::overlayMode::detailed; }, "ovl", col::green,
       col::bg},
      {"light on", [](settings&, engine& e) { e.st["light"] = "on"; }, "light", col::amber, col::bg},
      {"light off", [](settings&, engine& e) { e.st["light"] = "off"; }, "light", col::muted, col::bg},
      {"cover view", [](settings&, engine& e) { e.forceCover = true; }, "view", col::green, col::bg},
      {"camera view", [](settings&, engine&) {}, "view", col::muted, col::bg},
      {"hovered", [](settings&, engine&) { view().hoverId = "set"; }, "set", col::white, col::hover},
      {"hovered while pinned",
       [](settings& s, engine&) {
         s.onTop = true;
         view().hoverId = "pin";
       },
       "pin", col::green, col::hover},
      {"hovered close", [](settings&, engine&) { view().hoverId = "close"; }, "close", col::white, col::red},
      {"another one hovered", [](settings&, engine&) { view().hoverId = "close"; }, "help", col::muted, col::bg},
  };
  for (const auto& r : rows) {
    surface sf(d(W), d(H));
    paintFresh(sf, r.setup);
    SCOPED_TRACE(r.name);
    int row = 0;
    while (std::string(titleButtons[size_t(row)].id) != r.button) row++;
    int x0 = d(btnX(row, W)), x1 = d(btnX(row, W) + btnW), y1 = d(btnH);
    EXPECT_GT(sf.count(rgb(r.glyph), 30, x0, 0, x1, y1), 8);
    for (argb other : {col::green, col::muted, col::amber, col::white}) {
      if (other != r.glyph && !(other == col::muted && r.glyph == col::white)) {
        EXPECT_EQ(sf.count(rgb(other), 30, x0, 0, x1, y1), 0) << std::hex << other;
      }
    }
    EXPECT_EQ(sf.at(x0 + 1, 1), rgb(r.cell)) << "cell background";
  }
}

TEST_F(MainWindow, CompactOverlayLineStateAndProgress) {
  printing(s, e, t, {{"st", "RUNNING"}, {"pct", "42"}, {"rem", "135"}, {"job", "Benchy"}});
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"overlay-compact.png");
  double sc = fScale(iw);
  // The band along the bottom of the picture area with light text, the state word in green at its right.
  EXPECT_GT(sf.count(rgb(col::text), 40, d(6 + 10), d(32 + ih - 26 * sc), d(6 + 300), d(32 + ih - 3 * sc)), 30);
  EXPECT_GT(sf.count(rgb(col::green), 40, d(6 + iw - 110 * sc), d(32 + ih - 26 * sc), d(6 + iw), d(32 + ih - 4 * sc)),
            15);
  // The bar: green up to 42 % of the width, the track after it.
  int bar = d(32 + ih - 1.5 * sc);
  EXPECT_EQ(sf.at(d(6 + 0.40 * iw), bar), rgb(col::green));
  EXPECT_NE(sf.at(d(6 + 0.44 * iw), bar), rgb(col::green));
  EXPECT_EQ(sf.count(rgb(col::green), 10, d(6 + 0.43 * iw), bar, d(6 + iw), bar + 1), 0);

  // Overlay off: none of it.
  s.overlay = tv::overlayMode::off;
  paint(sf);
  EXPECT_EQ(sf.count(rgb(col::green), 40, d(6), d(32 + ih - 26 * sc), d(6 + iw), d(32 + ih)), 0);
  // The status switched off for this printer: none of it either.
  s.overlay = tv::overlayMode::compact;
  s.cur().stOn = false;
  paint(sf);
  EXPECT_EQ(sf.count(rgb(col::green), 40, d(6), d(32 + ih - 26 * sc), d(6 + iw), d(32 + ih)), 0);
}

TEST_F(MainWindow, DetailedOverlayBadgeColourAndBarByState) {
  struct row {
    const char* st;
    const char* pct;
    int age;  // seconds
    argb colour;
    double bar;  // expected length as a share of the width
  } rows[] = {
      {"RUNNING", "42", 0, col::green, 0.42}, {"PAUSE", "60", 0, col::amber, 0.60},
      {"FAILED", "30", 0, col::red, 0},       {"FINISH", "100", 0, col::blue, 1.0},
      {"IDLE", "37", 0, col::muted, 0},       {"RUNNING", "42", 121, col::grey, 0.42},
  };
  double sc = fScale(iw);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.st << " " << r.age);
    printing(s, e, t - std::chrono::seconds(r.age), {{"st", r.st}, {"pct", r.pct}, {"job", "Benchy"}, {"tlay", "200"}});
    s.overlay = tv::overlayMode::detailed;
    surface sf(d(W), d(H));
    paint(sf);
    keep(sf, (L"overlay-detailed-" + tv::u16(r.st) + (r.age ? L"-stale" : L"") + L".png").c_str());
    // The state badge at the top right of the 71-unit band.
    double top = ih - 71 * sc + 7 * sc;
    EXPECT_GT(
        sf.count(rgb(r.colour), 6, d(6 + iw - 60 * sc), d(32 + top + 2), d(6 + iw - 12 * sc), d(32 + top + 18 * sc)),
        80);
    int bar = d(32 + ih - 1.5 * sc);
    if (r.bar > 0) {
      EXPECT_EQ(sf.at(d(6 + (r.bar - 0.02) * iw), bar), rgb(r.colour));
    }
    if (r.bar < 1) {
      EXPECT_EQ(sf.count(rgb(r.colour), 10, d(6 + (r.bar + 0.01) * iw), bar, d(6 + iw), bar + 1), 0);
    }
  }
}

TEST_F(MainWindow, AmsChipsWithTheirColoursAndTheActiveOneMarked) {
  const std::string amsl = "1.1,PLA,E8412B,0;1.2,PETG,1A1AFF,1;1.3,,FFFFFF,0;E,TPU,8C8C8C,0";
  printing(s, e, t,
           {{"st", "RUNNING"},
            {"pct", "42"},
            {"amsl", amsl},
            {"fil", "PETG"},
            {"col", "1A1AFFFF"},
            {"slot", "2"},
            {"ams", "1"}});
  s.overlay = tv::overlayMode::detailed;
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"overlay-ams.png");
  double sc = fScale(iw), px = 12 * sc - 1;
  auto chips = amsChips(amsl, 10 * sc, iw - 20 * sc, sc,
                        [px](std::string_view t, bool b) { return double(textW(t, b ? bold : regular, px)); });
  ASSERT_EQ(chips.size(), 4u);
  double row4 = ih - 91 * sc + 6 * sc + 60 * sc, c = 9 * sc, cy = row4 + 10 * sc;
  const argb fills[] = {0xFFE8412B, 0xFF1A1AFF, 0, 0xFF8C8C8C};
  for (size_t i = 0; i < chips.size(); i++) {
    SCOPED_TRACE(chips[i].label);
    uint32_t centre = sf.at(d(6 + chips[i].x + c / 2), d(32 + cy));
    if (fills[i]) EXPECT_TRUE(surface::similar(centre, rgb(fills[i]), 30)) << std::hex << centre;
    else EXPECT_LT(centre & 0xFF, 0x40u) << "an empty slot has only its ring";
    int ring = sf.count(rgb(col::green), 60, d(6 + chips[i].x - 1), d(32 + cy - c / 2 - 1), d(6 + chips[i].x + c + 1),
                        d(32 + cy + c / 2 + 1));
    if (i == 1) EXPECT_GT(ring, 6) << "the slot in use has a green ring";
    else EXPECT_EQ(ring, 0);
  }
  EXPECT_EQ(chips[0].label, "1 PLA");
  // The label of the slot in use is white, the others muted.
  EXPECT_GT(sf.count(0xFFFFFF, 30, d(6 + chips[1].x + c), d(32 + row4), d(6 + chips[2].x), d(32 + row4 + 20 * sc)), 10);
  EXPECT_EQ(sf.count(0xFFFFFF, 30, d(6 + chips[0].x + c), d(32 + row4), d(6 + chips[1].x), d(32 + row4 + 20 * sc)), 0);
  // The filament dot left of its text in row 3.
  double row3 = ih - 91 * sc + 6 * sc + 40 * sc;
  EXPECT_GT(sf.count(0x1A1AFF, 30, d(6 + iw - 150 * sc), d(32 + row3), d(6 + iw), d(32 + row3 + 20 * sc)), 15);
}

TEST_F(MainWindow, WithoutStatusOnlyAConnectionErrorShows) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  e.iMq = tv::linkState::failed;
  e.mqMsg = "Access Code falsch";
  surface sf(d(W), d(H));
  paint(sf);
  keep(sf, L"overlay-status-error.png");
  double sc = fScale(iw);
  auto red = [&] {
    return sf.count(rgb(col::red), 40, d(6 + 100), d(32 + ih - 30 * sc), d(6 + iw - 100), d(32 + ih - 10 * sc));
  };
  EXPECT_GT(red(), 20) << "\"Status: Access Code falsch\" near the bottom";
  e.mqMsg.clear();
  paint(sf);
  EXPECT_EQ(red(), 0);
}

TEST_F(MainWindow, NoSourceBadgeWithTheOverlayOffAndNoCover) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  s.cur().imgSrc = tv::picSource::ha;
  auto jpeg = tvt::encode(640, 360, L"jpeg", [](int, int) { return 0xFF8000u; });
  e.frame = std::make_shared<const bytes>(jpeg);
  e.frameSeq++;
  e.frameAt = t;
  e.imgVia = tv::road::ha;
  auto badgeText = [&](surface& sf) {
    return sf.count(rgb(col::muted), 50, d(6 + 8), d(32 + 8), d(6 + 250), d(32 + 28));
  };
  surface sf(d(W), d(H));
  s.overlay = tv::overlayMode::compact;
  paint(sf);
  EXPECT_GT(badgeText(sf), 20) << "with the overlay: \"Bild: Home Assistant\"";
  s.overlay = tv::overlayMode::off;
  paint(sf);
  keep(sf, L"main-overlay-off.png");
  EXPECT_EQ(badgeText(sf), 0);
  EXPECT_TRUE(surface::similar(sf.at(d(6 + 20), d(32 + 16)), 0xFF8000, 24));
}
