#include "core/http.h"

#include <algorithm>

namespace tv {

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials go along only to the same host or one below it.
bool sameSite(const std::string& from, const std::string& to) {
  return to == from || (!isIPHost(to) && to.ends_with("." + from));
}

}  // namespace

httpResp httpDo(std::stop_token ctx, const httpReq& req) {
  httpResp res;
  url u;
  if (!parseUrl(req.url, u) || (u.scheme != "http" && u.scheme != "https")) {
    res.err = badAddressErr();
    return res;
  }
  httpHeaders headers;
  for (const auto& h : req.headers) {
    if (!headerOk(h)) {
      res.err = {netErr::proto, "ungültige Kopfzeile"};
      return res;
    }
    // The client writes these itself.
    if (sameName(h.name, "Host") || sameName(h.name, "Content-Length") || sameName(h.name, "Transfer-Encoding") ||
        sameName(h.name, "Connection"))
      continue;
    headers.push_back(h);
  }
  std::string method = req.method;
  std::optional<std::string> body = req.body;
  const std::string firstHost = u.host;
  const moment deadline = clock::now() + req.timeout;

  for (int hops = 0;; hops++) {
    if (ctx.stop_requested()) {
      res.err = cancelledErr();
      return res;
    }
    httpHop h;
    h.method = method;
    h.u = u;
    h.headers = headers;
    if (req.jar) {
      std::string jarCookies = req.jar->header(u);
      if (!jarCookies.empty()) {
        if (const std::string* given = headerOf(h.headers, "Cookie")) jarCookies = *given + "; " + jarCookies;
        setHeader(h.headers, "Cookie", std::move(jarCookies));
      }
    }
    h.body = body ? &*body : nullptr;
    h.verify = req.verify;
    h.maxBody = req.maxBody;
    h.deadline = deadline;
    h.headDeadline = std::min(deadline, clock::now() + req.headTimeout);
    h.proxy = proxyFromEnv(u);
    res = httpSend(ctx, h);
    if (res.err) {
      if (ctx.stop_requested()) res.err = cancelledErr();
      return res;
    }
    if (req.jar) req.jar->take(u, res.headers);

    const std::string* loc = headerOf(res.headers, "Location");
    if (!isRedirect(res.status) || !loc || req.maxRedirects <= 0) return res;
    if (hops + 1 > req.maxRedirects) return httpResp{0, {}, {}, {netErr::proto, "zu viele Weiterleitungen"}};
    url next;
    if (!resolveUrl(u, *loc, next) || (next.scheme != "http" && next.scheme != "https"))
      return httpResp{0, {}, {}, {netErr::proto, "Weiterleitung an eine ungültige Adresse"}};
    if (res.status == 301 || res.status == 302 || res.status == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.reset();
      delHeader(headers, "Content-Type");
    }
    if (!sameSite(firstHost, next.host)) {
      for (const char* n : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) delHeader(headers, n);
    }
    u = std::move(next);
  }
}

}  // namespace tv
