#include "view/geom.h"

#include <algorithm>
#include <cmath>

namespace tv {

namespace {
argb perChannel(argb c, uint32_t (*f)(uint32_t)) {
  uint32_t r = f(c >> 16 & 0xFF), g = f(c >> 8 & 0xFF), b = f(c & 0xFF);
  return (c & 0xFF000000) | r << 16 | g << 8 | b;
}
uint32_t le16(std::span<const uint8_t> b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }
uint32_t le32(std::span<const uint8_t> b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }
}  // namespace

argb lighter(argb c) {
  return perChannel(c, [](uint32_t v) { return v + (255 - v) / 6; });
}

argb darker(argb c) {
  return perChannel(c, [](uint32_t v) { return v * 8 / 10; });
}

box fitRect(int iw, int ih, box r, double maxScale) {
  if (iw <= 0 || ih <= 0) return {};
  double f = std::min(r.w / iw, r.h / ih);
  if (maxScale > 0 && maxScale < f) f = maxScale;
  double w = iw * f, h = ih * f;
  return {r.x + (r.w - w) / 2, r.y + (r.h - h) / 2, w, h};
}

std::array<arc, 4> roundArcs(double x, double y, double w, double h, double r) {
  if (h < 2 * r) r = h / 2;
  double d = 2 * (w < 2 * r ? w / 2 : r);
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
    size_t width = ico[e] ? ico[e] : 256;
    uint64_t size = le32(ico, e + 8), off = le32(ico, e + 12);
    if (off + size > ico.size()) continue;
    if (width <= 128 && width > best) {
      best = width;
      pick = ico.subspan(size_t(off), size_t(size));
    }
  }
  return {pick.begin(), pick.end()};
}

}  // namespace tv
