// The simulated cloud of the test peers under the cloud's real names. tools/test.sh gives them to it with
// a hosts file in its private namespace; elsewhere the names lead to the real cloud, and the tests that
// need the simulated one skip rather than talk to it. Its test authority is trusted for the test's
// duration: through SSL_CERT_FILE natively, in the prefix's root store under Wine.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
#else
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#endif

#include "unit/peers.h"
#include "unit/support.h"

namespace tvt {

// The IPv4 addresses a name resolves to.
inline std::vector<std::string> addressesOf(const std::string& name) {
#ifdef _WIN32
  WSADATA w;
  WSAStartup(MAKEWORD(2, 2), &w);
#endif
  std::vector<std::string> r;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0) return r;
  for (addrinfo* a = res; a; a = a->ai_next) {
    char buf[64] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
    r.push_back(buf);
  }
  freeaddrinfo(res);
  return r;
}

// The test authority trusted while the object lives.
struct trustedAuthority {
#ifdef _WIN32
  HCERTSTORE store = nullptr;
  PCCERT_CONTEXT added = nullptr;
  explicit trustedAuthority(const std::string& pemPath) {
    std::string path = "Z:" + pemPath;
    for (char& c : path)
      if (c == '/') c = '\\';
    std::string pem = readFile(path);
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr))
      return;
    std::vector<BYTE> der(n);
    CryptStringToBinaryA(pem.c_str(), DWORD(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &n, nullptr, nullptr);
    store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (store)
      CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), n, CERT_STORE_ADD_REPLACE_EXISTING,
                                       &added);
  }
  ~trustedAuthority() {
    if (added) CertDeleteCertificateFromStore(added);  // also frees it
    if (store) CertCloseStore(store, 0);
  }
  bool ok() const { return added != nullptr; }
#else
  explicit trustedAuthority(const std::string& pemPath) { setenv("SSL_CERT_FILE", pemPath.c_str(), 1); }
  ~trustedAuthority() { unsetenv("SSL_CERT_FILE"); }
  bool ok() const { return true; }
#endif
  trustedAuthority(const trustedAuthority&) = delete;
  trustedAuthority& operator=(const trustedAuthority&) = delete;
};

// Base of the suites that talk to the simulated cloud.
struct cloudTest : peerTest {
  json info;
  std::unique_ptr<trustedAuthority> trust;

  void SetUp() override {
    peerTest::SetUp();
    if (HasFatalFailure()) return;
#ifdef _WIN32
    // Adding a root on real Windows asks the user; only Wine's test prefix takes it silently.
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) GTEST_SKIP() << "not under Wine";
#endif
    info = peers.need({{"cmd", "cloud"}});
    if (!info.value("ok", false)) return;
    for (const auto& name : info["names"]) {
      auto a = addressesOf(name.get<std::string>());
      if (a.size() != 1 || a[0] != info["addr"].get<std::string>())
        GTEST_SKIP() << name.get<std::string>() << " does not lead to the simulated cloud; run through tools/test.sh";
    }
    trust = std::make_unique<trustedAuthority>(info["ca"].get<std::string>());
    ASSERT_TRUE(trust->ok()) << "test authority not trusted";
  }
  void TearDown() override { trust.reset(); }

  std::string token(const std::string& email) { return info["tokens"].value(email, std::string()); }
  // The requests the cloud received from position since on, and where the next call should start.
  json requests(int& since) {
    json a = peers.need({{"cmd", "cloudlog"}, {"since", since}});
    since = a.value("next", since);
    return a["log"];
  }
  int mark() {
    int n = 0;
    requests(n);
    return n;
  }
};

}  // namespace tvt
