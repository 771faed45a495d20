/*
 * Opens a TCP connection and runs a TLS handshake over it, turning each failure into a message for
 * the user. openTLS goes through dialling, configuration and handshake in that order; addrText
 * supplies the address for its messages and isIPLiteral decides whether a server name is sent.
 * Cancellation is reported apart from failures, with an empty message. testPort uses the dialling
 * step alone and closes the connection at once.
 */
#include "core/tls.h"

#include <cctype>

#include "core/worker.h"

namespace tv {

std::string addrText(std::string_view host, int port) {
  bool v6 = host.find(':') != std::string_view::npos;
  std::string a;
  if (v6) a += '[';
  a += host;
  if (v6) a += ']';
  a += ':';
  a += std::to_string(port);
  return a;
}

bool isIPLiteral(std::string_view host) {
  if (host.empty()) return false;
  if (host.find(':') != std::string_view::npos) {
    // IPv6, optionally with a zone after "%".
    std::string_view a = host.substr(0, host.find('%'));
    for (char c : a)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
  }
  int parts = 0;
  size_t i = 0;
  // Using <= lets a trailing dot produce one more, empty part, which is then refused: "1.2.3.4."
  // is no literal.
  while (i <= host.size()) {
    size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    std::string_view d = host.substr(i, j - i);
    // At most three digits also keeps v at 999 or below, so it cannot overflow.
    if (d.empty() || d.size() > 3) return false;
    int v = 0;
    for (char c : d) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    parts++;
    i = j + 1;
  }
  return parts == 4;
}

tlsRes openTLS(std::stop_token ctx, const std::string& host, int port, duration timeout, bool verify) {
  const std::string addr = addrText(host, port);
  auto d = dialTcp(ctx, host, port, timeout);
  if (!d.c) {
    if (ctx.stop_requested() || d.err.k == netErr::cancelled) return {nullptr, "", true};
    if (d.err.k == netErr::notFound) return {nullptr, "Adresse " + host + " nicht gefunden (Internet/DNS?)"};
    if (d.err.k == netErr::timeout)
      return {nullptr, verify ? "Keine Antwort von " + addr + " (Internet?)"
                              : "Keine Antwort von " + addr + " (Drucker an, IP richtig, gleiches Netz?)"};
    return {nullptr, verify ? "Verbindung zu " + addr + " fehlgeschlagen (Internet?)"
                            : "Verbindung zu " + addr + " abgelehnt (Dienst am Drucker aus?)"};
  }
  connRef c = d.c;
  c->setNoDelay(true);

  tlsCfg cfg;
  cfg.verify = verify;
  if (!isIPLiteral(host)) cfg.serverName = host;
  if (verify) {
    cfg.verifyName = host;
  } else {
    cfg.suites.assign(printerSuites.begin(), printerSuites.end());
  }

  // The handshake has its own deadline, counted from the end of the connect.
  c->setDeadline(clock::now() + timeout);
  // Cancelling closes the connection under the running handshake. The lambda holds its own
  // reference, so the connection outlives the callback.
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  ioErr e = startTls(*c, cfg);
  unwatch();
  if (e) {
    c->close();
    // Asked before the error is reported, because a close caused by cancellation also shows up as
    // a failed handshake.
    if (ctx.stop_requested()) return {nullptr, "", true};
    return {nullptr, "TLS-Handshake mit " + addr + " fehlgeschlagen: " + e.text};
  }
  c->setDeadline(moment{});
  return {c, ""};
}

bool testPort(std::stop_token ctx, const std::string& host, int port, duration timeout) {
  auto d = dialTcp(ctx, host, port, timeout);
  if (!d.c) return false;
  d.c->close();
  return true;
}

}  // namespace tv
