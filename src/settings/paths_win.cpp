/*
 * Asks Windows for the program's folder, the documents folder and environment variables, and
 * passes them to the shared rules.
 */
#include <windows.h>
#include <shlobj.h>

#include "settings/settings.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

std::string envVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  // The first call counted the terminating null, this one does not, so the resize drops it.
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return u8(v);
}

std::string exeDir() {
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  // A result of 1024 means the path was cut off; it is then treated as unknown.
  std::wstring p(buf, n < 1024 ? n : 0);
  auto cut = p.find_last_of(L"\\/");
  return u8(cut == std::wstring::npos ? std::wstring() : p.substr(0, cut));
}

}  // namespace

std::string iniPath() { return iniPathIn(exeDir(), envVar(L"APPDATA")); }

std::string docsDir() {
  wchar_t buf[520] = {};
  std::string shell;
  if (SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buf) == S_OK) shell = u8(buf);
  return docsDirFrom(shell, envVar(L"USERPROFILE"));
}

std::string findFfmpeg(const std::string& configured) {
  return findFfmpegIn(configured, exeDir(), envVar(L"PATH"), ';', "ffmpeg.exe");
}

}  // namespace tv
