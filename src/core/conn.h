// Byte streams over TCP and TLS, and the small set of platform calls that open them.
// The platform files (conn_posix.cpp with OpenSSL, conn_win.cpp with SChannel) implement dialTcp and
// startTls; everything above them (messages, protocols) is portable and works on any conn.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/values.h"

namespace tv {

enum class netErr : uint8_t {
  none,
  eof,        // the peer ended the stream before the first byte asked for
  truncated,  // the peer ended the stream in the middle of a unit (packet, frame)
  timeout,    // a deadline passed
  closed,     // close() was called on our side
  cancelled,  // the worker's context was cancelled
  notFound,   // the host name did not resolve
  net,        // any other socket failure: refused, reset, unreachable
  tls,        // the TLS layer failed: alert, protocol
  cert,       // the server's certificate was refused: chain, name or validity
  proto,      // the peer sent something malformed or too large
};

struct ioErr {
  netErr k = netErr::none;
  std::string text;  // the system's or library's own description
  explicit operator bool() const { return k != netErr::none; }
};

// The failures that every layer reports alike, worded here once.
ioErr cancelledErr();   // the worker's context was cancelled
ioErr timeoutErr();     // a deadline passed
ioErr closedErr();      // close() was called on our side
ioErr eofErr();         // the peer ended the stream
ioErr badAddressErr();  // an address that no request can be made to

struct ioRes {
  size_t n = 0;
  ioErr err;
};

// One connection. One reader and one writer may use it at the same time; close() may come from any
// thread, any number of times, and makes blocked and later calls fail with netErr::closed at once.
struct conn {
  virtual ~conn() = default;
  // Reads at least one byte (n > 0) or fails; the end of the stream is netErr::eof.
  virtual ioRes read(std::span<uint8_t> buf) = 0;
  // Writes all of data or fails. A failed write may have sent part of the data, so every later write
  // fails with the same error.
  virtual ioErr write(std::span<const uint8_t> data) = 0;
  virtual void close() = 0;
  // moment{} clears a deadline. A passed deadline fails the call with netErr::timeout.
  virtual void setReadDeadline(moment t) = 0;
  virtual void setWriteDeadline(moment t) = 0;
  virtual void setNoDelay(bool on) = 0;

  void setDeadline(moment t) {
    setReadDeadline(t);
    setWriteDeadline(t);
  }
  ioErr write(std::string_view s) { return write(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size())); }
};
using connRef = std::shared_ptr<conn>;

struct dialRes {
  connRef c;
  ioErr err;
};

// Opens a TCP connection to host:port within timeout (name lookup included); cancelling ctx abandons
// the attempt at once with netErr::cancelled. Addresses of a name are tried in turn.
dialRes dialTcp(std::stop_token ctx, const std::string& host, int port, duration timeout);

struct tlsCfg {
  std::string serverName;        // sent as SNI; empty: none
  std::string verifyName;        // name or IP literal the certificate must match when verify is set
  bool verify = false;           // chain against the system's roots and the name
  std::vector<uint16_t> suites;  // offered suites by identifier; empty: the library's defaults
};

// Runs the TLS client handshake (TLS 1.2 or 1.3) on a connection from dialTcp, bounded by its
// deadlines; from then on the same connection carries TLS. Close it from another thread to abort.
ioErr startTls(conn& c, const tlsCfg& cfg);

// Something that delivers exact byte counts: readFull fills all of dst or fails; a stream that ends
// before the first byte is netErr::eof, one that ends after some bytes netErr::truncated.
struct source {
  virtual ~source() = default;
  virtual ioErr readFull(std::span<uint8_t> dst) = 0;
};

// Reads straight from a connection.
struct connSource final : source {
  conn& c;
  explicit connSource(conn& c) : c(c) {}
  ioErr readFull(std::span<uint8_t> dst) override;
};

// Reads from a connection through a buffer, so that small reads do not each reach the socket.
struct bufSource final : source {
  conn& c;
  std::vector<uint8_t> buf;
  size_t pos = 0, len = 0;
  explicit bufSource(conn& c, size_t size = 4096) : c(c), buf(size) {}
  ioErr readFull(std::span<uint8_t> dst) override;
};

// Reads from bytes in memory; the end of the bytes is the end of the stream.
struct memSource final : source {
  std::span<const uint8_t> data;
  size_t pos = 0;
  explicit memSource(std::span<const uint8_t> d) : data(d) {}
  ioErr readFull(std::span<uint8_t> dst) override;
};

}  // namespace tv
