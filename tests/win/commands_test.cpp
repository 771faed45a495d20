// The main window's procedure on a real window: keys, clicks, borders and sizing, the commands with what
// they store, the title, tray tooltip and taskbar, the notification pop-up and the tooltip window.
#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <functional>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "core/fspath.h"
#include "surface.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "ui/notify.h"
#include "ui/popup.h"
#include "unit/settings_support.h"
#include "view/input.h"
#include "view/mainview.h"

using namespace tv;

namespace {

void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

struct Commands : ::testing::Test {
  settings s;
  engine e{s};
  tvt::memIni store;
  moment t = clock::now();
  std::vector<workerRef> started;

  // One window for the whole suite: under Wine without a window manager each window that goes away
  // costs two seconds.
  static inline HWND suiteWnd = nullptr;
  static HWND makeMain() { return createPopup(L"TarvolinMain", "Tarvolin", 0, 40, 30, S(560), S(346)); }
  static void SetUpTestSuite() {
    tvt::ensureGfx();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    static bool registered = [] {
      registerClass(L"TarvolinMain", mainProc, nullptr);
      popupInit();
      return true;
    }();
    (void)registered;
    suiteWnd = makeMain();
  }
  static void TearDownTestSuite() {
    if (suiteWnd) DestroyWindow(suiteWnd);
    pump();  // also takes the quit message of the destroyed window
    suiteWnd = nullptr;
  }
  void SetUp() override {
    s.prn.push_back(newPrinter("Werkstatt"));
    s.prn.push_back(newPrinter("Keller"));
    s.prn[1].model = "P1S";
    e.nowFn = [this] { return t; };
    e.toastFn = [](const std::string& text) { toastShow(text); };
    // Workers that never run: the tests look only at what was started.
    e.startFn = [this](const std::string& kind, const workerArgs&) {
      auto w = std::make_shared<worker>();
      w->kind = kind;
      started.push_back(w);
      return w;
    };
    theEngine = &e;
    theStore = &store;
    view() = mainView{};
    trayHintPending = true;
    mainWnd = suiteWnd;
    if (!mainWnd) GTEST_SKIP() << "no window system";
    SetWindowPos(mainWnd, HWND_NOTOPMOST, 40, 30, S(560), S(346), SWP_NOACTIVATE);
    setText(mainWnd, "Tarvolin");
    ShowWindow(mainWnd, SW_SHOWNOACTIVATE);
    pump();
  }
  void TearDown() override {
    popupClose();
    tipHide();
    pump();
    mainWnd = nullptr;
    theEngine = nullptr;
    theStore = nullptr;
  }
  LRESULT send(UINT m, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageW(mainWnd, m, wp, lp); }
  LRESULT key(WPARAM k) { return send(WM_KEYDOWN, k, 0); }
  // A mouse message at logical client coordinates.
  LRESULT mouse(UINT m, double x, double y) { return send(m, 0, MAKELPARAM(S(x), S(y))); }
  const std::string& note() const { return view().noteText; }
  SIZE size() const {
    RECT r = windowRect(mainWnd);
    return {r.right - r.left, r.bottom - r.top};
  }
};

}  // namespace

TEST_F(Commands, KeysRunTheirCommandsAndStoreWhatTheyChange) {
  ASSERT_EQ(s.overlay, tv::overlayMode::compact);
  key('O');
  EXPECT_EQ(s.overlay, tv::overlayMode::detailed);
  EXPECT_EQ(store.get("Anzeige", "Overlay", ""), "2");
  EXPECT_EQ(note(), "Overlay: Ausführlich");
  key('O');
  EXPECT_EQ(note(), "Overlay: Aus");
  key('O');
  EXPECT_EQ(store.get("Anzeige", "Overlay", ""), "1");

  key('T');
  EXPECT_TRUE(s.onTop);
  EXPECT_TRUE(GetWindowLongPtrW(mainWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(store.get("Fenster", "Vordergrund", ""), "1");
  EXPECT_EQ(note(), "Immer im Vordergrund: an");
  key('T');
  EXPECT_FALSE(GetWindowLongPtrW(mainWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_EQ(store.get("Fenster", "Vordergrund", ""), "0");

  // Sizes keep the top left corner and the picture's aspect ratio; they are stored only by savePos.
  RECT before = windowRect(mainWnd);
  key('2');
  isize z = sizeFor(640, 16.0 / 9, dpiScale);
  EXPECT_EQ(size().cx, z.w);
  EXPECT_EQ(size().cy, z.h);
  EXPECT_EQ(windowRect(mainWnd).left, before.left);
  EXPECT_EQ(windowRect(mainWnd).top, before.top);
  view().imageAspect = 4.0 / 3;
  key(VK_NUMPAD2);
  EXPECT_EQ(size().cy, sizeFor(640, 4.0 / 3, dpiScale).h);
  key('3');
  EXPECT_EQ(size().cx, sizeFor(960, 4.0 / 3, dpiScale).w);
  EXPECT_EQ(store.get("Fenster", "W", "none"), "none");

  key('L');
  EXPECT_EQ(note(), "Licht: nur im Heimnetz oder über Home Assistant");
  key('S');
  EXPECT_EQ(note(), "Noch kein Bild für einen Snapshot");

  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  key(VK_F5);
  ASSERT_FALSE(started.empty()) << "F5 restarts the connections";
  EXPECT_EQ(started.front()->kind, "cam");
  EXPECT_EQ(getText(mainWnd), "Tarvolin – Werkstatt");

  int before2 = store.writes;
  key('X');
  key(VK_F10);
  EXPECT_EQ(store.writes, before2) << "other keys do nothing";
}

TEST_F(Commands, TitleBarClicksAndHover) {
  double W = L(clientRect(mainWnd).right);
  auto at = [&](const char* id) {
    for (int i = 0; i < 9; i++)
      if (std::string(titleButtons[size_t(i)].id) == id) return btnX(i, W) + 15;
    return -1.0;
  };
  mouse(WM_LBUTTONDOWN, at("pin"), 16);
  EXPECT_TRUE(s.onTop);
  mouse(WM_LBUTTONDBLCLK, at("ovl"), 16);
  EXPECT_EQ(s.overlay, tv::overlayMode::detailed);
  mouse(WM_LBUTTONDOWN, at("view"), 16);
  EXPECT_EQ(note(), "Druckobjekt: Home Assistant oder Bambu-Konto einrichten");
  mouse(WM_LBUTTONDOWN, at("snap"), 16);
  EXPECT_EQ(note(), "Noch kein Bild für einen Snapshot");
  mouse(WM_LBUTTONDOWN, at("light"), 16);
  EXPECT_EQ(note(), "Licht: nur im Heimnetz oder über Home Assistant");

  // Hover: the element under the mouse, with the hand cursor except over the dots.
  mouse(WM_MOUSEMOVE, at("close"), 10);
  EXPECT_EQ(view().hoverId, "close");
  HCURSOR hand = LoadCursorW(nullptr, IDC_HAND), arrow = LoadCursorW(nullptr, IDC_ARROW);
  send(WM_SETCURSOR, WPARAM(mainWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), hand);
  mouse(WM_MOUSEMOVE, 15, 10);
  EXPECT_EQ(view().hoverId, "dot0");
  send(WM_SETCURSOR, WPARAM(mainWnd), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
  EXPECT_EQ(GetCursor(), arrow) << "the dots have tooltips but no command";
  mouse(WM_MOUSEMOVE, 200, 200);
  EXPECT_EQ(view().hoverId, "");
  mouse(WM_MOUSEMOVE, 50, 10);
  EXPECT_EQ(view().hoverId, "title");
  send(WM_MOUSELEAVE);
  EXPECT_EQ(view().hoverId, "");

  // The minimise button hides to the tray (the setting is on); the balloon comes only the first time.
  trayIconAdd();
  ASSERT_TRUE(trayIconShown());
  mouse(WM_LBUTTONDOWN, at("min"), 16);
  EXPECT_FALSE(IsWindowVisible(mainWnd));
  EXPECT_FALSE(trayHintPending);
  send(wmTray, 1, WM_LBUTTONUP);
  EXPECT_TRUE(IsWindowVisible(mainWnd));
  s.tray = false;
  minimize();
  EXPECT_TRUE(IsIconic(mainWnd));
  send(wmTray, 1, NIN_BALLOONUSERCLICK);
  EXPECT_FALSE(IsIconic(mainWnd));
  // Without a tray icon hiding would leave no way back: the window is minimised instead.
  s.tray = true;
  trayIconRemove();
  minimize();
  EXPECT_TRUE(IsIconic(mainWnd));
  EXPECT_TRUE(IsWindowVisible(mainWnd));
  mainShow();
  EXPECT_FALSE(IsIconic(mainWnd));
}

TEST_F(Commands, HidingToTheTrayTakesTheDialogsAlongAndStopsTheShortTimer) {
  dlgInit();
  trayIconAdd();
  ASSERT_TRUE(trayIconShown());
  auto d = newDialog("Probe", 300);
  d->head("Probe");
  d->show(mainWnd, 120);
  ASSERT_TRUE(d->alive());
  toastShow("Hinweis");
  ASSERT_TRUE(shortTimerRunning());

  minimize();
  EXPECT_FALSE(IsWindowVisible(mainWnd));
  EXPECT_FALSE(IsWindowVisible(d->hwnd)) << "a dialog left on the screen";
  EXPECT_FALSE(shortTimerRunning()) << "100 ms wake-ups for a hidden window";
  toastShow("Angemeldet · 1 Drucker");
  EXPECT_FALSE(shortTimerRunning());

  send(wmTray, 1, WM_LBUTTONUP);  // a click on the tray icon
  EXPECT_TRUE(IsWindowVisible(mainWnd));
  EXPECT_TRUE(IsWindowVisible(d->hwnd));
  EXPECT_TRUE(shortTimerRunning()) << "the notice shows again";

  // The tray menu's settings command brings an open dialog back with the window.
  minimize();
  EXPECT_FALSE(IsWindowVisible(d->hwnd));
  d->toFront();
  EXPECT_TRUE(IsWindowVisible(mainWnd));
  EXPECT_TRUE(IsWindowVisible(d->hwnd));
  d->close();
  trayIconRemove();
}

TEST_F(Commands, BordersMinimumSizeAndAspectKeeping) {
  RECT r = windowRect(mainWnd);
  auto hit = [&](int x, int y) { return send(WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y)); };
  int W = r.right - r.left, H = r.bottom - r.top;
  EXPECT_EQ(hit(0, 0), HTTOPLEFT);
  EXPECT_EQ(hit(W - 1, H - 1), HTBOTTOMRIGHT);
  EXPECT_EQ(hit(W / 2, 1), HTTOP);
  EXPECT_EQ(hit(W / 2, H - 1), HTBOTTOM);
  EXPECT_EQ(hit(1, H / 2), HTLEFT);
  EXPECT_EQ(hit(W / 2, H / 2), HTCLIENT);

  MINMAXINFO mm{};
  send(WM_GETMINMAXINFO, 0, LPARAM(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, S(430));
  EXPECT_EQ(mm.ptMinTrackSize.y, S(260));

  RECT drag{100, 50, 100 + S(800), 50 + S(300)};
  EXPECT_EQ(send(WM_SIZING, WMSZ_RIGHT, LPARAM(&drag)), TRUE);
  EXPECT_EQ(drag.bottom - drag.top, S(38) + roundHalf((S(800) - S(12)) / (16.0 / 9)));
  s.aspect = false;
  RECT free{100, 50, 100 + S(800), 50 + S(300)};
  send(WM_SIZING, WMSZ_RIGHT, LPARAM(&free));
  EXPECT_EQ(free.bottom, 50 + S(300)) << "without the aspect setting the drag stays as it is";
}

// F11 and the menu put the window over its whole monitor and back; Escape and a size key leave it. Full
// screen has no borders to size by and is never stored as the window's place.
TEST_F(Commands, FullScreenCoversTheMonitorAndLeavesAsItCame) {
  const RECT before = windowRect(mainWnd);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(mainWnd, MONITOR_DEFAULTTONEAREST), &mi));
  auto same = [](RECT a, RECT b) { return EqualRect(&a, &b) != 0; };
  struct {
    std::function<void()> enter, leave;
    const char* how;
  } ways[] = {
      {[&] { key(VK_F11); }, [&] { key(VK_ESCAPE); }, "F11, Escape"},
      {[&] { menuCmd(16); }, [&] { key(VK_F11); }, "menu, F11"},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.how);
    w.enter();
    EXPECT_TRUE(fullOn());
    EXPECT_TRUE(same(windowRect(mainWnd), mi.rcMonitor));
    EXPECT_EQ(send(WM_NCHITTEST, 0, MAKELPARAM(mi.rcMonitor.left + 1, mi.rcMonitor.top + 1)), HTCLIENT);
    savePos();
    EXPECT_EQ(store.get("Fenster", "W", ""), std::to_string(roundHalf(L(before.right - before.left))));
    EXPECT_EQ(store.get("Fenster", "X", ""), std::to_string(roundHalf(L(before.left))));
    w.leave();
    EXPECT_FALSE(fullOn());
    EXPECT_TRUE(same(windowRect(mainWnd), before));
  }
  key(VK_ESCAPE);
  EXPECT_TRUE(same(windowRect(mainWnd), before)) << "Escape outside full screen does nothing";
  key(VK_F11);
  key('1');
  EXPECT_FALSE(fullOn()) << "a size is one for the window";
  EXPECT_EQ(windowRect(mainWnd).left, before.left);
  EXPECT_EQ(size().cx, sizeFor(400, view().imageAspect, dpiScale).w);
}

TEST_F(Commands, SnapshotWritesTheFramesBytesOrSaysWhy) {
  tvt::tempDir dir;
  s.snapDir = dir.at("Bilder/Tarvolin");
  key('S');
  EXPECT_EQ(note(), "Noch kein Bild für einen Snapshot");
  EXPECT_FALSE(std::filesystem::exists(tvt::u8p(s.snapDir))) << "nothing is created without a frame";

  bytes jpeg(5000);
  for (size_t i = 0; i < jpeg.size(); i++) jpeg[i] = uint8_t(i * 7);
  e.frame = std::make_shared<const bytes>(jpeg);
  snapshot();
  EXPECT_EQ(note(), "✓ Snapshot gespeichert");
  std::vector<std::filesystem::path> files;
  for (auto& f : std::filesystem::directory_iterator(tvt::u8p(s.snapDir))) files.push_back(f.path());
  ASSERT_EQ(files.size(), 1u);
  std::string name = tv::pathText(files[0].filename());
  EXPECT_EQ(name.rfind("Tarvolin_", 0), 0u) << name;
  EXPECT_EQ(name.size(), std::string("Tarvolin_2025-03-07_18-05-09.jpg").size()) << name;
  EXPECT_EQ(tvt::fileBytes(tv::pathText(files[0])), std::string(jpeg.begin(), jpeg.end()));

  // A folder that cannot be made: the failure notice and no file.
  tvt::writeBytes(dir.at("Datei"), "x");
  s.snapDir = dir.at("Datei/Unterordner");
  snapshot();
  EXPECT_EQ(note(), "Snapshot fehlgeschlagen – Ordner prüfen");
  s.snapDir = "";
  snapshot();
  EXPECT_EQ(note(), "Snapshot fehlgeschlagen – Ordner prüfen");
}

TEST_F(Commands, MenuCommandsAndPrinterSwitch) {
  menuCmd(2);
  EXPECT_EQ(s.overlay, tv::overlayMode::detailed);
  menuCmd(5);
  EXPECT_TRUE(s.onTop);
  menuCmd(6);
  EXPECT_EQ(size().cx, sizeFor(400, 16.0 / 9, dpiScale).w);
  menuCmd(0);  // dismissed: nothing but a repaint
  EXPECT_EQ(s.overlay, tv::overlayMode::detailed);

  menuCmd(101);
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(store.get("Allgemein", "Aktiv", ""), "2");
  EXPECT_EQ(getText(mainWnd), "Tarvolin – Keller");
  EXPECT_EQ(note(), "Keller");
  int writes = store.writes;
  menuCmd(101);  // already active
  menuCmd(102);  // no such printer
  EXPECT_EQ(store.writes, writes);
  EXPECT_EQ(s.active, 1);
}

TEST_F(Commands, TitleTrayTooltipAndTaskbar) {
  e.haveSt = true;
  e.stAt = t;
  e.st = {{"st", "RUNNING"}, {"pct", "37"}, {"rem", "95"}};
  titleUpdate();
  EXPECT_EQ(getText(mainWnd), "Tarvolin – Werkstatt – 37 %");
  EXPECT_EQ(trayTip().rfind("Tarvolin · Werkstatt\nDruckt 37 %\nfertig ", 0), 0u) << trayTip();

  // The taskbar object exists under Wine too (its messages do not come there); COM is already set up.
  taskbarInit();
  ASSERT_TRUE(taskbarReady());
  taskbarForget();
  taskbarUpdate();
  EXPECT_EQ(taskbarLast(), std::make_pair(int(2), 37));
  e.st["st"] = "PAUSE";
  titleUpdate();
  EXPECT_EQ(taskbarLast(), std::make_pair(int(8), 37));
  t += std::chrono::seconds(120);
  titleUpdate();
  EXPECT_EQ(taskbarLast(), std::make_pair(0, 0)) << "a status 120 s old drives no progress";
  EXPECT_EQ(getText(mainWnd), "Tarvolin – Werkstatt – 37 %");
  // The engine reaches the title through its hook.
  e.titleFn = [] { titleUpdate(); };
  e.statusParse("STATUS|st=FINISH|pct=100");
  EXPECT_EQ(getText(mainWnd), "Tarvolin – Werkstatt");
  EXPECT_EQ(trayTip(), "Tarvolin · Werkstatt\nFertig");
}

TEST_F(Commands, RepaintsOnlyWhenWhatItShowsChanged) {
  auto pending = [&] {
    RECT r;
    return GetUpdateRect(mainWnd, &r, FALSE) != 0;
  };
  RedrawWindow(mainWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_FALSE(pending());
  redraw();
  EXPECT_FALSE(pending()) << "nothing changed";
  titleUpdate();
  EXPECT_FALSE(pending()) << "a new title alone";
  e.st["light"] = "on";
  redraw();
  EXPECT_TRUE(pending());
  UpdateWindow(mainWnd);
  EXPECT_FALSE(pending());
  e.redrawFn = [] { redraw(); };
  e.viewToggle();  // through the engine's hook: a notice and the view button
  EXPECT_TRUE(pending());

  // The short timer runs while the notice shows and stops once it has gone.
  EXPECT_TRUE(shortTimerRunning());
  t += std::chrono::milliseconds(1800);
  send(WM_TIMER, timerShort);
  EXPECT_TRUE(shortTimerRunning());
  UpdateWindow(mainWnd);  // the repaint takes the notice away
  EXPECT_EQ(note(), "");
  send(WM_TIMER, timerShort);
  EXPECT_FALSE(shortTimerRunning());
  mouse(WM_MOUSEMOVE, 15, 10);  // over a dot: its tooltip needs the timer again
  EXPECT_TRUE(shortTimerRunning());
  send(WM_MOUSELEAVE);
  send(WM_TIMER, timerShort);
  EXPECT_FALSE(shortTimerRunning());
}

TEST_F(Commands, NotificationPopUpWithPictureAndItsEnd) {
  s.notify = false;
  s.sound = false;
  notify("Druck fertig", "Benchy", col::green);
  EXPECT_EQ(popupWindow(), nullptr);
  EXPECT_EQ(note(), "") << "notifications off: no notice either";

  s.notify = true;
  auto jpeg = tvt::encode(320, 240, L"jpeg", [](int, int) { return 0xFF8000u; });
  e.frame = std::make_shared<const bytes>(jpeg);
  e.frameSeq++;
  notify("Druck fertig", "Benchy", col::green);
  HWND p = popupWindow();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(getText(p), "Druck fertig – Tarvolin");
  EXPECT_EQ(note(), "Druck fertig");
  EXPECT_TRUE(IsWindowVisible(p));
  EXPECT_TRUE(GetWindowLongPtrW(p, GWL_EXSTYLE) & WS_EX_TOPMOST);
  RECT wa = workArea(), r = windowRect(p);
  EXPECT_EQ(r.right, wa.right - S(16));
  EXPECT_EQ(r.bottom, wa.bottom - S(16));
  EXPECT_EQ(r.right - r.left, S(380));

  tvt::surface sf(S(380), S(112));
  sf.draw([](canvas& c) { paintPop(c, 380, 112); });
  sf.savePNG(tvt::artefactPath(L"popup-finished.png"));
  EXPECT_EQ(sf.at(S(2), S(50)), col::green & 0xFFFFFF) << "accent bar";
  EXPECT_TRUE(tvt::surface::similar(sf.at(S(58), S(56)), 0xFF8000, 24)) << "the camera picture as thumbnail";
  EXPECT_GT(sf.count(0xFFFFFF, 40, S(116), S(14), S(370), S(38)), 20) << "title";
  EXPECT_GT(sf.count(col::text & 0xFFFFFF, 40, S(116), S(42), S(370), S(64)), 20) << "text: the job's name";
  EXPECT_GT(sf.count(col::muted & 0xFFFFFF, 40, S(116), S(78), S(370), S(98)), 20) << "footer";

  // A newer one replaces it; 15 s later the timer takes it away.
  notify("Druck pausiert", "Am Drucker nachsehen (z. B. Filament)", col::amber);
  EXPECT_FALSE(IsWindow(p));
  p = popupWindow();
  t += std::chrono::seconds(15);
  popupTick();
  EXPECT_EQ(popupWindow(), p);
  t += std::chrono::milliseconds(1);
  popupTick();
  EXPECT_EQ(popupWindow(), nullptr);

  // A click closes it and brings the main window back.
  notify("Druck abgebrochen", "", col::red);
  ShowWindow(mainWnd, SW_HIDE);
  SendMessageW(popupWindow(), WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(popupWindow(), nullptr);
  EXPECT_TRUE(IsWindowVisible(mainWnd));
}

// Every line of the pop-up whole at every scale, in the fallback font too: the type shrinks like a
// dialog's label, and a printer's name too long for the footer gives way to the clock and the hint.
TEST_F(Commands, PopUpTextsStayWholeAtEveryScale) {
  const double screenScale = dpiScale;
  auto jpeg = tvt::encode(320, 240, L"jpeg", [](int, int) { return 0xFF8000u; });
  e.frame = std::make_shared<const bytes>(jpeg);
  e.frameSeq++;
  struct {
    std::string name, title;
  } cases[] = {{"X1C", "Druck fertig"},
               {"Werkstatt links", "Druck abgebrochen"},
               {"Der Drucker im Keller neben der Heizung, ganz hinten links", "Druck pausiert"}};
  for (double scale : {1.0, 1.5, 2.0})
    for (const auto& k : cases) {
      setScale(scale);
      SCOPED_TRACE(k.name + " at " + std::to_string(scale));
      s.cur().name = k.name;
      popupShow(k.title, "Am Drucker nachsehen (z. B. Filament)", col::amber);
      std::vector<std::string> cut;
      tvt::surface sf(S(380), S(112));
      sf.draw([&](canvas& c) {
        c.cut = &cut;
        paintPop(c, 380, 112);
      });
      sf.savePNG(tvt::artefactPath(L"popup-" + std::to_wstring(int(scale * 100)) + L".png"));
      std::string all;
      for (const auto& t : cut) all += "\n  \"" + t + "\"";
      EXPECT_EQ(all, "");
      const popText f = popFooter(k.name, "12:34", 380 - 116 - 14);
      EXPECT_TRUE(f.text.ends_with("  ·  12:34  ·  Klick öffnet Tarvolin")) << f.text;
      EXPECT_TRUE(f.text.starts_with(k.name) || f.text.find("…") != std::string::npos) << f.text;
      popupClose();
    }
  setScale(screenScale);
}

TEST_F(Commands, TooltipAfterTheHoverDelayFollowsItsText) {
  tipTrack("close");
  t += std::chrono::milliseconds(599);
  tipTimer();
  EXPECT_EQ(tipWindow(), nullptr);
  t += std::chrono::milliseconds(1);
  tipTimer();
  ASSERT_NE(tipWindow(), nullptr);
  EXPECT_EQ(tipText(), "Beenden");
  EXPECT_TRUE(GetWindowLongPtrW(tipWindow(), GWL_EXSTYLE) & WS_EX_TRANSPARENT);
  tipTrack("min");  // another element: hidden at once, shown again after the delay
  EXPECT_EQ(tipWindow(), nullptr);
  tipTimer();
  EXPECT_EQ(tipWindow(), nullptr);
  t += std::chrono::milliseconds(600);
  tipTimer();
  EXPECT_EQ(tipText(), "Minimieren");

  // The status dot's tooltip follows the connection's state while it shows, and grows with its lines.
  tipTrack("dot1");
  t += std::chrono::seconds(1);
  tipTimer();
  EXPECT_EQ(tipText(), "Druckstatus über Heimnetz: nicht verbunden");
  RECT one = windowRect(tipWindow());
  e.iMq = tv::linkState::failed;
  e.mqMsg = "Access Code falsch";
  tipTimer();
  EXPECT_EQ(tipText(), "Druckstatus über Heimnetz: Fehler\nAccess Code falsch");
  RECT two = windowRect(tipWindow());
  EXPECT_GT(two.bottom - two.top, one.bottom - one.top);
  tipTrack("");
  EXPECT_EQ(tipWindow(), nullptr);
  tipTrack("ph");  // no tooltip for the picture
  t += std::chrono::seconds(1);
  tipTimer();
  EXPECT_EQ(tipWindow(), nullptr);
}

TEST_F(Commands, QuitClosesEverythingAndLeavesBlockedWorkersBehind) {
  mainWnd = makeMain();  // its own window: quitting destroys it
  ASSERT_NE(mainWnd, nullptr);
  ShowWindow(mainWnd, SW_SHOWNOACTIVATE);
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  s.cur().serial = "01S00A000000001";
  // Real workers that ignore their cancellation, as ones stuck in the network would.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto running = std::make_shared<std::atomic<int>>(0);
  e.startFn = [release, running](const std::string& kind, const workerArgs&) {
    ++*running;
    return startWorker(kind, [release, running](std::stop_token, out) {
      while (!*release) Sleep(10);
      --*running;
    });
  };
  e.helpersStart();
  ASSERT_TRUE(e.wCam && e.wMq);
  int workers = *running;
  notify("Druck fertig", "Benchy", col::green);
  tipTrack("close");
  t += std::chrono::seconds(1);
  tipTimer();
  ASSERT_NE(tipWindow(), nullptr);

  send(WM_CLOSE);
  EXPECT_EQ(*running, workers) << "quit returned while its workers still hang";
  EXPECT_EQ(mainWnd, nullptr);
  EXPECT_EQ(popupWindow(), nullptr);
  EXPECT_EQ(tipWindow(), nullptr);
  EXPECT_FALSE(e.wCam || e.wMq);
  EXPECT_EQ(store.get("Fenster", "W", ""), itoa(roundHalf(L(S(560)))));
  MSG m;
  EXPECT_TRUE(PeekMessageW(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the message loop ends";
  *release = true;
}
