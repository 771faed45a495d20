// Where the main window opens: the stored size and position made usable on the screens at hand.
#pragma once

namespace tv {

struct screenArea {
  double left = 0, top = 0, width = 0, height = 0;  // device pixels
};

struct winPlace {
  double x = 0, y = 0, w = 0, h = 0;   // logical units
  int dx = 0, dy = 0, dw = 0, dh = 0;  // device pixels for the window system
};

// The title bar and the bottom margin around the picture area.
inline constexpr double titleH = 32, bottomMargin = 6, sideMargin = 6;

// x, y, w, h: the stored values (logical; -1 / 0 meaning "not set"); aspect: the picture's width ÷ height;
// virt: the virtual screen, work: the primary screen's work area.
winPlace mainPlace(int x, int y, int w, int h, double aspect, double scale, screenArea virt, screenArea work);

}  // namespace tv
