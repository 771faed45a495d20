// The settings file through the Windows profile functions.
#include <windows.h>

#include "settings/settings.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

constexpr DWORD valueBuf = 8192;

// The profile functions write a new file in the ANSI code page, where "東京" would come back as "??".
// A file that starts with the UTF-16 byte-order mark is read and written as UTF-16 instead. An existing
// file with content is left in its encoding; an empty one (made by hand for a first run) holds nothing
// to keep.
void createUtf16(const std::wstring& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;  // the write below fails as well
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h, &size) && size.QuadPart == 0) {
    static const unsigned char bom[] = {0xFF, 0xFE};
    DWORD done = 0;
    WriteFile(h, bom, sizeof bom, &done, nullptr);
  }
  CloseHandle(h);
}

}  // namespace

std::string winIni::get(const std::string& section, const std::string& key, const std::string& def) {
  std::wstring buf(valueBuf, L'\0');
  DWORD n = GetPrivateProfileStringW(u16(iniName(section)).c_str(), u16(iniName(key)).c_str(),
                                     u16(def).c_str(), buf.data(), valueBuf, u16(file).c_str());
  buf.resize(n < valueBuf ? n : valueBuf - 1);
  return u8(buf);
}

void winIni::set(const std::string& section, const std::string& key, const std::string& value) {
  auto path = u16(file);
  createUtf16(path);
  WritePrivateProfileStringW(u16(iniName(section)).c_str(), u16(iniName(key)).c_str(),
                             u16(iniValue(value)).c_str(), path.c_str());
}

void winIni::del(const std::string& section, const std::string& key) {
  auto k = u16(iniName(key));
  WritePrivateProfileStringW(u16(iniName(section)).c_str(), k.empty() ? nullptr : k.c_str(), nullptr,
                             u16(file).c_str());
}

}  // namespace tv
