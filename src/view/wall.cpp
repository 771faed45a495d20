/*
 * Splits the printers into pages and lays one page out as a centred grid; wallHit maps a point
 * back through those same tiles to an index in the whole list.
 */
#include "view/wall.h"

#include <algorithm>

namespace tv {

// Rounds up: 9 printers need one page, 10 need two, and 0 still give one.
int wallPages(int count) { return std::max(1, (count + wallPerPage - 1) / wallPerPage); }

wallGrid wallLayout(int count, int page, double w, double h, double aspect, double gap) {
  wallGrid g;
  g.page = std::clamp(page, 0, wallPages(count) - 1);
  g.first = g.page * wallPerPage;
  g.count = std::clamp(count - g.first, 0, wallPerPage);
  const int n = g.count;
  if (n == 0 || w <= 0 || h <= 0) return g;
  // Written as a negation so that a NaN aspect also gets the default.
  if (!(aspect > 0)) aspect = wallAspectDefault;
  // The column count whose tiles come out largest; on a tie the fewer columns.
  double best = -1, tileW = 0;
  for (int c = 1; c <= n; c++) {
    const int r = (n + c - 1) / c;
    const double cellW = (w - gap * (c - 1)) / c, cellH = (h - gap * (r - 1)) / r;
    const double tw = std::min(cellW, cellH * aspect);
    if (tw > best) {
      best = tw;
      tileW = tw;
      g.cols = c;
      g.rows = r;
    }
  }
  // Gaps wider than the area would make the size negative.
  tileW = std::max(0.0, tileW);
  const double tileH = tileW / aspect;
  const double gridW = g.cols * tileW + gap * (g.cols - 1), gridH = g.rows * tileH + gap * (g.rows - 1);
  const double x0 = (w - gridW) / 2, y0 = (h - gridH) / 2;
  for (int i = 0; i < n; i++) {
    const int col = i % g.cols, row = i / g.cols;
    g.tiles.push_back({x0 + col * (tileW + gap), y0 + row * (tileH + gap), tileW, tileH});
  }
  return g;
}

int wallHit(const wallGrid& g, double x, double y) {
  for (size_t i = 0; i < g.tiles.size(); i++) {
    const box& b = g.tiles[i];
    // Right and bottom edges are excluded, so touching tiles never share a point.
    if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return g.first + int(i);
  }
  return -1;
}

}  // namespace tv
