/*
 * Maps pointer positions to title-bar ids and window edges, and computes window sizes that leave
 * the picture its aspect ratio. The title bar is tested in logical units, while borders and window
 * rectangles are in device pixels, hence the scale arguments. The ids found here are the ones the
 * tooltip lookup understands.
 */
#include "view/input.h"

#include <algorithm>
#include <cstdio>

#include "engine/engine.h"
#include "view/geom.h"
#include "view/mainview.h"
#include "view/winpos.h"

namespace tv {

std::string mainHit(double x, double y, double W, double titleWidth) {
  if (y < 0 || y >= titleH) return "";
  for (int i = 0; i < int(titleButtons.size()); i++) {
    // Uses the painter's layout. At W = 500 the close button covers 470 to 500 and the next one
    // 436 to 466, so the gap between them hits neither.
    double left = btnX(i, W);
    if (x >= left && x < left + btnW) return titleButtons[size_t(i)].id;
  }
  if (x >= 10 && x < 23) return "dot0";
  if (x >= 23 && x < 37) return "dot1";
  if (x >= 42 && x < 42 + titleWidth) return "title";
  return "";
}

edge borderAt(int x, int y, int W, int H, double scale) {
  // At scale 1.5 the side border is 11 pixels and the top one 6. Corners are tested before the
  // plain edges, which would otherwise claim them.
  int g = roundHalf(7 * scale), t = roundHalf(4 * scale);
  bool left = x < g, right = x >= W - g;
  if (y < t) {
    if (left) return edge::topLeft;
    if (right) return edge::topRight;
  }
  if (y >= H - g) {
    if (left) return edge::bottomLeft;
    if (right) return edge::bottomRight;
  }
  if (left) return edge::left;
  if (right) return edge::right;
  if (y < t) return edge::top;
  if (y < H - g) return edge::none;
  return edge::bottom;
}

irect keepAspect(irect r, edge e, double aspect, double scale) {
  int m = roundHalf(frameW * scale), n = roundHalf(frameH * scale);
  isize least = minSize(scale);
  if (e == edge::top || e == edge::bottom) {
    // The frame is taken off before the ratio is applied, since only the picture area keeps it.
    // The left edge stays and the right one moves.
    int w = std::max(m + roundHalf((r.bottom - r.top - n) * aspect), least.w);
    r.right = r.left + w;
  } else {
    int h = std::max(n + roundHalf((r.right - r.left - m) / aspect), least.h);
    // Dragging a top corner holds the bottom edge still; for the other edges the top stays.
    if (e == edge::topLeft || e == edge::topRight) r.top = r.bottom - h;
    else r.bottom = r.top + h;
  }
  return r;
}

isize sizeFor(double a, double aspect, double scale) {
  // With a = 560, aspect 16:9 and scale 1 this gives 572 x 353.
  return {roundHalf((frameW + a) * scale), roundHalf((frameH + roundHalf(a / aspect)) * scale)};
}

isize minSize(double scale) { return {roundHalf(minWinW * scale), roundHalf(minWinH * scale)}; }

std::string tipFor(std::string_view id, const engine& e) {
  if (id == "dot0") return dotInfo(e).camTip;
  if (id == "dot1") return dotInfo(e).stTip;
  if (id == "title") return "Drucker wechseln";
  for (const auto& b : titleButtons)
    if (id == b.id) return b.tip;
  return "";
}

std::string snapName(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "Tarvolin_%04d-%02d-%02d_%02d-%02d-%02d.jpg", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace tv
