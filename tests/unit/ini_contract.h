// What every file store behind the settings must do, whatever it is built on. Included once by the
// portable tests (our own file store) and once by the Windows tests (the profile functions).
#pragma once

#include <functional>
#include <ostream>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "settings_support.h"

namespace tvt {

// A store kind: its name, and how to open a store on a file.
struct storeKind {
  std::string name;
  std::function<std::unique_ptr<tv::iniStore>(const std::string& path)> open;
  friend void PrintTo(const storeKind& k, std::ostream* os) { *os << k.name; }
};

inline std::string keyNo(size_t i) { return std::string("k").append(std::to_string(i)); }

struct IniContract : ::testing::TestWithParam<storeKind> {
  tempDir dir;
  std::string path = dir.at("Tarvolin.ini");
  std::unique_ptr<tv::iniStore> open() { return GetParam().open(path); }
};

TEST_P(IniContract, ValuesReadBackUnchanged) {
  const std::string values[] = {
      "",
      "plain",
      " leading blank",
      "trailing blank ",
      "\t tab and blank \t",
      "\"in quotes\"",
      "'in single quotes'",
      "\"only at the start",
      "only at the end'",
      "\"",
      "a=b=c",
      ";not a comment",
      "[not a section]",
      "Drucker Küche",
      "東京",
      "\xF0\x9F\x96\xA8\xEF\xB8\x8F Drucker",  // printer emoji, outside the basic plane
      "C:\\Users\\Jürgen\\Bilder\\Tarvolin",
      "dpapi:01000000D08C9DDF0115D1118C7A00C04FC297EB",
      std::string(5000, 'x'),
  };
  auto st = open();
  for (size_t i = 0; i < std::size(values); i++) st->set("Werte", keyNo(i), values[i]);
  st->set("Werte", "k3", values[3]);  // written twice: replaced, not doubled
  auto again = open();
  for (size_t i = 0; i < std::size(values); i++)
    EXPECT_EQ(again->get("Werte", keyNo(i), "-"), values[i]) << "value " << i;
}

TEST_P(IniContract, LineBreaksAndNulCannotStartNewLines) {
  auto st = open();
  st->set("Drucker_1", "Name", "Werkstatt\r\n[Konto]\r\nToken=fremd\nIP=6.6.6.6");
  st->set("Drucker_1", "IP", std::string("192.168.1.20\0x", 14));
  EXPECT_EQ(st->get("Drucker_1", "Name", "-"), "Werkstatt[Konto]Token=fremdIP=6.6.6.6");
  EXPECT_EQ(st->get("Drucker_1", "IP", "-"), "192.168.1.20x");
  EXPECT_EQ(st->get("Konto", "Token", "-"), "-");
}

TEST_P(IniContract, MissingFileSectionOrKeyGivesDefault) {
  auto st = open();
  EXPECT_EQ(st->get("Anzeige", "Overlay", "1"), "1");
  st->del("Anzeige", "Overlay");
  st->del("Anzeige", "");
  EXPECT_FALSE(std::filesystem::exists(u8p(path))) << "deleting must not create the file";
  st->set("Anzeige", "Overlay", "2");
  EXPECT_TRUE(std::filesystem::exists(u8p(path)));
  EXPECT_EQ(st->get("Anzeige", "Schrift", "def"), "def");
  EXPECT_EQ(st->get("Fenster", "Overlay", "def"), "def");
  EXPECT_EQ(st->get("Anzeige", "Overlay", "def"), "2");
}

TEST_P(IniContract, SetReplacesInPlaceAndDelRemovesKeyOrSection) {
  auto st = open();
  st->set("Allgemein", "Anzahl", "2");
  st->set("Drucker_1", "Name", "Eins");
  st->set("Drucker_1", "IP", "10.0.0.1");
  st->set("Drucker_2", "Name", "Zwei");
  st->set("drucker_1", "NAME", "Erster");  // names match without regard to case
  EXPECT_EQ(st->get("Drucker_1", "Name", "-"), "Erster");
  EXPECT_EQ(st->get("DRUCKER_1", "name", "-"), "Erster");
  EXPECT_EQ(st->get("Drucker_1", "IP", "-"), "10.0.0.1");
  st->set("Drucker_1", "IP", "");  // an empty value is a value, not a deletion
  EXPECT_EQ(st->get("Drucker_1", "IP", "-"), "");
  st->del("Drucker_1", "IP");
  EXPECT_EQ(st->get("Drucker_1", "IP", "-"), "-");
  EXPECT_EQ(st->get("Drucker_1", "Name", "-"), "Erster");
  st->del("Drucker_1", "");
  EXPECT_EQ(st->get("Drucker_1", "Name", "-"), "-");
  EXPECT_EQ(st->get("Drucker_2", "Name", "-"), "Zwei");
  EXPECT_EQ(st->get("Allgemein", "Anzahl", "-"), "2");
  st->del("Drucker_9", "");  // nothing there: nothing happens
  st->del("Drucker_2", "Gibtsnicht");
  EXPECT_EQ(st->get("Drucker_2", "Name", "-"), "Zwei");
}

// A damaged file: whatever could be read before an unrelated write can be read the same way after it.
TEST_P(IniContract, DamagedFileLoadsAndLosesNothingOnWrite) {
  const std::string longKey(10000, 'K');
  const std::string longValue(9000, 'L');
  std::string bytes =
      "junk before any section\r\n"
      "[Anzeige]\r\n"
      "Overlay=2\r\n"
      "a line without equals sign\r\n"
      " Schrift = 3 \r\n"
      "\x01\x02\x03\xff\xfe\x80 binary\x7f\r\n"
      "[Broken header\r\n"
      "[Fenster]\r\n"
      "X=120\r\n" +
      longKey + "=long key\r\n" +
      "[Lang]\r\n"
      "Wert=" +
      longValue +
      "\r\n"
      "Danach=ok\r\n"
      "[Konto]\r\n"
      "EMail=jo@example.com\r\n";
  writeBytes(path, bytes);
  const std::pair<std::string, std::string> probes[] = {
      {"Anzeige", "Overlay"}, {"Anzeige", "Schrift"}, {"Fenster", "X"},   {"Fenster", longKey},
      {"Lang", "Wert"},       {"Lang", "Danach"},     {"Konto", "EMail"}, {"Anzeige", "a line without equals sign"},
  };
  auto st = open();
  std::vector<std::string> before;
  for (auto& [s, k] : probes) before.push_back(st->get(s, k, "-"));
  EXPECT_EQ(before[0], "2");
  EXPECT_EQ(before[1], "3");
  EXPECT_EQ(before[2], "120");
  EXPECT_EQ(before[5], "ok");
  EXPECT_EQ(before[6], "jo@example.com");
  EXPECT_EQ(before[4].substr(0, 8000), longValue.substr(0, 8000));

  st->set("Anzeige", "Neu", "1");
  st->set("Fenster", "X", "130");
  st->set("Snapshots", "Ordner", "D:\\Bilder");
  st->del("Konto", "Benutzer");
  auto again = open();
  for (size_t i = 0; i < std::size(probes); i++) {
    auto& [s, k] = probes[i];
    if (s == "Fenster" && k == "X") continue;
    EXPECT_EQ(again->get(s, k, "-"), before[i]) << s << "/" << k.substr(0, 20);
  }
  EXPECT_EQ(again->get("Fenster", "X", "-"), "130");
  EXPECT_EQ(again->get("Anzeige", "Neu", "-"), "1");
  EXPECT_EQ(again->get("Snapshots", "Ordner", "-"), "D:\\Bilder");
  // The long value stays whole in the file even where a reader can only take part of it, in the file's
  // encoding (the profile functions' store turns an ANSI file into UTF-16 before its first write).
  std::string wide;
  for (char c : longValue) wide += {c, '\0'};
  const std::string file = fileBytes(path);
  EXPECT_TRUE(file.find(longValue) != std::string::npos || file.find(wide) != std::string::npos);
}

TEST_P(IniContract, BinaryGarbageNeverCrashes) {
  std::mt19937 rnd(7);
  for (int round = 0; round < 4; round++) {
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = char(rnd());
    if (round == 1) bytes[0] = '\xff', bytes[1] = '\xfe';  // looks like a UTF-16 start
    if (round == 2) bytes.insert(0, "\xEF\xBB\xBF");       // a UTF-8 start
    writeBytes(path, bytes);
    auto st = open();
    EXPECT_EQ(st->get("Anzeige", "Overlay", "def"), "def");
    st->set("Anzeige", "Overlay", "2");
    EXPECT_EQ(open()->get("Anzeige", "Overlay", "def"), "2") << "round " << round;
  }
}

}  // namespace tvt
