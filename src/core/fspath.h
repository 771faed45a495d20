// Paths as UTF-8 text, whatever the system's own path encoding is.
#pragma once

#include <filesystem>
#include <string>

namespace tv {

inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string pathText(const std::filesystem::path& p) {
  auto s = p.u8string();
  return std::string(s.begin(), s.end());
}

// Joins a folder and a name with the system's separator.
std::string joinPath(const std::string& dir, const std::string& name);
bool fileExists(const std::string& path);
bool dirWritable(const std::string& dir);

}  // namespace tv
