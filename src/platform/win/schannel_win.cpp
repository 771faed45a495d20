// TLS through SChannel on a connection of tcp_win.cpp (see winconn.h).
//
// Certificates are never checked inside SChannel (manual validation in both profiles); the cloud
// profile checks chain and name through the CryptoAPI right after the handshake and refuses a TLS 1.2
// renegotiation, which could bring a certificate that nobody checks. That behaves the same on every
// Windows version and under Wine, whose SChannel checks nothing by itself.
#include <cstring>

#include "platform/win/winconn.h"

namespace tv {

namespace winnet {

namespace {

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

}  // namespace

void winConn::freeTls() {
  if (haveSec) DeleteSecurityContext(&sec);
  if (haveCred) FreeCredentialsHandle(&cred);
}

// Room for one more chunk of received bytes.
ioErr winConn::makeRoom() {
  if (inLen < in.size()) return {};
  size_t most = size_t(sizes.cbHeader) + sizes.cbMaximumMessage + sizes.cbTrailer + 2048;
  if (in.size() >= std::max<size_t>(most, 64 * 1024)) return {netErr::tls, "TLS-Datensatz zu gross"};
  in.resize(in.size() * 2);
  return {};
}

ioErr winConn::readMore(int64_t cap) {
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
void winConn::keepExtra(const SecBuffer& b, bool consumedAll) {
  if (b.BufferType == SECBUFFER_EXTRA && b.cbBuffer > 0 && b.cbBuffer <= inLen) {
    std::memmove(in.data(), in.data() + inLen - b.cbBuffer, b.cbBuffer);
    inLen = b.cbBuffer;
  } else if (consumedAll) {
    inLen = 0;
  }
}

void winConn::sendToken(SecBuffer& out) {
  if (out.pvBuffer) {
    if (out.cbBuffer) (void)rawWrite(static_cast<uint8_t*>(out.pvBuffer), out.cbBuffer);
    FreeContextBuffer(out.pvBuffer);
    out.pvBuffer = nullptr;
  }
}

// One round of InitializeSecurityContext. The first call of the handshake has no input; every later
// call gets the received bytes as its token (after a renegotiation request exactly the bytes that
// DecryptMessage left over, which may be none). Tokens are sent, unconsumed bytes kept.
SECURITY_STATUS winConn::step(bool first) {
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
ioErr winConn::negotiate(bool first, int64_t cap) {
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
    return isClosed ? closedErr() : ioErr{netErr::tls, winText(DWORD(st))};
  }
  if (QueryContextAttributesW(&sec, SECPKG_ATTR_STREAM_SIZES, &sizes) != SEC_E_OK)
    return {netErr::tls, "TLS-Parameter nicht lesbar"};
  return {};
}

ioErr winConn::handshake() {
  if (auto e = negotiate(true, 0)) return e;
  SecPkgContext_ConnectionInfo info{};
  if (QueryContextAttributesW(&sec, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK)
    tls13 = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
  return {};
}

// DecryptMessage returned SEC_I_RENEGOTIATE: a TLS 1.3 ticket or key update, or a TLS 1.2
// renegotiation. Called with mu held and the left-over bytes at the start of in.
ioErr winConn::afterHandshake() {
  if (verify && !tls13) return {netErr::tls, "Neuaushandlung der TLS-Verbindung abgelehnt"};
  return negotiate(false, nowNs() + postHandshakeLimitNs);
}

// Hands out decrypted bytes, decrypting and reading more as needed.
ioRes winConn::tlsRead(std::span<uint8_t> buf) {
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

ioErr winConn::sealAndSend(std::span<const uint8_t> data) {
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

}  // namespace winnet

using namespace winnet;

namespace {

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

}  // namespace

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
