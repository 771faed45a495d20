// One HTTP request through WinHTTP in asynchronous mode. The caller waits for each step with its
// cancellation and both deadlines, and abandons a step by closing the request handle; that works the
// same on every Windows version and under Wine, where the client's own time-outs do not bound every
// wait. Nothing here follows redirects or keeps cookies (core/http.cpp does that for both platforms).
//
// The state the callback writes lives on the heap and is freed by the callback itself when the request
// handle is closing, so a late callback never touches freed memory.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>

#include "core/http.h"
#include "platform/win/win32.h"

namespace tv {

namespace {

constexpr size_t readChunk = 64 * 1024;
// How often a wait for WinHTTP's callback looks at a stop request.
constexpr auto stopLook = std::chrono::milliseconds(50);

// WinHTTP's own text for its codes, the system's for the rest, with the code for reference.
std::string httpText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  HMODULE mod = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    mod = GetModuleHandleW(L"winhttp.dll");
    if (mod) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  }
  DWORD n = FormatMessageW(flags, mod, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string t = n ? u8(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) t.pop_back();
  if (t.empty()) {
    // Systems without WinHTTP's message table (Wine) still get words for the common failures.
    switch (code) {
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        t = "Name nicht auflösbar";
        break;
      case ERROR_WINHTTP_CANNOT_CONNECT:
        t = "Verbindung nicht möglich";
        break;
      case ERROR_WINHTTP_CONNECTION_ERROR:
        t = "Verbindung abgebrochen";
        break;
      case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        t = "ungültige Antwort des Servers";
        break;
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        t = "Fehler im sicheren Kanal (TLS)";
        break;
      case ERROR_WINHTTP_SECURE_FAILURE:
        t = "TLS-Sicherheitsfehler";
        break;
      case ERROR_WINHTTP_SECURE_INVALID_CA:
        t = "Zertifikat von unbekannter Stelle";
        break;
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        t = "Zertifikat für einen anderen Namen";
        break;
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        t = "Zertifikat abgelaufen oder noch nicht gültig";
        break;
      case ERROR_WINHTTP_SECURE_INVALID_CERT:
        t = "Zertifikat ungültig";
        break;
      default:
        t = "WinHTTP-Fehler";
        break;
    }
  }
  char num[24];
  std::snprintf(num, sizeof num, "%lu", static_cast<unsigned long>(code));
  return t + " (" + num + ")";
}

// Whether a TLS failure was the server's certificate. WinHTTP says so through its secure-failure flags on
// Windows, but Wine reports every TLS failure alike: there a handshake of our own with the same checks
// as the other connections tells, on a new connection that carries no request.
bool certRefused(std::stop_token ctx, const url& u, moment deadline) {
  auto d = dialTcp(ctx, u.host, u.effPort(), deadline - clock::now());
  if (!d.c) return false;
  d.c->setDeadline(deadline);
  auto unwatch = closeOnCancel(ctx, [c = d.c] { c->close(); });
  tlsCfg cfg;
  cfg.verify = true;
  cfg.verifyName = u.host;
  bool literal = u.host.find(':') != std::string::npos || u.host.find_first_not_of("0123456789.") == std::string::npos;
  if (!literal) cfg.serverName = u.host;
  ioErr e = startTls(*d.c, cfg);
  unwatch();
  d.c->close();
  return e.k == netErr::cert;
}

struct reqState {
  std::mutex mu;
  std::condition_variable cv;
  bool sent = false, head = false, readDone = false;
  DWORD readBytes = 0;
  DWORD error = 0;        // from WINHTTP_CALLBACK_STATUS_REQUEST_ERROR
  DWORD secureFlags = 0;  // from WINHTTP_CALLBACK_STATUS_SECURE_FAILURE
  std::string body;       // what WinHTTP sends; it may read it until the handle closes
  std::vector<uint8_t> buf = std::vector<uint8_t>(readChunk);
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR ctx, DWORD status, LPVOID info, DWORD len) {
  auto* s = reinterpret_cast<reqState*>(ctx);
  if (!s) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete s;  // the last call for the request handle
    return;
  }
  std::lock_guard g(s->mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      s->sent = true;
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      s->head = true;
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      s->readDone = true;
      s->readBytes = len;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info && len >= sizeof(DWORD)) s->secureFlags |= *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      if (info) s->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (!s->error) s->error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default:
      return;
  }
  s->cv.notify_all();
}

struct hnd {
  HINTERNET h = nullptr;
  hnd() = default;
  explicit hnd(HINTERNET x) : h(x) {}
  hnd(const hnd&) = delete;
  hnd& operator=(const hnd&) = delete;
  ~hnd() { close(); }
  void close() {
    if (h) WinHttpCloseHandle(h);
    h = nullptr;
  }
};

constexpr DWORD certFlags = WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
                            WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT |
                            WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED |
                            WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;

ioErr classify(DWORD code, DWORD secureFlags) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return timeoutErr();
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return {netErr::notFound, httpText(code)};
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
      return {netErr::cert, httpText(code)};
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return {secureFlags & certFlags ? netErr::cert : netErr::tls, httpText(code)};
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return badAddressErr();
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return {netErr::proto, httpText(code)};
    default:
      if (secureFlags & certFlags) return {netErr::cert, httpText(code)};
      return {netErr::net, httpText(code)};
  }
}

DWORD msUntil(moment t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now()).count();
  return DWORD(std::clamp<int64_t>(ms, 1, 0x7FFFFFFF));
}

// Bytes as they are, one character each (header names and values are ASCII in practice).
std::wstring wide(std::string_view s) {
  std::wstring w;
  w.reserve(s.size());
  for (unsigned char c : s) w += wchar_t(c);
  return w;
}

// The session, with the proxy the request is to take: the named one, none, or the system's.
HINTERNET openSession(const httpHop& h, const proxyParts& proxy) {
  // No agent name: WinHTTP would send it after the caller's headers; a User-Agent header keeps its place.
  const wchar_t* agentArg = nullptr;
  if (h.proxy && !h.proxy->empty()) {
    std::wstring name = u16(proxy.hostPort);
    return WinHttpOpen(agentArg, WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.c_str(), WINHTTP_NO_PROXY_BYPASS,
                       WINHTTP_FLAG_ASYNC);
  }
  if (h.proxy) {
    // The environment's NO_PROXY exempts this host.
    return WinHttpOpen(agentArg, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       WINHTTP_FLAG_ASYNC);
  }
  // The system's proxy settings (Windows 8.1 and later), else WinHTTP's own configuration.
  HINTERNET s = WinHttpOpen(agentArg, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!s)
    s = WinHttpOpen(agentArg, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                    WINHTTP_FLAG_ASYNC);
  return s;
}

// Options of the request: none of WinHTTP's own cookies, redirects, reuse or logons; TLS versions and
// checks; the proxy's credentials; time-outs. False when the caller's headers cannot be added.
bool setUp(HINTERNET req, const httpHop& h, const proxyParts& proxy) {
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE;
  WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(req, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon);
  if (h.u.tls()) {
    DWORD protos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(req, WINHTTP_OPTION_SECURE_PROTOCOLS, &protos, sizeof protos)) {
      protos = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(req, WINHTTP_OPTION_SECURE_PROTOCOLS, &protos, sizeof protos);
    }
    if (!h.verify) {
      DWORD ignore = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                     SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
      WinHttpSetOption(req, WINHTTP_OPTION_SECURITY_FLAGS, &ignore, sizeof ignore);
    }
  }
  if (!proxy.user.empty()) {
    std::wstring u = u16(proxy.user), p = u16(proxy.password);
    WinHttpSetOption(req, WINHTTP_OPTION_PROXY_USERNAME, u.data(), DWORD(u.size()));
    WinHttpSetOption(req, WINHTTP_OPTION_PROXY_PASSWORD, p.data(), DWORD(p.size()));
  }
  // WinHTTP's own limits only make sure that its internal waits end; the real bounds are kept by wait.
  int ms = int(msUntil(h.deadline));
  WinHttpSetTimeouts(req, ms, ms, ms, ms);
  DWORD headMs = msUntil(h.headDeadline);
  WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headMs, sizeof headMs);

  std::wstring extra;
  for (const auto& hd : h.headers) extra += wide(hd.name) + L": " + wide(hd.value) + L"\r\n";
  return extra.empty() || WinHttpAddRequestHeaders(req, extra.c_str(), DWORD(-1), WINHTTP_ADDREQ_FLAG_ADD);
}

// Gives the request its callback and the state it writes; from then on the callback owns that state.
reqState* attachState(HINTERNET req, DWORD& err) {
  auto* s = new reqState;
  DWORD_PTR sp = reinterpret_cast<DWORD_PTR>(s);
  if (WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &sp, sizeof sp) &&
      WinHttpSetStatusCallback(
          req, onStatus,
          WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES,
          0) != WINHTTP_INVALID_STATUS_CALLBACK)
    return s;
  err = GetLastError();
  DWORD_PTR none = 0;
  WinHttpSetOption(req, WINHTTP_OPTION_CONTEXT_VALUE, &none, sizeof none);
  delete s;
  return nullptr;
}

// Waits for a step of the request; the error when it failed, timed out or was cancelled.
ioErr waitFor(std::stop_token ctx, reqState& s, const std::function<bool()>& done, moment until) {
  std::unique_lock lk(s.mu);
  for (;;) {
    if (s.error) return classify(s.error, s.secureFlags);
    if (done()) return {};
    if (ctx.stop_requested()) return cancelledErr();
    if (clock::now() >= until) return timeoutErr();
    // The callback notifies s.cv; a stop request is seen within the slice.
    s.cv.wait_until(lk, std::min(until, clock::now() + stopLook));
  }
}

// The header lines of the response head, without its status line.
httpHeaders headLines(const std::string& text) {
  httpHeaders out;
  std::string_view rest = text;
  bool first = true;
  while (!rest.empty()) {
    auto nl = rest.find("\r\n");
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 2);
    if (first) {
      first = false;  // the status line
      continue;
    }
    addHeaderLine(out, line);
  }
  return out;
}

// Status and headers of the response that has arrived.
ioErr readHead(HINTERNET req, httpResp& res) {
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &status, &size, WINHTTP_NO_HEADER_INDEX))
    return classify(GetLastError(), 0);
  res.status = int(status);
  size = 0;
  WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (!size) return {};
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                          WINHTTP_NO_HEADER_INDEX)) {
    raw.resize(size / sizeof(wchar_t));
    res.headers = headLines(u8(raw));
  }
  return {};
}

// The body up to the limit; closing the handles afterwards leaves the rest unread.
ioErr readBody(std::stop_token ctx, HINTERNET req, reqState& s, const httpHop& h, bytes& body) {
  while (body.size() < h.maxBody && h.method != "HEAD") {
    {
      std::lock_guard g(s.mu);
      s.readDone = false;
    }
    DWORD want = DWORD(std::min(readChunk, h.maxBody - body.size()));
    if (!WinHttpReadData(req, s.buf.data(), want, nullptr)) return classify(GetLastError(), 0);
    if (auto e = waitFor(
            ctx, s, [&] { return s.readDone; }, h.deadline))
      return e;
    std::lock_guard g(s.mu);
    if (s.readBytes == 0) break;
    body.insert(body.end(), s.buf.begin(), s.buf.begin() + std::min<size_t>(s.readBytes, want));
  }
  return {};
}

}  // namespace

httpResp httpSend(std::stop_token ctx, const httpHop& h) {
  // Every failure: a TLS failure that was the certificate says so, a cancelled request is cancelled.
  auto fail = [&](ioErr e) {
    httpResp res;
    if (e.k == netErr::tls && h.verify && h.u.tls() && (!h.proxy || h.proxy->empty()) &&
        certRefused(ctx, h.u, h.deadline))
      e.k = netErr::cert;
    res.err = ctx.stop_requested() ? cancelledErr() : std::move(e);
    return res;
  };
  auto lastErr = [] { return classify(GetLastError(), 0); };

  proxyParts proxy;
  if (h.proxy && !h.proxy->empty()) proxy = splitProxy(*h.proxy);
  hnd session(openSession(h, proxy));
  if (!session.h) return fail(lastErr());
  hnd connect(WinHttpConnect(session.h, u16(h.u.host).c_str(), INTERNET_PORT(h.u.effPort()), 0));
  if (!connect.h) return fail(lastErr());
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (h.u.tls() ? WINHTTP_FLAG_SECURE : 0);
  hnd req(WinHttpOpenRequest(connect.h, u16(h.method).c_str(), u16(h.u.target).c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req.h) return fail(lastErr());
  if (!setUp(req.h, h, proxy)) return fail(lastErr());

  DWORD attachErr = 0;
  reqState* s = attachState(req.h, attachErr);
  if (!s) return fail(classify(attachErr, 0));
  // s is used only until req is closed.
  if (h.body) s->body = *h.body;
  DWORD bodyLen = DWORD(s->body.size());
  if (!WinHttpSendRequest(req.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, bodyLen ? s->body.data() : WINHTTP_NO_REQUEST_DATA,
                          bodyLen, bodyLen, reinterpret_cast<DWORD_PTR>(s)))
    return fail(lastErr());
  if (auto e = waitFor(
          ctx, *s, [&] { return s->sent; }, h.headDeadline))
    return fail(e);
  if (!WinHttpReceiveResponse(req.h, nullptr)) return fail(lastErr());
  if (auto e = waitFor(
          ctx, *s, [&] { return s->head; }, h.headDeadline))
    return fail(e);

  httpResp res;
  if (auto e = readHead(req.h, res)) return fail(e);
  if (auto e = readBody(ctx, req.h, *s, h, res.body)) return fail(e);
  return res;
}

}  // namespace tv
