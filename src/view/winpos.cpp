#include "view/winpos.h"

#include "view/geom.h"

namespace tv {

winPlace mainPlace(int x, int y, int w, int h, double aspect, double scale, screenArea virt, screenArea work) {
  winPlace p;
  p.w = w < 430 ? 560 : w;
  p.h = h < 260 ? roundHalf((p.w - 2 * sideMargin) / aspect) + titleH + bottomMargin : h;
  double vl = virt.left / scale, vt = virt.top / scale, vw = virt.width / scale, vh = virt.height / scale;
  // At least 80 units stay visible across, and the top edge lies on a screen with 60 units below it.
  bool reachable = vl - p.w + 80 <= x && x <= vl + vw - 80 && vt <= y && y <= vt + vh - 60;
  if ((x == -1 && y == -1) || !reachable) {
    p.x = work.left / scale + (work.width / scale - p.w) * 0.5;
    p.y = work.top / scale + (work.height / scale - p.h) * 0.5;
  } else {
    p.x = x;
    p.y = y;
  }
  p.dx = roundHalf(p.x * scale);
  p.dy = roundHalf(p.y * scale);
  p.dw = roundHalf(p.w * scale);
  p.dh = roundHalf(p.h * scale);
  return p;
}

}  // namespace tv
