// Opening the printer's and the cloud broker's TLS services, with one German sentence per failure.
#pragma once

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/conn.h"

namespace tv {

// The suites a printer connection offers, ascending: the three TLS 1.3 suites and the ten ECDHE suites
// with AES-GCM, AES-CBC-SHA and ChaCha20 for TLS 1.2.
inline constexpr std::array<uint16_t, 13> printerSuites = {0x1301, 0x1302, 0x1303, 0xC009, 0xC00A, 0xC013, 0xC014,
                                                           0xC02B, 0xC02C, 0xC02F, 0xC030, 0xCCA8, 0xCCA9};

struct tlsRes {
  connRef c;        // set on success
  std::string err;  // the message; empty on success and on cancellation
  bool cancelled = false;
  explicit operator bool() const { return c != nullptr; }
};

// host:port, or [host]:port for an IPv6 literal.
std::string addrText(std::string_view host, int port);
bool isIPLiteral(std::string_view host);

// verify = false is the printer profile (no certificate checks, the printer suites, no server name
// for IP literals); verify = true the cloud profile (system roots and the host name).
tlsRes openTLS(std::stop_token ctx, const std::string& host, int port, duration timeout, bool verify);

// True when a TCP connection to host:port could be made within timeout; nothing is sent.
bool testPort(std::stop_token ctx, const std::string& host, int port, duration timeout);

}  // namespace tv
