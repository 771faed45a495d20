// Reading and writing the settings record, and folding in the account's printers.
#include <algorithm>
#include <climits>
#include <regex>

#include "core/patterns.h"
#include "core/values.h"
#include "settings/fields.h"
#include "settings/secret.h"
#include "settings/settings.h"

namespace tv {

namespace {

// A damaged count would otherwise make every start read (and every save write) billions of sections.
constexpr int64_t maxPrinters = 1000;
// Sections of printers that were removed are cleared this far beyond the list's end.
constexpr int64_t stalePrinterSections = 20;

std::string printerSection(int64_t number) { return "Drucker_" + itoa(number); }

int64_t readNum(iniStore& s, const char* sec, const char* key, int64_t def) {
  return atoiDef(s.get(sec, key, itoa(def)), def);
}

// True when every access code went into the file.
bool writePrinters(const settings& st, iniStore& s) {
  bool allStored = true;
  s.set("Allgemein", "Anzahl", itoa(int64_t(st.prn.size())));
  s.set("Allgemein", "Aktiv", itoa(int64_t(st.active) + 1));
  for (size_t i = 0; i < st.prn.size(); i++) {
    const std::string sec = printerSection(int64_t(i) + 1);
    for (const auto& f : printerFields()) allStored = writeField(f, s, sec, st.prn[i]) && allStored;
  }
  s.del("Anzeige", "Kamera");
  s.del("Anzeige", "Status");
  const int64_t n = int64_t(st.prn.size());
  for (int64_t k = n + 1; k <= n + stalePrinterSections; k++) s.del(printerSection(k), "");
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
  fieldCtx c;
  c.docsDir = docsDir;
  for (const auto& f : settingsFields()) readField(f, s, std::string(f.section), c, st);
  st.loadPrinters(s);
  return st;
}

void settings::loadPrinters(iniStore& s) {
  int64_t count = readNum(s, "Allgemein", "Anzahl", 0);
  if (count > maxPrinters) count = maxPrinters;
  fieldCtx c;
  c.camDefault = s.get("Anzeige", "Kamera", "1") != "0";
  c.statusDefault = s.get("Anzeige", "Status", "1") != "0";
  prn.clear();
  active = 0;
  int64_t wanted = 0;  // the stored active index, checked once the list is complete
  if (count != 0) {
    for (int64_t i = 1; i <= count; i++) {
      printer p = newPrinter("");
      c.number = int(i);
      for (const auto& f : printerFields()) readField(f, s, printerSection(i), c, p);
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
      p.conn = connChoice(std::clamp<int64_t>(readNum(s, "Verbindung", "Modus", 0), 0, int64_t(connChoice::ha)));
      p.camOn = c.camDefault;
      p.stOn = c.statusDefault;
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
  // The general fields and the account's, in the order of the table.
  for (const auto& f : settingsFields())
    if (f.group != fieldGroup::position) writeField(f, s, std::string(f.section), *this);
  savePrinters(s);
}

void settings::saveAccount(iniStore& s) const {
  for (const auto& f : settingsFields())
    if (f.group == fieldGroup::account) writeField(f, s, std::string(f.section), *this);
}

void settings::savePos(iniStore& s) const {
  for (const auto& f : settingsFields())
    if (f.group == fieldGroup::position) writeField(f, s, std::string(f.section), *this);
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
