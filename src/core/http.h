// HTTP/1.1 requests through the platform's client (WinHTTP on Windows, libcurl elsewhere). What both
// must do alike is done here, once: addresses, header rules, cookies, redirects and the proxy choice.
// The platform files (http_win.cpp, http_posix.cpp) send one request each, nothing more.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/conn.h"
#include "core/values.h"
#include "core/worker.h"

namespace tv {

// ---------------------------------------------------------------- addresses

// An absolute http(s) or ws(s) address, split. Parsing checks what a request needs and nothing more.
struct url {
  std::string scheme;     // lower case
  std::string host;       // lower case for names; an IPv6 literal without its brackets
  int port = 0;           // as written; 0 when none was given
  std::string authority;  // host as written (IPv6 in brackets) and ":" + port when one was given
  std::string target;     // path and query, ready for the request line: "/" when empty, never a fragment

  bool tls() const { return scheme == "https" || scheme == "wss"; }
  int effPort() const { return port ? port : (tls() ? 443 : 80); }
  std::string text() const;  // scheme "://" authority target
};

// Parses an absolute address. Characters a request line cannot carry (blanks, controls, non-ASCII, "\"",
// "<", ">", "\\", "^", "`", "{", "|", "}") are percent-encoded in the target; a fragment is dropped.
// False when there is no scheme, no host, a bad port, or a line break or NUL anywhere.
bool parseUrl(std::string_view text, url& out);

// Resolves a reference (a redirect's Location) against a base address.
bool resolveUrl(const url& base, std::string_view ref, url& out);

// Percent-encodes text as one path segment: everything but letters, digits and "-", ".", "_", "~" is
// encoded, and a segment of only dots is encoded whole, so that no "/", "?", "#", ".." or line break in
// the text can change the request. Valid entity ids ("camera.x1c_01s_camera") come out unchanged.
std::string pathSegment(std::string_view text);

// Percent-encodes text as a query value (the same set as a path segment).
std::string queryValue(std::string_view text);

// ---------------------------------------------------------------- headers

struct httpHeader {
  std::string name, value;
};
// In the order they are sent or were received; names compare without regard to ASCII case.
using httpHeaders = std::vector<httpHeader>;

bool sameName(std::string_view a, std::string_view b);
// The value of the first header of that name, or none.
const std::string* headerOf(const httpHeaders& h, std::string_view name);
// Replaces the first header of that name in place (dropping later ones), or appends it.
void setHeader(httpHeaders& h, std::string_view name, std::string value);
void delHeader(httpHeaders& h, std::string_view name);

// ---------------------------------------------------------------- cookies

// The cookies of one flow, kept from Set-Cookie headers and sent back as the Cookie header (host-only
// and domain cookies, path, Secure, Max-Age and Expires), so that both platforms behave the same.
struct cookieJar {
  struct cookie {
    std::string name, value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    std::optional<std::chrono::system_clock::time_point> expires;  // none: lives as long as the jar
    uint64_t seq = 0;                                              // creation order
  };

  // Takes the Set-Cookie values of a response to u.
  void take(const url& u, const httpHeaders& response);
  // The cookies to send to u, in the order they are sent (longer paths first, then older first).
  std::vector<cookie> cookies(const url& u) const;
  // The Cookie header for u; empty when there is none.
  std::string header(const url& u) const;
  size_t size() const;

  // The clock that decides expiry; tests replace it.
  std::chrono::system_clock::time_point (*now)() = [] { return std::chrono::system_clock::now(); };

 private:
  mutable std::mutex mu;
  std::vector<cookie> jar;
  uint64_t next = 1;
  void takeOne(const url& u, std::string_view setCookie);
};

// A peer cannot grow a jar without bound.
inline constexpr size_t cookieJarMax = 1000;
inline constexpr size_t cookieMaxBytes = 8192;  // name, value and attributes of one Set-Cookie

// ---------------------------------------------------------------- requests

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

// The proxy for a request to u from the usual environment variables (HTTPS_PROXY/https_proxy for
// https, HTTP_PROXY/http_proxy for http, NO_PROXY/no_proxy): none when the environment names no proxy
// for the scheme, empty when NO_PROXY exempts the host, else the proxy (a value without scheme means
// http://).
std::optional<std::string> proxyFromEnv(const url& u);
// The rule itself, for tests: the proxy value for the scheme and the NO_PROXY list.
bool noProxyFor(const url& u, std::string_view noProxy);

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
  // From the environment: a proxy, or empty for a direct connection; none when the environment says
  // nothing, and then Windows takes the system's settings and Linux goes direct.
  std::optional<std::string> proxy;
};
httpResp httpSend(std::stop_token ctx, const httpHop& h);

// True when a header may be sent as given: a token for a name, no CR, LF or NUL in the value.
bool headerOk(const httpHeader& h);

// Splits "user:password@" off a proxy value: (proxy without credentials, user, password), decoded.
struct proxyParts {
  std::string scheme, hostPort, user, password;
};
proxyParts splitProxy(std::string_view proxy);

}  // namespace tv
