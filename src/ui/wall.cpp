// The wall of every printer: each printer's picture, state and dots in a tile, nine to a page, in the
// printer list's order (the order of the printer menu, so a tile keeps its place when another printer
// becomes the active one).
#include <algorithm>
#include <ctime>
#include <set>

#include "engine/engine.h"
#include "engine/fleet.h"
#include "platform/win/win32.h"
#include "settings/settings.h"
#include "ui/mainwin.h"
#include "view/mainview.h"
#include "view/overlay.h"
#include "view/wall.h"
#include "view/winpos.h"

namespace tv {

namespace {

// Pictures of the other printers are kept by serial, so they follow the printer and not its tile.
// The first request for a serial creates an empty entry; wallTell removes entries again.
tileImages& imagesOf(const wallItem& it) {
  mainView& v = view();
  if (it.e == theEngine) return v;  // the active printer's are the single view's
  return v.wallImages[it.e->p().serial];
}

// The pictures' shape: the first decoded picture's on the page, else 16:9.
double pageAspect(const std::vector<wallItem>& items, int page) {
  // The page may be out of date after printers went. With 20 items there are three pages: page 5
  // becomes 2, first is 18 and the loop looks at items 18 and 19.
  const int first = std::clamp(page, 0, wallPages(int(items.size())) - 1) * wallPerPage;
  for (int i = first; i < std::min(int(items.size()), first + wallPerPage); i++) {
    const tileImages& t = imagesOf(items[size_t(i)]);
    if (t.frameImage) return t.imageAspect;
  }
  return wallAspectDefault;
}

// Painting and hit-testing both get their grid here, so a click lands on the tile that was drawn
// for the same size and items.
wallGrid gridFor(const std::vector<wallItem>& items, double w, double h) {
  return wallLayout(int(items.size()), view().wallPage, w, h, pageAspect(items, view().wallPage));
}

// The name with both dots at the tile's top left.
void tileHead(canvas& c, const engine& e, double w, double s, bool hover) {
  const dotView dots = dotInfo(e);
  const double d = dotD * s, pad = 8 * s, hgt = 22 * s;
  const std::string& name = e.p().name;
  // The cap keeps the pill inside the tile. At scale 1 the longest name makes bw = w - 9 whatever
  // the dot size; starting at 6, the pill ends 3 before the right edge.
  const double nameW = std::min(double(textW(name, bold, 12 * s)) + 4, w - 3 * pad - 2 * d - 12 * s);
  const double bw = pad + 2 * d + 5 * s + 6 * s + nameW + pad;
  c.rrect(hover ? 0xE63A3F48 : 0xD0303338, 6 * s, 6 * s, bw, hgt, hgt / 2);
  const double cy = 6 * s + (hgt - d) / 2;
  c.ellipse(dots.cam, 6 * s + pad, cy, d, d);
  c.ellipse(dots.st, 6 * s + pad + d + 5 * s, cy, d, d);
  c.text(name, bold, hover ? col::white : col::text, 0, 1, 12 * s, 6 * s + pad + 2 * d + 11 * s, 6 * s, nameW, hgt);
}

}  // namespace

// The active printer gets a tile even without a serial or a fleet; another one needs a serial and
// a watcher. The items point into the engine and the fleet without owning anything, so callers
// build the list afresh for each use. Its index is the place in the printer list, not on the page.
std::vector<wallItem> wallItems() {
  std::vector<wallItem> r;
  engine& active = *theEngine;
  const settings& s = active.s;
  std::set<std::string> seen;
  for (size_t i = 0; i < s.prn.size(); i++) {
    const printer& p = s.prn[i];
    if (int(i) == s.active) {
      r.push_back({int(i), &active});
      seen.insert(p.serial);
      continue;
    }
    if (!theFleet || p.serial.empty() || seen.contains(p.serial)) continue;
    if (watcher* w = theFleet->find(p.serial)) {
      r.push_back({int(i), &w->e});
      seen.insert(p.serial);
    }
  }
  return r;
}

// Explains a camera that is off in the watcher's engine although camOk is set: it is waiting
// because of the limit. With wallCams = 4 the text reads "höchstens 4 Kameras gleichzeitig".
// Comparing the engines' addresses keeps this text from another engine with the same serial.
placeholderView tilePlaceholder(const engine& e) {
  if (e.studioPause || e.p().camOn || !theFleet) return placeholderFor(e);
  const watcher* w = theFleet->find(e.p().serial);
  if (!w || &w->e != &e || !w->camOk) return placeholderFor(e);
  return {col::grey, "Kamera pausiert",
          "höchstens " + itoa(theEngine->s.wallCams) + " Kameras gleichzeitig (Einstellungen › Anzeige)"};
}

void paintWall(canvas& c, double w, double h) {
  mainView& v = view();
  const std::vector<wallItem> items = wallItems();
  const wallGrid g = gridFor(items, w, h);
  // The layout's page is written back, so the badge and the next paint agree on it.
  v.wallPage = g.page;
  for (int i = 0; i < g.count; i++) {
    const wallItem& it = items[size_t(g.first + i)];
    const box& b = g.tiles[size_t(i)];
    if (b.w < 20 || b.h < 20) continue;
    // Each tile is drawn as if it began at 0, 0. Clip and offset are undone in reverse order, or
    // the next tile would be shifted.
    c.translate(b.x, b.y);
    c.clip(0, 0, b.w, b.h);
    renderImage(c, *it.e, imagesOf(it), b.w, b.h, true);
    tileHead(c, *it.e, b.w, fScale(b.w), v.hoverId == "tile" + itoa(it.index));
    c.unclip();
    c.translate(-b.x, -b.y);
  }
  c.clip(0, 0, w, h);
  const double sc = fScale(w);
  if (const int pages = wallPages(int(items.size())); pages > 1)
    badge(c, "Seite " + itoa(g.page + 1) + "/" + itoa(pages) + " · Bild auf/ab", 0xD0303338, col::muted, 2, w,
          w - 8 * sc, h - 28 * sc, sc);
  if (!v.noteText.empty() && since(v.noteTime, theEngine->nowFn()) < noteFor)
    badge(c, v.noteText, 0xE600AE42, col::white, 1, w, w / 2, 14 * sc, sc);
}

// Sums up what the tiles show, so that an unchanged key means nothing new to paint. Something
// newly painted in a tile has to be added here too. The separators keep neighbouring texts apart:
// "ab", "c" and "a", "bc" give different keys.
std::string wallKey() {
  std::string k = itoa(view().wallPage);
  const std::time_t now = std::time(nullptr);
  for (const wallItem& it : wallItems()) {
    const engine& e = *it.e;
    const overlayView o = overlayFor(e, overlayMode::compact, now);
    const placeholderView ph = tilePlaceholder(e);
    k += '\x1e' + e.p().name + '\x1f' + paintKey(e, now, false) + (tileFrameDue(e, imagesOf(it)) ? "+" : "") + o.word +
         '\x1f' + o.line + '\x1f' + itoa(o.progress) + '\x1f' + itoa(o.colour) + '\x1f' + o.errBadge + '\x1f' +
         ph.title + '\x1f' + ph.sub;
  }
  return k;
}

// The result points into the caller's list and is good only as long as that list. The mouse
// position is in window coordinates, hence the margin and the title bar are taken off.
const wallItem* wallAt(const std::vector<wallItem>& items, double x, double y) {
  const wallGrid g = gridFor(items, areaW(L(clientRect(mainWnd).right)), areaH(L(clientRect(mainWnd).bottom)));
  const int index = wallHit(g, x - sideMargin, y - titleH);
  if (index < 0 || index >= int(items.size())) return nullptr;
  return &items[size_t(index)];
}

// With the wall off the fleet gets an empty list and the frame limit is passed as 0. It has to run
// again whenever the page, the printers or the wall setting change.
void wallTell() {
  if (!theFleet) return;
  std::vector<std::string> serials;
  if (theEngine->s.wall) {
    const std::vector<wallItem> items = wallItems();
    const int pages = wallPages(int(items.size()));
    view().wallPage = std::clamp(view().wallPage, 0, pages - 1);
    const int first = view().wallPage * wallPerPage;
    for (int i = first; i < std::min(int(items.size()), first + wallPerPage); i++)
      serials.push_back(items[size_t(i)].e->p().serial);
  }
  theEngine->fpsLimit(theEngine->s.wall ? wallFps : 0);
  theFleet->wallShow(std::move(serials));
  // Pictures of printers no longer shown are let go.
  std::erase_if(view().wallImages, [](const auto& kv) {
    const watcher* w = theFleet->find(kv.first);
    return !w || !w->e.p().camOn;
  });
}

}  // namespace tv
