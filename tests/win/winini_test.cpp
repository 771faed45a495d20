// The settings file through the Windows profile functions.
#include <windows.h>

#include "unit/ini_contract.h"

using namespace tv;
using namespace tvt;

INSTANTIATE_TEST_SUITE_P(WinIni, IniContract,
                         ::testing::Values(storeKind{"profileFunctions", [](const std::string& p) {
                                                        return std::unique_ptr<iniStore>(new winIni(p));
                                                      }}),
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
  EXPECT_NE(bytes.find(utf16le(L"Name=Drucker K\u00FCche")), std::string::npos);
  EXPECT_NE(bytes.find(utf16le(L"Name=\u6771\u4EAC")), std::string::npos);
  EXPECT_NE(bytes.find(utf16le(L"Name=\U0001F5A8 Drucker")), std::string::npos);
  EXPECT_EQ(bytes.find('?'), std::string::npos);
  // A new store on the same file, as after a restart.
  winIni again(st.file);
  EXPECT_EQ(again.get("Drucker_1", "Name", "-"), "Drucker Küche");
  EXPECT_EQ(again.get("Drucker_2", "Name", "-"), "東京");
  EXPECT_EQ(again.get("Drucker_3", "Name", "-"), "\xF0\x9F\x96\xA8 Drucker");
}

TEST(WinIni, ExistingFileKeepsItsEncoding) {
  tempDir d;
  const std::string ansi = d.at("alt.ini");
  writeBytes(ansi, "[Drucker]\r\nIP=192.168.1.5\r\n");
  winIni st(ansi);
  EXPECT_EQ(st.get("Drucker", "IP", "-"), "192.168.1.5");
  st.set("Drucker", "Seriennummer", "S1");
  const std::string bytes = fileBytes(ansi);
  EXPECT_EQ(bytes.substr(0, 9), "[Drucker]") << "no byte-order mark put in front of an existing file";
  EXPECT_NE(bytes.find("Seriennummer=S1"), std::string::npos);

  // An empty file (made by hand for a first run) has no encoding to keep.
  const std::string empty = d.at("leer.ini");
  writeBytes(empty, "");
  winIni(empty).set("Drucker_1", "Name", "東京");
  EXPECT_EQ(fileBytes(empty).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(winIni(empty).get("Drucker_1", "Name", "-"), "東京");

  // A UTF-16 file written elsewhere reads as it is.
  const std::string wide = d.at("wide.ini");
  writeBytes(wide, "\xFF\xFE" + utf16le(L"[Konto]\r\nEMail=j\u00FCrgen@example.com\r\n"));
  EXPECT_EQ(winIni(wide).get("Konto", "EMail", "-"), "jürgen@example.com");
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
