#include <gtest/gtest.h>

#include "view/wall.h"

using namespace tv;

TEST(WallLayout, TilesFillTheAreaAtThePicturesShape) {
  struct {
    int count, page;
    double w, h, aspect;
    int first, shown, cols, rows;
    box firstTile, lastTile;
  } cases[] = {
      // One printer: the whole width, centred in height.
      {1, 0, 1600, 1000, 16.0 / 9, 0, 1, 1, 1, {0, 50, 1600, 900}, {0, 50, 1600, 900}},
      // Four: two by two, the height decides, centred in width.
      {4, 0, 1604, 904, 16.0 / 9, 0, 4, 2, 2, {0, 0, 800, 450}, {804, 454, 800, 450}},
      // Three in a wide, low area: side by side.
      {3, 0, 1208, 225, 16.0 / 9, 0, 3, 3, 1, {0, 0, 400, 225}, {808, 0, 400, 225}},
      // Three in a tall area: one above the other.
      {3, 0, 400, 1000, 4.0 / 3, 0, 3, 1, 3, {0, 46, 400, 300}, {0, 46 + 2 * 304, 400, 300}},
      // Nine: three by three; the tenth and eleventh go to the second page, which lays out two.
      {11, 0, 1208, 683, 16.0 / 9, 0, 9, 3, 3, {0, 0, 400, 225}, {808, 458, 400, 225}},
      {11, 1, 804, 300, 16.0 / 9, 9, 2, 2, 1, {0, 37.5, 400, 225}, {404, 37.5, 400, 225}},
      // A page beyond the last shows the last; no shape known: 16:9.
      {11, 7, 804, 300, 0, 9, 2, 2, 1, {0, 37.5, 400, 225}, {404, 37.5, 400, 225}},
      // Five: three and two, read from the left.
      {5, 0, 1208, 454, 16.0 / 9, 0, 5, 3, 2, {0, 0, 400, 225}, {404, 229, 400, 225}},
  };
  for (const auto& c : cases) {
    wallGrid g = wallLayout(c.count, c.page, c.w, c.h, c.aspect);
    SCOPED_TRACE(testing::Message() << c.count << " printers, page " << c.page << ", " << c.w << "x" << c.h);
    EXPECT_EQ(g.first, c.first);
    EXPECT_EQ(g.count, c.shown);
    EXPECT_EQ(g.cols, c.cols);
    EXPECT_EQ(g.rows, c.rows);
    ASSERT_EQ(int(g.tiles.size()), c.shown);
    for (auto [got, want] : {std::pair{g.tiles.front(), c.firstTile}, std::pair{g.tiles.back(), c.lastTile}}) {
      EXPECT_NEAR(got.x, want.x, 1e-6);
      EXPECT_NEAR(got.y, want.y, 1e-6);
      EXPECT_NEAR(got.w, want.w, 1e-6);
      EXPECT_NEAR(got.h, want.h, 1e-6);
    }
    for (const box& b : g.tiles) {
      EXPECT_GE(b.x, -1e-9);
      EXPECT_GE(b.y, -1e-9);
      EXPECT_LE(b.x + b.w, c.w + 1e-9);
      EXPECT_LE(b.y + b.h, c.h + 1e-9);
    }
  }
  EXPECT_EQ(wallPages(0), 1);
  EXPECT_EQ(wallPages(9), 1);
  EXPECT_EQ(wallPages(10), 2);
  EXPECT_TRUE(wallLayout(0, 0, 800, 600, 16.0 / 9).tiles.empty());
  EXPECT_TRUE(wallLayout(4, 0, 0, 600, 16.0 / 9).tiles.empty());
}

TEST(WallLayout, HitFindsThePrinterOfTheTile) {
  const wallGrid first = wallLayout(11, 0, 1208, 683, 16.0 / 9);
  const wallGrid second = wallLayout(11, 1, 804, 300, 16.0 / 9);
  struct {
    const wallGrid& g;
    double x, y;
    int want;
  } cases[] = {
      {first, 1, 1, 0},      {first, 399, 224, 0},  {first, 401, 100, -1},   // the gap between two tiles
      {first, 404, 0, 1},    {first, 1207, 682, 8}, {first, 1208, 682, -1},  // beyond the area
      {first, 100, 300, 3},  {second, 10, 200, 9},  {second, 500, 200, 10},
      {second, 500, 10, -1},  // above the centred row
  };
  for (const auto& c : cases) EXPECT_EQ(wallHit(c.g, c.x, c.y), c.want) << c.x << "," << c.y << " page " << c.g.page;
}
