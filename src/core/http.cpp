/*
 * Runs a request as a loop of single hops: a hopState holds what the next hop carries, httpSend
 * performs it, and followRedirect rewrites the state from the answer. The state keeps only the
 * caller's headers; jar cookies go into each hop's own copy, so they are chosen anew for every
 * address. One deadline spans the whole loop, while the response head gets a fresh limit per hop.
 */
#include "core/http.h"

#include <algorithm>

namespace tv {

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ioErr refused(const char* why) { return {netErr::proto, why}; }

bool isCredential(std::string_view name, const std::vector<std::string>& named) {
  if (sameNoCase(name, "Authorization") || sameNoCase(name, "Cookie") || sameNoCase(name, "Cookie2")) return true;
  return std::any_of(named.begin(), named.end(), [&](const std::string& n) { return sameNoCase(n, name); });
}

}  // namespace

bool sameOrigin(const url& a, const url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effPort() == b.effPort();
}

std::optional<std::string> proxyFor(proxyUse use, const url& u) {
  if (use == proxyUse::direct) return std::string();
  return proxyFromEnv(u);
}

ioErr followRedirect(hopState& st, int status, std::string_view location, const std::vector<std::string>& credentials,
                     bool withJar) {
  url next;
  if (!resolveUrl(st.u, location, next) || (next.scheme != "http" && next.scheme != "https"))
    return refused("Weiterleitung an eine ungültige Adresse");
  // These three drop the body even when the method stays GET or HEAD, and Content-Type goes with
  // it; 307 and 308 keep method and body.
  if (status == 301 || status == 302 || status == 303) {
    if (st.method != "GET" && st.method != "HEAD") st.method = "GET";
    st.body.reset();
    delHeader(st.headers, "Content-Type");
  }
  bool credentialed = withJar || std::any_of(st.headers.begin(), st.headers.end(),
                                             [&](const httpHeader& h) { return isCredential(h.name, credentials); });
  if (credentialed && st.u.tls() && !next.tls()) return refused("Umleitung von https auf http abgelehnt");
  if (!sameOrigin(st.u, next)) {
    // A 307 or 308 must resend the body as it is; it may hold a password.
    if (st.body) return refused("Umleitung mit Inhalt an eine andere Adresse abgelehnt");
    // The state lasts for the remaining hops, so credentials dropped here do not return even when
    // a later redirect leads back to the first origin.
    std::erase_if(st.headers, [&](const httpHeader& h) { return isCredential(h.name, credentials); });
  }
  st.u = std::move(next);
  return {};
}

httpResp httpDo(std::stop_token ctx, const httpReq& req) {
  httpResp res;
  hopState st;
  if (!parseUrl(req.url, st.u) || (st.u.scheme != "http" && st.u.scheme != "https")) {
    res.err = badAddressErr();
    return res;
  }
  for (const auto& h : req.headers) {
    if (!headerOk(h)) {
      res.err = {netErr::proto, "ungültige Kopfzeile"};
      return res;
    }
    // The client writes these itself.
    if (sameNoCase(h.name, "Host") || sameNoCase(h.name, "Content-Length") || sameNoCase(h.name, "Transfer-Encoding") ||
        sameNoCase(h.name, "Connection"))
      continue;
    st.headers.push_back(h);
  }
  st.method = req.method;
  st.body = req.body;
  const moment deadline = clock::now() + req.timeout;

  for (int hops = 0;; hops++) {
    if (ctx.stop_requested()) {
      res.err = cancelledErr();
      return res;
    }
    httpHop h;
    h.method = st.method;
    h.u = st.u;
    h.headers = st.headers;
    if (req.jar) {
      std::string jarCookies = req.jar->header(st.u);
      if (!jarCookies.empty()) {
        // The caller's own cookies come first: "a=1" given and "b=2" from the jar are sent as
        // "a=1; b=2".
        if (const std::string* given = headerOf(h.headers, "Cookie")) jarCookies = *given + "; " + jarCookies;
        setHeader(h.headers, "Cookie", std::move(jarCookies));
      }
    }
    h.body = st.body ? &*st.body : nullptr;
    h.verify = req.verify;
    h.maxBody = req.maxBody;
    h.deadline = deadline;
    // With 20s of the exchange left and a headTimeout of 30s, the head must arrive within 20s.
    h.headDeadline = std::min(deadline, clock::now() + req.headTimeout);
    h.proxy = proxyFor(req.proxy, st.u);
    res = httpSend(ctx, h);
    if (res.err) {
      if (ctx.stop_requested()) res.err = cancelledErr();
      return res;
    }
    // Cookies are taken before the redirect is followed, so the next hop can already send them,
    // and while st.u is still the address that answered.
    if (req.jar) req.jar->take(st.u, res.headers);

    const std::string* loc = headerOf(res.headers, "Location");
    if (!isRedirect(res.status) || !loc || req.maxRedirects <= 0) return res;
    // With maxRedirects at 1 the first redirect is followed (0 + 1 > 1 is false) and the second is
    // refused.
    if (hops + 1 > req.maxRedirects) return httpResp{0, {}, {}, refused("zu viele Weiterleitungen")};
    if (auto e = followRedirect(st, res.status, *loc, req.credentials, req.jar != nullptr))
      return httpResp{0, {}, {}, std::move(e)};
  }
}

}  // namespace tv
