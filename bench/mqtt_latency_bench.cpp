// Latency of one status report through a real mosquitto: from the publish to the status line entering
// the event queue (the "mq" worker: reader task, queue, merge, rendering, posting), beside a plain
// subscriber that only reads the same messages. Target: median ratio at most 1.5. Needs the test peers
// (tools/bench.sh starts them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/worker.h"
#include "printer/mqtt.h"
#include "core/tls.h"

using namespace tv;

namespace {

constexpr int warmup = 50, measured = 1000;
const char* const code = "12345678";

// A line-based session with the test peers (tests/peers/peerd.py).
struct peers {
  connRef c;
  std::string pending;
  bool open() {
    const char* p = std::getenv("TV_PEERS_PORT");
    auto d = dialTcp({}, "127.0.0.1", p && *p ? std::atoi(p) : 47883, 5s);
    c = d.c;
    return c != nullptr;
  }
  json call(const json& req) {
    if (c->write(req.dump() + "\n")) return {};
    for (;;) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        json a = json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        return a;
      }
      uint8_t buf[4096];
      auto r = c->read(buf);
      if (r.err) return {};
      pending.append(reinterpret_cast<char*>(buf), r.n);
    }
  }
};

// A logged-in MQTT client of our own (codecs and TLS only, no worker).
connRef client(int port) {
  auto t = openTLS({}, "127.0.0.1", port, 8s, false);
  if (!t.c) return nullptr;
  if (t.c->write(mqttConnectPkt("bblp", code))) return nullptr;
  connSource src(*t.c);
  auto r = mqttRead(src);
  if (r.err || r.p.typ != 0x20 || r.p.body.size() < 2 || r.p.body[1] != 0) return nullptr;
  return t.c;
}

std::string report(int i) {
  char buf[2048];
  snprintf(
      buf, sizeof buf,
      R"({"print":{"gcode_state":"RUNNING","mc_percent":%d,"mc_remaining_time":%d,"layer_num":%d,)"
      R"("total_layer_num":2000,"nozzle_temper":219.8,"nozzle_target_temper":220,"bed_temper":54.9,)"
      R"("bed_target_temper":55,"subtask_name":"Benchy","print_error":0,"spd_lvl":2,"wifi_signal":"-48dBm",)"
      R"("ams":{"ams":[{"id":"0","humidity":"4","temp":"24.5","tray":[)"
      R"({"id":"0","tray_type":"PLA","tray_color":"000000FF"},{"id":"1","tray_type":"PLA","tray_color":"FF6A13FF"},)"
      R"({"id":"2"},{"id":"3","tray_type":"PETG","tray_color":"FFFFFFFF"}]}],"tray_now":"1"},)"
      R"("lights_report":[{"node":"chamber_light","mode":"on"}],"sequence_id":"%d"}})",
      i % 100, 2000 - i % 2000, i, i);
  return buf;
}

struct stamps {
  std::mutex mu;
  std::condition_variable cv;
  int lastSub = -1;
  moment subAt{};
  bool woke = false;
  moment wakeAt{};
};

double micros(duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_ReportToStatusLine(benchmark::State& state) {
  peers p;
  if (!p.open()) return state.SkipWithError("test peers not running (tools/bench.sh starts them)");
  json m = p.call({{"cmd", "mosq"}, {"code", code}});
  if (!m.value("ok", false)) return state.SkipWithError("mosquitto did not start");
  int port = m["port"];

  for (auto _ : state) {
    stamps s;
    connRef sub = client(port), pub = client(port);
    if (!sub || !pub) return state.SkipWithError("no client connection");
    drainEvents();
    setWakeFn([&s] {
      std::lock_guard g(s.mu);
      s.woke = true;
      s.wakeAt = clock::now();
      s.cv.notify_all();
    });
    mqttCfg cfg;
    cfg.host = "127.0.0.1";
    cfg.port = port;
    cfg.user = "bblp";
    cfg.pw = code;
    cfg.serial = "BENCH";
    workerRef w = startWorker("mq", [cfg](std::stop_token ctx, out o) { runMqtt(ctx, o, cfg); });

    // Wait for the worker's subscription: its "STATE|connected" line.
    bool connected = false;
    for (int k = 0; k < 500 && !connected; k++) {
      for (auto& e : drainEvents()) connected = connected || e.line == "STATE|connected";
      std::this_thread::sleep_for(10ms);
    }
    // The plain subscriber comes second, so that the broker's order of delivery does not favour it.
    (void)sub->write(mqttSubscribePkt(reportTopic("BENCH")));
    std::thread subReader([&] {
      bufSource src(*sub);
      for (;;) {
        auto r = mqttRead(src);
        if (r.err) return;
        if (r.p.typ != 0x30) continue;
        std::string_view pl = mqttPayload(r.p);
        auto at = pl.find("\"layer_num\":");
        if (at == std::string_view::npos) continue;
        int i = std::atoi(std::string(pl.substr(at + 12, 8)).c_str());
        std::lock_guard g(s.mu);
        s.lastSub = i;
        s.subAt = clock::now();
        s.cv.notify_all();
      }
    });

    {
      std::lock_guard g(s.mu);
      s.woke = false;
    }
    // Sends report i and waits until both the plain subscriber and the worker have it; false when one
    // of them did not within 5 s. Each report changes the layer, so each gives a new status line.
    auto roundTrip = [&](int i, bool keep, std::vector<double>& plain, std::vector<double>& worker) {
      moment t0 = clock::now();
      if (pub->write(mqttPublishPkt(reportTopic("BENCH"), report(i)))) return false;
      std::string want = "|lay=" + std::to_string(i) + "|";
      bool seen = false, got = false;
      std::unique_lock lk(s.mu);
      while (!(seen && got)) {
        if (!s.cv.wait_until(lk, t0 + 5s, [&] { return s.woke || (!got && s.lastSub == i); })) return false;
        if (!got && s.lastSub == i) {
          got = true;
          if (keep) plain.push_back(micros(s.subAt - t0));
        }
        if (s.woke) {
          s.woke = false;
          moment at = s.wakeAt;
          lk.unlock();
          for (auto& e : drainEvents())
            if (e.line.find(want) != std::string::npos) {
              seen = true;
              if (keep) worker.push_back(micros(at - t0));
            }
          lk.lock();
        }
      }
      return true;
    };
    std::vector<double> plain, worker;
    // The worker's subscription may still be on its way when it says it is connected.
    bool lost = true;
    for (int i = 0; i < 20 && connected && lost; i++) lost = !roundTrip(1'000'000 + i, false, plain, worker);
    for (int i = 0; i < warmup + measured && !lost; i++) lost = !roundTrip(i, i >= warmup, plain, worker);
    w->stop();
    setWakeFn(nullptr);
    sub->close();
    pub->close();
    subReader.join();
    if (lost || plain.empty() || worker.empty()) return state.SkipWithError("a report got lost");

    double pm = quantile(plain, 0.5), p99 = quantile(plain, 0.99);
    double wm = quantile(worker, 0.5), w99 = quantile(worker, 0.99);
    state.counters["plain_median_us"] = pm;
    state.counters["plain_p99_us"] = p99;
    state.counters["status_median_us"] = wm;
    state.counters["status_p99_us"] = w99;
    state.counters["ratio"] = wm / pm;
    std::printf(
        "%d reports: plain subscriber median %.0f us, p99 %.0f us; status line median %.0f us, p99 %.0f us;"
        " ratio median %.2f (target <= 1.5), p99 %.2f\n",
        measured, pm, p99, wm, w99, wm / pm, w99 / p99);
  }
}
BENCHMARK(BM_ReportToStatusLine)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
