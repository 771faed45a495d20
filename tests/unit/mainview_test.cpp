// What the main window shows, decided without a window: placeholders, dots, badges and layout.
#include <gtest/gtest.h>

#include <functional>

#include "engine/engine.h"
#include "view/mainview.h"

using namespace tv;

namespace {

// An engine on its own settings with a clock the test moves.
struct scene {
  // Must stay declared before the engine: members are initialised in declaration order, and the
  // engine is built from these settings and sees later changes to them.
  settings s;
  engine e{s};
  // Starting 100 hours after the clock's zero makes a timestamp left at its default {} very old
  // instead of current.
  moment t = moment{} + std::chrono::hours(100);
  scene() {
    s.prn.push_back(newPrinter("Werkstatt"));
    // The lambda holds this scene's address, so a copied scene would still read the clock of the
    // one it was copied from. Pass scenes by reference.
    e.nowFn = [this] { return t; };
  }
  printer& p() { return s.cur(); }
  void lan() {
    p().ip = "192.168.1.50";
    p().code = "12345678";
  }
  void haReady() {
    s.haToken = "tok";
    s.haIn = "http://ha.local:8123";
    p().haCam = "camera.p1s_kamera";
  }
};
// gtest builds a new fixture for each test, so settings and engine state never carry over between
// tests.
struct view : ::testing::Test, scene {};

}  // namespace

// Several scenes satisfy more than one condition on purpose, so the table also fixes the order in
// which placeholderFor tests them. Moving a check there can change the text of a scene that looks
// unrelated.
TEST_F(view, PlaceholderFirstMatchingRowWins) {
  struct row {
    const char* name;
    std::function<void(scene&)> setup;
    argb colour;
    std::string title, sub;
  };
  const row rows[] = {
      {"pause",
       [](scene& v) {
         v.lan();
         v.e.studioPause = true;
       },
       col::amber, "Pausiert – Bambu Studio läuft", "Tarvolin verbindet sich wieder, sobald Bambu Studio beendet ist"},
      {"new", [](scene&) {}, col::green, "Noch nicht eingerichtet", "Einstellungen öffnen: Zahnrad oben oder F2"},
      {"cloud token only counts as set up",
       [](scene& v) {
         // The token takes the place of an address and access code here: the scene gets past "Noch
         // nicht eingerichtet" and reaches the camera switch.
         v.s.token = "cloud-token";
         v.p().camOn = false;
       },
       col::grey, "Kamera ausgeschaltet", "für diesen Drucker – Einstellungen › Drucker"},
      {"camera off",
       [](scene& v) {
         v.lan();
         v.p().camOn = false;
       },
       col::grey, "Kamera ausgeschaltet", "für diesen Drucker – Einstellungen › Drucker"},
      {"ha only, not set up",
       [](scene& v) {
         v.lan();
         v.p().imgSrc = tv::picSource::ha;
       },
       col::amber, "Home Assistant nicht eingerichtet", "Adresse, Token und Kamera in den Einstellungen eintragen"},
      {"ha error",
       [](scene& v) {
         v.haReady();
         // The same picture source as in the row before, but haReady fills in token, address and
         // camera, so the fetch error shows instead of the setup hint.
         v.p().imgSrc = tv::picSource::ha;
         v.e.iHa = tv::linkState::failed;
         v.e.haMsg = "HTTP 401";
       },
       col::red, "Kein Bild von Home Assistant", "HTTP 401"},
      {"ha fetching",
       [](scene& v) {
         v.haReady();
         v.e.wHa = std::make_shared<worker>();
         v.e.iHa = tv::linkState::connecting;
       },
       col::amber, "Hole Bild über Home Assistant …", "camera.p1s_kamera"},
      {"liveview off",
       [](scene& v) {
         v.lan();
         // The camera link has failed as well, which alone would give the red "Keine Verbindung
         // zur Kamera". The printer's own "off" report has to win.
         v.e.st["cam"] = "off";
         v.e.iCam = tv::linkState::failed;
       },
       col::amber, "LAN Mode Liveview ist aus", "Am Drucker einschalten, dann kommt das Bild"},
      {"camera stopped",
       [](scene& v) {
         v.lan();
         v.e.camStop = true;
         v.e.camMsg = "Access Code falsch";
       },
       col::amber, "Kein Kamerabild", "Access Code falsch"},
      {"away",
       [](scene& v) {
         v.lan();
         // A status that arrives through the cloud while the camera link fails is read as being
         // away, so the result is blue and not a red error.
         v.e.src = tv::road::cloud;
         v.e.iCam = tv::linkState::failed;
       },
       col::blue, "Unterwegs – kein Kamerabild", "Bild von unterwegs: Home Assistant in den Einstellungen eintragen"},
      {"away with ha",
       [](scene& v) {
         v.lan();
         // With Home Assistant set up the title stays the same, and only the second line changes,
         // from a setup hint to a note that no picture is coming.
         v.haReady();
         v.e.src = tv::road::ha;
       },
       col::blue, "Unterwegs – kein Kamerabild", "Home Assistant liefert gerade kein Bild"},
      {"camera error",
       [](scene& v) {
         v.lan();
         v.e.iCam = tv::linkState::failed;
         // A failed link appends the retry note to the message. The stopped camera above shows its
         // message alone.
         v.e.camMsg = "keine Antwort";
       },
       col::red, "Keine Verbindung zur Kamera", "keine Antwort · neuer Versuch läuft"},
      {"waiting, video",
       [](scene& v) {
         v.lan();
         v.e.iCam = tv::linkState::connected;
         // Both waiting rows share the title; the camera kind only picks the second line.
         v.e.camTypeNow = tv::camKind::video;
       },
       col::amber, "Verbunden – warte auf Bild …", "Videostream startet (ffmpeg) …"},
      {"waiting, frames",
       [](scene& v) {
         v.lan();
         v.e.iCam = tv::linkState::connected;
       },
       col::amber, "Verbunden – warte auf Bild …", "Der Drucker liefert nicht immer sofort ein Bild"},
      {"connecting",
       [](scene& v) {
         v.lan();
         v.e.iCam = tv::linkState::connecting;
       },
       col::amber, "Verbinde mit 192.168.1.50 …", ""},
      {"no code",
       [](scene& v) {
         v.s.token = "cloud-token";
         // An address without an access code names the code as missing. The last row lacks both
         // and asks for the address, so the address is checked first.
         v.p().ip = "10.0.0.2";
       },
       col::amber, "Noch kein Kamerabild", "Access Code fehlt (Einstellungen)"},
      {"no address", [](scene& v) { v.s.token = "cloud-token"; }, col::amber, "Noch kein Kamerabild",
       "Warte auf die Drucker-IP aus der Bambu-Cloud …"},
  };
  for (const auto& r : rows) {
    // A new scene for each row keeps one setup from leaking into the next.
    scene v;
    r.setup(v);
    auto ph = placeholderFor(v.e);
    EXPECT_EQ(ph.title, r.title) << r.name;
    EXPECT_EQ(ph.sub, r.sub) << r.name;
    EXPECT_EQ(ph.colour, r.colour) << r.name;
  }
}

TEST_F(view, DotsAndTheirTooltips) {
  lan();
  e.iCam = tv::linkState::running;
  e.iMq = tv::linkState::running;
  e.lanSt = t;
  // The test clock stands still unless moved, so this age is exactly 11 s and the limit can be
  // tested to the millisecond.
  e.frameAt = t - std::chrono::seconds(11);
  auto d = dotInfo(e);
  EXPECT_EQ(d.cam, col::amber) << "a running camera without fresh pictures shows as connecting";
  EXPECT_EQ(d.camTip, "Kamera über Drucker: verbinde …");
  EXPECT_EQ(d.st, col::green);
  EXPECT_EQ(d.stTip, "Druckstatus über Heimnetz: läuft");

  // The picture counts as stale only after more than 10 s.
  e.frameAt = t - std::chrono::seconds(10);
  EXPECT_EQ(dotInfo(e).cam, col::green) << "exactly 10 s";
  e.frameAt = t - std::chrono::seconds(10) - std::chrono::milliseconds(1);
  EXPECT_EQ(dotInfo(e).cam, col::amber);
  e.frameAt = t - std::chrono::seconds(5);
  e.mqMsg = "Zeitüberschreitung";
  // The error text follows the state on a line of its own.
  e.iMq = tv::linkState::failed;
  d = dotInfo(e);
  EXPECT_EQ(d.cam, col::green);
  EXPECT_EQ(d.st, col::red);
  EXPECT_EQ(d.stTip, "Druckstatus über Heimnetz: Fehler\nZeitüberschreitung");

  // The status link is still failed and its message still set, but a switched-off status shows
  // neither in the tooltip.
  p().camOn = false;
  p().stOn = false;
  d = dotInfo(e);
  EXPECT_EQ(d.cam, col::grey);
  EXPECT_EQ(d.camTip, "Kamera: ausgeschaltet");
  EXPECT_EQ(d.stTip, "Druckstatus: ausgeschaltet");

  // The pause outranks the switches: the camera is still off here, yet the tooltip gives the pause
  // as the reason.
  e.studioPause = true;
  d = dotInfo(e);
  EXPECT_EQ(d.camTip, "Pausiert – Bambu Studio läuft");
  EXPECT_EQ(d.st, col::grey);
}

TEST_F(view, AwayCameraAndCoverLines) {
  lan();
  e.iCam = tv::linkState::failed;
  e.camMsg = "keine Antwort";
  e.src = tv::road::cloud;  // home network silent: away
  s.token = "cloud-token";
  p().serial = "01S00A000000001";
  auto d = dotInfo(e);
  // A failed camera link would be red at home. Away it is expected, so the dot is grey, while the
  // camera's message stays as the second line.
  EXPECT_EQ(d.cam, col::grey);
  EXPECT_EQ(d.camTip, "Kamera über Drucker: nur im Heimnetz (gerade unterwegs)\nkeine Antwort");
  e.covMsg = "kein Auftrag";
  EXPECT_EQ(dotInfo(e).camTip,
            "Kamera über Drucker: nur im Heimnetz (gerade unterwegs)\nkeine Antwort\nDruckobjekt: kein Auftrag");
  // covMsg remains set, but once a cover exists its source replaces that message as the third
  // line.
  e.cover = std::make_shared<const bytes>(bytes(200, 1));
  e.covVia = tv::road::cloud;
  EXPECT_EQ(dotInfo(e).camTip,
            "Kamera über Drucker: nur im Heimnetz (gerade unterwegs)\nkeine Antwort\n"
            "Ersatzbild: Druckobjekt über Bambu-Cloud");
}

TEST_F(view, BadgeTexts) {
  lan();
  e.iCam = tv::linkState::connecting;
  EXPECT_EQ(staleText(e, std::chrono::seconds(10)), "Kein neues Bild seit 10 s · verbinde neu …");
  e.iCam = tv::linkState::failed;
  e.camMsg = "Verbindung verloren";
  // Minutes are cut, not rounded: 75 s gives 1 min.
  EXPECT_EQ(staleText(e, std::chrono::seconds(75)), "Kein neues Bild seit 1 min · Verbindung verloren");
  e.iCam = tv::linkState::connecting;
  e.src = tv::road::ha;
  // The link state is connecting again, but being away replaces the reconnect text.
  EXPECT_EQ(staleText(e, std::chrono::seconds(12)), "Kein neues Bild seit 12 s · unterwegs – Bild nur im Heimnetz");

  // Overlay off and no cover: no source badge even for a Home Assistant picture.
  e.src = tv::road::none;
  e.imgVia = tv::road::ha;
  s.overlay = tv::overlayMode::off;
  EXPECT_EQ(sourceText(e, false, true), "");
  e.src = tv::road::cloud;
  EXPECT_EQ(sourceText(e, false, true), "") << "nor the away status";
  s.overlay = tv::overlayMode::compact;
  e.src = tv::road::cloud;
  // The second argument adds the cover part and the third the picture part. With both false only
  // the status source remains, as in the next check.
  EXPECT_EQ(sourceText(e, false, true), "Bild: Home Assistant  ·  Status: Cloud");
  EXPECT_EQ(sourceText(e, false, false), "Status: Cloud");
  e.covVia = tv::road::ha;
  e.frame = nullptr;
  EXPECT_EQ(sourceText(e, true, false), "Druckobjekt (HA)  ·  unterwegs  ·  Status: Cloud");
}

TEST_F(view, Geometry) {
  // The three values fit width / 560 held between 0.8 and 1.4: 400 gives 0.71 and is raised, 1000
  // gives 1.79 and is lowered, 700 gives 1.25 unchanged.
  EXPECT_DOUBLE_EQ(fScale(400), 0.8);
  EXPECT_DOUBLE_EQ(fScale(1000), 1.4);
  EXPECT_DOUBLE_EQ(fScale(700), 1.25);
  // Buttons count from the right edge. The first step is 34 units wide and the later ones fit 30:
  // 560 - 30 = 530, then 496, then 496 - 7 * 30 = 286.
  EXPECT_DOUBLE_EQ(btnX(0, 560), 530);
  EXPECT_DOUBLE_EQ(btnX(1, 560), 496);
  EXPECT_DOUBLE_EQ(btnX(8, 560), 286);
  // The leftmost button starts at 430 - 274 = 156, and the title gets 50 less than that.
  EXPECT_DOUBLE_EQ(titleRoom(430), 106) << "nine buttons take 274 units";
  EXPECT_EQ(titleLabel(s), "Werkstatt  ▾");
  s.wall = true;  // the wall's title bar speaks of all of them
  EXPECT_EQ(titleLabel(s), "Alle Drucker  ▾");
  s.wall = false;
  // Half the height less 48.6 gives 105.4, and the flag in the next check moves it up by another
  // 24. At height 60 that would be 30 - 48.6 - 24 = -42.6, so the result is held at 4.
  EXPECT_DOUBLE_EQ(placeholderTop(308, 1, false), 154 - 0.9 * 54);
  EXPECT_DOUBLE_EQ(placeholderTop(308, 1, true), 154 - 0.9 * 54 - 24);
  EXPECT_DOUBLE_EQ(placeholderTop(60, 1, true), 4);

  // Cover room: 12 at the bottom without a status; 99 for the detailed overlay with AMS slots.
  box b = coverBox(e, 548, 308, 1);
  // The picture keeps 12 units free on either side (548 - 24 = 524) and 36 above, leaving a height
  // of 260.
  EXPECT_DOUBLE_EQ(b.y, 36);
  EXPECT_DOUBLE_EQ(b.h, 308 - 36 - 12);
  EXPECT_DOUBLE_EQ(b.w, 524);
  e.haveSt = true;
  s.overlay = tv::overlayMode::detailed;
  e.st["amsl"] = "1:PLA:FF0000";
  EXPECT_DOUBLE_EQ(coverBox(e, 548, 308, 1).h, 308 - 36 - 99);
  // Below the title 150 - 36 - 99 would leave 15 units. The box then drops both reserves and keeps
  // 8 units above and below: 150 - 16 = 134.
  EXPECT_DOUBLE_EQ(coverBox(e, 548, 150, 1).y, 8) << "too little room: the overlay covers part of it";
  EXPECT_DOUBLE_EQ(coverBox(e, 548, 150, 1).h, 134);
}

// The steps build on each other: each changes the settings left by the one before, so their order
// matters.
TEST_F(view, FirstRunUnlessSomethingCanConnect) {
  EXPECT_FALSE(connectAtStart(s)) << "empty settings: the settings dialog opens";
  p().ip = "192.168.1.50";
  EXPECT_FALSE(connectAtStart(s)) << "address without access code";
  p().code = "12345678";
  EXPECT_TRUE(connectAtStart(s));
  // The access code stays, but without an address it cannot serve, so the token alone has to carry
  // the next check.
  p().ip.clear();
  s.token = "cloud-token";
  EXPECT_TRUE(connectAtStart(s)) << "a cloud token alone: the cloud status may serve";
  s.token.clear();
  s.haToken = "tok";
  // Only the outside address is set; together with the token and a camera entity it is enough,
  // without haIn.
  s.haOut = "https://ha.example.org";
  EXPECT_FALSE(connectAtStart(s)) << "Home Assistant without a camera entity";
  p().haCam = "camera.p1s";
  EXPECT_TRUE(connectAtStart(s));
}

TEST_F(view, PaintKeyFollowsWhatIsShown) {
  lan();
  e.iCam = tv::linkState::running;
  e.iMq = tv::linkState::running;
  e.lanSt = t;
  e.haveSt = true;
  e.stAt = t;
  e.st = {{"st", "RUNNING"}, {"pct", "42"}, {"rem", "95"}, {"lay", "10"}, {"tlay", "200"}};
  e.frame = std::make_shared<const bytes>(bytes(200, 1));
  e.frameSeq = 1;
  e.frameAt = t;
  // The wall time is passed in separately from the engine's clock because the finish time shown
  // depends on it. Fixing it keeps the keys comparable.
  const std::time_t wall = 1750000000;
  const std::string base = paintKey(e, wall);
  EXPECT_EQ(paintKey(e, wall), base);
  t += std::chrono::seconds(1);
  // The stamps move along with the clock, so all ages stay zero and the key must not change. A key
  // that held raw times would repaint every second.
  e.lanSt = e.stAt = e.frameAt = t;
  EXPECT_EQ(paintKey(e, wall), base) << "a second later, nothing new";
  e.st["lay"] = "11";
  EXPECT_EQ(paintKey(e, wall), base) << "the compact overlay shows no layer";

  // Each of these changes what the window shows.
  struct row {
    const char* name;
    std::function<void(scene&)> change;
  } rows[] = {
      {"layer in the detailed overlay",
       [](scene& v) {
         v.s.overlay = tv::overlayMode::detailed;
         v.e.st["lay"] = "12";
       }},
      {"percentage", [](scene& v) { v.e.st["pct"] = "43"; }},
      {"finish time a minute later", [](scene&) {}},
      {"new frame", [](scene& v) { v.e.frameSeq++; }},
      {"frame stale", [](scene& v) { v.t += std::chrono::seconds(10); }},
      {"status stale", [](scene& v) { v.e.stAt = v.t - std::chrono::seconds(121); }},
      {"status dot", [](scene& v) { v.e.iMq = tv::linkState::failed; }},
      {"light", [](scene& v) { v.e.st["light"] = "on"; }},
      {"on top", [](scene& v) { v.s.onTop = true; }},
      {"overlay off", [](scene& v) { v.s.overlay = tv::overlayMode::off; }},
      {"cover view", [](scene& v) { v.e.forceCover = true; }},
      {"printer name", [](scene& v) { v.p().name = "Keller"; }},
      {"camera off", [](scene& v) { v.p().camOn = false; }},
      {"Bambu Studio pause", [](scene& v) { v.e.studioPause = true; }},
      {"font size", [](scene& v) { v.s.fontAdd = 3; }},
      {"status from the cloud",
       [](scene& v) {
         v.e.src = tv::road::cloud;
         v.e.lanSt = {};
       }},
  };
  for (const auto& r : rows) {
    // Rebuilds the base state of this test, with status and frame taken from the fixture, so each
    // change is tried alone.
    scene v;
    v.lan();
    v.e.iCam = tv::linkState::running;
    v.e.iMq = tv::linkState::running;
    v.e.lanSt = v.e.stAt = v.e.frameAt = v.t;
    v.e.haveSt = true;
    v.e.st = e.st;
    v.e.frame = e.frame;
    v.e.frameSeq = 1;
    const std::string before = paintKey(v.e, wall);
    r.change(v);
    // A change only receives the scene and cannot reach the wall time, so this row is picked by
    // its name. Renaming it in the table alone would leave the time unchanged and fail the check.
    std::time_t w = std::string(r.name) == "finish time a minute later" ? wall + 60 : wall;
    EXPECT_NE(paintKey(v.e, w), before) << r.name;
  }
}
