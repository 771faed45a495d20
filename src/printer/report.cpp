#include "printer/report.h"

#include <utility>

#include "core/patterns.h"

namespace tv {

namespace {

const json nullValue;

// The DOM builder of the JSON library behind a depth guard: parsing itself is iterative, but copying,
// writing and comparing the result recurse once per level.
struct depthLimitedSax {
  using dom = nlohmann::detail::json_sax_dom_parser<json>;
  dom inner;
  int depth = 0;

  explicit depthLimitedSax(json& result) : inner(result, false) {}

  bool null() { return inner.null(); }
  bool boolean(bool v) { return inner.boolean(v); }
  bool number_integer(json::number_integer_t v) { return inner.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return inner.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return inner.number_float(v, s); }
  bool string(json::string_t& v) { return inner.string(v); }
  bool binary(json::binary_t& v) { return inner.binary(v); }
  bool key(json::string_t& v) { return inner.key(v); }
  bool start_object(std::size_t n) { return ++depth <= maxReportDepth && inner.start_object(n); }
  bool end_object() {
    --depth;
    return inner.end_object();
  }
  bool start_array(std::size_t n) { return ++depth <= maxReportDepth && inner.start_array(n); }
  bool end_array() {
    --depth;
    return inner.end_array();
  }
  bool parse_error(std::size_t pos, const std::string& tok, const nlohmann::detail::exception& e) {
    return inner.parse_error(pos, tok, e);
  }
};

const json& stAt(const reportState& r, std::string_view key) {
  auto it = r.st.find(key);
  return it == r.st.end() ? nullValue : it->second;
}

std::string optNum(const std::optional<double>& v) { return v ? num(json(*v)) : std::string(); }

// At most n characters of a UTF-8 text, never cutting one in half.
std::string firstChars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
}

// A value of the report, moved out of it when the report is ours to take apart.
template <bool moving>
decltype(auto) take(std::conditional_t<moving, json&, const json&> v) {
  if constexpr (moving)
    return std::move(v);
  else
    return v;
}

template <bool moving, class J>
bool mergeInto(reportState& r, J& report) {
  if (!report.is_object()) return false;
  auto pit = report.find("print");
  if (pit == report.end() || !pit->is_object()) return false;
  for (auto& [key, value] : pit->template get_ref<std::conditional_t<moving, json::object_t&, const json::object_t&>>()) {
    if (key == "ams") {
      if (!value.is_object()) continue;
      if (auto it = value.find("ams"); it != value.end() && !it->is_null())
        r.amsUnits = it->is_array() ? json(take<moving>(*it)) : json::array({take<moving>(*it)});
      const json& tn = at(value, "tray_now");
      if (!tn.is_null() && !toStr(tn).empty())
        if (auto n = toInt(tn); n.ok) r.trayNow = n.n;
    } else if (key == "net") {
      for (const json* e : listOf(at(value, "info"))) {
        auto ip = toInt(at(*e, "ip"));
        auto bits = static_cast<uint32_t>(static_cast<uint64_t>(ip.n) & 0xFFFFFFFFu);
        if (!ip.ok || bits == 0) continue;
        r.lanIP = itoa(bits & 0xFF) + "." + itoa((bits >> 8) & 0xFF) + "." + itoa((bits >> 16) & 0xFF) + "." +
                  itoa(bits >> 24);
        break;
      }
    } else if (key == "ipcam") {
      const json& url = at(value, "rtsp_url");
      if (!url.is_null()) r.rtsp = toStr(url);
    } else if (key == "device") {
      const json& ext = at(value, "extruder");
      if (ext.is_object()) {
        const json& info = at(ext, "info");
        auto list = listOf(info);
        for (const json* e : list) {
          auto id = toInt(at(*e, "id"));
          if (!id.ok || (id.n != 0 && id.n != 1)) continue;
          if (auto t = toInt(at(*e, "temp")); t.ok) {
            r.noz[id.n] = double(t.n & 0xFFFF);
            r.nozt[id.n] = double((t.n >> 16) & 0xFFFF);
          }
          if (auto s = toInt(at(*e, "snow")); s.ok) r.snow[id.n] = s.n;
        }
        if (list.size() > 1) r.dual = true;
        if (auto s = toInt(at(ext, "state")); s.ok) r.activeNoz = (s.n >> 4) & 0xF;
      }
      const json& bedInfo = at(at(value, "bed"), "info");
      if (bedInfo.is_object())
        if (auto t = toInt(at(bedInfo, "temp")); t.ok)
          r.bedDev = {double(t.n & 0xFFFF), double((t.n >> 16) & 0xFFFF)};
    } else if (key == "vt_tray") {
      if (value.is_object())
        r.vt = take<moving>(value);
      else
        r.vt = nullptr;
    } else {
      r.st.insert_or_assign(key, take<moving>(value));
    }
  }
  return true;
}

}  // namespace

json parseReport(std::string_view bytes) {
  try {
    json result;
    depthLimitedSax sax(result);
    if (!json::sax_parse(bytes, &sax)) return json::value_t::discarded;
    return result;
  } catch (...) {
    return json::value_t::discarded;
  }
}

bool reportState::merge(const json& report) { return mergeInto<false>(*this, report); }
bool reportState::merge(json&& report) { return mergeInto<true>(*this, report); }

trayInfo reportState::tray() const {
  trayInfo r;
  int64_t t = trayNow;
  if (dual && (activeNoz == 0 || activeNoz == 1) && snow[activeNoz] >= 0) {
    int64_t s = snow[activeNoz];
    t = (s & 3) + (s >> 8) * 4;
  }
  r.t = t;
  if (t == 254 && vt.is_object()) {
    r.colour = toStr(at(vt, "tray_color"));
    r.type = toStr(at(vt, "tray_type"));
    r.slot = "Ext";
  } else if (t >= 0 && t < 254 && !amsUnits.empty()) {
    for (const json* unit : listOf(amsUnits)) {
      if (!unit->is_object() || toInt(at(*unit, "id")).n != t / 4) continue;
      for (const json* tr : listOf(at(*unit, "tray"))) {
        if (!tr->is_object()) continue;
        auto id = toInt(at(*tr, "id"));
        if (!id.ok || id.n != t % 4) continue;
        r.colour = toStr(at(*tr, "tray_color"));
        r.type = toStr(at(*tr, "tray_type"));
        r.slot = itoa(t % 4 + 1);
        r.unit = itoa(t / 4 + 1);
      }
    }
  }
  return r;
}

std::string reportState::light() const {
  for (const json* e : listOf(stAt(*this, "lights_report")))
    if (e->is_object() && toStr(at(*e, "node")) == "chamber_light") return toStr(at(*e, "mode"));
  return "";
}

std::string reportState::amsList(int64_t t) const {
  std::string s;
  auto entry = [&](const std::string& label, const json& type, const json& colour, bool active) {
    if (!s.empty()) s += ';';
    s += label;
    s += ',';
    s += listSepReplacer(clean(type));
    s += ',';
    s += firstChars(toStr(colour), 6);
    s += active ? ",1" : ",0";
  };
  for (const json* unit : listOf(amsUnits)) {
    if (!unit->is_object()) continue;
    int64_t uid = toInt(at(*unit, "id")).n;  // 0 when missing
    std::string u = uid <= 127 ? itoa(uid + 1) : "HT" + itoa(uid - 127);
    for (const json* tr : listOf(at(*unit, "tray"))) {
      if (!tr->is_object()) continue;
      int64_t tid = toInt(at(*tr, "id")).n;
      entry(u + "." + itoa(tid + 1), at(*tr, "tray_type"), at(*tr, "tray_color"), uid < 128 && t == uid * 4 + tid);
    }
  }
  if (vt.is_object() && !toStr(at(vt, "tray_type")).empty())
    entry("E", at(vt, "tray_type"), at(vt, "tray_color"), t == 254);
  return s;
}

std::string reportState::statusLine() const {
  auto tr = tray();
  statusMap m;
  m["st"] = clean(stAt(*this, "gcode_state"));
  m["pct"] = num(stAt(*this, "mc_percent"));
  m["rem"] = num(stAt(*this, "mc_remaining_time"));
  m["lay"] = num(stAt(*this, "layer_num"));
  m["tlay"] = num(stAt(*this, "total_layer_num"));
  m["noz"] = num(stAt(*this, "nozzle_temper"));
  m["nozt"] = num(stAt(*this, "nozzle_target_temper"));
  m["bed"] = num(stAt(*this, "bed_temper"));
  m["bedt"] = num(stAt(*this, "bed_target_temper"));
  m["job"] = clean(stAt(*this, "subtask_name"));
  m["err"] = num(stAt(*this, "print_error"));
  m["spd"] = num(stAt(*this, "spd_lvl"));
  m["col"] = clean(tr.colour);
  m["fil"] = clean(tr.type);
  m["slot"] = tr.slot;
  m["ams"] = tr.unit;
  m["ip"] = clean(lanIP);
  m["cam"] = rtsp == "disable" ? "off" : "";
  m["dual"] = dual ? "1" : "";
  m["nozR"] = optNum(noz[0]);
  m["noztR"] = optNum(nozt[0]);
  m["nozL"] = optNum(noz[1]);
  m["noztL"] = optNum(nozt[1]);
  m["act"] = dual ? itoa(activeNoz) : "";
  m["light"] = clean(light());
  m["amsl"] = clean(amsList(tr.t));
  // A two-extruder printer reports the active extruder's values; the bed's own record beats the plain keys.
  if (dual && (activeNoz == 0 || activeNoz == 1)) {
    m["noz"] = optNum(noz[activeNoz]);
    m["nozt"] = optNum(nozt[activeNoz]);
  }
  if (!bedDev.empty()) {
    m["bed"] = num(json(bedDev[0]));
    m["bedt"] = num(json(bedDev[1]));
  }
  return statusLineFrom(m);
}

}  // namespace tv
