// The dialog model without a window: hit testing, hover, clicks on tabs and toggles, pages, the scrolling
// region with its wheel and thumb, and where entry controls and dialogs are placed.
#include <gtest/gtest.h>

#include "view/dialog.h"

using namespace tv;

namespace {

widget& put(dlgModel& d, std::string id, double x, double y, double w, double h) {
  widget wd;
  wd.id = std::move(id);
  wd.x = x, wd.y = y, wd.w = w, wd.h = h;
  return d.add(std::move(wd));
}

std::string hitId(dlgModel& d, double x, double y) {
  widget* w = d.hit(x, y);
  return w ? w->id : "-";
}

}  // namespace

TEST(Dialog, HitTestingSkipsDecorationInputsHiddenAndOtherPagesAndTheLastAddedWins) {
  dlgModel d;
  d.w = 480;
  put(d, "", 0, 0, 480, 600);  // a background label: never hit
  put(d, "under", 10, 10, 100, 30);
  put(d, "over", 50, 10, 100, 30);
  put(d, inputId, 10, 60, 200, 24);
  d.newWidgetPage = 1;
  put(d, "onPage1", 10, 100, 100, 20);
  d.newWidgetPage = -1;
  widget& gone = put(d, "gone", 10, 130, 100, 20);
  gone.hide = true;

  EXPECT_EQ(hitId(d, 20, 20), "under");
  EXPECT_EQ(hitId(d, 60, 20), "over") << "overlap: the later widget";
  EXPECT_EQ(hitId(d, 149.9, 39.9), "over");
  EXPECT_EQ(hitId(d, 150, 20), "-") << "right edge is outside";
  EXPECT_EQ(hitId(d, 300, 300), "-");
  EXPECT_EQ(hitId(d, 20, 70), "-") << "the entry control takes the mouse";
  EXPECT_EQ(hitId(d, 20, 110), "-") << "page 1 while page 0 is current";
  EXPECT_EQ(hitId(d, 20, 140), "-");
  d.page = 1;
  EXPECT_EQ(hitId(d, 20, 110), "onPage1");
  EXPECT_EQ(hitId(d, 20, 20), "under") << "page -1 widgets are on every page";

  // Hover follows the pointer and reports changes only.
  EXPECT_TRUE(d.moveTo(20, 20));
  EXPECT_EQ(d.hover, "under");
  EXPECT_FALSE(d.moveTo(25, 22));
  EXPECT_TRUE(d.moveTo(300, 300));
  EXPECT_EQ(d.hover, "");
}

TEST(Dialog, ClicksOnTabsTogglesAndCloseAreDecidedBeforeTheDialogSeesThem) {
  dlgModel d;
  put(d, "tab:0", 20, 58, 90, 26);
  put(d, "tab:1", 114, 58, 150, 26);
  put(d, "tab:x", 270, 58, 90, 26);
  widget& tog = put(d, "tog:cam", 20, 174, 220, 22);
  put(d, "close", 436, 0, 44, 36);
  put(d, "save", 250, 440, 100, 30);

  dlgClick r = d.click(120, 60);
  ASSERT_TRUE(r.w);
  EXPECT_EQ(r.w->id, "tab:1");
  EXPECT_TRUE(r.pageChanged);
  EXPECT_EQ(d.page, 1);
  r = d.click(120, 60);
  EXPECT_EQ(r.w->id, "tab:1") << "the current tab still reaches onClick";
  EXPECT_FALSE(r.pageChanged) << "but does not apply the page again";
  r = d.click(280, 60);
  EXPECT_TRUE(r.pageChanged);
  EXPECT_EQ(d.page, 0) << "a tab id without a number means page 0";

  EXPECT_FALSE(tog.on);
  r = d.click(30, 180);
  EXPECT_EQ(r.w, &tog);
  EXPECT_TRUE(tog.on) << "flipped before onClick sees it";
  d.click(30, 180);
  EXPECT_FALSE(tog.on);

  r = d.click(440, 5);
  EXPECT_TRUE(r.close);
  r = d.click(260, 450);
  EXPECT_FALSE(r.close);
  EXPECT_FALSE(r.pageChanged);
  EXPECT_EQ(r.w->id, "save");
  EXPECT_EQ(d.click(5, 300).w, nullptr) << "an empty spot drags the window";
}

TEST(Dialog, ScrollingRegionOnASmallScreen) {
  // 900 units of content, a work area of 800 units: shown 760 high below a title row that stays.
  dlgModel d;
  d.w = 440;
  d.scrollFrom = 51;
  put(d, "close", 396, 0, 44, 36);
  put(d, "row", 20, 100, 400, 20);
  put(d, "last", 165, 860, 110, 28);
  d.fit(900, 800 - 40);
  EXPECT_DOUBLE_EQ(d.h, 760);
  EXPECT_DOUBLE_EQ(d.content, 900);
  EXPECT_FALSE(d.scrolled(d.ws[0]));
  EXPECT_TRUE(d.scrolled(d.ws[1]));

  EXPECT_FALSE(d.wheel(120)) << "already at the top";
  EXPECT_TRUE(d.wheel(-120));
  EXPECT_DOUBLE_EQ(d.scroll, 60);
  EXPECT_EQ(hitId(d, 30, 45), "-") << "the row scrolled under the title row";
  EXPECT_EQ(hitId(d, 30, 52), "row") << "content y 112 shows at 52";
  EXPECT_EQ(hitId(d, 30, 100), "-");
  EXPECT_EQ(hitId(d, 400, 10), "close") << "the title row does not scroll";
  for (int i = 0; i < 5; i++) d.wheel(-120);
  EXPECT_DOUBLE_EQ(d.scroll, 140) << "stops at content - h";
  EXPECT_EQ(hitId(d, 170, 860 - 140 + 5), "last");
  EXPECT_TRUE(d.inBand(d.ws[2]));
  EXPECT_FALSE(d.inBand(d.ws[1])) << "scrolled out of sight: not painted";

  box t = d.thumb();
  double len = 709.0 * 709.0 / 849.0;  // about 592
  EXPECT_NEAR(t.h + 4, len, 1e-9);
  EXPECT_NEAR(t.y, (709 - len) + 51 + 2, 1e-9) << "at the bottom of its track";
  EXPECT_DOUBLE_EQ(t.x, 433);
  d.wheel(240 * 10);
  EXPECT_DOUBLE_EQ(d.scroll, 0);
  EXPECT_DOUBLE_EQ(d.thumb().y, 53);

  // The same content without a scrolling region keeps its full height, partly off screen.
  dlgModel plain;
  plain.fit(900, 760);
  EXPECT_DOUBLE_EQ(plain.h, 900);
  EXPECT_DOUBLE_EQ(plain.content, 0);
  EXPECT_FALSE(plain.wheel(-120));
  // A scrolling dialog that fits does not scroll.
  dlgModel fits;
  fits.scrollFrom = 51;
  fits.fit(500, 760);
  EXPECT_DOUBLE_EQ(fits.content, 0);
}

TEST(Dialog, ButtonsStayAtTheBottomWhileTheRestScrolls) {
  // 700 units of content below a tab row, on 500: the buttons' row from 640 stays at the bottom.
  dlgModel d;
  d.w = 480;
  d.scrollFrom = 88;
  d.scrollEnd = 640;
  put(d, "tab:0", 20, 58, 90, 26);
  put(d, "low", 20, 600, 200, 26);
  put(d, "save", 250, 648, 100, 30);
  d.fit(700, 500);
  ASSERT_DOUBLE_EQ(d.h, 500);
  EXPECT_DOUBLE_EQ(d.bandEnd(), 440);
  EXPECT_TRUE(d.pinned(d.ws[2]));
  EXPECT_FALSE(d.scrolled(d.ws[2]));
  EXPECT_EQ(hitId(d, 260, 648 - 200 + 5), "save") << "reachable without scrolling";
  EXPECT_FALSE(d.inBand(d.ws[1]));
  EXPECT_EQ(hitId(d, 30, 430), "-");

  for (int i = 0; i < 10; i++) d.wheel(-120);
  EXPECT_DOUBLE_EQ(d.scroll, 200) << "the band's last row comes up to the buttons";
  EXPECT_TRUE(d.wholeInBand(d.ws[1]));
  EXPECT_EQ(hitId(d, 30, 600 - 200 + 5), "low");
  EXPECT_EQ(hitId(d, 260, 448 + 5), "save") << "still in the same place";
  EXPECT_EQ(hitId(d, 30, 70), "tab:0") << "the tab row stays too";
  EXPECT_TRUE(d.setPage(1));
  EXPECT_DOUBLE_EQ(d.scroll, 0) << "another tab starts at its top";

  box t = d.thumb();
  EXPECT_NEAR(t.h + 4, 352.0 * 352.0 / 552.0, 1e-9) << "the band against the scrolled part";
  // Where it fits, nothing moves.
  d.fit(700, 800);
  EXPECT_FALSE(d.pinned(d.ws[2]));
  EXPECT_DOUBLE_EQ(d.bandEnd(), 700);
}

TEST(Dialog, TabReachesEveryInputOfThePageAndScrollsItIntoView) {
  // The band from 88 to 440 on 500 of 700 units; inputs above, inside, below it and on another page.
  dlgModel d;
  d.w = 480;
  d.scrollFrom = 88;
  d.scrollEnd = 640;
  widget& tab = put(d, "tab:0", 20, 58, 90, 26);
  widget& top = put(d, inputId, 20, 120, 200, 24);
  widget& low = put(d, inputId, 20, 560, 200, 24);
  d.newWidgetPage = 1;
  widget& other = put(d, inputId, 20, 120, 200, 24);
  d.newWidgetPage = 0;
  widget& hidden = put(d, inputId, 20, 300, 200, 24);
  hidden.hide = true;
  widget& mid = put(d, inputId, 20, 400, 200, 24);
  d.fit(700, 500);

  struct step {
    const widget* from;
    bool back;
    const widget* to;
  };
  const step steps[] = {{nullptr, false, &top}, {&top, false, &low},   {&low, false, &mid},   {&mid, false, &top},
                        {&top, true, &mid},     {nullptr, true, &mid}, {&other, false, &top}, {&hidden, true, &mid}};
  for (const auto& s : steps) EXPECT_EQ(d.nextInput(s.from, s.back), s.to);

  // Down to the lowest: its bottom at the band's end; back up: its caption at the band's top.
  EXPECT_TRUE(d.reveal(low));
  EXPECT_TRUE(d.wholeInBand(low));
  EXPECT_DOUBLE_EQ(d.scroll, 584 - 440);
  EXPECT_FALSE(d.reveal(low)) << "already in view";
  EXPECT_FALSE(d.reveal(mid)) << "in view with its caption: nothing moves";
  EXPECT_TRUE(d.reveal(top));
  EXPECT_DOUBLE_EQ(d.scroll, 120 - 18 - 88);
  EXPECT_TRUE(d.wholeInBand(top));
  EXPECT_FALSE(d.reveal(tab)) << "the tab row does not scroll";

  // Within its range: an input at the very bottom of the content scrolls no further than the end.
  widget& last = put(d, inputId, 20, 620, 200, 24);
  EXPECT_TRUE(d.reveal(last));
  EXPECT_DOUBLE_EQ(d.scroll, 200);
  d.fit(700, 800);
  EXPECT_FALSE(d.reveal(low)) << "a dialog that fits does not scroll";
  EXPECT_DOUBLE_EQ(d.scroll, 0);
}

TEST(Dialog, EntryControlsSitInsideTheirInputs) {
  widget in;
  in.id = inputId;
  in.x = 20, in.y = 140, in.w = 230, in.h = 24;
  // Font addition 2 at 100 %: a character height of 15 pixels, a control 1.36 × 15.33 high, inset by 6.
  EXPECT_EQ(editFontHeight(2, 1.0), -15);
  box b = editBox(in, 2);
  EXPECT_NEAR(b.h, 1.36 * (40.0 / 3 + 2), 1e-9);
  EXPECT_NEAR(b.h, 20.85, 0.01);
  EXPECT_DOUBLE_EQ(b.x, 26);
  EXPECT_DOUBLE_EQ(b.w, 218);
  EXPECT_NEAR(b.y, 140 + (24 - b.h) / 2, 1e-9);
  // A low input limits the control to its height less 2; 150 % scales the font.
  in.h = 18;
  EXPECT_DOUBLE_EQ(editBox(in, 3).h, 16);
  EXPECT_EQ(editFontHeight(1, 1.5), -22);
}

TEST(Dialog, PlacedCentredBelowTheOwnerTopAndKeptOnTheWorkArea) {
  pixRect work{0, 0, 1280, 760};
  // Centred horizontally, 40 below the owner's top.
  pixPoint p = dlgPlace({100, 50, 660, 396}, work, 480, 500, 40, 10);
  EXPECT_EQ(p.x, 100 + (560 - 480) / 2);
  EXPECT_EQ(p.y, 90);
  // Too low: pulled up to 10 above the bottom; too far right: pulled back; never above or left of it.
  p = dlgPlace({900, 600, 1460, 946}, work, 480, 500, 40, 10);
  EXPECT_EQ(p.x, 800);
  EXPECT_EQ(p.y, 250);
  p = dlgPlace({-700, -300, -140, 46}, work, 480, 900, 40, 10);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
}
