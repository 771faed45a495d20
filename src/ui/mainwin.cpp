#include "ui/mainwin.h"

#include <algorithm>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "ui/dialogs.h"
#include "settings/settings.h"
#include "view/mainview.h"
#include "view/winpos.h"

namespace tv {

HWND mainWnd = nullptr;
HICON iconBig = nullptr, iconSmall = nullptr;
UINT wmTaskbarButtonCreated = 0, wmTaskbarCreated = 0;
engine* theEngine = nullptr;
iniStore* theStore = nullptr;

mainView& view() {
  static auto* v = new mainView;
  return *v;
}

namespace {

std::span<const uint8_t> bytesOf(const picture& p) { return p ? std::span<const uint8_t>(*p) : std::span<const uint8_t>(); }

moment now() { return theEngine->nowFn(); }

}  // namespace

double titleW(double W) {
  double room = titleRoom(W);
  return std::min(double(textW(titleLabel(theEngine->s), bold, 12.7)) + 6, room);
}

void paintMain(canvas& c, double W, double H) {
  engine& e = *theEngine;
  const settings& s = e.s;
  mainView& v = view();
  c.clear(col::bg);

  dotView dots = dotInfo(e);
  c.ellipse(dots.cam, 13, 11.5, dotD, dotD);
  c.ellipse(dots.st, 26, 11.5, dotD, dotD);

  c.text(titleLabel(s), bold, v.hoverId == "title" ? col::white : col::text, 0, 1, 12.7, 42, 0, titleW(W), titleH);

  for (int i = 0; i < int(titleButtons.size()); i++) {
    const titleButton& b = titleButtons[size_t(i)];
    std::string_view id = b.id;
    char32_t glyph = b.glyph;
    argb colour = col::muted;
    bool keepGreen = false;
    if (id == "pin") {
      glyph = s.onTop ? 0xE718 : 0xE77A;
      colour = s.onTop ? col::green : col::muted;
      keepGreen = s.onTop;
    } else if (id == "ovl") {
      colour = s.overlay > 0 ? col::green : col::muted;
    } else if (id == "light") {
      colour = e.stv("light") == "on" ? col::amber : col::muted;
    } else if (id == "view") {
      colour = e.forceCover ? col::green : col::muted;
    }
    double x = btnX(i, W);
    if (v.hoverId == id) {
      c.fill(id == "close" ? col::red : col::hover, x, 0, btnW, btnH);
      if (!keepGreen) colour = col::white;
    }
    c.glyph(glyph, colour, 12.7, x, 0, btnW, btnH);
  }

  double w = W - 2 * sideMargin, h = H - titleH - bottomMargin;
  if (w < 20 || h < 20) return;
  c.translate(sideMargin, titleH);
  c.clip(0, 0, w, h);
  renderImage(c, w, h);
  c.unclip();
  c.translate(-sideMargin, -titleH);
}

void syncImages() {
  engine& e = *theEngine;
  mainView& v = view();
  if (e.frameSeq != v.frameSeqSeen) {
    v.frameSeqSeen = e.frameSeq;
    auto data = bytesOf(e.frame);
    if (!data.empty()) {
      // A frame that cannot be decoded leaves the last picture on screen.
      if (gimg img = loadImage(data)) {
        v.frameImage = std::move(img);
        v.imageAspect = double(v.frameImage.w) / v.frameImage.hh;
      }
    } else {
      v.frameImage.free();
    }
  }
  if (e.coverSeq != v.coverSeqSeen) {
    v.coverImage.free();
    auto data = bytesOf(e.cover);
    if (!data.empty()) {
      v.coverImage = loadImage(data);
      if (!v.coverImage) e.coverBad();  // drops the cover: the next number finds no bytes
    }
    v.coverSeqSeen = e.coverSeq;
  }
}

void renderImage(canvas& c, double w, double h) {
  engine& e = *theEngine;
  const settings& s = e.s;
  const printer& p = e.p();
  mainView& v = view();
  double sc = fScale(w);
  syncImages();
  c.fill(col::imageBg, 0, 0, w, h);

  bool showCover = e.coverShown() && v.coverImage;
  bool frameShown = v.frameImage && p.camOn;
  bool stale = false;
  if (showCover) {
    drawCover(c, w, h, sc);
  } else if (frameShown) {
    c.imageFit(&v.frameImage, 0, 0, w, h, 0);
    duration age = since(e.frameAt, now());
    if (age >= staleAfter && !e.studioPause) {
      stale = true;
      c.fill(0x99000000, 0, 0, w, h);
      badge(c, staleText(e, age), 0xE6303338, col::text, 1, w, w / 2, 14 * sc, sc);
    }
  } else {
    drawPlaceholder(c, w, h, sc);
  }

  // The status overlay comes here (drawn over the picture, under the badges).

  if (s.overlay > 0 || showCover) {
    std::string t = sourceText(e, showCover, frameShown);
    if (!t.empty()) badge(c, t, 0xD0303338, col::muted, 0, w, 8 * sc, 8 * sc, sc);
  }
  if (e.studioPause && (v.frameImage || showCover))
    badge(c, "Pausiert \u2013 Bambu Studio l\u00E4uft", 0xE6303338, col::amber, 1, w, w / 2, 40 * sc, sc);
  if (!v.noteText.empty()) {
    if (since(v.noteTime, now()) >= noteFor) {
      v.noteText.clear();
    } else {
      double y = showCover || stale ? 44 : 14;
      badge(c, v.noteText, 0xE600AE42, col::white, 1, w, w / 2, y * sc, sc);
    }
  }
}

double badge(canvas& c, std::string_view text, argb background, argb foreground, int anchor, double maxW, double x,
             double y, double s) {
  double width = std::min(maxW - 16, double(textW(text, bold, 11.5 * s)) + 18 * s);
  if (anchor == 1) x -= width / 2;
  else if (anchor == 2) x -= width;
  c.rrect(background, x, y, width, 20 * s, 10 * s);
  c.text(text, bold, foreground, 1, 1, 11.5 * s, x + 4.5 * s, y, width - 9 * s, 20 * s);
  return width;
}

void drawPlaceholder(canvas& c, double w, double h, double s) {
  engine& e = *theEngine;
  placeholderView ph = placeholderFor(e);
  double g = 54 * s;
  double t = placeholderTop(h, s, e.s.overlay > 0 && e.haveSt);
  c.glyph(0xE714, ph.colour, g, 0, t, w, 1.25 * g);
  double y = t + 1.3 * g;
  c.text(ph.title, bold, col::text, 1, 1, 15 * s, 10, y, w - 20, 24 * s);
  if (!ph.sub.empty()) c.text(ph.sub, regular, col::muted, 1, 1, 11.5 * s, 10, y + 24 * s, w - 20, 20 * s);
}

void drawCover(canvas& c, double w, double h, double s) {
  c.fill(col::coverBg, 0, 0, w, h);
  box b = coverBox(*theEngine, w, h, s);
  if (b.w >= 20 && b.h >= 20) c.imageFit(&view().coverImage, b.x, b.y, b.w, b.h, 3);
}

void toastShow(const std::string& text) {
  view().noteText = text;
  view().noteTime = now();
  invalidate(mainWnd);
}

void savePos() {
  if (!mainWnd || IsIconic(mainWnd)) return;
  RECT r = windowRect(mainWnd);
  if (r.left < -29999) return;
  settings& s = theEngine->s;
  s.x = roundHalf(L(r.left));
  s.y = roundHalf(L(r.top));
  s.w = roundHalf(L(r.right - r.left));
  s.h = roundHalf(L(r.bottom - r.top));
  s.savePos(*theStore);
}

void quit() {
  settingsDestroy();
  loginClose();
  helpClose();
  theEngine->quit();
  savePos();
  trayIcon(trayDelete, mainWnd, iconSmall, "");
  if (mainWnd) DestroyWindow(mainWnd);
}

LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case wmWake:
      dispatchEvents();
      return 0;
    case WM_PAINT:
      paintWindow(h, paintMain);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_SIZE:
      invalidate(h);
      break;
    case WM_TIMER:
      if (wp == timerSecond) theEngine->everySecond();
      else if (wp == timerShort && !view().noteText.empty()) invalidate(h);
      return 0;
    case WM_KEYDOWN:
      // The dialogs' keys; the window's own keys come with its commands.
      if (wp == VK_F1) helpShow();
      else if (wp == VK_F2) settingsShow(-1);
      else break;
      return 0;
    case WM_CLOSE:
      quit();
      return 0;
    case WM_DESTROY:
      mainWnd = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

}  // namespace tv
