#include "printer/report.h"

#include <charconv>
#include <utility>

namespace tv {

namespace {

const json nullValue;

// Positions of the values in the line (see statusKeys) and what a report key touches.
// clang-format off
enum : uint32_t {
  fSt, fPct, fRem, fLay, fTlay, fNoz, fNozt, fBed, fBedt, fJob, fErr, fSpd, fCol, fFil, fSlot, fAms,
  fIp, fCam, fDual, fNozR, fNoztR, fNozL, fNoztL, fAct, fLight, fAmsl
};
// clang-format on
constexpr uint32_t bit(uint32_t f) { return uint32_t(1) << f; }
constexpr uint32_t trayFields = bit(fCol) | bit(fFil) | bit(fSlot) | bit(fAms) | bit(fAmsl);
constexpr uint32_t deviceFields = trayFields | bit(fNoz) | bit(fNozt) | bit(fBed) | bit(fBedt) | bit(fDual) |
                                  bit(fNozR) | bit(fNoztR) | bit(fNozL) | bit(fNoztL) | bit(fAct);

constexpr std::pair<std::string_view, uint32_t> plainKeyFields[] = {
    {"gcode_state", bit(fSt)},
    {"mc_percent", bit(fPct)},
    {"mc_remaining_time", bit(fRem)},
    {"layer_num", bit(fLay)},
    {"total_layer_num", bit(fTlay)},
    {"nozzle_temper", bit(fNoz)},
    {"nozzle_target_temper", bit(fNozt)},
    {"bed_temper", bit(fBed)},
    {"bed_target_temper", bit(fBedt)},
    {"subtask_name", bit(fJob)},
    {"print_error", bit(fErr)},
    {"spd_lvl", bit(fSpd)},
    {"lights_report", bit(fLight)},
};

uint32_t fieldsOf(std::string_view key) {
  for (const auto& [k, f] : plainKeyFields)
    if (k == key) return f;
  return 0;
}

const json& stAt(const reportState& r, std::string_view key) {
  auto it = r.st.find(key);
  return it == r.st.end() ? nullValue : it->second;
}

// Calls f for each element where a list is expected: a single value counts as a list of itself.
template <class F>
void eachOf(const json& v, F&& f) {
  if (v.is_array()) {
    for (const auto& e : v) f(e);
  } else if (!v.is_null() && !v.is_discarded()) {
    f(v);
  }
}

// The line is written straight into one buffer; these append what clean, num and itoa would return.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

void cleanTail(std::string& out, std::size_t from) {
  for (std::size_t i = from; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '|') out[i] = ' ';
  while (out.size() > from && isSpace(out.back())) out.pop_back();
  std::size_t i = from;
  while (i < out.size() && isSpace(out[i])) ++i;
  out.erase(from, i - from);
}

void appendClean(std::string& out, std::string_view text) {
  auto from = out.size();
  out += text;
  cleanTail(out, from);
}

void appendClean(std::string& out, const json& v) {
  if (v.is_string()) appendClean(out, std::string_view(v.get_ref<const std::string&>()));
  else if (!v.is_null() && !v.is_discarded()) out += clean(v);
}

void appendInt(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void appendNum(std::string& out, const json& v) {
  if (v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty())) return;
  if (auto i = toInt(v); i.ok) appendInt(out, i.n);
}

void appendNum(std::string& out, const std::optional<double>& v) {
  if (v) appendNum(out, json(*v));
}

void appendColour(std::string& out, const json& v) {
  if (v.is_string()) out += firstChars(v.get_ref<const std::string&>(), colourChars);
  else out += firstChars(toStr(v), colourChars);
}

// One AMS list entry: label, type with list separators blanked, colour, active mark.
void appendEntry(std::string& out, const json& tray, bool active) {
  out += ',';
  auto from = out.size();
  appendClean(out, at(tray, "tray_type"));
  for (auto i = from; i < out.size(); ++i)
    if (out[i] == ',' || out[i] == ';') out[i] = ' ';
  out += ',';
  appendColour(out, at(tray, "tray_color"));
  out += active ? ",1" : ",0";
}

// Units of a feed (see trayInfo), and the slot that means nothing is loaded.
constexpr int64_t htFirst = 128, htLast = 135, extSecond = 254, extMain = 255, noSlot = 255;

// Where the filament in use comes from: an AMS or AMS HT tray (unit and slot), an external spool (unit
// extMain or extSecond), or nothing (unit -1).
struct feedPos {
  int64_t unit = -1, slot = -1;
  bool tray() const { return unit >= 0 && unit <= htLast; }
  bool spool() const { return unit == extMain || unit == extSecond; }
  int64_t packed() const { return unit < 0 ? -1 : (unit << 8) + slot; }
};

feedPos unpack(int64_t f) {
  if (f < 0 || f > 0xFFFF) return {};
  const int64_t unit = f >> 8, slot = f & 0xFF;
  if (slot == noSlot) return {};
  if (unit <= htLast) return {unit, slot};
  if ((unit == extMain || unit == extSecond) && slot == 0) return {unit, 0};
  return {};
}

// The active extruder's feed on a two-extruder printer; otherwise tray_now, which counts AMS trays as
// unit * 4 + slot, names an AMS HT unit by its id, and gives 254 for the external spool, 255 for none.
feedPos feedNow(const reportState& r) {
  if (r.dual && (r.activeNoz == 0 || r.activeNoz == 1) && r.snow[r.activeNoz] >= 0) return unpack(r.snow[r.activeNoz]);
  const int64_t t = r.trayNow;
  if (t >= 0 && t < htFirst) return {t / 4, t % 4};
  if (t >= htFirst && t <= htLast) return {t, 0};
  if (t == 254) return {extMain, 0};
  return {};
}

// The label of an AMS unit in the list and in the "ams" value: its number from 1, or "HT" and the number
// of the AMS HT unit.
void appendUnit(std::string& out, int64_t uid) {
  if (uid < htFirst) {
    appendInt(out, uid + 1);
  } else {
    out += "HT";
    appendInt(out, uid - (htFirst - 1));
  }
}

// Printers with several external spools list them in vir_slot, each with its unit number as "id";
// without that list, vt_tray is the one external spool.
bool spoolMatches(const json& spool, int64_t unit) {
  auto id = toInt(at(spool, "id"));
  return id.ok && id.n == unit;
}

// The AMS list; with match given, also the lookup of the tray or spool in use in the same walk (the last
// matching one wins).
void appendAmsList(std::string& out, const reportState& r, feedPos f, const json** match = nullptr) {
  bool first = true;
  auto next = [&] {
    if (!first) out += ';';
    first = false;
  };
  eachOf(r.amsUnits, [&](const json& unit) {
    if (!unit.is_object()) return;
    int64_t uid = toInt(at(unit, "id")).n;  // 0 when missing
    eachOf(at(unit, "tray"), [&](const json& tray) {
      if (!tray.is_object()) return;
      auto tid = toInt(at(tray, "id"));
      const bool active = f.tray() && uid == f.unit && tid.n == f.slot;
      if (match && active && tid.ok) *match = &tray;
      next();
      appendUnit(out, uid);
      out += '.';
      appendInt(out, tid.n + 1);
      appendEntry(out, tray, active);
    });
  });
  auto spool = [&](const json& s, bool active) {
    if (match && active) *match = &s;
    if (toStr(at(s, "tray_type")).empty()) return;
    next();
    out += 'E';
    appendEntry(out, s, active);
  };
  if (r.vir.is_array()) {
    for (const auto& s : r.vir)
      if (s.is_object()) spool(s, f.spool() && spoolMatches(s, f.unit));
  } else if (r.vt.is_object()) {
    spool(r.vt, f.unit == extMain);
  }
}

// clean of the value's text form (toStr), as the tray and light lookups give it.
void appendCleanText(std::string& out, const json& v) {
  if (v.is_string()) appendClean(out, v);
  else appendClean(out, std::string_view(toStr(v)));
}

const json* chamberLight(const reportState& r) {
  const json* mode = nullptr;
  eachOf(stAt(r, "lights_report"), [&](const json& e) {
    if (!mode && e.is_object() && toStr(at(e, "node")) == "chamber_light") mode = &at(e, "mode");
  });
  return mode;
}

// A value of the report, moved out of it when the report is ours to take apart.
template <bool moving>
decltype(auto) take(std::conditional_t<moving, json&, const json&> v) {
  if constexpr (moving) return std::move(v);
  else return v;
}

template <bool moving, class J>
bool mergeInto(reportState& r, J& report) {
  if (!report.is_object()) return false;
  auto pit = report.find("print");
  if (pit == report.end() || !pit->is_object()) return false;
  for (auto& [k, value] : pit->template get_ref<std::conditional_t<moving, json::object_t&, const json::object_t&>>()) {
    const std::string_view key = k;
    if (key == "ams") {
      r.dirty |= trayFields;
      if (!value.is_object()) continue;
      if (auto it = value.find("ams"); it != value.end() && !it->is_null())
        r.amsUnits = it->is_array() ? json(take<moving>(*it)) : json::array({take<moving>(*it)});
      const json& tn = at(value, "tray_now");
      if (!tn.is_null() && !toStr(tn).empty())
        if (auto n = toInt(tn); n.ok) r.trayNow = n.n;
    } else if (key == "net") {
      r.dirty |= bit(fIp);
      bool found = false;
      eachOf(at(value, "info"), [&](const json& e) {
        auto ip = toInt(at(e, "ip"));
        auto bits = static_cast<uint32_t>(static_cast<uint64_t>(ip.n) & 0xFFFFFFFFu);
        if (found || !ip.ok || bits == 0) return;
        found = true;
        r.lanIP = itoa(bits & 0xFF) + "." + itoa((bits >> 8) & 0xFF) + "." + itoa((bits >> 16) & 0xFF) + "." +
                  itoa(bits >> 24);
      });
    } else if (key == "ipcam") {
      r.dirty |= bit(fCam);
      const json& url = at(value, "rtsp_url");
      if (!url.is_null()) r.rtsp = toStr(url);
    } else if (key == "device") {
      r.dirty |= deviceFields;
      const json& ext = at(value, "extruder");
      if (ext.is_object()) {
        std::size_t count = 0;
        eachOf(at(ext, "info"), [&](const json& e) {
          ++count;
          auto id = toInt(at(e, "id"));
          if (!id.ok || (id.n != 0 && id.n != 1)) return;
          if (auto t = toInt(at(e, "temp")); t.ok) {
            r.noz[id.n] = double(t.n & 0xFFFF);
            r.nozt[id.n] = double((t.n >> 16) & 0xFFFF);
          }
          if (auto s = toInt(at(e, "snow")); s.ok) r.snow[id.n] = s.n;
        });
        if (count > 1) r.dual = true;
        if (auto s = toInt(at(ext, "state")); s.ok) r.activeNoz = (s.n >> 4) & 0xF;
      }
      const json& bedInfo = at(at(value, "bed"), "info");
      if (bedInfo.is_object())
        if (auto t = toInt(at(bedInfo, "temp")); t.ok) r.bedDev = {double(t.n & 0xFFFF), double((t.n >> 16) & 0xFFFF)};
    } else if (key == "vt_tray") {
      r.dirty |= trayFields;
      if (value.is_object()) r.vt = take<moving>(value);
      else r.vt = nullptr;
    } else if (key == "vir_slot") {
      r.dirty |= trayFields;
      if (value.is_array()) r.vir = take<moving>(value);
      else if (value.is_object()) r.vir = json::array({take<moving>(value)});
      else r.vir = nullptr;
    } else {
      r.dirty |= fieldsOf(key);
      r.st.insert_or_assign(k, take<moving>(value));
    }
  }
  return true;
}

}  // namespace

bool reportState::merge(const json& report) { return mergeInto<false>(*this, report); }
bool reportState::merge(json&& report) { return mergeInto<true>(*this, report); }

trayInfo reportState::tray() const {
  trayInfo r;
  const feedPos f = feedNow(*this);
  r.feed = f.packed();
  const json* match = nullptr;
  std::string list;
  appendAmsList(list, *this, f, &match);
  if (match) {
    r.colour = toStr(at(*match, "tray_color"));
    r.type = toStr(at(*match, "tray_type"));
    if (f.spool()) {
      r.slot = "Ext";
    } else {
      r.slot = itoa(f.slot + 1);
      appendUnit(r.unit, f.unit);
    }
  }
  return r;
}

std::string reportState::light() const {
  const json* mode = chamberLight(*this);
  return mode ? toStr(*mode) : std::string();
}

std::string reportState::amsList(int64_t feed) const {
  std::string s;
  appendAmsList(s, *this, unpack(feed));
  return s;
}

// The same text as filling a map with the 26 values and passing it to statusLineFrom. Only the values
// that merge touched are rendered again; the AMS list is walked once for both the list and the lookup.
std::string reportState::statusLine() const {
  auto redo = [&](uint32_t f) -> std::string* {
    if (!(dirty & bit(f))) return nullptr;
    rendered[f].clear();
    return &rendered[f];
  };
  auto plainNum = [&](uint32_t f, std::string_view key) {
    if (auto* v = redo(f)) appendNum(*v, stAt(*this, key));
  };
  auto plainText = [&](uint32_t f, std::string_view key) {
    if (auto* v = redo(f)) appendClean(*v, stAt(*this, key));
  };
  if (dirty) {
    const bool dualAct = dual && (activeNoz == 0 || activeNoz == 1);
    plainText(fSt, "gcode_state");
    plainNum(fPct, "mc_percent");
    plainNum(fRem, "mc_remaining_time");
    plainNum(fLay, "layer_num");
    plainNum(fTlay, "total_layer_num");
    // A two-extruder printer reports the active extruder's values; the bed's own record beats the plain keys.
    if (auto* v = redo(fNoz)) dualAct ? appendNum(*v, noz[activeNoz]) : appendNum(*v, stAt(*this, "nozzle_temper"));
    if (auto* v = redo(fNozt))
      dualAct ? appendNum(*v, nozt[activeNoz]) : appendNum(*v, stAt(*this, "nozzle_target_temper"));
    if (auto* v = redo(fBed))
      bedDev.size() == 2 ? appendNum(*v, json(bedDev[0])) : appendNum(*v, stAt(*this, "bed_temper"));
    if (auto* v = redo(fBedt))
      bedDev.size() == 2 ? appendNum(*v, json(bedDev[1])) : appendNum(*v, stAt(*this, "bed_target_temper"));
    plainText(fJob, "subtask_name");
    plainNum(fErr, "print_error");
    plainNum(fSpd, "spd_lvl");
    if (dirty & trayFields) {
      const feedPos f = feedNow(*this);
      const json* tray = nullptr;
      std::string& amsl = rendered[fAmsl];
      amsl.clear();
      appendAmsList(amsl, *this, f, &tray);
      cleanTail(amsl, 0);
      for (uint32_t i : {fCol, fFil, fSlot, fAms}) rendered[i].clear();
      if (tray) {
        appendCleanText(rendered[fCol], at(*tray, "tray_color"));
        appendCleanText(rendered[fFil], at(*tray, "tray_type"));
        if (f.spool()) {
          rendered[fSlot] = "Ext";
        } else {
          appendInt(rendered[fSlot], f.slot + 1);
          appendUnit(rendered[fAms], f.unit);
        }
      }
    }
    if (auto* v = redo(fIp)) appendClean(*v, std::string_view(lanIP));
    if (auto* v = redo(fCam)) *v = rtsp == "disable" ? "off" : "";
    if (auto* v = redo(fDual)) *v = dual ? "1" : "";
    if (auto* v = redo(fNozR)) appendNum(*v, noz[0]);
    if (auto* v = redo(fNoztR)) appendNum(*v, nozt[0]);
    if (auto* v = redo(fNozL)) appendNum(*v, noz[1]);
    if (auto* v = redo(fNoztL)) appendNum(*v, nozt[1]);
    if (auto* v = redo(fAct); v && dual) appendInt(*v, activeNoz);
    if (auto* v = redo(fLight))
      if (const json* mode = chamberLight(*this)) appendCleanText(*v, *mode);
    dirty = 0;
  }
  std::size_t size = 6;
  for (std::size_t i = 0; i < statusKeys.size(); ++i) size += statusKeys[i].size() + 2 + rendered[i].size();
  std::string s;
  s.reserve(size);
  s += "STATUS";
  for (std::size_t i = 0; i < statusKeys.size(); ++i) {
    s += '|';
    s += statusKeys[i];
    s += '=';
    s += rendered[i];
  }
  return s;
}

}  // namespace tv
