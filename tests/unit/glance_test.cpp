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

// Turns: the next printing printer after the active one in the list's order, round to the start; the
// active printer's own state does not count, nor a printer without a serial or without a watcher.
TEST(Glance, TurnGoesToTheNextPrintingPrinter) {
  settings s;
  for (const char* serial : {"S1", "S2", "S3", "S4", ""}) {
    printer p;
    p.serial = serial;
    s.prn.push_back(p);
  }
  auto of = [](const char* serial, const char* state, bool active = false) {
    glance g = glanceOf(serial, state, "", active);
    g.serial = serial;
    return g;
  };
  struct {
    int active;
    std::vector<glance> all;
    int want;
  } cases[] = {
      {0, {of("S1", "RUNNING", true), of("S2", "IDLE"), of("S3", "RUNNING"), of("S4", "PAUSE")}, 2},
      {2, {of("S3", "RUNNING", true), of("S1", "RUNNING"), of("S2", "IDLE"), of("S4", "PAUSE")}, 3},
      {3, {of("S4", "PAUSE", true), of("S1", "PREPARE"), of("S2", "IDLE"), of("S3", "FINISH")}, 0},  // round
      {0, {of("S1", "RUNNING", true), of("S2", "FINISH"), of("S3", "FAILED"), of("S4", "")}, -1},
      {1, {of("S2", "IDLE", true), of("S1", "IDLE"), of("S3", "RUNNING")}, 2},  // the active one idle
      {0, {of("S1", "RUNNING", true)}, -1},                                     // nobody else watched
  };
  for (const auto& c : cases) {
    s.active = c.active;
    EXPECT_EQ(turnNext(s, c.all), c.want) << "active " << c.active;
  }
}
