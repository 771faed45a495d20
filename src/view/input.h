// The main window's input, decided without a window: what lies under the mouse, the resize borders, the
// window sizes that keep the picture's aspect ratio, the tooltip texts and the snapshot file's name.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tv {

struct engine;

// The title-bar element at (x, y) in logical client coordinates: a button id, "dot0", "dot1", "title" or "".
// titleWidth is titleW of the client width W.
std::string mainHit(double x, double y, double W, double titleWidth);

// Window edges, numbered as the window system numbers the edges of a sizing drag (1 left … 8 bottom right).
enum class edge { none = 0, left, right, top, topLeft, topRight, bottom, bottomLeft, bottomRight };
// The resize border under (x, y), relative to the window's top left corner (device pixels, W x H window);
// none inside the client area. The top border is 4 units, the others 7.
edge borderAt(int x, int y, int W, int H, double scale);

// Smallest window, in logical units; the frame around the picture area.
inline constexpr double minWinW = 430, minWinH = 260, frameW = 12, frameH = 38;

struct irect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const irect&) const = default;
};
// The rectangle of a sizing drag on edge e adjusted so that the picture area keeps aspect (device pixels).
irect keepAspect(irect r, edge e, double aspect, double scale);

struct isize {
  int w = 0, h = 0;
  bool operator==(const isize&) const = default;
};
// The window (device pixels) whose picture area is a logical units wide at the picture's aspect ratio.
isize sizeFor(double a, double aspect, double scale);
// The smallest window in device pixels.
isize minSize(double scale);

// The tooltip of a title-bar element ("" for none).
std::string tipFor(std::string_view id, const engine& e);

// "Tarvolin_2025-03-07_18-05-09.jpg" for that local time.
std::string snapName(const std::tm& t);

}  // namespace tv
