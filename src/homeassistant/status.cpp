// The conversation: dial, auth, registry, states, subscription, then events with pings, flushes and a
// silence watch. One reading task hands whole messages over through a small queue; only messages of
// the printer's own entities are decoded.
#include "homeassistant/status.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "core/patterns.h"
#include "homeassistant/rest.h"
#include "homeassistant/ws.h"

namespace tv {

// ---------------------------------------------------------------- entities and their states

namespace {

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
  constexpr std::string_view tray = "_TRAY_";
  if (u.size() < tray.size() + 1 || !isDigit(u.back())) return false;
  std::string_view head = u.substr(0, u.size() - 1);
  if (!head.ends_with(tray)) return false;
  head.remove_suffix(tray.size());
  const std::string prefix = "_" + std::string(s) + "_AMS_";
  auto p = head.find(prefix);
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
  digit.clear();
  if (!u.empty() && isDigit(u.back())) {
    digit = std::string(1, u.back());
    u.remove_suffix(1);
  }
  return u.ends_with("_" + std::string(s) + "_EXTERNALSPOOL");
}

bool isTrue(const json& v) { return v.is_boolean() && v.get<bool>(); }

// A whole number without decimals; -0 is 0.
std::string whole(double x) {
  double r = std::round(x);  // halves away from zero
  if (r == 0) return "0";
  if (std::fabs(r) < 9007199254740992.0) return std::to_string(int64_t(r));
  return fmtNum(r);
}

}  // namespace

std::map<std::string, std::string> haState::mapRegistry(const json& registry, std::string_view serial) {
  const std::string s = upper(serial);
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
  if (raw.find("\"event\"") == std::string_view::npos) return false;
  std::string_view id = firstEntityId(raw);
  if (id.empty() || keys.find(id) == keys.end()) return false;
  json m = parseJson(raw);
  if (!m.is_object()) return false;
  auto ev = m.find("event");
  if (ev == m.end() || !ev->is_object()) return false;
  auto data = ev->find("data");
  if (data == ev->end() || !data->is_object()) return false;
  std::string entity = toStr(at(*data, "entity_id"));
  auto ns = data->find("new_state");
  return apply(entity, ns == data->end() ? json() : std::move(*ns));
}

std::string_view firstEntityId(std::string_view raw) {
  constexpr std::string_view key = "\"entity_id\"";
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t from = 0;
  for (;;) {
    size_t p = raw.find(key, from);
    if (p == std::string_view::npos) return {};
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

floatRes haState::num(std::string_view key) const {
  auto v = vals.find(key);
  if (v == vals.end()) return {};
  const std::string& s = v->second.s;
  if (s.empty() || s == "unknown" || s == "unavailable") return {};
  floatRes f = textFloat(s);
  if (!f.ok) return {};
  const json& unit = at(v->second.a, "unit_of_measurement");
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
  double x = std::round(f.n * 1000) / 1000;
  auto v = vals.find(key);
  const json& unit = at(v->second.a, "unit_of_measurement");
  std::string u = unit.is_string() ? unit.get<std::string>() : "";
  if (u == "d") x *= 1440;
  else if (u == "h") x *= 60;
  else if (u == "s") x /= 60;
  return whole(x);
}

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
      if (key > "tray|") break;
      continue;
    }
    const json& a = it->second.a;
    std::string type = isTrue(at(a, "empty")) ? "" : toStr(at(a, "type"));
    std::string colour = toStr(at(a, "color"));
    if (colour.starts_with("#")) colour.erase(0, 1);
    colour = colour.substr(0, 6);
    const bool active = isTrue(at(a, "active"));
    const std::string typeL = listSepReplacer(clean(type));
    if (isTray) {
      auto bar = key.find('|', 5);
      std::string unit = key.substr(5, bar - 5), slot = bar == std::string::npos ? "" : key.substr(bar + 1);
      auto u = std::find(units.begin(), units.end(), unit);
      size_t no = size_t(u - units.begin()) + 1;
      if (u == units.end()) units.push_back(unit);
      if (!trays.empty()) trays += ';';
      trays += std::to_string(no) + "." + slot + "," + typeL + "," + colour + "," + (active ? "1" : "0");
      if (active) {
        haveActive = true;
        aUnit = std::to_string(no);
        aSlot = slot;
        aCol = colour;
        aFil = clean(type);
      }
    } else {
      if (!type.empty()) {
        if (!exts.empty()) exts += ';';
        exts += "E," + typeL + "," + colour + "," + (active ? "1" : "0");
      }
      if (active) {
        haveActive = true;
        aUnit.clear();
        aSlot = "Ext";
        aCol = colour;
        aFil = clean(type);
      }
    }
  }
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

// ---------------------------------------------------------------- the conversation

namespace {

constexpr duration dialLimit = 8s;     // dialling one address, the first message, the auth answer
constexpr duration listLimit = 30s;    // registry and state lists
constexpr duration subLimit = 15s;     // the subscription's result
constexpr duration turnLimit = 500ms;  // longest wait in the running loop; least spacing of event lines
constexpr size_t queueCap = 64;        // messages between the reading task and the conversation
constexpr int firstPingId = 11;

const std::string authRefused = "ERR|AUTH|Home-Assistant-Token ungültig";

// Messages from the reading task; its first error closes it.
struct msgQueue {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<wsRecvRes> q;
  bool done = false;  // the conversation takes no more
};

struct convEnd {
  std::string err;    // the failure to post; empty: none
  bool stop = false;  // end the worker for good
};

// One message or none: the message's bytes, or the conversation's error.
struct got {
  bool msg = false;
  bytes raw;
  json obj;  // the message as a JSON object when asked for; null otherwise
  std::optional<convEnd> end;
  std::string_view text() const { return {reinterpret_cast<const char*>(raw.data()), raw.size()}; }
};

struct conversation {
  std::stop_token ctx;
  const out& o;
  const std::string& serial;
  duration ping, silence;
  const haCfg& cfg;
  size_t& last;  // index of the last address that could be dialled

  haState hs;
  wsRef ws;
  std::shared_ptr<msgQueue> q = std::make_shared<msgQueue>();
  std::string lastLine;

  convEnd run();
  convEnd talk(const std::string& base);
  got receive(duration limit, bool decode);
  std::optional<json> awaitResult(int id, duration limit, convEnd& end);
  void send(const json& msg) { (void)ws->writeText(msg.dump(-1, ' ', false, json::error_handler_t::replace)); }
  void post(bool force);
};

got conversation::receive(duration limit, bool decode) {
  got g;
  std::unique_lock lk(q->mu);
  bool any = q->cv.wait_for(lk, ctx, limit, [&] { return !q->q.empty(); });
  if (ctx.stop_requested()) {
    g.end = convEnd{};
    return g;
  }
  if (!any) return g;
  wsRecvRes m = std::move(q->q.front());
  q->q.pop_front();
  q->cv.notify_all();
  lk.unlock();
  if (m.err) {
    g.end = convEnd{m.err.text == wsClosedText ? m.err.text : "Verbindung zu Home Assistant unterbrochen"};
    return g;
  }
  g.msg = true;
  g.raw = std::move(m.b);
  if (decode) {
    g.obj = parseJson(g.text());
    if (!g.obj.is_object()) g.obj = nullptr;
  }
  return g;
}

std::optional<json> conversation::awaitResult(int id, duration limit, convEnd& end) {
  const moment until = clock::now() + limit;
  for (;;) {
    moment now = clock::now();
    if (now >= until) {
      end = {"Home Assistant antwortet nicht"};
      return std::nullopt;
    }
    got g = receive(until - now, true);
    if (g.end) {
      end = *g.end;
      return std::nullopt;
    }
    if (!g.msg || !g.obj.is_object()) continue;
    const json& idv = at(g.obj, "id");
    if (at(g.obj, "type") != "result" || !idv.is_number() || idv.get<double>() != id) continue;
    if (isTrue(at(g.obj, "success"))) {
      auto r = g.obj.find("result");
      return r == g.obj.end() ? json() : std::move(*r);
    }
    end = {"Home Assistant lehnt ab: " + clean(at(at(g.obj, "error"), "message"))};
    return std::nullopt;
  }
}

void conversation::post(bool force) {
  if (force) lastLine.clear();
  std::string line = hs.statusLine();
  if (line == lastLine) return;
  o.line(line);
  lastLine = std::move(line);
}

convEnd conversation::run() {
  o.line("STATE|connecting");
  const size_t n = cfg.urls.size();
  std::string failure;
  size_t used = 0;
  for (size_t i = 0; i < n && !ws; i++) {
    size_t at = (last + i) % n;
    const std::string& base = cfg.urls[at];
    auto d = wsDial(ctx, base, "/api/websocket", cfg.insecure, dialLimit);
    if (ctx.stop_requested()) return {};
    if (d.ws) {
      ws = d.ws;
      last = used = at;
      break;
    }
    failure = isCertErr(d.err) ? certMsg(base) : base + ": " + d.err.text;
  }
  if (!ws) return {"Home Assistant nicht erreichbar (" + failure + ")"};

  auto unwatch = closeOnCancel(ctx, [w = ws] { w->close(); });
  std::thread reader([q = q, w = ws] {
    for (;;) {
      wsRecvRes m;
      try {
        m = w->recv();
      } catch (const std::exception& e) {
        m.err = {netErr::net, e.what()};
      }
      std::unique_lock lk(q->mu);
      q->cv.wait(lk, [&] { return q->q.size() < queueCap || q->done; });
      if (q->done) return;
      bool failed = bool(m.err);
      q->q.push_back(std::move(m));
      q->cv.notify_all();
      if (failed) return;
    }
  });
  convEnd end = talk(cfg.urls[used]);
  {
    std::lock_guard g(q->mu);
    q->done = true;
    q->cv.notify_all();
  }
  ws->close();  // ends a pending read of the reader
  unwatch();
  reader.join();
  return ctx.stop_requested() ? convEnd{} : end;
}

convEnd conversation::talk(const std::string& base) {
  // Authentication.
  got g = receive(dialLimit, true);
  if (g.end) return *g.end;
  if (!g.msg || at(g.obj, "type") != "auth_required") return {"Unerwartete Antwort von Home Assistant"};
  send(json{{"access_token", cfg.token}, {"type", "auth"}});
  g = receive(dialLimit, true);
  if (g.end) return *g.end;
  const json& type = at(g.obj, "type");
  if (type == "auth_invalid") {
    o.line(authRefused);
    return {"", true};
  }
  if (type != "auth_ok") return {"Anmeldung bei Home Assistant fehlgeschlagen"};

  // The printer's entities.
  convEnd end;
  send(json{{"id", 1}, {"type", "config/entity_registry/list"}});
  auto registry = awaitResult(1, listLimit, end);
  if (!registry) return end;
  auto found = hs.mapRegistry(*registry, serial);
  registry.reset();
  if (!found.count("print_status")) {
    o.line("ERR|STOP|Drucker " + clean(serial) + " ist in Home Assistant nicht eingebunden (Integration ha-bambulab)");
    return {"", true};
  }
  auto report = [&](const char* kind, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      if (auto f = found.find(k); f != found.end()) {
        o.line(std::string("HAENT|") + kind + "|" + clean(f->second));
        return;
      }
    }
  };
  report("cam", {"camera", "p1p_camera"});
  report("cover", {"cover_image"});
  report("light", {"chamber_light", "camera_light"});

  send(json{{"id", 2}, {"type", "get_states"}});
  auto states = awaitResult(2, listLimit, end);
  if (!states) return end;
  if (states->is_array()) {
    for (auto& e : *states)
      if (!e.is_null()) hs.apply(toStr(at(e, "entity_id")), std::move(e));
  } else if (!states->is_null()) {
    hs.apply(toStr(at(*states, "entity_id")), std::move(*states));
  }
  states.reset();

  nlohmann::ordered_json sub = {{"id", 3}, {"type", "subscribe_events"}, {"event_type", "state_changed"}};
  (void)ws->writeText(sub.dump());
  if (!awaitResult(3, subLimit, end)) return end;

  o.line("STATE|connected");
  o.line("VIA|" + clean(base));
  post(false);

  // Running: events, a flush at most every turnLimit, a ping every ping interval, and a silence watch.
  moment lastPing = clock::now(), lastMsg = lastPing, lastFlush = lastPing;
  int pingId = firstPingId;
  bool dirty = false;
  for (;;) {
    duration wait = turnLimit;
    if (dirty) wait = std::clamp<duration>(lastFlush + turnLimit - clock::now(), 1ms, turnLimit);
    g = receive(wait, false);
    if (g.end) return *g.end;
    moment now = clock::now();
    if (g.msg) {
      lastMsg = now;
      if (hs.onMessage(g.text())) dirty = true;
    }
    if (dirty && now - lastFlush >= turnLimit) {
      post(false);
      lastFlush = now;
      dirty = false;
    }
    if (now - lastPing >= ping) {
      send(json{{"id", pingId++}, {"type", "ping"}});
      lastPing = now;
      post(true);
      dirty = false;
    }
    if (now - lastMsg >= silence) return {"Keine Antwort mehr von Home Assistant"};
  }
}

}  // namespace

void runHaStatus(std::stop_token ctx, out o, std::string serial, duration ping, duration silence, haCfg cfg,
                 duration retry) {
  if (cfg.urls.empty() || cfg.token.empty()) return o.line("ERR|STOP|Home Assistant nicht eingerichtet");
  if (serial.empty()) return o.line("ERR|STOP|Seriennummer fehlt (Einstellungen)");
  if (ping == duration{0}) ping = 30s;
  if (silence == duration{0}) silence = 75s;
  size_t last = 0;
  while (!ctx.stop_requested()) {
    conversation c{ctx, o, serial, ping, silence, cfg, last};
    convEnd end = c.run();
    if (end.stop || ctx.stop_requested()) return;
    if (!end.err.empty()) o.err(end.err);
    if (!sleepCtx(ctx, retry)) return;
  }
}

}  // namespace tv
