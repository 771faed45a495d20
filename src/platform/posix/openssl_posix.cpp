// TLS through OpenSSL on a connection of tcp_posix.cpp (see posixconn.h).
#include <arpa/inet.h>
#include <poll.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cerrno>

#include "platform/posix/posixconn.h"

namespace tv {

namespace posixnet {

namespace {

// The library's description of a failed SSL call.
std::string sslText(SSL* ssl, int e, int sysErrno) {
  // Peeking takes the oldest queued error, usually the root cause; the rest are dropped by the
  // clear before returning, so they can't be blamed on a later call.
  std::string t;
  if (unsigned long code = ERR_peek_error()) {
    const char* r = ERR_reason_error_string(code);
    if (r) {
      t = r;
    } else {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      t = buf;
    }
  } else if (e == SSL_ERROR_SYSCALL) {
    // A syscall error with errno 0 means that the peer ended the stream without a TLS close.
    t = sysErrno ? std::system_category().message(sysErrno) : "Verbindung unerwartet beendet";
  } else {
    t = "TLS-Fehler " + std::to_string(e);
  }
  // Only the handshake passes its SSL object, so a certificate reason is never added to read or
  // write errors.
  long v = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (v != X509_V_OK) t += std::string(": ") + X509_verify_cert_error_string(v);
  ERR_clear_error();
  return t;
}

}  // namespace

// The pointers aren't reset, so a second call would free them twice. Both are null if the
// connection stayed plain TCP.
void posixConn::freeTls() {
  if (ssl) SSL_free(ssl);
  if (ctx) SSL_CTX_free(ctx);
}

// One TLS read: the SSL call under the mutex, the wait for the socket outside it.
ioRes posixConn::sslRead(std::span<uint8_t> buf) {
  for (;;) {
    if (isClosed) return {0, closedErr()};
    size_t n = 0;
    int rc, e = SSL_ERROR_NONE, se = 0;
    ioErr fail;
    {
      std::lock_guard g(mu);
      // SSL_get_error also looks at this thread's error queue, so a leftover entry would turn a
      // plain WANT_READ into a failure. errno is saved below before another call can overwrite it.
      ERR_clear_error();
      errno = 0;
      rc = SSL_read_ex(ssl, buf.data(), buf.size(), &n);
      if (!rc) {
        e = SSL_get_error(ssl, rc);
        se = errno;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE && e != SSL_ERROR_ZERO_RETURN)
          fail = {netErr::tls, sslText(nullptr, e, se)};
      }
    }
    if (rc) return {n, {}};
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      // A read may have to wait for POLLOUT, for instance to answer a key update; the read
      // deadline still applies.
      if (auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, rdl)) return {0, w};
      continue;
    }
    // The peer's orderly end. SSL_OP_IGNORE_UNEXPECTED_EOF makes a bare TCP end arrive here too,
    // and endErr reports a reset if one was seen.
    if (e == SSL_ERROR_ZERO_RETURN) return {0, failure(endErr())};
    if (e == SSL_ERROR_SYSCALL && se) fail.k = netErr::net;
    return {0, failure(fail)};
  }
}

// Writes all of data through TLS: the SSL calls under the mutex, the waits for the socket outside it.
ioErr posixConn::sslWriteAll(std::span<const uint8_t> data) {
  size_t done = 0;
  while (done < data.size()) {
    if (isClosed) return closedErr();
    size_t n = 0;
    int rc, e = SSL_ERROR_NONE, se = 0;
    ioErr fail;
    {
      std::lock_guard g(mu);
      ERR_clear_error();
      errno = 0;
      // With partial writes on, a call may take just one record: 40000 bytes can move done to
      // 16384, 32768 and 40000. After a WANT result done stays put, so the retry offers the same
      // bytes, as OpenSSL demands.
      rc = SSL_write_ex(ssl, data.data() + done, data.size() - done, &n);
      if (!rc) {
        e = SSL_get_error(ssl, rc);
        se = errno;
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) fail = {netErr::tls, sslText(nullptr, e, se)};
      }
    }
    if (rc) {
      done += n;
      continue;
    }
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, wdl)) return w;
      continue;
    }
    if (e == SSL_ERROR_SYSCALL && se) fail = writeErr(se);
    return failure(fail);
  }
  return {};
}

}  // namespace posixnet

using namespace posixnet;

// The connection is left untouched until the handshake succeeds; before that, both objects belong
// to the local owner and are freed on every early return.
ioErr startTls(conn& c, const tlsCfg& cfg) {
  auto* pc = dynamic_cast<posixConn*>(&c);
  if (!pc || pc->ssl) return {netErr::tls, "keine TCP-Verbindung"};

  struct owned {
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    ~owned() {
      if (ssl) SSL_free(ssl);
      if (ctx) SSL_CTX_free(ctx);
    }
  } o;
  auto setupErr = [](const char* what) {
    std::string t = what;
    if (unsigned long code = ERR_get_error()) {
      char buf[256];
      ERR_error_string_n(code, buf, sizeof buf);
      t += std::string(": ") + buf;
    }
    ERR_clear_error();
    return ioErr{netErr::tls, t};
  };

  ERR_clear_error();
  o.ctx = SSL_CTX_new(TLS_client_method());
  if (!o.ctx) return setupErr("TLS nicht verfügbar");
  SSL_CTX_set_min_proto_version(o.ctx, TLS1_2_VERSION);
  // 0 means the highest version the library supports.
  SSL_CTX_set_max_proto_version(o.ctx, 0);
  SSL_CTX_set_options(o.ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(o.ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(o.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (cfg.verify) {
    if (SSL_CTX_set_default_verify_paths(o.ctx) != 1) return setupErr("Zertifikatsspeicher nicht lesbar");
    SSL_CTX_set_verify(o.ctx, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(o.ctx, SSL_VERIFY_NONE, nullptr);
  }

  o.ssl = SSL_new(o.ctx);
  if (!o.ssl) return setupErr("TLS nicht verfügbar");
  if (!cfg.suites.empty()) {
    // The identifiers name the suites; OpenSSL wants its own names, split by protocol version.
    std::string v12, v13;
    for (uint16_t id : cfg.suites) {
      // The two bytes in wire order: 0xC02F becomes C0, 2F.
      const unsigned char b[2] = {uint8_t(id >> 8), uint8_t(id & 0xFF)};
      const SSL_CIPHER* ci = SSL_CIPHER_find(o.ssl, b);
      // Suites this OpenSSL build doesn't know are skipped silently.
      if (!ci) continue;
      // TLS 1.3 suites have the high byte 0x13 and their own setter: 0x1301 goes to v13, 0xC02F to
      // v12.
      std::string& list = (id >> 8) == 0x13 ? v13 : v12;
      if (!list.empty()) list += ':';
      list += SSL_CIPHER_get_name(ci);
    }
    if (SSL_set_cipher_list(o.ssl, v12.c_str()) != 1) return setupErr("keine passende TLS-1.2-Suite");
    if (SSL_set_ciphersuites(o.ssl, v13.c_str()) != 1) return setupErr("keine passende TLS-1.3-Suite");
  }
  if (!cfg.serverName.empty() && SSL_set_tlsext_host_name(o.ssl, cfg.serverName.c_str()) != 1)
    return setupErr("Servername ungültig");
  if (cfg.verify && !cfg.verifyName.empty()) {
    X509_VERIFY_PARAM* p = SSL_get0_param(o.ssl);
    // Large enough for either address family; only whether the text parses matters. An address
    // must be matched against the certificate's IP entries, not its DNS names.
    in6_addr probe;
    bool ip = inet_pton(AF_INET, cfg.verifyName.c_str(), &probe) == 1 ||
              inet_pton(AF_INET6, cfg.verifyName.c_str(), &probe) == 1;
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(p, cfg.verifyName.c_str())
                : X509_VERIFY_PARAM_set1_host(p, cfg.verifyName.c_str(), cfg.verifyName.size());
    if (ok != 1) return setupErr("Servername ungültig");
  }
  // The descriptor stays the connection's: SSL_free won't close it.
  if (SSL_set_fd(o.ssl, pc->fd) != 1) return setupErr("TLS nicht verfügbar");

  // No mutex is needed yet, since no other thread can reach this SSL object. The socket is
  // non-blocking, so each round waits under the deadline of the direction OpenSSL asks for.
  for (;;) {
    if (pc->isClosed) return closedErr();
    ERR_clear_error();
    errno = 0;
    int rc = SSL_connect(o.ssl);
    if (rc == 1) break;
    int e = SSL_get_error(o.ssl, rc);
    int se = errno;
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
      if (auto w =
              pc->waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, e == SSL_ERROR_WANT_READ ? pc->rdl : pc->wdl))
        return w;
      continue;
    }
    // close() shuts the socket down, which would otherwise show up as a TLS failure.
    if (pc->isClosed) return closedErr();
    bool refused = cfg.verify && SSL_get_verify_result(o.ssl) != X509_V_OK;
    return {refused ? netErr::cert : netErr::tls, sslText(o.ssl, e, se)};
  }
  {
    std::lock_guard g(pc->mu);
    pc->ctx = o.ctx;
    pc->ssl = o.ssl;
  }
  // Ownership has passed to the connection; without this the local destructor would free objects
  // in use.
  o.ctx = nullptr;
  o.ssl = nullptr;
  return {};
}

}  // namespace tv
