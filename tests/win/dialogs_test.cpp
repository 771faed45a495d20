// The dialogs as real windows under Wine (they need the test run's X display): the framework's entry
// controls, pages, keys and clicks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "settings/secret.h"
#include "surface.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "unit/settings_support.h"

using namespace tv;

namespace {

bool haveDisplay() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Runs the messages waiting for this thread through the dialogs' keyboard handling, as the message loop does.
void pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (dlgMessage(m)) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// A click on a spot without a widget would start the system's window drag, which waits for the mouse.
void clickOn(dialog& d, const widget& w) {
  if (d.hit(w.x + w.w / 2, w.y + w.h / 2) != &w) {
    ADD_FAILURE() << "not clickable: " << w.id;
    return;
  }
  SendMessageW(d.hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(S(w.x + w.w / 2), S(w.y + w.h / 2)));
  SendMessageW(d.hwnd, WM_LBUTTONUP, 0, MAKELPARAM(S(w.x + w.w / 2), S(w.y + w.h / 2)));
}

void key(HWND target, WPARAM vk) {
  PostMessageW(target, WM_KEYDOWN, vk, 1);
  pump();
}

std::vector<widget*> inputs(dialog& d) {
  std::vector<widget*> r;
  for (auto& w : d.ws)
    if (w.input()) r.push_back(&w);
  return r;
}

// The widget with that id on the current page.
widget& shown(dialog& d, std::string_view id) {
  for (auto& w : d.ws)
    if (w.id == id && d.visible(w)) return w;
  throw std::runtime_error("no widget " + std::string(id));
}

// The first label whose text begins with the prefix.
const widget* textStarting(dialog& d, std::string_view prefix) {
  for (auto& w : d.ws)
    if (w.id.empty() && w.text.starts_with(prefix)) return &w;
  return nullptr;
}

std::string windowText(HWND h) {
  wchar_t buf[256] = L"";
  GetWindowTextW(h, buf, 256);
  return u8(buf);
}

}  // namespace

TEST(DialogWindow, EntryControlsPagesKeysAndClicks) {
  if (!haveDisplay()) GTEST_SKIP() << "needs the test run's X display";
  tvt::ensureGfx();
  dlgInit();
  int oks = 0, closes = 0;
  std::vector<std::string> clicks;
  auto d = newDialog("Probe", 480);
  d->head("Probe");
  static constexpr const char* names[] = {"Eins", "Zwei"};
  static constexpr double xs[] = {20, 120}, ws[] = {90, 90};
  d->tabs(names, xs, 58, ws);
  d->newWidgetPage = 0;
  widget& a = d->field("Feld A", "äöü 東京", false, 20, 100, 230);
  widget& tog = d->toggle("tog:x", "Schalter", false, 20, 150, 200);
  d->newWidgetPage = 1;
  widget& b = d->field("Feld B", "geheim", true, 20, 100, 230);
  d->newWidgetPage = -1;
  widget& ok = d->pill("ok", "OK", 250, 200, 100, 30, col::green);
  d->onClick = [&](const std::string& id) { clicks.push_back(id + (tog.on ? "+on" : "")); };
  d->onOK = [&] { oks++; };
  d->onClose = [&] { closes++; };
  d->show(nullptr, 260);
  ASSERT_TRUE(d->alive());
  EXPECT_EQ(windowText(d->hwnd), "Probe – Tarvolin");
  EXPECT_EQ(dialogOf(d->hwnd), d);

  // One EDIT control per input, numbered from 1000 by widget position, inside its input widget.
  HWND ea = static_cast<HWND>(a.edit), eb = static_cast<HWND>(b.edit);
  ASSERT_TRUE(ea && eb);
  int ia = 0;
  while (&d->ws[size_t(ia)] != &a) ia++;
  EXPECT_EQ(GetDlgItem(d->hwnd, 1000 + ia), ea);
  RECT r{};
  GetWindowRect(ea, &r);
  MapWindowPoints(nullptr, d->hwnd, reinterpret_cast<POINT*>(&r), 2);
  box want = editBox(a, fontAdd);
  EXPECT_EQ(r.left, S(want.x));
  EXPECT_EQ(r.right - r.left, S(want.w));
  EXPECT_NEAR(r.bottom - r.top, want.h * dpiScale, 1);
  EXPECT_EQ(SendMessageW(eb, EM_GETPASSWORDCHAR, 0, 0), 0x25CF);
  EXPECT_EQ(SendMessageW(ea, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_TRUE(IsWindowVisible(ea));
  EXPECT_FALSE(IsWindowVisible(eb)) << "page 1 is not current";

  // Text crosses the control unchanged, whatever the code page.
  EXPECT_EQ(val(&a), "äöü 東京");
  SetWindowTextW(ea, L"neu \u00DF \U0001F5A8");
  EXPECT_EQ(val(&a), "neu ß \xF0\x9F\x96\xA8");
  set(&b, "Ω-Code");
  EXPECT_EQ(windowText(eb), "Ω-Code");

  // Clicks: a toggle flips before onClick; a tab switches the page and its controls.
  clickOn(*d, tog);
  clickOn(*d, *find(*d, "tab:1"));
  EXPECT_EQ(d->page, 1);
  EXPECT_FALSE(IsWindowVisible(ea));
  EXPECT_TRUE(IsWindowVisible(eb));
  clickOn(*d, ok);
  EXPECT_EQ(clicks, (std::vector<std::string>{"tog:x+on", "tab:1+on", "ok+on"}));
  EXPECT_FALSE(d->hit(float(a.x + 5), float(a.y + 5))) << "the input's control takes the mouse";

  // Hovering a button asks for the hand cursor; the background does not.
  SendMessageW(d->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(S(ok.x + 5), S(ok.y + 5)));
  EXPECT_EQ(d->hover, "ok");
  SendMessageW(d->hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(S(5), S(240)));
  EXPECT_EQ(d->hover, "");

  // Enter and Escape inside an entry control, and on the dialog itself, through the message loop's hook.
  SetFocus(eb);
  key(eb, VK_RETURN);
  EXPECT_EQ(oks, 1);
  key(eb, VK_ESCAPE);
  EXPECT_EQ(closes, 1);
  key(d->hwnd, VK_ESCAPE);
  EXPECT_EQ(closes, 2);
  clickOn(*d, *find(*d, "close"));
  EXPECT_EQ(closes, 3);
  EXPECT_TRUE(d->alive()) << "the owner's close function decides";

  // Without onClose the close request destroys the window, and the hook lets its messages pass.
  d->onClose = nullptr;
  HWND h = d->hwnd;
  key(h, VK_ESCAPE);
  EXPECT_FALSE(d->alive());
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(a.edit, nullptr);
  EXPECT_EQ(val(&a), "neu ß \xF0\x9F\x96\xA8") << "the last text stays with the widget";
  MSG m{};
  m.hwnd = h;
  m.message = WM_KEYDOWN;
  EXPECT_FALSE(dlgMessage(m));
}

