/*
 * Hit-tests, scrolls and places a dialog as plain numbers, without touching a window. Widgets keep
 * their content coordinates; shift leads from the mouse position to them, and scrolled widgets
 * count only inside the band from scrollFrom to bandEnd. fit comes first, as it decides whether
 * there is anything to scroll, and wheel, reveal and thumb then work from its content and h.
 */
#include "view/dialog.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/values.h"

namespace tv {

namespace {
// One notch of the wheel scrolls this far.
constexpr double notchStep = 60;
// The text height of an entry control: 10 points at 96 dpi, plus the addition.
constexpr double editPx = 13.333333333333334;
// A field's caption sits this far above its entry: an entry scrolled into view brings it along.
constexpr double captionRoom = 18;
}  // namespace

// Callers keep the returned reference while more widgets are added, so ws must not move its
// elements as it grows.
widget& dlgModel::add(widget w) {
  w.page = newWidgetPage;
  ws.push_back(std::move(w));
  return ws.back();
}

// Searches backwards, so of two overlapping widgets the one added later wins. Entry controls and
// widgets without an id are passed over.
widget* dlgModel::hit(double x, double y) {
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    widget& w = *it;
    if (w.id.empty() || w.input() || !visible(w)) continue;
    if (scrolled(w) && (y < scrollFrom || y >= bandEnd())) continue;
    double py = y + shift(w);
    if (x >= w.x && x < w.x + w.w && py >= w.y && py < w.y + w.h) return &w;
  }
  return nullptr;
}

bool dlgModel::moveTo(double x, double y) {
  widget* w = hit(x, y);
  std::string now = w ? w->id : std::string();
  if (now == hover) return false;
  hover = std::move(now);
  return true;
}

dlgClick dlgModel::click(double x, double y) {
  dlgClick r;
  r.w = hit(x, y);
  if (!r.w) return r;
  const std::string& id = r.w->id;
  if (id == "close") {
    r.close = true;
  } else if (id.starts_with("tab:")) {
    r.pageChanged = setPage(int(atoiDef(std::string_view(id).substr(4), 0)));
  } else if (id.starts_with("tog:")) {
    r.w->on = !r.w->on;
  }
  return r;
}

bool dlgModel::setPage(int n) {
  if (n == page) return false;
  page = n;
  scroll = 0;  // each page starts at its top
  return true;
}

bool dlgModel::wheel(int delta) {
  if (content <= 0) return false;
  double was = scroll;
  // A notch is a delta of 120: turning down gives -120 and adds 60, a finer step of -30 adds 15.
  scroll = std::clamp(scroll - delta / 120.0 * notchStep, 0.0, std::max(0.0, content - h));
  return scroll != was;
}

void dlgModel::fit(double height, double maxH) {
  content = 0;
  scroll = 0;
  // A height of 690 with maxH = 600 gives content 690 and h 600, so scroll runs from 0 to 90.
  if (height > maxH && scrollFrom > 0) {
    content = height;
    height = maxH;
  }
  h = height;
}

bool dlgModel::reveal(const widget& w) {
  if (!scrolled(w)) return false;
  const double was = scroll, top = w.y - captionRoom, bottom = w.y + w.h;
  if (top < scrollFrom + scroll) scroll = top - scrollFrom;
  else if (bottom > scroll + bandEnd()) scroll = bottom - bandEnd();
  scroll = std::clamp(scroll, 0.0, std::max(0.0, content - h));
  return scroll != was;
}

widget* dlgModel::nextInput(const widget* from, bool back) {
  std::vector<widget*> in;
  for (auto& w : ws)
    if (w.input() && visible(w)) in.push_back(&w);
  if (in.empty()) return nullptr;
  auto at = std::find(in.begin(), in.end(), from);
  if (at == in.end()) return back ? in.back() : in.front();
  const size_t i = size_t(at - in.begin()), n = in.size();
  // Adding n before subtracting keeps the unsigned index from wrapping: going back from 0 of 3
  // gives 2.
  return in[back ? (i + n - 1) % n : (i + 1) % n];
}

box dlgModel::thumb() const {
  double band = bandEnd() - scrollFrom, range = (scrollEnd > 0 ? scrollEnd : content) - scrollFrom;
  // A band of 300 over a range of 600 gives a thumb of 150, never less than 30.
  double t = std::max(30.0, range > 0 ? band * band / range : band);
  double travel = content - h;
  double top = (travel > 0 ? (band - t) * scroll / travel : 0) + scrollFrom + 2;
  return {w - 7, top, 4, t - 4};
}

widget* find(dlgModel& d, std::string_view id) {
  for (auto& w : d.ws)
    if (w.id == id) return &w;
  return nullptr;
}

box editBox(const widget& w, double add) {
  double e = std::min(1.36 * (editPx + add), w.h - 2);
  return {w.x + 6, w.y + (w.h - e) / 2, w.w - 12, e};
}

int editFontHeight(double add, double scale) { return -roundHalf((editPx + add) * scale); }

pixPoint dlgPlace(pixRect owner, pixRect work, int w, int h, int below, int margin) {
  int x = owner.left + (owner.right - owner.left - w) / 2;
  if (x + w > work.right) x = work.right - w;
  int y = owner.top + below;
  if (y + h > work.bottom) y = work.bottom - h - margin;
  // Left and top are applied last, so a dialog larger than the work area still shows its title
  // bar.
  return {std::max(x, work.left), std::max(y, work.top)};
}

}  // namespace tv
