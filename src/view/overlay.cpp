/*
 * Turns the engine's status values into the German texts, colours and numbers for the overlay, the
 * window title, the tray tooltip and the taskbar button. overlayFor and titleFor fetch the values
 * as text through engine::stv, name the state with stateInfo and turn the remaining minutes into a
 * clock time with minutesOf and etaText. Both return early while haveSt is false. amsChips works
 * apart from them on an amsl list, such as the one overlayFor passes on, and measures its labels
 * with the caller's function.
 */
#include "view/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

#include "core/patterns.h"
#include "engine/engine.h"

namespace tv {

namespace {

int64_t intOf(const std::string& text) { return toInt(json(text)).n; }

// Empty parts are kept, so field positions stay fixed: "a,,b" gives three parts and an empty text
// gives one empty part. The parts are views into s and must not outlive its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    auto at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

bool startsWith(std::string_view s, const std::regex& re) {
  return std::regex_search(s.begin(), s.end(), re, std::regex_constants::match_continuous);
}

bool localTime(std::time_t t, std::tm& out) {
  const std::tm* p = std::localtime(&t);  // user-interface thread only
  if (!p) return false;
  // Copied at once because localtime reuses one static buffer, and etaText needs two results side
  // by side.
  out = *p;
  return true;
}

bool sameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

std::string fmt2(const char* f, int a, int b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

}  // namespace

stateShow stateInfo(std::string_view st) {
  static const struct {
    std::string_view st, word;
    argb colour;
  } table[] = {
      {"", "–", col::muted},
      {"IDLE", "Bereit", col::muted},
      {"INIT", "Startet", col::amber},
      {"PREPARE", "Vorbereitung", col::amber},
      {"SLICING", "Slicing", col::amber},
      {"RUNNING", "Druckt", col::green},
      {"PAUSE", "Pausiert", col::amber},
      {"FINISH", "Fertig", col::blue},
      {"FAILED", "Abgebrochen", col::red},
      {"OFFLINE", "Offline", col::grey},
  };
  for (const auto& r : table)
    if (r.st == st) return {std::string(r.word), r.colour};
  // A state missing from the table appears as its own raw text.
  return {std::string(st), col::muted};
}

std::string speedText(std::string_view spd) {
  if (spd == "1") return "Leise";
  if (spd == "2") return "Standard";
  if (spd == "3") return "Sport";
  if (spd == "4") return "Ludicrous";
  return "";
}

std::string durText(int64_t m) {
  if (m < 60) return itoa(m) + " min";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld h %02d min", static_cast<long long>(m / 60), int(m % 60));
  return buf;
}

std::string etaText(double minutes, std::time_t now) {
  // Must come before llround, whose result is unspecified for infinite or far too large values.
  if (!(std::fabs(minutes) <= etaMaxMinutes)) return "";  // also not a number
  std::tm today{}, at{};
  if (!localTime(now, today) || !localTime(now + std::time_t(std::llround(minutes)) * 60, at)) return "";
  std::string time = fmt2("%02d:%02d", at.tm_hour, at.tm_min);
  if (sameDay(today, at)) return time;
  std::tm next = today;
  // mktime below carries an overshooting day into the next month: 31 October becomes day 32, then
  // 1 November.
  next.tm_mday += 1;
  next.tm_hour = 12;  // midday: a daylight-saving change cannot move it to another day
  // Makes mktime work out whether summer time applies on that day instead of taking over today's
  // flag.
  next.tm_isdst = -1;
  if (std::mktime(&next) != std::time_t(-1) && sameDay(next, at)) return "morgen " + time;
  return fmt2("%02d.%02d. ", at.tm_mday, at.tm_mon + 1) + time;
}

std::string etaText(double minutes) { return etaText(minutes, std::time(nullptr)); }

double minutesOf(const std::string& text) {
  floatRes r = toFloat(json(text));
  return r.ok ? r.n : 0;
}

argb colorFromBambu(std::string_view text) {
  if (text.size() < 6 || !startsWith(text, rx().reHexColour)) return 0;
  // Characters after the sixth are dropped: "FF8000FF" gives 0xFFFF8000. Black becomes 0xFF000000
  // and so stays distinct from 0, which means no colour.
  return 0xFF000000u | uint32_t(std::stoul(std::string(text.substr(0, 6)), nullptr, 16));
}

overlayView overlayFor(const engine& e, overlayMode mode, std::time_t wallNow) {
  overlayView v;
  if (!e.haveSt) {
    linkInfo st = e.statusEff();
    if (st.state == linkState::failed && !st.msg.empty()) v.errBadge = "Status: " + st.msg;
    return v;
  }
  v.haveSt = true;
  const std::string st = e.stv("st");
  stateShow info = stateInfo(st);
  v.word = info.word;
  v.active = engine::isActive(st);
  v.stale = e.since(e.stAt) > stStaleAfter;
  v.colour = v.stale ? col::grey : info.colour;
  const int64_t pct = intOf(e.stv("pct"));
  const std::string rem = e.stv("rem"), job = e.stv("job"), err = e.stv("err");
  // The text shows the percentage as reported; only v.progress is clamped.
  const std::string pctText = itoa(pct) + " %";

  // Kept apart from v.line because the layers go between the percentage and this text. RUNNING
  // with pct 42 and rem 125 at 10:00 gives "42 %   ·   Rest 2 h 05 min   ·   fertig 12:05".
  std::string tail;  // what follows the percentage of an active state
  if (v.active) {
    if (st == "RUNNING" && !rem.empty()) {
      tail += "   ·   Rest " + durText(intOf(rem));
      if (std::string eta = etaText(minutesOf(rem), wallNow); !eta.empty()) tail += "   ·   fertig " + eta;
    }
  } else if (mode == overlayMode::compact) {
    v.line = job.empty() ? "Kein Druck aktiv" : job;
  } else {
    v.line = st == "FINISH" ? "Druck beendet" : st == "FAILED" ? "Druck abgebrochen" : "Kein Druck aktiv";
  }
  // Applies to inactive states too, where the code follows the job name or the closing words. A
  // value of 255 is shown as 0x000000FF.
  if (!err.empty() && err != "0") {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(uint32_t(atoiDef(err, 0))));
    tail += std::string("   ·   Fehlercode ") + code;
  }
  if (v.stale) tail += "   ·   (veraltet)";
  if (v.active) {
    const std::string lay = e.stv("lay"), tlay = e.stv("tlay");
    bool layers = mode == overlayMode::detailed && !tlay.empty() && tlay != "0";
    v.line = pctText + (layers ? "   ·   Schicht " + lay + "/" + tlay : "") + tail;
  } else {
    v.line += tail;
  }
  // Clamped as 64 bits before narrowing to int, so a huge value cannot wrap. FINISH keeps its
  // reported percentage, while the other inactive states show an empty bar.
  v.progress = v.active || st == "FINISH" ? int(std::clamp<int64_t>(pct, 0, 100)) : 0;

  v.job = job.empty() ? "–" : job;
  auto pair = [&](const char* a, const char* b) { return e.stv(a) + "/" + e.stv(b); };
  const std::string bed = " °C     Bett " + pair("bed", "bedt") + " °C";
  // With two nozzles the line carries both temperature pairs and leaves out the speed profile.
  if (e.stv("dual") == "1") {
    v.temps = "Düse L " + pair("nozL", "noztL") + " · R " + pair("nozR", "noztR") + bed;
  } else {
    v.temps = "Düse " + pair("noz", "nozt") + bed;
    if (std::string spd = speedText(e.stv("spd")); !spd.empty()) v.temps += "     " + spd;
  }
  const std::string fil = e.stv("fil"), colour = e.stv("col"), slot = e.stv("slot"), ams = e.stv("ams");
  if (!fil.empty() || !colour.empty()) {
    v.filament = true;
    v.fil = fil;
    // The unit number appears only when it is not "1": ams "2" with slot "3" adds " · AMS 2/3",
    // ams "1" with slot "3" adds " · Slot 3".
    if (slot == "Ext") v.fil += " · extern";
    else if (!slot.empty() && !ams.empty() && ams != "1") v.fil += " · AMS " + ams + "/" + slot;
    else if (!slot.empty()) v.fil += " · Slot " + slot;
    v.filColour = colorFromBambu(colour);
  }
  v.amsl = e.stv("amsl");
  return v;
}

// Entries are separated by ";" and hold name, type, colour and in-use flag, separated by commas:
// "E,PLA,FF0000,1" becomes an active chip "Ext PLA" filled with 0xFFFF0000.
std::vector<amsChip> amsChips(std::string_view amsl, double x, double width, double s, const measureFn& measure) {
  std::vector<amsChip> chips;
  if (amsl.empty()) return chips;
  auto entries = split(amsl, ';');
  // Decided over the whole list before the loop: one name matching reAmsName keeps the leading
  // part of every name, otherwise the loop strips what reLeadNumber matches.
  bool multi =
      std::any_of(entries.begin(), entries.end(), [](std::string_view en) { return startsWith(en, rx().reAmsName); });
  const double c = 9 * s;
  double cx = x;
  for (std::string_view en : entries) {
    auto f = split(en, ',');
    // Also skips the empty entry that a trailing ";" leaves.
    if (f.size() < 4) continue;
    std::string name(f[0]);
    if (name == "E") {
      name = "Ext";
    } else if (!multi) {
      std::smatch m;
      if (std::regex_search(name, m, rx().reLeadNumber, std::regex_constants::match_continuous))
        name = name.substr(size_t(m.length(0)));
    }
    amsChip chip;
    chip.active = f[3] == "1";
    chip.label = name + " " + (f[1].empty() ? std::string("–") : std::string(f[1]));
    chip.labelW = measure(chip.label, chip.active);
    // The 14 * s gap after a chip does not count towards the fit. With s = 1, x = 0, width 100 and
    // labels 30 wide, a chip takes 43 and the next starts at 57; it ends exactly at 100 and still
    // fits.
    if (cx + c + 4 * s + chip.labelW > x + width) break;
    chip.x = cx;
    // An entry without a type gets the ring only, even if it carries a colour.
    chip.fill = f[1].empty() ? 0 : colorFromBambu(f[2]);
    cx += c + 4 * s + chip.labelW + 14 * s;
    chips.push_back(std::move(chip));
  }
  return chips;
}

titleView titleFor(const engine& e, std::time_t wallNow) {
  titleView v;
  const std::string name = e.s.prn.empty() ? std::string() : e.p().name;
  v.title = "Tarvolin – " + name;
  v.tip = "Tarvolin · " + name;
  if (!e.haveSt) return v;
  const std::string st = e.stv("st"), pct = e.stv("pct");
  const std::string word = stateInfo(st).word;
  if (!engine::isActive(st)) {
    v.tip += "\n" + word;
  } else {
    v.title += " – " + pct + " %";
    v.tip += "\n" + word + " " + pct + " %";
    if (const std::string rem = e.stv("rem"); st == "RUNNING" && !rem.empty()) {
      if (std::string eta = etaText(minutesOf(rem), wallNow); !eta.empty()) v.tip += "\nfertig " + eta;
    }
  }
  // An old status keeps its title and tooltip texts, but the taskbar button falls back to tbNone.
  if (e.since(e.stAt) < stStaleAfter) {
    if (st == "RUNNING") v.tbState = tbNormal;
    else if (st == "PAUSE") v.tbState = tbPaused;
    else if (st == "FAILED") v.tbState = tbError;
    else if (st == "INIT" || st == "PREPARE" || st == "SLICING") v.tbState = tbIndeterminate;
    if (v.tbState == tbNormal || v.tbState == tbPaused || v.tbState == tbError)
      v.tbValue = int(std::clamp<int64_t>(intOf(pct), 0, 100));
  }
  return v;
}

}  // namespace tv
