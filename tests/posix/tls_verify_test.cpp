// The cloud profile with the test root as the system's trusted roots (OpenSSL reads SSL_CERT_FILE).
#include <gtest/gtest.h>

#include <cstdlib>

#include "printer/tls.h"
#include "unit/peers.h"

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
