// The status worker: one MQTT connection at a time, a reader task that hands packets over, keep-alive
// pings and silence detection on the worker's own task, and a growing pause between attempts.
#include <algorithm>

#include "core/queue.h"
#include "printer/mqtt.h"
#include "printer/report.h"
#include "core/tls.h"

namespace tv {

namespace {

constexpr size_t queueCap = 16;     // packets between the reader task and the worker
constexpr duration dialTime = 8s;   // the TCP and TLS connection
constexpr duration loginTime = 8s;  // sending the login and its answer
constexpr duration writeTime = 8s;  // one ping
constexpr duration defaultSilence = 95s;
// Waits between attempts: doubling from the first up to the longest.
constexpr duration backoffFirst = 5s, backoffLongest = 60s;
constexpr int backoffDoublings = 4;
using pktQueue = boundedQueue<mqttReadRes>;

struct attemptEnd {
  enum kind { quiet, msg, forGood } k = quiet;
  std::string text;
};
attemptEnd ended(std::string text) { return {attemptEnd::msg, std::move(text)}; }

// The answer to the full-status request holds the whole status: the job state and the AMS unit list
// come together in it, never in the partial reports that follow changes.
bool fullReport(const json& report) {
  if (!report.is_object()) return false;
  auto p = report.find("print");
  if (p == report.end() || !p->is_object() || !p->contains("gcode_state")) return false;
  auto ams = p->find("ams");
  return ams != p->end() && ams->is_object() && ams->contains("ams");
}

// One printer's reports on the connection.
struct feed {
  std::string serial, rep, req;
  std::string tag;     // what its lines begin with: "" alone, forSerial on a shared connection
  moment lastFull{};   // when a full report last arrived in answer to a request
  bool asked = false;  // a request went out on this connection and its answer is still due
  reportState rs;
};

struct mqttWorker {
  std::stop_token ctx;
  const out& o;
  const mqttCfg& cfg;
  duration silence;
  std::vector<feed> feeds;
  bool shared = false;  // several printers: a refused subscription ends only that printer's feed
  int attempts = 0;

  attemptEnd connectOnce();
  attemptEnd stream(const connRef& c, bufSource& src);
  attemptEnd follow(pktQueue& q, const connRef& c);
  void ping(const connRef& c, moment now);
  bool handle(const mqttPkt& p, attemptEnd& res);
  feed* feedOf(const mqttPkt& p);
};

// How a connection ends whose reading failed.
attemptEnd readEnded(const ioErr& e) {
  // An end of the stream, also in the middle of a packet, is the peer closing.
  bool end = e.k == netErr::eof || e.k == netErr::truncated;
  return ended(end ? "Verbindung geschlossen" : "Verbindung vom Drucker geschlossen");
}

attemptEnd mqttWorker::connectOnce() {
  o.line("STATE|connecting");
  for (auto& f : feeds) f.asked = false;
  auto t = openTLS(ctx, cfg.host, cfg.port, dialTime, cfg.verify);
  if (!t.c) return t.cancelled ? attemptEnd{} : ended(t.err);
  connRef c = t.c;
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  struct closer {
    const connRef& c;
    std::function<void()>& unwatch;
    ~closer() {
      c->close();
      unwatch();
    }
  } closeAtEnd{c, unwatch};

  bufSource src(*c);
  c->setDeadline(clock::now() + loginTime);
  if (auto e = c->write(mqttConnectPkt(cfg.user, cfg.pw))) return ctx.stop_requested() ? attemptEnd{} : ended(e.text);
  auto r = mqttRead(src);
  if (r.err) return ctx.stop_requested() ? attemptEnd{} : ended("Keine Antwort auf MQTT-Login");
  if (r.p.typ != mqttConnack || r.p.body.size() < 2) return ended("Unerwartete Antwort auf MQTT-Login");
  int code = r.p.body[1];
  if (code == 4 || code == 5) {
    if (cfg.cloud) {
      o.line("ERR|AUTH|Bambu-Anmeldung abgelaufen oder ungültig - bitte neu anmelden");
      return {attemptEnd::forGood, ""};
    }
    return ended("MQTT-Login abgelehnt - Access Code pruefen");
  }
  if (code != 0) return ended("MQTT-Login abgelehnt (Code " + std::to_string(code) + ")");

  for (size_t i = 0; i < feeds.size(); i++) (void)c->write(mqttSubscribePkt(feeds[i].rep, uint16_t(i + 1)));
  // Asked again until a full report has come in answer: a request that never went out, or whose
  // answer never arrived, leaves the job, layers and AMS empty for the whole connection otherwise.
  for (auto& f : feeds) {
    if (since(f.lastFull, clock::now()) >= pushallEvery && !c->write(mqttPublishPkt(f.req, pushallPayload))) {
      f.asked = true;
      f.rs = reportState{};
    }
    f.rs.lastOut.clear();
  }
  c->setDeadline(moment{});
  o.line("STATE|connected");
  return stream(c, src);
}

attemptEnd mqttWorker::stream(const connRef& c, bufSource& src) {
  pktQueue q(queueCap);
  // However the attempt ends, also by a fault, the connection is closed, so that the reader's pending
  // read fails and the task can be joined.
  readerTask<mqttReadRes> reader(
      q,
      [&src](mqttReadRes& r) {
        r = mqttRead(src);
        return !r.err;
      },
      [c] { c->close(); });
  attemptEnd res = follow(q, c);
  return ctx.stop_requested() ? attemptEnd{} : res;
}

// Packets as they come, keep-alive pings and the silence watch, until the connection ends.
attemptEnd mqttWorker::follow(pktQueue& q, const connRef& c) {
  moment nextPing = clock::now() + cfg.pingEvery;
  moment silentAt = clock::now() + silence;
  for (;;) {
    mqttReadRes r;
    auto got = q.pop(r, ctx, std::min(nextPing, silentAt));
    if (got == pktQueue::got::cancelled) return {};
    // The failed read is the reader's last item; closed without it is not expected.
    if (got == pktQueue::got::closed || (got == pktQueue::got::item && r.err)) return readEnded(r.err);
    if (got == pktQueue::got::item) {
      silentAt = clock::now() + silence;
      attemptEnd res;
      if (handle(r.p, res)) return res;
      continue;
    }
    moment now = clock::now();
    if (now >= silentAt) return ended("Keine Daten mehr vom Drucker");
    if (now >= nextPing) {
      ping(c, now);
      nextPing = now + cfg.pingEvery;
    }
  }
}

void mqttWorker::ping(const connRef& c, moment now) {
  c->setWriteDeadline(now + writeTime);
  (void)c->write(mqttPingPkt);
}

feed* mqttWorker::feedOf(const mqttPkt& p) {
  if (!shared) return &feeds.front();
  std::string_view topic = mqttTopic(p);
  for (auto& f : feeds)
    if (f.rep == topic) return &f;
  return nullptr;
}

bool mqttWorker::handle(const mqttPkt& p, attemptEnd& res) {
  if (cfg.inspect) cfg.inspect(p);
  if (p.typ == mqttSuback && p.body.size() >= 3 && p.body[2] == mqttSubRefused) {
    if (!shared) {
      res = ended("Abo abgelehnt - Seriennummer pruefen");
      return true;
    }
    size_t id = (size_t(p.body[0]) << 8) | p.body[1];
    if (id >= 1 && id <= feeds.size()) o.line(feeds[id - 1].tag + "ERR|Abo abgelehnt - Seriennummer pruefen");
    return false;
  }
  if (p.typ != mqttPublish) return false;
  feed* f = feedOf(p);
  if (!f) return false;
  json report = parseJson(mqttPayload(p));
  bool full = f->asked && fullReport(report);
  if (report.is_discarded() || !f->rs.merge(std::move(report))) return false;
  if (full) {
    f->lastFull = clock::now();
    f->asked = false;
  }
  attempts = 0;
  std::string line = f->rs.statusLine();
  if (line != f->rs.lastOut) {
    o.line(f->tag + line);
    f->rs.lastOut = std::move(line);
  }
  return false;
}

}  // namespace

duration mqttBackoff(int n) {
  return std::min<duration>(backoffFirst * (1 << std::clamp(n, 0, backoffDoublings)), backoffLongest);
}

void runMqtt(std::stop_token ctx, out o, mqttCfg cfg) {
  if (cfg.serial.empty() && cfg.serials.empty()) return o.err("Seriennummer fehlt (Einstellungen)");
  if (!cfg.pause) cfg.pause = sleepCtx;
  mqttWorker w{ctx, o, cfg, cfg.silenceTimeout == duration{0} ? defaultSilence : cfg.silenceTimeout};
  w.shared = !cfg.serials.empty();
  for (const auto& serial : w.shared ? cfg.serials : std::vector<std::string>{cfg.serial}) {
    feed f;
    f.serial = serial;
    f.rep = reportTopic(serial);
    f.req = requestTopic(serial);
    if (w.shared) f.tag = forSerial(serial);
    w.feeds.push_back(std::move(f));
  }
  while (!ctx.stop_requested()) {
    attemptEnd e = w.connectOnce();
    if (e.k == attemptEnd::forGood || ctx.stop_requested()) return;
    if (e.k == attemptEnd::msg) o.err(e.text);
    if (!cfg.pause(ctx, mqttBackoff(w.attempts++))) return;
  }
}

}  // namespace tv
