// The whole settings record through the profile functions and the data-protection API, as the program
// uses them.
#include <windows.h>

#include "core/protect.h"
#include "unit/settings_support.h"

using namespace tv;
using namespace tvt;

namespace {

// The tests put a settings record, or hand-written file bytes, into a real file in a temporary
// directory, load it with loadSettings and check both the fields and the raw bytes. This guard
// routes protectFn and unprotectFn through dpapi, so each test creates it before its first load or
// save. Its destructor puts the former hooks back even when an ASSERT leaves the test early or the
// test has replaced protectFn again in between.
struct realProtection {
  protectHook oldP = protectFn, oldU = unprotectFn;
  realProtection() {
    protectFn = [](const std::string& b) { return dpapi(b, true); };
    unprotectFn = [](const std::string& b) { return dpapi(b, false); };
  }
  ~realProtection() {
    protectFn = oldP;
    unprotectFn = oldU;
  }
};

// The bytes of the text as a UTF-16 file holds them, without mark or terminator, so that they can
// be found anywhere in it: "AB" gives 41 00 42 00.
std::string utf16le(const std::string& utf8) {
  auto w = u8p(utf8).wstring();
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

}  // namespace

TEST(SettingsRoundTrip, EverythingComesBackOnANewFile) {
  realProtection dp;
  tempDir d;
  winIni st(d.at("Tarvolin.ini"));
  settings s = unusual();
  s.save(st);
  s.savePos(st);
  settings back = loadSettings(st, "C:\\unused");
  expectSame(back, s);

  const std::string bytes = fileBytes(st.file);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  for (auto& text : {s.prn[0].name, s.prn[1].name, s.snapDir, s.email})
    EXPECT_NE(bytes.find(utf16le(text)), std::string::npos) << text;
  // Both encodings are searched, as a UTF-16 search alone would miss a plain byte copy. An empty
  // secret would be found at position 0, so unusual() has to fill all four.
  for (auto& secret : {s.token, s.haToken, s.prn[0].code, s.prn[1].code}) {
    EXPECT_EQ(bytes.find(utf16le(secret)), std::string::npos) << secret << " in clear";
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in clear";
  }
  EXPECT_TRUE(st.get("Drucker_2", "AccessCode", "").starts_with("dpapi:"));
  EXPECT_TRUE(st.get("Konto", "Token", "").starts_with("dpapi:"));
  EXPECT_TRUE(st.get("HomeAssistant", "Token", "").starts_with("dpapi:"));

  // The printer list alone, as the supervisor saves it, and a sign-out.
  back.prn[0].ip = "192.168.1.21";
  back.prn.pop_back();
  // active counts from 0, so with one printer left 0 is the only index in range for cur().
  back.active = 0;
  back.savePrinters(st);
  st.set("Konto", "Token", "");
  st.set("Konto", "Benutzer", "");
  settings third = loadSettings(st, "C:\\unused");
  ASSERT_EQ(third.prn.size(), 1u);
  EXPECT_EQ(third.cur().ip, "192.168.1.21");
  // This code was unprotected by the first load and protected again by savePrinters, so it has
  // been through two cycles.
  EXPECT_EQ(third.cur().code, "12345678");
  EXPECT_EQ(third.token, "");
  EXPECT_EQ(third.haToken, s.haToken);
  EXPECT_EQ(third.snapDir, s.snapDir);
}

TEST(SettingsRoundTrip, OldSinglePrinterFile) {
  realProtection dp;
  tempDir d;
  // As the older version wrote it through the profile functions: ANSI, access code in clear.
  writeBytes(d.at("Tarvolin.ini"),
             "[Anzeige]\r\nOverlay=2\r\nKamera=1\r\nStatus=0\r\n"
             "[Drucker]\r\nIP=192.168.1.40\r\nSeriennummer=01S00C000000003\r\nAccessCode=OLDCODE9\r\n"
             "[Verbindung]\r\nModus=9\r\n"
             "[Konto]\r\nDrucker=Werkstatt\r\nEMail=jo@example.com\r\n");
  winIni st(d.at("Tarvolin.ini"));
  settings s = loadSettings(st, "C:\\Docs");
  ASSERT_EQ(s.prn.size(), 1u);
  // The name comes from Drucker in [Konto], while Kamera=1 and Status=0 from [Anzeige] become the
  // printer's own camOn and stOn.
  EXPECT_EQ(s.cur().name, "Werkstatt");
  EXPECT_EQ(s.cur().code, "OLDCODE9");
  EXPECT_EQ(s.cur().conn, tv::connChoice::ha);
  EXPECT_TRUE(s.cur().camOn);
  EXPECT_FALSE(s.cur().stOn);
  EXPECT_EQ(s.overlay, tv::overlayMode::detailed);
  EXPECT_EQ(s.snapDir, "C:\\Docs\\Tarvolin");
  const std::string bytes = fileBytes(st.file);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "converted to UTF-16 before the first write";
  EXPECT_NE(bytes.find(utf16le("[Anzeige]")), std::string::npos);
  // The closing bracket matters: "[Drucker]" does not match the new numbered headers such as
  // "[Drucker_1]".
  for (const char* gone : {"OLDCODE9", "[Drucker]", "[Verbindung]"}) {
    EXPECT_EQ(bytes.find(gone), std::string::npos) << gone;
    EXPECT_EQ(bytes.find(utf16le(gone)), std::string::npos) << gone;
  }
  // The default "-" tells a missing key from one that is present but empty.
  EXPECT_EQ(st.get("Konto", "Drucker", "-"), "-");
  EXPECT_EQ(st.get("Konto", "EMail", "-"), "jo@example.com");
  expectSame(loadSettings(st, "C:\\Docs"), s);
}

// Protection failing while the printers move up a section: the data-protection API reads, but cannot
// protect. The old layout waits for a start where it can.
TEST(SettingsRoundTrip, FailingProtectionOnTheProfileFile) {
  realProtection dp;
  tempDir d;
  winIni st(d.at("Tarvolin.ini"));
  settings s;
  for (auto [name, code] : {std::pair{"A", "CODE-A"}, {"B", "CODE-B"}}) {
    s.prn.push_back(newPrinter(name));
    s.prn.back().code = code;
  }
  s.savePrinters(st);
  protectFn = [](const std::string&) { return std::optional<std::string>(); };
  s.prn.erase(s.prn.begin());
  s.savePrinters(st);
  settings back = loadSettings(st, "C:\\Docs");
  ASSERT_EQ(back.prn.size(), 1u);
  EXPECT_EQ(back.cur().name, "B");
  // Drucker_1 held A's protected code, which unprotectFn can still read. The empty code shows that
  // B, now in that section, neither inherited it nor had its own stored in clear.
  EXPECT_EQ(back.cur().code, "");
  EXPECT_EQ(fileBytes(st.file).find(utf16le("CODE-")), std::string::npos);
  EXPECT_TRUE(st.get("Drucker_2", "AccessCode", "-") == "-") << "the removed printer's section is gone";

  tempDir old;
  writeBytes(old.at("Tarvolin.ini"), "[Drucker]\r\nIP=192.168.1.40\r\nAccessCode=OLDCODE9\r\n");
  winIni os(old.at("Tarvolin.ini"));
  // loadSettings may rewrite an old file by itself, so the bytes are kept to show that this load,
  // with protectFn still failing, changes nothing.
  const std::string before = fileBytes(os.file);
  EXPECT_EQ(loadSettings(os, "C:\\Docs").cur().code, "OLDCODE9");
  EXPECT_EQ(fileBytes(os.file), before);
  protectFn = [](const std::string& b) { return dpapi(b, true); };
  // With protection back, this load moves the code out of [Drucker]; the one after the check reads
  // it from the new layout.
  EXPECT_EQ(loadSettings(os, "C:\\Docs").cur().code, "OLDCODE9");
  EXPECT_EQ(os.get("Drucker", "AccessCode", "-"), "-");
  EXPECT_EQ(loadSettings(os, "C:\\Docs").cur().code, "OLDCODE9");
}

TEST(SettingsRoundTrip, DamagedFileLoadsAndASaveKeepsTheRest) {
  realProtection dp;
  tempDir d;
  std::string bytes =
      "\x01\x02 garbage \xff\x80\r\n[Anzeige\r\nSchrift=2\r\n[Fenster]\r\nDeckkraft=150\r\n" + std::string(10000, 'K') +
      "=1\r\nohne Gleichheitszeichen\r\n[Snapshots]\r\nOrdner=" + std::string(9000, 'S') +
      "\r\n[Konto]\r\nToken=dpapi:0102ABCD\r\nEMail=jo@example.com\r\n"
      "[Allgemein]\r\nAnzahl=1\r\n[Drucker_1]\r\nName=Eins\r\nKameratyp=x\r\n[Eigenes]\r\nBleibt=ja\r\n";
  writeBytes(d.at("Tarvolin.ini"), bytes);
  winIni st(d.at("Tarvolin.ini"));
  settings s = loadSettings(st, "C:\\Docs");
  EXPECT_EQ(s.alpha, 150);
  EXPECT_EQ(s.fontAdd, 1) << "the key under the broken header is not in section Anzeige";
  // 8191 units are a buffer of 8192 less the terminating zero.
  EXPECT_EQ(s.snapDir, std::string(8191, 'S')) << "cut by the profile functions' buffer";
  // The value has the prefix but no blob that can be unprotected: the token is empty and the rest
  // still loads.
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.email, "jo@example.com");
  EXPECT_EQ(s.cur().name, "Eins");
  EXPECT_EQ(s.cur().camType, tv::camKind::automatic);
  s.save(st);
  s.savePos(st);
  expectSame(loadSettings(st, "C:\\Docs"), s);
  EXPECT_EQ(st.get("Eigenes", "Bleibt", "-"), "ja");
  // This key belongs to no field, yet it must survive a save although it shares its section with
  // Deckkraft.
  EXPECT_EQ(st.get("Fenster", std::string(10000, 'K'), "-"), "1");
}
