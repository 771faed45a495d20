// The status overlay, title, tray tooltip and taskbar decided from the engine's status values.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine.h"
#include "view/overlay.h"

using namespace tv;

namespace {

// A local wall-clock moment (no daylight-saving change near it in the usual zones).
std::time_t local(int day, int hour, int min) {
  // Zeroes the fields that are not set below, seconds among them, so that finish times fall on
  // whole minutes.
  std::tm t{};
  t.tm_year = 2025 - 1900;
  t.tm_mon = 5;  // June
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  // Lets mktime find out itself whether daylight-saving time applies on that day.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// An engine with one printer and a clock that the tests move by hand. s must stay declared before
// e, which is built from it. t drives the age of the status, while wall is the time of day from
// which finish times are reckoned; moving one does not move the other.
struct status : ::testing::Test {
  settings s;
  engine e{s};
  moment t = moment{} + std::chrono::hours(100);
  std::time_t wall = local(10, 10, 0);
  status() {
    s.prn.push_back(newPrinter("Werkstatt"));
    e.nowFn = [this] { return t; };
  }
  // Merges into the existing status: keys that are not named keep their values from earlier calls.
  // It also stamps the status with the current t and so makes it fresh again. Tests that need a
  // clean slate assign e.st directly, which leaves the stamp alone.
  void set(std::initializer_list<std::pair<const char*, const char*>> kv) {
    e.haveSt = true;
    e.stAt = t;
    for (auto [k, v] : kv) e.st[k] = v;
  }
};

}  // namespace

// The first row is a missing state, shown as a dash. The last is a state the table does not know:
// it is shown by its own name, muted and not active.
TEST(StateTable, WordsColoursAndActiveStates) {
  struct {
    const char* st;
    const char* word;
    argb colour;
    bool active;
  } rows[] = {
      {"", "–", col::muted, false},
      {"IDLE", "Bereit", col::muted, false},
      {"INIT", "Startet", col::amber, false},
      {"PREPARE", "Vorbereitung", col::amber, true},
      {"SLICING", "Slicing", col::amber, true},
      {"RUNNING", "Druckt", col::green, true},
      {"PAUSE", "Pausiert", col::amber, true},
      {"FINISH", "Fertig", col::blue, false},
      {"FAILED", "Abgebrochen", col::red, false},
      {"OFFLINE", "Offline", col::grey, false},
      {"HOMING", "HOMING", col::muted, false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(stateInfo(r.st).word, r.word) << r.st;
    EXPECT_EQ(stateInfo(r.st).colour, r.colour) << r.st;
    EXPECT_EQ(engine::isActive(r.st), r.active) << r.st;
  }
  EXPECT_EQ(speedText("1"), "Leise");
  EXPECT_EQ(speedText("4"), "Ludicrous");
  EXPECT_EQ(speedText("5"), "");
}

TEST(TimeTexts, DurationAndFinishTime) {
  EXPECT_EQ(durText(45), "45 min");
  EXPECT_EQ(durText(59), "59 min");
  EXPECT_EQ(durText(60), "1 h 00 min");
  EXPECT_EQ(durText(125), "2 h 05 min");

  EXPECT_EQ(etaText(135, local(10, 10, 0)), "12:15");
  EXPECT_EQ(etaText(0, local(10, 7, 45)), "07:45");
  // The wording depends on the calendar day and not on the hours left: two hours from 23:00
  // already cross midnight. The next lines pin the boundary, where 1439 minutes from midnight are
  // still today and 1440 are tomorrow. From the second day on the date is shown.
  EXPECT_EQ(etaText(120, local(10, 23, 0)), "morgen 01:00");
  EXPECT_EQ(etaText(24 * 60 - 1, local(10, 0, 0)), "23:59");
  EXPECT_EQ(etaText(24 * 60, local(10, 0, 0)), "morgen 00:00");
  EXPECT_EQ(etaText(2 * 24 * 60, local(10, 7, 45)), "12.06. 07:45");
  // Finish times that no print can have: no text rather than a wrong one (or an overflow).
  EXPECT_EQ(etaText(1e300, local(10, 10, 0)), "");
  EXPECT_EQ(etaText(-1e300, local(10, 10, 0)), "");
  EXPECT_EQ(etaText(HUGE_VAL, local(10, 10, 0)), "");
  EXPECT_EQ(etaText(std::nan(""), local(10, 10, 0)), "");
  // The limit itself is still allowed; only values above it give no text.
  EXPECT_EQ(etaText(etaMaxMinutes + 1, local(10, 10, 0)), "");
  EXPECT_NE(etaText(etaMaxMinutes, local(10, 10, 0)), "");
}

TEST(FilamentColour, SixHexDigitsOpaque) {
  // The result is alpha, red, green, blue from the top byte down, with alpha always FF for a
  // colour that could be read. That makes 0 a clear sign of failure, since black is 0xFF000000.
  EXPECT_EQ(colorFromBambu("FF0000FF"), 0xFFFF0000u);
  EXPECT_EQ(colorFromBambu("00ae42"), 0xFF00AE42u);
  EXPECT_EQ(colorFromBambu("1A1A1A00"), 0xFF1A1A1Au) << "the printer's alpha pair is ignored";
  EXPECT_EQ(colorFromBambu("red"), 0u);
  EXPECT_EQ(colorFromBambu("12345"), 0u);
  EXPECT_EQ(colorFromBambu("12345G"), 0u);
  EXPECT_EQ(colorFromBambu(""), 0u);
}

TEST_F(status, CompactAndDetailedLines) {
  set({{"st", "RUNNING"}, {"pct", "42"}, {"rem", "135"}, {"job", "Benchy"}, {"lay", "10"}, {"tlay", "200"}});
  // 135 minutes from 10:00 give both the 2 h 15 min and the 12:15 in the line.
  auto v = overlayFor(e, tv::overlayMode::compact, wall);
  EXPECT_EQ(v.line, "42 %   ·   Rest 2 h 15 min   ·   fertig 12:15");
  EXPECT_EQ(v.word, "Druckt");
  EXPECT_EQ(v.colour, col::green);
  EXPECT_EQ(v.progress, 42);
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).line,
            "42 %   ·   Schicht 10/200   ·   Rest 2 h 15 min   ·   fertig 12:15");

  t += std::chrono::seconds(121);  // stale: grey, marked
  v = overlayFor(e, tv::overlayMode::compact, wall);
  EXPECT_TRUE(v.stale);
  EXPECT_EQ(v.colour, col::grey);
  EXPECT_EQ(v.line, "42 %   ·   Rest 2 h 15 min   ·   fertig 12:15   ·   (veraltet)");
  // The status is now exactly 120 s old, and the limit is only passed after that.
  t -= std::chrono::seconds(1);
  EXPECT_FALSE(overlayFor(e, tv::overlayMode::compact, wall).stale) << "120 s is not yet stale";

  // Without a total the layer part is left out altogether, although the layer itself is still
  // known.
  e.st["tlay"] = "0";
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).line, "42 %   ·   Rest 2 h 15 min   ·   fertig 12:15");
  e.st["rem"] = "99999999999999999";  // a finish time no clock can show
  // Only the finish part has to disappear; the test says nothing about how the remaining time is
  // shown.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line.find("fertig"), std::string::npos);
}

TEST_F(status, StatesOtherThanPrinting) {
  set({{"st", "PAUSE"}, {"pct", "42"}, {"rem", "30"}, {"err", "50348044"}});
  auto v = overlayFor(e, tv::overlayMode::compact, wall);
  // In a pause the error code takes the place of the remaining and finish times, although rem is
  // set. The decimal 50348044 is shown as eight hex digits, 0x0300400C.
  EXPECT_EQ(v.line, "42 %   ·   Fehlercode 0x0300400C");
  EXPECT_EQ(v.colour, col::amber);
  EXPECT_EQ(v.progress, 42);
  e.st["err"] = "kaputt";
  // An error text that is not a number still shows the code part, with the value 0.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line, "42 %   ·   Fehlercode 0x00000000");
  e.st["err"] = "-1";
  // A negative code wraps to 32 bits, so -1 becomes eight F digits.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line, "42 %   ·   Fehlercode 0xFFFFFFFF");

  // Assigning the whole map drops rem and the old error, which set would have kept.
  e.st = {{"st", "FINISH"}, {"pct", "100"}, {"job", "Benchy"}, {"err", "0"}};
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).line, "Druck beendet");
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).progress, 100);
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).colour, col::blue);
  // After a job the compact line shows the job's name, while the detailed one tells how it ended.
  // With no name, as in the FAILED case below, the compact line falls back to a fixed text.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line, "Benchy");
  e.st = {{"st", "FAILED"}, {"pct", "12"}};
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).line, "Druck abgebrochen");
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line, "Kein Druck aktiv");
  // A failed job shows no bar even though 12 percent were reached; a finished one keeps its 100.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).progress, 0);
  e.st = {{"st", "IDLE"}, {"pct", "37"}};
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).progress, 0) << "no bar outside a job";
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).job, "–");
  e.st = {{"st", "RUNNING"}, {"pct", "250"}};
  // The bar is limited to 100, whatever percentage the printer sends.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).progress, 100);
  e.st["pct"] = "viel";
  // A percentage that is not a number counts as 0. There is no rem in this map, so nothing follows
  // it.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).line, "0 %");
}

TEST_F(status, TemperaturesAndFilament) {
  set({{"st", "RUNNING"}, {"noz", "220"}, {"nozt", "220"}, {"bed", "55"}, {"bedt", "60"}, {"spd", "3"}});
  auto v = overlayFor(e, tv::overlayMode::detailed, wall);
  EXPECT_EQ(v.temps, "Düse 220/220 °C     Bett 55/60 °C     Sport");
  EXPECT_EQ(v.fil, "");
  set({{"dual", "1"}, {"nozL", "215"}, {"noztL", "220"}, {"nozR", "0"}, {"noztR", "0"}});
  // spd is still 3 from the first call, so the missing speed word shows that the line with two
  // nozzles leaves it out.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::detailed, wall).temps, "Düse L 215/220 · R 0/0 °C     Bett 55/60 °C");

  // The unit is named only from the second one on: unit 1 gives "Slot 2", unit 2 gives "AMS 2/3".
  // An external spool has a text of its own, and a missing slot leaves just the material. In the
  // last row the material is missing and the separator stays in front.
  struct {
    const char *fil, *col, *slot, *ams, *text;
    argb colour;
  } rows[] = {
      {"PLA", "FF6A13FF", "2", "1", "PLA · Slot 2", 0xFFFF6A13},
      {"PETG", "000000FF", "3", "2", "PETG · AMS 2/3", 0xFF000000},
      {"PETG", "8C8C8CFF", "Ext", "", "PETG · extern", 0xFF8C8C8C},
      {"PLA", "", "", "", "PLA", 0},
      {"", "FFFFFF", "1", "", " · Slot 1", 0xFFFFFFFF},
  };
  // Each row sets all four keys, so nothing is carried over from the row before.
  for (const auto& r : rows) {
    set({{"fil", r.fil}, {"col", r.col}, {"slot", r.slot}, {"ams", r.ams}});
    v = overlayFor(e, tv::overlayMode::detailed, wall);
    EXPECT_EQ(v.fil, r.text);
    EXPECT_EQ(v.filColour, r.colour) << r.text;
  }
}

TEST_F(status, WithoutStatusOnlyAConnectionError) {
  s.cur().ip = "192.168.1.50";
  s.cur().code = "12345678";
  // A missing status alone is no error: the badge needs a failed link and also a message, as the
  // last check shows.
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).errBadge, "");
  e.iMq = tv::linkState::failed;
  e.mqMsg = "Access Code falsch";
  auto v = overlayFor(e, tv::overlayMode::compact, wall);
  EXPECT_FALSE(v.haveSt);
  EXPECT_EQ(v.errBadge, "Status: Access Code falsch");
  e.mqMsg.clear();
  EXPECT_EQ(overlayFor(e, tv::overlayMode::compact, wall).errBadge, "");
}

TEST(AmsRow, ChipsLabelsAndWhatFits) {
  // Stands in for real text measuring with a fixed width per byte, so that positions can be worked
  // out by hand. The dash in "3 –" takes three bytes in UTF-8, which makes that label five bytes
  // long.
  auto w = [](std::string_view t, bool bold) { return double(t.size()) * (bold ? 7 : 6); };
  // Entries are separated by semicolons and hold slot, material, colour and an active mark. The
  // numbers after the list are the left edge, the width available and the scale.
  auto chips = amsChips("1.1,PLA,FFFFFF,0;1.2,PETG,000000,1;1.3,,FFFFFF,0;E,TPU,E8412B,0", 10, 1000, 1, w);
  ASSERT_EQ(chips.size(), 4u);
  EXPECT_EQ(chips[0].label, "1 PLA");
  EXPECT_EQ(chips[0].fill, 0xFFFFFFFFu);
  EXPECT_FALSE(chips[0].active);
  EXPECT_EQ(chips[1].label, "2 PETG");
  EXPECT_TRUE(chips[1].active);
  EXPECT_DOUBLE_EQ(chips[1].labelW, 6 * 7) << "the active label is measured bold";
  EXPECT_EQ(chips[2].label, "3 –");
  EXPECT_EQ(chips[2].fill, 0u) << "empty slot: only the ring";
  EXPECT_EQ(chips[3].label, "Ext TPU");
  // Each chip: 9 across, 4 gap, the label, 14 to the next.
  EXPECT_DOUBLE_EQ(chips[0].x, 10);
  // "1 PLA" is five bytes of 6, hence the 30, and the second chip starts at 67. Its bold label is
  // 42 wide, which puts the third at 136.
  EXPECT_DOUBLE_EQ(chips[1].x, 10 + 9 + 4 + 30 + 14);
  EXPECT_DOUBLE_EQ(chips[2].x, chips[1].x + 9 + 4 + 42 + 14);

  // A second unit or an AMS HT keeps the full names.
  chips = amsChips("1.1,PLA,FFFFFF,0;2.1,ABS,00FF00,0", 0, 1000, 1, w);
  // With one unit the unit number is dropped from the label, as in "1 PLA" above. As soon as a
  // second unit appears it is needed to tell the slots apart.
  EXPECT_EQ(chips[0].label, "1.1 PLA");
  EXPECT_EQ(chips[1].label, "2.1 ABS");
  EXPECT_EQ(amsChips("1.1,PLA,FFFFFF,0;HT1.1,PA,00FF00,0", 0, 1000, 1, w)[0].label, "1.1 PLA");
  // Short entries are skipped; a bad colour draws no fill.
  chips = amsChips("1.1,PLA;1.2,PLA,rot,0", 0, 1000, 1, w);
  // The first entry has only two fields and yields no chip; the one left is the second, whose
  // colour cannot be read.
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(chips[0].fill, 0u);

  // Width for exactly two chips at scale 1.5: the third and everything after it stay out.
  double s = 1.5, two = 2 * (9 * s + 4 * s) + 30 + 30 + 14 * s;
  // Each chip takes 13.5 + 6 + 30 = 49.5 and the gap between them 21, so two need exactly 120. The
  // gap after the last chip does not count, and 0.01 less in the check below already costs the
  // second chip.
  chips = amsChips("1.1,PLA,FFFFFF,0;1.2,PLA,FFFFFF,0;1.3,X,FFFFFF,0", 0, two, s, w);
  EXPECT_EQ(chips.size(), 2u);
  EXPECT_EQ(amsChips("1.1,PLA,FFFFFF,0;1.2,PLA,FFFFFF,0", 0, two - 0.01, s, w).size(), 1u);
  EXPECT_TRUE(amsChips("", 0, 1000, 1, w).empty());
}

TEST_F(status, TitleTooltipAndTaskbar) {
  s.cur().name = "Werkstatt";
  auto v = titleFor(e, local(10, 14, 0));
  EXPECT_EQ(v.title, "Tarvolin – Werkstatt");
  EXPECT_EQ(v.tip, "Tarvolin · Werkstatt");
  EXPECT_EQ(v.tbState, tbNone);

  set({{"st", "RUNNING"}, {"pct", "37"}, {"rem", "95"}});
  v = titleFor(e, local(10, 14, 0));
  EXPECT_EQ(v.title, "Tarvolin – Werkstatt – 37 %");
  // 95 minutes from 14:00 give 15:35. The paused tooltip further down has no such line, although
  // rem is still set.
  EXPECT_EQ(v.tip, "Tarvolin · Werkstatt\nDruckt 37 %\nfertig 15:35");
  EXPECT_EQ(v.tbState, tbNormal);
  EXPECT_EQ(v.tbValue, 37);

  e.st["st"] = "PAUSE";
  v = titleFor(e, local(10, 14, 0));
  EXPECT_EQ(v.tip, "Tarvolin · Werkstatt\nPausiert 37 %");
  EXPECT_EQ(v.tbState, tbPaused);
  EXPECT_EQ(v.tbValue, 37);

  // The limit differs by one step from the overlay's, which is not yet stale at exactly 120 s.
  t += std::chrono::seconds(120);  // no status for 120 s: the taskbar clears, the texts stay
  v = titleFor(e, local(10, 14, 0));
  EXPECT_EQ(v.title, "Tarvolin – Werkstatt – 37 %");
  EXPECT_EQ(v.tbState, tbNone);
  EXPECT_EQ(v.tbValue, 0);

  set({{"st", "FINISH"}, {"pct", "100"}});
  v = titleFor(e, local(10, 14, 0));
  // The percentage leaves the title once the job is over, although pct is 100. The set call before
  // it also made the status fresh, without which the taskbar checks below would find it cleared.
  EXPECT_EQ(v.title, "Tarvolin – Werkstatt");
  EXPECT_EQ(v.tip, "Tarvolin · Werkstatt\nFertig");
  EXPECT_EQ(v.tbState, tbNone);

  struct {
    const char* st;
    int state, value;
  } rows[] = {{"FAILED", tbError, 100},     {"PREPARE", tbIndeterminate, 0},
              {"INIT", tbIndeterminate, 0}, {"SLICING", tbIndeterminate, 0},
              {"IDLE", tbNone, 0},          {"", tbNone, 0}};
  for (const auto& r : rows) {
    // Only the state changes here and pct stays 100, so the zeros in the table show that those
    // states ignore it.
    e.st["st"] = r.st;
    v = titleFor(e, local(10, 14, 0));
    EXPECT_EQ(v.tbState, r.state) << r.st;
    EXPECT_EQ(v.tbValue, r.value) << r.st;
  }
  // 300 nines are about 1e300, still a finite number but far beyond the longest remaining time
  // that gets a finish time.
  e.st = {{"st", "RUNNING"}, {"pct", "12.5x"}, {"rem", std::string(300, '9')}};
  v = titleFor(e, local(10, 14, 0));
  EXPECT_EQ(v.title, "Tarvolin – Werkstatt – 12.5x %") << "the raw percentage";
  EXPECT_EQ(v.tip, "Tarvolin · Werkstatt\nDruckt 12.5x %") << "no finish time for a remaining time beyond reason";
  // The taskbar needs a real number: 12.5x is not read in part as 12 but counts as 0.
  EXPECT_EQ(v.tbValue, 0);
}
