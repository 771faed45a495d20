/*
 * Shows the notification pop-up at the corner of the work area and the tooltip beside the pointer,
 * each as its own window that does not take the focus. popupShow opens a pop-up or queues it
 * behind another printer's; a click or popupTick closes it and popupNext opens the next. tipTrack
 * notes what the pointer is over, and tipTimer opens or refreshes the tip once tipDelay has
 * passed. popupInit must run before either window can be created.
 */
#include "ui/popup.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <vector>

#include "engine/engine.h"
#include "platform/win/win32.h"
#include "settings/settings.h"
#include "ui/dialog.h"
#include "ui/mainwin.h"
#include "view/input.h"

namespace tv {

namespace {

struct popNote {
  std::string title, text;
  argb colour = col::green;
  std::string serial;  // of a printer that is not shown; "" for the one shown
};

struct popState {
  HWND wnd = nullptr;
  std::string title, text, clock;
  argb colour = col::green;
  std::string serial;
  moment shown{};
  std::deque<popNote> waiting;  // other printers' pop-ups while one is open
};
popState& pop() {
  static auto* p = new popState;
  return *p;
}

// target and since are set as soon as the pointer arrives; wnd and text follow when the delay is
// over.
struct tipState {
  std::string target;
  moment since{};
  HWND wnd = nullptr;
  std::string text;
};
tipState& tip() {
  static auto* t = new tipState;
  return *t;
}

moment now() { return theEngine->nowFn(); }

// Splits at line feeds and keeps empty lines: "a\nb\n" gives "a", "b" and "", and an empty text
// gives one empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    if (nl == std::string::npos) return out;
    at = nl + 1;
  }
}

// Shared by tipTimer, which sizes the window, and paintTip, which places the lines; they must
// agree or lines are cut off.
double tipRow() { return 15.5 + fontAdd; }

LRESULT CALLBACK popProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT:
      paintWindow(h, paintPop);
      return 0;
    case WM_SETCURSOR:
      setHandCursor();
      return TRUE;
    case WM_ERASEBKGND:
      // Claims the background as erased, since paintPop clears the whole area itself; this avoids
      // flicker.
      return 1;
    case WM_MOUSEACTIVATE:
      // A click is handled without activating the pop-up.
      return MA_NOACTIVATE;
    case WM_LBUTTONDOWN: {
      // A copy, because the calls below may rewrite the shared pop-up state.
      const std::string serial = pop().serial;
      DestroyWindow(h);
      const settings& s = theEngine->s;
      // An empty serial skips the search, and one no longer in the list switches nothing; the main
      // window is shown either way.
      for (size_t i = 0; i < s.prn.size() && !serial.empty(); i++)
        if (s.prn[i].serial == serial) {
          prnSwitch(int(i));
          break;
        }
      mainShow();
      // DestroyWindow has already run WM_DESTROY, which cleared wnd, so the next waiting pop-up
      // can open.
      popupNext();
      return 0;
    }
    case WM_DESTROY:
      // Compared first, so a window that is no longer the current one cannot clear its successor's
      // handle.
      if (pop().wnd == h) pop().wnd = nullptr;
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

void paintTip(canvas& c, double w, double) {
  c.clear(col::field);
  auto ls = lines(tip().text);
  for (size_t i = 0; i < ls.size(); i++)
    c.text(ls[i], regular, col::text, 0, 1, 11.3, 10, 5 + double(i) * tipRow(), w - 14, tipRow());
}

LRESULT CALLBACK tipProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_PAINT:
      paintWindow(h, paintTip);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_DESTROY:
      if (tip().wnd == h) tip().wnd = nullptr;
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace

// Reads iconBig, so the icon has to be loaded before this call.
void popupInit() {
  registerClass(L"TarvolinPop", popProc, iconBig);
  registerClass(L"TarvolinTip", tipProc, nullptr);
}

void popupShow(const std::string& title, const std::string& text, argb colour, const std::string& serial) {
  popState& p = pop();
  // A printer's newer news replaces its older; another printer's waits its turn.
  if (p.wnd && p.serial != serial) {
    p.waiting.push_back({title, text, colour, serial});
    return;
  }
  // The old window goes before the new contents are set, so it is not painted with them.
  if (HWND w = p.wnd) DestroyWindow(w);
  p.wnd = nullptr;
  p.title = title;
  p.text = text;
  p.colour = colour;
  p.serial = serial;
  std::time_t t = std::time(nullptr);
  const std::tm* lt = std::localtime(&t);
  char clock[8] = "";
  if (lt) std::snprintf(clock, sizeof clock, "%02d:%02d", lt->tm_hour, lt->tm_min);
  p.clock = clock;
  RECT wa = workArea();
  int w = S(380), h = S(112);
  // Placed 16 units in from the work area's right and bottom: at a scale of 1 and a right edge of
  // 1920, x is 1920 - 380 - 16 = 1524.
  p.wnd = createPopupOwned(L"TarvolinPop", title + " – Tarvolin", WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST,
                           wa.right - w - S(16), wa.bottom - h - S(16), w, h, nullptr);
  if (p.wnd) ShowWindow(p.wnd, SW_SHOWNOACTIVATE);
  p.shown = now();
}

void popupClose() {
  // The queue is emptied as well, or the next popupTick would open a waiting pop-up.
  pop().waiting.clear();
  if (HWND w = pop().wnd) DestroyWindow(w);
  pop().wnd = nullptr;
}

void popupNext() {
  popState& p = pop();
  if (p.wnd || p.waiting.empty()) return;
  // Moved out before the entry is removed, as popupShow takes its strings by reference. With no
  // window open it cannot queue the note again.
  popNote n = std::move(p.waiting.front());
  p.waiting.pop_front();
  popupShow(n.title, n.text, n.colour, n.serial);
}

void popupTick() {
  if (pop().wnd && since(pop().shown, now()) > popupFor) {
    DestroyWindow(pop().wnd);
    pop().wnd = nullptr;
  }
  // Runs on every tick, so the next pop-up follows an expired one at once.
  popupNext();
}

HWND popupWindow() { return pop().wnd; }

void paintPop(canvas& c, double w, double h) {
  const popState& p = pop();
  c.clear(col::bg);
  c.fill(p.colour, 0, 0, 5, h);
  // The main window may not have painted since the last picture arrived, so the images are brought
  // up to date here.
  syncImages();
  const mainView& v = view();
  // The pictures are the shown printer's; another printer's pop-up has none.
  const gimg* picture = !p.serial.empty() ? nullptr
                        : v.coverImage    ? &v.coverImage
                        : v.frameImage    ? &v.frameImage
                                          : nullptr;
  double x = 18;
  if (picture) {
    c.fill(col::coverBg, 14, 12, 88, 88);
    c.imageFit(picture, 14, 12, 88, 88, 0);
    // 14 for the margin, 88 for the picture and 14 for the gap; without a picture the text starts
    // at 18.
    x = 116;
  }
  const double room = w - x - 14;
  c.text(p.title, bold, col::white, 0, 1, fitPx(p.title, bold, titlePx, room), x, 14, room, 24);
  c.text(p.text, regular, col::text, 0, 1, fitPx(p.text, regular, textPx, room), x, 42, room, 22);
  const settings& s = theEngine->s;
  std::string name = s.prn.empty() ? std::string() : s.cur().name;
  for (const auto& pr : s.prn)
    if (!p.serial.empty() && pr.serial == p.serial) name = pr.name;
  popText foot = popFooter(name, p.clock, room);
  c.text(foot.text, regular, col::muted, 0, 1, foot.px, x, h - 34, room, 20);
}

// Tries a smaller type first, then takes characters off the end of the name until the line fits.
// The measured text includes the "…", so the result fits with it.
popText popFooter(std::string_view name, std::string_view clock, double room) {
  const std::string tail = "  ·  " + std::string(clock) + "  ·  Klick öffnet Tarvolin";
  std::string all = std::string(name) + tail;
  const double px = fitPx(all, regular, footPx, room);
  // The clock and the hint stay whole: a name too long for the room even in the smaller type is shortened.
  const double usable = room - fitSlack;
  std::string shown(name);
  while (!shown.empty() && textW(all, regular, px) > usable) {
    size_t end = shown.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80) end--;  // a whole UTF-8 character
    shown.erase(end);
    all = shown + "…" + tail;
  }
  // With no name left the leading separator goes too: "  ·  14:05  ·  Klick…" becomes "14:05  ·
  // Klick…".
  if (shown.empty() && !name.empty()) all = tail.substr(tail.find_first_not_of(" ·"));
  return {all, px};
}

void tipTrack(std::string_view id) {
  tipState& t = tip();
  // Moving within the same target must not restart the delay or hide an open tip.
  if (id == t.target) return;
  t.target = std::string(id);
  t.since = now();
  tipHide();
  if (!t.target.empty()) shortTimerOn();
}

bool tipTracking() { return !tip().target.empty(); }

void tipTimer() {
  tipState& t = tip();
  if (t.target.empty()) return;
  // The delay applies to opening; an open tip has its text refreshed on each call.
  if (!t.wnd && since(t.since, now()) < tipDelay) return;
  std::string text = tipFor(t.target, *theEngine);
  if (text.empty()) {
    tipHide();
    return;
  }
  // An unchanged text leaves the window where it is, so the tip does not follow the pointer.
  if (t.wnd && text == t.text) return;
  // Set before the window is shown or invalidated, because paintTip reads it from here.
  t.text = text;
  auto ls = lines(text);
  double widest = 0;
  for (const auto& l : ls) widest = std::max(widest, double(textW(l, regular, 11.3)));
  int w = S(widest + 20), h = S(10 + tipRow() * double(ls.size()));
  POINT cur = cursorPos();
  RECT wa = workArea();
  int x = cur.x + S(12), y = cur.y + S(20);
  if (x + w > wa.right) x = wa.right - w;
  // Flips above the pointer rather than covering it: at a scale of 1, with the bottom at 1040, the
  // pointer at 1030 and a height of 30, y becomes 994.
  if (y + h > wa.bottom) y = cur.y - h - S(6);
  if (t.wnd) {
    SetWindowPos(t.wnd, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    invalidate(t.wnd);
  } else {
    t.wnd =
        createPopupOwned(L"TarvolinTip", "", WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST, x,
                         y, w, h, mainWnd);
    if (t.wnd) ShowWindow(t.wnd, SW_SHOWNOACTIVATE);
  }
}

// The target stays, so a later tipTimer may open the tip again; tipTrack with an empty id ends the
// tracking.
void tipHide() {
  tipState& t = tip();
  if (HWND w = t.wnd) DestroyWindow(w);
  t.wnd = nullptr;
  t.text.clear();
}

HWND tipWindow() { return tip().wnd; }
const std::string& tipText() { return tip().text; }

}  // namespace tv
