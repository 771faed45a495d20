// Reading and writing the settings record, and folding in the account's printers.
#include <climits>
#include <regex>

#include "core/patterns.h"
#include "core/values.h"
#include "settings/secret.h"
#include "settings/settings.h"

namespace tv {

namespace {

// A damaged count would otherwise make every start read (and every save write) billions of sections.
constexpr int64_t maxPrinters = 1000;

int64_t readNum(iniStore& s, const char* sec, const char* key, int64_t def) {
  return atoiDef(s.get(sec, key, itoa(def)), def);
}

int clampNum(int64_t v, int64_t lo, int64_t hi) { return int(v < lo ? lo : v > hi ? hi : v); }

int readInt(iniStore& s, const char* sec, const char* key, int64_t def) {
  return clampNum(readNum(s, sec, key, def), INT_MIN, INT_MAX);
}

// Flags of the settings themselves count only as "1"; the printer flags count unless "0".
bool readOn(iniStore& s, const char* sec, const char* key, const char* def) { return s.get(sec, key, def) == "1"; }

const char* flag(bool on) { return on ? "1" : "0"; }

// A secret that cannot be protected is never written in clear. What its key holds stays only when it is
// this very secret (protected at an earlier save, or plain from an older version); anything else is
// emptied, since after a printer was removed and the sections moved up it belongs to another printer.
// True when the key holds the secret afterwards.
bool putSecret(iniStore& s, const std::string& sec, const char* key, const std::string& text) {
  if (auto stored = secretEncode(text)) {
    s.set(sec, key, *stored);
    return true;
  }
  const std::string held = s.get(sec, key, "");
  if (!held.empty() && secretDecode(held) == text) return true;
  s.set(sec, key, "");
  return false;
}

// True when every access code went into the file.
bool writePrinters(const settings& st, iniStore& s) {
  bool allStored = true;
  s.set("Allgemein", "Anzahl", itoa(int64_t(st.prn.size())));
  s.set("Allgemein", "Aktiv", itoa(int64_t(st.active) + 1));
  for (size_t i = 0; i < st.prn.size(); i++) {
    const printer& p = st.prn[i];
    const std::string sec = "Drucker_" + itoa(int64_t(i) + 1);
    s.set(sec, "Name", p.name);
    s.set(sec, "IP", p.ip);
    allStored = putSecret(s, sec, "AccessCode", p.code) && allStored;
    s.set(sec, "Seriennummer", p.serial);
    s.set(sec, "Modell", p.model);
    s.set(sec, "Kameratyp", itoa(p.camType));
    s.set(sec, "Bildquelle", itoa(p.imgSrc));
    s.set(sec, "HAKamera", p.haCam);
    s.set(sec, "StatusQuelle", itoa(p.conn));
    s.set(sec, "KameraAn", flag(p.camOn));
    s.set(sec, "StatusAn", flag(p.stOn));
    s.set(sec, "Druckobjekt", flag(p.coverOn));
    s.set(sec, "HATitelbild", p.haCover);
    s.set(sec, "HALicht", p.haLight);
  }
  s.del("Anzeige", "Kamera");
  s.del("Anzeige", "Status");
  const int64_t n = int64_t(st.prn.size());
  for (int64_t k = n + 1; k <= n + 20; k++) s.del("Drucker_" + itoa(k), "");
  // Once every access code stands in the new layout, the old single-printer one (never read again) goes,
  // with the access code it may hold in clear.
  if (allStored) {
    s.del("Drucker", "");
    s.del("Verbindung", "");
    s.del("Konto", "Drucker");
  }
  return allStored;
}

}  // namespace

settings loadSettings(iniStore& s, const std::string& docsDir) {
  settings st;
  st.overlay = readInt(s, "Anzeige", "Overlay", 1);
  if (st.overlay < 0 || st.overlay > 2) st.overlay = 1;
  st.aspect = readOn(s, "Anzeige", "Seitenverhaeltnis", "1");
  st.onTop = readOn(s, "Fenster", "Vordergrund", "0");
  st.tray = readOn(s, "Fenster", "Infobereich", "1");
  st.alpha = readInt(s, "Fenster", "Deckkraft", 255);
  if (st.alpha < 100 || st.alpha > 255) st.alpha = 255;
  st.notify = readOn(s, "Meldungen", "Hinweis", "1");
  st.sound = readOn(s, "Meldungen", "Ton", "1");
  st.studio = readOn(s, "Fenster", "BambuStudioPause", "1");
  st.snapDir = s.get("Snapshots", "Ordner", docsDir + "\\Tarvolin");
  st.fontAdd = clampNum(readNum(s, "Anzeige", "Schrift", 1), 0, 3);
  st.x = readInt(s, "Fenster", "X", -1);
  st.y = readInt(s, "Fenster", "Y", -1);
  st.w = readInt(s, "Fenster", "W", 560);
  st.h = readInt(s, "Fenster", "H", 0);
  st.token = secretDecode(s.get("Konto", "Token", ""));
  st.user = s.get("Konto", "Benutzer", "");
  st.email = s.get("Konto", "EMail", "");
  st.region = s.get("Konto", "Region", "Global") == "China" ? "China" : "Global";
  st.haIn = s.get("HomeAssistant", "AdresseHeimnetz", "");
  st.haOut = s.get("HomeAssistant", "AdresseUnterwegs", "");
  st.haToken = secretDecode(s.get("HomeAssistant", "Token", ""));
  st.haInsecure = readOn(s, "HomeAssistant", "ZertifikatIgnorieren", "0");
  st.ffmpeg = s.get("Video", "Ffmpeg", "");
  st.loadPrinters(s);
  return st;
}

void settings::loadPrinters(iniStore& s) {
  int64_t count = readNum(s, "Allgemein", "Anzahl", 0);
  if (count > maxPrinters) count = maxPrinters;
  const bool camDef = s.get("Anzeige", "Kamera", "1") != "0";
  const bool stDef = s.get("Anzeige", "Status", "1") != "0";
  prn.clear();
  active = 0;
  int64_t wanted = 0;  // the stored active index, checked once the list is complete
  if (count != 0) {
    for (int64_t i = 1; i <= count; i++) {
      const std::string sec = "Drucker_" + itoa(i);
      printer p = newPrinter(s.get(sec, "Name", "Drucker " + itoa(i)));
      p.ip = s.get(sec, "IP", "");
      p.code = secretDecode(s.get(sec, "AccessCode", ""));
      p.serial = s.get(sec, "Seriennummer", "");
      p.model = s.get(sec, "Modell", "");
      p.camType = clampNum(readNum(s, sec.c_str(), "Kameratyp", 0), 0, 2);
      p.imgSrc = clampNum(readNum(s, sec.c_str(), "Bildquelle", 0), 0, 2);
      p.haCam = s.get(sec, "HAKamera", "");
      p.conn = clampNum(readNum(s, sec.c_str(), "StatusQuelle", 0), 0, 3);
      const std::string cam = s.get(sec, "KameraAn", "");
      p.camOn = cam.empty() ? camDef : cam != "0";
      const std::string st = s.get(sec, "StatusAn", "");
      p.stOn = st.empty() ? stDef : st != "0";
      p.coverOn = s.get(sec, "Druckobjekt", "1") != "0";
      p.haCover = s.get(sec, "HATitelbild", "");
      p.haLight = s.get(sec, "HALicht", "");
      prn.push_back(std::move(p));
    }
    wanted = readNum(s, "Allgemein", "Aktiv", 1);
    wanted = wanted == INT64_MIN ? -1 : wanted - 1;
  } else {
    // The older single-printer layout, converted once.
    const std::string ip = s.get("Drucker", "IP", "");
    const std::string serial = s.get("Drucker", "Seriennummer", "");
    const std::string code = secretDecode(s.get("Drucker", "AccessCode", ""));
    if (!ip.empty() || !serial.empty() || !code.empty()) {
      std::string name = s.get("Konto", "Drucker", "");
      printer p = newPrinter(name.empty() ? "Mein Drucker" : name);
      p.ip = ip;
      p.code = code;
      p.serial = serial;
      p.conn = clampNum(readNum(s, "Verbindung", "Modus", 0), 0, 3);
      p.camOn = camDef;
      p.stOn = stDef;
      prn.push_back(std::move(p));
      // Converted only when the access code can be protected in its new place; until then the old layout
      // stays as it is, still loads, and is converted at a later start. The write removes the old one.
      if (secretEncode(code)) writePrinters(*this, s);
    }
  }
  if (prn.empty()) prn.push_back(newPrinter("Mein Drucker"));
  active = wanted >= 0 && wanted < int64_t(prn.size()) ? int(wanted) : 0;
}

void settings::savePrinters(iniStore& s) const { writePrinters(*this, s); }

void settings::save(iniStore& s) const {
  s.set("Anzeige", "Overlay", itoa(overlay));
  s.set("Anzeige", "Seitenverhaeltnis", flag(aspect));
  s.set("Anzeige", "Schrift", itoa(fontAdd));
  s.set("Fenster", "Vordergrund", flag(onTop));
  s.set("Fenster", "Infobereich", flag(tray));
  s.set("Fenster", "Deckkraft", itoa(alpha));
  s.set("Fenster", "BambuStudioPause", flag(studio));
  s.set("Meldungen", "Hinweis", flag(notify));
  s.set("Meldungen", "Ton", flag(sound));
  s.set("Snapshots", "Ordner", snapDir);
  saveAccount(s);
  s.set("HomeAssistant", "AdresseHeimnetz", haIn);
  s.set("HomeAssistant", "AdresseUnterwegs", haOut);
  putSecret(s, "HomeAssistant", "Token", haToken);
  s.set("HomeAssistant", "ZertifikatIgnorieren", flag(haInsecure));
  s.set("Video", "Ffmpeg", ffmpeg);
  savePrinters(s);
}

void settings::saveAccount(iniStore& s) const {
  putSecret(s, "Konto", "Token", token);
  s.set("Konto", "Benutzer", user);
  s.set("Konto", "EMail", email);
  s.set("Konto", "Region", region);
}

void settings::savePos(iniStore& s) const {
  s.set("Fenster", "X", itoa(x));
  s.set("Fenster", "Y", itoa(y));
  s.set("Fenster", "W", itoa(w));
  s.set("Fenster", "H", itoa(h));
}

int settings::merge(const std::vector<accDev>& devices) {
  int added = 0;
  for (const accDev& d : devices) {
    printer* target = nullptr;
    for (auto& p : prn)
      if (p.serial == d.serial) target = &p;
    if (!target) {
      for (auto& p : prn) {
        if (p.ip.empty() && p.code.empty() && p.serial.empty()) {
          target = &p;
          break;
        }
      }
    }
    if (!target) {
      prn.push_back(newPrinter(d.name));
      target = &prn.back();
      added++;
    }
    target->serial = d.serial;
    if (target->name.empty() || std::regex_match(target->name, rx().reDefaultName)) target->name = d.name;
    if (!d.code.empty()) target->code = d.code;
    if (!d.model.empty()) target->model = d.model;
  }
  if (active < 0 || active >= int(prn.size())) active = 0;
  return added;
}

}  // namespace tv
