// Our own INI file store: the common contract, and what it does to the file's bytes.
#include "ini_contract.h"

using namespace tv;
using namespace tvt;

INSTANTIATE_TEST_SUITE_P(IniFile, IniContract,
                         ::testing::Values(storeKind{
                             "ownFile",
                             [](const std::string& p) { return std::unique_ptr<iniStore>(new iniFile(p)); }}),
                         [](const auto& info) { return info.param.name; });

TEST(IniFile, WritesPlainUtf8LinesAndKeepsUntouchedLinesAsTheyAre) {
  tempDir dir;
  auto path = dir.at("t.ini");
  writeBytes(path, "; Kommentar\r\n[Anzeige]\r\n Overlay = 2 \r\n\r\n[Fenster]\r\nX=5\r\n");
  iniFile st(path);
  st.set("Anzeige", "Schrift", "3");  // appended after the section's last line, before the blank line
  st.set("Fenster", "X", "6");
  st.set("Konto", "EMail", "jürgen@example.com");
  st.set("Konto", "Benutzer", " u1 ");
  EXPECT_EQ(fileBytes(path),
            "; Kommentar\r\n[Anzeige]\r\n Overlay = 2 \r\nSchrift=3\r\n\r\n[Fenster]\r\nX=6\r\n"
            "[Konto]\r\nEMail=jürgen@example.com\r\nBenutzer=\" u1 \"\r\n");
  st.del("Anzeige", "");
  EXPECT_EQ(fileBytes(path),
            "; Kommentar\r\n[Fenster]\r\nX=6\r\n[Konto]\r\nEMail=jürgen@example.com\r\nBenutzer=\" u1 \"\r\n");
}

TEST(IniFile, KeepsLineEndsAndByteOrderMarkOfTheFile) {
  tempDir dir;
  auto unix = dir.at("unix.ini"), bom = dir.at("bom.ini");
  writeBytes(unix, "[A]\nk=1");
  iniFile(unix).set("A", "j", "2");
  EXPECT_EQ(fileBytes(unix), "[A]\nk=1\nj=2\n");
  writeBytes(bom, "\xEF\xBB\xBF[A]\r\nk=1\r\n");
  iniFile b(bom);
  EXPECT_EQ(b.get("A", "k", "-"), "1");
  b.set("A", "k", "3");
  EXPECT_EQ(fileBytes(bom), "\xEF\xBB\xBF[A]\r\nk=3\r\n");
}

TEST(IniFile, DuplicateSectionsAndKeys) {
  tempDir dir;
  auto path = dir.at("d.ini");
  writeBytes(path, "[A]\r\nk=first\r\nk=second\r\n[a]\r\nk=third\r\nonly=here\r\n");
  iniFile st(path);
  EXPECT_EQ(st.get("A", "k", "-"), "first");
  EXPECT_EQ(st.get("A", "only", "-"), "-");  // only the first section of a name counts
  st.set("A", "k", "new");
  EXPECT_EQ(fileBytes(path), "[A]\r\nk=new\r\nk=second\r\n[a]\r\nk=third\r\nonly=here\r\n");
  st.del("A", "k");  // every copy, so that none shows up afterwards
  EXPECT_EQ(fileBytes(path), "[A]\r\n[a]\r\nonly=here\r\n");
  st.del("a", "");
  EXPECT_EQ(fileBytes(path), "");
}

TEST(IniFile, UnreadableFileIsNeitherReadNorOverwritten) {
  tempDir dir;
  auto path = dir.at("Tarvolin.ini");
  std::filesystem::create_directory(u8p(path));  // a folder where the file should be
  iniFile st(path);
  EXPECT_EQ(st.get("A", "k", "def"), "def");
  st.set("A", "k", "v");
  st.del("A", "");
  EXPECT_TRUE(std::filesystem::is_directory(u8p(path)));
  EXPECT_FALSE(std::filesystem::exists(u8p(path + ".new")));
}

TEST(IniFile, NamesAndValuesAsWritten) {
  struct row {
    std::string in, value;
  };
  const row rows[] = {
      {"", ""},           {"abc", "abc"},         {" a", "\" a\""},
      {"a\t", "\"a\t\""}, {"\"x\"", "\"\"x\"\""}, {"'x", "\"'x\""},
      {"x\"", "\"x\"\""}, {"a\"b", "a\"b"},       {std::string("a\0b\r\nc", 7), "abc"},
      {"\r\n", ""},
  };
  for (auto& r : rows) EXPECT_EQ(iniValue(r.in), r.value) << r.in;
  EXPECT_EQ(iniName(std::string("Dru\0cker\n_1", 11)), "Drucker_1");
}
