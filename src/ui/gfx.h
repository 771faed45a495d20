// The drawing layer every window paints through: GDI+ on a double-buffered bitmap, in logical units of
// 1/96 inch that are scaled here and nowhere else. Fonts, families and string formats are cached for the
// life of the process. User-interface thread only.
#pragma once

#include <windows.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "view/geom.h"

struct IStream;
namespace Gdiplus {
class GpGraphics;
class GpFont;
class GpStringFormat;
class GpImage;
class GpFontFamily;
}  // namespace Gdiplus

namespace tv {

inline constexpr const char* uiFont = "Segoe UI";
inline constexpr const char* iconFont = "Segoe MDL2 Assets";

// Device pixels per logical unit, fixed by initGfx; the user's font size addition in logical pixels.
extern double dpiScale;
extern double fontAdd;
inline int S(double v) { return roundHalf(v * dpiScale); }
inline double L(double v) { return v / dpiScale; }

struct rectF {
  float x = 0, y = 0, w = 0, h = 0;
};

struct fontKey {
  std::string fam;
  int px10 = 0;
  int style = 0;
  auto operator<=>(const fontKey&) const = default;
};

enum fontStyle { regular = 0, bold = 1, italic = 2, underline = 4 };

// A decoded picture; owns the GDI+ image and the stream it reads from. Empty (false) when decoding failed.
struct gimg {
  Gdiplus::GpImage* h = nullptr;
  IStream* stream = nullptr;
  int w = 0, hh = 0;
  std::vector<uint8_t> data;
  // Decoded smaller than the encoded picture (see loadImageAt): its pixels, and the encoded size.
  std::vector<uint8_t> pixels;
  int fullW = 0, fullH = 0;
  // The picture at the device size it was last fitted to, made once per size (see imageFit).
  mutable HBITMAP small = nullptr;
  mutable int smallW = 0, smallH = 0;
  mutable bool smallOpaque = true;

  gimg() = default;
  gimg(gimg&& o) noexcept { *this = std::move(o); }
  gimg& operator=(gimg&& o) noexcept;
  gimg(const gimg&) = delete;
  gimg& operator=(const gimg&) = delete;
  ~gimg() { free(); }
  void free();
  explicit operator bool() const { return h != nullptr; }
  // The picture at dw x dh device pixels as premultiplied 32-bit pixels, or null.
  HBITMAP shrunk(int dw, int dh) const;
  // Decoded at less than its encoded size.
  bool reduced() const { return fullW > w || fullH > hh; }
};

// Decodes a JPEG or PNG picture; any other bytes give an empty picture without reaching the decoder.
gimg loadImage(std::span<const uint8_t> bytes);

// How a JPEG shown at half its size or less is decoded smaller: by the decoder's own scaling (in the
// DCT, 1/2, 1/4 or 1/8; nothing where the decoder has none) or by the imaging component's scaler over a
// full decode (for comparing only: it is slower than the whole decode).
enum class scaledDecode : uint8_t { transform, scaler };
// A JPEG decoded at 1/2, 1/4 or 1/8 of its size, the smallest that still covers its fit into an area of
// areaW x areaH device pixels; empty when it is shown at more than half its size, is no JPEG, or the
// platform cannot (then loadImage decodes it whole).
gimg loadImageAt(std::span<const uint8_t> bytes, int areaW, int areaH, scaledDecode way = scaledDecode::transform);
// Which way the last loadImageAt took: "transform", "scaler", or "" when it gave nothing.
const char* lastScaledDecode();
// The 128-pixel PNG of the program's own icon file.
std::vector<uint8_t> icoPNG();

// One paint's drawing surface. Coordinates are logical.
struct canvas {
  Gdiplus::GpGraphics* g = nullptr;
  // When set (the layout tests): every text that does not wholly fit its rectangle is added.
  std::vector<std::string>* cut = nullptr;

  canvas() = default;
  explicit canvas(Gdiplus::GpGraphics* gr) : g(gr) {}
  canvas(canvas&& o) noexcept : g(o.g) { o.g = nullptr; }
  canvas& operator=(canvas&& o) noexcept;
  canvas(const canvas&) = delete;
  canvas& operator=(const canvas&) = delete;
  ~canvas() { free(); }
  void free();

  void clear(argb c);
  void fill(argb c, double x, double y, double w, double h);
  void rrect(argb c, double x, double y, double w, double h, double r);
  void pill(std::string_view text, argb c, bool hover, double x, double y, double w, double h, double px = 12);
  void ellipse(argb c, double x, double y, double w, double h);
  void ellipseLine(argb c, double x, double y, double w, double h, double penWidth);
  void frame(argb c, double x, double y, double w, double h);

  // align / lineAlign: 0 near, 1 centre, 2 far.
  void textFam(std::string_view text, const std::string& fam, int style, argb c, int align, int lineAlign, double px,
               double x, double y, double w, double h);
  void text(std::string_view text, int style, argb c, int align, int lineAlign, double px, double x, double y, double w,
            double h);
  void glyph(char32_t code, argb c, double px, double x, double y, double w, double h);
  void wrap(std::string_view text, int style, argb c, int align, double px, double x, double y, double w, double h);

  void image(const gimg* img, double x, double y, double w, double h);
  void imageFit(const gimg* img, double x, double y, double w, double h, double maxScale);

  void translate(double dx, double dy);
  bool blitShrunk(const gimg& img, box b, int dw, int dh);
  void clip(double x, double y, double w, double h);
  void unclip();

 private:
  void checkFits(std::string_view text, Gdiplus::GpFont* font, Gdiplus::GpStringFormat* fmt, double x, double y,
                 double w, double h);
};

void initGfx();
// Device pixels per logical unit for all drawing and measuring from now on; initGfx takes the screen's.
void setScale(double scale);
canvas newCanvas(HDC dc);
using paintFn = std::function<void(canvas&, double w, double h)>;
// Answers WM_PAINT: the whole client area is drawn into a bitmap and copied in one go.
void paintWindow(HWND w, const paintFn& paint);

Gdiplus::GpFont* gpFont(const std::string& fam, int style, double px);
Gdiplus::GpStringFormat* gpFormat(int align, int lineAlign, bool wrap);
float measure(std::string_view text, const std::string& fam, int style, double px, double maxW);
float textW(std::string_view text, int style, double px);
float textH(std::string_view text, int style, double px, double w);

// Whether the icon font is installed; without it glyphs are drawn as vector shapes.
bool iconFontInstalled();
// Draws the icon for code as lines and shapes in a px-sized square centred in the rectangle; false when
// there is no drawing for that code point.
bool drawIconShape(canvas& c, char32_t code, argb colour, double px, double x, double y, double w, double h);

}  // namespace tv
