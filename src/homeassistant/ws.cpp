/*
 * Opens a WebSocket as a client and then carries whole messages over it. wsDial connects, starts
 * TLS when the address asks for it, sends the upgrade request and checks the answer with readHead,
 * parseHead and wsAccept before it hands out a wsConn. From then on recv collects frames through
 * the same buffered reader that parsed the answer, while writers build masked frames with wsFrame
 * and take turns on wmu. A ping is answered from inside recv, so the reading task also writes.
 */
#include "homeassistant/ws.h"

#include <algorithm>

#include "core/codec.h"
#include "core/random.h"
#include "core/tls.h"

namespace tv {

namespace {

ioErr protoErr(std::string text) { return {netErr::proto, std::move(text)}; }

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Payloads are read in pieces, so that memory follows the bytes that really arrive, not an announcement.
constexpr size_t readPiece = 1u << 20;
constexpr duration writeTime = 10s;  // one frame

// Appends to into and keeps what is already there. After an error into may end in bytes that were
// never filled, so callers clear or drop it.
ioErr readPayload(source& src, bytes& into, uint64_t len, const std::array<uint8_t, 4>* key) {
  size_t start = into.size();
  uint64_t left = len;
  while (left) {
    size_t n = size_t(std::min<uint64_t>(left, readPiece));
    size_t at = into.size();
    into.resize(at + n);
    if (auto e = src.readFull(std::span(into).subspan(at, n))) {
      // The frame's length promised more bytes, so an end of stream here is a broken message and
      // not a normal close.
      if (e.k == netErr::eof) e.k = netErr::truncated;
      return e;
    }
    left -= n;
  }
  // The mask starts again with each frame: if into already held 5 bytes, the byte at index 5 is
  // combined with key[0], not key[1].
  if (key)
    for (size_t i = start; i < into.size(); i++) into[i] ^= (*key)[(i - start) & 3];
  return {};
}

}  // namespace

ioErr readHead(source& src, std::string& head) {
  head.clear();
  size_t lineStart = 0;
  for (;;) {
    if (head.size() >= wsMaxHead) return protoErr("Antwort-Kopf zu gross");
    // Reads one byte at a time because nothing after the blank line may be taken from src: those
    // bytes already belong to the first frame.
    uint8_t b;
    if (auto e = src.readFull({&b, 1})) {
      if (e.k == netErr::eof && !head.empty()) e.k = netErr::truncated;
      return e;
    }
    head += char(b);
    if (b != '\n') continue;
    std::string_view line = std::string_view(head).substr(lineStart);
    // A blank line ends the head, but as the very first line it means there is no status line.
    if (line == "\n" || line == "\r\n") return lineStart == 0 ? protoErr("Antwort-Kopf ungültig") : ioErr{};
    lineStart = head.size();
  }
}

// Resets out first; after false it may hold the part parsed so far.
bool parseHead(std::string_view head, httpHead& out) {
  out = {};
  bool first = true;
  while (!head.empty()) {
    auto nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // The shortest status line accepted has 12 characters, such as "HTTP/1.1 101": version
      // digits at 5 and 7, the code at 9 to 11.
      first = false;
      // "HTTP/1.1 101 Switching Protocols"
      if (line.size() < 12 || !line.starts_with("HTTP/") || line[6] != '.' || line[8] != ' ') return false;
      if (line[5] < '0' || line[5] > '9' || line[7] < '0' || line[7] > '9') return false;
      int code = 0;
      for (int i = 9; i < 12; i++) {
        if (line[size_t(i)] < '0' || line[size_t(i)] > '9') return false;
        code = code * 10 + (line[size_t(i)] - '0');
      }
      // Refuses a longer number such as "1010", whose first three digits would otherwise pass as
      // 101.
      if (line.size() > 12 && line[12] != ' ') return false;
      out.status = code;
      continue;
    }
    if (line.empty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      // A continuation needs an earlier header whose value it can extend.
      if (out.headers.empty()) return false;
      out.headers.back().value += ' ';
      out.headers.back().value += trimSpace(line);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    // A blank is no token character, so "Name : value" is refused too.
    if (!std::all_of(name.begin(), name.end(), isTokenChar)) return false;
    out.headers.push_back({std::string(name), std::string(trimSpace(line.substr(colon + 1)))});
  }
  return !first;
}

std::string wsAccept(std::string_view key) {
  std::string k(key);
  k += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  auto d = sha1(k);
  return base64(d);
}

bytes wsFrame(uint8_t opcode, std::span<const uint8_t> payload, const std::array<uint8_t, 4>& key) {
  const uint64_t n = payload.size();
  bytes f;
  // 14 is the largest frame header: 2 bytes, 8 of extended length and 4 of mask key.
  f.reserve(14 + payload.size());
  f.push_back(uint8_t(0x80 | (opcode & 0x0F)));
  // The shortest length form is used, with the mask bit 0x80 set: 125 gives FD, 126 gives FE 00
  // 7E, and 65536 gives FF followed by eight bytes, high byte first.
  if (n < 126) {
    f.push_back(uint8_t(0x80 | n));
  } else if (n <= 0xFFFF) {
    f.push_back(0xFE);
    f.push_back(uint8_t(n >> 8));
    f.push_back(uint8_t(n));
  } else {
    f.push_back(0xFF);
    for (int s = 56; s >= 0; s -= 8) f.push_back(uint8_t(n >> s));
  }
  f.insert(f.end(), key.begin(), key.end());
  for (size_t i = 0; i < payload.size(); i++) f.push_back(payload[i] ^ key[i & 3]);
  return f;
}

wsRecvRes wsReadMessage(source& src, const std::function<void(std::span<const uint8_t>)>& pong) {
  wsRecvRes res;
  for (;;) {
    uint8_t h[2];
    if (auto e = src.readFull(h)) {
      // Passed on unchanged, so an end of stream between frames stays eof; further inside a frame
      // it becomes truncated.
      res.err = std::move(e);
      res.b.clear();
      return res;
    }
    const uint8_t opcode = h[0] & 0x0F;
    const bool fin = h[0] & 0x80, masked = h[1] & 0x80;
    uint64_t len = h[1] & 0x7F;
    if (len >= 126) {
      uint8_t ext[8];
      size_t n = len == 126 ? 2 : 8;
      if (auto e = src.readFull(std::span(ext, n))) {
        res.err = std::move(e);
        if (res.err.k == netErr::eof) res.err.k = netErr::truncated;
        res.b.clear();
        return res;
      }
      len = 0;
      for (size_t i = 0; i < n; i++) len = (len << 8) | ext[i];
    }
    // Control opcodes have bit 3 set. For data frames the subtraction below cannot wrap, because
    // every frame already in res.b passed the same check.
    const bool control = opcode & 0x8;
    // Unsigned, and before anything is allocated: a data frame counts with what came before it.
    if (len > wsMaxMessage || (!control && len > wsMaxMessage - res.b.size())) {
      res.err = protoErr(std::string(wsTooLargeText));
      res.b.clear();
      return res;
    }
    std::array<uint8_t, 4> key{};
    if (masked) {
      if (auto e = src.readFull(key)) {
        res.err = std::move(e);
        if (res.err.k == netErr::eof) res.err.k = netErr::truncated;
        res.b.clear();
        return res;
      }
    }
    if (control) {
      // Control frames may arrive between the fragments of a message, so their payload gets its
      // own buffer and res.b stays intact.
      bytes payload;
      if (auto e = readPayload(src, payload, len, masked ? &key : nullptr)) {
        res.err = std::move(e);
        res.b.clear();
        return res;
      }
      if (opcode == wsClose) {
        res.err = {netErr::eof, std::string(wsClosedText)};
        res.b.clear();
        return res;
      }
      if (opcode == wsPing && pong) pong(payload);
      continue;  // pongs and other control frames are dropped
    }
    if (auto e = readPayload(src, res.b, len, masked ? &key : nullptr)) {
      res.err = std::move(e);
      res.b.clear();
      return res;
    }
    if (fin) return res;
  }
}

ioErr wsConn::writeFrame(uint8_t opcode, std::span<const uint8_t> payload) {
  std::array<uint8_t, 4> key;
  randomBytes(key);
  bytes f = wsFrame(opcode, payload, key);
  // The write deadline belongs to the connection, so it is set under the same lock as the write;
  // otherwise another writer could move it in the middle of a frame.
  std::lock_guard g(wmu);
  c->setWriteDeadline(clock::now() + writeTime);
  return c->write(f);
}

wsRecvRes wsConn::recv() {
  // A failed pong is ignored here and does not end recv by itself.
  return wsReadMessage(r, [this](std::span<const uint8_t> p) { (void)writeFrame(wsPong, p); });
}

wsDialRes wsDial(std::stop_token ctx, std::string_view base, std::string_view path, bool insecure, duration timeout) {
  wsDialRes res;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  url u;
  if (!parseUrl(std::string(base) + std::string(path), u)) {
    res.err = badAddressErr();
    return res;
  }
  // Taken before the connect, so that connect and TLS handshake share one timeout. The upgrade
  // gets a fresh one below: with 10 s, the two phases may take up to 20 s together.
  const moment deadline = clock::now() + timeout;
  auto d = dialTcp(ctx, u.host, u.effPort(), timeout);
  if (!d.c) {
    res.err = std::move(d.err);
    return res;
  }
  connRef c = d.c;
  c->setNoDelay(true);
  // Cancelling the worker closes the connection, which ends a pending handshake or read at once.
  auto unwatch = closeOnCancel(ctx, [c] { c->close(); });
  auto fail = [&](ioErr e) {
    c->close();
    unwatch();
    // Cancelling closes the connection, which surfaces as some read or write error; the caller is
    // told of the cancellation instead.
    if (ctx.stop_requested()) e = cancelledErr();
    res.err = std::move(e);
    return std::move(res);
  };
  c->setDeadline(deadline);
  if (u.tls()) {
    tlsCfg cfg;
    cfg.verify = !insecure;
    // Server name indication carries only host names, so an IP literal is left out there but still
    // given as the name to verify.
    if (!isIPLiteral(u.host)) cfg.serverName = u.host;
    cfg.verifyName = u.host;
    if (auto e = startTls(*c, cfg)) return fail(std::move(e));
  }
  c->setDeadline(clock::now() + timeout);

  std::array<uint8_t, 16> raw;
  randomBytes(raw);
  const std::string key = base64(raw);
  std::string req = "GET " + u.target + " HTTP/1.1\r\nHost: " + u.authority +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                    "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: Tarvolin\r\n\r\n";
  if (auto e = c->write(req)) return fail(std::move(e));

  auto ws = std::make_shared<wsConn>(c);
  std::string head;
  if (auto e = readHead(ws->r, head)) return fail(std::move(e));
  httpHead h;
  if (!parseHead(head, h)) return fail(protoErr("Antwort-Kopf ungültig"));
  if (h.status != 101) return fail(protoErr("HTTP " + std::to_string(h.status) + " statt WebSocket"));
  const std::string* accept = headerOf(h.headers, "Sec-WebSocket-Accept");
  // The answer must match the key sent in this request, which shows that the server really
  // processed this upgrade.
  if (!accept || *accept != wsAccept(key)) return fail(protoErr("WebSocket-Antwort ungültig"));
  // Clears the handshake's deadline, which would otherwise cut off later reads; writeFrame sets
  // its own for each frame.
  c->setDeadline(moment{});
  unwatch();
  res.ws = std::move(ws);
  return res;
}

}  // namespace tv
