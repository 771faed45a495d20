// Loading, saving and merging the settings, against the in-memory store and our own file store.
#include <functional>
#include <memory>
#include <set>

#include "settings_support.h"

using namespace tv;
using namespace tvt;

namespace {

// Both stores; "file" is the real INI file.
struct SettingsStore : ::testing::TestWithParam<const char*> {
  // Declared first because members are built in order: path is made from dir, and file is opened
  // on path. Moving any of the three up would use a member before it exists.
  tempDir dir;
  std::string path = dir.at("Tarvolin.ini");
  memIni mem;
  iniFile file{path};
  // Lives in the fixture so that protection is faked in each of these tests. A test sets
  // protectWorks to false to make protecting fail, and back to true to let it succeed again.
  fakeSeal seal;
  // GetParam() is a const char*, so it is turned into a string first; a bare == would compare
  // addresses, not text.
  bool onFile() const { return std::string(GetParam()) == "file"; }
  // The cast gives both branches the common type iniStore&. Without it the conditional has two
  // unrelated class types and does not compile.
  iniStore& st() { return onFile() ? static_cast<iniStore&>(file) : mem; }
  // Everything the store holds, as text, to look for secrets in clear.
  std::string everything() {
    // Reads the raw bytes from the disk, not through the store, so that text the store would not
    // report as a key is searched as well.
    if (onFile()) return fileBytes(path);
    std::string r;
    // Flattens the map to one "section/key=value" line per entry, so a single find covers names
    // and values alike.
    for (auto& [s, kv] : mem.data)
      for (auto& [k, v] : kv) r += s + "/" + k + "=" + v + "\n";
    return r;
  }
};

// The lambda makes the store's name the suffix of each test, so a failure says "memory" or "file"
// and not just an index.
INSTANTIATE_TEST_SUITE_P(Stores, SettingsStore, ::testing::Values("memory", "file"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

TEST_P(SettingsStore, FreshStartGivesDefaultsAndOnePrinter) {
  settings s = loadSettings(st(), "C:\\Users\\jo\\Documents");
  EXPECT_EQ(s.overlay, tv::overlayMode::compact);
  EXPECT_TRUE(s.aspect);
  EXPECT_FALSE(s.onTop);
  EXPECT_TRUE(s.tray);
  EXPECT_EQ(s.alpha, 255);
  EXPECT_TRUE(s.notify && s.sound && s.studio);
  // The second argument of loadSettings is the documents folder; it only feeds this default, to
  // which "\\Tarvolin" is added.
  EXPECT_EQ(s.snapDir, "C:\\Users\\jo\\Documents\\Tarvolin");
  EXPECT_EQ(s.fontAdd, 1);
  EXPECT_EQ(s.x, -1);
  EXPECT_EQ(s.y, -1);
  EXPECT_EQ(s.w, 560);
  EXPECT_EQ(s.h, 0);
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.region, "Global");
  EXPECT_FALSE(s.haInsecure);
  EXPECT_EQ(s.ffmpeg, "");
  EXPECT_EQ(s.videoFps, 2);
  EXPECT_EQ(s.turnSecs, 0) << "no turns unless asked for";
  EXPECT_FALSE(s.wall);
  EXPECT_EQ(s.wallCams, 4);
  ASSERT_EQ(s.prn.size(), 1u);
  EXPECT_EQ(s.active, 0);
  expectSamePrinter(s.prn[0], newPrinter("Mein Drucker"));
  EXPECT_TRUE(s.cur().camOn && s.cur().stOn && s.cur().coverOn);
  // Both checks run for both stores, but each bites for one: in the memory run nobody touches the
  // file, and in the file run mem.writes stays 0 anyway.
  EXPECT_FALSE(std::filesystem::exists(u8p(path))) << "loading alone writes nothing";
  EXPECT_EQ(mem.writes, 0);

  s.save(st());
  // The fallback "-" tells a key that was never written from one that holds an empty text. The
  // tests below use it the same way.
  EXPECT_EQ(st().get("Allgemein", "Anzahl", "-"), "1");
  EXPECT_EQ(st().get("Drucker_1", "Name", "-"), "Mein Drucker");
  EXPECT_EQ(st().get("Drucker_1", "AccessCode", "-"), "");  // every key is written, also when empty
  if (onFile()) {
    EXPECT_TRUE(std::filesystem::exists(u8p(path)));
  }
}

TEST_P(SettingsStore, SaveAndLoadGiveTheSameRecord) {
  settings s = unusual();
  s.save(st());
  // The window position and size have a save of their own; it is called as well so that the whole
  // record is in the store before it is compared.
  s.savePos(st());
  // A stored folder wins over the default, so this argument must leave no trace. If the folder key
  // were lost, snapDir would come back as a path below "unused".
  settings back = loadSettings(st(), "unused");
  expectSame(back, s);
  // Flags are written as "1" and "0", the active printer plus one.
  EXPECT_EQ(st().get("Anzeige", "Seitenverhaeltnis", "-"), "0");
  EXPECT_EQ(st().get("Fenster", "Vordergrund", "-"), "1");
  EXPECT_EQ(st().get("Drucker_2", "StatusAn", "-"), "0");
  EXPECT_EQ(st().get("Drucker_2", "KameraAn", "-"), "1");
  EXPECT_EQ(st().get("Allgemein", "Aktiv", "-"), "2");
  EXPECT_EQ(st().get("Fenster", "X", "-"), "-1200");
  // A second save over the first changes nothing.
  back.save(st());
  expectSame(loadSettings(st(), "unused"), s);
}

TEST_P(SettingsStore, SecretsNeverStandInClear) {
  // With no Allgemein/Anzahl in the store, loadSettings takes the Drucker section as the old
  // single-printer layout.
  st().set("Drucker", "IP", "10.0.0.9");  // old layout with a plain access code
  st().set("Drucker", "AccessCode", "OLDPLAIN1");
  st().set("Konto", "Token", "OLDTOKEN2");  // plain values of an older version
  st().set("HomeAssistant", "Token", "OLDHATOKEN3");
  settings s = loadSettings(st(), "d");
  EXPECT_EQ(s.cur().code, "OLDPLAIN1");
  EXPECT_EQ(s.token, "OLDTOKEN2");
  EXPECT_EQ(s.haToken, "OLDHATOKEN3");
  // Loading accepts a plain token as it stands; saving is what puts the protected form in its
  // place.
  s.save(st());
  // The whole store is searched and not just the new keys, so a code left behind in the old
  // Drucker section is found too.
  const std::string all = everything();
  for (const char* secret : {"OLDPLAIN1", "OLDTOKEN2", "OLDHATOKEN3"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in clear:\n" << all;
  // The prefix marks a protected value. The fallback is empty here, so a key that is absent fails
  // the check as well.
  EXPECT_TRUE(st().get("Drucker_1", "AccessCode", "").starts_with("dpapi:"));
  EXPECT_TRUE(st().get("Konto", "Token", "").starts_with("dpapi:"));
  EXPECT_TRUE(st().get("HomeAssistant", "Token", "").starts_with("dpapi:"));
  settings back = loadSettings(st(), "d");
  EXPECT_EQ(back.cur().code, "OLDPLAIN1");
  EXPECT_EQ(back.token, "OLDTOKEN2");
  EXPECT_EQ(back.haToken, "OLDHATOKEN3");
}

TEST_P(SettingsStore, SecretOfAnotherUserReadsEmpty) {
  // A stored count marks the new layout, so the printer is read from Drucker_1 and no conversion
  // takes part.
  st().set("Allgemein", "Anzahl", "1");
  st().set("Drucker_1", "AccessCode", foreignSecret());
  st().set("Konto", "Token", foreignSecret());
  // A value with the prefix that cannot be opened reads as empty. It must not come back as its own
  // text, or "dpapi:XYZ" would be used as a token.
  st().set("HomeAssistant", "Token", "dpapi:XYZ");
  settings s = loadSettings(st(), "d");
  EXPECT_EQ(s.cur().code, "");
  EXPECT_EQ(s.token, "");
  EXPECT_EQ(s.haToken, "");
}

// When protection fails, a secret is never written in clear. Its key keeps what it held only when that is
// the same secret; a changed secret empties it.
TEST_P(SettingsStore, FailedProtectionKeepsOnlyTheSameSecret) {
  settings s = unusual();
  s.save(st());
  // The stored bytes are kept from before the failure, to compare them later with what the failed
  // saves leave behind.
  const std::string oldCode2 = st().get("Drucker_2", "AccessCode", "-");
  const std::string oldHa = st().get("HomeAssistant", "Token", "-");
  ASSERT_TRUE(oldCode2.starts_with("dpapi:"));
  seal.protectWorks = false;
  // From here the token and the first code are changed and a third printer is new, while the
  // second printer's code and the Home Assistant token stay the same. The first group must end up
  // empty, the second must keep its bytes.
  s.token = "NEWTOKEN";
  s.prn[0].code = "NEWCODE1";
  s.prn.push_back(newPrinter("Dritter"));
  s.prn.back().code = "THIRDCODE";
  s.email = "neu@example.com";
  s.save(st());
  // save is followed by the two partial saves, which go over the account and printer keys again.
  // What the first pass emptied must stay empty, and what it kept must survive.
  s.saveAccount(st());
  s.savePrinters(st());
  EXPECT_EQ(st().get("Drucker_1", "AccessCode", "-"), "");
  EXPECT_EQ(st().get("Drucker_2", "AccessCode", "-"), oldCode2);
  EXPECT_EQ(st().get("Drucker_3", "AccessCode", "-"), "");
  // Only the secret is held back: the other keys of the same printer are still written, and so is
  // the changed e-mail below.
  EXPECT_EQ(st().get("Drucker_3", "Name", "-"), "Dritter");
  EXPECT_EQ(st().get("Konto", "Token", "-"), "");
  EXPECT_EQ(st().get("HomeAssistant", "Token", "-"), oldHa);
  EXPECT_EQ(st().get("Konto", "EMail", "-"), "neu@example.com");
  const std::string all = everything();
  for (const char* secret : {"NEWTOKEN", "NEWCODE1", "THIRDCODE"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  // The in-memory record keeps the new values; the next start has what could be kept.
  EXPECT_EQ(s.token, "NEWTOKEN");
  seal.protectWorks = true;
  settings back = loadSettings(st(), "d");
  EXPECT_EQ(back.prn[0].code, "");
  // This is the second printer's code from unusual(), read back from the bytes that the failed
  // saves left alone.
  EXPECT_EQ(back.prn[1].code, "87654321");
  EXPECT_EQ(back.haToken, s.haToken);
  EXPECT_EQ(back.token, "");
}

// After a printer is removed the sections move up; a code that cannot be protected then must not take
// over the removed printer's code that its new section still holds.
TEST_P(SettingsStore, SkippedCodeNeverInheritsAnotherPrintersCode) {
  // A settings object built directly has no printers, unlike one from loadSettings, so the three
  // added here land in Drucker_1 to Drucker_3.
  settings s;
  for (auto [name, code] : {std::pair{"A", "CODE-A"}, {"B", "CODE-B"}, {"C", "CODE-C"}}) {
    s.prn.push_back(newPrinter(name));
    s.prn.back().code = code;
  }
  s.savePrinters(st());
  seal.protectWorks = false;
  // Without A, printer B moves to Drucker_1, which still holds CODE-A, and C moves to Drucker_2,
  // which holds CODE-B. Neither stored code matches its new owner, so both must be emptied when
  // they cannot be replaced.
  s.prn.erase(s.prn.begin());
  s.savePrinters(st());
  EXPECT_EQ(st().get("Drucker_1", "Name", "-"), "B");
  EXPECT_EQ(st().get("Drucker_1", "AccessCode", "-"), "");
  EXPECT_EQ(st().get("Drucker_2", "AccessCode", "-"), "");
  // Two printers are left, so the third section is past the count and is deleted, not left with
  // C's values.
  EXPECT_FALSE(hasKey(st(), "Drucker_3", "Name"));
  seal.protectWorks = true;
  settings back = loadSettings(st(), "d");
  ASSERT_EQ(back.prn.size(), 2u);
  EXPECT_EQ(back.prn[0].code, "");
  EXPECT_EQ(back.prn[1].code, "");
  // Moved back by one more save while protection works again, each code is its own.
  s.savePrinters(st());
  // The save above used s, which still has both codes in memory. Saving back instead would have
  // stored the empty codes it had just loaded.
  back = loadSettings(st(), "d");
  EXPECT_EQ(back.prn[0].code, "CODE-B");
  EXPECT_EQ(back.prn[1].code, "CODE-C");
}

// The system's protection gives new bytes on every call: saving must not rewrite a secret that did not
// change, so that a file saved without edits keeps its protected values byte for byte.
TEST_P(SettingsStore, UnchangedSecretsKeepTheirStoredBytes) {
  // The lambda below holds this counter by reference and raises it on each call, so it has to
  // outlive the saves in this test.
  int salt = 0;
  protectFn = [&salt](const std::string& b) -> std::optional<std::string> {
    // The result is "S", a letter that moves on with each call, then the bytes XORed with 0x5A.
    // The same secret gives "Sa..." on the first call and "Sb..." on the second, and starts over
    // after 26 calls.
    std::string r = "S" + std::string(1, char('a' + salt++ % 26));
    for (char c : b) r += char(c ^ 0x5A);
    return r;
  };
  unprotectFn = [](const std::string& b) -> std::optional<std::string> {
    // Refuses what the function above cannot have made. The loop then starts at 2 to skip the
    // marker and the changing letter, so different stored bytes open to the same secret.
    if (b.size() < 2 || b[0] != 'S') return std::nullopt;
    std::string r;
    for (size_t i = 2; i < b.size(); i++) r += char(b[i] ^ 0x5A);
    return r;
  };
  unusual().save(st());
  // Reads the four secrets anew on each call, in a fixed order: first code, second code, account
  // token, Home Assistant token. The indexes below rely on that order.
  auto stored = [&] {
    return std::vector<std::string>{st().get("Drucker_1", "AccessCode", "-"), st().get("Drucker_2", "AccessCode", "-"),
                                    st().get("Konto", "Token", "-"), st().get("HomeAssistant", "Token", "-")};
  };
  const auto first = stored();
  settings s = loadSettings(st(), "d");
  s.save(st());
  // Protecting again would have moved the letter on and changed the bytes, so equality proves that
  // save left these values alone.
  EXPECT_EQ(stored(), first);
  s.prn[1].code = "CHANGED1";
  s.save(st());
  auto now = stored();
  // The decision is made for each secret on its own: one changed code must not cause its
  // neighbours to be protected anew.
  EXPECT_EQ(now[0], first[0]);
  EXPECT_NE(now[1], first[1]);
  EXPECT_EQ(now[2], first[2]);
  EXPECT_EQ(loadSettings(st(), "d").prn[1].code, "CHANGED1");
  // Swapped places: each section gets the code of its new printer.
  std::swap(s.prn[0], s.prn[1]);
  // Drucker_1 now has to go from 12345678 to CHANGED1 and Drucker_2 the other way. Whether a code
  // is unchanged depends on what its section holds, not on whether the printer had that code
  // before.
  s.save(st());
  settings back = loadSettings(st(), "d");
  EXPECT_EQ(back.prn[0].code, "CHANGED1");
  EXPECT_EQ(back.prn[1].code, "12345678");
  // A plain value of an older version is protected at the next save although it did not change.
  st().set("Konto", "Token", "PLAINTOKEN");
  // The secret in memory equals the stored one here, so comparing the secrets alone would leave it
  // plain. The stored form has to count too.
  loadSettings(st(), "d").save(st());
  EXPECT_TRUE(st().get("Konto", "Token", "").starts_with("dpapi:"));
}

TEST_P(SettingsStore, OldLayoutIsConvertedOnce) {
  // The old layout is spread over several sections: address, serial and code in Drucker, the
  // connection in Verbindung, the name in Konto and the camera default in Anzeige.
  st().set("Anzeige", "Kamera", "0");
  st().set("Drucker", "IP", "192.168.1.30");
  st().set("Drucker", "Seriennummer", "00M00A000000002");
  st().set("Drucker", "AccessCode", "OLDCODE7");
  st().set("Verbindung", "Modus", "1");
  st().set("Konto", "Drucker", "Keller");
  st().set("Konto", "EMail", "a@b.c");
  settings s = loadSettings(st(), "d");
  ASSERT_EQ(s.prn.size(), 1u);
  const printer& p = s.prn[0];
  EXPECT_EQ(p.name, "Keller");
  EXPECT_EQ(p.ip, "192.168.1.30");
  EXPECT_EQ(p.serial, "00M00A000000002");
  EXPECT_EQ(p.code, "OLDCODE7");
  EXPECT_EQ(p.conn, tv::connChoice::home);
  EXPECT_FALSE(p.camOn);  // from the old global default
  EXPECT_TRUE(p.stOn);
  EXPECT_TRUE(p.coverOn);
  EXPECT_EQ(s.active, 0);

  // No save was called: loadSettings has written the new layout by itself.
  EXPECT_EQ(st().get("Allgemein", "Anzahl", "-"), "1");
  EXPECT_EQ(st().get("Allgemein", "Aktiv", "-"), "1");
  EXPECT_EQ(st().get("Drucker_1", "Name", "-"), "Keller");
  // The old Modus number is carried over unchanged: 1 is connChoice::home in both layouts.
  EXPECT_EQ(st().get("Drucker_1", "StatusQuelle", "-"), "1");
  EXPECT_EQ(st().get("Drucker_1", "KameraAn", "-"), "0");
  EXPECT_TRUE(st().get("Drucker_1", "AccessCode", "-").starts_with("dpapi:"));
  for (auto [sec, key] : {std::pair{"Drucker", "IP"},
                          {"Drucker", "Seriennummer"},
                          {"Drucker", "AccessCode"},
                          {"Verbindung", "Modus"},
                          {"Konto", "Drucker"},
                          {"Anzeige", "Kamera"}})
    EXPECT_FALSE(hasKey(st(), sec, key)) << sec << "/" << key;
  // Konto is shared with the account's data, so the conversion may remove only its Drucker key and
  // not the whole section.
  EXPECT_EQ(st().get("Konto", "EMail", "-"), "a@b.c");
  EXPECT_EQ(everything().find("OLDCODE7"), std::string::npos);
  // Only the memory store is asked whether emptied sections are gone; for the file the key checks
  // above have to do.
  if (!onFile()) {
    EXPECT_FALSE(mem.hasSection("Drucker") || mem.hasSection("Verbindung"));
  }

  expectSame(loadSettings(st(), "d"), s);  // the second start reads the new layout
}

// Without protection the old layout is not converted: it stays as it is and still loads, and a later
// start converts it.
TEST_P(SettingsStore, OldLayoutWaitsUntilTheCodeCanBeProtected) {
  st().set("Drucker", "IP", "192.168.1.30");
  st().set("Drucker", "AccessCode", "OLDCODE7");
  st().set("Verbindung", "Modus", "2");
  st().set("Konto", "Drucker", "Keller");
  seal.protectWorks = false;
  // Taken once before the loop, so both starts are measured against the same untouched store.
  const std::string before = everything();
  // Two starts, because a first one that wrote even a count would make the second read the new
  // layout and lose the printer.
  for (int start = 0; start < 2; start++) {
    settings s = loadSettings(st(), "d");
    EXPECT_EQ(s.cur().code, "OLDCODE7");
    EXPECT_EQ(s.cur().conn, tv::connChoice::cloud);
    EXPECT_EQ(s.cur().name, "Keller");
    EXPECT_EQ(everything(), before) << "nothing written";
  }
  seal.protectWorks = true;
  settings s = loadSettings(st(), "d");
  EXPECT_EQ(s.cur().code, "OLDCODE7");
  EXPECT_TRUE(st().get("Drucker_1", "AccessCode", "-").starts_with("dpapi:"));
  for (auto [sec, key] : {std::pair{"Drucker", "AccessCode"}, {"Verbindung", "Modus"}, {"Konto", "Drucker"}})
    EXPECT_FALSE(hasKey(st(), sec, key)) << sec << "/" << key;
  expectSame(loadSettings(st(), "d"), s);
}

// A save in the same run finishes a conversion that waited, once the code can be protected.
TEST_P(SettingsStore, SaveAfterAWaitingConversionRemovesTheOldLayout) {
  st().set("Drucker", "IP", "192.168.1.30");
  st().set("Drucker", "AccessCode", "OLDCODE7");
  seal.protectWorks = false;
  settings s = loadSettings(st(), "d");
  seal.protectWorks = true;
  // Changed between load and save, so the save has to store the record in memory. Converting the
  // old keys once more would bring back another name.
  s.cur().name = "Werkstatt";
  s.savePrinters(st());
  EXPECT_FALSE(hasKey(st(), "Drucker", "AccessCode"));
  EXPECT_FALSE(hasKey(st(), "Drucker", "IP"));
  EXPECT_EQ(everything().find("OLDCODE7"), std::string::npos);
  settings back = loadSettings(st(), "d");
  EXPECT_EQ(back.cur().name, "Werkstatt");
  EXPECT_EQ(back.cur().code, "OLDCODE7");
}

TEST(Settings, OldLayoutReadsAndClamps) {
  fakeSeal seal;
  struct row {
    const char *ip, *serial, *code, *modus;
    size_t printers;
    int conn;
  };
  // Modus is held to 0..3: "7" gives 3, "-2" gives 0, and text or an absent key gives 0. In the
  // last row the code cannot be opened and there is no address or serial, so Modus 1 is not used
  // either and the default printer has 0.
  const row rows[] = {
      {"10.0.0.2", "", "", "1", 1, 1},       {"", "S1", "", "3", 1, 3},          {"", "", "C1", "7", 1, 3},
      {"10.0.0.2", "", "", "-2", 1, 0},      {"10.0.0.2", "", "", "zwei", 1, 0}, {"10.0.0.2", "", "", nullptr, 1, 0},
      {"", "", "dpapi:58590102", "1", 1, 0},  // only a code of another user: nothing to convert
  };
  for (auto& r : rows) {
    memIni m;
    m.set("Drucker", "IP", r.ip);
    m.set("Drucker", "Seriennummer", r.serial);
    m.set("Drucker", "AccessCode", r.code);
    // A null row leaves the key out altogether, which is a different case from an empty value.
    if (r.modus) m.set("Verbindung", "Modus", r.modus);
    // Setting up the store counted as writes; from zero, the counter shows only what loadSettings
    // does.
    m.writes = 0;
    settings s = loadSettings(m, "d");
    ASSERT_EQ(s.prn.size(), r.printers);
    EXPECT_EQ(int(s.cur().conn), r.conn) << "Modus " << (r.modus ? r.modus : "(none)");
    // An address, a serial or a readable code is each enough to convert. The code is compared as a
    // string because the field is a pointer.
    const bool converted = r.ip[0] || r.serial[0] || std::string(r.code) == "C1";
    EXPECT_EQ(m.writes > 0, converted) << r.code;
    // A conversion takes the old section away; otherwise it stays, even though its code is of no
    // use here.
    EXPECT_EQ(m.hasSection("Drucker"), !converted);
  }
}

TEST(Settings, ValuesReadWithTheirRules) {
  fakeSeal seal;
  struct row {
    const char *sec, *key, *value;
    // The lambdas in the table take auto&, so each is instantiated for const settings& and can
    // test whichever field its row is about.
    std::function<bool(const settings&)> ok;
    const char* what;
  };
  // Opacity and turn time fall back when out of range (300 gives 255, 7200 gives 0), while font,
  // frame rate and wall cameras go to the nearest limit (9 gives 3, 30 gives 15, 12 gives 9).
  // 4294967298 is 2^32 + 2, so cutting it to 32 bits would give 2. General flags are off for "yes"
  // or an empty value, but a printer's flags stay on for both and need "0" to go off. A printer
  // without its own flags takes the old Anzeige values.
  const row rows[] = {
      {"Fenster", "Deckkraft", "99", [](auto& s) { return s.alpha == 255; }, "alpha 99"},
      {"Fenster", "Deckkraft", "300", [](auto& s) { return s.alpha == 255; }, "alpha 300"},
      {"Fenster", "Deckkraft", "100", [](auto& s) { return s.alpha == 100; }, "alpha 100"},
      {"Fenster", "Deckkraft", "dunkel", [](auto& s) { return s.alpha == 255; }, "alpha text"},
      {"Anzeige", "Overlay", "5", [](auto& s) { return s.overlay == tv::overlayMode::compact; }, "overlay 5"},
      {"Anzeige", "Overlay", "-1", [](auto& s) { return s.overlay == tv::overlayMode::compact; }, "overlay -1"},
      {"Anzeige", "Overlay", " 0 ", [](auto& s) { return s.overlay == tv::overlayMode::off; }, "overlay blanks"},
      {"Anzeige", "Overlay", "4294967298", [](auto& s) { return s.overlay == tv::overlayMode::compact; },
       "overlay beyond int"},
      {"Anzeige", "Schrift", "9", [](auto& s) { return s.fontAdd == 3; }, "font 9"},
      {"Video", "BilderProSekunde", "30", [](auto& s) { return s.videoFps == 15; }, "fps 30"},
      {"Video", "BilderProSekunde", "1", [](auto& s) { return s.videoFps == 2; }, "fps 1"},
      {"Video", "BilderProSekunde", "10", [](auto& s) { return s.videoFps == 10; }, "fps 10"},
      {"Anzeige", "Reihum", "30", [](auto& s) { return s.turnSecs == 30; }, "turns 30"},
      {"Anzeige", "Reihum", "7200", [](auto& s) { return s.turnSecs == 0; }, "turns beyond an hour: off"},
      {"Anzeige", "Reihum", "-5", [](auto& s) { return s.turnSecs == 0; }, "turns negative: off"},
      {"Anzeige", "KamerasGleichzeitig", "0", [](auto& s) { return s.wallCams == 1; }, "wall cameras 0"},
      {"Anzeige", "KamerasGleichzeitig", "12", [](auto& s) { return s.wallCams == 9; }, "wall cameras 12"},
      {"Anzeige", "Schrift", "-2", [](auto& s) { return s.fontAdd == 0; }, "font -2"},
      {"Anzeige", "Schrift", "2.5", [](auto& s) { return s.fontAdd == 1; }, "font not an integer"},
      {"Drucker_1", "Kameratyp", "7", [](auto& s) { return s.cur().camType == tv::camKind::video; }, "camType 7"},
      {"Drucker_1", "Bildquelle", "-3", [](auto& s) { return s.cur().imgSrc == tv::picSource::automatic; },
       "imgSrc -3"},
      {"Drucker_1", "StatusQuelle", "-1", [](auto& s) { return s.cur().conn == tv::connChoice::automatic; }, "conn -1"},
      {"Drucker_1", "StatusQuelle", "9", [](auto& s) { return s.cur().conn == tv::connChoice::ha; }, "conn 9"},
      {"Anzeige", "Seitenverhaeltnis", "yes", [](auto& s) { return !s.aspect; }, "aspect yes"},
      {"Fenster", "Infobereich", "", [](auto& s) { return !s.tray; }, "tray empty"},
      {"HomeAssistant", "ZertifikatIgnorieren", "1", [](auto& s) { return s.haInsecure; }, "insecure 1"},
      {"Drucker_1", "KameraAn", "yes", [](auto& s) { return s.cur().camOn; }, "camOn yes"},
      {"Drucker_1", "Druckobjekt", "", [](auto& s) { return s.cur().coverOn; }, "cover empty"},
      {"Drucker_1", "Druckobjekt", "0", [](auto& s) { return !s.cur().coverOn; }, "cover 0"},
      {"Anzeige", "Kamera", "0", [](auto& s) { return !s.cur().camOn && s.cur().stOn; }, "old camera default"},
      {"Anzeige", "Status", "0", [](auto& s) { return s.cur().camOn && !s.cur().stOn; }, "old status default"},
      {"Konto", "Region", "China", [](auto& s) { return s.region == "China"; }, "China"},
      {"Konto", "Region", "china", [](auto& s) { return s.region == "Global"; }, "china"},
      {"Konto", "Region", "Europa", [](auto& s) { return s.region == "Global"; }, "Europa"},
      {"Fenster", "X", "99999999999", [](auto& s) { return s.x == 2147483647; }, "x beyond int"},
      {"Fenster", "W", "-5", [](auto& s) { return s.w == -5; }, "w as stored"},
      {"Snapshots", "Ordner", "", [](auto& s) { return s.snapDir.empty(); }, "empty folder stays empty"},
  };
  for (auto& r : rows) {
    memIni m;
    // Set before the row's key, so the store counts as the new layout with one printer and the
    // Drucker_1 rows are read.
    m.set("Allgemein", "Anzahl", "1");
    m.set(r.sec, r.key, r.value);
    settings s = loadSettings(m, "d");
    EXPECT_TRUE(r.ok(s)) << r.what;
  }
}

TEST(Settings, CountAndActivePrinter) {
  struct row {
    const char *count, *active;
    size_t printers;
    int want;
  };
  // The stored number counts from one: "3" of 3 gives index 2, while "0", "7" and text give 0. A
  // count below one or not a number still gives one printer. The lowest 64-bit number is included
  // because taking one off it before checking the range would overflow.
  const row rows[] = {
      {"3", "7", 3, 0},    {"3", "3", 3, 2},     {"3", "0", 3, 0},
      {"3", "-4", 3, 0},   {"3", nullptr, 3, 0}, {"3", "zwei", 3, 0},
      {"-5", "1", 1, 0},   {"abc", "2", 1, 0},   {"1", "-9223372036854775808", 1, 0},
      {" 2 ", " 2", 2, 1},
  };
  for (auto& r : rows) {
    memIni m;
    m.set("Allgemein", "Anzahl", r.count);
    if (r.active) m.set("Allgemein", "Aktiv", r.active);
    settings s = loadSettings(m, "d");
    EXPECT_EQ(s.prn.size(), r.printers) << r.count;
    EXPECT_EQ(s.active, r.want) << r.count << "/" << (r.active ? r.active : "-");
  }
  // Sections missing for a count: printers with their default names.
  memIni m;
  // With a stored count the default name carries the section's number; "Mein Drucker" is given
  // only when there is no count.
  m.set("Allgemein", "Anzahl", "2");
  m.set("Drucker_2", "Name", "Zwei");
  settings s = loadSettings(m, "d");
  EXPECT_EQ(s.prn[0].name, "Drucker 1");
  EXPECT_EQ(s.prn[1].name, "Zwei");
}

TEST(Settings, DamagedCountIsCappedAtAThousand) {
  memIni m;
  // Without a limit this value would make loading build two billion printers.
  m.set("Allgemein", "Anzahl", "2000000000");
  m.set("Allgemein", "Aktiv", "1000");
  settings s = loadSettings(m, "d");
  ASSERT_EQ(s.prn.size(), 1000u);
  EXPECT_EQ(s.prn.back().name, "Drucker 1000");
  // The active printer is checked against the capped count, so 1000 is still valid and becomes
  // index 999.
  EXPECT_EQ(s.active, 999);
}

TEST_P(SettingsStore, FewerPrintersDeleteTheSectionsOfTheRemovedOnes) {
  // More sections than the count below says, as leftovers that loading must ignore and saving must
  // clear up to its limit.
  for (int k = 1; k <= 23; k++)
    st().set(std::string("Drucker_").append(std::to_string(k)), "Name", std::string("P").append(std::to_string(k)));
  st().set("Allgemein", "Anzahl", "5");
  settings s = loadSettings(st(), "d");
  ASSERT_EQ(s.prn.size(), 5u);
  s.prn.resize(2);
  s.savePrinters(st());
  EXPECT_EQ(st().get("Allgemein", "Anzahl", "-"), "2");
  EXPECT_EQ(st().get("Drucker_2", "Name", "-"), "P2");
  // With two printers left, the cleaning covers Drucker_3 up to Drucker_22, which also reaches the
  // sections that were beyond the loaded count of 5.
  for (int k = 3; k <= 22; k++) EXPECT_FALSE(hasKey(st(), "Drucker_" + std::to_string(k), "Name")) << k;
  EXPECT_EQ(st().get("Drucker_23", "Name", "-"), "P23");  // at most 20 beyond the count
}

TEST_P(SettingsStore, PartialSavesWriteOnlyTheirKeys) {
  settings s = unusual();
  // The store is empty at this point, so each key found afterwards must come from the partial save
  // just called.
  s.savePos(st());
  EXPECT_EQ(st().get("Fenster", "W", "-"), "800");
  EXPECT_EQ(st().get("Fenster", "H", "-"), "450");
  EXPECT_FALSE(hasKey(st(), "Konto", "EMail"));
  EXPECT_FALSE(hasKey(st(), "Allgemein", "Anzahl"));
  s.saveAccount(st());
  EXPECT_EQ(st().get("Konto", "Region", "-"), "China");
  EXPECT_EQ(st().get("Konto", "Benutzer", "-"), "u_123");
  // The Home Assistant token is a secret like the account's, but it does not belong to
  // saveAccount.
  EXPECT_FALSE(hasKey(st(), "HomeAssistant", "Token"));
  EXPECT_FALSE(hasKey(st(), "Allgemein", "Anzahl"));
  EXPECT_FALSE(hasKey(st(), "Anzeige", "Overlay"));
  s.save(st());
  EXPECT_EQ(st().get("Video", "Ffmpeg", "-"), "D:\\Tools\\ffmpeg.exe");
}

TEST(Settings, MergeFoldsInTheAccountsPrinters) {
  settings s;
  printer named = newPrinter("Werkstatt");
  named.serial = "S1";
  named.code = "old";
  named.ip = "10.0.0.5";
  named.conn = tv::connChoice::cloud;
  printer numbered = newPrinter("Drucker 2");
  numbered.serial = "S2";
  printer unfilled = newPrinter("Mein Drucker");
  printer dupA = newPrinter("Doppelt A");
  dupA.serial = "S4";
  printer dupB = newPrinter("Drucker 12");
  dupB.serial = "S4";
  s.prn = {named, numbered, unfilled, dupA, dupB};
  s.active = 1;
  // Each entry holds serial, name, code, online state and model. The order matters: S3 uses up the
  // one unfilled printer, so S5 finds none and is appended.
  const std::vector<accDev> devs = {
      {"S1", "X1C Konto", "new1", "true", "X1C"},  // known serial under a chosen name
      {"S2", "P1S Konto", "", "false", ""},        // default name is replaced; empty code and model are not taken
      {"S3", "A1 Konto", "c3", "true", "A1"},      // matches nothing: takes the unfilled printer
      {"S4", "H2D Konto", "c4", "true", "H2D"},    // two with this serial: the last one
      {"S5", "A1 mini", "c5", "true", "A1 mini"},  // nothing left: appended
  };
  // The result counts only appended printers. S3 filled an existing entry and is not counted, so
  // it is 1.
  EXPECT_EQ(s.merge(devs), 1);
  ASSERT_EQ(s.prn.size(), 6u);
  EXPECT_EQ(s.prn[0].name, "Werkstatt");
  EXPECT_EQ(s.prn[0].code, "new1");
  EXPECT_EQ(s.prn[0].model, "X1C");
  // The account does not supply an address or a connection choice, so what the user set for them
  // has to survive the merge.
  EXPECT_EQ(s.prn[0].ip, "10.0.0.5");
  EXPECT_EQ(s.prn[0].conn, tv::connChoice::cloud);
  EXPECT_EQ(s.prn[1].name, "P1S Konto");
  EXPECT_EQ(s.prn[1].code, "");
  EXPECT_EQ(s.prn[1].model, "");
  EXPECT_EQ(s.prn[2].name, "A1 Konto");
  EXPECT_EQ(s.prn[2].serial, "S3");
  EXPECT_EQ(s.prn[2].code, "c3");
  // Of two printers with the same serial the earlier one is left untouched, without even a code.
  EXPECT_EQ(s.prn[3].name, "Doppelt A");
  EXPECT_EQ(s.prn[3].code, "");
  EXPECT_EQ(s.prn[4].name, "H2D Konto");
  EXPECT_EQ(s.prn[4].code, "c4");
  // The expected printer is built on the spot from newPrinter, so every field the account does not
  // give is checked against its default.
  expectSamePrinter(s.prn[5], [] {
    printer p = newPrinter("A1 mini");
    p.serial = "S5", p.code = "c5", p.model = "A1 mini";
    return p;
  }());
  EXPECT_EQ(s.active, 1);

  // Names that only look like default names keep their own name.
  settings t;
  // A trailing letter or another case makes it a chosen name, which is kept. An empty name counts
  // as none and is replaced.
  t.prn = {newPrinter("Drucker 2b"), newPrinter("mein drucker"), newPrinter("")};
  t.prn[0].serial = "A", t.prn[1].serial = "B", t.prn[2].serial = "C";
  t.active = 9;
  EXPECT_EQ(t.merge({{"A", "Konto A", "", "", ""}, {"B", "Konto B", "", "", ""}, {"C", "Konto C", "", "", ""}}), 0);
  EXPECT_EQ(t.prn[0].name, "Drucker 2b");
  EXPECT_EQ(t.prn[1].name, "mein drucker");
  EXPECT_EQ(t.prn[2].name, "Konto C");
  // The index 9 was beyond the three printers; merge puts it back to the first one, while a valid
  // index, as in the case above, is kept.
  EXPECT_EQ(t.active, 0);
}

// The tables drive loading, saving and comparing: each field has a key of its own, and the round-trip
// record changes every field, so that a field the tables lose cannot pass the round trip unnoticed.
TEST(SettingsTable, EachFieldHasItsOwnKeyAndTheRoundTripRecordChangesIt) {
  std::set<std::string> keys;
  // The section is part of the name because keys repeat between sections, as Token does in Konto
  // and HomeAssistant. insert gives false in second when the name was already there.
  for (const auto& f : settingsFields())
    EXPECT_TRUE(keys.insert(std::string(f.section) + "/" + std::string(f.key)).second) << f.key;
  keys.clear();
  // Printer fields all share their printer's section, so here the key alone must be unique.
  for (const auto& f : printerFields()) EXPECT_TRUE(keys.insert(std::string(f.key)).second) << f.key;

  memIni empty;
  const settings fresh = loadSettings(empty, "C:\\Users\\jo\\Documents");
  const settings odd = unusual();
  // A field equal to its default would pass the round trip even if it were never saved, since
  // loading fills in the same value.
  for (const auto& f : settingsFields()) EXPECT_NE(f.get(odd), f.get(fresh)) << f.key;
  for (const auto& f : printerFields()) {
    bool changed = false;
    // One printer that differs is enough; the others may keep the default, as the second printer
    // does with its camera switched on.
    for (const printer& p : odd.prn) changed = changed || f.get(p) != f.get(fresh.cur());
    EXPECT_TRUE(changed) << f.key;
  }
}
