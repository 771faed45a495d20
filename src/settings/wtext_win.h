// UTF-8 <-> UTF-16 for the Windows calls of the settings. NUL characters are dropped on the way in.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tv::wtext {

inline std::wstring u16(std::string_view s) {
  std::wstring r;
  if (s.empty()) return r;
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  if (n <= 0) return r;
  r.resize(size_t(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n);
  std::erase(r, L'\0');
  return r;
}

inline std::string u8(std::wstring_view s) {
  std::string r;
  if (s.empty()) return r;
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return r;
  r.resize(size_t(n));
  WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n, nullptr, nullptr);
  return r;
}

}  // namespace tv::wtext
