/*
 * Checks the path from a printer's JSON report to the one-line STATUS text and back: parseJson
 * gives a document, merge folds it into a reportState that carries over from report to report,
 * statusLine renders that state, and parseStatus splits the line into a map. Tables of small
 * reports drive the first tests, each row starting from a fresh state, because merged values stay
 * until a later report replaces them. The later tests run captured report files through the same
 * path and compare the line with values that fromFile works out from the JSON without using
 * reportState. Those tests skip themselves when no captures are found.
 */
#include "printer/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

using namespace tv;

namespace {

// Starts from an empty map, because parseStatus leaves keys that the line lacks as they were. The
// result therefore holds just what this line carries.
statusMap parsed(const std::string& line) {
  statusMap m;
  parseStatus(line, m);
  return m;
}

// The line has exactly the 26 keys in their order, and no value holds a bar or a line break.
void expectWellFormed(const std::string& line) {
  // A failed ASSERT returns from this helper only, so the calling test goes on with the same line.
  // The helper has to return void for ASSERT to compile.
  ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (true) {
    auto bar = line.find('|', from);
    // For the last piece bar is npos, so bar - from is a huge count that substr cuts at the end of
    // the text. The piece must be stored before the break, or the last key would be lost.
    pieces.push_back(line.substr(from, bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  // 27 is the kind word plus 26 keys. This has to be an ASSERT, since the loop below indexes
  // pieces by the number of keys.
  ASSERT_EQ(pieces.size(), 27u) << line;
  EXPECT_EQ(pieces[0], "STATUS");
  // The kind word takes index 0, so key i sits in piece i + 1. A piece without an equals sign is
  // compared whole and fails unless it is exactly the key.
  for (std::size_t i = 0; i < statusKeys.size(); ++i)
    EXPECT_EQ(pieces[i + 1].substr(0, pieces[i + 1].find('=')), statusKeys[i]) << line;
}

// Renders after every report, as the status worker does, and checks the kept values against a full
// rendering.
std::string lineAfter(const std::vector<std::string>& reports) {
  // One state lives through all the reports, so a key missing from a later report shows the value
  // of an earlier one.
  reportState r;
  std::string line;
  for (const auto& rep : reports) {
    r.merge(parseJson(rep));
    line = r.statusLine();
    // The redraw runs on a copy. On r itself it would refresh the kept values before the next
    // merge, and a value that merge failed to update could go unnoticed.
    reportState again = r;
    again.redraw();
    EXPECT_EQ(again.statusLine(), line);
  }
  // Only the line after the last report is returned; with no reports at all it is empty.
  return line;
}

}  // namespace

TEST(StatusLine, FullLineOfAPrinterWithOneAms) {
  reportState r;
  ASSERT_TRUE(r.merge(parseJson(R"({"print":{
    "gcode_state":"RUNNING","mc_percent":42,"mc_remaining_time":73,"layer_num":10,"total_layer_num":200,
    "nozzle_temper":219.8,"nozzle_target_temper":220,"bed_temper":55.2,"bed_target_temper":55,
    "subtask_name":"Benchy","print_error":0,"spd_lvl":2,
    "ams":{"tray_now":"1","ams":[{"id":"0","tray":[
      {"id":"0","tray_type":"PLA","tray_color":"000000FF"},{"id":"1","tray_type":"PLA","tray_color":"FF6A13FF"},
      {"id":"2"},{"id":"3","tray_type":"PETG","tray_color":"FFFFFFFF"}]}]},
    "net":{"info":[{"ip":838969536,"mask":16777215}]},
    "lights_report":[{"node":"chamber_light","mode":"on"}],
    "ipcam":{"rtsp_url":"rtsps://192.168.1.50:322/streaming/live/1"}}})")));
  // The temperatures are rounded, 219.8 to 220 and 55.2 to 55. The ip 838969536 is 0x3201A8C0 and
  // is read from its lowest byte up, so 0xC0 comes first as 192 and 0x32 last as 50. Tray 2 has no
  // type or colour but keeps its entry "1.3,,,0". The camera field is empty because the url is an
  // address and not the word "disable".
  EXPECT_EQ(r.statusLine(),
            "STATUS|st=RUNNING|pct=42|rem=73|lay=10|tlay=200|noz=220|nozt=220|bed=55|bedt=55|job=Benchy|err=0|spd=2|"
            "col=FF6A13FF|fil=PLA|slot=2|ams=1|ip=192.168.1.50|cam=|dual=|nozR=|noztR=|nozL=|noztL=|act=|light=on|"
            "amsl=1.1,PLA,000000,0;1.2,PLA,FF6A13,1;1.3,,,0;1.4,PETG,FFFFFF,0");
  auto t = r.tray();
  // The feed counts trays from 0, while the slot in the line counts from 1: feed 1 is printed as
  // slot=2. The colour keeps all eight digits here and in col, where the list entry shows six.
  EXPECT_EQ(t.feed, 1);
  EXPECT_EQ(t.colour, "FF6A13FF");
  EXPECT_EQ(r.light(), "on");
}

TEST(StatusLine, FirstIdleReportLeavesEveryOtherKeyEmpty) {
  auto line = lineAfter({R"({"print":{"gcode_state":"IDLE"}})"});
  // With a start position of 0, rfind can match only at the beginning, so this tests the prefix
  // without searching the rest of the line.
  EXPECT_EQ(line.rfind("STATUS|st=IDLE|pct=|", 0), 0u);
  expectWellFormed(line);
  // The check before this one has established that the 26 keys are there, so the loop cannot pass
  // merely because the map came out empty.
  for (const auto& [k, v] : parsed(line))
    if (k != "st") {
      EXPECT_EQ(v, "") << k;
    }
}

// Each case merges its reports in order into one fresh record and checks the named keys of the line.
TEST(StatusLine, MergedReports) {
  // The wanted pairs name only the keys a case is about. Other keys are covered by the
  // well-formedness check and, for the tray and light fields, by the comparison with the lookups
  // after it.
  struct row {
    const char* name;
    std::vector<std::string> reports;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // A bare member without outer braces, so that it can be placed after a tray_now member in the
  // same object. The eight colours all differ, which shows exactly which tray was picked even
  // where two types are equal.
  const std::string eightTrays = R"("ams":[{"id":"0","tray":[{"id":"0","tray_type":"PLA","tray_color":"111111FF"},
      {"id":"1","tray_type":"PLA","tray_color":"222222FF"},{"id":"2","tray_type":"PETG","tray_color":"333333FF"},
      {"id":"3","tray_type":"ABS","tray_color":"444444FF"}]},
    {"id":"1","tray":[{"id":"0","tray_type":"ASA","tray_color":"555555FF"},
      {"id":"1","tray_type":"TPU","tray_color":"666666FF"},{"id":"2","tray_type":"PC","tray_color":"777777FF"},
      {"id":"3","tray_type":"PA","tray_color":"888888FF"}]}])";
  // Carries no tray_now, so the tray in use depends on the reports that follow it.
  const std::string twoUnits = R"({"print":{"ams":{)" + eightTrays + R"(}}})";
  // The temperature packs two numbers: 14418135 is 0x00DC00D7, with the current value 0xD7 = 215
  // in the low 16 bits and the target 0xDC = 220 in the high ones. The active extruder is in bits
  // 4 to 7 of state, so 16 gives 1. The plain values 99 and 98 differ from all of these, which
  // reveals the source that was used.
  const std::string dual = R"({"print":{"nozzle_temper":99,"nozzle_target_temper":98,"device":{"extruder":{
      "info":[{"id":0,"temp":14418135},{"id":1,"temp":0}],"state":16}}}})";  // 0x00DC00D7, active 1
  // Worked numbers for the packed fields: tray_now 6 is unit 6 / 4 = 1 and tray 6 % 4 = 2, shown
  // as ams 2 and slot 3. A snow of 258 is 0x0102 and names the same tray. A state of 34 is 0x22,
  // so extruder 2 is active. The bed temp 3604535 is 55 * 65536 + 55, and a nozzle temp of 65536
  // is 0 with target 1. The ip 4294967296 is 2 to the power 32, so its low 32 bits are 0 and it is
  // passed over.
  const row rows[] = {
      {"a later report changes only its own keys",
       {R"({"print":{"gcode_state":"IDLE","mc_percent":10,"subtask_name":"Teil"}})", R"({"print":{"mc_percent":43}})"},
       {{"st", "IDLE"}, {"pct", "43"}, {"job", "Teil"}}},
      {"numbers are rounded half away from zero",
       {R"({"print":{"mc_percent":42.5,"layer_num":-2.5}})"},
       {{"pct", "43"}, {"lay", "-3"}}},
      {"a number as text",
       {R"({"print":{"mc_percent":"12","mc_remaining_time":" 7 "}})"},
       {{"pct", "12"}, {"rem", "7"}}},
      {"values that are no numbers give empty fields",
       {R"({"print":{"mc_percent":"abc","layer_num":null,"total_layer_num":[3],"spd_lvl":{"a":1},
           "mc_remaining_time":1e300,"print_error":"","bed_temper":18446744073709551615}})"},
       {{"pct", ""}, {"lay", ""}, {"tlay", ""}, {"spd", ""}, {"rem", ""}, {"err", ""}, {"bed", ""}}},
      {"true and false count as 1 and 0",
       {R"({"print":{"mc_percent":true,"print_error":false}})"},
       {{"pct", "1"}, {"err", "0"}}},
      {"text fields lose bars and line breaks",
       {R"({"print":{"subtask_name":" Benchy|Teil\r\n","gcode_state":"RUN\nNING"}})"},
       {{"job", "Benchy Teil"}, {"st", "RUN NING"}}},
      {"bars at the ends of a text go with the white space around them",
       {R"({"print":{"subtask_name":"|\t| Benchy |\r","gcode_state":" | "}})"},
       {{"job", "Benchy"}, {"st", ""}}},
      {"a light mode that is no text",
       {R"({"print":{"lights_report":[{"node":"chamber_light","mode":true}]}})"},
       {{"light", "True"}}},
      {"a light mode that is an object",
       {R"({"print":{"lights_report":[{"node":"chamber_light","mode":{"a":1}}]}})"},
       {{"light", ""}}},
      {"bars and blanks inside the AMS list",
       {R"({"print":{"ams":{"ams":[{"id":0,"tray":[{"id":0,"tray_type":" P|A ","tray_color":"A|\nB "},{"id":1,"tray_color":12.5}]}]}}})"},
       {{"amsl", "1.1,P A,A  B ,0;1.2,,12.5,0"}}},
      {"a job name that is a number or an object",
       {R"({"print":{"subtask_name":12.50,"gcode_state":{"a":"x|y"}}})"},
       {{"job", "12.5"}, {"st", R"({"a":"x y"})"}}},
      {"tray 255 is no tray",
       {R"({"print":{"ams":{"tray_now":"255",)" + eightTrays + R"(}}})"},
       {{"col", ""},
        {"fil", ""},
        {"slot", ""},
        {"ams", ""},
        {"amsl",
         "1.1,PLA,111111,0;1.2,PLA,222222,0;1.3,PETG,333333,0;1.4,ABS,444444,0;"
         "2.1,ASA,555555,0;2.2,TPU,666666,0;2.3,PC,777777,0;2.4,PA,888888,0"}}},
      {"tray 6 is unit 2 slot 3",
       {twoUnits, R"({"print":{"ams":{"tray_now":6}}})"},
       {{"col", "777777FF"},
        {"fil", "PC"},
        {"slot", "3"},
        {"ams", "2"},
        {"amsl",
         "1.1,PLA,111111,0;1.2,PLA,222222,0;1.3,PETG,333333,0;1.4,ABS,444444,0;"
         "2.1,ASA,555555,0;2.2,TPU,666666,0;2.3,PC,777777,1;2.4,PA,888888,0"}}},
      {"a tray number that is not a whole number leaves the old one",
       {twoUnits, R"({"print":{"ams":{"tray_now":"5"}}})", R"({"print":{"ams":{"tray_now":""}}})",
        R"({"print":{"ams":{"tray_now":"x"}}})", R"({"print":{"ams":{"tray_now":1e300}}})",
        R"({"print":{"ams":{"tray_now":null}}})", R"({"print":{"ams":{"tray_now":{}}}})"},
       {{"slot", "2"}, {"ams", "2"}, {"fil", "TPU"}}},
      {"the external spool",
       {R"({"print":{"ams":{"tray_now":"254",)" + eightTrays + R"(},
           "vt_tray":{"id":"254","tray_type":"PETG","tray_color":"00AE42FF"}}})"},
       {{"col", "00AE42FF"},
        {"fil", "PETG"},
        {"slot", "Ext"},
        {"ams", ""},
        {"amsl",
         "1.1,PLA,111111,0;1.2,PLA,222222,0;1.3,PETG,333333,0;1.4,ABS,444444,0;"
         "2.1,ASA,555555,0;2.2,TPU,666666,0;2.3,PC,777777,0;2.4,PA,888888,0;E,PETG,00AE42,1"}}},
      {"tray 254 without a spool record",
       {R"({"print":{"ams":{"tray_now":254}}})"},
       {{"slot", ""}, {"fil", ""}, {"amsl", ""}}},
      {"a spool without a type has no entry; a later non-object clears the spool",
       {R"({"print":{"ams":{"tray_now":254},"vt_tray":{"tray_type":"","tray_color":"FFFFFFFF"}}})"},
       {{"slot", "Ext"}, {"col", "FFFFFFFF"}, {"fil", ""}, {"amsl", ""}}},
      {"a non-object clears the spool",
       {R"({"print":{"ams":{"tray_now":254},"vt_tray":{"tray_type":"PLA","tray_color":"FFFFFFFF"}}})",
        R"({"print":{"vt_tray":[1]}})"},
       {{"slot", ""}, {"col", ""}, {"amsl", ""}}},
      {"an AMS HT unit is labelled HT, and tray_now names its one tray by the unit's id",
       {R"({"print":{"ams":{"tray_now":"129","ams":[{"id":"128","tray":[{"id":"0","tray_type":"PLA","tray_color":"FFFFFFFF"}]},
           {"id":"129","tray":[{"id":"0","tray_type":"PETG","tray_color":"000000"}]}]}}})"},
       {{"slot", "1"}, {"ams", "HT2"}, {"fil", "PETG"}, {"amsl", "HT1.1,PLA,FFFFFF,0;HT2.1,PETG,000000,1"}}},
      {"tray numbers beyond the known units are no tray",
       {R"({"print":{"ams":{"tray_now":"512","ams":[{"id":"128","tray":[{"id":"0","tray_type":"PLA"}]}]}}})"},
       {{"slot", ""}, {"fil", ""}, {"amsl", "HT1.1,PLA,,0"}}},
      {"each external spool of vir_slot with a type is an entry of its own; vt_tray then counts no more",
       {R"({"print":{"ams":{"tray_now":"254"},"vt_tray":{"id":"255","tray_type":"ABS","tray_color":"000000FF"},
           "vir_slot":[{"id":"254","tray_type":"","tray_color":"00000000"},7,{"id":"255","tray_type":"PETG","tray_color":"FF0000FF"},
           {"id":"256","tray_type":"PLA,Matt","tray_color":"00FF00FF"}]}})"},
       {{"slot", "Ext"}, {"fil", "PETG"}, {"col", "FF0000FF"}, {"amsl", "E,PETG,FF0000,1;E,PLA Matt,00FF00,0"}}},
      {"a vir_slot that is no list gives vt_tray back its place",
       {R"({"print":{"ams":{"tray_now":"254"},"vt_tray":{"tray_type":"ABS","tray_color":"000000FF"},
           "vir_slot":{"id":"255","tray_type":"PETG","tray_color":"FF0000FF"}}})",
        R"({"print":{"vir_slot":null}})"},
       {{"slot", "Ext"}, {"fil", "ABS"}, {"amsl", "E,ABS,000000,1"}}},
      {"separators in a tray type become spaces; colours are cut after six characters",
       {R"({"print":{"ams":{"tray_now":"0","ams":[{"id":"0","tray":[{"id":"0","tray_type":"PLA,Basic;Matt|X","tray_color":"AB"},
           {"id":"1","tray_type":"Ä","tray_color":"ÄÖÜäöüß"}]}]}}})"},
       {{"fil", "PLA,Basic;Matt X"}, {"col", "AB"}, {"amsl", "1.1,PLA Basic Matt X,AB,1;1.2,Ä,ÄÖÜäöü,0"}}},
      {"missing unit and tray ids count as 0 in the list; the lookup needs a tray id",
       {R"({"print":{"ams":{"tray_now":0,"ams":[{"tray":[{"tray_type":"PLA"},{"id":"2"}]}]}}})"},
       {{"fil", ""}, {"slot", ""}, {"amsl", "1.1,PLA,,1;1.3,,,0"}}},
      {"single objects count as lists, other elements are skipped",
       {R"({"print":{"ams":{"tray_now":"1","ams":{"id":"0","tray":{"id":"1","tray_type":"PLA","tray_color":"FF0000FF"}}}}})",
        R"({"print":{"lights_report":{"node":"chamber_light","mode":"flashing"}}})"},
       {{"slot", "2"}, {"col", "FF0000FF"}, {"amsl", "1.2,PLA,FF0000,1"}, {"light", "flashing"}}},
      {"the last of several matching trays wins",
       {R"({"print":{"ams":{"tray_now":"1","ams":[{"id":"0","tray":[{"id":"1","tray_type":"A"},{"id":"1","tray_type":"B"}]},
           {"id":"0","tray":[{"id":"1","tray_type":"C"},{"id":"2","tray_type":"D"}]}]}}})"},
       {{"fil", "C"}, {"slot", "2"}, {"amsl", "1.2,A,,1;1.2,B,,1;1.2,C,,1;1.3,D,,0"}}},
      {"units of the wrong kind are skipped",
       {R"({"print":{"ams":{"tray_now":"0","ams":[5,"x",null,[1],{"id":"0","tray":[7,{"id":"0","tray_type":"PLA"}]}]}}})"},
       {{"fil", "PLA"}, {"amsl", "1.1,PLA,,1"}}},
      {"the unit list is replaced whole; an update without it keeps it",
       {twoUnits, R"({"print":{"ams":{"ams":[{"id":"1","tray":[{"id":"0","tray_type":"ASA"}]}]}}})",
        R"({"print":{"ams":{"tray_now":"4"}}})", R"({"print":{"ams":{"ams":null}}})"},
       {{"fil", "ASA"}, {"amsl", "2.1,ASA,,1"}}},
      {"reports of the wrong shape change nothing",
       {R"({"print":{"mc_percent":5}})", R"({"print":5})", R"({"print":null})", R"({"print":[{"mc_percent":6}]})",
        R"([{"print":{"mc_percent":7}}])", R"({"mc_percent":8})", "not json", R"({"print":{"mc_percent":9})", "",
        R"({"print":{"mc_percent":1e999}})"},
       {{"pct", "5"}}},
      {"special keys of the wrong type are ignored",
       {R"({"print":{"ams":5,"net":"x","ipcam":[1],"device":[],"vt_tray":"x","mc_percent":3}})"},
       {{"pct", "3"}, {"ip", ""}, {"cam", ""}, {"dual", ""}, {"amsl", ""}}},
      {"address from the first non-zero ip",
       {R"({"print":{"net":{"info":[{"ip":0},"x",{"ip":"abc"},{"ip":838969536},{"ip":16777343}]}}})"},
       {{"ip", "192.168.1.50"}}},
      {"only the low 32 bits of the ip count",
       {R"({"print":{"net":{"info":[{"ip":4294967296},{"ip":4294967552}]}}})"},
       {{"ip", "0.1.0.0"}}},
      {"ip as text and as a single object",
       {R"({"print":{"net":{"info":{"ip":"3607496970"}}}})"},
       {{"ip", "10.9.6.215"}}},
      {"a switched-off camera",
       {R"({"print":{"ipcam":{"rtsp_url":"disable"}}})", R"({"print":{"ipcam":{"rtsp_url":null}}})"},
       {{"cam", "off"}}},
      {"a camera address",
       {R"({"print":{"ipcam":{"rtsp_url":"disable"}}})",
        R"({"print":{"ipcam":{"rtsp_url":"rtsps://10.0.0.2:322/streaming/live/1"}}})"},
       {{"cam", ""}}},
      {"two extruders report the active one",
       {dual},
       {{"dual", "1"},
        {"act", "1"},
        {"nozR", "215"},
        {"noztR", "220"},
        {"nozL", "0"},
        {"noztL", "0"},
        {"noz", "0"},
        {"nozt", "0"}}},
      {"the active extruder's feed beats tray_now",
       {R"({"print":{"ams":{"tray_now":"0",)" + eightTrays + R"(},"device":{"extruder":{
           "info":[{"id":0,"temp":0,"snow":0},{"id":1,"temp":0,"snow":258}],"state":16}}}})"},
       {{"slot", "3"}, {"ams", "2"}, {"fil", "PC"}, {"act", "1"}}},
      {"an extruder without a feed keeps tray_now",
       {R"({"print":{"ams":{"tray_now":"2",)" + eightTrays + R"(},"device":{"extruder":{
           "info":[{"id":0,"temp":0},{"id":1,"temp":0}],"state":0}}}})"},
       {{"slot", "3"}, {"ams", "1"}}},
      {"an active extruder beyond 1 leaves the plain values",
       {dual, R"({"print":{"device":{"extruder":{"state":34}}}})"},
       {{"act", "2"}, {"noz", "99"}, {"nozt", "98"}}},
      {"an active extruder without a temperature gives empty values",
       {R"({"print":{"nozzle_temper":50,"device":{"extruder":{"info":[{"id":0,"temp":65536},{"id":2,"temp":5}],"state":16}}}})"},
       {{"dual", "1"}, {"noz", ""}, {"nozt", ""}, {"nozR", "0"}, {"noztR", "1"}, {"nozL", ""}}},
      {"one extruder is no dual printer; dual is never cleared",
       {R"({"print":{"nozzle_temper":50,"device":{"extruder":{"info":[{"id":0,"temp":60}],"state":0}}}})"},
       {{"dual", ""}, {"act", ""}, {"noz", "50"}, {"nozR", "60"}}},
      {"dual stays once seen",
       {dual, R"({"print":{"device":{"extruder":{"info":[{"id":0,"temp":1}]}}}})"},
       {{"dual", "1"}, {"nozR", "1"}, {"noztR", "0"}, {"nozL", "0"}}},
      {"extruder fields of the wrong type",
       {R"({"print":{"device":{"extruder":{"info":[{"id":"x","temp":5},{"id":0,"temp":"y","snow":1e300},
           {"id":1e300,"temp":7},{"temp":9}],"state":"z"}}}})"},
       {{"dual", "1"}, {"act", "0"}, {"nozR", ""}, {"nozL", ""}, {"noz", ""}}},
      {"the bed's own record beats the plain keys",
       {R"({"print":{"bed_temper":20,"bed_target_temper":30,"device":{"bed":{"info":{"temp":3604535}}}}})"},
       {{"bed", "55"}, {"bedt", "55"}}},
      {"a bed record of the wrong kind is ignored",
       {R"({"print":{"bed_temper":20,"bed_target_temper":30,"device":{"bed":{"info":[{"temp":1}]}}}})",
        R"({"print":{"device":{"bed":{"info":{"temp":"warm"}}}}})"},
       {{"bed", "20"}, {"bedt", "30"}}},
      {"the chamber light",
       {R"({"print":{"lights_report":[{"node":"work_light","mode":"flashing"},7,{"node":"chamber_light","mode":"off"},
           {"node":"chamber_light","mode":"on"}]}})"},
       {{"light", "off"}}},
      {"a replaced light list without the chamber light",
       {R"({"print":{"lights_report":[{"node":"chamber_light","mode":"on"}]}})",
        R"({"print":{"lights_report":[{"node":"work_light","mode":"on"}]}})"},
       {{"light", ""}}},
  };
  for (const auto& r : rows) {
    // The row name is attached to failures inside the helpers too, which would otherwise point
    // only at the helper's own line.
    SCOPED_TRACE(r.name);
    auto line = lineAfter(r.reports);
    expectWellFormed(line);
    auto m = parsed(line);
    // Indexing adds an empty value for a key that is absent, so a missing key would look like an
    // empty field here. The well-formedness check above is what tells the two apart.
    for (const auto& [k, v] : r.want) EXPECT_EQ(m[k], v) << k << " in " << line;
    // The line's tray fields agree with the tray lookup on its own.
    reportState st;
    // This state merges the same reports without rendering in between, so the lookups are also
    // tested on a state for which no status line was ever built.
    for (const auto& rep : r.reports) st.merge(parseJson(rep));
    auto tr = st.tray();
    // Type and colour go through clean before the comparison, because the line holds them without
    // bars and line breaks. Slot and unit are compared as they are.
    EXPECT_EQ(m["col"], clean(tr.colour));
    EXPECT_EQ(m["fil"], clean(tr.type));
    EXPECT_EQ(m["slot"], tr.slot);
    EXPECT_EQ(m["ams"], tr.unit);
    // The list does not find the tray in use by itself: the feed from the lookup is passed in and
    // decides which entry is marked.
    EXPECT_EQ(m["amsl"], clean(st.amsList(tr.feed)));
    EXPECT_EQ(m["light"], clean(st.light()));
  }
}

// Which tray or spool is in use, from the active extruder's "snow" on a two-extruder printer and from
// tray_now on the others; the one in use is the only entry of the list marked 1.
TEST(StatusLine, TrayInUseFromSnowAndTrayNow) {
  // Units 0 and 1 hold four trays each, while units 128 and 129 hold one each and are labelled HT1
  // and HT2. All colours differ, so a wrong pick shows in col even among trays of the same type.
  const std::string units = R"("ams":[{"id":"0","tray":[{"id":"0","tray_type":"PLA","tray_color":"111111FF"},
      {"id":"1","tray_type":"PLA","tray_color":"222222FF"},{"id":"2","tray_type":"PLA","tray_color":"333333FF"},
      {"id":"3","tray_type":"PLA","tray_color":"444444FF"}]},
    {"id":"1","tray":[{"id":"0","tray_type":"ABS","tray_color":"555555FF"},{"id":"1","tray_type":"ABS","tray_color":"666666FF"},
      {"id":"2","tray_type":"ABS","tray_color":"777777FF"},{"id":"3","tray_type":"ASA","tray_color":"888888FF"}]},
    {"id":"128","tray":[{"id":"0","tray_type":"PA-CF","tray_color":"999999FF"}]},
    {"id":"129","tray":[{"id":"0","tray_type":"PETG-HF","tray_color":"AAAAAAFF"}]}])";
  // Two external spools as two-extruder printers list them, with vt_tray repeating the main one.
  const std::string twoSpools =
      R"("vir_slot":[{"id":"254","tray_type":"PLA","tray_color":"76D9F4FF"},{"id":"255","tray_type":"TPU","tray_color":"9B9EA0FF"}],
      "vt_tray":{"id":"255","tray_type":"TPU","tray_color":"9B9EA0FF"})";
  // The id 254 in here does not decide the match: a feed of 0xFF00 finds this spool and 0xFE00
  // does not, as the rows below show.
  const std::string oneSpool = R"("vt_tray":{"id":"254","tray_type":"PETG","tray_color":"BCBCBCFF"})";
  // A single entry with id 255, which a one-extruder printer reaches through tray_now 254.
  const std::string nextSpool = R"("vir_slot":[{"id":"255","tray_type":"TPU","tray_color":"FFFFFFFF"}])";
  struct row {
    // With -1 the report still has two extruders, but the active one carries no snow field, which
    // leaves the choice to tray_now.
    int64_t snow;  // of the active extruder of a two-extruder printer; -2: a printer with one extruder
    // Rows with a snow value carry 0 here. Falling back to tray_now by mistake would then mark
    // tray 1.1, which differs from what all those rows but the first expect.
    int64_t trayNow;
    // Must point to one of the three strings above, because the expected list is chosen further
    // down by comparing this address and not the text.
    const std::string* spools;
    const char* inUse;  // the marked entry's label and type, "" for none
    const char* slot;
    const char* ams;
    // All eight digits, unlike the six in the list entry.
    const char* col;
  };
  // The high byte of snow is the unit and the low byte the slot, both from 0: 0x0103 is unit 1,
  // slot 3, shown as 2.4. For 0x8100 the unit is 129, and 129 - 127 gives HT2. Units 255 and 254
  // are external spools, matched by their id in vir_slot. 0x10000 would be unit 256, which does
  // not exist. With tray_now, 254 stands for the spool with id 255, so the last row picks TPU and
  // not PLA.
  const row rows[] = {
      {0x0000, 0, &twoSpools, "1.1,PLA", "1", "1", "111111FF"},
      {0x0103, 0, &twoSpools, "2.4,ASA", "4", "2", "888888FF"},
      {0x8000, 0, &twoSpools, "HT1.1,PA-CF", "1", "HT1", "999999FF"},
      {0x8100, 0, &twoSpools, "HT2.1,PETG-HF", "1", "HT2", "AAAAAAFF"},
      {0xFF00, 0, &twoSpools, "E,TPU", "Ext", "", "9B9EA0FF"},
      {0xFE00, 0, &twoSpools, "E,PLA", "Ext", "", "76D9F4FF"},
      {0xFFFF, 0, &twoSpools, "", "", "", ""},
      {0xFEFF, 0, &twoSpools, "", "", "", ""},
      {0x00FF, 0, &twoSpools, "", "", "", ""},  // slot 255: nothing loaded
      {0xFF01, 0, &twoSpools, "", "", "", ""},  // an external spool has slot 0 only
      {0x8200, 0, &twoSpools, "", "", "", ""},  // no such AMS HT unit
      {0x8800, 0, &twoSpools, "", "", "", ""},  // unit 136 is none of the known kinds
      {0x10000, 0, &twoSpools, "", "", "", ""},
      {-1, 5, &twoSpools, "2.2,ABS", "2", "2", "666666FF"},     // no feed reported: tray_now
      {0xFF00, 0, &oneSpool, "E,PETG", "Ext", "", "BCBCBCFF"},  // vt_tray alone is the main spool
      {0xFE00, 0, &oneSpool, "", "", "", ""},
      {-2, 254, &oneSpool, "E,PETG", "Ext", "", "BCBCBCFF"},
      {-2, 255, &oneSpool, "", "", "", ""},
      {-2, 6, &oneSpool, "2.3,ABS", "3", "2", "777777FF"},
      {-2, 128, &oneSpool, "HT1.1,PA-CF", "1", "HT1", "999999FF"},
      {-2, 129, &oneSpool, "HT2.1,PETG-HF", "1", "HT2", "AAAAAAFF"},
      {-2, 135, &oneSpool, "", "", "", ""},
      {-2, 136, &oneSpool, "", "", "", ""},
      {-2, 253, &oneSpool, "", "", "", ""},
      {-2, 254, &nextSpool, "E,TPU", "Ext", "", "FFFFFFFF"},  // one extruder, its spool in vir_slot
      {-2, 254, &twoSpools, "E,TPU", "Ext", "", "9B9EA0FF"},
  };
  for (const auto& r : rows) {
    // The number is sent as text. The brace after the units closes the ams object, so the spools
    // become its neighbours inside print.
    std::string report =
        R"({"print":{"ams":{"tray_now":")" + std::to_string(r.trayNow) + R"(",)" + units + "}," + *r.spools;
    // The device part is left out entirely for a one-extruder printer, since it is the two info
    // entries that make the report a two-extruder one.
    if (r.snow != -2) {
      // A state of 2 has nothing in bits 4 to 7, so extruder 0 is active; its low bits must not be
      // taken for the active number.
      report += R"(,"device":{"extruder":{"state":2,"info":[{"id":0,"temp":0)";
      if (r.snow != -1) report += R"(,"snow":)" + std::to_string(r.snow);
      // Extruder 1 reports 65279, which is 0xFEFF: slot 255, nothing loaded. If the lookup read
      // the wrong extruder, the rows that expect a tray would find none.
      report += R"(},{"id":1,"temp":0,"snow":65279}]}})";
    }
    // Closes print and the document; both stay open until here so that the device part can be
    // added.
    report += "}}";
    SCOPED_TRACE(report);
    auto m = parsed(lineAfter({report}));
    // The list without its marks holds every tray and, after them, every external spool with a type.
    std::string marked, unmarked;
    // The last entry has no separator after it, so min turns npos into the length of the text. The
    // next start then lies past the end and stops the loop; an empty list does not enter it.
    for (std::size_t from = 0; from < m["amsl"].size();) {
      auto end = std::min(m["amsl"].find(';', from), m["amsl"].size());
      auto entry = m["amsl"].substr(from, end - from);
      if (entry.ends_with(",1")) {
        EXPECT_EQ(marked, "") << "two entries in use";
        // Steps back over the mark and then the colour. In "1.1,PLA,111111,1" the search starts at
        // index 13, the last colour digit, and finds the comma at index 7, which leaves "1.1,PLA".
        marked = entry.substr(0, entry.rfind(',', entry.size() - 3));
      }
      // Drops the last two characters, the comma and the mark, so that one expected list serves
      // for every tray in use.
      unmarked += entry.substr(0, entry.size() - 2) + ";";
      from = end + 1;
    }
    EXPECT_EQ(marked, r.inUse);
    EXPECT_EQ(m["slot"], r.slot);
    EXPECT_EQ(m["ams"], r.ams);
    EXPECT_EQ(m["col"], r.col);
    // The list holds all the spools whichever is in use, in the order of vir_slot. The vt_tray
    // that twoSpools repeats must not add a third entry.
    const char* spools = r.spools == &twoSpools  ? "E,PLA,76D9F4;E,TPU,9B9EA0;"
                         : r.spools == &oneSpool ? "E,PETG,BCBCBC;"
                                                 : "E,TPU,FFFFFF;";
    EXPECT_EQ(unmarked,
              "1.1,PLA,111111;1.2,PLA,222222;1.3,PLA,333333;1.4,PLA,444444;2.1,ABS,555555;2.2,ABS,666666;"
              "2.3,ABS,777777;2.4,ASA,888888;HT1.1,PA-CF,999999;HT2.1,PETG-HF,AAAAAA;" +
                  std::string(spools));
  }
}

TEST(StatusLine, MergeSaysWhetherTheReportCounted) {
  reportState r;
  EXPECT_FALSE(r.merge(parseJson("[]")));
  EXPECT_FALSE(r.merge(parseJson(R"({"print":"x"})")));
  // This is the kind of value parseJson returns for text it refuses, so the result of a failed
  // parse can be handed straight to merge.
  EXPECT_FALSE(r.merge(json(json::value_t::discarded)));
  // An empty print object counts as a report although it changes nothing; the return value tells
  // about the shape and not about a change.
  EXPECT_TRUE(r.merge(parseJson(R"({"print":{}})")));
  EXPECT_TRUE(r.merge(parseJson(R"({"info":{"command":"get_version"},"print":{"a":1}})")));
  // Only the members of print are stored. The info object beside it adds no key.
  EXPECT_EQ(r.st.size(), 1u);
  EXPECT_EQ(r.st["a"], 1);
}

TEST(StatusLine, KeysWithoutSpecialHandlingAreReplacedWhole) {
  reportState r;
  r.merge(parseJson(R"({"print":{"upgrade_state":{"a":1,"b":2},"stat":"1"}})"));
  r.merge(parseJson(R"({"print":{"upgrade_state":{"c":3}}})"));
  // The new object takes the place of the old one and is not merged into it: a and b are gone, not
  // kept next to c.
  EXPECT_EQ(r.st["upgrade_state"], json::parse(R"({"c":3})"));
  EXPECT_EQ(r.st["stat"], "1");
  // These six keys are kept outside st, so the size stays at the two keys stored before. Code that
  // looks in st for them finds nothing.
  r.merge(parseJson(R"({"print":{"ams":{},"device":{},"net":{},"vt_tray":{},"ipcam":{},"vir_slot":[]}})"));
  EXPECT_EQ(r.st.size(), 2u);
  EXPECT_EQ(r.st.count("ams") + r.st.count("device") + r.st.count("net") + r.st.count("vt_tray") + r.st.count("ipcam") +
                r.st.count("vir_slot"),
            0u);
}

TEST(StatusLine, MovingAReportInGivesTheSameState) {
  // The second report has no tray_now and gives its unit as a single object, so both ways of
  // merging must keep the old tray number and accept the odd shape.
  const char* texts[] = {
      R"({"print":{"gcode_state":"RUNNING","ams":{"tray_now":"1","ams":[{"id":"0","tray":[{"id":"1","tray_type":"PLA"}]}]},
         "vt_tray":{"tray_type":"TPU"},"lights_report":[{"node":"chamber_light","mode":"on"}]}})",
      R"({"print":{"ams":{"ams":{"id":"0","tray":[{"id":"1","tray_type":"PETG"}]}},"mc_percent":3}})"};
  reportState a, b;
  for (const char* t : texts) {
    json rep = parseJson(t);
    // The copying merge has to come first, because rep may be left without its contents once it
    // has been moved from.
    EXPECT_TRUE(a.merge(rep));
    EXPECT_TRUE(b.merge(std::move(rep)));
    EXPECT_EQ(a.statusLine(), b.statusLine());
    // The stored parts are compared as well as the line. The spool is not in use here, so its
    // colour and other details would not all show in the line.
    EXPECT_EQ(a.st, b.st);
    EXPECT_EQ(a.amsUnits, b.amsUnits);
    EXPECT_EQ(a.vt, b.vt);
  }
  // Two states that both ignored the second report would also be equal. PETG comes only from that
  // report, picked by the tray number kept from the first.
  EXPECT_NE(a.statusLine().find("fil=PETG"), std::string::npos);
}

TEST(StatusLine, ParseReportRefusesDeepNestingAndBadInput) {
  // Builds a report whose total depth is the given number of arrays plus the two objects around
  // them. The brackets balance, so a refusal is due to the depth and not to the syntax.
  auto nested = [](int depth) {
    std::string s = R"({"print":{"x":)";
    s += std::string(depth, '[') + "1" + std::string(depth, ']') + "}}";
    return s;
  };
  // The report itself takes two levels.
  EXPECT_FALSE(parseJson(nested(maxJsonDepth - 2)).is_discarded());
  // One level more than the case above, which pins the limit from both sides: depth maxJsonDepth
  // is accepted and the next one is refused.
  EXPECT_TRUE(parseJson(nested(maxJsonDepth - 1)).is_discarded());
  // Depth this far beyond the limit must end in a discarded value too, and not in an exhausted
  // stack.
  EXPECT_TRUE(parseJson(nested(200000)).is_discarded());
  EXPECT_TRUE(parseJson(std::string(200000, '{')).is_discarded());
  // In order: no text, an unclosed object, text after the document, a byte that is not UTF-8, a
  // number too large for a double, a cut-off literal, and half of a surrogate pair. Each has to
  // come back as a discarded value and not as an exception, which would end the test.
  const char* bad[] = {"", "{", "{\"print\":{}} x", "{\"print\":\"\xff\"}", "{\"a\":1e400}", "nul", "\"\\ud800\""};
  for (const char* b : bad) EXPECT_TRUE(parseJson(b).is_discarded()) << b;
  // Deep but allowed nesting goes through the whole road.
  reportState r;
  // The 60 arrays and the two objects around them make 62 levels, so this needs a maxJsonDepth of
  // at least 62.
  EXPECT_TRUE(r.merge(
      parseJson(R"({"print":{"gcode_state":)" + std::string(60, '[') + "\"x|y\"" + std::string(60, ']') + "}}")));
  // A state that is not text is written as compact JSON, and the bar inside its inner string
  // becomes a space there too. Otherwise nested text could split the line.
  EXPECT_EQ(parsed(r.statusLine())["st"], std::string(60, '[') + "\"x y\"" + std::string(60, ']'));
  // For input within the limits parseJson must give the same document as the library's own parser;
  // null and nested values are kept.
  EXPECT_EQ(parseJson(R"({"print":{"a":[1,{"b":null}]}})"), json::parse(R"({"print":{"a":[1,{"b":null}]}})"));
}

TEST(StatusLine, LineFromAMapAndBack) {
  // The job value contains an equals sign, which must survive the way there and back, and "other"
  // is no key of the line and must be dropped.
  statusMap in{{"st", "RUNNING"}, {"pct", "42"}, {"job", "a=b"}, {"amsl", "1.1,PLA,FFFFFF,1"}, {"other", "x"}};
  auto line = statusLineFrom(in);
  expectWellFormed(line);
  EXPECT_EQ(line.rfind("STATUS|st=RUNNING|pct=42|rem=|", 0), 0u);
  EXPECT_EQ(line.find("other"), std::string::npos);
  auto out = parsed(line);
  // The line always carries the full set of keys, so reading it back gives 26 even though four
  // known ones went in.
  EXPECT_EQ(out.size(), 26u);
  for (auto k : statusKeys) {
    // Searching with find leaves the input map as it is; a key it lacks is expected back as an
    // empty value and not as an absent one.
    auto it = in.find(k);
    EXPECT_EQ(out[std::string(k)], it == in.end() ? "" : it->second) << k;
  }
}

TEST(StatusLine, ParseStatusKeepsMissingKeysAndTakesTheLastOfRepeatedOnes) {
  statusMap m{{"a", "old"}, {"keep", "me"}, {"c", "old"}};
  // Each piece is split at its first equals sign, so c becomes "x=y". A piece without one, like b,
  // is skipped. The value of new is set to empty, which differs from being absent, and "=v" is
  // stored under the empty key.
  parseStatus("STATUS|a=1|b|c=x=y|a=2|new=|=v", m);
  EXPECT_EQ(m, (statusMap{{"a", "2"}, {"keep", "me"}, {"c", "x=y"}, {"new", ""}, {"", "v"}}));
  // The first piece is the kind word, whatever it holds.
  statusMap n;
  parseStatus("x=1|y=2", n);
  EXPECT_EQ(n, (statusMap{{"y", "2"}}));
  // None of these lines has a piece with an equals sign after the kind word, so the map must stay
  // untouched.
  for (const char* l : {"", "STATUS", "STATUS|", "|||", "STATUS||b||"}) {
    statusMap e{{"k", "v"}};
    parseStatus(l, e);
    EXPECT_EQ(e, (statusMap{{"k", "v"}})) << l;
  }
}

// Every captured report through the merge and the status line, checked against values read straight
// from the file.
namespace {

// Removes plain spaces only. In a text of nothing but spaces the first erase removes everything,
// and the second then gets npos + 1, which is 0, and erases from the start of an empty string.
std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Accepts a number or a number as text. Anything else, including the null that pick returns for a
// missing key, gives an empty string. Text that does not begin with a number makes stod throw,
// which fails the test.
std::string roundText(const json& v) {
  double d;
  if (v.is_number()) d = v.get<double>();
  else if (v.is_string() && !v.get<std::string>().empty()) d = std::stod(v.get<std::string>());
  else return "";
  // Halves are rounded away from zero, so 42.5 gives 43 and -2.5 gives -3, the same rule the
  // status line is tested for.
  return std::to_string(std::llround(d));
}

// Follows the path one key at a time and gives a null value as soon as a step is missing or is no
// object, so callers need only test the type of the result. The reference points into v, which has
// to outlive it.
const json& pick(const json& v, std::initializer_list<const char*> path) {
  // Static, because a reference to it is returned and must stay valid after the call.
  static const json none;
  const json* p = &v;
  for (const char* k : path) {
    if (!p->is_object() || !p->contains(k)) return none;
    p = &(*p)[k];
  }
  return *p;
}

struct expected {
  statusMap keys;
  int activeEntry = -1;  // index of the amsl entry marked 1, -1 for none
  std::vector<std::string> entries;
};

// Works the expected values out a second time from the raw document. The order matters: plain
// values are set first, and the extruder and bed records then overwrite them. The document must
// have a print object, since it is taken without a check.
expected fromFile(const json& doc) {
  const json& p = doc["print"];
  expected e;
  auto& k = e.keys;
  k["st"] = trimmed(p.value("gcode_state", ""));
  // The last four of these are provisional: noz and nozt give way to the active extruder's values
  // on a two-extruder printer, and bed and bedt to the bed's own record when there is one.
  for (auto [key, field] : {std::pair{"pct", "mc_percent"},
                            {"rem", "mc_remaining_time"},
                            {"lay", "layer_num"},
                            {"tlay", "total_layer_num"},
                            {"err", "print_error"},
                            {"spd", "spd_lvl"},
                            {"noz", "nozzle_temper"},
                            {"nozt", "nozzle_target_temper"},
                            {"bed", "bed_temper"},
                            {"bedt", "bed_target_temper"}})
    k[key] = roundText(pick(p, {field}));
  k["job"] = trimmed(p.value("subtask_name", ""));

  const json& info = pick(p, {"device", "extruder", "info"});
  bool dual = info.is_array() && info.size() > 1;
  int act = 0;
  // Bits 4 to 7 hold the active extruder: 16 >> 4 is 1, while a state of 2 gives 0. Without a
  // state extruder 0 counts as active.
  if (auto& s = pick(p, {"device", "extruder", "state"}); s.is_number()) act = (s.get<int>() >> 4) & 0xF;
  int64_t snowAct = -1;
  k["dual"] = dual ? "1" : "";
  k["act"] = dual ? std::to_string(act) : "";
  // Set to empty first, since a printer may list only one extruder or none, and the line still
  // carries these keys.
  for (auto key : {"nozR", "noztR", "nozL", "noztL"}) k[key] = "";
  if (info.is_array())
    for (const auto& x : info) {
      int id = x["id"].get<int>();
      // Current and target temperature share one number: 14418135 % 65536 is 215 and 14418135 /
      // 65536 is 220.
      int64_t temp = x["temp"].get<int64_t>();
      k[id == 0 ? "nozR" : "nozL"] = std::to_string(temp % 65536);
      k[id == 0 ? "noztR" : "noztL"] = std::to_string(temp / 65536);
      // With a single extruder the plain nozzle values stay in force, although nozR and noztR are
      // filled from its record.
      if (dual && id == act) {
        k["noz"] = std::to_string(temp % 65536);
        k["nozt"] = std::to_string(temp / 65536);
        // An extruder without a snow field leaves -1, and the tray is then taken from tray_now.
        snowAct = x.value("snow", int64_t(-1));
      }
    }
  if (auto& b = pick(p, {"device", "bed", "info", "temp"}); b.is_number()) {
    // The bed packs its two values in the same way as the extruders, with the target in the upper
    // half.
    k["bed"] = std::to_string(b.get<int64_t>() % 65536);
    k["bedt"] = std::to_string(b.get<int64_t>() / 65536);
  }

  // The tray in use as unit and slot: from the active extruder's feed (unit in the high byte, slot in
  // the low one), or from tray_now (AMS trays counted four to a unit, AMS HT units by id, 254 the spool).
  int64_t unit = -1, slot = -1;
  // A reported feed wins over tray_now, even when it says that nothing is loaded. For example 258
  // is unit 1, slot 2.
  if (dual && snowAct >= 0) {
    unit = snowAct / 256, slot = snowAct % 256;
  } else if (auto& tn = pick(p, {"ams", "tray_now"}); tn.is_string()) {
    int64_t t = std::stoll(tn.get<std::string>());
    // Tray 6 becomes unit 1, slot 2. From 128 to 135 the number is the unit's own id and its only
    // slot is 0. 254 becomes unit 255, the id used for the main spool below. Other numbers, 255
    // among them, leave both at -1.
    if (t < 128) unit = t / 4, slot = t % 4;
    else if (t <= 135) unit = t, slot = 0;
    else if (t == 254) unit = 255, slot = 0;
  }
  // Slot 255 means nothing is loaded, as in 0xFFFF or 0xFEFF, and an external spool has only slot
  // 0. Both parts are reset together so that no half-valid pair can match later.
  if (slot == 255 || (unit >= 254 && slot != 0)) unit = slot = -1;
  for (auto key : {"col", "fil", "slot", "ams"}) k[key] = "";
  const json& units = pick(p, {"ams", "ams"});
  if (units.is_array())
    for (const auto& u : units) {
      int uid = std::stoi(u.value("id", "0"));
      // Units from 128 up are counted from 1 by themselves: 128 gives HT1 and 129 gives HT2, while
      // unit 0 gives 1.
      std::string label = uid >= 128 ? "HT" + std::to_string(uid - 127) : std::to_string(uid + 1);
      for (const auto& t : u.value("tray", json::array())) {
        int tid = std::stoi(t.value("id", "0"));
        bool active = uid == unit && tid == slot;
        if (active) {
          // Read before the entry is added, so the current size is the index the entry will get.
          // If several trays match, the last one overwrites the earlier values.
          e.activeEntry = int(e.entries.size());
          k["col"] = t.value("tray_color", "");
          k["fil"] = t.value("tray_type", "");
          k["slot"] = std::to_string(tid + 1);
          k["ams"] = label;
        }
        // The list shows six colour digits where col keeps them all. A tray without a type is
        // still listed, unlike an external spool.
        e.entries.push_back(label + "." + std::to_string(tid + 1) + "," + t.value("tray_type", "") + "," +
                            t.value("tray_color", "").substr(0, 6) + (active ? ",1" : ",0"));
      }
    }
  // Several external spools in vir_slot, named by unit; otherwise vt_tray is the main one.
  std::vector<std::pair<int64_t, json>> spools;
  // As soon as vir_slot is a list, even an empty one, vt_tray is not looked at. Reading both would
  // list the main spool twice on printers that send it in each.
  if (const json& vir = pick(p, {"vir_slot"}); vir.is_array()) {
    for (const auto& v : vir) spools.emplace_back(std::stoll(v.value("id", "-1")), v);
  } else if (const json& vt = pick(p, {"vt_tray"}); vt.is_object()) {
    // Gets 255 whatever id it carries itself, because that is the unit which tray_now 254 was
    // turned into above.
    spools.emplace_back(255, vt);
  }
  for (const auto& [id, v] : spools) {
    // A spool without an id is read as -1, and -1 is also the unit when nothing is in use. The
    // test for 254 and up keeps those two from matching.
    bool active = unit >= 254 && id == unit;
    if (active) {
      k["col"] = v.value("tray_color", "");
      k["fil"] = v.value("tray_type", "");
      k["slot"] = "Ext";
    }
    // Comes after the values are taken over: a spool without a type can be the one in use, with
    // slot "Ext" and its colour, and still have no entry in the list.
    if (v.value("tray_type", "").empty()) continue;
    if (active) e.activeEntry = int(e.entries.size());
    e.entries.push_back("E," + v.value("tray_type", "") + "," + v.value("tray_color", "").substr(0, 6) +
                        (active ? ",1" : ",0"));
  }
  std::string amsl;
  for (const auto& x : e.entries) amsl += (amsl.empty() ? "" : ";") + x;
  k["amsl"] = amsl;

  k["ip"] = "";
  const json& net = pick(p, {"net", "info"});
  if (net.is_array())
    for (const auto& n : net)
      if (uint32_t ip = uint32_t(n.value("ip", int64_t(0)))) {
        // The low byte comes first. The top byte needs no mask because ip has only 32 bits. The
        // conversion above keeps the low 32 bits, a result of 0 is passed over, and the break
        // makes the first usable address win.
        k["ip"] = std::to_string(ip & 255) + "." + std::to_string((ip >> 8) & 255) + "." +
                  std::to_string((ip >> 16) & 255) + "." + std::to_string(ip >> 24);
        break;
      }
  // A missing url is null here and compares unequal, so only the exact word "disable" gives "off";
  // an ordinary address leaves the field empty just like no url.
  k["cam"] = pick(p, {"ipcam", "rtsp_url"}) == "disable" ? "off" : "";
  k["light"] = "";
  for (const auto& l : p.value("lights_report", json::array()))
    if (l.value("node", "") == "chamber_light") {
      // The first chamber light decides; later entries with the same node are not read.
      k["light"] = l.value("mode", "");
      break;
    }
  return e;
}

std::vector<std::filesystem::path> reportFiles() {
  std::vector<std::filesystem::path> files;
  auto dir = tvt::fixturesDir();
  // An empty result is how the tests below learn that there are no captures, and they skip
  // themselves on it.
  if (dir.empty()) return files;
  for (const auto& f : std::filesystem::directory_iterator(std::filesystem::path(dir) / "reports")) {
    auto name = f.path().filename().string();
    if (f.path().extension() == ".json" && name.find("get_version") == std::string::npos) files.push_back(f.path());
  }
  // The order in which a directory is read is not specified, so sorting keeps the order of the
  // checks and their failures the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(CapturedReports, FullReportsGiveTheValuesTheyHold) {
  auto files = reportFiles();
  if (files.empty()) GTEST_SKIP() << "no captured reports";
  int full = 0;
  for (const auto& f : files) {
    auto name = f.filename().string();
    // Updates carry only some of the keys, so they are tested separately on top of a full report.
    if (name.find("delta") != std::string::npos) continue;
    SCOPED_TRACE(name);
    ++full;
    auto text = tvt::readFile(f);
    // The expectation is built from the library's own parser and not from parseJson, so an error
    // in parseJson cannot hide by affecting both sides.
    auto doc = json::parse(text);
    auto want = fromFile(doc);
    reportState r;
    ASSERT_TRUE(r.merge(parseJson(text)));
    auto line = r.statusLine();
    expectWellFormed(line);
    auto got = parsed(line);
    // fromFile sets all 26 keys, so together with the check of the shape this covers the whole
    // line.
    for (const auto& [k, v] : want.keys) EXPECT_EQ(got[k], v) << k;
    auto t = r.tray();
    EXPECT_EQ(t.slot, want.keys["slot"]);
    // The same report moved in gives the same line.
    reportState moved;
    ASSERT_TRUE(moved.merge(parseJson(text)));
    EXPECT_EQ(moved.statusLine(), line);
  }
  // Guards against passing on a handful of files, for instance when captures were renamed or only
  // partly copied.
  EXPECT_GE(full, 10);
}

// Facts read by hand from the captures, as a check on the independent reading above.
TEST(CapturedReports, KnownPrinters) {
  if (reportFiles().empty()) GTEST_SKIP() << "no captured reports";
  struct row {
    const char* file;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const row rows[] = {
      {"p1p-finish-noams-extspool-pushall.json",
       {{"st", "FINISH"}, {"pct", "100"}, {"slot", "Ext"}, {"ams", ""}, {"fil", "PETG"}, {"dual", ""}}},
      {"h2d-running-2ams2pro-pushall.json",
       {{"dual", "1"}, {"act", "0"}, {"slot", "4"}, {"ams", "2"}, {"nozR", "245"}, {"noztR", "245"}, {"bed", "70"}}},
      {"x2d-running-pushall.json", {{"act", "1"}, {"slot", "2"}, {"ams", "1"}, {"cam", "off"}, {"nozL", "250"}}},
      {"x1-misc-running-amsht-pushall.json", {{"slot", "1"}, {"ams", "HT1"}, {"fil", "PLA"}, {"col", "F7D959FF"}}},
      {"x1c-finish-3ams-amsht-pushall.json", {{"st", "FINISH"}, {"lay", "480"}, {"tlay", "480"}, {"slot", ""}}},
      {"h2d-running-ams-amsht-pushall.json",
       {{"slot", "1"},
        {"ams", "HT1"},
        {"fil", "PA-GF"},
        {"bed", "100"},
        {"bedt", "100"},
        {"amsl", "1.1,PLA,FFFFFF,0;1.2,PLA,000000,0;1.3,PLA,DE4343,0;1.4,PETG,000000,0;HT1.1,PA-GF,000000,1"}}},
      // The right extruder feeds from the main external spool; the second one is listed beside it.
      {"h2d-running-extspool-6ams-pushall.json",
       {{"act", "0"}, {"slot", "Ext"}, {"ams", ""}, {"fil", "TPU"}, {"col", "9B9EA0FF"}}},
      {"h2dpro-idle-pushall.json",
       {{"slot", ""}, {"amsl", "1.1,,,0;1.2,,,0;1.3,,,0;1.4,,,0;HT1.1,PLA,C12E1F,0;E,TPU,FFFFFF,0"}}},
      {"a1-idle-amslite-pushall.json", {{"st", "IDLE"}, {"slot", ""}}},
  };
  // The directory name is known not to be empty at this point, because the skip above has already
  // ended the test in that case.
  auto dir = std::filesystem::path(tvt::fixturesDir()) / "reports";
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    reportState s;
    ASSERT_TRUE(s.merge(parseJson(tvt::readFile(dir / r.file))));
    auto m = parsed(s.statusLine());
    for (const auto& [k, v] : r.want) EXPECT_EQ(m[k], v) << k;
    // Only the end of this long list is checked: the HT units follow the numbered ones, the
    // external spools come last, and the mark is on the main spool.
    if (std::string(r.file).find("extspool-6ams") != std::string::npos) {
      EXPECT_TRUE(m["amsl"].ends_with(";HT1.1,PLA,161616,0;HT2.1,PETG,000000,0;E,PLA,76D9F4,0;E,TPU,9B9EA0,1"))
          << m["amsl"];
    }
  }
}

// Small updates merged on top of the full report they belong to change only what they carry.
TEST(CapturedReports, UpdatesOnTopOfTheirFullReport) {
  if (reportFiles().empty()) GTEST_SKIP() << "no captured reports";
  struct row {
    const char* full;
    const char* delta;
    std::vector<std::pair<std::string, std::string>> changed;
    // Set where the mark in the list has to disappear as well. The list itself stays, so it cannot
    // simply be written as an empty changed value.
    bool noTray = false;  // the update leaves no tray active
  };
  // A row without changed pairs states that its update must leave the whole line as it was.
  const row rows[] = {
      {"a1-idle-amslite-pushall.json", "a1-delta-bed_temper-msg1.json", {{"bed", "14"}}},
      // Extruder 1 becomes active: its temperatures and its feed (none: 0xFEFF) take over.
      {"h2d-running-ams-amsht-pushall.json",
       "h2d-delta-left-extruder.json",
       {{"act", "1"}, {"noz", "40"}, {"nozt", "0"}, {"col", ""}, {"fil", ""}, {"slot", ""}, {"ams", ""}},
       true},
      {"h2d-running-2ams2pro-pushall.json",
       "h2d-delta-left-extruder.json",
       {{"act", "1"}, {"noz", "47"}, {"nozt", "0"}, {"col", ""}, {"fil", ""}, {"slot", ""}, {"ams", ""}},
       true},
      {"h2d-running-ams-amsht-pushall.json", "h2d-delta-alt-nozzle-info.json", {}},
      {"h2d-running-ams-amsht-pushall.json", "h2d-delta-door-opened.json", {}},
      {"h2d-running-ams-amsht-pushall.json", "h2d-delta-door-closed.json", {}},
      {"h2d-running-ams-amsht-pushall.json", "h2d-delta-old-door-opened.json", {}},
      {"h2d-running-ams-amsht-pushall.json", "h2d-delta-old-door-closed.json", {}},
  };
  auto dir = std::filesystem::path(tvt::fixturesDir()) / "reports";
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.full) + " + " + r.delta);
    reportState s;
    ASSERT_TRUE(s.merge(parseJson(tvt::readFile(dir / r.full))));
    auto before = parsed(s.statusLine());
    auto deltaDoc = json::parse(tvt::readFile(dir / r.delta));
    ASSERT_TRUE(s.merge(parseJson(tvt::readFile(dir / r.delta))));
    auto after = parsed(s.statusLine());
    // The expectation starts from the line before the update, so a key that changes without being
    // listed makes the comparison of the whole maps fail.
    auto want = before;
    for (const auto& [k, v] : r.changed) want[k] = v;
    if (r.noTray) {
      auto& a = want["amsl"];
      int marks = 0;
      // The mark is the last character of an entry, which means it stands before a semicolon or at
      // the end of the text. Other digits 1, as in labels and colours, are left alone.
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i + 1 == a.size() || a[i + 1] == ';') {
          marks += a[i] == '1';
          a[i] = '0';
        }
      }
      // Exactly one tray must have been in use before the update. With none, the row would pass
      // without showing that the mark goes away.
      ASSERT_EQ(marks, 1);
    }
    EXPECT_EQ(after, want);
    // The device part is skipped because it is not kept in st. The same holds for ams, net, ipcam,
    // vt_tray and vir_slot, so an update that carries one of those needs to be left out here as
    // well.
    for (const auto& [k, v] : deltaDoc["print"].items())
      if (k != "device") {
        EXPECT_EQ(s.st[k], v) << k;
      }
  }
}
