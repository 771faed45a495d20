// The connection of the Linux build: a non-blocking TCP socket with poll-based deadlines
// (tcp_posix.cpp), which startTls turns into TLS through OpenSSL (openssl_posix.cpp).
//
// Every SSL call runs under one mutex and returns at once; waiting for the socket happens outside the
// mutex. That lets one reader and one writer share the SSL object (OpenSSL does not allow concurrent
// SSL_read/SSL_write), also when TLS 1.3 makes a read write (key update). close() only shuts the socket
// down and signals an eventfd that every wait watches; the descriptor and the SSL object are freed with
// the last reference.
#pragma once

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <system_error>

#include "core/conn.h"

namespace tv::posixnet {

inline int64_t ns(moment t) {
  return t == moment{} ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}
inline int64_t nowNs() { return ns(clock::now()); }

inline ioErr sysErr(int e) { return {netErr::net, std::system_category().message(e)}; }

// Milliseconds for poll until an absolute deadline in ns (0: none); false when it has passed.
inline bool pollWait(int64_t deadline, int& ms) {
  ms = -1;
  if (!deadline) return true;
  int64_t left = deadline - nowNs();
  if (left <= 0) return false;
  ms = int(std::min<int64_t>((left + 999'999) / 1'000'000, INT_MAX));
  return true;
}

// One connection; TCP until startTls has completed its handshake, TLS from then on.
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
  ~posixConn() override;

  // TCP (tcp_posix.cpp).
  ioErr waitFor(short ev, const std::atomic<int64_t>& deadline);
  // After a failed call: a closed connection explains every failure.
  ioErr failure(ioErr e) { return isClosed ? closedErr() : e; }
  ioErr endErr() { return wasReset ? sysErr(ECONNRESET) : eofErr(); }
  ioErr writeErr(int e);
  ioRes read(std::span<uint8_t> buf) override;
  ioErr write(std::span<const uint8_t> data) override;
  ioErr writeAll(std::span<const uint8_t> data);
  void close() override;
  void setReadDeadline(moment t) override { rdl = ns(t); }
  void setWriteDeadline(moment t) override { wdl = ns(t); }
  void setNoDelay(bool on) override;

  // TLS (openssl_posix.cpp).
  ioRes sslRead(std::span<uint8_t> buf);
  ioErr sslWriteAll(std::span<const uint8_t> data);
  void freeTls();
};

}  // namespace tv::posixnet
