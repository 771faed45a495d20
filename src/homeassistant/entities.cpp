// The entity registry rules, the entity states and the status line built from them.
#include "homeassistant/entities.h"

#include <algorithm>
#include <cmath>

#include "core/patterns.h"

namespace tv {

namespace {

// Changes ASCII letters alone and keeps the length, so a position in the result is valid in the
// original too; mapRegistry relies on that.
std::string upper(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return r;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// U ends in "_" + S + "_AMS_" + unit + "_TRAY_" + digit (searched anywhere, the unit not empty): the
// unit and the digit. Scanned by hand: a unique id comes from the peer and can be long.
bool amsTray(std::string_view u, std::string_view s, std::string& unit, std::string& digit) {
  // With S "01S", the id "X1C_01S_AMS_7_TRAY_2" gives unit "7" and digit "2".
  constexpr std::string_view tray = "_TRAY_";
  // The length test comes first because back() needs a text that is not empty.
  if (u.size() < tray.size() + 1 || !isDigit(u.back())) return false;
  std::string_view head = u.substr(0, u.size() - 1);
  if (!head.ends_with(tray)) return false;
  head.remove_suffix(tray.size());
  const std::string prefix = "_" + std::string(s) + "_AMS_";
  auto p = head.find(prefix);
  // A prefix that reaches the end of head would leave an empty unit.
  if (p == std::string_view::npos || p + prefix.size() >= head.size()) return false;
  unit = std::string(head.substr(p + prefix.size()));
  digit = std::string(1, u.back());
  return true;
}

// U ends in "_" + S + "_EXTERNALSPOOL" + an optional digit + "_EXTERNAL_SPOOL".
bool extSpool(std::string_view u, std::string_view s, std::string& digit) {
  constexpr std::string_view tail = "_EXTERNAL_SPOOL";
  if (!u.ends_with(tail)) return false;
  u.remove_suffix(tail.size());
  // "…_EXTERNALSPOOL2_EXTERNAL_SPOOL" gives "2", and without a digit the result is empty. The
  // digit is written before the final test, so it means something only when the result is true.
  digit.clear();
  if (!u.empty() && isDigit(u.back())) {
    digit = std::string(1, u.back());
    u.remove_suffix(1);
  }
  return u.ends_with("_" + std::string(s) + "_EXTERNALSPOOL");
}

// A whole number as the home-network path writes one (num): rounded half away from zero, -0 as 0, and
// nothing beyond +-2^53, where a double no longer holds every whole number.
std::string whole(double x) { return num(json(x)); }

}  // namespace

std::map<std::string, std::string> haState::mapRegistry(const json& registry, std::string_view serial) {
  const std::string s = upper(serial);
  // States are stored under keys, so both maps start again together; loadStates then fills in the
  // values.
  keys.clear();
  vals.clear();
  std::map<std::string, std::string> found;
  const auto& known = rx().haEntityKeys;
  for (const json* e : listOf(registry)) {
    const json& platform = at(*e, "platform");
    if (!platform.is_string() || platform.get_ref<const std::string&>() != "bambu_lab") continue;
    const std::string uid = toStr(at(*e, "unique_id"));
    const std::string u = upper(uid);
    const std::string id = toStr(at(*e, "entity_id"));
    std::string unit, digit;
    if (u.starts_with(s + "_")) {
      // The serial is compared without regard to case, but the key is cut from the original text,
      // since known names are matched exactly. Serial "01s" and id "01S_bed_temp" give "bed_temp".
      std::string key = uid.substr(s.size() + 1);
      if (known.count(key)) {
        keys[id] = key;
        found[key] = id;
      }
    } else if (amsTray(u, s, unit, digit)) {
      keys[id] = "tray|" + unit + "|" + digit;
    } else if (extSpool(u, s, digit)) {
      keys[id] = "ext|" + digit;
    }
  }
  return found;
}

bool haState::apply(std::string_view entity, const json& state) { return apply(entity, json(state)); }

// True means that the entity is one of ours, even if there was nothing to drop. The attributes are
// moved out, so the caller must not use the state afterwards.
bool haState::apply(std::string_view entity, json&& state) {
  auto k = keys.find(entity);
  if (k == keys.end()) return false;
  if (!state.is_object()) {
    if (auto v = vals.find(k->second); v != vals.end()) vals.erase(v);
    return true;
  }
  haVal v;
  v.s = toStr(at(state, "state"));
  auto a = state.find("attributes");
  if (a != state.end() && a->is_object()) v.a = std::move(*a);
  vals.insert_or_assign(k->second, std::move(v));
  return true;
}

bool haState::onMessage(std::string_view raw) {
  // Cheap tests on the raw text come first, so that messages about foreign entities are not
  // decoded.
  if (raw.find("\"event\"") == std::string_view::npos) return false;
  std::string_view id = firstEntityId(raw);
  if (id.empty() || keys.find(id) == keys.end()) return false;
  json m = parseJson(raw);
  if (!m.is_object()) return false;
  auto ev = m.find("event");
  if (ev == m.end() || !ev->is_object()) return false;
  auto data = ev->find("data");
  if (data == ev->end() || !data->is_object()) return false;
  // The first id in the text merely opened the way; the id in the decoded event decides where the
  // state goes.
  std::string entity = toStr(at(*data, "entity_id"));
  auto ns = data->find("new_state");
  // A missing new_state is passed on as null, which makes apply drop the stored value.
  return apply(entity, ns == data->end() ? json() : std::move(*ns));
}

// The result points into raw and must not outlive it. Escapes are not resolved.
std::string_view firstEntityId(std::string_view raw) {
  constexpr std::string_view key = "\"entity_id\"";
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t from = 0;
  for (;;) {
    size_t p = raw.find(key, from);
    if (p == std::string_view::npos) return {};
    // Goes on behind this hit when it is no pair with a text value, or when the value is empty.
    from = p + 1;
    size_t i = p + key.size();
    while (i < raw.size() && space(raw[i])) i++;
    if (i >= raw.size() || raw[i] != ':') continue;
    i++;
    while (i < raw.size() && space(raw[i])) i++;
    if (i >= raw.size() || raw[i] != '"') continue;
    size_t start = ++i;
    size_t end = raw.find('"', start);
    if (end == std::string_view::npos) return {};  // no closing quote anywhere after: no match at all
    if (end > start) return raw.substr(start, end - start);
  }
}

std::string haState::text(std::string_view key) const {
  auto v = vals.find(key);
  if (v == vals.end() || v->second.s == "unknown" || v->second.s == "unavailable") return "";
  return v->second.s;
}

// A missing, unknown or unreadable value comes back with ok false, so callers can tell it from a
// real 0.
floatRes haState::num(std::string_view key) const {
  auto v = vals.find(key);
  if (v == vals.end()) return {};
  const std::string& s = v->second.s;
  if (s.empty() || s == "unknown" || s == "unavailable") return {};
  floatRes f = textFloat(s);
  if (!f.ok) return {};
  const json& unit = at(v->second.a, "unit_of_measurement");
  // 212 °F becomes 100. The unit is looked up on each call, since it belongs to the stored
  // attributes.
  if (unit.is_string() && unit.get_ref<const std::string&>() == "°F") f.n = (f.n - 32) * 5 / 9;
  return f;
}

std::string haState::numS(std::string_view key) const {
  floatRes f = num(key);
  return f.ok ? whole(f.n) : "";
}

std::string haState::minutes(std::string_view key) const {
  floatRes f = num(key);
  if (!f.ok) return "";
  // Cuts small fractions before scaling: 1.2504 h becomes 1.25 and so 75 minutes.
  double x = std::round(f.n * 1000) / 1000;
  auto v = vals.find(key);
  // The entry surely exists here, because num has just read a value from it.
  const json& unit = at(v->second.a, "unit_of_measurement");
  std::string u = unit.is_string() ? unit.get<std::string>() : "";
  // A missing or different unit counts as minutes. 90 s is 1.5 and is written as "2".
  if (u == "d") x *= 1440;
  else if (u == "h") x *= 60;
  else if (u == "s") x /= 60;
  return whole(x);
}

// Values without a usable state go in as empty text, while speed, the dual mark and the active
// filament are left out when they do not apply.
std::string haState::statusLine() const {
  statusMap m;
  m["st"] = clean(upper(text("print_status")));
  m["pct"] = numS("print_progress");
  m["rem"] = minutes("remaining_time");
  m["lay"] = numS("current_layer");
  m["tlay"] = numS("total_layers");
  m["noz"] = numS("nozzle_temp");
  m["nozt"] = numS("target_nozzle_temp");
  m["bed"] = numS("bed_temp");
  m["bedt"] = numS("target_bed_temp");
  m["job"] = clean(text("subtask_name"));
  static const std::map<std::string, std::string, std::less<>> speeds = {
      {"silent", "1"}, {"standard", "2"}, {"sport", "3"}, {"ludicrous", "4"}};
  if (auto sp = speeds.find(text("speed_profile")); sp != speeds.end()) m["spd"] = sp->second;
  m["ip"] = clean(text("ip_address"));
  // A stored entry is enough, even if its state is unknown, so a second nozzle does not vanish
  // along with its reading.
  if (vals.count("left_nozzle_temp")) m["dual"] = "1";
  m["nozR"] = numS("right_nozzle_temp");
  m["noztR"] = numS("right_target_nozzle_temp");
  m["nozL"] = numS("left_nozzle_temp");
  m["noztL"] = numS("left_target_nozzle_temp");
  std::string light = text("chamber_light");
  if (light.empty()) light = text("camera_light");
  m["light"] = clean(light);

  // Trays and external spools, in the bytewise order of their keys ("ext|" before "tray|").
  std::vector<std::string> units;  // AMS units in the order they first appear
  std::string trays, exts;
  bool haveActive = false;
  std::string aUnit, aSlot, aCol, aFil;
  for (auto it = vals.lower_bound("ext|"); it != vals.end(); ++it) {
    const std::string& key = it->first;
    const bool isTray = key.starts_with("tray|");
    if (!isTray && !key.starts_with("ext|")) {
      // Keys such as "ip_address" sort between the two groups and are skipped; a key behind the
      // tray group ends the walk.
      if (key > "tray|") break;
      continue;
    }
    const json& a = it->second.a;
    std::string type = isTrue(at(a, "empty")) ? "" : toStr(at(a, "type"));
    const std::string given = toStr(at(a, "color"));
    std::string_view hex = given;
    if (hex.starts_with("#")) hex.remove_prefix(1);
    const std::string colour(firstChars(hex, colourChars));
    const bool active = isTrue(at(a, "active"));
    // The list uses commas and semicolons as separators, so the type gets its own form for it; the
    // active filament below takes the type without that replacement.
    const std::string typeL = listSepReplacer(clean(type));
    if (isTray) {
      // Position 5 is just behind "tray|": "tray|7|2" gives unit "7" and slot "2".
      auto bar = key.find('|', 5);
      std::string unit = key.substr(5, bar - 5), slot = bar == std::string::npos ? "" : key.substr(bar + 1);
      auto u = std::find(units.begin(), units.end(), unit);
      // Units are numbered by first appearance, so "3" and "7" become 1 and 2. The number is taken
      // before push_back, which may invalidate the iterator u.
      size_t no = size_t(u - units.begin()) + 1;
      if (u == units.end()) units.push_back(unit);
      if (!trays.empty()) trays += ';';
      trays += std::to_string(no) + "." + slot + "," + typeL + "," + colour + "," + (active ? "1" : "0");
      // The last active entry wins. Trays come after spools in this order, so an active tray
      // replaces an active spool.
      if (active) {
        haveActive = true;
        aUnit = std::to_string(no);
        aSlot = slot;
        aCol = clean(colour);
        aFil = clean(type);
      }
    } else {
      // A spool without a type stays out of the list but can still be the active one.
      if (!type.empty()) {
        if (!exts.empty()) exts += ';';
        exts += "E," + typeL + "," + colour + "," + (active ? "1" : "0");
      }
      if (active) {
        haveActive = true;
        aUnit.clear();
        aSlot = "Ext";
        aCol = clean(colour);
        aFil = clean(type);
      }
    }
  }
  // Trays go first although the walk met the spools first, as in
  // "1.2,PLA,FF0000,1;E,PETG,00FF00,0".
  std::string amsl = trays;
  if (!exts.empty()) amsl += (amsl.empty() ? "" : ";") + exts;
  m["amsl"] = clean(amsl);
  if (haveActive) {
    m["ams"] = aUnit;
    m["slot"] = aSlot;
    m["col"] = aCol;
    m["fil"] = aFil;
  }
  return statusLineFrom(m);
}

}  // namespace tv
