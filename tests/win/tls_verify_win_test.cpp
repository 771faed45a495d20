// The cloud profile on Windows: SChannel itself checks nothing (manual validation), the chain and the
// name are checked through the CryptoAPI. With the test root trusted the checks can be seen to pass and
// to fail for the right reasons. Wine's CryptoAPI trusts only the roots of the system's bundle: the
// test command puts the test root into a private copy of it (tools/test.sh); without that, the tests
// that need a trusted root are skipped.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "core/tls.h"
#include "unit/peers.h"

using namespace tv;
using tvt::json;

namespace {

bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string readPem(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  std::ifstream f("Z:" + unixPath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Whether the system trusts the root certificate in pem: its own chain ends without a fault.
bool trusted(const std::string& pem) {
  DWORD n = 0;
  if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr))
    return false;
  std::vector<BYTE> der(n);
  CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), n);
  if (!cert) return false;
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool ok = CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &chain) &&
            !(chain->TrustStatus.dwErrorStatus & ~DWORD(CERT_TRUST_REVOCATION_STATUS_UNKNOWN));
  if (chain) CertFreeCertificateChain(chain);
  CertFreeCertificateContext(cert);
  return ok;
}

const char* const untrusted = "the test root is not trusted here (tools/test.sh trusts it for the Windows tests)";

struct TlsVerifyPeer : tvt::peerTest {
  bool rootTrusted() { return trusted(readPem(peers.need({{"cmd", "certs"}})["ca"])); }
};

}  // namespace

TEST_F(TlsVerifyPeer, CloudProfileChecksChainAndNameThroughCryptoApi) {
  if (!rootTrusted()) GTEST_SKIP() << untrusted;
  // (Wine's SSL policy does not match an IP address against the certificate's addresses; the cloud
  // broker is reached by name.)
  struct {
    const char* cert;
    const char* code;  // empty: accepted
  } cases[] = {
      {"good", ""},
      {"wrongname", "0x800B010F"},  // CERT_E_CN_NO_MATCH
      {"expired", "0x800B0101"},    // CERT_E_EXPIRED
      {"other", "0x800B0109"},      // CERT_E_UNTRUSTEDROOT
  };
  for (auto& c : cases) {
    int port = peers.need({{"cmd", "tls"}, {"mode", "echo"}, {"cert", c.cert}})["port"];
    auto t = openTLS({}, "localhost", port, 5s, true);
    if (!*c.code) {
      EXPECT_TRUE(t) << c.cert << ": " << t.err;
      continue;
    }
    EXPECT_FALSE(t) << c.cert;
    std::string prefix = "TLS-Handshake mit localhost:" + std::to_string(port) + " fehlgeschlagen: ";
    EXPECT_EQ(t.err.substr(0, prefix.size()), prefix) << t.err;
    EXPECT_NE(t.err.find(c.code), std::string::npos) << t.err;
  }
}

// Refused whatever roots are trusted: Wine's SSL policy passes the first of these (a partial chain),
// the chain's own trust status does not.
TEST_F(TlsVerifyPeer, CloudProfileRefusesUnknownAuthorities) {
  struct {
    const char* cert;
    const char* code;
  } cases[] = {
      {"unknownca", "0x800B010A"},     // CERT_E_CHAINING: the leaf alone, its issuer unknown
      {"unknownchain", "0x800B0109"},  // CERT_E_UNTRUSTEDROOT: the leaf with its unknown root
      {"selfsigned", "0x800B0109"},    // a self-signed leaf for the right name
  };
  for (auto& c : cases) {
    int port = peers.need({{"cmd", "tls"}, {"mode", "echo"}, {"cert", c.cert}})["port"];
    auto t = openTLS({}, "localhost", port, 5s, true);
    EXPECT_FALSE(t) << c.cert;
    EXPECT_NE(t.err.find(c.code), std::string::npos) << c.cert << ": " << t.err;
  }
}

// A TLS 1.2 renegotiation could bring a certificate that nobody checks: the cloud profile refuses it.
TEST_F(TlsVerifyPeer, CloudProfileRefusesRenegotiation) {
  if (!rootTrusted()) GTEST_SKIP() << untrusted;
  json a = peers.need({{"cmd", "tls"}, {"mode", "reneg"}, {"cert", "good"}});
  auto t = openTLS({}, "localhost", a["port"], 5s, true);
  ASSERT_TRUE(t) << t.err;
  peers.need({{"cmd", "renegotiate"}, {"id", a["id"]}, {"line", "after"}});
  t.c->setReadDeadline(clock::now() + 5s);
  uint8_t buf[64];
  auto r = t.c->read(buf);
  EXPECT_EQ(r.err.k, netErr::tls) << r.err.text;
  EXPECT_NE(r.err.text.find("Neuaushandlung"), std::string::npos) << r.err.text;
  t.c->close();
}

// A printer that asks for a TLS 1.2 renegotiation: the printer profile goes through it the documented
// way (InitializeSecurityContext on the bytes DecryptMessage left over) and the data after it arrives.
TEST_F(TlsVerifyPeer, PrinterProfileFollowsARenegotiation) {
  // Wine's InitializeSecurityContext wants a complete record as its token after the request, and none
  // comes: the server waits for the client's hello.
  if (underWine()) GTEST_SKIP() << "Wine's SChannel cannot start the new handshake a server asks for";
  json a = peers.need({{"cmd", "tls"}, {"mode", "reneg"}, {"cert", "good"}});
  auto t = openTLS({}, "127.0.0.1", a["port"], 5s, false);
  ASSERT_TRUE(t) << t.err;
  peers.need({{"cmd", "renegotiate"}, {"id", a["id"]}, {"line", "after"}});
  t.c->setReadDeadline(clock::now() + 5s);
  std::string got;
  while (got.find('\n') == std::string::npos) {
    uint8_t buf[64];
    auto r = t.c->read(buf);
    ASSERT_FALSE(r.err) << r.err.text;
    got.append(reinterpret_cast<char*>(buf), r.n);
  }
  EXPECT_EQ(got, "after\n");
  t.c->close();
}
