// Where the settings file lies, the documents folder and the ffmpeg search: the rules, with the
// platform's values passed in.
#include <system_error>

#include "core/fspath.h"
#include "core/places.h"
#include "core/values.h"
#include "settings/settings.h"

namespace tv {

std::string iniPath() { return iniPathIn(sysPlacesNow().exeDir, sysPlacesNow().appData); }

std::string docsDir() {
  const sysPlaces pl = sysPlacesNow();
  return docsDirFrom(pl.shellDocs, pl.userProfile);
}

std::string findFfmpeg(const std::string& configured) {
  const sysPlaces pl = sysPlacesNow();
  return findFfmpegIn(configured, pl.exeDir, pl.pathList, pl.pathSep, pl.ffmpegName);
}

// Order of choice: an existing file beside the program if that folder can be written, an existing
// one in the application data, a new one beside the program, and last the application data for a
// folder that is read-only.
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
  // Also finds the copy made below at an earlier start, so the copying is not repeated.
  if (fileExists(roaming)) return roaming;
  if (canWrite()) return local;
  // A read-only installation: its file moves once into the application-data folder.
  std::error_code ec;
  std::filesystem::create_directories(fsPath(roamDir), ec);
  // Errors go into ec instead of being thrown, and the path is returned either way. The file
  // beside the program stays where it is.
  if (localThere) std::filesystem::copy_file(fsPath(local), fsPath(roaming), ec);
  return roaming;
}

std::string docsDirFrom(const std::string& shellDocs, const std::string& userProfile) {
  return shellDocs.empty() ? joinPath(userProfile, "Documents") : shellDocs;
}

// Tries the configured file, then the program's folder, then each folder of pathList in order;
// empty when none has it.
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
    // Has to come before remove_prefix: npos + 1 wraps to 0, so the last entry would be searched
    // forever.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return {};
}

}  // namespace tv
