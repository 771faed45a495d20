/*
 * Turns plain numbers and byte buffers into shades, rectangles, arcs, icon data and reduced
 * pixels, keeping no state between calls. The two shade functions share one per-channel helper,
 * and the icon reader goes through the little-endian readers, which do no bounds checks of their
 * own. Unusable input gives an empty result or leaves the target untouched instead of raising an
 * error.
 */
#include "view/geom.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace tv {

namespace {
// Alpha passes through unchanged. f must return at most 255, or its result spills into the
// neighbouring channel.
argb perChannel(argb c, uint32_t (*f)(uint32_t)) {
  uint32_t r = f(c >> 16 & 0xFF), g = f(c >> 8 & 0xFF), b = f(c & 0xFF);
  return (c & 0xFF000000) | r << 16 | g << 8 | b;
}
uint32_t le16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
}  // namespace

argb lighter(argb c) {
  // Integer division rounds the step down: 0 becomes 42, while 255 stays 255.
  return perChannel(c, [](uint32_t v) { return v + (255 - v) / 6; });
}

argb darker(argb c) {
  return perChannel(c, [](uint32_t v) { return v * 8 / 10; });
}

box fitRect(int iw, int ih, box r, double maxScale) {
  if (iw <= 0 || ih <= 0) return {};
  // The smaller ratio wins so that both sides fit: 200 x 100 in a 100 x 100 box gives 0.5, so 100
  // x 50 placed 25 down.
  double f = std::min(r.w / iw, r.h / ih);
  if (maxScale > 0 && maxScale < f) f = maxScale;
  double w = iw * f, h = ih * f;
  return {r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
}

std::array<arc, 4> roundArcs(double x, double y, double w, double h, double r) {
  // The height limits the radius first, then the width limits the diameter: 10 x 20 with radius 8
  // gives d = 10.
  if (h < 2 * r) r = h / 2;
  double d = 2 * (w < 2 * r ? w / 2 : r);
  // Keeps the arcs from having zero or negative size when the rectangle or the radius is empty.
  if (d <= 0) d = 0.01;
  return {arc{x, y, d, 180}, arc{x + w - d, y, d, 270}, arc{x + w - d, y + h - d, d, 0}, arc{x, y + h - d, d, 90}};
}

int px10(double px) { return roundHalf(px * 10); }

int roundHalf(double v) { return int(std::lround(v)); }

std::vector<uint8_t> icoPick(std::span<const uint8_t> ico) {
  if (ico.size() < 6) return {};
  size_t count = le16(ico, 4);
  size_t best = 0;
  std::span<const uint8_t> pick;
  for (size_t i = 0; i < count; i++) {
    size_t e = 6 + 16 * i;
    if (e + 16 > ico.size()) break;
    // The width byte stores 256 as 0; read that way, such an entry fails the limit of 128 below.
    size_t width = ico[e] ? ico[e] : 256;
    uint64_t size = le32(ico, e + 8), off = le32(ico, e + 12);
    // The sum is 64-bit, so two large 32-bit fields cannot wrap round and pass. A bad entry is
    // skipped and the later ones still count.
    if (off + size > ico.size()) continue;
    if (width <= 128 && width > best) {
      best = width;
      pick = ico.subspan(size_t(off), size_t(size));
    }
  }
  return {pick.begin(), pick.end()};
}

void shrink(const uint8_t* src, int sw, int sh, int stride, int bpp, uint32_t* dst, int dw, int dh) {
  if (dw <= 0 || dh <= 0 || dw > sw || dh > sh) return;
  // Column spans: target column x covers source columns x0[x] .. x0[x + 1] - 1.
  std::vector<int> x0(size_t(dw) + 1);
  // Since dw <= sw, each span holds at least one column, which keeps n below from being zero. For
  // sw = 5 and dw = 2 the bounds are 0, 2, 5.
  for (int x = 0; x <= dw; x++) x0[size_t(x)] = int(int64_t(x) * sw / dw);
  std::vector<uint64_t> acc(size_t(dw) * 4);
  for (int y = 0; y < dh; y++) {
    int ya = int(int64_t(y) * sh / dh), yb = int(int64_t(y + 1) * sh / dh);
    std::fill(acc.begin(), acc.end(), 0);
    for (int sy = ya; sy < yb; sy++) {
      const uint8_t* row = src + ptrdiff_t(sy) * stride;  // stride may be negative (bottom-up rows)
      for (int x = 0; x < dw; x++) {
        uint32_t b = 0, g = 0, r = 0, a = 0;
        const uint8_t* p = row + size_t(x0[size_t(x)]) * size_t(bpp);
        const uint8_t* end = row + size_t(x0[size_t(x) + 1]) * size_t(bpp);
        if (bpp == 3) {
          for (; p < end; p += 3) {
            b += p[0];
            g += p[1];
            r += p[2];
          }
          a = uint32_t(x0[size_t(x) + 1] - x0[size_t(x)]) * 255;
          // Opaque pixels get the weight 255 too, so both formats share the division below.
          b *= 255;
          g *= 255;
          r *= 255;
        } else {
          for (; p < end; p += 4) {
            b += uint32_t(p[0]) * p[3];
            g += uint32_t(p[1]) * p[3];
            r += uint32_t(p[2]) * p[3];
            a += p[3];
          }
        }
        uint64_t* o = &acc[size_t(x) * 4];
        o[0] += b;
        o[1] += g;
        o[2] += r;
        o[3] += a;
      }
    }
    for (int x = 0; x < dw; x++) {
      uint64_t n = uint64_t(yb - ya) * uint64_t(x0[size_t(x) + 1] - x0[size_t(x)]);
      const uint64_t* o = &acc[size_t(x) * 4];
      // Channels were weighted by alpha (0..255): divide by 255 n for premultiplied values, rounding.
      uint64_t d = 255 * n;
      uint32_t b = uint32_t((o[0] + d / 2) / d), g = uint32_t((o[1] + d / 2) / d), r = uint32_t((o[2] + d / 2) / d);
      uint32_t a = uint32_t((o[3] + n / 2) / n);
      dst[size_t(y) * size_t(dw) + size_t(x)] = a << 24 | r << 16 | g << 8 | b;
    }
  }
}

}  // namespace tv
