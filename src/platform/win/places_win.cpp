// The program's surroundings on Windows: its own folder, the shell's folders and the environment.
#include <windows.h>
#include <shlobj.h>

#include "core/places.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

// Long enough for any path the shell returns (MAX_PATH) and for the module name of a long path.
constexpr DWORD pathBuf = 1024;

std::string envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return u8(v);
}

std::string exeDir() {
  wchar_t buf[pathBuf];
  DWORD n = GetModuleFileNameW(nullptr, buf, pathBuf);
  std::wstring p(buf, n < pathBuf ? n : 0);
  auto cut = p.find_last_of(L"\\/");
  return u8(cut == std::wstring::npos ? std::wstring() : p.substr(0, cut));
}

std::string shellDocs() {
  wchar_t buf[pathBuf] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf) == S_OK) return u8(buf);
  return {};
}

}  // namespace

sysPlaces sysPlacesNow() {
  sysPlaces p;
  p.exeDir = exeDir();
  p.appData = envVar(L"APPDATA");
  p.shellDocs = shellDocs();
  p.userProfile = envVar(L"USERPROFILE");
  p.pathList = envVar(L"PATH");
  p.pathSep = ';';
  p.ffmpegName = "ffmpeg.exe";
  return p;
}

}  // namespace tv
