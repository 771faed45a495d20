// The cloud profile on Windows: SChannel itself checks nothing (manual validation), the chain and the
// name are checked through the CryptoAPI. With the test root in the user's root store the checks can
// be seen to pass and to fail for the right reasons.
#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "printer/tls.h"
#include "unit/peers.h"

using namespace tv;

namespace {

// Adding a root on real Windows asks the user; only Wine's prefix takes it silently.
bool underWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string readPem(std::string unixPath) {
  for (char& c : unixPath)
    if (c == '/') c = '\\';
  std::ifstream f("Z:" + unixPath, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The test root in the current user's root store for the life of the object.
struct trustedRoot {
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT added = nullptr;
  explicit trustedRoot(const std::string& pem) {
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr))
      return;
    std::vector<BYTE> der(n);
    CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), n);
    store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (cert && store) CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (cert) CertFreeCertificateContext(cert);
  }
  ~trustedRoot() {
    if (added) CertDeleteCertificateFromStore(added);  // also frees it
    if (store) CertCloseStore(store, 0);
  }
};

struct TlsVerifyPeer : tvt::peerTest {};

}  // namespace

TEST_F(TlsVerifyPeer, CloudProfileChecksChainAndNameThroughCryptoApi) {
  if (!underWine()) GTEST_SKIP() << "adds a root certificate; only done in Wine's test prefix";
  trustedRoot root(readPem(peers.need({{"cmd", "certs"}})["ca"]));
  ASSERT_NE(root.added, nullptr) << "test root not added";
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

// Refused without any root added, so also on a real Windows: Wine's SSL policy passes the first of
// these (a partial chain), the chain's own trust status does not.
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
