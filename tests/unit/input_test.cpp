// The main window's hit tests, resize borders, sizes and tooltip texts.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "view/input.h"
#include "view/mainview.h"

using namespace tv;

TEST(Input, TitleBarHits) {
  // W 560: close 530…560, minimise 496…526 (after the 4-unit gap), …, view 286…316; name 42…42+100.
  struct {
    double x, y;
    const char* id;
  } rows[] = {
      {559, 5, "close"}, {530, 31.9, "close"}, {529, 5, ""},        {526, 5, ""},      {525.9, 5, "min"},
      {496, 5, "min"},   {495.9, 5, "help"},   {300, 5, "view"},    {286, 5, "view"},  {285.9, 5, ""},
      {10, 5, "dot0"},   {22.9, 5, "dot0"},    {23, 5, "dot1"},     {36.9, 5, "dot1"}, {37, 5, ""},
      {9.9, 5, ""},      {42, 5, "title"},     {141.9, 5, "title"}, {142, 5, ""},      {100, 32, ""},
      {559, 32, ""},
  };
  for (const auto& r : rows) EXPECT_EQ(mainHit(r.x, r.y, 560, 100), r.id) << r.x << "," << r.y;
}

TEST(Input, ResizeBorders) {
  // 600 x 400 window at scale 1: borders 7 wide, the top one 4.
  struct {
    int x, y;
    edge e;
  } rows[] = {
      {0, 0, edge::topLeft},         {6, 3, edge::topLeft},  {7, 3, edge::top},        {599, 0, edge::topRight},
      {593, 3, edge::topRight},      {592, 3, edge::top},    {300, 4, edge::none},     {0, 4, edge::left},
      {599, 200, edge::right},       {300, 392, edge::none}, {300, 393, edge::bottom}, {6, 393, edge::bottomLeft},
      {593, 399, edge::bottomRight}, {7, 399, edge::bottom},
  };
  for (const auto& r : rows) EXPECT_EQ(borderAt(r.x, r.y, 600, 400, 1), r.e) << r.x << "," << r.y;
  // At 150 %: 11 and 6 pixels.
  EXPECT_EQ(borderAt(10, 100, 900, 600, 1.5), edge::left);
  EXPECT_EQ(borderAt(11, 100, 900, 600, 1.5), edge::none);
  EXPECT_EQ(borderAt(100, 5, 900, 600, 1.5), edge::top);
  EXPECT_EQ(borderAt(100, 6, 900, 600, 1.5), edge::none);
}

TEST(Input, SizesKeepThePicturesAspect) {
  EXPECT_EQ(minSize(1.5), (isize{645, 390}));
  EXPECT_EQ(minSize(1), (isize{430, 260}));
  EXPECT_EQ(sizeFor(640, 16.0 / 9, 1), (isize{652, 398}));
  EXPECT_EQ(sizeFor(640, 4.0 / 3, 1), (isize{652, 518}));
  EXPECT_EQ(sizeFor(400, 16.0 / 9, 1.5), (isize{618, 395}));  // (12 + 400) x (38 + 225), scaled

  // Dragging the right edge of a 652 x 398 window to 800 wide: 38 + round(788 ÷ 16/9) = 481.
  irect r{100, 50, 900, 448};
  EXPECT_EQ(keepAspect(r, edge::right, 16.0 / 9, 1), (irect{100, 50, 900, 531}));
  // The top-left corner moves the top edge, the bottom-right one the bottom edge.
  EXPECT_EQ(keepAspect(r, edge::topLeft, 16.0 / 9, 1), (irect{100, 448 - 481, 900, 448}));
  EXPECT_EQ(keepAspect(r, edge::bottomRight, 16.0 / 9, 1).bottom, 50 + 481);
  // The bottom edge sets the width: 12 + round((300 - 38) × 4/3) = 361, raised to the least 430.
  EXPECT_EQ(keepAspect({0, 0, 700, 300}, edge::bottom, 4.0 / 3, 1), (irect{0, 0, 430, 300}));
  EXPECT_EQ(keepAspect({0, 0, 700, 500}, edge::top, 4.0 / 3, 1), (irect{0, 0, 12 + 616, 500}));
  // Never below the least height: a narrow width would give 38 + round(418 ÷ 4) = 143.
  EXPECT_EQ(keepAspect({0, 0, 430, 200}, edge::bottomLeft, 4.0, 1).bottom, 260);
  // At 150 %: frame 18 x 57, least 645 x 390.
  EXPECT_EQ(keepAspect({0, 0, 1218, 300}, edge::right, 16.0 / 9, 1.5).bottom, 57 + 675);
  EXPECT_EQ(keepAspect({0, 0, 645, 300}, edge::right, 4.0, 1.5).bottom, 390);
}

TEST(Input, TooltipsAndSnapshotName) {
  settings s;
  s.prn.push_back(newPrinter("Werkstatt"));
  engine e{s};
  EXPECT_EQ(tipFor("close", e), "Beenden");
  EXPECT_EQ(tipFor("min", e), "Minimieren");
  EXPECT_EQ(tipFor("view", e), "Kamerabild / Druckobjekt umschalten");
  EXPECT_EQ(tipFor("title", e), "Drucker wechseln");
  EXPECT_EQ(tipFor("dot0", e), dotInfo(e).camTip);
  EXPECT_EQ(tipFor("dot1", e), "Druckstatus über Heimnetz: nicht verbunden");
  e.iMq = tv::linkState::failed;
  e.mqMsg = "Access Code falsch";
  EXPECT_EQ(tipFor("dot1", e), "Druckstatus über Heimnetz: Fehler\nAccess Code falsch")
      << "the connection's message follows the state";
  EXPECT_EQ(tipFor("", e), "");
  EXPECT_EQ(tipFor("nichts", e), "");

  std::tm t{};
  t.tm_year = 125;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 18;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(snapName(t), "Tarvolin_2025-03-07_18-05-09.jpg");
}
