// The status worker: one MQTT connection at a time, a reader task that hands packets over, keep-alive
// pings and silence detection on the worker's own task, and a growing pause between attempts.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "printer/mqtt.h"
#include "printer/report.h"
#include "core/tls.h"

namespace tv {

namespace {

constexpr size_t queueCap = 16;

// Packets from the reader task to the worker; the failure that ended reading closes it.
struct pktQueue {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<mqttPkt> q;
  bool closed = false;  // the reader stopped; fail (or fault) says why
  bool done = false;    // the worker no longer takes packets
  ioErr fail;
  std::exception_ptr fault;  // the reader task itself failed; rethrown on the worker's task
};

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

struct mqttWorker {
  std::stop_token ctx;
  const out& o;
  const mqttCfg& cfg;
  duration silence;
  std::string rep, req;
  int attempts = 0;
  moment lastFull{};   // when a full report last arrived in answer to a request
  bool asked = false;  // a request went out on this connection and its answer is still due
  reportState rs;

  attemptEnd connectOnce();
  attemptEnd stream(const connRef& c, bufSource& src);
  bool handle(const mqttPkt& p, attemptEnd& res);
};

attemptEnd mqttWorker::connectOnce() {
  o.line("STATE|connecting");
  asked = false;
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
  // Asked again until a full report has come in answer: a request that never went out, or whose
  // answer never arrived, leaves the job, layers and AMS empty for the whole connection otherwise.
  if (since(lastFull, clock::now()) >= pushallEvery && !c->write(mqttPublishPkt(req, pushallPayload))) {
    asked = true;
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
      std::exception_ptr fault;
      try {
        r = mqttRead(src);
      } catch (...) {
        fault = std::current_exception();
      }
      std::unique_lock lk(q->mu);
      if (!fault && !r.err) {
        q->cv.wait(lk, [&] { return q->q.size() < queueCap || q->done; });
        if (q->done) return;
        try {
          q->q.push_back(std::move(r.p));
          q->cv.notify_all();
          continue;
        } catch (...) {
          fault = std::current_exception();
        }
      }
      q->fail = std::move(r.err);
      q->fault = fault;
      q->closed = true;
      q->cv.notify_all();
      return;
    }
  });
  // However the loop ends, also by a fault: stop taking packets and close, so that the reader's
  // pending read fails and it can be joined (a thread still running at unwinding ends the process).
  struct stopReader {
    const std::shared_ptr<pktQueue>& q;
    const connRef& c;
    std::thread& t;
    ~stopReader() {
      {
        std::lock_guard g(q->mu);
        q->done = true;
      }
      q->cv.notify_all();
      c->close();
      t.join();
    }
  } stopAtEnd{q, c, reader};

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
      if (q->fault) std::rethrow_exception(q->fault);
      // An end of the stream, also in the middle of a packet, is the peer closing.
      bool end = q->fail.k == netErr::eof || q->fail.k == netErr::truncated;
      res = ended(end ? "Verbindung geschlossen" : "Verbindung vom Drucker geschlossen");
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
  lk.unlock();
  if (ctx.stop_requested()) return {};
  return res;
}

bool mqttWorker::handle(const mqttPkt& p, attemptEnd& res) {
  if (cfg.inspect) cfg.inspect(p);
  if (p.typ == 0x90 && p.body.size() >= 3 && p.body[2] == 0x80) {
    res = ended("Abo abgelehnt - Seriennummer pruefen");
    return true;
  }
  if (p.typ != 0x30) return false;
  json report = parseJson(mqttPayload(p));
  bool full = asked && fullReport(report);
  if (report.is_discarded() || !rs.merge(std::move(report))) return false;
  if (full) {
    lastFull = clock::now();
    asked = false;
  }
  attempts = 0;
  std::string line = rs.statusLine();
  if (line != rs.lastOut) {
    o.line(line);
    rs.lastOut = std::move(line);
  }
  return false;
}

}  // namespace

duration mqttBackoff(int n) { return std::min<duration>(5s * (1 << std::clamp(n, 0, 4)), 60s); }

void runMqtt(std::stop_token ctx, out o, mqttCfg cfg) {
  if (cfg.serial.empty()) return o.err("Seriennummer fehlt (Einstellungen)");
  if (!cfg.pause) cfg.pause = sleepCtx;
  mqttWorker w{ctx,
               o,
               cfg,
               cfg.silenceTimeout == duration{0} ? duration(95s) : cfg.silenceTimeout,
               reportTopic(cfg.serial),
               requestTopic(cfg.serial)};
  while (!ctx.stop_requested()) {
    attemptEnd e = w.connectOnce();
    if (e.k == attemptEnd::forGood || ctx.stop_requested()) return;
    if (e.k == attemptEnd::msg) o.err(e.text);
    if (!cfg.pause(ctx, mqttBackoff(w.attempts++))) return;
  }
}

}  // namespace tv
