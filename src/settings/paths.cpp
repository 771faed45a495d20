// Where the settings file lies, the documents folder and the ffmpeg search: the rules, with the
// platform's values passed in.
#include <fstream>
#include <system_error>

#include "core/values.h"
#include "settings/fspath.h"
#include "settings/settings.h"

namespace tv {

std::string joinPath(const std::string& dir, const std::string& name) { return pathText(fsPath(dir) / fsPath(name)); }

bool fileExists(const std::string& path) {
  std::error_code ec;
  auto st = std::filesystem::status(fsPath(path), ec);
  return !ec && std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

bool dirWritable(const std::string& dir) {
  auto probe = fsPath(joinPath(dir, "~tvn_write_test.tmp"));
  bool ok = false;
  {
    std::ofstream f(probe, std::ios::binary | std::ios::trunc);
    ok = f.is_open();
  }
  std::error_code ec;
  if (ok) std::filesystem::remove(probe, ec);
  return ok;
}

std::string iniPathIn(const std::string& exeDir, const std::string& appData) {
  const std::string local = joinPath(exeDir, "Tarvolin.ini");
  const std::string roamDir = joinPath(appData, "Tarvolin");
  const std::string roaming = joinPath(roamDir, "Tarvolin.ini");
  const bool localThere = fileExists(local);
  int writable = -1;  // asked once, and only when needed
  auto canWrite = [&] {
    if (writable < 0) writable = dirWritable(exeDir);
    return writable == 1;
  };
  if (localThere && canWrite()) return local;
  if (fileExists(roaming)) return roaming;
  if (canWrite()) return local;
  // A read-only installation: its file moves once into the application-data folder.
  std::error_code ec;
  std::filesystem::create_directories(fsPath(roamDir), ec);
  if (localThere) std::filesystem::copy_file(fsPath(local), fsPath(roaming), ec);
  return roaming;
}

std::string docsDirFrom(const std::string& shellDocs, const std::string& userProfile) {
  return shellDocs.empty() ? joinPath(userProfile, "Documents") : shellDocs;
}

std::string findFfmpegIn(const std::string& configured, const std::string& exeDir, const std::string& pathList,
                         char sep, const std::string& exeName) {
  if (!configured.empty() && fileExists(configured)) return configured;
  if (auto p = joinPath(exeDir, exeName); fileExists(p)) return p;
  std::string_view rest(pathList);
  while (true) {
    auto cut = rest.find(sep);
    auto dir = trimSpace(rest.substr(0, cut));
    if (!dir.empty()) {
      if (auto p = joinPath(std::string(dir), exeName); fileExists(p)) return p;
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return {};
}

}  // namespace tv
