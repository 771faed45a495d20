#include <gtest/gtest.h>

#include "view/geom.h"

using namespace tv;

TEST(Colours, LighterAndDarker) {
  EXPECT_EQ(lighter(0xFF3B9EFF), 0xFF5BAEFFu);
  EXPECT_EQ(lighter(lighter(0xFF3B9EFF)), 0xFF76BBFFu);
  EXPECT_EQ(darker(0xFF00AE42), 0xFF008B34u);
  EXPECT_EQ(lighter(0xFF00AE42), 0xFF2ABB61u);
  EXPECT_EQ(darker(lighter(0xFF00AE42)), 0xFF21954Du);
  EXPECT_EQ(darker(0x80FFFFFF), 0x80CCCCCCu) << "alpha kept";
  EXPECT_EQ(lighter(0x00000000), 0x002A2A2Au);
}

TEST(Fit, LetterboxAndScaleCap) {
  struct {
    int iw, ih;
    box area;
    double cap;
    box want;
  } cases[] = {
      {1280, 720, {0, 0, 400, 400}, 0, {0, 87.5, 400, 225}},
      {100, 100, {0, 0, 600, 600}, 3, {150, 150, 300, 300}},
      {100, 100, {0, 0, 600, 600}, 0, {0, 0, 600, 600}},
      {720, 1280, {10, 20, 400, 400}, 0, {10 + 87.5, 20, 225, 400}},
      {1920, 1080, {6, 32, 548, 308}, 0, {6 + (548 - 1920 * 308 / 1080.0) / 2, 32, 1920 * 308 / 1080.0, 308}},
  };
  for (const auto& c : cases) {
    box b = fitRect(c.iw, c.ih, c.area, c.cap);
    EXPECT_NEAR(b.x, c.want.x, 1e-9) << c.iw << "x" << c.ih;
    EXPECT_NEAR(b.y, c.want.y, 1e-9) << c.iw << "x" << c.ih;
    EXPECT_NEAR(b.w, c.want.w, 1e-9) << c.iw << "x" << c.ih;
    EXPECT_NEAR(b.h, c.want.h, 1e-9) << c.iw << "x" << c.ih;
  }
  EXPECT_EQ(fitRect(0, 10, {0, 0, 10, 10}, 0), box{});
}

TEST(RoundPath, ArcsAndDegenerateSizes) {
  auto a = roundArcs(10, 20, 100, 30, 50);  // radius above half the height: fully round ends
  EXPECT_DOUBLE_EQ(a[0].d, 30);
  EXPECT_DOUBLE_EQ(a[1].x, 10 + 100 - 30);
  EXPECT_DOUBLE_EQ(a[2].y, 20 + 30 - 30);
  EXPECT_EQ(a[0].start, 180);
  EXPECT_EQ(a[1].start, 270);
  EXPECT_EQ(a[2].start, 0);
  EXPECT_EQ(a[3].start, 90);
  EXPECT_DOUBLE_EQ(roundArcs(0, 0, 0, 30, 10)[0].d, 0.01) << "zero width";
  EXPECT_DOUBLE_EQ(roundArcs(0, 0, 8, 30, 10)[0].d, 8) << "narrower than the corners";
  EXPECT_DOUBLE_EQ(roundArcs(0, 0, 80, 30, 6)[3].y, 30 - 12);
}

TEST(Keys, FontSizeAndFormat) {
  EXPECT_EQ(px10(12.7), 127);
  EXPECT_EQ(px10(12.04), 120);
  EXPECT_EQ(px10(12.05), 121);
  EXPECT_EQ(formatKey(1, 1, false), 11);
  EXPECT_EQ(formatKey(2, 0, true), 120);
  EXPECT_EQ(roundHalf(2.5), 3);
  EXPECT_EQ(roundHalf(-2.5), -3);
}

namespace {
// An icon file with the given entries (width byte, data size) whose data follow the directory.
std::vector<uint8_t> ico(std::vector<std::pair<int, uint32_t>> entries, uint32_t cutAt = 0) {
  std::vector<uint8_t> f = {0, 0, 1, 0, uint8_t(entries.size()), 0};
  uint32_t off = uint32_t(6 + 16 * entries.size());
  std::vector<uint8_t> data;
  for (auto [width, size] : entries) {
    uint8_t e[16] = {uint8_t(width)};
    for (int i = 0; i < 4; i++) {
      e[8 + i] = uint8_t(size >> (8 * i));
      e[12 + i] = uint8_t(off >> (8 * i));
    }
    f.insert(f.end(), e, e + 16);
    for (uint32_t i = 0; i < size; i++) data.push_back(uint8_t(width));
    off += size;
  }
  f.insert(f.end(), data.begin(), data.end());
  if (cutAt) f.resize(cutAt);
  return f;
}
}  // namespace

TEST(IconFile, PicksTheWidestImageUpTo128) {
  auto f = ico({{16, 5}, {128, 7}, {0, 9}, {48, 3}});  // 0 means 256
  EXPECT_EQ(icoPick(f), std::vector<uint8_t>(7, 128));
  // The 128 image runs past the end of the file: skipped, the next best is taken.
  auto g = ico({{16, 5}, {48, 3}, {128, 70}});
  g.resize(g.size() - 1);
  EXPECT_EQ(icoPick(g), std::vector<uint8_t>(3, 48));
  EXPECT_TRUE(icoPick(ico({{0, 4}})).empty()) << "only 256";
  EXPECT_TRUE(icoPick(std::vector<uint8_t>{0, 0, 1, 0, 1}).empty()) << "short header";
  // More entries announced than the file holds: the walk stops.
  auto h = ico({{32, 2}});
  h[4] = 200;
  EXPECT_EQ(icoPick(h), std::vector<uint8_t>(2, 32));
  // A later entry of the same width does not replace the first.
  auto k = ico({{64, 2}, {64, 3}});
  EXPECT_EQ(icoPick(k).size(), 2u);
}

TEST(Shrink, AveragesTheSourcePixelsOfEachTargetPixel) {
  // 4 x 2 BGR source: left half black/white columns, right half pure red; into 2 x 1.
  const uint8_t bgr[2][12] = {{0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255},
                              {0, 0, 0, 255, 255, 255, 0, 0, 255, 0, 0, 255}};
  uint32_t out[2] = {};
  shrink(&bgr[0][0], 4, 2, 12, 3, out, 2, 1);
  EXPECT_EQ(out[0], 0xFF808080u);  // 127.5 rounds up
  EXPECT_EQ(out[1], 0xFFFF0000u);

  // Straight alpha is premultiplied while averaging: an opaque white and a transparent pixel.
  const uint8_t bgra[8] = {255, 255, 255, 255, 0, 0, 0, 0};
  uint32_t one = 0;
  shrink(bgra, 2, 1, 8, 4, &one, 1, 1);
  EXPECT_EQ(one, 0x80808080u);

  // Bottom-up rows (negative stride) and uneven spans: 3 columns into 2 takes 1 and 2 source columns.
  const uint8_t rows[2][9] = {{10, 10, 10, 20, 20, 20, 40, 40, 40}, {30, 30, 30, 60, 60, 60, 80, 80, 80}};
  uint32_t two[2] = {};
  shrink(&rows[1][0], 3, 2, -9, 3, two, 2, 1);
  EXPECT_EQ(two[0] & 0xFF, 20u);               // (10 + 30) / 2
  EXPECT_EQ(two[1] & 0xFF, 50u);               // (20 + 40 + 60 + 80) / 4
  shrink(&rows[0][0], 3, 2, 9, 3, two, 4, 1);  // larger than the source: nothing written
  EXPECT_EQ(two[1] & 0xFF, 50u);
}
