#include <gtest/gtest.h>

#include "view/winpos.h"

using namespace tv;

TEST(MainPlace, SizeRulesAndReachablePositions) {
  const screenArea screen{0, 0, 1920, 1080}, work{0, 0, 1920, 1040};
  struct {
    int x, y, w, h;
    double scale;
    winPlace want;  // logical x, y, w, h and device values
  } cases[] = {
      // W 300 and H 0: 560 x (548 ÷ 16:9 = 308.25 → 308) + 38 = 346, centred in the work area.
      {-1, -1, 300, 0, 1, {680, 347, 560, 346, 680, 347, 560, 346}},
      {100, 50, 800, 500, 1, {100, 50, 800, 500, 100, 50, 800, 500}},
      // Off every screen: centred.
      {5000, 5000, 560, 0, 1, {680, 347, 560, 346, 680, 347, 560, 346}},
      {100, 1030, 560, 346, 1, {680, 347, 560, 346, 680, 347, 560, 346}},  // 60 units must stay below the top
      {100, 1020, 560, 346, 1, {100, 1020, 560, 346, 100, 1020, 560, 346}},
      {-480, 0, 560, 346, 1, {-480, 0, 560, 346, -480, 0, 560, 346}},  // 80 units still visible
      {-481, 0, 560, 346, 1, {680, 347, 560, 346, 680, 347, 560, 346}},
      {1840, 0, 560, 346, 1, {1840, 0, 560, 346, 1840, 0, 560, 346}},
      {1841, 0, 560, 346, 1, {680, 347, 560, 346, 680, 347, 560, 346}},
      // 125 %: the screen is 1536 x 864 units; a stored 1500 is beyond 1536 - 80.
      {1500, 10, 600, 300, 1.25, {468, 266, 600, 300, 585, 333, 750, 375}},
      {100, 10, 429, 259, 1.25, {100, 10, 560, 346, 125, 13, 700, 433}},
  };
  for (const auto& c : cases) {
    auto p = mainPlace(c.x, c.y, c.w, c.h, 16.0 / 9.0, c.scale, screen, work);
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h << " @" << c.scale);
    EXPECT_DOUBLE_EQ(p.x, c.want.x);
    EXPECT_DOUBLE_EQ(p.y, c.want.y);
    EXPECT_DOUBLE_EQ(p.w, c.want.w);
    EXPECT_DOUBLE_EQ(p.h, c.want.h);
    EXPECT_EQ(p.dx, c.want.dx);
    EXPECT_EQ(p.dy, c.want.dy);
    EXPECT_EQ(p.dw, c.want.dw);
    EXPECT_EQ(p.dh, c.want.dh);
  }
}

TEST(MainPlace, SecondMonitorLeftOfThePrimary) {
  // Virtual screen from -1280 to 1920: a window on the left monitor stays there.
  auto p = mainPlace(-1000, 100, 560, 346, 16.0 / 9.0, 1, {-1280, 0, 3200, 1080}, {0, 0, 1920, 1040});
  EXPECT_EQ(p.dx, -1000);
  EXPECT_EQ(p.dy, 100);
  // A 4:3 picture makes the derived height taller: 548 ÷ 4:3 = 411 + 38.
  EXPECT_DOUBLE_EQ(mainPlace(0, 0, 560, 0, 4.0 / 3.0, 1, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}).h, 449);
}
