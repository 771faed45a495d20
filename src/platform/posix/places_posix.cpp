// The program's surroundings on Linux: its own folder and the environment.
#include <cstdlib>
#include <system_error>

#include "core/fspath.h"
#include "core/places.h"

namespace tv {

namespace {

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

sysPlaces sysPlacesNow() {
  sysPlaces p;
  p.exeDir = exeDir();
  p.appData = appData();
  p.shellDocs = envVar("XDG_DOCUMENTS_DIR");
  p.userProfile = envVar("HOME");
  p.pathList = envVar("PATH");
  p.pathSep = ':';
  p.ffmpegName = "ffmpeg";
  return p;
}

}  // namespace tv
