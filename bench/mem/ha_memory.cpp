// The peak working set of the Home Assistant status worker against a server whose messages are heavy:
// the sign-in messages carry a flat list of the given size, and every result comes after a number of
// results of that size for a request never made. Run by tools/bench-ha-memory.sh, which starts the
// test peers; prints the peak (VmHWM) and fails when it is above the limit.
//   tv_ha_memory <count> <size MiB> <limit MiB>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "core/conn.h"
#include "core/worker.h"
#include "homeassistant/status.h"

namespace {

using namespace tv;

// The peak resident set of this process so far, in KiB (Linux).
long peakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One request to the test peers (tests/peers/peerd.py), one JSON answer.
json ask(const connRef& c, const json& req) {
  if (c->write(req.dump() + "\n")) return nullptr;
  std::string got;
  uint8_t buf[4096];
  for (;;) {
    auto nl = got.find('\n');
    if (nl != std::string::npos) return json::parse(got.substr(0, nl), nullptr, false);
    auto r = c->read(buf);
    if (r.err) return nullptr;
    got.append(reinterpret_cast<char*>(buf), r.n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tv_ha_memory <count> <size MiB> <limit MiB>\n");
    return 2;
  }
  const int count = std::atoi(argv[1]);
  const long size = std::atol(argv[2]) << 20, limit = std::atol(argv[3]) << 10;
  const char* p = std::getenv("TV_PEERS_PORT");
  auto d = dialTcp({}, "127.0.0.1", p && *p ? std::atoi(p) : 47883, 5s);
  if (!d.c) {
    std::fprintf(stderr, "test peers not reachable: %s\n", d.err.text.c_str());
    return 2;
  }
  const std::string serial = "01S00C000000001";
  json h =
      ask(d.c, {{"cmd", "ha"}, {"token", "tok"}, {"serial", serial}, {"flood", {{"count", count}, {"size", size}}}});
  if (!h.value("ok", false)) {
    std::fprintf(stderr, "no Home Assistant: %s\n", h.dump().c_str());
    return 2;
  }
  const long before = peakKiB();
  haCfg cfg{{"http://127.0.0.1:" + std::to_string(h["port"].get<int>())}, "tok", false};
  drainEvents();
  auto w = startWorker("hs", [&](std::stop_token ctx, out o) { runHaStatus(ctx, o, serial, 0s, 0s, cfg); });
  bool status = false;
  std::string last;
  for (auto end = clock::now() + 300s; !status && clock::now() < end;) {
    for (auto& e : drainEvents()) {
      if (e.w != w || e.end) continue;
      last = e.line;
      status = status || e.line.rfind("STATUS|", 0) == 0;
      if (e.line.rfind("ERR|", 0) == 0) std::fprintf(stderr, "%s\n", e.line.c_str());
    }
    std::this_thread::sleep_for(10ms);
  }
  const long peak = peakKiB();
  w->stop();
  for (auto end = clock::now() + 10s; clock::now() < end;) {
    bool ended = false;
    for (auto& e : drainEvents()) ended = ended || (e.w == w && e.end);
    if (ended) break;
    std::this_thread::sleep_for(10ms);
  }
  std::printf(
      "Home Assistant stream, %d results of %ld MiB before each answer: peak working set %ld MiB (%ld MiB before)\n",
      count, size >> 20, peak >> 10, before >> 10);
  if (!status) {
    std::fprintf(stderr, "no status line; last line: %s\n", last.c_str());
    return 1;
  }
  return peak > limit ? 1 : 0;
}
