// A small WebSocket client (RFC 6455, client side) for Home Assistant's WebSocket API: dial with the
// HTTP upgrade and its key check, masked single-frame writes, whole-message reads that answer pings.
// The codecs work on bytes and on any source, so tests and fuzz targets need no socket.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/conn.h"
#include "core/http.h"
#include "core/worker.h"

namespace tv {

// One message, all its fragments together, is never longer than this; longer announcements are
// refused before anything is allocated for them.
inline constexpr uint64_t wsMaxMessage = 67'108'864;
// The head of the upgrade answer (status line and header fields) is never longer than this.
inline constexpr size_t wsMaxHead = 65'536;
// The buffer of the reader that parses the upgrade answer and then the frames.
inline constexpr size_t wsReadBuf = 65'536;

inline constexpr uint8_t wsText = 0x1, wsClose = 0x8, wsPing = 0x9, wsPong = 0xA;

inline constexpr std::string_view wsClosedText = "Home Assistant hat die Verbindung geschlossen";
inline constexpr std::string_view wsTooLargeText = "WebSocket-Nachricht zu gross";

// The head of an HTTP response.
struct httpHead {
  int status = 0;
  httpHeaders headers;
};

// Reads a response head from src up to and including its blank line (CRLF or LF line ends), at most
// wsMaxHead bytes; the bytes after it stay in src.
ioErr readHead(source& src, std::string& head);
// Parses a head as readHead returns it: "HTTP/x.y NNN reason", then "Name: value" lines (a line that
// starts with a blank or tab continues the one before).
bool parseHead(std::string_view head, httpHead& out);

// The Sec-WebSocket-Accept value for a key: Base64(SHA-1(key + the RFC 6455 GUID)).
std::string wsAccept(std::string_view key);

// One final frame, masked with key.
bytes wsFrame(uint8_t opcode, std::span<const uint8_t> payload, const std::array<uint8_t, 4>& key);

struct wsRecvRes {
  bytes b;
  ioErr err;
};

// Reads frames from src until one whole data message has arrived: pings are answered through pong
// (their payload), pongs dropped, a close frame ends with wsClosedText, a message that would grow past
// wsMaxMessage with wsTooLargeText.
wsRecvRes wsReadMessage(source& src, const std::function<void(std::span<const uint8_t>)>& pong);

struct wsConn {
  connRef c;
  bufSource r;     // the reader that parsed the upgrade answer, so nothing that came with it is lost
  std::mutex wmu;  // one whole frame at a time

  wsConn(connRef conn) : c(std::move(conn)), r(*c, wsReadBuf) {}
  wsConn(const wsConn&) = delete;
  wsConn& operator=(const wsConn&) = delete;

  // Any task; frames of several writers never interleave.
  ioErr writeFrame(uint8_t opcode, std::span<const uint8_t> payload);
  ioErr writeText(std::string_view s) {
    return writeFrame(wsText, std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // One task at a time.
  wsRecvRes recv();
  // Any task, at once, without a close frame.
  void close() { c->close(); }
};
using wsRef = std::shared_ptr<wsConn>;

struct wsDialRes {
  wsRef ws;
  ioErr err;  // "Adresse ungültig", the platform's connect or TLS error (netErr::cert for a refused
              // certificate), "HTTP %d statt WebSocket" or "WebSocket-Antwort ungültig"
};

// Opens base (http, https, ws or wss; trailing "/" removed) + path; TLS for https and wss, with the
// certificate checked unless insecure. timeout bounds the connect with the handshake, and the upgrade.
wsDialRes wsDial(std::stop_token ctx, std::string_view base, std::string_view path, bool insecure, duration timeout);

}  // namespace tv
