// The settings file's place, the documents folder and the ffmpeg search, on real folders.
#include "settings_support.h"

using namespace tv;
using namespace tvt;

namespace {

// Running as root, neither permissions nor the read-only attribute stop file creation (also under
// Wine). A folder that takes the name of the write test's file does: creating that file fails.
void blockWrites(const std::string& dir) {
  std::filesystem::create_directories(u8p(joinPath(dir, "~tvn_write_test.tmp")));
}

}  // namespace

TEST(Paths, FileExistsAndDirWritable) {
  tempDir d;
  writeBytes(d.at("Tarvolin.ini"), "x");
  writeBytes(d.at("東京 Küche.ini"), "");
  std::filesystem::create_directories(u8p(d.at("Ordner")));
  EXPECT_TRUE(fileExists(d.at("Tarvolin.ini")));
  EXPECT_TRUE(fileExists(d.at("東京 Küche.ini")));
  EXPECT_FALSE(fileExists(d.at("Ordner")));
  EXPECT_FALSE(fileExists(d.at("fehlt.ini")));
  EXPECT_FALSE(fileExists(""));

  EXPECT_TRUE(dirWritable(d.text()));
  EXPECT_TRUE(dirWritable(d.at("Ordner")));
  EXPECT_FALSE(std::filesystem::exists(u8p(d.at("~tvn_write_test.tmp")))) << "the test file is removed again";
  EXPECT_FALSE(dirWritable(d.at("fehlt")));
  EXPECT_FALSE(dirWritable(d.at("Tarvolin.ini")));  // a file, not a folder
  blockWrites(d.at("Ordner"));
  EXPECT_FALSE(dirWritable(d.at("Ordner")));
}

TEST(Paths, SettingsFileLocation) {
  struct row {
    const char* what;
    bool writable, local, roaming;
    bool wantRoaming;
  };
  const row rows[] = {
      {"fresh start, folder writable", true, false, false, false},
      {"local file in writable folder", true, true, false, false},
      {"local file wins over roaming", true, true, true, false},
      {"roaming file, no local", true, false, true, true},
      {"read-only folder with a file: copied", false, true, false, true},
      {"read-only folder, roaming already there", false, true, true, true},
      {"read-only folder, nothing anywhere", false, false, false, true},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    tempDir d;
    const std::string exe = d.at("Programm"), appData = d.at("Roaming");
    std::filesystem::create_directories(u8p(exe));
    const std::string local = joinPath(exe, "Tarvolin.ini");
    const std::string roaming = joinPath(joinPath(appData, "Tarvolin"), "Tarvolin.ini");
    if (r.local) writeBytes(local, "[Allgemein]\r\nAnzahl=1\r\n");
    if (r.roaming) {
      std::filesystem::create_directories(u8p(joinPath(appData, "Tarvolin")));
      writeBytes(roaming, "[Allgemein]\r\nAnzahl=2\r\n");
    }
    if (!r.writable) blockWrites(exe);
    EXPECT_EQ(iniPathIn(exe, appData), r.wantRoaming ? roaming : local);
    EXPECT_EQ(fileExists(local), r.local) << "the local file is never touched";
    if (r.wantRoaming) {
      EXPECT_TRUE(std::filesystem::is_directory(u8p(joinPath(appData, "Tarvolin"))));
      // The roaming file is the copy of the local one only when it did not exist before.
      std::string want = r.roaming ? "[Allgemein]\r\nAnzahl=2\r\n" : r.local ? "[Allgemein]\r\nAnzahl=1\r\n" : "";
      EXPECT_EQ(fileExists(roaming), r.local || r.roaming);
      if (fileExists(roaming)) {
        EXPECT_EQ(fileBytes(roaming), want);
      }
    } else if (!r.roaming) {
      EXPECT_FALSE(std::filesystem::exists(u8p(appData))) << "nothing is created in the roaming folder";
    }
    EXPECT_FALSE(fileExists(joinPath(exe, "~tvn_write_test.tmp")));
  }
}

TEST(Paths, SettingsFileWhenNothingCanBeCreated) {
  tempDir d;
  writeBytes(d.at("Datei"), "x");
  // The program's folder cannot exist and the roaming folder cannot be made (a file is in the way).
  const std::string exe = joinPath(d.at("Datei"), "Programm"), appData = joinPath(d.at("Datei"), "Roaming");
  EXPECT_EQ(iniPathIn(exe, appData), joinPath(joinPath(appData, "Tarvolin"), "Tarvolin.ini"));
  // Reading from there gives the defaults, writing fails quietly.
  iniFile st(iniPathIn(exe, appData));
  EXPECT_EQ(st.get("Anzeige", "Overlay", "1"), "1");
  st.set("Anzeige", "Overlay", "2");
  EXPECT_EQ(st.get("Anzeige", "Overlay", "1"), "1");
}

TEST(Paths, FfmpegSearch) {
  tempDir d;
  const std::string exe = d.at("prog"), a = d.at("a b"), b = d.at("b"), cfg = d.at("eigenes ffmpeg.exe");
  for (auto& dir : {exe, a, b}) std::filesystem::create_directories(u8p(dir));
  writeBytes(joinPath(b, "ffmpeg.exe"), "");
  writeBytes(cfg, "");
  const std::string inB = joinPath(b, "ffmpeg.exe");
  std::filesystem::create_directories(u8p(joinPath(a, "ffmpeg.exe")));  // a folder of that name does not count
  struct row {
    std::string configured, path;
    char sep;
    std::string want;
  };
  const row rows[] = {
      {cfg, a + ";" + b, ';', cfg},
      {joinPath(d.text(), "fehlt.exe"), a + ";" + b, ';', inB},  // a configured file that is gone
      {"", " " + a + " ; ;\t" + b + "\t;", ';', inB},            // blanks around entries, empty entries
      {"", a + "|" + b, '|', inB},
      {"", a, ';', ""},
      {"", "", ';', ""},
      {"", ";;;", ';', ""},
  };
  for (auto& r : rows) EXPECT_EQ(findFfmpegIn(r.configured, exe, r.path, r.sep, "ffmpeg.exe"), r.want) << r.path;
  writeBytes(joinPath(exe, "ffmpeg.exe"), "");  // the program's folder comes before PATH
  EXPECT_EQ(findFfmpegIn("", exe, b, ';', "ffmpeg.exe"), joinPath(exe, "ffmpeg.exe"));
  EXPECT_EQ(findFfmpegIn(cfg, exe, b, ';', "ffmpeg.exe"), cfg);
}

TEST(Paths, DocumentsFolder) {
  EXPECT_EQ(docsDirFrom("D:\\Dokumente", "C:\\Users\\jo"), "D:\\Dokumente");
  EXPECT_EQ(docsDirFrom("", "/home/jo"), joinPath("/home/jo", "Documents"));
}
