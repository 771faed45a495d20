// The configuration: the settings record with its printers, the INI store behind it, and the file's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/camkind.h"
#include "core/hacfg.h"
#include "core/ini.h"

namespace tv {

// The user's choice of the road to a printer's status. Stored as its number ("StatusQuelle").
enum class connChoice : uint8_t { automatic, home, cloud, ha };
// Where a printer's picture may come from. Stored as its number ("Bildquelle").
enum class picSource : uint8_t { automatic, printer, ha };
// The status overlay over the picture. Stored as its number ("Overlay").
enum class overlayMode : uint8_t { off, compact, detailed };

// Camera connections open at once while the wall shows several printers (the active printer's counts).
inline constexpr int wallCamsDefault = 4;
inline constexpr int wallCamsMin = 1;
inline constexpr int wallCamsMax = 9;

struct printer {
  std::string name;
  std::string ip;
  std::string code;  // secret: the LAN access code
  std::string serial;
  std::string model;
  camKind camType = camKind::automatic;
  picSource imgSrc = picSource::automatic;
  std::string haCam;
  connChoice conn = connChoice::automatic;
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

// The longest time a printer is shown in turn (seconds).
inline constexpr int turnSecsMax = 3600;

struct settings {
  overlayMode overlay = overlayMode::compact;
  bool aspect = true;
  bool onTop = false;
  bool tray = true;
  int alpha = 255;
  bool notify = true;
  bool sound = true;
  bool studio = true;
  std::string snapDir;
  int fontAdd = 1;
  bool wall = false;               // the window shows every printer ("Alle Drucker")
  int wallCams = wallCamsDefault;  // the wall's bound on camera connections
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
  int videoFps = videoFpsDefault;  // pictures per second from video printers
  int turnSecs = 0;                // the single view shows each printing printer this long in turn; 0: off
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
