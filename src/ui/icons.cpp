// The program's icons as lines and shapes, for systems without the icon font (older Windows, Wine).
// Each icon is laid out on a unit square that covers most of the glyph's em box.
#include <cmath>
#include <initializer_list>

#include "ui/gdip.h"
#include "ui/gfx.h"

namespace tv {

using namespace Gdiplus;
using namespace Gdiplus::DllExports;

namespace {

// Wraps the GDI+ pen and brush of one icon and maps unit square coordinates to the target: a point
// (u, v) lands at (ox + u * k, oy + v * k). Outlines use p and filled shapes use b, both in the
// same colour. The object owns both handles and frees them in its destructor, while g is borrowed.
// It can't be copied, because two copies would delete the same handles.
struct pen {
  GpGraphics* g;
  GpPen* p = nullptr;
  GpBrush* b = nullptr;
  double ox, oy, k;  // unit square → logical units

  // x and y are the top left corner of the unit square and size is its side. width is the stroke
  // and isn't scaled by k. Round caps and joins let strokes that are drawn separately meet without
  // notches.
  pen(GpGraphics* gr, argb c, double x, double y, double size, double width) : g(gr), ox(x), oy(y), k(size) {
    GdipCreatePen1(c, REAL(width), UnitPixel, &p);
    GdipSetPenStartCap(p, LineCapRound);
    GdipSetPenEndCap(p, LineCapRound);
    GdipSetPenLineJoin(p, LineJoinRound);
    GpSolidFill* f = nullptr;
    GdipCreateSolidFill(c, &f);
    b = f;
  }
  pen(const pen&) = delete;
  pen& operator=(const pen&) = delete;
  ~pen() {
    if (p) GdipDeletePen(p);
    if (b) GdipDeleteBrush(b);
  }
  GpPointF pt(double u, double v) const { return GpPointF{REAL(ox + u * k), REAL(oy + v * k)}; }
  void line(double u1, double v1, double u2, double v2) {
    auto a = pt(u1, v1), z = pt(u2, v2);
    GdipDrawLine(g, p, a.X, a.Y, z.X, z.Y);
  }
  // Takes u, v pairs and leaves the line open, unlike polygon, which joins the last point to the
  // first. A last value without a partner is dropped.
  void lines(std::initializer_list<double> uv) {
    std::vector<GpPointF> ps;
    for (auto it = uv.begin(); it + 1 < uv.end(); it += 2) ps.push_back(pt(it[0], it[1]));
    GdipDrawLines(g, p, ps.data(), INT(ps.size()));
  }
  void polygon(std::initializer_list<double> uv, bool filled) {
    std::vector<GpPointF> ps;
    for (auto it = uv.begin(); it + 1 < uv.end(); it += 2) ps.push_back(pt(it[0], it[1]));
    if (filled) GdipFillPolygon(g, b, ps.data(), INT(ps.size()), FillModeAlternate);
    else GdipDrawPolygon(g, p, ps.data(), INT(ps.size()));
  }
  // w and h are lengths, not the opposite corner, so 0.04 with a width of 0.92 ends at 0.96.
  void rect(double u, double v, double w, double h) {
    GdipDrawRectangle(g, p, REAL(ox + u * k), REAL(oy + v * k), REAL(w * k), REAL(h * k));
  }
  void roundRect(double u, double v, double w, double h, double r) {
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    // Only the four quarter arcs are added. GDI+ joins each arc to the one before with a straight
    // edge, and closing the figure adds the last edge.
    for (const auto& a : roundArcs(ox + u * k, oy + v * k, w * k, h * k, r * k))
      GdipAddPathArc(path, REAL(a.x), REAL(a.y), REAL(a.d), REAL(a.d), REAL(a.start), 90);
    GdipClosePathFigure(path);
    GdipDrawPath(g, p, path);
    GdipDeletePath(path);
  }
  void circle(double cu, double cv, double r, bool filled) {
    REAL x = REAL(ox + (cu - r) * k), y = REAL(oy + (cv - r) * k), d = REAL(2 * r * k);
    if (filled) GdipFillEllipse(g, b, x, y, d, d);
    else GdipDrawEllipse(g, p, x, y, d, d);
  }
  // Angles are in degrees and run clockwise from the right, as v grows downwards: 180 is the left
  // end and 270 the top.
  void arcAt(double cu, double cv, double r, double start, double sweep) {
    GdipDrawArc(g, p, REAL(ox + (cu - r) * k), REAL(oy + (cv - r) * k), REAL(2 * r * k), REAL(2 * r * k), REAL(start),
                REAL(sweep));
  }
};

void pinShape(pen& d) {
  // Upright push pin: head, plate, needle.
  d.polygon({0.36, 0.1, 0.64, 0.1, 0.6, 0.46, 0.4, 0.46}, false);
  d.line(0.26, 0.5, 0.74, 0.5);
  d.line(0.5, 0.5, 0.5, 0.92);
}

}  // namespace

// Draws the icon centred in the box x, y, w, h and returns true, or returns false with nothing
// drawn when the code has no shape here. The glyph size px sets the scale, not the box: px 20 in a
// box 40 wide leaves 10 on both sides.
bool drawIconShape(canvas& c, char32_t code, argb colour, double px, double x, double y, double w, double h) {
  double size = px;
  // The stroke grows with the icon but stays at least 1: px 28 gives 2, px 10 gives 1 instead of
  // 0.71.
  double stroke = std::max(1.0, px / 14);
  pen d(c.g, colour, x + (w - size) / 2, y + (h - size) / 2, size, stroke);
  switch (code) {
    case 0xE8BB:  // close
      d.line(0.12, 0.12, 0.88, 0.88);
      d.line(0.88, 0.12, 0.12, 0.88);
      return true;
    case 0xE921:  // minimise
      d.line(0.1, 0.5, 0.9, 0.5);
      return true;
    case 0xE897:  // help: a question mark
      // The arc ends at 180 + 230 = 410, which is 50 degrees, at about (0.64, 0.49). The next line
      // starts there, so moving one means moving the other.
      d.arcAt(0.5, 0.32, 0.22, 180, 230);
      d.lines({0.64, 0.49, 0.5, 0.58, 0.5, 0.7});
      d.circle(0.5, 0.88, 0.055, true);
      return true;
    case 0xE713:  // gear
      // Six teeth, 60 degrees apart, run from radius 0.3 to 0.45. They start just outside the ring
      // of radius 0.29, so the stroke width joins them to it.
      for (int i = 0; i < 6; i++) {
        double a = i * 3.14159265358979 / 3;
        d.line(0.5 + 0.3 * std::cos(a), 0.5 + 0.3 * std::sin(a), 0.5 + 0.45 * std::cos(a), 0.5 + 0.45 * std::sin(a));
      }
      d.circle(0.5, 0.5, 0.29, false);
      d.circle(0.5, 0.5, 0.1, false);
      return true;
    case 0xE718:  // pin (on top)
      pinShape(d);
      return true;
    case 0xE77A:  // unpin: the pin struck through
      pinShape(d);
      d.line(0.12, 0.12, 0.88, 0.88);
      return true;
    case 0xE722:  // photo camera
      d.roundRect(0.04, 0.26, 0.92, 0.62, 0.1);
      d.lines({0.32, 0.26, 0.38, 0.12, 0.62, 0.12, 0.68, 0.26});
      d.circle(0.5, 0.57, 0.19, false);
      return true;
    case 0xE81E:  // layers
      d.polygon({0.5, 0.14, 0.92, 0.38, 0.5, 0.62, 0.08, 0.38}, false);
      d.lines({0.08, 0.6, 0.5, 0.84, 0.92, 0.6});
      return true;
    case 0xE82F:  // light bulb
      // The glass runs from 140 to 400 degrees, so its ends lie near (0.27, 0.57) and (0.73,
      // 0.57), where the neck below begins and ends.
      d.arcAt(0.5, 0.38, 0.3, 140, 260);
      d.lines({0.27, 0.57, 0.36, 0.72, 0.64, 0.72, 0.73, 0.57});
      d.line(0.38, 0.83, 0.62, 0.83);
      d.line(0.43, 0.94, 0.57, 0.94);
      return true;
    case 0xE8B9:  // picture
      d.rect(0.04, 0.14, 0.92, 0.72);
      d.lines({0.1, 0.8, 0.38, 0.48, 0.58, 0.68, 0.7, 0.56, 0.9, 0.78});
      d.circle(0.72, 0.34, 0.07, true);
      return true;
    case 0xE714:  // video camera
      d.roundRect(0.02, 0.24, 0.66, 0.52, 0.08);
      d.polygon({0.72, 0.42, 0.98, 0.26, 0.98, 0.74, 0.72, 0.58}, false);
      return true;
    case 0xE739:  // check box, empty
      d.rect(0.08, 0.08, 0.84, 0.84);
      return true;
    case 0xE890:  // eye: show the access code
      // Two flat arcs form the lids. Their centres lie 0.45 below and above the middle, so with
      // radius 0.6 they meet near (0.1, 0.5) and (0.9, 0.5).
      d.arcAt(0.5, 0.95, 0.6, 228, 84);
      d.arcAt(0.5, 0.05, 0.6, 48, 84);
      d.circle(0.5, 0.5, 0.15, false);
      d.circle(0.5, 0.5, 0.06, true);
      return true;
    case 0xE73A:  // check box, ticked
      d.rect(0.08, 0.08, 0.84, 0.84);
      d.lines({0.26, 0.52, 0.43, 0.69, 0.76, 0.32});
      return true;
  }
  return false;
}

}  // namespace tv
