// The settings file's place, the documents folder and the ffmpeg search with the real program folder
// and environment.
#include <windows.h>

#include "unit/settings_support.h"

using namespace tv;
using namespace tvt;

namespace {

std::string envGet(const wchar_t* name) {
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  std::wstring w(buf, n < 32768 ? n : 0);
  auto s = std::filesystem::path(w).u8string();
  return std::string(s.begin(), s.end());
}

void envSet(const wchar_t* name, const std::string& v) { SetEnvironmentVariableW(name, u8p(v).wstring().c_str()); }

// An environment variable changed for one test.
struct envScope {
  const wchar_t* name;
  std::string old;
  envScope(const wchar_t* n, const std::string& v) : name(n), old(envGet(n)) { envSet(n, v); }
  ~envScope() { envSet(name, old); }
};

std::string exeFolder() {
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  auto s = std::filesystem::path(std::wstring(buf, n)).parent_path().u8string();
  return std::string(s.begin(), s.end());
}

const std::string marker = "[Allgemein]\r\nAnzahl=1\r\n; settings test\r\n";

// What the test puts beside the test program, removed again at the end (and at the start, when an
// earlier run could not clean up).
struct besideExe {
  std::string local = joinPath(exeFolder(), "Tarvolin.ini");
  std::string block = joinPath(exeFolder(), "~tvn_write_test.tmp");
  bool ours = true;
  besideExe() {
    if (fileExists(local) && fileBytes(local) != marker) ours = false;
    clean();
  }
  void clean() {
    std::error_code ec;
    if (ours) std::filesystem::remove(u8p(local), ec);
    std::filesystem::remove(u8p(block), ec);
  }
  ~besideExe() { clean(); }
};

}  // namespace

TEST(WinPaths, SettingsFileBesideTheProgramOrInAppData) {
  besideExe beside;
  if (!beside.ours) GTEST_SKIP() << "a settings file of someone else lies beside the test program";
  tempDir d;
  envScope appData(L"APPDATA", d.at("Roaming"));
  const std::string roaming = joinPath(joinPath(d.at("Roaming"), "Tarvolin"), "Tarvolin.ini");

  // Program folder writable, no file anywhere: beside the program, nothing created yet.
  EXPECT_EQ(iniPath(), beside.local);
  EXPECT_FALSE(fileExists(beside.local));
  EXPECT_FALSE(std::filesystem::exists(u8p(d.at("Roaming"))));
  writeBytes(beside.local, marker);
  EXPECT_EQ(iniPath(), beside.local);

  // The folder becomes read-only with the file in it: the file is copied to the roaming folder once.
  // (Running as root, Wine ignores both the read-only attribute and missing permissions; a folder in the
  // place of the write test's file makes the creation fail for real.)
  std::filesystem::create_directories(u8p(beside.block));
  EXPECT_FALSE(dirWritable(exeFolder()));
  EXPECT_EQ(iniPath(), roaming);
  EXPECT_EQ(fileBytes(roaming), marker);
  writeBytes(roaming, "[Allgemein]\r\nAnzahl=2\r\n");
  EXPECT_EQ(iniPath(), roaming);
  EXPECT_EQ(fileBytes(roaming), "[Allgemein]\r\nAnzahl=2\r\n") << "copied only once";

  // Read-only folder without a file: the roaming file, its folder made with all parents.
  std::filesystem::remove(u8p(beside.local));
  envScope deeper(L"APPDATA", d.at("Neu\\Tiefer\\Roaming"));
  EXPECT_EQ(iniPath(), joinPath(joinPath(d.at("Neu\\Tiefer\\Roaming"), "Tarvolin"), "Tarvolin.ini"));
  EXPECT_TRUE(std::filesystem::is_directory(u8p(d.at("Neu\\Tiefer\\Roaming\\Tarvolin"))));
}

TEST(WinPaths, DocumentsFolder) {
  const std::string docs = docsDir();
  ASSERT_FALSE(docs.empty());
  EXPECT_TRUE(std::filesystem::is_directory(u8p(docs))) << docs;
}

TEST(WinPaths, FfmpegFromTheProgramFolderOrPath) {
  tempDir d;
  std::filesystem::create_directories(u8p(d.at("leer")));
  std::filesystem::create_directories(u8p(d.at("Programme\\ffmpeg 東京\\bin")));
  const std::string inPath = d.at("Programme\\ffmpeg 東京\\bin\\ffmpeg.exe");
  writeBytes(inPath, "");
  std::string list(" ");  // blanks around entries, an empty entry, a trailing separator in a folder
  list.append(d.at("leer")).append(" ;;").append(d.at("Programme\\ffmpeg 東京\\bin")).append("\\ ;C:\\windows");
  envScope path(L"PATH", list);
  const std::string besideProgram = joinPath(exeFolder(), "ffmpeg.exe");
  const std::string automatic = fileExists(besideProgram) ? besideProgram : inPath;
  EXPECT_EQ(findFfmpeg(""), automatic);
  EXPECT_EQ(findFfmpeg(d.at("fehlt\\ffmpeg.exe")), automatic);
  writeBytes(d.at("mein ffmpeg.exe"), "");
  EXPECT_EQ(findFfmpeg(d.at("mein ffmpeg.exe")), d.at("mein ffmpeg.exe"));
  envScope none(L"PATH", "");
  EXPECT_EQ(findFfmpeg(""), fileExists(besideProgram) ? besideProgram : "");
}
