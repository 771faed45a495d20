// The configuration: the settings record with its printers, the INI store behind it, and the file's place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/accdev.h"
#include "homeassistant/hacfg.h"

namespace tv {

// Key/value store behind the settings. An empty key in del removes the whole section.
struct iniStore {
  virtual ~iniStore() = default;
  virtual std::string get(const std::string& section, const std::string& key, const std::string& def) = 0;
  virtual void set(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual void del(const std::string& section, const std::string& key) = 0;
};

// The settings file through the Windows profile functions (Windows build only). A new file is created as
// UTF-16 so that any text survives the round trip.
struct winIni : iniStore {
  std::string file;
  explicit winIni(std::string path) : file(std::move(path)) {}
  std::string get(const std::string& section, const std::string& key, const std::string& def) override;
  void set(const std::string& section, const std::string& key, const std::string& value) override;
  void del(const std::string& section, const std::string& key) override;
};

// The same file format read and written by our own code, UTF-8: "[section]" headers and "key=value"
// lines. Names match without regard to ASCII case; the first section or key of a name counts. Lines it
// does not understand are kept as they are.
struct iniFile : iniStore {
  std::string file;
  explicit iniFile(std::string path) : file(std::move(path)) {}
  std::string get(const std::string& section, const std::string& key, const std::string& def) override;
  void set(const std::string& section, const std::string& key, const std::string& value) override;
  void del(const std::string& section, const std::string& key) override;
};

// What both stores write for a name or value: NUL and line breaks removed (a line break would start a
// new line in the file); a value with blanks or a quote at either end is put in quotes, because readers
// of the format trim blanks and drop one pair of enclosing quotes.
std::string iniName(std::string_view text);
std::string iniValue(std::string_view text);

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
// parameters; the functions without them ask the system.
std::string iniPath();
std::string iniPathIn(const std::string& exeDir, const std::string& appData);
bool fileExists(const std::string& path);
bool dirWritable(const std::string& dir);
std::string docsDir();
std::string docsDirFrom(const std::string& shellDocs, const std::string& userProfile);
std::string findFfmpeg(const std::string& configured);
// pathList is split at sep; exeName is "ffmpeg.exe" on Windows.
std::string findFfmpegIn(const std::string& configured, const std::string& exeDir, const std::string& pathList,
                         char sep, const std::string& exeName);
// Joins a folder and a name with the system's separator.
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace tv
