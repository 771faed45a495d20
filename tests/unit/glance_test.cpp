// The other printers' lines in the tray's tooltip.
#include <gtest/gtest.h>

#include "view/glance.h"

using namespace tv;

namespace {

glance glanceOf(const char* name, const char* state, const char* pct, bool active = false) {
  glance x;
  x.name = name;
  x.state = state;
  x.pct = pct;
  x.active = active;
  return x;
}

}  // namespace

TEST(Glance, StateWords) {
  EXPECT_EQ(glanceState(glanceOf("A", "RUNNING", "42")), "Druckt 42 %");
  EXPECT_EQ(glanceState(glanceOf("A", "PAUSE", "7")), "Pausiert 7 %");
  EXPECT_EQ(glanceState(glanceOf("A", "FINISH", "100")), "Fertig");  // no percent once the job is over
  EXPECT_EQ(glanceState(glanceOf("A", "", "")), "–");
}

TEST(Glance, TrayTipListsTheOthersWithinItsLimit) {
  const std::vector<glance> all = {glanceOf("Werkstatt", "RUNNING", "42", true), glanceOf("Keller", "PAUSE", "7"),
                                   glanceOf("Büro", "IDLE", ""), glanceOf("X", "FINISH", "")};
  const std::string active = "Tarvolin · Werkstatt\nDruckt 42 %";
  const std::string full = active + "\nKeller: Pausiert 7 %\nBüro: Bereit\nX: Fertig";
  EXPECT_EQ(fleetTip(active, all), full);
  EXPECT_EQ(fleetTip(active, {all[0]}), active);
  // Counted in UTF-16 units: "ü" and "–" are one each. A line that does not fit ends the list, even
  // when a shorter one after it would.
  EXPECT_EQ(fleetTip(active, all, u16Length(full)), full);
  EXPECT_EQ(fleetTip(active, all, u16Length(full) - 1), active + "\nKeller: Pausiert 7 %\nBüro: Bereit");
  EXPECT_EQ(fleetTip(active, all, u16Length(active) + 5), active);
  EXPECT_EQ(u16Length("a–😀"), 4u);
}
