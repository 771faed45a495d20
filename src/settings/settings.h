// The configuration: the settings record with its printers, the INI store behind it, and the file's place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cloud/account.h"
#include "homeassistant/hacfg.h"

namespace tv {

// Key/value store behind the settings. An empty key in del removes the whole section.
struct iniStore {
  virtual ~iniStore() = default;
  virtual std::string get(const std::string& section, const std::string& key, const std::string& def) = 0;
  virtual void set(const std::string& section, const std::string& key, const std::string& value) = 0;
  virtual void del(const std::string& section, const std::string& key) = 0;
};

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
  void savePrinters(iniStore& store) const;
  void save(iniStore& store) const;
  void saveAccount(iniStore& store) const;
  void savePos(iniStore& store) const;
  int merge(const std::vector<accDev>& devices);
};

settings loadSettings(iniStore& store, const std::string& docsDir);

}  // namespace tv
