// openTLS, testPort and the connections themselves against real TLS peers on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "peers.h"
#include "core/tls.h"
#include "support.h"

using namespace tv;
using tvt::json;

namespace {

struct TlsPeer : tvt::peerTest {
  // A TLS echo (or other) listener; returns its port and stores its id.
  int id = 0;
  int listen(json req) {
    req["cmd"] = req.value("cmd", "tls");
    json a = peers.need(req);
    id = a.value("id", 0);
    return a.value("port", 0);
  }
};
using ConnPeer = TlsPeer;

std::string echo(conn& c, const std::string& msg) {
  if (auto e = c.write(msg)) return "write: " + e.text;
  std::string got;
  while (got.size() < msg.size()) {
    uint8_t buf[256];
    auto r = c.read(buf);
    if (r.err) return "read: " + r.err.text;
    got.append(reinterpret_cast<char*>(buf), r.n);
  }
  return got;
}

template <class F>
double seconds(F&& f) {
  auto t0 = clock::now();
  f();
  return std::chrono::duration<double>(clock::now() - t0).count();
}

}  // namespace

TEST_F(TlsPeer, PrinterProfileAcceptsAnyCertificate) {
  for (const char* cert : {"good", "other", "expired"}) {
    int port = listen({{"mode", "echo"}, {"cert", cert}});
    auto t = openTLS({}, "127.0.0.1", port, 5s, false);
    ASSERT_TRUE(t) << cert << ": " << t.err;
    EXPECT_EQ(echo(*t.c, "ping"), "ping") << cert;
    t.c->close();
  }
}

TEST_F(TlsPeer, ServerNameOnlyForHostNames) {
  struct {
    const char* host;
    bool verify;
    json sni;
  } cases[] = {{"127.0.0.1", false, nullptr},
               {"localhost", false, "localhost"},
               {"127.0.0.1", true, nullptr},
               {"localhost", true, "localhost"}};
  for (auto& c : cases) {
    int port = listen({{"cmd", "tcp"}, {"mode", "hello"}});
    auto t = openTLS({}, c.host, port, 5s, c.verify);
    EXPECT_FALSE(t);  // the peer only reads the hello
    json hellos = peers.log(id)["hellos"];
    ASSERT_EQ(hellos.size(), 1u) << c.host;
    EXPECT_EQ(hellos[0]["sni"], c.sni) << c.host << " verify " << c.verify;
  }
}

TEST_F(TlsPeer, PrinterProfileOffersExactlyTheListedSuites) {
#ifdef _WIN32
  GTEST_SKIP() << "Wine's SChannel ignores every suite restriction (it always offers its fixed list)";
#endif
  int port = listen({{"cmd", "tcp"}, {"mode", "hello"}});
  (void)openTLS({}, "127.0.0.1", port, 5s, false);
  json hellos = peers.log(id)["hellos"];
  ASSERT_EQ(hellos.size(), 1u);
  std::vector<int> suites;
  for (auto& s : hellos[0]["suites"])
    if (s != 0x00FF) suites.push_back(s);  // the renegotiation signal is not a suite
  EXPECT_EQ(suites, std::vector<int>(printerSuites.begin(), printerSuites.end()));
  // TLS 1.3 and 1.2, nothing older.
  std::vector<int> versions = hellos[0]["versions"];
  EXPECT_EQ(versions, (std::vector<int>{0x0304, 0x0303}));
}

TEST_F(TlsPeer, Tls13AndTls12) {
  for (const char* v : {"1.3", "1.2"}) {
#ifdef _WIN32
    if (std::string(v) == "1.3") continue;  // Wine's SChannel has no TLS 1.3; real Windows 11 has
#endif
    int port = listen({{"mode", "echo"}, {"tls", v}});
    auto t = openTLS({}, "127.0.0.1", port, 5s, false);
    ASSERT_TRUE(t) << v << ": " << t.err;
    // Several round trips: TLS 1.3 tickets arrive after the handshake and must be taken in stride.
    for (int i = 0; i < 3; i++) EXPECT_EQ(echo(*t.c, "round " + std::to_string(i)), "round " + std::to_string(i));
    json hs = peers.log(id)["handshakes"];
    ASSERT_EQ(hs.size(), 1u);
    EXPECT_EQ(hs[0]["version"], std::string("TLSv") + v);
    t.c->close();
  }
}

TEST_F(TlsPeer, CloudProfileRejectsUntrustedCertificates) {
  // Self-signed for another name; for the right name from an authority the system does not know, alone
  // and with that authority's root; self-signed for the right name. (The test root of "good" is trusted
  // in the Windows tests' run.)
  for (const char* cert : {"other", "unknownca", "unknownchain", "selfsigned"}) {
    int port = listen({{"mode", "echo"}, {"cert", cert}});
    auto t = openTLS({}, "localhost", port, 5s, true);
    EXPECT_FALSE(t) << cert;
    std::string prefix = "TLS-Handshake mit localhost:" + std::to_string(port) + " fehlgeschlagen: ";
    EXPECT_EQ(t.err.substr(0, prefix.size()), prefix) << t.err;
    EXPECT_GT(t.err.size(), prefix.size()) << "the library's reason is missing";
  }
}

TEST_F(TlsPeer, ConnectFailureMessages) {
  int closed = peers.need({{"cmd", "tcp"}, {"mode", "closed"}})["port"];
  int hole = listen({{"cmd", "tcp"}, {"mode", "blackhole"}});
  std::string c = std::to_string(closed), h = std::to_string(hole);
  struct {
    std::string host;
    int port;
    bool verify;
    std::string err;
  } cases[] = {
      {"127.0.0.1", closed, false, "Verbindung zu 127.0.0.1:" + c + " abgelehnt (Dienst am Drucker aus?)"},
      {"127.0.0.1", closed, true, "Verbindung zu 127.0.0.1:" + c + " fehlgeschlagen (Internet?)"},
      {"127.0.0.1", hole, false, "Keine Antwort von 127.0.0.1:" + h + " (Drucker an, IP richtig, gleiches Netz?)"},
      {"127.0.0.1", hole, true, "Keine Antwort von 127.0.0.1:" + h + " (Internet?)"},
      {"printer.invalid", 8883, false, "Adresse printer.invalid nicht gefunden (Internet/DNS?)"},
      {"printer.invalid", 8883, true, "Adresse printer.invalid nicht gefunden (Internet/DNS?)"},
  };
  for (auto& k : cases) {
    tlsRes t;
    double s = seconds([&] { t = openTLS({}, k.host, k.port, 1s, k.verify); });
    EXPECT_FALSE(t);
    EXPECT_FALSE(t.cancelled);
    EXPECT_EQ(t.err, k.err);
    if (k.port == hole) {
      EXPECT_GE(s, 0.95) << k.err;
    }
    EXPECT_LT(s, 4.0) << k.err;
  }
}

TEST_F(TlsPeer, HandshakeHasItsOwnDeadline) {
  int port = listen({{"cmd", "tcp"}, {"mode", "silent"}});
  tlsRes t;
  double s = seconds([&] { t = openTLS({}, "127.0.0.1", port, 1s, false); });
  EXPECT_FALSE(t);
  std::string prefix = "TLS-Handshake mit 127.0.0.1:" + std::to_string(port) + " fehlgeschlagen: ";
  EXPECT_EQ(t.err.substr(0, prefix.size()), prefix) << t.err;
  EXPECT_GE(s, 0.95);
  EXPECT_LT(s, 4.0);
}

TEST_F(TlsPeer, CancellingReturnsAtOnceWithoutMessage) {
  int hole = listen({{"cmd", "tcp"}, {"mode", "blackhole"}});
  int silent = listen({{"cmd", "tcp"}, {"mode", "silent"}});
  for (int port : {hole, silent}) {  // during the connect, during the handshake
    std::stop_source src;
    std::thread canceller([&] {
      std::this_thread::sleep_for(300ms);
      src.request_stop();
    });
    tlsRes t;
    double s = seconds([&] { t = openTLS(src.get_token(), "127.0.0.1", port, 20s, false); });
    canceller.join();
    EXPECT_FALSE(t);
    EXPECT_TRUE(t.cancelled);
    EXPECT_EQ(t.err, "");
    EXPECT_LT(s, 2.0);
  }
}

TEST_F(TlsPeer, PortTest) {
  int open = listen({{"cmd", "tcp"}, {"mode", "silent"}});
  int closed = peers.need({{"cmd", "tcp"}, {"mode", "closed"}})["port"];
  int hole = listen({{"cmd", "tcp"}, {"mode", "blackhole"}});
  EXPECT_TRUE(testPort({}, "127.0.0.1", open, 2500ms));
  bool r = true;
  EXPECT_LT(seconds([&] { r = testPort({}, "127.0.0.1", closed, 2500ms); }), 1.5);  // a reset answers at once
  EXPECT_FALSE(r);
  double s = seconds([&] { r = testPort({}, "127.0.0.1", hole, 1s); });
  EXPECT_FALSE(r);
  EXPECT_GE(s, 0.95);
  EXPECT_FALSE(testPort({}, "printer.invalid", 6000, 1s));
}

// One reader and one writer on the same TLS connection at the same time.
TEST_F(ConnPeer, ConcurrentReaderAndWriter) {
  for (const char* v : {"any", "1.2"}) {
    int port = listen({{"mode", "echo"}, {"tls", v}});
    auto t = openTLS({}, "127.0.0.1", port, 5s, false);
    ASSERT_TRUE(t) << t.err;
    connRef c = t.c;
    const size_t total = 600'000;
    auto byteAt = [](size_t i) { return uint8_t((i * 131 + i / 977) & 0xFF); };
    std::string writeErr, readErr;
    std::thread writer([&] {
      size_t sent = 0, step = 1;
      while (sent < total) {
        size_t n = std::min(total - sent, (step++ * 389) % 9000 + 1);
        bytes chunk(n);
        for (size_t i = 0; i < n; i++) chunk[i] = byteAt(sent + i);
        if (auto e = c->write(chunk)) {
          writeErr = e.text;
          return;
        }
        sent += n;
      }
    });
    size_t got = 0;
    c->setReadDeadline(clock::now() + 30s);
    while (got < total) {
      uint8_t buf[7000];
      auto r = c->read(buf);
      if (r.err) {
        readErr = r.err.text;
        break;
      }
      for (size_t i = 0; i < r.n; i++)
        if (buf[i] != byteAt(got + i)) {
          readErr = "wrong byte at " + std::to_string(got + i);
          break;
        }
      if (!readErr.empty()) break;
      got += r.n;
    }
    writer.join();
    EXPECT_EQ(writeErr, "") << v;
    EXPECT_EQ(readErr, "") << v;
    EXPECT_EQ(got, total) << v;
    c->close();
  }
}

TEST_F(ConnPeer, CloseFromOtherThreadsEndsBlockedCalls) {
  int tlsPort = listen({{"mode", "quiet"}});
  int tcpPort = listen({{"cmd", "tcp"}, {"mode", "silent"}});
  for (bool tls : {true, false}) {
    connRef c;
    if (tls) {
      auto t = openTLS({}, "127.0.0.1", tlsPort, 5s, false);
      ASSERT_TRUE(t) << t.err;
      c = t.c;
    } else {
      auto d = dialTcp({}, "127.0.0.1", tcpPort, 5s);
      ASSERT_TRUE(d.c) << d.err.text;
      c = d.c;
    }
    ioRes r;
    tvt::gate reading;
    std::thread reader([&] {
      reading.signal();
      uint8_t buf[16];
      r = c->read(buf);
    });
    ASSERT_TRUE(reading.wait());
    std::this_thread::sleep_for(200ms);
    auto t0 = clock::now();
    // The cancellation watcher and the worker both close.
    std::thread a([&] { c->close(); }), b([&] { c->close(); });
    a.join();
    b.join();
    reader.join();
    EXPECT_LT(clock::now() - t0, 1s);
    EXPECT_EQ(r.err.k, netErr::closed) << r.err.text;
    EXPECT_EQ(c->write("x").k, netErr::closed);
    c->close();
  }
}

// A write that timed out part-way has left part of its data (and, with TLS, a record) on the wire:
// nothing written afterwards could be read correctly, so every later write fails at once.
TEST_F(ConnPeer, AWriteThatFailedPartWayFailsEveryLaterWrite) {
  int port = listen({{"mode", "quiet"}});  // never reads
  auto t = openTLS({}, "127.0.0.1", port, 5s, false);
  ASSERT_TRUE(t) << t.err;
  t.c->setWriteDeadline(clock::now() + 500ms);
  bytes big(32u << 20, 0x5A);  // more than the socket buffers of both sides hold
  ioErr first = t.c->write(big);
  ASSERT_EQ(first.k, netErr::timeout) << first.text;
  t.c->setWriteDeadline(clock::now() + 3s);
  ioErr again;
  double s = seconds([&] { again = t.c->write("x"); });
  EXPECT_EQ(again.k, netErr::timeout) << again.text;
  EXPECT_LT(s, 1.0);
  t.c->close();
}

// A server that asks for a client certificate gets none; the handshake goes on without one.
TEST_F(TlsPeer, ClientCertificateRequestedAndNoneSent) {
  int port = listen({{"mode", "echo"}, {"certreq", true}});
  auto t = openTLS({}, "127.0.0.1", port, 5s, false);
  ASSERT_TRUE(t) << t.err;
  EXPECT_EQ(echo(*t.c, "ping"), "ping");
  t.c->close();
}

TEST_F(ConnPeer, DeadlinesAndEndOfStream) {
  int port = listen({{"mode", "quiet"}});
  auto t = openTLS({}, "127.0.0.1", port, 5s, false);
  ASSERT_TRUE(t) << t.err;
  t.c->setReadDeadline(clock::now() + 300ms);
  uint8_t buf[16];
  ioRes r;
  double s = seconds([&] { r = t.c->read(buf); });
  EXPECT_EQ(r.err.k, netErr::timeout) << r.err.text;
  EXPECT_GE(s, 0.28);
  EXPECT_LT(s, 2.0);
  // The peer goes away: the next read sees the end of the stream.
  t.c->setReadDeadline(clock::now() + 5s);
  peers.need({{"cmd", "stop"}, {"id", id}});
  r = t.c->read(buf);
  EXPECT_EQ(r.err.k, netErr::eof) << r.err.text;
  // Writing on fails once the peer's reset is back, and only fails.
  ioErr w;
  for (int i = 0; i < 100 && !w; i++) {
    w = t.c->write("more");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(w.k == netErr::net || w.k == netErr::tls) << w.text;
}
