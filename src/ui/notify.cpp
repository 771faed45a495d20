/*
 * Carries the engine's status to the window title, tray icon and taskbar button, and turns job
 * events into a pop-up, a sound and a notice. titleUpdate computes the texts, sends those that
 * changed, then calls taskbarUpdate and redraw. What was last sent is kept in one shellState,
 * which the tray functions also read.
 */
#include "ui/notify.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "engine/engine.h"
#include "engine/fleet.h"
#include "core/fspath.h"
#include "platform/win/win32.h"
#include "settings/settings.h"
#include "ui/mainwin.h"
#include "ui/popup.h"
#include "view/glance.h"
#include "view/overlay.h"

namespace tv {

namespace {

// The pair -1, -1 stands for "nothing sent yet", so the next taskbarUpdate has a difference to
// send.
struct shellState {
  std::string trayTip = "Tarvolin";  // what the tray icon was added with
  std::pair<int, int> taskbarLast{-1, -1};
  bool trayShown = false;
};
shellState& shell() {
  static auto* s = new shellState;
  return *s;
}

std::string windowsDir() {
  const wchar_t* w = _wgetenv(L"WINDIR");
  return w ? u8(w) : std::string();
}

}  // namespace

void titleUpdate() {
  if (!mainWnd) return;
  titleView v = titleFor(*theEngine, std::time(nullptr));
  if (theFleet) v.tip = fleetTip(v.tip, theFleet->glances(*theEngine));
  if (getText(mainWnd) != v.title) setText(mainWnd, v.title);
  if (v.tip != shell().trayTip) {
    // Stored whatever the shell answers, so trayIconAdd and trayBalloon use the newest tooltip
    // even if no icon was there to change.
    shell().trayTip = v.tip;
    trayIcon(trayModify, mainWnd, iconSmall, v.tip);
  }
  taskbarUpdate();
  redraw();
}

void taskbarUpdate() {
  // Returns without recording the value, so it is still sent once the taskbar button is ready.
  if (!mainWnd || !taskbarReady()) return;
  titleView v = titleFor(*theEngine, std::time(nullptr));
  std::pair<int, int> now{v.tbState, v.tbValue};
  if (now == shell().taskbarLast) return;
  taskbarProgress(mainWnd, v.tbState, unsigned(v.tbValue), 100);
  shell().taskbarLast = now;
}

void taskbarForget() { shell().taskbarLast = {-1, -1}; }

// Keeps the shell's answer: after a failed add trayIconShown stays false.
void trayIconAdd() { shell().trayShown = trayIcon(trayAdd, mainWnd, iconSmall, shell().trayTip); }

void trayIconRemove() {
  trayIcon(trayDelete, mainWnd, iconSmall, "");
  shell().trayShown = false;
}

bool trayIconShown() { return shell().trayShown; }

void trayBalloon(const std::string& title, const std::string& text) {
  trayIcon(trayModify, mainWnd, iconSmall, shell().trayTip, title, text);
}

namespace {

// An empty serial stands for the printer shown. The notify setting stops all three signals, the
// sound setting just the sound.
void notifyShow(const std::string& title, const std::string& text, argb colour, const std::string& serial) {
  const settings& s = theEngine->s;
  if (!s.notify) return;
  popupShow(title, text, colour, serial);
  if (s.sound) {
    if (std::string win = windowsDir(); !win.empty()) {
      std::string wav = win + "\\Media\\Windows Notify System Generic.wav";
      // Falls back to the second sound when the first is not installed; with neither, the
      // notification is silent.
      if (!fileExists(wav)) wav = win + "\\Media\\notify.wav";
      if (fileExists(wav)) playSound(wav);
    }
  }
  toastShow(title);
}

}  // namespace

void notify(const std::string& title, const std::string& text, argb colour) { notifyShow(title, text, colour, ""); }

void notifyPrinter(const std::string& serial, const std::string& name, const std::string& title,
                   const std::string& text, argb colour) {
  notifyShow(title + " – " + name, text, colour, serial);
}

const std::string& trayTip() { return shell().trayTip; }
std::pair<int, int> taskbarLast() { return shell().taskbarLast; }

}  // namespace tv
