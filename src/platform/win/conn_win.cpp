// TCP connections over Winsock with overlapped I/O, and TLS through SChannel.
//
// Reads and writes are overlapped operations with an event each, so that a wait can also watch the
// connection's close event and its deadline; a close or a passed deadline cancels the operation.
// SChannel allows one thread to encrypt while another decrypts; the mutex still serialises the calls
// on the context: a record is decrypted and a post-handshake message it announces (TLS 1.3 ticket or
// key update, TLS 1.2 renegotiation) is completed under one hold, so that no record is encrypted in
// between, and tokens and records go out whole and in order. The reader waits for more bytes without
// the mutex, except inside such an exchange, whose reads are bounded by postHandshakeLimit.
//
// Certificates are never checked inside SChannel (manual validation in both profiles); the cloud
// profile checks chain and name through the CryptoAPI right after the handshake and refuses a TLS 1.2
// renegotiation, which could bring a certificate that nobody checks. That behaves the same on every
// Windows version and under Wine, whose SChannel checks nothing by itself.
#define SECURITY_WIN32
#define SCHANNEL_USE_BLACKLISTS
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <subauth.h>
#include <security.h>
#include <schannel.h>
#include <wincrypt.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/conn.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

int64_t ns(moment t) {
  return t == moment{} ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t nowNs() { return ns(clock::now()); }

ioErr sockErr(int e) { return {netErr::net, winText(DWORD(e))}; }
ioErr closedErr() { return {netErr::closed, "Verbindung geschlossen"}; }
ioErr timeoutErr() { return {netErr::timeout, "Zeitüberschreitung"}; }
ioErr eofErr() { return {netErr::eof, "Verbindung vom Gegenüber beendet"}; }
ioErr cancelledErr() { return {netErr::cancelled, "abgebrochen"}; }

bool wsaReady() {
  static const bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

struct handle {
  HANDLE h = nullptr;
  explicit handle(HANDLE x) : h(x) {}
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  ~handle() {
    if (h) CloseHandle(h);
  }
};

// Milliseconds until an absolute deadline in ns (0: none); false when it has passed.
bool waitMs(int64_t deadline, DWORD& ms) {
  ms = INFINITE;
  if (!deadline) return true;
  int64_t left = deadline - nowNs();
  if (left <= 0) return false;
  ms = DWORD(std::min<int64_t>((left + 999'999) / 1'000'000, 0x7FFFFFFF));
  return true;
}

// A lock that a writer can give up on at its deadline (std::timed_mutex is avoided on this runtime).
struct timedLock {
  std::mutex m;
  std::condition_variable cv;
  bool held = false;
  bool lockUntil(int64_t deadline) {
    std::unique_lock lk(m);
    auto free = [&] { return !held; };
    if (!deadline) {
      cv.wait(lk, free);
    } else if (!cv.wait_until(lk, clock::time_point(std::chrono::nanoseconds(deadline)), free)) {
      return false;
    }
    held = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard g(m);
      held = false;
    }
    cv.notify_one();
  }
};
struct holding {
  timedLock& l;
  ~holding() { l.unlock(); }
};

// A post-handshake exchange holds the mutex, so writers wait for it: it must end within this.
constexpr int64_t postHandshakeLimitNs = 10'000'000'000;
// SChannel asks once for a client certificate; the handshake then goes on without one. Asking again
// would loop forever.
constexpr int maxCredRetries = 1;
// Fetching a missing intermediate certificate or root over the network, per retrieval.
constexpr DWORD chainFetchLimitMs = 5000;

constexpr DWORD iscFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                           ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                           ISC_REQ_USE_SUPPLIED_CREDS;

struct winConn final : conn {
  const SOCKET s;
  handle closeEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  handle rdEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  handle wrEv{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::atomic<bool> isClosed{false};
  std::atomic<int64_t> rdl{0}, wdl{0};

  // TLS state, set up by startTls before the connection is shared.
  bool tls = false;
  bool verify = false;  // the cloud profile
  bool tls13 = false;
  CredHandle cred{};
  CtxtHandle sec{};
  bool haveCred = false, haveSec = false;
  SecPkgContext_StreamSizes sizes{};
  std::wstring target;
  timedLock mu;  // the security context, and every send once TLS runs
  // A write that failed may have sent part of its data (or, with TLS, used up a record number): the
  // stream is broken for writing, and every later write fails the same way. Guarded by mu.
  ioErr writeFailed;
  // Reader side: received bytes not yet decrypted, and decrypted bytes not yet handed out.
  std::vector<uint8_t> in = std::vector<uint8_t>(16 * 1024 + 512);
  size_t inLen = 0;
  std::vector<uint8_t> plain;
  size_t plainPos = 0;

  explicit winConn(SOCKET sock) : s(sock) {}
  ~winConn() override {
    if (haveSec) DeleteSecurityContext(&sec);
    if (haveCred) FreeCredentialsHandle(&cred);
    closesocket(s);
  }

  // Waits for an overlapped operation; a close or a passed deadline cancels it. cap (ns, 0: none)
  // shortens the connection's deadline for this operation.
  ioRes finish(OVERLAPPED& ov, HANDLE ev, const std::atomic<int64_t>& deadline, bool reading, int64_t cap) {
    HANDLE hs[2] = {ev, closeEv.h};
    bool timedOut = false, closedNow = false;
    DWORD waitErr = 0;
    for (;;) {
      int64_t d = deadline.load();
      if (cap && (!d || cap < d)) d = cap;
      DWORD ms;
      if (!waitMs(d, ms)) {
        timedOut = true;
        break;
      }
      DWORD w = WaitForMultipleObjects(2, hs, FALSE, ms);
      if (w == WAIT_OBJECT_0) break;
      if (w == WAIT_TIMEOUT) continue;
      if (w == WAIT_FAILED) waitErr = GetLastError();
      else closedNow = true;
      break;
    }
    if (timedOut || closedNow || waitErr) CancelIoEx(reinterpret_cast<HANDLE>(s), &ov);
    DWORD got = 0, flags = 0;
    if (WSAGetOverlappedResult(s, &ov, &got, TRUE, &flags)) {
      if (got > 0 || !reading) return {got, {}};  // done in spite of a late cancel: keep the bytes
      return {0, isClosed ? closedErr() : eofErr()};
    }
    int e = WSAGetLastError();
    if (closedNow || isClosed) return {0, closedErr()};
    if (timedOut) return {0, timeoutErr()};
    return {0, sockErr(waitErr ? int(waitErr) : e)};
  }

  ioRes rawRead(uint8_t* p, size_t n, int64_t cap = 0) {
    if (isClosed) return {0, closedErr()};
    WSABUF b{ULONG(std::min<size_t>(n, 1u << 30)), reinterpret_cast<char*>(p)};
    DWORD got = 0, flags = 0;
    OVERLAPPED ov{};
    ov.hEvent = rdEv.h;
    ResetEvent(rdEv.h);
    if (WSARecv(s, &b, 1, &got, &flags, &ov, nullptr) == SOCKET_ERROR) {
      int e = WSAGetLastError();
      if (e != WSA_IO_PENDING) return {0, isClosed ? closedErr() : sockErr(e)};
    }
    return finish(ov, rdEv.h, rdl, true, cap);
  }

  ioErr rawWrite(const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
      if (isClosed) return closedErr();
      WSABUF b{ULONG(std::min<size_t>(n - done, 1u << 30)), reinterpret_cast<char*>(const_cast<uint8_t*>(p + done))};
      DWORD sent = 0;
      OVERLAPPED ov{};
      ov.hEvent = wrEv.h;
      ResetEvent(wrEv.h);
      if (WSASend(s, &b, 1, &sent, 0, &ov, nullptr) == SOCKET_ERROR) {
        int e = WSAGetLastError();
        if (e != WSA_IO_PENDING) return isClosed ? closedErr() : sockErr(e);
      }
      auto r = finish(ov, wrEv.h, wdl, false, 0);
      if (r.err) return r.err;
      done += r.n;
    }
    return {};
  }

  // Room for one more chunk of received bytes.
  ioErr makeRoom() {
    if (inLen < in.size()) return {};
    size_t most = size_t(sizes.cbHeader) + sizes.cbMaximumMessage + sizes.cbTrailer + 2048;
    if (in.size() >= std::max<size_t>(most, 64 * 1024)) return {netErr::tls, "TLS-Datensatz zu gross"};
    in.resize(in.size() * 2);
    return {};
  }

  ioErr readMore(int64_t cap = 0) {
    if (auto e = makeRoom()) return e;
    auto r = rawRead(in.data() + inLen, in.size() - inLen, cap);
    if (r.err) {
      if (r.err.k == netErr::eof && inLen > 0) r.err.k = netErr::truncated;
      return r.err;
    }
    inLen += r.n;
    return {};
  }

  // Keeps the bytes that SChannel did not consume (a SECBUFFER_EXTRA at the end of the input).
  void keepExtra(const SecBuffer& b, bool consumedAll) {
    if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= inLen) {
      std::memmove(in.data(), in.data() + inLen - b.cbBuffer, b.cbBuffer);
      inLen = b.cbBuffer;
    } else if (consumedAll) {
      inLen = 0;
    }
  }

  void sendToken(SecBuffer& out) {
    if (out.pvBuffer) {
      if (out.cbBuffer) (void)rawWrite(static_cast<uint8_t*>(out.pvBuffer), out.cbBuffer);
      FreeContextBuffer(out.pvBuffer);
      out.pvBuffer = nullptr;
    }
  }

  // One round of InitializeSecurityContext. The first call of the handshake has no input; every later
  // call gets the received bytes as its token (after a renegotiation request exactly the bytes that
  // DecryptMessage left over, which may be none). Tokens are sent, unconsumed bytes kept.
  SECURITY_STATUS step(bool first) {
    SecBuffer inb[2] = {{ULONG(inLen), SECBUFFER_TOKEN, in.data()}, {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, inb};
    SecBuffer outb[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, outb};
    ULONG attrs = 0;
    wchar_t* name = target.empty() ? nullptr : target.data();
    SECURITY_STATUS st = InitializeSecurityContextW(&cred, first ? nullptr : &sec, name, iscFlags, 0, 0,
                                                    first ? nullptr : &inDesc, 0, &sec, &outDesc, &attrs, nullptr);
    if (first && (st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED)) haveSec = true;
    // Also an alert on failure (extended error), sent as a courtesy.
    sendToken(outb[0]);
    // Input that was not taken stays: an incomplete message, or a server's request for a client
    // certificate (the call is repeated and goes on without one).
    if (!first && st != SEC_E_INCOMPLETE_MESSAGE && st != SEC_I_INCOMPLETE_CREDENTIALS) keepExtra(inb[1], true);
    return st;
  }

  // Runs InitializeSecurityContext until the handshake is complete: the first handshake, or the
  // exchange after a renegotiation request or a post-handshake message. Reads are bounded by the
  // connection's read deadline and cap (ns, 0: none).
  ioErr negotiate(bool first, int64_t cap) {
    SECURITY_STATUS st = step(first);
    int credAsks = 0;
    for (;;) {
      if (st == SEC_E_OK) break;
      if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
        // Without a client certificate the handshake simply goes on, on the same input.
        if (++credAsks > maxCredRetries) return {netErr::tls, "Server verlangt ein Client-Zertifikat"};
        st = step(false);
        continue;
      }
      if (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE) {
        if (inLen == 0 || st == SEC_E_INCOMPLETE_MESSAGE) {
          if (auto e = readMore(cap)) return e;
        }
        st = step(false);
        continue;
      }
      return {isClosed ? netErr::closed : netErr::tls, isClosed ? "Verbindung geschlossen" : winText(DWORD(st))};
    }
    if (QueryContextAttributesW(&sec, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
      return {netErr::tls, "TLS-Parameter nicht lesbar"};
    return {};
  }

  ioErr handshake() {
    if (auto e = negotiate(true, 0)) return e;
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(&sec, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK)
      tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
    return {};
  }

  // DecryptMessage returned SEC_I_RENEGOTIATE: a TLS 1.3 ticket or key update, or a TLS 1.2
  // renegotiation. Called with mu held and the left-over bytes at the start of in.
  ioErr afterHandshake() {
    if (verify && !tls13) return {netErr::tls, "Neuaushandlung der TLS-Verbindung abgelehnt"};
    return negotiate(false, nowNs() + postHandshakeLimitNs);
  }

  ioRes read(std::span<uint8_t> buf) override {
    if (buf.empty()) return {};
    if (!tls) return rawRead(buf.data(), buf.size());
    for (;;) {
      if (plainPos < plain.size()) {
        size_t n = std::min(buf.size(), plain.size() - plainPos);
        std::memcpy(buf.data(), plain.data() + plainPos, n);
        plainPos += n;
        return {n, {}};
      }
      if (isClosed) return {0, closedErr()};
      if (inLen > 0) {
        if (!mu.lockUntil(rdl.load())) return {0, timeoutErr()};
        holding h{mu};
        SecBuffer b[4] = {{ULONG(inLen), SECBUFFER_DATA, in.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS st = DecryptMessage(&sec, &desc, 0, nullptr);
        if (st == SEC_E_OK || st == SEC_I_RENEGOTIATE) {
          plain.clear();
          plainPos = 0;
          const SecBuffer* extra = nullptr;
          for (auto& x : b) {
            if (x.BufferType == SECBUFFER_DATA && x.cbBuffer)
              plain.assign(static_cast<uint8_t*>(x.pvBuffer), static_cast<uint8_t*>(x.pvBuffer) + x.cbBuffer);
            if (x.BufferType == SECBUFFER_EXTRA) extra = &x;
          }
          if (extra) keepExtra(*extra, true);
          else inLen = 0;
          if (st == SEC_I_RENEGOTIATE) {
            if (auto e = afterHandshake()) return {0, isClosed ? closedErr() : e};
          }
          continue;
        }
        if (st == SEC_I_CONTEXT_EXPIRED) return {0, eofErr()};
        if (st != SEC_E_INCOMPLETE_MESSAGE) return {0, isClosed ? closedErr() : ioErr{netErr::tls, winText(DWORD(st))}};
      }
      // Waiting for the network without the mutex: writers go on meanwhile.
      if (auto e = readMore()) return {0, e};
    }
  }

  ioErr write(std::span<const uint8_t> data) override {
    if (!mu.lockUntil(wdl.load())) return timeoutErr();
    holding h{mu};
    if (writeFailed) return writeFailed;
    ioErr e = tls ? sealAndSend(data) : rawWrite(data.data(), data.size());
    if (e) writeFailed = e;
    return e;
  }

  ioErr sealAndSend(std::span<const uint8_t> data) {
    std::vector<uint8_t> rec(size_t(sizes.cbHeader) + sizes.cbMaximumMessage + sizes.cbTrailer);
    size_t done = 0;
    while (done < data.size()) {
      size_t chunk = std::min<size_t>(data.size() - done, sizes.cbMaximumMessage);
      std::memcpy(rec.data() + sizes.cbHeader, data.data() + done, chunk);
      SecBuffer b[4] = {{sizes.cbHeader, SECBUFFER_STREAM_HEADER, rec.data()},
                        {ULONG(chunk), SECBUFFER_DATA, rec.data() + sizes.cbHeader},
                        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, rec.data() + sizes.cbHeader + chunk},
                        {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, b};
      SECURITY_STATUS st = EncryptMessage(&sec, 0, &desc, 0);
      if (st != SEC_E_OK) return isClosed ? closedErr() : ioErr{netErr::tls, winText(DWORD(st))};
      if (auto e = rawWrite(rec.data(), size_t(b[0].cbBuffer) + b[1].cbBuffer + b[2].cbBuffer)) return e;
      done += chunk;
    }
    return {};
  }

  void close() override {
    if (isClosed.exchange(true)) return;
    SetEvent(closeEv.h);
    shutdown(s, SD_BOTH);
  }

  void setReadDeadline(moment t) override { rdl = ns(t); }
  void setWriteDeadline(moment t) override { wdl = ns(t); }
  void setNoDelay(bool on) override {
    BOOL v = on ? TRUE : FALSE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&v), sizeof v);
  }
};

// Credentials for the two profiles. SCH_CREDENTIALS (Windows 10 1809 and later) enables TLS 1.3 where
// the system has it; older systems only know SCHANNEL_CRED and get TLS 1.2.
SECURITY_STATUS acquire(const tlsCfg& cfg, CredHandle& cred) {
  DWORD flags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  if (!cfg.verify) flags |= SCH_CRED_NO_SERVERNAME_CHECK;

  // SChannel cannot name suites one by one. For the printer list, switch off what the list leaves out
  // and SChannel would otherwise offer: RSA and DH key exchange, 3DES, RC4 and DES. What stays is
  // ECDHE with AES-GCM and AES-CBC; SChannel has no ChaCha20 suites for TLS 1.2.
  wchar_t rsa[] = L"RSA", dh[] = L"DH", des3[] = L"3DES", rc4[] = L"RC4", des[] = L"DES";
  auto us = [](wchar_t* w) {
    USHORT n = USHORT(wcslen(w) * sizeof(wchar_t));
    return UNICODE_STRING{n, n, w};
  };
  CRYPTO_SETTINGS off[] = {
      {TlsParametersCngAlgUsageKeyExchange, us(rsa), 0, nullptr, 0, 0},
      {TlsParametersCngAlgUsageKeyExchange, us(dh), 0, nullptr, 0, 0},
      {TlsParametersCngAlgUsageCipher, us(des3), 0, nullptr, 0, 0},
      {TlsParametersCngAlgUsageCipher, us(rc4), 0, nullptr, 0, 0},
      {TlsParametersCngAlgUsageCipher, us(des), 0, nullptr, 0, 0},
  };
  TLS_PARAMETERS tp{};
  tp.grbitDisabledProtocols = ~DWORD(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS sc{};
  sc.dwVersion = SCH_CREDENTIALS_VERSION;
  sc.dwFlags = flags;
  sc.cTlsParameters = 1;
  sc.pTlsParameters = &tp;
  auto ach = [&](void* authData) {
    return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr,
                                     authData, nullptr, nullptr, &cred, nullptr);
  };
  SECURITY_STATUS st;
  if (!cfg.suites.empty()) {
    tp.cDisabledCrypto = DWORD(std::size(off));
    tp.pDisabledCrypto = off;
    if ((st = ach(&sc)) == SEC_E_OK) return st;
    tp.cDisabledCrypto = 0;
    tp.pDisabledCrypto = nullptr;
  }
  if ((st = ach(&sc)) == SEC_E_OK) return st;
  SCHANNEL_CRED old{};
  old.dwVersion = SCHANNEL_CRED_VERSION;
  old.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  old.dwFlags = flags;
  return ach(&old);
}

// The error code for a chain whose own trust status holds a fault.
DWORD chainErrorCode(DWORD status) {
  static const std::pair<DWORD, HRESULT> codes[] = {
      {CERT_TRUST_IS_PARTIAL_CHAIN, CERT_E_CHAINING},
      {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
      {CERT_TRUST_IS_EXPLICIT_DISTRUST, TRUST_E_EXPLICIT_DISTRUST},
      {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
      {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
      {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
      {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
      {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
  };
  for (auto [bit, code] : codes)
    if (status & bit) return DWORD(code);
  return DWORD(CERT_E_CHAINING);
}

// A revocation state that could not be learnt is no reason to refuse; every other fault is.
constexpr DWORD chainFaultsTolerated = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// Chain against the system's roots and the SSL policy with the server name. The policy alone is not
// enough: Wine's passes a chain that ends in a certificate of an unknown authority, so the chain's own
// trust status must be clean as well.
ioErr checkServer(winConn& c, const std::string& name) {
  PCCERT_CONTEXT cert = nullptr;
  if (QueryContextAttributesW(&c.sec, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert) != SEC_E_OK || !cert)
    return {netErr::tls, "kein Serverzertifikat"};
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH), const_cast<LPSTR>(szOID_SERVER_GATED_CRYPTO),
                    const_cast<LPSTR>(szOID_SGC_NETSCAPE)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  para.RequestedUsage.Usage.cUsageIdentifier = DWORD(std::size(usages));
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  para.dwUrlRetrievalTimeout = chainFetchLimitMs;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  ioErr res;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
    res = {netErr::tls, winText(GetLastError())};
  } else {
    std::wstring wname = u16(name);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = wname.empty() ? nullptr : wname.data();
    CERT_CHAIN_POLICY_PARA pp{};
    pp.cbSize = sizeof pp;
    pp.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS ps{};
    ps.cbSize = sizeof ps;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &pp, &ps))
      res = {netErr::tls, winText(GetLastError())};
    else if (ps.dwError) res = {netErr::tls, winText(ps.dwError)};
    else if (DWORD bad = chain->TrustStatus.dwErrorStatus & ~chainFaultsTolerated)
      res = {netErr::tls, winText(chainErrorCode(bad))};
    CertFreeCertificateChain(chain);
  }
  CertFreeCertificateContext(cert);
  return res;
}

struct addrList {
  ADDRINFOW* res = nullptr;
  int rc = 0;
  ~addrList() {
    if (res) FreeAddrInfoW(res);
  }
};

// Name lookup that the caller can abandon (GetAddrInfoW cannot be interrupted): a name, not a literal,
// is looked up on a task of its own that finishes in the background when abandoned.
struct lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  addrList out;
};

ioErr resolve(std::stop_token ctx, const std::string& host, int port, int64_t deadline, addrList& out) {
  std::wstring whost = u16(host), svc = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST;
  if (GetAddrInfoW(whost.c_str(), svc.c_str(), &hints, &out.res) == 0) return {};
  out.res = nullptr;

  auto l = std::make_shared<lookup>();
  try {
    std::thread([l, whost, svc] {
      ADDRINFOW h{};
      h.ai_family = AF_UNSPEC;
      h.ai_socktype = SOCK_STREAM;
      h.ai_protocol = IPPROTO_TCP;
      ADDRINFOW* res = nullptr;
      int rc = GetAddrInfoW(whost.c_str(), svc.c_str(), &h, &res);
      std::lock_guard g(l->mu);
      l->out.rc = rc;
      l->out.res = res;
      l->done = true;
      l->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return {netErr::net, e.what()};
  }
  std::unique_lock lk(l->mu);
  bool done = l->cv.wait_until(lk, ctx, clock::time_point(std::chrono::nanoseconds(deadline)), [&] { return l->done; });
  if (!done) return ctx.stop_requested() ? cancelledErr() : timeoutErr();
  if (l->out.rc != 0 || !l->out.res) return {netErr::notFound, winText(DWORD(l->out.rc))};
  out.res = l->out.res;
  l->out.res = nullptr;
  return {};
}

}  // namespace

dialRes dialTcp(std::stop_token ctx, const std::string& host, int port, duration timeout) {
  if (!wsaReady()) return {nullptr, {netErr::net, "Winsock nicht verfügbar"}};
  if (ctx.stop_requested()) return {nullptr, cancelledErr()};
  int64_t deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
  handle stopEv(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::stop_callback onStop(ctx, [h = stopEv.h] { SetEvent(h); });

  addrList addrs;
  if (auto e = resolve(ctx, host, port, deadline, addrs)) return {nullptr, e};

  ioErr last{netErr::net, "keine Adresse"};
  for (ADDRINFOW* a = addrs.res; a; a = a->ai_next) {
    if (ctx.stop_requested()) return {nullptr, cancelledErr()};
    SOCKET s = WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      last = sockErr(WSAGetLastError());
      continue;
    }
    handle ev(WSACreateEvent());
    WSAEventSelect(s, ev.h, FD_CONNECT);
    int err = 0;
    if (connect(s, a->ai_addr, int(a->ai_addrlen)) == SOCKET_ERROR) {
      err = WSAGetLastError();
      if (err == WSAEWOULDBLOCK) {
        HANDLE hs[2] = {ev.h, stopEv.h};
        // Only a signalled FD_CONNECT ends the wait; a connect that never reports its completion is
        // a failed one (at the deadline at the latest).
        err = WSAETIMEDOUT;
        for (;;) {
          DWORD ms;
          if (!waitMs(deadline, ms)) break;
          DWORD w = WaitForMultipleObjects(2, hs, FALSE, ms);
          if (w == WAIT_TIMEOUT) continue;
          if (w == WAIT_OBJECT_0 + 1) {
            closesocket(s);
            return {nullptr, cancelledErr()};
          }
          if (w != WAIT_OBJECT_0) {
            DWORD e = GetLastError();
            err = e ? int(e) : WSAEINVAL;
            break;
          }
          WSANETWORKEVENTS ne{};
          if (WSAEnumNetworkEvents(s, ev.h, &ne) == SOCKET_ERROR) {
            err = WSAGetLastError();
            break;
          }
          if (ne.lNetworkEvents & FD_CONNECT) {
            err = ne.iErrorCode[FD_CONNECT_BIT];
            break;
          }
        }
        if (err == WSAETIMEDOUT && nowNs() >= deadline) {
          closesocket(s);
          return {nullptr, timeoutErr()};
        }
      }
    }
    if (err) {
      closesocket(s);
      last = sockErr(err);
      continue;
    }
    // Back to a plain socket for the overlapped reads and writes.
    WSAEventSelect(s, nullptr, 0);
    u_long nb = 0;
    ioctlsocket(s, FIONBIO, &nb);
    return {std::make_shared<winConn>(s), {}};
  }
  return {nullptr, last};
}

ioErr startTls(conn& c, const tlsCfg& cfg) {
  auto* wc = dynamic_cast<winConn*>(&c);
  if (!wc || wc->tls || wc->haveCred) return {netErr::tls, "keine TCP-Verbindung"};
  SECURITY_STATUS st = acquire(cfg, wc->cred);
  if (st != SEC_E_OK) return {netErr::tls, winText(DWORD(st))};
  wc->haveCred = true;
  wc->target = u16(cfg.serverName);
  wc->verify = cfg.verify;
  if (auto e = wc->handshake()) return e;
  if (cfg.verify) {
    if (auto e = checkServer(*wc, cfg.verifyName.empty() ? cfg.serverName : cfg.verifyName))
      return {netErr::cert, e.text};
  }
  wc->tls = true;
  return {};
}

}  // namespace tv
