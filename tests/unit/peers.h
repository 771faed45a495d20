// A session with the test peers of tests/peers/peerd.py (started by ctest): the peers a test asks for
// live until the session ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/conn.h"
#include "core/values.h"

namespace tvt {

using tv::json;

// The access code that the peers' printer side (brokers, camera) accepts unless a test asks for another.
inline constexpr const char* accessCode = "12345678";

struct peerSession {
  tv::connRef c;
  std::string pending;

  static int port() {
    const char* p = std::getenv("TV_PEERS_PORT");
    return p && *p ? std::atoi(p) : 47883;
  }

  // Opens the session; the reason when the peers are not running.
  std::string open() {
    auto d = tv::dialTcp({}, "127.0.0.1", port(), std::chrono::seconds(5));
    if (!d.c)
      return "test peers not reachable on port " + std::to_string(port()) + " (" + d.err.text +
             "); ctest starts them, by hand: python3 tests/peers/peerd.py start";
    c = d.c;
    return "";
  }

  // How long an answer may take; the printer's fixed ports may be held by an end-to-end test for minutes.
  static constexpr std::chrono::seconds answerWait{60}, leaseWait{240};

  json call(const json& req, std::chrono::seconds wait = answerWait) {
    if (!c) return {{"ok", false}, {"error", "no session"}};
    if (auto e = c->write(req.dump() + "\n")) return {{"ok", false}, {"error", e.text}};
    c->setReadDeadline(tv::clock::now() + wait);
    for (;;) {
      auto nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return json::parse(line, nullptr, false);
      }
      uint8_t buf[4096];
      auto r = c->read(buf);
      if (r.err) return {{"ok", false}, {"error", r.err.text}};
      pending.append(reinterpret_cast<char*>(buf), r.n);
    }
  }

  // A request that must succeed.
  json need(const json& req, std::chrono::seconds wait = answerWait) {
    json a = call(req, wait);
    EXPECT_TRUE(a.value("ok", false)) << req.dump() << " -> " << a.dump();
    return a;
  }

  // The printer's fixed ports for this session alone, until it ends.
  void lease() { need({{"cmd", "lease"}}, leaseWait); }

  json log(int id) { return need({{"cmd", "log"}, {"id", id}})["log"]; }

  void close() {
    if (c) c->close();
    c.reset();
  }
  ~peerSession() { close(); }
};

// Base of every suite that uses peers.
struct peerTest : ::testing::Test {
  peerSession peers;
  void SetUp() override {
    std::string err = peers.open();
    if (!err.empty()) FAIL() << err;
  }
};

}  // namespace tvt
