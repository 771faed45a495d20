// The main window's procedure: mouse, keys, menus, tray and timers turned into the program's commands.
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/worker.h"
#include "engine/engine.h"
#include "engine/fleet.h"
#include "platform/win/win32.h"
#include "core/fspath.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "ui/notify.h"
#include "ui/popup.h"
#include "view/glance.h"
#include "view/input.h"
#include "view/mainview.h"
#include "view/overlay.h"
#include "view/wall.h"

namespace tv {

bool trayHintPending = true;

namespace {

bool shortTimer = false;
bool mainHidden = false;  // hidden to the tray
// Full screen on the window's monitor, and the place it came from (which stays the stored one).
struct fullScreen {
  bool on = false;
  RECT before{};
} full;
// The single view's turns: when the shown printer was last changed by them, or the mouse last left.
moment turnAt{};

// The sizing edges of the window system are numbered as ours.
static_assert(int(edge::left) == WMSZ_LEFT && int(edge::topRight) == WMSZ_TOPRIGHT &&
              int(edge::bottomRight) == WMSZ_BOTTOMRIGHT);

// Picture-area widths of the size commands.
constexpr double sizeSmall = 400, sizeMedium = 640, sizeLarge = 960;
// Printer entries of the printer menu are numbered from here.
constexpr int prnMenuBase = 100;

engine& eng() { return *theEngine; }

constexpr std::string_view tilePrefix = "tile";

std::string hitXY(POINT p) {
  RECT r = clientRect(mainWnd);
  double W = L(r.right - r.left);
  std::string id = mainHit(L(p.x), L(p.y), W, titleW(W));
  if (id.empty() && eng().s.wall)
    if (const wallItem* it = wallAt(wallItems(), L(p.x), L(p.y))) id = std::string(tilePrefix) + itoa(it->index);
  return id;
}

std::string hitAt(LPARAM lp) { return hitXY(mouseXY(lp)); }

// The printer a command acts on: in the wall the one whose tile lies under the mouse, else the active one.
// Kept by its place in the list while a menu is open.
int cmdIndex = -1;

int indexUnderMouse() {
  if (!eng().s.wall) return eng().s.active;
  POINT p = cursorPos();
  ScreenToClient(mainWnd, &p);
  std::string id = hitXY(p);
  return id.starts_with(tilePrefix) ? int(atoiDef(id.substr(tilePrefix.size()), eng().s.active)) : eng().s.active;
}

engine& cmdEngine(int index) {
  for (const wallItem& it : wallItems())
    if (it.index == index && eng().s.wall) return *it.e;
  return eng();
}

engine& target() { return cmdEngine(cmdIndex >= 0 ? cmdIndex : indexUnderMouse()); }

LRESULT hitCode(edge e) {
  switch (e) {
    case edge::none:
      return HTCLIENT;
    case edge::left:
      return HTLEFT;
    case edge::right:
      return HTRIGHT;
    case edge::top:
      return HTTOP;
    case edge::topLeft:
      return HTTOPLEFT;
    case edge::topRight:
      return HTTOPRIGHT;
    case edge::bottom:
      return HTBOTTOM;
    case edge::bottomLeft:
      return HTBOTTOMLEFT;
    case edge::bottomRight:
      return HTBOTTOMRIGHT;
  }
  return HTCLIENT;
}

void storeSet(const std::string& section, const std::string& key, const std::string& value) {
  if (theStore) theStore->set(section, key, value);
}

void keyDown(WPARAM key) {
  switch (key) {
    case VK_F11:
      fullToggle();
      break;
    case VK_ESCAPE:
      if (full.on) fullToggle();
      break;
    case '1':
    case VK_NUMPAD1:
      sizeSet(sizeSmall);
      break;
    case '2':
    case VK_NUMPAD2:
      sizeSet(sizeMedium);
      break;
    case '3':
    case VK_NUMPAD3:
      sizeSet(sizeLarge);
      break;
    case 'A':
      wallToggle();
      break;
    case VK_PRIOR:
      wallPageStep(-1);
      break;
    case VK_NEXT:
      wallPageStep(1);
      break;
    case 'L':
      target().lightToggle();
      break;
    case 'O':
      cycleOverlay();
      break;
    case 'S':
      snapshot();
      break;
    case 'T':
      toggleOnTop();
      break;
    case VK_F1:
      helpShow();
      break;
    case VK_F2:
      settingsShow(-1);
      break;
    case VK_F5:
      reconnect();
      break;
  }
}

// The frame bytes unchanged; a file that could not be written completely is removed again.
bool writeFile(const std::filesystem::path& path, const bytes& data) {
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (f && f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size())) &&
        (f.close(), !f.fail()))
      return true;
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return false;
}

bool snapDirMade() {
  const std::string& dir = eng().s.snapDir;
  if (dir.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(fsPath(dir), ec);
  return std::filesystem::is_directory(fsPath(dir), ec);
}

}  // namespace

void shortTimerOn() {
  // Nothing of it is seen while the window is hidden; showing it starts the timer again.
  if (shortTimer || !mainWnd || mainHidden) return;
  shortTimer = SetTimer(mainWnd, timerShort, 100, nullptr) != 0;
}

namespace {

void mainShown(bool on) {
  mainHidden = !on;
  if (on) {
    dialogsShow();
    if (!view().noteText.empty()) shortTimerOn();
    return;
  }
  dialogsHide();
  tipHide();
  if (shortTimer && mainWnd) KillTimer(mainWnd, timerShort);
  shortTimer = false;
}

}  // namespace

bool shortTimerRunning() { return shortTimer; }

void mainClick(std::string_view id) {
  if (id.starts_with(tilePrefix)) {
    // A tile shows its printer in the single view.
    prnSwitch(int(atoiDef(id.substr(tilePrefix.size()), eng().s.active)));
    if (eng().s.wall) wallToggle();
    return;
  }
  if (id == "pin") toggleOnTop();
  else if (id == "set") settingsShow(-1);
  else if (id == "min") minimize();
  else if (id == "ovl") cycleOverlay();
  else if (id == "help") helpShow();
  else if (id == "snap") snapshot();
  else if (id == "view") target().viewToggle();
  else if (id == "close") quit();
  else if (id == "light") target().lightToggle();
  else if (id == "title") prnMenu();
  else if (!full.on) dragWindow(mainWnd);  // the picture, the dots and the empty title bar move the window
}

void menuCmd(int id) {
  switch (id) {
    case 1:
      snapshot();
      break;
    case 2:
      cycleOverlay();
      break;
    case 3:
      target().lightToggle();
      break;
    case 4:
      target().viewToggle();
      break;
    case 5:
      toggleOnTop();
      break;
    case 6:
      sizeSet(sizeSmall);
      break;
    case 7:
      sizeSet(sizeMedium);
      break;
    case 8:
      sizeSet(sizeLarge);
      break;
    case 9:
      snapFolderOpen();
      break;
    case 10:
      reconnect();
      break;
    case 11:
    case 99:
      settingsShow(0);
      break;
    case 12:
      helpShow();
      break;
    case 13:
      quit();
      break;
    case 14:
      mainShow();
      break;
    case 15:
      wallToggle();
      break;
    case 16:
      fullToggle();
      break;
    default:
      if (id >= prnMenuBase && id < prnMenuBase + int(eng().s.prn.size())) prnSwitch(id - prnMenuBase);
  }
  invalidate(mainWnd);
}

void contextMenu(int x, int y) {
  const settings& s = eng().s;
  // In the wall the printer commands act on the printer whose tile was under the mouse.
  cmdIndex = indexUnderMouse();
  engine& e = target();
  const std::string on = s.wall && &e != &eng() ? " (" + e.p().name + ")" : std::string();
  std::vector<menuItem> items = {
      {1, "Snapshot speichern" + on + "\tS"},
      {2, "Overlay umschalten\tO"},
      {3, "Druckerlicht an/aus" + on + "\tL"},
      {4, "Kamerabild / Druckobjekt umschalten" + on, e.forceCover},
      {5, "Immer im Vordergrund\tT", s.onTop},
      {},
      {0, "Größe", false, {{6, "Klein\t1"}, {7, "Mittel\t2"}, {8, "Groß\t3"}}},
      {15, "Alle Drucker\tA", s.wall},
      {16, "Vollbild\tF11", full.on},
      {9, "Snapshot-Ordner öffnen"},
      {10, "Verbindung neu aufbauen\tF5"},
      {},
      {11, "Einstellungen …\tF2"},
      {12, "Hilfe\tF1"},
      {},
      {13, "Beenden"},
  };
  const int id = popupMenu(mainWnd, items, x, y);
  menuCmd(id);
  cmdIndex = -1;
}

void trayMenu() {
  POINT p = cursorPos();
  menuCmd(popupMenu(mainWnd, {{14, "Anzeigen"}, {1, "Snapshot speichern"}, {}, {13, "Beenden"}}, p.x, p.y));
}

void prnMenu() {
  const settings& s = eng().s;
  std::vector<menuItem> items;
  const std::vector<glance> seen = theFleet ? theFleet->glances(eng()) : std::vector<glance>{};
  for (size_t i = 0; i < s.prn.size(); i++) {
    const printer& p = s.prn[i];
    std::string label = p.model.empty() ? p.name : p.name + "  (" + p.model + ")";
    // Each watched printer's state and percent in the menu's right column.
    for (const auto& g : seen)
      if (g.serial == p.serial && g.active == (int(i) == s.active)) {
        label += '\t';
        label += glanceState(g);
        break;
      }
    items.push_back({prnMenuBase + int(i), label, int(i) == s.active});
  }
  items.push_back({});
  items.push_back({99, "Drucker verwalten …"});
  RECT r = windowRect(mainWnd);
  menuCmd(popupMenu(mainWnd, items, r.left + S(42), r.top + S(32)));
}

void prnSwitch(int index) {
  settings& s = eng().s;
  if (index == s.active || index < 0 || index >= int(s.prn.size())) return;
  eng().prnSwitch(index);
  if (theFleet) theFleet->sync();  // the printer shown now leaves the watchers, the one before joins them
  storeSet("Allgemein", "Aktiv", itoa(int64_t(s.active) + 1));
  wallTell();
  titleUpdate();
}

void wallToggle() {
  settings& s = eng().s;
  s.wall = !s.wall;
  storeSet("Anzeige", "AlleDrucker", s.wall ? "1" : "0");
  wallTell();
  toastShow(s.wall ? "Alle Drucker" : eng().p().name);
}

void wallPageStep(int step) {
  if (!eng().s.wall) return;
  const int pages = wallPages(int(wallItems().size()));
  const int next = std::clamp(view().wallPage + step, 0, pages - 1);
  if (next == view().wallPage) return;
  view().wallPage = next;
  wallTell();
  toastShow("Seite " + itoa(next + 1) + "/" + itoa(pages));
}

void snapshot() {
  engine& e = target();
  const picture& frame = e.frame;
  if (!frame || frame->empty()) {
    toastShow("Noch kein Bild für einen Snapshot");
    return;
  }
  // A video printer's pictures come at the size they are shown: the snapshot waits for a full one.
  if (e.snapAsk()) {
    toastShow("Snapshot: hole das Bild in voller Größe …");
    return;
  }
  snapSave(frame);
}

void snapSave(const picture& frame) {
  if (!frame) return;
  std::time_t now = std::time(nullptr);
  const std::tm* t = std::localtime(&now);
  bool ok = t && snapDirMade() && writeFile(fsPath(eng().s.snapDir) / fsPath(snapName(*t)), *frame);
  toastShow(ok ? "✓ Snapshot gespeichert" : "Snapshot fehlgeschlagen – Ordner prüfen");
}

void snapFolderOpen() {
  if (snapDirMade()) shellOpen(eng().s.snapDir);
}

void cycleOverlay() {
  settings& s = eng().s;
  s.overlay = s.overlay == overlayMode::off       ? overlayMode::compact
              : s.overlay == overlayMode::compact ? overlayMode::detailed
                                                  : overlayMode::off;
  storeSet("Anzeige", "Overlay", itoa(int(s.overlay)));
  toastShow(std::string("Overlay: ") + overlayModeNames[int(s.overlay)]);
}

void toggleOnTop() {
  settings& s = eng().s;
  s.onTop = !s.onTop;
  setTopmost(mainWnd, s.onTop);
  storeSet("Fenster", "Vordergrund", s.onTop ? "1" : "0");
  toastShow(s.onTop ? "Immer im Vordergrund: an" : "Immer im Vordergrund: aus");
}

void sizeSet(double a) {
  if (full.on) fullToggle();  // a size is one for the window, not the screen
  RECT r = windowRect(mainWnd);
  isize z = sizeFor(a, view().imageAspect, dpiScale);
  SetWindowPos(mainWnd, nullptr, r.left, r.top, z.w, z.h, SWP_NOZORDER | SWP_NOACTIVATE);
  invalidate(mainWnd);
}

void minimize() {
  // Without a tray area (no shell, or one that refused the icon) a hidden window could not come back.
  if (!eng().s.tray || !trayIconShown()) {
    ShowWindow(mainWnd, SW_MINIMIZE);
    return;
  }
  ShowWindow(mainWnd, SW_HIDE);
  if (trayHintPending) {
    trayBalloon("Tarvolin", "Läuft im Infobereich weiter – Klick auf das Symbol holt das Fenster zurück.");
    trayHintPending = false;
  }
}

void mainShow() {
  taskbarForget();
  ShowWindow(mainWnd, SW_SHOW);
  if (IsIconic(mainWnd)) ShowWindow(mainWnd, SW_RESTORE);
  SetForegroundWindow(mainWnd);
  invalidate(mainWnd);
}

void reconnect() {
  eng().helpersStart();
  titleUpdate();
}

bool fullOn() { return full.on; }

void fullToggle() {
  if (!mainWnd) return;
  if (!full.on) {
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(MonitorFromWindow(mainWnd, MONITOR_DEFAULTTONEAREST), &mi)) return;
    full.before = windowRect(mainWnd);
    full.on = true;
    const RECT& m = mi.rcMonitor;
    SetWindowPos(mainWnd, nullptr, m.left, m.top, m.right - m.left, m.bottom - m.top, SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    full.on = false;
    const RECT& b = full.before;
    SetWindowPos(mainWnd, nullptr, b.left, b.top, b.right - b.left, b.bottom - b.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  invalidate(mainWnd);
}

void turnTick() {
  const settings& s = eng().s;
  const moment now = eng().nowFn();
  POINT c = cursorPos();
  RECT r = windowRect(mainWnd);
  const bool over = c.x >= r.left && c.x < r.right && c.y >= r.top && c.y < r.bottom;
  // Off, the wall, hidden, or the mouse over the window (someone looks closely): no turn, and a full one
  // after it.
  if (s.turnSecs <= 0 || s.wall || !theFleet || mainHidden || over) {
    turnAt = now;
    return;
  }
  if (since(turnAt, now) < std::chrono::seconds(std::max(s.turnSecs, turnLeast))) return;
  turnAt = now;
  if (int next = turnNext(s, theFleet->glances(eng())); next >= 0) prnSwitch(next);
}

void savePos() {
  if (!mainWnd || IsIconic(mainWnd)) return;
  RECT r = full.on ? full.before : windowRect(mainWnd);
  if (r.left < -29999) return;
  settings& s = eng().s;
  s.x = roundHalf(L(r.left));
  s.y = roundHalf(L(r.top));
  s.w = roundHalf(L(r.right - r.left));
  s.h = roundHalf(L(r.bottom - r.top));
  if (theStore) s.savePos(*theStore);
}

void quit() {
  popupClose();
  tipHide();
  settingsDestroy();
  loginClose();
  helpClose();
  // Only asks the workers to stop: one that hangs in the network ends with the process.
  eng().quit();
  if (theFleet) theFleet->quit();
  savePos();
  trayIconRemove();
  if (mainWnd) DestroyWindow(mainWnd);
}

LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m != 0 && m == wmTaskbarButtonCreated) {
    taskbarInit();
    taskbarForget();
    taskbarUpdate();
    return 0;
  }
  if (m != 0 && m == wmTaskbarCreated) {  // the shell restarted: the tray icon is gone
    trayIconAdd();
    return 0;
  }
  mainView& v = view();
  switch (m) {
    case wmWake:
      dispatchEvents();
      return 0;
    case WM_DESTROY:
      mainWnd = nullptr;
      shortTimer = false;
      mainHidden = false;
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      invalidate(h);
      break;
    case WM_SHOWWINDOW:
      if (lp == 0) mainShown(wp != 0);  // ShowWindow, not an owner's state
      break;
    case WM_PAINT:
      paintWindow(h, paintMain);
      return 0;
    case WM_CLOSE:
      quit();
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(lp) == HTCLIENT && !v.hoverId.empty() && v.hoverId != "dot0" && v.hoverId != "dot1") {
        setHandCursor();
        return TRUE;
      }
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO: {
      isize least = minSize(dpiScale);
      reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = POINT{least.w, least.h};
      return 0;
    }
    case WM_CONTEXTMENU: {
      POINT p = cursorPos();
      contextMenu(p.x, p.y);
      return 0;
    }
    case WM_NCHITTEST: {
      if (full.on) return HTCLIENT;  // no borders to size the screen by
      RECT r = windowRect(h);
      POINT p = mouseXY(lp);
      return hitCode(borderAt(p.x - r.left, p.y - r.top, r.right - r.left, r.bottom - r.top, dpiScale));
    }
    case WM_KEYDOWN:
      keyDown(wp);
      return 0;
    case WM_TIMER:
      if (wp == timerSecond) {
        eng().everySecond();
        if (theFleet) theFleet->everySecond(eng().studioPause);
        wallTell();  // printers that came or went since
        turnTick();
        popupTick();
      } else if (wp == timerShort) {
        tipTimer();
        if (!v.noteText.empty() && since(v.noteTime, eng().nowFn()) >= noteFor) invalidate(h);
        if (v.noteText.empty() && !tipTracking()) {
          KillTimer(h, timerShort);
          shortTimer = false;
        }
      }
      return 0;
    case WM_MOUSEMOVE: {
      std::string id = hitAt(lp);
      if (id != v.hoverId) {
        v.hoverId = id;
        invalidate(h);
      }
      tipTrack(id);
      trackLeave(h);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      tipTrack("");
      tipHide();
      mainClick(hitAt(lp));
      return 0;
    case WM_RBUTTONUP: {
      tipHide();
      POINT p = cursorPos();
      contextMenu(p.x, p.y);
      return 0;
    }
    case WM_SIZING:
      if (!eng().s.aspect) break;
      {
        auto* r = reinterpret_cast<RECT*>(lp);
        irect k =
            keepAspect({int(r->left), int(r->top), int(r->right), int(r->bottom)}, edge(wp), v.imageAspect, dpiScale);
        *r = RECT{k.left, k.top, k.right, k.bottom};
      }
      return TRUE;
    case WM_EXITSIZEMOVE:
      savePos();
      return 0;
    case WM_MOUSELEAVE:
      v.hoverId.clear();
      tipTrack("");
      invalidate(h);
      return 0;
    case wmTray:
      switch (LOWORD(lp)) {
        case WM_LBUTTONUP:
        case NIN_BALLOONUSERCLICK:
          mainShow();
          break;
        case WM_RBUTTONUP:
          trayMenu();
          break;
      }
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace tv
