// Drawing arithmetic that needs no window system: colours, the letterbox fit, rounded outlines,
// text-resource keys and the icon file. The Windows painter and the tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tv {

using argb = uint32_t;  // 0xAARRGGBB

// The palette.
namespace col {
inline constexpr argb bg = 0xFF1B1D21;
inline constexpr argb imageBg = 0xFF0E0F12;
inline constexpr argb coverBg = 0xFF15171B;
inline constexpr argb text = 0xFFE8EAED;
inline constexpr argb white = 0xFFFFFFFF;
inline constexpr argb muted = 0xFF9AA0A8;
inline constexpr argb green = 0xFF00AE42;
inline constexpr argb amber = 0xFFF5A524;
inline constexpr argb red = 0xFFE5484D;
inline constexpr argb blue = 0xFF3B9EFF;
inline constexpr argb grey = 0xFF5A5F68;
inline constexpr argb field = 0xFF24272D;
inline constexpr argb hover = 0xFF2C3036;
inline constexpr argb line = 0xFF363A42;
inline constexpr argb button2 = 0xFF3A3F48;
}  // namespace col

// Hover shade: each channel moves a sixth of the way to white.
argb lighter(argb c);
// Lower end of a button gradient: each channel times 0.8, rounded down.
argb darker(argb c);

struct box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const box&) const = default;
};

// Where an iw x ih image lands when centred in r at the largest scale that fits both ways; maxScale > 0 caps it.
box fitRect(int iw, int ih, box r, double maxScale);

// The four 90-degree arcs (box of d x d at x, y; start angle) of a rounded rectangle, in drawing order.
struct arc {
  double x, y, d, start;
};
std::array<arc, 4> roundArcs(double x, double y, double w, double h, double r);

// Cache keys of fonts and string formats.
int px10(double px);  // the pixel size x 10, rounded half away from zero
inline int formatKey(int align, int lineAlign, bool wrap) { return lineAlign + 10 * align + (wrap ? 100 : 0); }

// The PNG image of an icon file: the widest entry not above 128 pixels; empty when none qualifies.
std::vector<uint8_t> icoPick(std::span<const uint8_t> ico);

// Half away from zero, as window positions and sizes are rounded.
int roundHalf(double v);

}  // namespace tv

namespace tv {

// Shrinks a picture by averaging the source pixels that fall on each target pixel (a box filter), which is
// both sharper and much cheaper than resampling a large camera frame on every paint. src holds rows of
// sw pixels of 3 (B, G, R) or 4 (B, G, R, A; straight alpha) bytes, stride bytes apart; dst receives
// dw x dh premultiplied 0xAARRGGBB pixels. dw and dh must not exceed sw and sh.
void shrink(const uint8_t* src, int sw, int sh, int stride, int bpp, uint32_t* dst, int dw, int dh);

}  // namespace tv
