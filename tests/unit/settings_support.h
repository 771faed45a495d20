// Helpers for the settings tests: temporary folders, an in-memory store and stand-in protection.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <gtest/gtest.h>

#include "core/fspath.h"
#include "core/ini.h"
#include "settings/fields.h"
#include "settings/secret.h"
#include "settings/settings.h"

#ifdef _WIN32
#include <process.h>
#define TVT_PID _getpid()
#else
#include <unistd.h>
#define TVT_PID getpid()
#endif

namespace tvt {

// A fresh folder under the system's temporary folder, removed again at the end.
struct tempDir {
  std::filesystem::path path;
  explicit tempDir(const std::string& tag = "") {
    static std::atomic<int> n{0};
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "tvs-" + std::to_string(TVT_PID) + "-" + std::to_string(n++) +
                       (info ? std::string("-") + info->name() : "") + tag;
    for (char& c : name)
      if (c == '/') c = '_';
    path = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path);
  }
  ~tempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // The UTF-8 text of a path inside.
  std::string at(const std::string& name) const {
    auto s = (path / std::filesystem::path(std::u8string(name.begin(), name.end()))).u8string();
    return std::string(s.begin(), s.end());
  }
  std::string text() const { return at(""); }
};

inline std::filesystem::path u8p(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

inline std::string fileBytes(const std::string& p) {
  std::ifstream f(u8p(p), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void writeBytes(const std::string& p, const std::string& bytes) {
  std::ofstream f(u8p(p), std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Keys and sections without regard to ASCII case, like the file stores.
struct memIni : tv::iniStore {
  std::map<std::string, std::map<std::string, std::string>> data;
  int writes = 0;
  static std::string low(std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }
  std::string get(const std::string& s, const std::string& k, const std::string& def) override {
    auto a = data.find(low(s));
    if (a == data.end()) return def;
    auto b = a->second.find(low(k));
    return b == a->second.end() ? def : b->second;
  }
  void set(const std::string& s, const std::string& k, const std::string& v) override {
    writes++;
    data[low(s)][low(k)] = v;
  }
  void del(const std::string& s, const std::string& k) override {
    writes++;
    if (k.empty()) {
      data.erase(low(s));
    } else if (auto a = data.find(low(s)); a != data.end()) {
      a->second.erase(low(k));
      if (a->second.empty()) data.erase(a);
    }
  }
  bool hasSection(const std::string& s) const { return data.count(low(s)) > 0; }
};

inline const std::string absent =
    "\x01"
    "absent";
inline bool hasKey(tv::iniStore& st, const std::string& s, const std::string& k) {
  return st.get(s, k, absent) != absent;
}

// Stand-in protection for tests: a tag in front and every byte changed, so that the text never stands
// in clear. "other user" values carry another tag and do not unprotect.
struct fakeSeal {
  bool protectWorks = true;
  tv::protectHook oldP, oldU;
  fakeSeal() : oldP(tv::protectFn), oldU(tv::unprotectFn) {
    tv::protectFn = [this](const std::string& b) -> std::optional<std::string> {
      if (!protectWorks) return std::nullopt;
      std::string r = "TV";
      for (char c : b) r += char(c ^ 0x5A);
      return r;
    };
    tv::unprotectFn = [](const std::string& b) -> std::optional<std::string> {
      if (b.size() < 2 || b.compare(0, 2, "TV") != 0) return std::nullopt;
      std::string r;
      for (size_t i = 2; i < b.size(); i++) r += char(b[i] ^ 0x5A);
      return r;
    };
  }
  ~fakeSeal() {
    tv::protectFn = oldP;
    tv::unprotectFn = oldU;
  }
  fakeSeal(const fakeSeal&) = delete;
  fakeSeal& operator=(const fakeSeal&) = delete;
};

// Every field of the tables, by its value as text.
inline void expectSamePrinter(const tv::printer& a, const tv::printer& b) {
  for (const auto& f : tv::printerFields()) EXPECT_EQ(f.get(a), f.get(b)) << f.key;
}

inline void expectSame(const tv::settings& a, const tv::settings& b) {
  for (const auto& f : tv::settingsFields()) EXPECT_EQ(f.get(a), f.get(b)) << f.section << "/" << f.key;
  EXPECT_EQ(a.active, b.active);
  ASSERT_EQ(a.prn.size(), b.prn.size());
  for (size_t i = 0; i < a.prn.size(); i++) expectSamePrinter(a.prn[i], b.prn[i]);
}

// A record with every field away from its default, with texts that need more than one code page.
inline tv::settings unusual() {
  tv::settings s;
  s.overlay = tv::overlayMode::detailed;
  s.aspect = false;
  s.onTop = true;
  s.tray = false;
  s.alpha = 180;
  s.notify = false;
  s.sound = false;
  s.studio = false;
  s.snapDir = "C:\\Users\\Jürgen\\Bilder\\東京";
  s.fontAdd = 3;
  s.wall = true;
  s.wallCams = 2;
  s.x = -1200, s.y = 40, s.w = 800, s.h = 450;
  s.token = "cloud-token-äöü";
  s.user = "u_123";
  s.email = "jürgen@example.com";
  s.region = "China";
  s.haIn = "http://homeassistant.local:8123";
  s.haOut = " https://ha.example.com/ ";
  s.haToken = "eyJ0eXAiOiJKV1Qi.ha";
  s.haInsecure = true;
  s.ffmpeg = "D:\\Tools\\ffmpeg.exe";
  s.videoFps = 15;
  s.turnSecs = 30;
  tv::printer a = tv::newPrinter("Drucker Küche");
  a.ip = "192.168.1.20";
  a.code = "12345678";
  a.serial = "01P00A000000001";
  a.model = "P1S";
  a.camType = tv::camKind::jpeg;
  a.imgSrc = tv::picSource::ha;
  a.haCam = "camera.p1s_kamera";
  a.conn = tv::connChoice::ha;
  a.camOn = false;
  a.coverOn = false;
  a.haCover = "image.p1s_titelbild";
  a.haLight = "light.p1s_licht";
  tv::printer b = tv::newPrinter("\xF0\x9F\x96\xA8\xEF\xB8\x8F \"Werkstatt\" ");
  b.code = "87654321";
  b.stOn = false;
  s.prn = {a, b};
  s.active = 1;
  return s;
}

// A stored value protected "for another user".
inline std::string foreignSecret() { return "dpapi:58590102"; }

}  // namespace tvt
