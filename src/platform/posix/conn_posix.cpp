// TCP connections with poll-based deadlines and TLS through OpenSSL.
//
// The socket is non-blocking. Every SSL call runs under one mutex and returns at once; waiting for the
// socket happens outside the mutex. That lets one reader and one writer share the SSL object (OpenSSL
// does not allow concurrent SSL_read/SSL_write), also when TLS 1.3 makes a read write (key update).
// close() only shuts the socket down and signals an eventfd that every wait watches; the descriptor
// and the SSL object are freed with the last reference.
#include "core/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace tv {

namespace {

int64_t ns(moment t) {
  return t == moment{} ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
int64_t nowNs() { return ns(clock::now()); }

ioErr sysErr(int e) { return {netErr::net, std::system_category().message(e)}; }
ioErr closedErr() { return {netErr::closed, "Verbindung geschlossen"}; }
ioErr timeoutErr() { return {netErr::timeout, "Zeitüberschreitung"}; }
ioErr eofErr() { return {netErr::eof, "Verbindung vom Gegenüber beendet"}; }

// Milliseconds for poll until an absolute deadline in ns (0: none); false when it has passed.
bool pollWait(int64_t deadline, int& ms) {
  ms = -1;
  if (!deadline) return true;
  int64_t left = deadline - nowNs();
  if (left <= 0) return false;
  ms = int(std::min<int64_t>((left + 999'999) / 1'000'000, INT_MAX));
  return true;
}

// The library's description of a failed SSL call.
std::string sslText(SSL* ssl, int e, int sysErrno) {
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
    t = sysErrno ? std::system_category().message(sysErrno) : "Verbindung unerwartet beendet";
  } else {
    t = "TLS-Fehler " + std::to_string(e);
  }
  long v = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (v != X509_V_OK) t += std::string(": ") + X509_verify_cert_error_string(v);
  ERR_clear_error();
  return t;
}

struct fdOwner {
  int fd = -1;
  explicit fdOwner(int f) : fd(f) {}
  fdOwner(const fdOwner&) = delete;
  fdOwner& operator=(const fdOwner&) = delete;
  ~fdOwner() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

void signal(int efd) {
  uint64_t one = 1;
  ssize_t r = ::write(efd, &one, sizeof one);
  (void)r;
}

struct posixConn final : conn {
  const int fd;
  const int wake;  // eventfd, signalled by close()
  std::atomic<bool> isClosed{false};
  // Linux hands a reset to whichever call comes first; once a write has taken it, reads only see
  // an end of stream. Remember it, so that the reader still learns that the peer reset.
  std::atomic<bool> wasReset{false};
  std::atomic<int64_t> rdl{0}, wdl{0};
  std::mutex mu;  // guards every call on ssl, and writeFailed
  // A write that failed may have sent part of its data (or left OpenSSL holding part of a record):
  // the stream is broken for writing, and every later write fails the same way.
  ioErr writeFailed;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;  // set once by startTls, before the connection is shared

  posixConn(int fd, int wake) : fd(fd), wake(wake) {}
  ~posixConn() override {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
    ::close(fd);
    ::close(wake);
  }

  // Waits until the socket is ready for ev, the deadline passes or the connection is closed.
  ioErr waitFor(short ev, const std::atomic<int64_t>& deadline) {
    for (;;) {
      if (isClosed) return closedErr();
      int ms;
      if (!pollWait(deadline.load(), ms)) return timeoutErr();
      pollfd p[2] = {{fd, ev, 0}, {wake, POLLIN, 0}};
      int r = ::poll(p, 2, ms);
      if (r < 0) {
        if (errno == EINTR) continue;
        return sysErr(errno);
      }
      if (p[1].revents) return closedErr();
      if (p[0].revents) return {};  // ready, or an error the next call reports
    }
  }

  // After a failed call: a closed connection explains every failure.
  ioErr failure(ioErr e) { return isClosed ? closedErr() : e; }
  ioErr endErr() { return wasReset ? sysErr(ECONNRESET) : eofErr(); }
  ioErr writeErr(int e) {
    if (e == ECONNRESET) wasReset = true;
    return sysErr(e);
  }

  ioRes read(std::span<uint8_t> buf) override {
    if (buf.empty()) return {};
    for (;;) {
      if (isClosed) return {0, closedErr()};
      if (ssl) {
        size_t n = 0;
        int rc, e = SSL_ERROR_NONE, se = 0;
        ioErr fail;
        {
          std::lock_guard g(mu);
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
          if (auto w = waitFor(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, rdl)) return {0, w};
          continue;
        }
        if (e == SSL_ERROR_ZERO_RETURN) return {0, failure(endErr())};
        if (e == SSL_ERROR_SYSCALL && se) fail.k = netErr::net;
        return {0, failure(fail)};
      }
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n > 0) return {size_t(n), {}};
      if (n == 0) return {0, failure(endErr())};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto w = waitFor(POLLIN, rdl)) return {0, w};
        continue;
      }
      return {0, failure(sysErr(errno))};
    }
  }

  ioErr write(std::span<const uint8_t> data) override {
    {
      std::lock_guard g(mu);
      if (writeFailed) return writeFailed;
    }
    ioErr e = writeAll(data);
    if (e) {
      std::lock_guard g(mu);
      writeFailed = e;
    }
    return e;
  }

  ioErr writeAll(std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
      if (isClosed) return closedErr();
      if (ssl) {
        size_t n = 0;
        int rc, e = SSL_ERROR_NONE, se = 0;
        ioErr fail;
        {
          std::lock_guard g(mu);
          ERR_clear_error();
          errno = 0;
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
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n >= 0) {
        done += size_t(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto w = waitFor(POLLOUT, wdl)) return w;
        continue;
      }
      return failure(writeErr(errno));
    }
    return {};
  }

  void close() override {
    if (isClosed.exchange(true)) return;
    ::shutdown(fd, SHUT_RDWR);
    signal(wake);
  }

  void setReadDeadline(moment t) override { rdl = ns(t); }
  void setWriteDeadline(moment t) override { wdl = ns(t); }
  void setNoDelay(bool on) override {
    int v = on ? 1 : 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
  }
};

struct addrList {
  int rc = 0;
  addrinfo* res = nullptr;
  ~addrList() {
    if (res) freeaddrinfo(res);
  }
};

// Name lookup that the caller can abandon: getaddrinfo cannot be interrupted, so a name (not a
// literal) is looked up on a task of its own that finishes in the background when abandoned.
struct lookup {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;
  addrList out;
};

ioErr resolve(std::stop_token ctx, const std::string& host, int port, int64_t deadline, addrList& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  std::string svc = std::to_string(port);
  if (getaddrinfo(host.c_str(), svc.c_str(), &hints, &out.res) == 0) return {};
  out.res = nullptr;

  auto l = std::make_shared<lookup>();
  try {
    std::thread([l, host, svc] {
      addrinfo h{};
      h.ai_family = AF_UNSPEC;
      h.ai_socktype = SOCK_STREAM;
      h.ai_flags = AI_NUMERICSERV;
      addrinfo* res = nullptr;
      int rc = getaddrinfo(host.c_str(), svc.c_str(), &h, &res);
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
  if (!done) return ctx.stop_requested() ? ioErr{netErr::cancelled, "abgebrochen"} : timeoutErr();
  if (l->out.rc != 0) {
    std::string t = l->out.rc == EAI_SYSTEM ? std::system_category().message(errno) : gai_strerror(l->out.rc);
    return {netErr::notFound, t};
  }
  if (!l->out.res) return {netErr::notFound, "keine Adresse"};
  out.res = l->out.res;
  l->out.res = nullptr;
  return {};
}

// Waits for a non-blocking connect to finish: {} when it did (successfully or not).
ioErr waitConnect(int fd, int stopFd, int64_t deadline) {
  for (;;) {
    int ms;
    if (!pollWait(deadline, ms)) return timeoutErr();
    pollfd p[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
    int r = ::poll(p, 2, ms);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return sysErr(errno);
    if (p[1].revents) return {netErr::cancelled, "abgebrochen"};
    if (p[0].revents) return {};
  }
}

}  // namespace

dialRes dialTcp(std::stop_token ctx, const std::string& host, int port, duration timeout) {
  // OpenSSL writes with write(), so a peer that has gone away would raise SIGPIPE and end the process.
  static const bool noSigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)noSigpipe;
  const ioErr cancelled{netErr::cancelled, "abgebrochen"};
  if (ctx.stop_requested()) return {nullptr, cancelled};
  int64_t deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();

  fdOwner stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stopFd.fd < 0) return {nullptr, sysErr(errno)};
  std::stop_callback onStop(ctx, [fd = stopFd.fd] { signal(fd); });

  addrList addrs;
  if (auto e = resolve(ctx, host, port, deadline, addrs)) return {nullptr, e};

  ioErr last{netErr::net, "keine Adresse"};
  for (addrinfo* a = addrs.res; a; a = a->ai_next) {
    if (ctx.stop_requested()) return {nullptr, cancelled};
    fdOwner s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (s.fd < 0) {
      last = sysErr(errno);
      continue;
    }
    int rc = ::connect(s.fd, a->ai_addr, a->ai_addrlen);
    if (rc < 0 && errno != EINPROGRESS) {
      last = sysErr(errno);
      continue;
    }
    if (rc < 0) {
      ioErr w = waitConnect(s.fd, stopFd.fd, deadline);
      if (w.k == netErr::cancelled || w.k == netErr::timeout) return {nullptr, w};
      if (w) {
        last = w;
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
      if (err) {
        last = sysErr(err);
        continue;
      }
    }
    int w = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (w < 0) return {nullptr, sysErr(errno)};
    return {std::make_shared<posixConn>(s.release(), w), {}};
  }
  return {nullptr, last};
}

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
      const unsigned char b[2] = {uint8_t(id >> 8), uint8_t(id & 0xFF)};
      const SSL_CIPHER* ci = SSL_CIPHER_find(o.ssl, b);
      if (!ci) continue;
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
    in6_addr probe;
    bool ip = inet_pton(AF_INET, cfg.verifyName.c_str(), &probe) == 1 ||
              inet_pton(AF_INET6, cfg.verifyName.c_str(), &probe) == 1;
    int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(p, cfg.verifyName.c_str())
                : X509_VERIFY_PARAM_set1_host(p, cfg.verifyName.c_str(), cfg.verifyName.size());
    if (ok != 1) return setupErr("Servername ungültig");
  }
  if (SSL_set_fd(o.ssl, pc->fd) != 1) return setupErr("TLS nicht verfügbar");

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
    if (pc->isClosed) return closedErr();
    bool refused = cfg.verify && SSL_get_verify_result(o.ssl) != X509_V_OK;
    return {refused ? netErr::cert : netErr::tls, sslText(o.ssl, e, se)};
  }
  {
    std::lock_guard g(pc->mu);
    pc->ctx = o.ctx;
    pc->ssl = o.ssl;
  }
  o.ctx = nullptr;
  o.ssl = nullptr;
  return {};
}

}  // namespace tv
