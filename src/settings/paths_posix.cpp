/*
 * Gathers the program's folder from /proc/self/exe and the other places from environment
 * variables, then leaves the choices to the shared rules iniPathIn, docsDirFrom and findFfmpegIn.
 */
#include <cstdlib>
#include <system_error>

#include "settings/fspath.h"
#include "settings/settings.h"

namespace tv {

namespace {

// An unset variable reads as "", because a std::string must not be built from a null pointer.
std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string exeDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : pathText(p.parent_path());
}

// APPDATA when set, else the usual place for a user's configuration.
std::string appData() {
  if (auto a = envVar("APPDATA"); !a.empty()) return a;
  if (auto x = envVar("XDG_CONFIG_HOME"); !x.empty()) return x;
  return joinPath(envVar("HOME"), ".config");
}

}  // namespace

std::string iniPath() { return iniPathIn(exeDir(), appData()); }

std::string docsDir() { return docsDirFrom(envVar("XDG_DOCUMENTS_DIR"), envVar("HOME")); }

std::string findFfmpeg(const std::string& configured) {
  return findFfmpegIn(configured, exeDir(), envVar("PATH"), ':', "ffmpeg");
}

}  // namespace tv
