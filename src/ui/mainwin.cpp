/*
 * Paints the main window's client area and decides when a repaint is worth it. redraw invalidates
 * the window when mainKey differs from the key stored by the last paint; paintMain stores that
 * key, draws the title row and hands the picture area to paintWall or renderImage. renderImage
 * first has syncImages bring the decoded pictures up to the engine's sequence numbers, then layers
 * picture, overlay and badges. The state is shared through theEngine and the one mainView, so
 * theEngine must be set before any painting.
 */
#include "ui/mainwin.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "core/worker.h"
#include "engine/engine.h"
#include "platform/win/win32.h"
#include "settings/settings.h"
#include "view/mainview.h"
#include "view/overlay.h"
#include "view/wall.h"
#include "view/winpos.h"

namespace tv {

HWND mainWnd = nullptr;
HICON iconBig = nullptr, iconSmall = nullptr;
UINT wmTaskbarButtonCreated = 0, wmTaskbarCreated = 0;
engine* theEngine = nullptr;
fleet* theFleet = nullptr;
iniStore* theStore = nullptr;

// Built on first use and not deleted, so its images are not destroyed during static teardown.
mainView& view() {
  static auto* v = new mainView;
  return *v;
}

namespace {

// An absent picture gives an empty span, which syncImages takes as "no picture". The span borrows
// the bytes: the picture must outlive it.
std::span<const uint8_t> bytesOf(const picture& p) {
  return p ? std::span<const uint8_t>(*p) : std::span<const uint8_t>();
}

// Stamps and ages both come from the engine's clock, so since() compares like with like.
moment now() { return theEngine->nowFn(); }

}  // namespace

double titleW(double W) {
  double room = titleRoom(W);
  return std::min(double(textW(titleLabel(theEngine->s), bold, 12.7)) + 6, room);
}

// The separators keep neighbouring parts apart: hover "ab" with note "c" must not equal hover "a"
// with note "bc". Whatever the painters show has to be reflected here, or redraw misses its
// change.
std::string mainKey() {
  const mainView& v = view();
  const bool wall = theEngine->s.wall;
  return paintKey(*theEngine, std::time(nullptr), !wall) + v.hoverId + '\x1f' + v.noteText + '\x1f' +
         itoa(int64_t(fontAdd * 100)) + '\x1f' + (wall ? wallKey() : std::string());
}

void redraw() {
  // The engine asks after every event and once a second; most of those change nothing on screen.
  if (mainWnd && mainKey() != view().paintedKey) invalidate(mainWnd);
}

void paintMain(canvas& c, double W, double H) {
  engine& e = *theEngine;
  const settings& s = e.s;
  mainView& v = view();
  // Cleared before the key is taken; otherwise the stored key would hold a notice that is no
  // longer drawn, and the next redraw would repaint for nothing.
  if (!v.noteText.empty() && since(v.noteTime, now()) >= noteFor) v.noteText.clear();
  // Taken before drawing, so a change made while painting still counts as new for the next redraw.
  v.paintedKey = mainKey();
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
    // A pinned window's button stays green under the pointer; the other glyphs turn white there.
    bool keepGreen = false;
    if (id == "pin") {
      glyph = s.onTop ? 0xE718 : 0xE77A;
      colour = s.onTop ? col::green : col::muted;
      keepGreen = s.onTop;
    } else if (id == "ovl") {
      colour = s.overlay != overlayMode::off ? col::green : col::muted;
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

  double w = areaW(W), h = areaH(H);
  // Leaves before the translate and clip, so there is no canvas state to undo.
  if (w < 20 || h < 20) return;
  // From here 0, 0 is the picture area's corner. The clip and the shift are undone in reverse
  // order below.
  c.translate(sideMargin, titleH);
  c.clip(0, 0, w, h);
  if (s.wall) paintWall(c, w, h);
  else renderImage(c, e, v, w, h, false);
  c.unclip();
  c.translate(-sideMargin, -titleH);
}

double areaW(double W) { return W - 2 * sideMargin; }
double areaH(double H) { return H - titleH - bottomMargin; }

void syncImages(int areaW, int areaH) { syncImages(*theEngine, view(), areaW, areaH); }

// A tile skips frames that arrive sooner than wallFrameEvery after its last decoding; the number
// stays unseen, so the newest frame is taken once the time is up.
bool tileFrameDue(const engine& e, const tileImages& v) {
  return e.frameSeq != v.frameSeqSeen && since(v.decodedAt, now()) >= wallFrameEvery;
}

// Decodes when the engine's numbers differ from those seen. Growth ignores frameDue: a 1920 x 1080
// frame decoded at 640 x 360 and shown in 960 x 540 has fit 0.5, needs 960 pixels across and is
// decoded again. An area of 0 x 0 switches that test off.
void syncImages(engine& e, tileImages& v, int areaW, int areaH, bool frameDue) {
  // A frame decoded smaller than it is needs decoding again when the area has grown beyond it.
  bool grown = false;
  if (const gimg& f = v.frameImage; f.reduced() && areaW > 0 && areaH > 0) {
    const double fit = std::min(double(areaW) / f.fullW, double(areaH) / f.fullH);
    grown = std::ceil(f.fullW * fit) > f.w || std::ceil(f.fullH * fit) > f.hh;
  }
  if ((e.frameSeq != v.frameSeqSeen && frameDue) || grown) {
    // Noted before decoding, so a frame that fails does not count as new at the next paint.
    v.frameSeqSeen = e.frameSeq;
    v.decodedAt = now();
    auto data = bytesOf(e.frame);
    if (!data.empty()) {
      // Decoded at the size it is shown where the platform can; a frame that cannot be decoded leaves
      // the last picture on screen.
      gimg img = loadImageAt(data, areaW, areaH);
      if (!img) img = loadImage(data);
      if (img) {
        v.frameImage = std::move(img);
        const gimg& f = v.frameImage;
        v.imageAspect = f.reduced() ? double(f.fullW) / f.fullH : double(f.w) / f.hh;
      }
    } else {
      // No bytes means the frame is gone: here, unlike after a failed decoding, the old picture
      // goes too.
      v.frameImage.free();
    }
  }
  if (e.coverSeq != v.coverSeqSeen) {
    // The old cover is freed first, so a cover that cannot be decoded leaves none rather than the
    // previous one.
    v.coverImage.free();
    auto data = bytesOf(e.cover);
    if (!data.empty()) {
      v.coverImage = loadImage(data);
      if (!v.coverImage) e.coverBad();  // drops the cover: the next number finds no bytes
    }
    v.coverSeqSeen = e.coverSeq;
  }
}

// Draws from back to front. A cover wins over a frame, and the placeholder appears when there is
// neither.
void renderImage(canvas& c, engine& e, tileImages& v, double w, double h, bool tile) {
  const settings& s = e.s;
  const printer& p = e.p();
  mainView& mv = view();
  double sc = fScale(w);
  // The video path makes its pictures at the size they are shown, and frames are decoded at it.
  const pixSize area{roundHalf(w * dpiScale), roundHalf(h * dpiScale)};
  e.video->shown(area, clock::now());
  syncImages(e, v, area.w, area.h, !tile || tileFrameDue(e, v));
  c.fill(col::imageBg, 0, 0, w, h);

  // Asked after syncImages, which may just have decoded the cover or dropped it.
  bool showCover = e.coverShown() && v.coverImage;
  // With the camera off a picture still held is not shown.
  bool frameShown = v.frameImage && p.camOn;
  bool stale = false;
  const overlayMode mode = tile ? overlayMode::compact : s.overlay;
  if (showCover) {
    drawCover(c, e, v.coverImage, w, h, sc);
  } else if (frameShown) {
    c.imageFit(&v.frameImage, 0, 0, w, h, 0);
    duration age = since(e.frameAt, now());
    // While studioPause is set an old frame is expected, so it gets neither the dark veil nor the
    // age badge.
    if (age >= staleAfter && !e.studioPause) {
      stale = true;
      c.fill(0x99000000, 0, 0, w, h);
      badge(c, staleText(e, age), 0xE6303338, col::text, 1, w, w / 2, 14 * sc, sc);
    }
  } else {
    drawPlaceholder(c, tile ? tilePlaceholder(e) : placeholderFor(e), w, h, sc, mode != overlayMode::off && e.haveSt);
  }

  if (mode != overlayMode::off && p.stOn) drawOverlay(c, e, mode, w, h, sc);
  // The badges below belong to the single view.
  if (tile) return;

  if (std::string t = sourceText(e, showCover, frameShown); !t.empty())
    badge(c, t, 0xD0303338, col::muted, 0, w, 8 * sc, 8 * sc, sc);
  if (e.studioPause && (v.frameImage || showCover))
    badge(c, "Pausiert – Bambu Studio läuft", 0xE6303338, col::amber, 1, w, w / 2, 40 * sc, sc);
  if (!mv.noteText.empty()) {
    // Checked again because decoding since paintMain's check may have taken the notice past its
    // time.
    if (since(mv.noteTime, now()) >= noteFor) {
      mv.noteText.clear();
    } else {
      // The age badge starts at 14 and is 20 high, so it ends at 34 (times sc); a notice at 44
      // clears it.
      double y = showCover || stale ? 44 : 14;
      badge(c, mv.noteText, 0xE600AE42, col::white, 1, w, w / 2, y * sc, sc);
    }
  }
}

// x is the left edge for anchor 0, the centre for 1 and the right edge for 2. At scale 1 a text 82
// wide makes a badge of 100, which with anchor 2 and x 300 starts at 200. The width is capped at
// maxW - 16 and returned so that the caller can place text beside it.
double badge(canvas& c, std::string_view text, argb background, argb foreground, int anchor, double maxW, double x,
             double y, double s) {
  double width = std::min(maxW - 16, double(textW(text, bold, 11.5 * s)) + 18 * s);
  if (anchor == 1) x -= width / 2;
  else if (anchor == 2) x -= width;
  c.rrect(background, x, y, width, 20 * s, 10 * s);
  c.text(text, bold, foreground, 1, 1, 11.5 * s, x + 4.5 * s, y, width - 9 * s, 20 * s);
  return width;
}

// The rows hang from the glyph's top t: at scale 1 the glyph box is 67.5 high, the title starts at
// t + 70.2 and the second line at t + 94.2.
void drawPlaceholder(canvas& c, const placeholderView& ph, double w, double h, double s, bool lifted) {
  double g = 54 * s;
  double t = placeholderTop(h, s, lifted);
  c.glyph(0xE714, ph.colour, g, 0, t, w, 1.25 * g);
  double y = t + 1.3 * g;
  c.text(ph.title, bold, col::text, 1, 1, 15 * s, 10, y, w - 20, 24 * s);
  if (!ph.sub.empty()) c.text(ph.sub, regular, col::muted, 1, 1, 11.5 * s, 10, y + 24 * s, w - 20, 20 * s);
}

void drawCover(canvas& c, const engine& e, const gimg& cover, double w, double h, double s) {
  c.fill(col::coverBg, 0, 0, w, h);
  box b = coverBox(e, w, h, s);
  // In a box under 20 either way the cover is left out and the background alone remains.
  if (b.w >= 20 && b.h >= 20) c.imageFit(&cover, b.x, b.y, b.w, b.h, 3);
}

void drawOverlay(canvas& c, const engine& e, overlayMode mode, double w, double h, double s) {
  overlayView v = overlayFor(e, mode, std::time(nullptr));
  // Without a status there is nothing to fill the band, so at most the error badge is drawn.
  if (!v.haveSt) {
    if (!v.errBadge.empty()) badge(c, v.errBadge, 0xD9303338, col::red, 1, w, w / 2, h - 30 * s, s);
    return;
  }
  const double px = 12 * s;
  if (mode == overlayMode::compact) {
    c.fill(0xB4101214, 0, h - 26 * s, w, 26 * s);
    c.text(v.line, regular, col::text, 0, 1, px, 10 * s, h - 26 * s, w - 20 * s - 90 * s, 23 * s);
    c.text(v.word, bold, v.colour, 2, 1, px, w - 110 * s, h - 26 * s, 100 * s, 23 * s);
  } else {
    const bool ams = !v.amsl.empty();
    // The band is taller when there is an AMS row. The text rows then follow from y in steps of 20
    // * s.
    const double band = overlayBand(mode, ams, s), y = h - band + 6 * s;
    c.fill(0xC4101214, 0, h - band, w, band);
    // Drawn before the job name because its width sets the room left: with w 400, scale 1 and a
    // badge of 80, the name gets 292.
    double bw = badge(c, v.word, v.colour, col::white, 2, w, w - 10 * s, y + 1 * s, s);
    c.text(v.job, bold, col::white, 0, 1, px + 1, 10 * s, y, w - 20 * s - bw - 8 * s, 20 * s);
    c.text(v.line, regular, col::text, 0, 1, px, 10 * s, y + 20 * s, w - 20 * s, 20 * s);
    const double row = y + 40 * s, small = px - 1;
    c.text(v.temps, regular, col::muted, 0, 1, small, 10 * s, row, w - 20 * s - 140 * s, 20 * s);
    if (v.filament) {
      c.text(v.fil, regular, col::muted, 2, 1, small, w - 130 * s, row, 120 * s, 20 * s);
      if (v.filColour) {
        // The filament text is right-aligned, so the dot's place comes from its measured width,
        // capped at its box of 120. With w 400, scale 1 and a text of 60 the dot starts at 314,
        // ends at 324 and the text begins at 330.
        double x = w - 10 * s - std::min(double(textW(v.fil, regular, small)), 120 * s) - 16 * s;
        c.ellipse(v.filColour, x, row + 5 * s, 10 * s, 10 * s);
        c.ellipseLine(0x66FFFFFF, x, row + 5 * s, 10 * s, 10 * s, 1);
      }
    }
    if (ams) drawAmsRow(c, v.amsl, 10 * s, y + 60 * s, w - 20 * s, 20 * s, px - 1, s);
  }
  // Last, so it lies over the bottom edge of either band.
  progressBar(c, v.progress, v.colour, 0, h - 3 * s, w, 3 * s);
}

void drawAmsRow(canvas& c, std::string_view amsl, double x, double y, double width, double height, double px,
                double s) {
  // Chips are measured in the face they are drawn in; bold for the active one keeps the layout and
  // the painting in step.
  auto measure = [px](std::string_view t, bool active) { return double(textW(t, active ? bold : regular, px)); };
  const double d = 9 * s;
  for (const amsChip& chip : amsChips(amsl, x, width, s, measure)) {
    double cy = y + (height - d) / 2;
    // A colour of 0 means none: the chip is an outline alone.
    if (chip.fill) c.ellipse(chip.fill, chip.x, cy, d, d);
    if (chip.active) c.ellipseLine(col::green, chip.x, cy, d, d, 2);
    else c.ellipseLine(0x66FFFFFF, chip.x, cy, d, d, 1);
    c.text(chip.label, chip.active ? bold : regular, chip.active ? col::white : col::muted, 0, 1, px,
           chip.x + d + 4 * s, y, chip.labelW + 8, height);
  }
}

// Values over 100 fill the bar and no more; 0 or less leaves the bare track. 25 in a width of 200
// fills 50.
void progressBar(canvas& c, int value, argb colour, double x, double y, double w, double h) {
  c.fill(0x40FFFFFF, x, y, w, h);
  if (value > 0) c.fill(colour, x, y, std::min(value, 100) * w / 100, h);
}

// A new notice replaces the one before and starts its time afresh. The short timer is needed for
// it to go away without other events.
void toastShow(const std::string& text) {
  view().noteText = text;
  view().noteTime = now();
  invalidate(mainWnd);
  shortTimerOn();
}

}  // namespace tv
