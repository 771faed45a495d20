// The settings file through the Windows profile functions.
#include <windows.h>

#include "core/ini.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

constexpr DWORD valueBuf = 8192;

// The profile functions keep a file in the encoding they find it in: a file without a byte-order mark is
// read and written in the ANSI code page, where "東京" comes back as "??". So before anything is written a
// new file is created as UTF-16, and an existing ANSI file is rewritten once as UTF-16, its text converted
// from the ANSI code page exactly as the profile functions read it. A file with a byte-order mark (UTF-16
// or UTF-8) is left as it is.
constexpr LONGLONG maxConvert = 16 << 20;  // a settings file is a few KB; anything this large stays as it is

bool writeAll(HANDLE h, const void* data, DWORD n) {
  DWORD done = 0;
  return WriteFile(h, data, n, &done, nullptr) && done == n;
}

void toUtf16(const std::wstring& file, bool create) {
  static const unsigned char bom[] = {0xFF, 0xFE};
  if (create) {
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      writeAll(h, bom, sizeof bom);
      CloseHandle(h);
      return;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return;  // the profile function's own write fails the same way
  }
  HANDLE h =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;  // no file: a deletion has nothing to do
  // Most calls find the mark and read no further than it.
  char head[3];
  DWORD got = 0;
  LARGE_INTEGER size{};
  bool ok = ReadFile(h, head, sizeof head, &got, nullptr);
  const std::string_view start(head, ok ? got : 0);
  const bool marked =
      start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF") || start.starts_with("\xEF\xBB\xBF");
  std::string ansi(start);
  ok = ok && !marked && GetFileSizeEx(h, &size) && size.QuadPart <= maxConvert;
  if (ok && size.QuadPart > LONGLONG(ansi.size())) {
    const size_t have = ansi.size();
    ansi.resize(size_t(size.QuadPart));
    ok = ReadFile(h, ansi.data() + have, DWORD(ansi.size() - have), &got, nullptr) && got == ansi.size() - have;
  }
  CloseHandle(h);
  if (!ok) return;
  std::wstring text;
  if (!ansi.empty()) {
    int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
    if (n <= 0) return;
    text.resize(size_t(n));
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), text.data(), n);
  }
  // Written beside it and then put in its place, so that a failure leaves the old file whole.
  const std::wstring tmp = file + L".utf16~";
  h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  ok = writeAll(h, bom, sizeof bom) && writeAll(h, text.data(), DWORD(text.size() * sizeof(wchar_t))) &&
       FlushFileBuffers(h);
  CloseHandle(h);
  if (!ok || !ReplaceFileW(file.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    DeleteFileW(tmp.c_str());
}

}  // namespace

std::string winIni::get(const std::string& section, const std::string& key, const std::string& def) {
  std::wstring buf(valueBuf, L'\0');
  DWORD n = GetPrivateProfileStringW(u16(iniName(section)).c_str(), u16(iniName(key)).c_str(), u16(def).c_str(),
                                     buf.data(), valueBuf, u16(file).c_str());
  buf.resize(n < valueBuf ? n : valueBuf - 1);
  return u8(buf);
}

void winIni::set(const std::string& section, const std::string& key, const std::string& value) {
  auto path = u16(file);
  toUtf16(path, true);
  WritePrivateProfileStringW(u16(iniName(section)).c_str(), u16(iniName(key)).c_str(), u16(iniValue(value)).c_str(),
                             path.c_str());
}

void winIni::del(const std::string& section, const std::string& key) {
  auto path = u16(file);
  toUtf16(path, false);
  auto k = u16(iniName(key));
  WritePrivateProfileStringW(u16(iniName(section)).c_str(), k.empty() ? nullptr : k.c_str(), nullptr, path.c_str());
}

}  // namespace tv
