// The conversation: dial, sign in, registry, states, subscription, then events with pings, flushes and a
// silence watch. One reading task hands whole messages over through a small queue; only messages of
// the printers' own entities are decoded. One conversation carries one printer or several.
#include "homeassistant/status.h"

#include <algorithm>
#include <optional>

#include "core/queue.h"
#include "homeassistant/rest.h"
#include "homeassistant/ws.h"

namespace tv {

namespace {

constexpr duration dialLimit = 8s;     // dialling one address, the first message, the auth answer
constexpr duration listLimit = 30s;    // registry and state lists
constexpr duration subLimit = 15s;     // the subscription's result
constexpr duration turnLimit = 500ms;  // longest wait in the running loop; least spacing of event lines
constexpr size_t queueCap = 64;        // messages between the reading task and the conversation
// ... and their bytes: a server that sends large messages holds the reader back after a few (a larger
// message waits for an empty queue), not after 64 of up to 64 MiB each.
constexpr size_t queueBytes = 16u << 20;
constexpr int firstPingId = 11;
constexpr duration defaultPing = 30s, defaultSilence = 75s;

const std::string authRefused = "ERR|AUTH|Home-Assistant-Token ungültig";

// Messages from the reading task, its failed read last.
using msgQueue = boundedQueue<wsRecvRes>;
size_t msgBytes(const wsRecvRes& m) { return m.b.size(); }

struct convEnd {
  std::string err;    // the failure to post; empty: none
  bool stop = false;  // end the worker for good
};

// One message or none: the message's bytes, or the conversation's error.
struct got {
  bool msg = false;
  bytes raw;
  std::optional<convEnd> end;
  std::string_view text() const { return {reinterpret_cast<const char*>(raw.data()), raw.size()}; }
};

// One printer on the connection.
struct feed {
  std::string serial;
  std::string tag;    // what its lines begin with: "" alone, forSerial on a shared connection
  bool gone = false;  // Home Assistant does not know it: told once, then left out for the worker's life
  haState hs;         // rebuilt by every conversation
  std::string lastLine;
};

struct conversation {
  std::stop_token ctx;
  const out& o;
  std::vector<feed>& feeds;
  duration ping, silence;
  const haCfg& cfg;
  size_t& last;  // index of the last address that could be dialled

  wsRef ws;
  msgQueue q{queueCap, queueBytes, msgBytes};

  convEnd run();
  const std::string* dial(std::string& failure);
  convEnd talk(const std::string& base);
  std::optional<convEnd> signIn();
  std::optional<convEnd> loadEntities();
  std::optional<convEnd> loadStates();
  std::optional<convEnd> subscribe();
  convEnd follow();

  got receive(duration limit);
  std::optional<json> awaitResult(int id, duration limit, convEnd& end);
  void send(const json& msg) { (void)ws->writeText(msg.dump(-1, ' ', false, json::error_handler_t::replace)); }
  feed* owner(std::string_view entity);
  feed* eventOf(std::string_view raw);
  void post(feed& f, bool force);
  void postAll(bool force);
};

got conversation::receive(duration limit) {
  got g;
  wsRecvRes m;
  auto r = q.pop(m, ctx, clock::now() + limit);
  if (r == msgQueue::got::cancelled) {
    g.end = convEnd{};
    return g;
  }
  if (r == msgQueue::got::timeout) return g;
  // The failed read is the reader's last item; closed without it is not expected.
  if (r == msgQueue::got::closed || m.err) {
    g.end = convEnd{m.err.text == wsClosedText ? m.err.text : "Verbindung zu Home Assistant unterbrochen"};
    return g;
  }
  g.msg = true;
  g.raw = std::move(m.b);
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
    got g = receive(until - now);
    if (g.end) {
      end = *g.end;
      return std::nullopt;
    }
    if (!g.msg) continue;
    // Only the awaited result is decoded; anything else is looked at and dropped.
    msgHead h = peekHead(g.text());
    if (!h.object || h.type != "result" || h.id != double(id)) continue;
    json obj = parseJson(g.text());
    g.raw = {};
    if (!obj.is_object()) continue;
    if (isTrue(at(obj, "success"))) {
      auto r = obj.find("result");
      return r == obj.end() ? json() : std::move(*r);
    }
    end = {"Home Assistant lehnt ab: " + clean(at(at(obj, "error"), "message"))};
    return std::nullopt;
  }
}

// The printer whose entity this is, among those still followed.
feed* conversation::owner(std::string_view entity) {
  if (entity.empty()) return nullptr;
  for (auto& f : feeds)
    if (!f.gone && f.hs.keys.find(entity) != f.hs.keys.end()) return &f;
  return nullptr;
}

// The printer a running conversation's message may be about, by a scan that decodes nothing.
feed* conversation::eventOf(std::string_view raw) {
  if (raw.find("\"event\"") == std::string_view::npos) return nullptr;
  return owner(firstEntityId(raw));
}

void conversation::post(feed& f, bool force) {
  if (force) f.lastLine.clear();
  std::string line = f.hs.statusLine();
  if (line == f.lastLine) return;
  o.line(f.tag + line);
  f.lastLine = std::move(line);
}

void conversation::postAll(bool force) {
  for (auto& f : feeds)
    if (!f.gone) post(f, force);
}

convEnd conversation::run() {
  o.line("STATE|connecting");
  std::string failure;
  const std::string* base = dial(failure);
  if (!base) return ctx.stop_requested() ? convEnd{} : convEnd{"Home Assistant nicht erreichbar (" + failure + ")"};
  auto unwatch = closeOnCancel(ctx, [w = ws] { w->close(); });
  convEnd end;
  {
    // However the conversation ends, the connection is closed, which ends a pending read of the reader.
    readerTask<wsRecvRes> reader(
        q,
        [w = ws, inspect = cfg.inspect](wsRecvRes& m) {
          m = w->recv();
          if (inspect && !m.err) inspect({reinterpret_cast<const char*>(m.b.data()), m.b.size()});
          return !m.err;
        },
        [w = ws] { w->close(); });
    end = talk(*base);
  }
  unwatch();
  return ctx.stop_requested() ? convEnd{} : end;
}

// The addresses in turn, from the one that worked last: the first that answers becomes the last one and
// is returned. Null when none does (failure says why) or the worker was cancelled.
const std::string* conversation::dial(std::string& failure) {
  const size_t n = cfg.urls.size();
  for (size_t i = 0; i < n; i++) {
    size_t at = (last + i) % n;
    const std::string& base = cfg.urls[at];
    auto d = wsDial(ctx, base, "/api/websocket", cfg.insecure, dialLimit);
    if (ctx.stop_requested()) return nullptr;
    if (d.ws) {
      ws = d.ws;
      last = at;
      return &base;
    }
    failure = isCertErr(d.err) ? certMsg(base) : base + ": " + d.err.text;
  }
  return nullptr;
}

convEnd conversation::talk(const std::string& base) {
  if (auto end = signIn()) return *end;
  if (auto end = loadEntities()) return *end;
  if (auto end = loadStates()) return *end;
  if (auto end = subscribe()) return *end;
  o.line("STATE|connected");
  o.line("VIA|" + clean(base));
  postAll(false);
  return follow();
}

std::optional<convEnd> conversation::signIn() {
  got g = receive(dialLimit);
  if (g.end) return g.end;
  if (!g.msg || peekHead(g.text()).type != "auth_required") return convEnd{"Unerwartete Antwort von Home Assistant"};
  send(json{{"access_token", cfg.token}, {"type", "auth"}});
  g = receive(dialLimit);
  if (g.end) return g.end;
  const std::optional<std::string> type = g.msg ? peekHead(g.text()).type : std::nullopt;
  if (type == "auth_invalid") {
    o.line(authRefused);
    return convEnd{"", true};
  }
  if (type != "auth_ok") return convEnd{"Anmeldung bei Home Assistant fehlgeschlagen"};
  return std::nullopt;
}

// Each printer's entities from the registry, and the ones the supervisor takes into the settings. The
// conversation goes on while one printer is left.
std::optional<convEnd> conversation::loadEntities() {
  convEnd end;
  send(json{{"id", 1}, {"type", "config/entity_registry/list"}});
  auto registry = awaitResult(1, listLimit, end);
  if (!registry) return end;
  bool anyLeft = false;
  for (auto& f : feeds) {
    if (f.gone) continue;
    f.lastLine.clear();
    auto found = f.hs.mapRegistry(*registry, f.serial);
    if (!found.count("print_status")) {
      f.gone = true;
      f.hs = {};
      o.line(f.tag + "ERR|STOP|Drucker " + clean(f.serial) +
             " ist in Home Assistant nicht eingebunden (Integration ha-bambulab)");
      continue;
    }
    anyLeft = true;
    auto report = [&](const char* kind, std::initializer_list<const char*> keys) {
      for (const char* k : keys) {
        if (auto e = found.find(k); e != found.end()) {
          o.line(f.tag + "HAENT|" + kind + "|" + clean(e->second));
          return;
        }
      }
    };
    report("cam", {"camera", "p1p_camera"});
    report("cover", {"cover_image"});
    report("light", {"chamber_light", "camera_light"});
  }
  if (!anyLeft) return convEnd{"", true};
  return std::nullopt;
}

std::optional<convEnd> conversation::loadStates() {
  convEnd end;
  send(json{{"id", 2}, {"type", "get_states"}});
  auto states = awaitResult(2, listLimit, end);
  if (!states) return end;
  auto take = [&](json&& e) {
    std::string id = toStr(at(e, "entity_id"));
    if (feed* f = owner(id)) f->hs.apply(id, std::move(e));
  };
  if (states->is_array()) {
    for (auto& e : *states)
      if (!e.is_null()) take(std::move(e));
  } else if (!states->is_null()) {
    take(std::move(*states));
  }
  return std::nullopt;
}

std::optional<convEnd> conversation::subscribe() {
  convEnd end;
  nlohmann::ordered_json sub = {{"id", 3}, {"type", "subscribe_events"}, {"event_type", "state_changed"}};
  (void)ws->writeText(sub.dump());
  if (!awaitResult(3, subLimit, end)) return end;
  return std::nullopt;
}

// Running: events, a flush at most every turnLimit, a ping every ping interval, and a silence watch.
convEnd conversation::follow() {
  moment lastPing = clock::now(), lastMsg = lastPing, lastFlush = lastPing;
  int pingId = firstPingId;
  bool dirty = false;
  for (;;) {
    duration wait = turnLimit;
    if (dirty) wait = std::clamp<duration>(lastFlush + turnLimit - clock::now(), 1ms, turnLimit);
    got g = receive(wait);
    if (g.end) return *g.end;
    moment now = clock::now();
    if (g.msg) {
      lastMsg = now;
      if (feed* f = eventOf(g.text()); f && f->hs.onMessage(g.text())) dirty = true;
    }
    if (dirty && now - lastFlush >= turnLimit) {
      postAll(false);
      lastFlush = now;
      dirty = false;
    }
    if (now - lastPing >= ping) {
      send(json{{"id", pingId++}, {"type", "ping"}});
      lastPing = now;
      postAll(true);
      dirty = false;
    }
    if (now - lastMsg >= silence) return {"Keine Antwort mehr von Home Assistant"};
  }
}

}  // namespace

namespace {

// The SAX side of peekHead: keeps the top level's "type" and "id", under the depth bound of parseJson.
struct headSax {
  msgHead& h;
  int depth = 0;
  enum { other, type, id } next = other;  // the top-level member whose value comes next

  bool value() {
    next = other;
    return true;
  }
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t v) { return number(double(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return number(double(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return number(v); }
  bool number(double v) {
    if (depth == 1 && next == id) h.id = v;
    return value();
  }
  bool string(json::string_t& v) {
    if (depth == 1 && next == type) h.type = std::move(v);
    return value();
  }
  bool binary(json::binary_t&) { return value(); }
  bool key(json::string_t& k) {
    if (depth != 1) return true;
    next = k == "type" ? type : k == "id" ? id : other;
    if (next == type) h.type.reset();
    if (next == id) h.id.reset();
    return true;
  }
  bool start_object(std::size_t) {
    if (depth == 0) h.object = true;
    return open();
  }
  bool start_array(std::size_t) { return open(); }
  bool open() {
    next = other;
    return ++depth <= maxJsonDepth;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool close() {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

msgHead peekHead(std::string_view raw) {
  msgHead h;
  try {
    headSax sax{h};
    if (json::sax_parse(raw, &sax)) return h;
  } catch (...) {
  }
  return {};
}

namespace {

void runFeeds(std::stop_token ctx, const out& o, std::vector<feed> feeds, duration ping, duration silence,
              const haCfg& cfg, duration retry) {
  if (ping == duration{0}) ping = defaultPing;
  if (silence == duration{0}) silence = defaultSilence;
  size_t last = 0;
  while (!ctx.stop_requested()) {
    conversation c{ctx, o, feeds, ping, silence, cfg, last};
    convEnd end = c.run();
    if (end.stop || ctx.stop_requested()) return;
    if (!end.err.empty()) o.err(end.err);
    if (!sleepCtx(ctx, retry)) return;
  }
}

const std::string notSetUp = "ERR|STOP|Home Assistant nicht eingerichtet";
const std::string noSerial = "ERR|STOP|Seriennummer fehlt (Einstellungen)";

}  // namespace

void runHaStatus(std::stop_token ctx, out o, std::string serial, duration ping, duration silence, haCfg cfg,
                 duration retry) {
  if (cfg.urls.empty() || cfg.token.empty()) return o.line(notSetUp);
  if (serial.empty()) return o.line(noSerial);
  std::vector<feed> feeds(1);
  feeds[0].serial = std::move(serial);
  runFeeds(ctx, o, std::move(feeds), ping, silence, cfg, retry);
}

void runHaStatus(std::stop_token ctx, out o, std::vector<std::string> serials, duration ping, duration silence,
                 haCfg cfg, duration retry) {
  if (cfg.urls.empty() || cfg.token.empty()) return o.line(notSetUp);
  std::vector<feed> feeds;
  for (auto& s : serials) {
    if (s.empty()) continue;
    feed f;
    f.tag = forSerial(s);
    f.serial = std::move(s);
    feeds.push_back(std::move(f));
  }
  if (feeds.empty()) return o.line(noSerial);
  runFeeds(ctx, o, std::move(feeds), ping, silence, cfg, retry);
}

}  // namespace tv
