// The cloud profile with the test root as the system's trusted roots (OpenSSL reads SSL_CERT_FILE).
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/tls.h"
#include "unit/peers.h"

using tvt::json;

using namespace tv;

namespace {
struct TlsVerifyPeer : tvt::peerTest {
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};
}  // namespace

TEST_F(TlsVerifyPeer, CloudProfileChecksChainAndName) {
  std::string ca = peers.need({{"cmd", "certs"}})["ca"];
  ASSERT_EQ(setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
  struct {
    const char* cert;
    const char* host;
    const char* reason;  // empty: accepted
  } cases[] = {
      {"good", "localhost", ""},
      {"good", "127.0.0.1", ""},  // an IP address is matched against the certificate's addresses
      {"wrongname", "localhost", "certificate verify failed: hostname mismatch"},
      {"wrongname", "127.0.0.1", "certificate verify failed: IP address mismatch"},
      {"expired", "localhost", "certificate verify failed: certificate has expired"},
      {"other", "localhost", "certificate verify failed: self-signed certificate"},
      {"selfsigned", "localhost", "certificate verify failed: self-signed certificate"},
      {"unknownca", "localhost", "certificate verify failed: unable to get local issuer certificate"},
      {"unknownchain", "localhost", "certificate verify failed: self-signed certificate in certificate chain"},
  };
  for (auto& c : cases) {
    int port = peers.need({{"cmd", "tls"}, {"mode", "echo"}, {"cert", c.cert}})["port"];
    auto t = openTLS({}, c.host, port, 5s, true);
    if (!*c.reason) {
      EXPECT_TRUE(t) << c.cert << " " << c.host << ": " << t.err;
      continue;
    }
    EXPECT_FALSE(t);
    EXPECT_EQ(t.err, "TLS-Handshake mit " + addrText(c.host, port) + " fehlgeschlagen: " + c.reason);
  }
}

// A renegotiation could bring a certificate that nobody checks: the cloud profile declines it (OpenSSL
// declines every renegotiation, in both profiles), and this peer then ends the connection.
TEST_F(TlsVerifyPeer, CloudProfileRefusesRenegotiation) {
  std::string ca = peers.need({{"cmd", "certs"}})["ca"];
  ASSERT_EQ(setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
  json a = peers.need({{"cmd", "tls"}, {"mode", "reneg"}, {"cert", "good"}});
  auto t = openTLS({}, "localhost", a["port"], 5s, true);
  ASSERT_TRUE(t) << t.err;
  ASSERT_FALSE(t.c->write("hello\n"));
  peers.need({{"cmd", "renegotiate"}, {"id", a["id"]}, {"line", "after"}});
  t.c->setReadDeadline(clock::now() + 5s);
  ioRes r;
  for (int i = 0; i < 10 && !r.err; i++) {
    uint8_t buf[64];
    r = t.c->read(buf);
  }
  EXPECT_NE(r.err.k, netErr::none);
  EXPECT_NE(r.err.k, netErr::timeout) << r.err.text;
  t.c->close();
}
