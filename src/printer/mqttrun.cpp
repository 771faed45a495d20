// The status worker: one MQTT connection at a time, a reader task that hands packets over, keep-alive
// pings and silence detection on the worker's own task, and a growing pause between attempts.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "printer/mqtt.h"
#include "printer/report.h"
#include "printer/tls.h"

namespace tv {

namespace {

constexpr size_t queueCap = 16;

// Packets from the reader task to the worker; the failure that ended reading closes it.
struct pktQueue {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<mqttPkt> q;
  bool closed = false;  // the reader stopped; fail says why
  bool done = false;    // the worker no longer takes packets
  ioErr fail;
};

struct attemptEnd {
  enum kind { quiet, msg, forGood } k = quiet;
  std::string text;
};
attemptEnd ended(std::string text) { return {attemptEnd::msg, std::move(text)}; }

struct mqttWorker {
  std::stop_token ctx;
  const out& o;
  const mqttCfg& cfg;
  duration silence;
  std::string rep, req;
  int attempts = 0;
  moment lastPushall{};
  reportState rs;

  attemptEnd connectOnce();
  attemptEnd stream(const connRef& c, bufSource& src);
  bool handle(const mqttPkt& p, attemptEnd& res);
};

attemptEnd mqttWorker::connectOnce() {
  o.line("STATE|connecting");
  auto t = openTLS(ctx, cfg.host, cfg.port, 8s, cfg.verify);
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
  c->setDeadline(clock::now() + 8s);
  if (auto e = c->write(mqttConnectPkt(cfg.user, cfg.pw))) return ctx.stop_requested() ? attemptEnd{} : ended(e.text);
  auto r = mqttRead(src);
  if (r.err) return ctx.stop_requested() ? attemptEnd{} : ended("Keine Antwort auf MQTT-Login");
  if (r.p.typ != 0x20 || r.p.body.size() < 2) return ended("Unerwartete Antwort auf MQTT-Login");
  int code = r.p.body[1];
  if (code == 4 || code == 5) {
    if (cfg.cloud) {
      o.line("ERR|AUTH|Bambu-Anmeldung abgelaufen oder ungültig - bitte neu anmelden");
      return {attemptEnd::forGood, ""};
    }
    return ended("MQTT-Login abgelehnt - Access Code pruefen");
  }
  if (code != 0) return ended("MQTT-Login abgelehnt (Code " + std::to_string(code) + ")");

  (void)c->write(mqttSubscribePkt(rep));
  moment now = clock::now();
  if (since(lastPushall, now) >= 300s) {
    (void)c->write(mqttPublishPkt(req, pushallPayload));
    lastPushall = now;
    rs = reportState{};
  }
  rs.lastOut.clear();
  c->setDeadline(moment{});
  o.line("STATE|connected");
  return stream(c, src);
}

attemptEnd mqttWorker::stream(const connRef& c, bufSource& src) {
  auto q = std::make_shared<pktQueue>();
  std::thread reader([q, &src] {
    for (;;) {
      mqttReadRes r;
      try {
        r = mqttRead(src);
      } catch (const std::exception& e) {
        r.err = {netErr::net, e.what()};
      }
      std::unique_lock lk(q->mu);
      if (r.err) {
        q->fail = std::move(r.err);
        q->closed = true;
        q->cv.notify_all();
        return;
      }
      q->cv.wait(lk, [&] { return q->q.size() < queueCap || q->done; });
      if (q->done) return;
      q->q.push_back(std::move(r.p));
      q->cv.notify_all();
    }
  });

  attemptEnd res;
  moment nextPing = clock::now() + cfg.pingEvery;
  moment silentAt = clock::now() + silence;
  std::unique_lock lk(q->mu);
  for (;;) {
    q->cv.wait_until(lk, ctx, std::min(nextPing, silentAt), [&] { return !q->q.empty() || q->closed; });
    if (ctx.stop_requested()) break;
    if (!q->q.empty()) {
      mqttPkt p = std::move(q->q.front());
      q->q.pop_front();
      q->cv.notify_all();
      silentAt = clock::now() + silence;
      lk.unlock();
      bool stop = handle(p, res);
      lk.lock();
      if (stop) break;
      continue;
    }
    if (q->closed) {
      res = ended(q->fail.k == netErr::eof ? "Verbindung geschlossen" : "Verbindung vom Drucker geschlossen");
      break;
    }
    moment now = clock::now();
    if (now >= silentAt) {
      res = ended("Keine Daten mehr vom Drucker");
      break;
    }
    if (now >= nextPing) {
      lk.unlock();
      c->setWriteDeadline(now + 8s);
      (void)c->write(mqttPingPkt);
      lk.lock();
      nextPing = now + cfg.pingEvery;
    }
  }
  q->done = true;
  q->cv.notify_all();
  lk.unlock();
  // Closing makes the reader's pending read fail, so it ends.
  c->close();
  reader.join();
  if (ctx.stop_requested()) return {};
  return res;
}

bool mqttWorker::handle(const mqttPkt& p, attemptEnd& res) {
  if (p.typ == 0x90 && p.body.size() >= 3 && p.body[2] == 0x80) {
    res = ended("Abo abgelehnt - Seriennummer pruefen");
    return true;
  }
  if (p.typ != 0x30) return false;
  json report = parseReport(mqttPayload(p));
  if (report.is_discarded() || !rs.merge(std::move(report))) return false;
  attempts = 0;
  std::string line = rs.statusLine();
  if (line != rs.lastOut) {
    o.line(line);
    rs.lastOut = std::move(line);
  }
  return false;
}

}  // namespace

void runMqtt(std::stop_token ctx, out o, mqttCfg cfg) {
  if (cfg.serial.empty()) return o.err("Seriennummer fehlt (Einstellungen)");
  mqttWorker w{ctx, o, cfg, cfg.silenceTimeout == duration{0} ? duration(95s) : cfg.silenceTimeout,
               reportTopic(cfg.serial), requestTopic(cfg.serial)};
  while (!ctx.stop_requested()) {
    attemptEnd e = w.connectOnce();
    if (e.k == attemptEnd::forGood || ctx.stop_requested()) return;
    if (e.k == attemptEnd::msg) o.err(e.text);
    duration wait = std::min<duration>(5s * (1 << std::min(w.attempts, 4)), 60s);
    w.attempts++;
    if (!sleepCtx(ctx, wait)) return;
  }
}

}  // namespace tv
