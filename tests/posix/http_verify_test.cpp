// HTTPS with the test root as the system's trusted roots (OpenSSL's SSL_CERT_FILE, which the libcurl
// client honours as well): a good chain passes, every other certificate is refused as such.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/http.h"
#include "unit/peers.h"

using namespace tv;

namespace {
struct HttpVerifyPeer : tvt::peerTest {
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
};
}  // namespace

TEST_F(HttpVerifyPeer, TrustedRootPassesAndTheChecksStillHold) {
  std::string ca = peers.need({{"cmd", "certs"}})["ca"];
  ASSERT_EQ(setenv("SSL_CERT_FILE", ca.c_str(), 1), 0);
  struct {
    const char* cert;
    const char* host;
    bool ok;
  } cases[] = {
      {"good", "localhost", true},     {"good", "127.0.0.1", true},   {"wrongname", "localhost", false},
      {"expired", "localhost", false}, {"other", "localhost", false},
  };
  for (auto& c : cases) {
    int port = peers.need({{"cmd", "http"}, {"tls", true}, {"cert", c.cert}})["port"];
    httpReq q;
    q.url = std::string("https://") + c.host + ":" + std::to_string(port) + "/status/204";
    q.timeout = q.headTimeout = 10s;
    httpResp r = httpDo({}, q);
    if (c.ok) {
      EXPECT_FALSE(r.err) << c.cert << " " << c.host << ": " << r.err.text;
      EXPECT_EQ(r.status, 204);
    } else {
      EXPECT_EQ(r.err.k, netErr::cert) << c.cert << ": " << r.err.text;
    }
  }
}
