// HTTP/1.1 requests through the platform's client (WinHTTP on Windows, libcurl elsewhere). What both
// must do alike is done in portable code, once: addresses (url.h), header rules (headers.h), cookies
// (cookies.h), the proxy choice (proxy.h) and, here, redirects. The platform files (http_win.cpp,
// http_posix.cpp) send one request each, nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn.h"
#include "core/cookies.h"
#include "core/headers.h"
#include "core/proxy.h"
#include "core/url.h"
#include "core/values.h"
#include "core/worker.h"

namespace tv {

// ---------------------------------------------------------------- requests

// Which proxy a request may take.
enum class proxyUse : uint8_t {
  system,  // the one the environment names (HTTPS_PROXY, NO_PROXY, ...), else the system's settings
           // (Windows; Linux has none beyond the environment and goes direct)
  direct,  // none at all: for servers in the home network, which a proxy cannot reach
};

struct httpReq {
  std::string method = "GET";
  std::string url;
  httpHeaders headers;              // sent in this order after the client's own Host and Content-Length
  std::optional<std::string> body;  // none: no body at all
  duration timeout = 30s;           // the whole exchange, redirects and the body included
  duration headTimeout = 30s;       // from sending a request until its response head has arrived
  size_t maxBody = 8u << 20;        // bytes of the body read at most; the rest is left unread, no error
  bool verify = true;               // check the server's certificate chain and its name
  cookieJar* jar = nullptr;         // none: no cookies are kept or sent
  int maxRedirects = 10;            // 0: a redirect is returned as it came
  proxyUse proxy = proxyUse::system;
  // Further headers that carry credentials, besides Authorization and Cookie: like them they go only
  // to the first address's origin (scheme, host and port) and never from https to http.
  std::vector<std::string> credentials;
};

struct httpResp {
  int status = 0;
  httpHeaders headers;
  bytes body;
  ioErr err;  // set when no response came: cancelled, timeout, notFound, net, tls, cert or proto
  explicit operator bool() const { return !err; }
};

// Sends a request and follows redirects; no response at all is an error, any HTTP status is not.
// Cancelling ctx ends it at once with netErr::cancelled. The error texts hold neither the address,
// nor headers, nor the proxy's credentials.
httpResp httpDo(std::stop_token ctx, const httpReq& req);

// What a request carries from one hop to the next.
struct hopState {
  url u;
  std::string method;
  httpHeaders headers;
  std::optional<std::string> body;
};

// Turns st into the request that follows a redirect answer (status and Location) to it, or refuses:
// credentials (Authorization, Cookie and the named ones) and a body stay only within one origin; a
// 307 or 308 that would carry a body elsewhere is refused, and so is a step from https to http while
// credentials or a cookie jar go along.
ioErr followRedirect(hopState& st, int status, std::string_view location, const std::vector<std::string>& credentials,
                     bool withJar);

// Whether a and b are one origin: scheme, host and port.
bool sameOrigin(const url& a, const url& b);

// The proxy of one hop (see httpHop::proxy).
std::optional<std::string> proxyFor(proxyUse use, const url& u);

// ---------------------------------------------------------------- the platform's part

// One request as the platform's client sends it: no redirects, no cookies, nothing added but Host
// and Content-Length.
struct httpHop {
  std::string method;
  url u;
  httpHeaders headers;
  const std::string* body = nullptr;  // none: no body
  bool verify = true;
  size_t maxBody = 0;
  moment deadline{};      // end of the whole exchange
  moment headDeadline{};  // the response head must have arrived by then
  // A proxy, or empty for a direct connection; none: the system's settings on Windows, direct on Linux.
  std::optional<std::string> proxy;
};
httpResp httpSend(std::stop_token ctx, const httpHop& h);

}  // namespace tv
