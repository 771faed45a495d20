// The wall of every printer, decided without a window: how many pages, which printers a page shows, where
// their tiles lie, and which tile lies under the mouse.
#pragma once

#include <vector>

#include "core/values.h"
#include "view/geom.h"

namespace tv {

// Printers on one page of the wall; more go to further pages.
inline constexpr int wallPerPage = 9;
// Between two tiles, in window units.
inline constexpr double wallGap = 4;
// A tile shows a new picture at most this often, however fast its camera sends them: each new picture
// costs a decode and a paint of the whole wall.
inline constexpr duration wallFrameEvery = std::chrono::milliseconds(500);
// The pictures' shape while none is known.
inline constexpr double wallAspectDefault = 16.0 / 9.0;

// Pages for this many printers, at least one.
int wallPages(int count);

// One page laid out: printers first … first + count - 1 of the list, in cols x rows tiles of the pictures'
// shape, as large as the area allows, in reading order, the grid centred in the area.
struct wallGrid {
  int page = 0;  // within 0 … wallPages - 1
  int first = 0;
  int count = 0;
  int cols = 0, rows = 0;
  std::vector<box> tiles;  // one for each printer of the page, in the area's coordinates
};
wallGrid wallLayout(int count, int page, double w, double h, double aspect, double gap = wallGap);

// The list index of the printer whose tile lies under x, y; -1 between or beside the tiles.
int wallHit(const wallGrid& g, double x, double y);

}  // namespace tv
