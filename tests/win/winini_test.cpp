// The settings file through the Windows profile functions.
#include <windows.h>

#include "unit/ini_contract.h"

using namespace tv;
using namespace tvt;

INSTANTIATE_TEST_SUITE_P(WinIni, IniContract,
                         ::testing::Values(storeKind{
                             "profileFunctions",
                             [](const std::string& p) { return std::unique_ptr<iniStore>(new winIni(p)); }}),
                         [](const auto& info) { return info.param.name; });

namespace {

std::string utf16le(const std::wstring& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

}  // namespace

TEST(WinIni, NewFileIsUtf16SoThatAnyTextSurvives) {
  tempDir d;
  winIni st(d.at("Tarvolin.ini"));
  st.set("Drucker_1", "Name", "Drucker Küche");
  st.set("Drucker_2", "Name", "東京");
  st.set("Drucker_3", "Name", "\xF0\x9F\x96\xA8 Drucker");
  const std::string bytes = fileBytes(st.file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(bytes.find(utf16le(L"Name=Drucker Küche")), std::string::npos);
  EXPECT_NE(bytes.find(utf16le(L"Name=東京")), std::string::npos);
  EXPECT_NE(bytes.find(utf16le(L"Name=\U0001F5A8 Drucker")), std::string::npos);
  EXPECT_EQ(bytes.find('?'), std::string::npos);
  // A new store on the same file, as after a restart.
  winIni again(st.file);
  EXPECT_EQ(again.get("Drucker_1", "Name", "-"), "Drucker Küche");
  EXPECT_EQ(again.get("Drucker_2", "Name", "-"), "東京");
  EXPECT_EQ(again.get("Drucker_3", "Name", "-"), "\xF0\x9F\x96\xA8 Drucker");
}

// An older version's file in the ANSI code page becomes UTF-16 before the first write, with every value
// reading as it did, comments and foreign lines kept; files with a byte-order mark stay as they are.
TEST(WinIni, AnsiFileBecomesUtf16OnceKeepingItsText) {
  tempDir d;
  const std::string ansi = d.at("Tarvolin.ini");
  const std::string bytes =
      "; von Hand\r\n[Drucker_1]\r\nName=M\xFCller \xDF\x80\r\nIP=192.168.1.5\r\n"
      "[Snapshots]\r\nOrdner=C:\\Bl\xE4tter\r\nohne Gleichheitszeichen\r\n[Leer]\r\n";
  writeBytes(ansi, bytes);
  winIni st(ansi);
  const std::string name = st.get("Drucker_1", "Name", "-"), dir = st.get("Snapshots", "Ordner", "-");
  if (GetACP() == 1252) {
    EXPECT_EQ(name, "Müller ß€");
    EXPECT_EQ(dir, "C:\\Blätter");
  }
  st.set("Drucker_2", "Name", "東京");
  std::string now = fileBytes(ansi);
  EXPECT_EQ(now.substr(0, 2), "\xFF\xFE");
  EXPECT_NE(now.find(utf16le(L"; von Hand")), std::string::npos);
  EXPECT_NE(now.find(utf16le(L"ohne Gleichheitszeichen")), std::string::npos);
  winIni again(ansi);
  EXPECT_EQ(again.get("Drucker_1", "Name", "-"), name);
  EXPECT_EQ(again.get("Drucker_1", "IP", "-"), "192.168.1.5");
  EXPECT_EQ(again.get("Snapshots", "Ordner", "-"), dir);
  EXPECT_EQ(again.get("Drucker_2", "Name", "-"), "東京");
  // Once: later writes and deletions keep the one mark, and no helper file is left behind.
  again.set("Drucker_1", "Name", "Küche 東京");
  again.del("Leer", "");
  now = fileBytes(ansi);
  EXPECT_EQ(now.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(now.find("\xFF\xFE", 2), std::string::npos);
  EXPECT_EQ(winIni(ansi).get("Drucker_1", "Name", "-"), "Küche 東京");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path), {}), 1);

  // A deletion is a write as well.
  const std::string second = d.at("zweite.ini");
  writeBytes(second, "[Konto]\r\nDrucker=K\xFC\x63he\r\nEMail=a@b.c\r\n");
  const std::string old = winIni(second).get("Konto", "Drucker", "-");
  winIni(second).del("Konto", "EMail");
  EXPECT_EQ(fileBytes(second).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(winIni(second).get("Konto", "Drucker", "-"), old);
  EXPECT_EQ(winIni(second).get("Konto", "EMail", "-"), "-");

  // An empty file (made by hand for a first run) has no encoding to keep.
  const std::string empty = d.at("leer.ini");
  writeBytes(empty, "");
  winIni(empty).set("Drucker_1", "Name", "東京");
  EXPECT_EQ(fileBytes(empty).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(winIni(empty).get("Drucker_1", "Name", "-"), "東京");

  // A UTF-16 file written elsewhere reads and is written as it is.
  const std::string wide = d.at("wide.ini");
  writeBytes(wide, "\xFF\xFE" + utf16le(L"[Konto]\r\nEMail=jürgen@example.com\r\n"));
  EXPECT_EQ(winIni(wide).get("Konto", "EMail", "-"), "jürgen@example.com");
  winIni(wide).set("Konto", "Region", "東京");
  EXPECT_EQ(fileBytes(wide).find("\xFF\xFE", 2), std::string::npos);
  EXPECT_EQ(winIni(wide).get("Konto", "EMail", "-"), "jürgen@example.com");
  EXPECT_EQ(winIni(wide).get("Konto", "Region", "-"), "東京");
}

TEST(WinIni, ValueLongerThanTheBufferIsCutAndNothingElseSuffers) {
  tempDir d;
  winIni st(d.at("Tarvolin.ini"));
  st.set("Snapshots", "Ordner", std::string(9000, 'x'));
  st.set("Konto", "EMail", "a@b.c");
  const std::string cut = st.get("Snapshots", "Ordner", "-");
  EXPECT_EQ(cut, std::string(8191, 'x'));
  st.set("Snapshots", "Ordner", cut);  // a later save writes back what it read
  st.set("Konto", "Benutzer", "u1");
  EXPECT_EQ(st.get("Snapshots", "Ordner", "-"), cut);
  EXPECT_EQ(st.get("Konto", "EMail", "-"), "a@b.c");
  EXPECT_EQ(st.get("Konto", "Benutzer", "-"), "u1");
}

TEST(WinIni, DeletingFromAMissingFileCreatesNoAnsiFile) {
  tempDir d;
  winIni st(d.at("Tarvolin.ini"));
  st.del("Anzeige", "Kamera");
  st.del("Drucker_3", "");
  EXPECT_FALSE(fileExists(st.file));
  st.set("Anzeige", "Overlay", "1");
  EXPECT_EQ(fileBytes(st.file).substr(0, 2), "\xFF\xFE");
}
