// The configuration: the settings record with its printers, the INI store behind it, and the file's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/hacfg.h"
#include "core/ini.h"

namespace tv {

struct printer {
  std::string name;
  std::string ip;
  std::string code;  // secret: the LAN access code
  std::string serial;
  std::string model;
  int camType = 0;  // 0 auto, 1 single JPEG frames, 2 video stream
  int imgSrc = 0;   // 0 auto, 1 printer only, 2 Home Assistant only
  std::string haCam;
  int conn = 0;  // status source: 0 auto, 1 home network, 2 cloud, 3 Home Assistant
  bool camOn = false;
  bool stOn = false;
  bool coverOn = false;
  std::string haCover;
  std::string haLight;
};

printer newPrinter(std::string name);

// One printer of the cloud account, as the sign-in collects it from "DEV|" lines.
struct accDev {
  std::string serial, name, code, online, model;
};

struct settings {
  int overlay = 1;
  bool aspect = true;
  bool onTop = false;
  bool tray = true;
  int alpha = 255;
  bool notify = true;
  bool sound = true;
  bool studio = true;
  std::string snapDir;
  int fontAdd = 1;
  int x = -1, y = -1;
  int w = 560, h = 0;
  std::string token;  // secret
  std::string user;
  std::string email;
  std::string region = "Global";
  std::string haIn;
  std::string haOut;
  std::string haToken;  // secret
  bool haInsecure = false;
  std::string ffmpeg;
  std::vector<printer> prn;
  int active = 0;

  printer& cur() { return prn[size_t(active)]; }
  const printer& cur() const { return prn[size_t(active)]; }
  bool haConfigured() const;
  haCfg ha() const;
  settings clone() const { return *this; }

  void loadPrinters(iniStore& store);
  // A secret that cannot be protected is not written: its key keeps what it held only when that is the
  // same secret, and is emptied otherwise.
  void savePrinters(iniStore& store) const;
  void save(iniStore& store) const;
  void saveAccount(iniStore& store) const;
  void savePos(iniStore& store) const;
  int merge(const std::vector<accDev>& devices);
};

settings loadSettings(iniStore& store, const std::string& docsDir);

// Where the file lies, and the program's surroundings. The rules take the platform's values as
// parameters; the functions without them ask the system (sysPlacesNow).
std::string iniPath();
std::string iniPathIn(const std::string& exeDir, const std::string& appData);
std::string docsDir();
std::string docsDirFrom(const std::string& shellDocs, const std::string& userProfile);
std::string findFfmpeg(const std::string& configured);
// pathList is split at sep; exeName is "ffmpeg.exe" on Windows.
std::string findFfmpegIn(const std::string& configured, const std::string& exeDir, const std::string& pathList,
                         char sep, const std::string& exeName);

}  // namespace tv
