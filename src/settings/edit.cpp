/*
 * Checks and normalises what is typed into a printer form and carries edits of a settings copy
 * back into the live settings. A form goes through prnStore into a printer, and formOf makes one
 * from a printer. While the copy is edited, prnAdd and prnRemove change its list together with
 * prnOrigins, which records the opened index each printer came from. takePrinters later uses those
 * origins to compare the opened, edited and live state of the same printer, so both must stay in
 * step.
 */
#include "settings/edit.h"

#include <algorithm>
#include <regex>

#include "core/patterns.h"
#include "core/values.h"
#include "settings/fields.h"

namespace tv {

namespace {

bool numericHost(std::string_view ip) {
  return std::all_of(ip.begin(), ip.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// Four groups of one to three digits, each 0..255.
bool ipv4(std::string_view ip) {
  // A trailing dot leaves an empty last group: "1.2.3." reaches i == size, which the <= lets
  // through, and is rejected there.
  int groups = 0;
  size_t i = 0;
  while (i <= ip.size()) {
    size_t dot = ip.find('.', i);
    std::string_view g = ip.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (g.empty() || g.size() > 3 || atoiDef(g, 256) > 255) return false;
    groups++;
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return groups == 4;
}

}  // namespace

int alphaIndex(int alpha) {
  for (size_t i = 0; i < alphaValues.size(); i++)
    if (alphaValues[i] == alpha) return int(i);
  return 0;
}

// Picks the first choice above secs, so turnChoices must ascend; at or beyond the largest it wraps
// to the first.
int turnChoiceNext(int secs) {
  for (int c : turnChoices)
    if (c > secs) return c;
  return turnChoices[0];
}

std::string turnText(int secs) { return secs <= 0 ? "aus" : std::to_string(secs) + " s"; }

int fpsNext(int fps) {
  for (int c : fpsChoices)
    if (c > fps) return c;
  return fpsChoices[0];
}

int regionIndex(std::string_view region) { return region == "China" ? 1 : 0; }

std::string normalIp(std::string_view typed) { return strip(typed); }

// settings::merge finds a printer by exact comparison of serials, so upper and lower case are
// evened out before storing.
std::string normalSerial(std::string_view typed) { return asciiUpper(strip(typed)); }

std::string hostError(std::string_view ip) {
  // An empty address is accepted; this also keeps it from numericHost, which is true for empty
  // text.
  if (ip.empty()) return {};
  if (!std::regex_match(ip.begin(), ip.end(), rx().reHostName)) return "err:IP-Adresse enthält ungültige Zeichen";
  // No host name consists of digits and dots only: such an address is meant as four numbers.
  if (numericHost(ip) && !ipv4(ip)) return "err:IP-Adresse ungültig (vier Zahlen von 0 bis 255)";
  return {};
}

// All checks come before the first assignment, so a rejected form leaves p unchanged. The model is
// not part of the form and stays. idx counts from 0 and only serves the default name: 2 gives
// "Drucker 3".
prnVerdict prnStore(const prnForm& f, int idx, printer& p) {
  const std::string ip = normalIp(f.ip), serial = normalSerial(f.serial), code = strip(f.code);
  if (auto e = hostError(ip); !e.empty()) return {e, ""};
  if (!serial.empty() && !std::regex_match(serial, rx().reSerialText))
    return {"", "err:Seriennummer: nur Buchstaben und Ziffern"};
  // Every way to the status needs the serial number. A printer with an access code is meant for the home
  // network; saved without the serial, its status would never come and nothing would say why.
  if (serial.empty() && !code.empty() && f.stOn) return {"", "err:Seriennummer fehlt"};
  std::string name(trimSpace(f.name));
  p.name = name.empty() ? "Drucker " + itoa(int64_t(idx) + 1) : name;
  p.ip = ip;
  p.serial = serial;
  p.code = code;
  p.conn = f.conn;
  p.imgSrc = f.imgSrc;
  p.camType = f.camType;
  p.haCam = f.haCam;
  p.haCover = f.haCover;
  p.camOn = f.camOn;
  p.stOn = f.stOn;
  p.coverOn = f.coverOn;
  return {};
}

prnForm formOf(const printer& p) {
  // Values are passed by position, so their order must follow prnForm's.
  return {p.name, p.ip, p.serial, p.code, p.conn, p.imgSrc, p.camType, p.haCam, p.haCover, p.camOn, p.stOn, p.coverOn};
}

// A text that differs between before and after replaces the typed one; the rest keeps unsaved
// typing. If only the code changed, a half-typed name survives. Choices and switches stay as
// typed.
prnForm formAfterMerge(const prnForm& typed, const printer& before, const printer& after) {
  prnForm f = typed;
  const prnForm was = formOf(before), now = formOf(after);
  auto take = [](std::string& into, const std::string& w, const std::string& n) {
    if (n != w) into = n;
  };
  take(f.name, was.name, now.name);
  take(f.ip, was.ip, now.ip);
  take(f.serial, was.serial, now.serial);
  take(f.code, was.code, now.code);
  take(f.haCam, was.haCam, now.haCam);
  take(f.haCover, was.haCover, now.haCover);
  return f;
}

std::string prnTitle(const settings& s, int idx) {
  const printer& p = s.prn[size_t(idx)];
  std::string t = p.name;
  if (!p.model.empty()) t += " · " + p.model;
  t += "   (" + itoa(int64_t(idx) + 1) + "/" + itoa(int64_t(s.prn.size()));
  if (idx == s.active) t += ", aktiv";
  return t + ")";
}

prnOrigins prnOrigins::of(const settings& s) {
  prnOrigins o;
  for (size_t i = 0; i < s.prn.size(); i++) o.from.push_back(int(i));
  return o;
}

void prnOrigins::removed(size_t idx) {
  if (idx < from.size()) from.erase(from.begin() + std::ptrdiff_t(idx));
}

int prnAdd(settings& work, prnOrigins& o) {
  // Pads the origins to the list's length before it grows, so the new entry lands at the new
  // printer's index.
  o.from.resize(work.prn.size(), -1);
  work.prn.push_back(newPrinter("Drucker " + itoa(int64_t(work.prn.size()) + 1)));
  o.added();
  return int(work.prn.size()) - 1;
}

bool prnRemove(settings& work, prnOrigins& o, int idx) {
  // The last remaining printer cannot be removed.
  if (work.prn.size() < 2 || idx < 0 || idx >= int(work.prn.size())) return false;
  o.from.resize(work.prn.size(), -1);
  work.prn.erase(work.prn.begin() + idx);
  o.removed(size_t(idx));
  // Keeps active on the same printer: with 2 active, removing 0 makes it 1, while removing 2
  // itself falls back to 0.
  if (idx == work.active) work.active = 0;
  else if (idx < work.active) work.active--;
  return true;
}

namespace {

// The dialog's rule of each field: the edited value, the live one, or the live one unless edited.
template <class Rec>
void takeFields(std::span<const fieldDef<Rec>> fields, Rec& into, const Rec& opened, const Rec& edited,
                const Rec& live) {
  for (const auto& f : fields) {
    switch (f.dialog) {
      case dialogRule::take:
        f.set(into, f.get(edited));
        break;
      case dialogRule::keepLive:
        f.set(into, keepLive(f.get(edited), f.get(opened), f.get(live)));
        break;
      case dialogRule::live:
        f.set(into, f.get(live));
        break;
    }
  }
}

}  // namespace

void takePrinters(settings& live, const settings& opened, const settings& edited, const prnOrigins& o) {
  std::vector<printer> prn = edited.prn;
  for (size_t i = 0; i < prn.size(); i++) {
    int k = o.at(i);
    // Printers without a usable origin, such as added ones, keep their edited values entirely.
    if (k < 0 || size_t(k) >= opened.prn.size() || size_t(k) >= live.prn.size()) continue;
    const printer &was = opened.prn[size_t(k)], &now = live.prn[size_t(k)];
    if (now.serial != was.serial) continue;  // another printer took that place meanwhile
    takeFields(printerFields(), prn[i], was, edited.prn[i], now);
  }
  // Example: printer 1 was active at opening, live switched to 2, and the dialog removed 0. The
  // origins are {1, 2} and the edited active is 0, whose origin 1 matches the opened one, so
  // live's 2 is found at index 1. If the live choice was removed, the edited one stands.
  int active = edited.active;
  if (o.at(size_t(edited.active)) == opened.active) {
    // The dialog left the active printer alone: the live choice stands, wherever that printer is now.
    for (size_t i = 0; i < prn.size(); i++)
      if (o.at(i) == live.active) active = int(i);
  }
  // Replaced only now, because the loop above reads the live printers by reference.
  live.prn = std::move(prn);
  live.active = active >= 0 && active < int(live.prn.size()) ? active : 0;
}

void takeSettings(settings& live, const settings& opened, const settings& edited) {
  // live is the target as well as a source, so its values are read from a copy.
  const settings now = live;
  takeFields(settingsFields(), live, opened, edited, now);
}

// Joins the active index and the fields marked conn into one text; comparing two such texts shows
// whether one of these values changed.
std::string connSig(const settings& s) {
  std::string r = itoa(s.active);
  for (const auto& f : settingsFields())
    if (f.conn) r += "|" + f.get(s);
  for (const auto& f : printerFields())
    if (f.conn) r += "|" + f.get(s.cur());
  return r;
}

}  // namespace tv
