// TCP connections with poll-based deadlines (see posixconn.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <thread>

#include "platform/posix/posixconn.h"

namespace tv {

namespace {

// Closes its descriptor on every way out of dialTcp; release() leaves -1 behind, so that the
// destructor does nothing once a connection has taken the socket over.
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

// Wakes the waits that watch the eventfd.
void signal(int efd) {
  // An eventfd takes writes of exactly eight bytes. The waits below only poll it and do not read
  // it, so one write wakes all of them, later ones included.
  uint64_t one = 1;
  ssize_t r = ::write(efd, &one, sizeof one);
  (void)r;
}

}  // namespace

namespace posixnet {

posixConn::~posixConn() {
  freeTls();
  ::close(fd);
  ::close(wake);
}

// Waits until the socket is ready for ev, the deadline passes or the connection is closed.
ioErr posixConn::waitFor(short ev, const std::atomic<int64_t>& deadline) {
  for (;;) {
    if (isClosed) return closedErr();
    int ms;
    // The deadline is loaded afresh each round; a poll already running keeps the timeout it
    // started with. When poll returns 0, neither revents is set and the next round decides here
    // whether time is up.
    if (!pollWait(deadline.load(), ms)) return timeoutErr();
    pollfd p[2] = {{fd, ev, 0}, {wake, POLLIN, 0}};
    int r = ::poll(p, 2, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return sysErr(errno);
    }
    // Checked before the socket, so that a close wins even when data is ready too.
    if (p[1].revents) return closedErr();
    if (p[0].revents) return {};  // ready, or an error the next call reports
  }
}

ioErr posixConn::writeErr(int e) {
  if (e == ECONNRESET) wasReset = true;
  return sysErr(e);
}

ioRes posixConn::read(std::span<uint8_t> buf) {
  // recv with a length of 0 returns 0, which would be taken for the end of the stream below.
  if (buf.empty()) return {};
  if (ssl) return sslRead(buf);
  for (;;) {
    if (isClosed) return {0, closedErr()};
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n > 0) return {size_t(n), {}};
    if (n == 0) return {0, failure(endErr())};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Polling comes only after recv found nothing, so bytes that have already arrived are
      // delivered even when the deadline has passed.
      if (auto w = waitFor(POLLIN, rdl)) return {0, w};
      continue;
    }
    return {0, failure(sysErr(errno))};
  }
}

ioErr posixConn::write(std::span<const uint8_t> data) {
  {
    // mu is held only to look at the stored error, not while writeAll waits for the socket.
    std::lock_guard g(mu);
    if (writeFailed) return writeFailed;
  }
  ioErr e = writeAll(data);
  if (e) {
    std::lock_guard g(mu);
    // Part of the data may already be sent, so the stream cannot be continued: every later write
    // gets this same error.
    writeFailed = e;
  }
  return e;
}

ioErr posixConn::writeAll(std::span<const uint8_t> data) {
  if (ssl) return sslWriteAll(data);
  size_t done = 0;
  while (done < data.size()) {
    if (isClosed) return closedErr();
    // MSG_NOSIGNAL turns a send to a vanished peer into EPIPE instead of a SIGPIPE. A short send
    // is normal: with 1000 bytes to go and 600 taken, the next round sends the last 400.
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
void posixConn::close() {
  // Only the first call acts. The flag is set before the wake-up, so that a woken thread sees it,
  // and the descriptors stay open until the destructor, so that their numbers cannot be reused
  // under a thread still polling them.
  if (isClosed.exchange(true)) return;
  ::shutdown(fd, SHUT_RDWR);
  signal(wake);
}

void posixConn::setNoDelay(bool on) {
  int v = on ? 1 : 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v);
}

}  // namespace posixnet

using namespace posixnet;

namespace {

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
  // First try without DNS: AI_NUMERICHOST accepts only an address literal and fails at once for a
  // name.
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  std::string svc = std::to_string(port);
  if (getaddrinfo(host.c_str(), svc.c_str(), &hints, &out.res) == 0) return {};
  // addrList frees whatever is not null, so nothing may be left here after a failed call.
  out.res = nullptr;

  // Shared by the caller and the task: whichever lets go last frees the result. The task also
  // copies host and svc, because the caller's strings may be gone by then.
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
  // Returns the predicate's value, so false means a stop request or the deadline, told apart
  // below.
  bool done = l->cv.wait_until(lk, ctx, clock::time_point(std::chrono::nanoseconds(deadline)), [&] { return l->done; });
  if (!done) return ctx.stop_requested() ? cancelledErr() : timeoutErr();
  if (l->out.rc != 0) {
    std::string t = l->out.rc == EAI_SYSTEM ? std::system_category().message(errno) : gai_strerror(l->out.rc);
    return {netErr::notFound, t};
  }
  if (!l->out.res) return {netErr::notFound, "keine Adresse"};
  // Ownership moves to the caller's list; clearing the shared pointer prevents a second free.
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
    if (p[1].revents) return cancelledErr();
    // A failed connect also makes the socket ready; the caller reads the outcome from SO_ERROR.
    if (p[0].revents) return {};
  }
}

}  // namespace

dialRes dialTcp(std::stop_token ctx, const std::string& host, int port, duration timeout) {
  // OpenSSL writes with write(), so a peer that has gone away would raise SIGPIPE and end the process.
  static const bool noSigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)noSigpipe;
  if (ctx.stop_requested()) return {nullptr, cancelledErr()};
  // One deadline for the lookup and all addresses together: of a 5 s timeout, a lookup that takes
  // 2 s leaves 3 s for every connect attempt combined.
  int64_t deadline = nowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();

  fdOwner stopFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stopFd.fd < 0) return {nullptr, sysErr(errno)};
  // Declared after stopFd and so destroyed before it: the callback can no longer run when the
  // eventfd is closed.
  std::stop_callback onStop(ctx, [fd = stopFd.fd] { signal(fd); });

  addrList addrs;
  if (auto e = resolve(ctx, host, port, deadline, addrs)) return {nullptr, e};

  ioErr last{netErr::net, "keine Adresse"};
  for (addrinfo* a = addrs.res; a; a = a->ai_next) {
    if (ctx.stop_requested()) return {nullptr, cancelledErr()};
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
      // Cancellation and the shared deadline end the whole dial; any other error moves on to the
      // next address, and the last one is reported if none connects.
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

}  // namespace tv
