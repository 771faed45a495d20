#include "core/http.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tv {

namespace {

char lowerc(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lowerc(c);
  return r;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool unreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

const char hexDigits[] = "0123456789ABCDEF";

void pctByte(std::string& out, unsigned char c) {
  out += '%';
  out += hexDigits[c >> 4];
  out += hexDigits[c & 15];
}

// Characters a request line cannot carry as they are.
bool needsEscape(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
         c == '|' || c == '}';
}

std::string escapeTarget(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (unsigned char c : s) {
    if (needsEscape(c)) pctByte(r, c);
    else r += char(c);
  }
  return r;
}

bool hasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool validScheme(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return false;
  for (char c : s)
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool isIPv4(std::string_view h, uint32_t* out = nullptr) {
  uint32_t v = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t j = i;
    unsigned n = 0;
    while (j < h.size() && isDigit(h[j]) && j - i < 3) n = n * 10 + unsigned(h[j++] - '0');
    if (j == i || n > 255) return false;
    v = (v << 8) | n;
    parts++;
    if (parts < 4) {
      if (j >= h.size() || h[j] != '.') return false;
      j++;
    }
    i = j;
  }
  if (i != h.size()) return false;
  if (out) *out = v;
  return true;
}

bool isIP(std::string_view h) { return isIPv4(h) || h.find(':') != std::string_view::npos; }

// RFC 3986 5.2.4 on a path without query.
std::string removeDots(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) in.remove_prefix(3);
    else if (in.starts_with("./")) in.remove_prefix(2);
    else if (in.starts_with("/./")) in.remove_prefix(2);
    else if (in == "/.") in = "/";
    else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      auto slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

std::string pathOf(const url& u) { return u.target.substr(0, u.target.find('?')); }

}  // namespace

// ---------------------------------------------------------------- addresses

std::string url::text() const { return scheme + "://" + authority + target; }

bool parseUrl(std::string_view text, url& out) {
  if (hasControl(text)) return false;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || !validScheme(text.substr(0, sep))) return false;
  url u;
  u.scheme = lower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  size_t end = rest.find_first_of("/?");
  std::string_view auth = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (auth.find('@') != std::string_view::npos) return false;  // no credentials in an address

  std::string_view host, port;
  if (auth.starts_with("[")) {
    auto close = auth.find(']');
    if (close == std::string_view::npos) return false;
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    if (host.empty() || host.find(':') == std::string_view::npos) return false;
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%') return false;
  } else {
    auto colon = auth.rfind(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
    for (unsigned char c : host)
      if (needsEscape(c) || c == '[' || c == ']' || c == '/' || c == ':') return false;
  }
  if (host.empty()) return false;
  if (!port.empty()) {
    long p = 0;
    for (char c : port) {
      if (!isDigit(c) || p > 65535) return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    u.port = int(p);
  }
  u.host = lower(host);
  u.authority = std::string(auth.substr(0, auth.size() - (port.empty() && auth.ends_with(":") ? 1 : 0)));
  u.target = escapeTarget(target);
  if (u.target.empty() || u.target[0] == '?') u.target.insert(0, "/");
  out = std::move(u);
  return true;
}

bool resolveUrl(const url& base, std::string_view ref, url& out) {
  ref = ref.substr(0, ref.find('#'));
  if (hasControl(ref)) return false;
  auto colon = ref.find(':');
  auto slash = ref.find_first_of("/?");
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      validScheme(ref.substr(0, colon)))
    return parseUrl(ref, out);
  if (ref.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(ref), out);
  std::string target;
  if (ref.empty()) {
    target = base.target;
  } else if (ref[0] == '/') {
    auto q = ref.find('?');
    target = removeDots(ref.substr(0, q));
    if (q != std::string_view::npos) target += ref.substr(q);
  } else if (ref[0] == '?') {
    target = pathOf(base) + std::string(ref);
  } else {
    std::string dir = pathOf(base);
    dir.erase(dir.rfind('/') + 1);
    auto q = ref.find('?');
    target = removeDots(dir + std::string(ref.substr(0, q)));
    if (q != std::string_view::npos) target += ref.substr(q);
  }
  return parseUrl(base.scheme + "://" + base.authority + target, out);
}

std::string pathSegment(std::string_view text) {
  bool dotsOnly = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string r;
  r.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(char(c)) && !(dotsOnly && c == '.')) r += char(c);
    else pctByte(r, c);
  }
  return r;
}

std::string queryValue(std::string_view text) {
  std::string r;
  for (unsigned char c : text) {
    if (unreserved(char(c))) r += char(c);
    else pctByte(r, c);
  }
  return r;
}

// ---------------------------------------------------------------- headers

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (lowerc(a[i]) != lowerc(b[i])) return false;
  return true;
}

const std::string* headerOf(const httpHeaders& h, std::string_view name) {
  for (const auto& x : h)
    if (sameName(x.name, name)) return &x.value;
  return nullptr;
}

void setHeader(httpHeaders& h, std::string_view name, std::string value) {
  auto it = std::find_if(h.begin(), h.end(), [&](const httpHeader& x) { return sameName(x.name, name); });
  if (it == h.end()) {
    h.push_back({std::string(name), std::move(value)});
    return;
  }
  it->name = std::string(name);
  it->value = std::move(value);
  auto pos = it - h.begin();
  h.erase(std::remove_if(h.begin() + pos + 1, h.end(), [&](const httpHeader& x) { return sameName(x.name, name); }),
          h.end());
}

void delHeader(httpHeaders& h, std::string_view name) {
  h.erase(std::remove_if(h.begin(), h.end(), [&](const httpHeader& x) { return sameName(x.name, name); }), h.end());
}

bool headerOk(const httpHeader& h) {
  if (h.name.empty()) return false;
  for (char c : h.name)
    if (!isAlpha(c) && !isDigit(c) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  for (unsigned char c : h.value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// ---------------------------------------------------------------- cookies

namespace {

using sysTime = std::chrono::system_clock::time_point;

int monthOf(std::string_view m) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string l = lower(m.substr(0, 3));
  for (int i = 0; i < 12; i++)
    if (l == names[i]) return i;
  return -1;
}

// Days since 1970-01-01 of a civil date.
int64_t daysFrom(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// An Expires date as cookies carry it: "Wdy, DD Mon YYYY HH:MM:SS GMT", with "-" allowed between the
// date's parts. Anything else gives none, and the cookie then lives as long as the jar.
std::optional<sysTime> cookieDate(std::string_view s) {
  auto comma = s.find(',');
  if (comma != std::string_view::npos) s = s.substr(comma + 1);
  std::string t(trimSpace(s));
  for (char& c : t)
    if (c == '-') c = ' ';
  int day = 0, year = 0, hh = 0, mm = 0, ss = 0;
  char mon[4] = {};
  if (std::sscanf(t.c_str(), "%d %3s %d %d:%d:%d", &day, mon, &year, &hh, &mm, &ss) != 6) return std::nullopt;
  int m = monthOf(mon);
  if (m < 0 || day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  if (year < 100) year += year < 70 ? 2000 : 1900;
  int64_t secs = daysFrom(year, unsigned(m + 1), unsigned(day)) * 86400 + hh * 3600 + mm * 60 + ss;
  return sysTime(std::chrono::seconds(secs));
}

bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isIP(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatch(std::string_view reqPath, std::string_view cookiePath) {
  if (reqPath == cookiePath) return true;
  if (!reqPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with("/") || reqPath[cookiePath.size()] == '/';
}

std::string defaultPath(const url& u) {
  std::string p = pathOf(u);
  auto slash = p.rfind('/');
  if (p.empty() || p[0] != '/' || slash == 0 || slash == std::string::npos) return "/";
  return p.substr(0, slash);
}

}  // namespace

void cookieJar::takeOne(const url& u, std::string_view line) {
  if (line.size() > cookieMaxBytes) return;
  auto semi = line.find(';');
  std::string_view pair = line.substr(0, semi);
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return;
  cookie c;
  c.name = std::string(trimSpace(pair.substr(0, eq)));
  std::string_view v = trimSpace(pair.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  c.value = std::string(v);
  if (c.name.empty() || !headerOk({c.name, c.value}) || c.value.find(';') != std::string::npos) return;

  const sysTime now = this->now();
  std::optional<std::chrono::seconds> maxAge;
  std::optional<sysTime> expires;
  std::string domain;
  c.path.clear();
  while (semi != std::string_view::npos) {
    line.remove_prefix(semi + 1);
    semi = line.find(';');
    std::string_view attr = line.substr(0, semi);
    auto e = attr.find('=');
    std::string key = lower(trimSpace(attr.substr(0, e)));
    std::string_view val = e == std::string_view::npos ? std::string_view() : trimSpace(attr.substr(e + 1));
    if (key == "domain") {
      domain = lower(val);
      while (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
    } else if (key == "path") {
      c.path = std::string(val);
    } else if (key == "max-age") {
      int64_t n = atoiDef(val, INT64_MIN);
      if (n != INT64_MIN) maxAge = std::chrono::seconds(std::clamp<int64_t>(n, -1, int64_t(1) << 32));
    } else if (key == "expires") {
      expires = cookieDate(val);
    } else if (key == "secure") {
      c.secure = true;
    }
  }

  if (domain.empty()) {
    c.domain = u.host;
    c.hostOnly = true;
  } else if (isIP(u.host)) {
    if (domain != u.host) return;
    c.domain = domain;
    c.hostOnly = true;
  } else {
    // A name without a dot (a top-level domain) may only be the host itself.
    if (!domainMatch(u.host, domain) || (domain.find('.') == std::string::npos && domain != u.host)) return;
    c.domain = domain;
    c.hostOnly = false;
  }
  if (c.path.empty() || c.path[0] != '/') c.path = defaultPath(u);

  bool remove = false;
  if (maxAge) {
    if (maxAge->count() <= 0) remove = true;
    else c.expires = now + *maxAge;
  } else if (expires) {
    if (*expires <= now) remove = true;
    else c.expires = expires;
  }

  auto same = std::find_if(jar.begin(), jar.end(), [&](const cookie& x) {
    return x.name == c.name && x.domain == c.domain && x.path == c.path;
  });
  if (remove) {
    if (same != jar.end()) jar.erase(same);
    return;
  }
  if (same != jar.end()) {
    c.seq = same->seq;
    *same = std::move(c);
    return;
  }
  if (jar.size() >= cookieJarMax) {
    std::erase_if(jar, [&](const cookie& x) { return x.expires && *x.expires <= now; });
    if (jar.size() >= cookieJarMax) return;
  }
  c.seq = next++;
  jar.push_back(std::move(c));
}

void cookieJar::take(const url& u, const httpHeaders& response) {
  std::lock_guard g(mu);
  for (const auto& h : response)
    if (sameName(h.name, "Set-Cookie")) takeOne(u, h.value);
}

std::vector<cookieJar::cookie> cookieJar::cookies(const url& u) const {
  std::lock_guard g(mu);
  const sysTime t = now();
  const std::string path = pathOf(u);
  std::vector<cookie> r;
  for (const auto& c : jar) {
    if (c.expires && *c.expires <= t) continue;
    if (c.hostOnly ? u.host != c.domain : !domainMatch(u.host, c.domain)) continue;
    if (!pathMatch(path, c.path)) continue;
    if (c.secure && !u.tls()) continue;
    r.push_back(c);
  }
  std::stable_sort(r.begin(), r.end(), [](const cookie& a, const cookie& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.seq < b.seq;
  });
  return r;
}

std::string cookieJar::header(const url& u) const {
  std::string h;
  for (const auto& c : cookies(u)) {
    if (!h.empty()) h += "; ";
    h += c.name + "=" + c.value;
  }
  return h;
}

size_t cookieJar::size() const {
  std::lock_guard g(mu);
  return jar.size();
}

// ---------------------------------------------------------------- proxy

namespace {

std::string env(const char* a, const char* b) {
  for (const char* n : {a, b}) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return "";
}

bool inCidr(std::string_view host, std::string_view cidr) {
  auto slash = cidr.find('/');
  uint32_t h, net;
  if (slash == std::string_view::npos || !isIPv4(host, &h) || !isIPv4(cidr.substr(0, slash), &net)) return false;
  int64_t bits = atoiDef(cidr.substr(slash + 1), -1);
  if (bits < 0 || bits > 32) return false;
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (h & mask) == (net & mask);
}

}  // namespace

bool noProxyFor(const url& u, std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string e = lower(trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (e.empty()) continue;
    if (e == "*") return true;
    if (e.find('/') != std::string::npos) {
      if (inCidr(u.host, e)) return true;
      continue;
    }
    int port = 0;
    if (e[0] == '[') {
      auto close = e.find(']');
      if (close == std::string::npos) continue;
      if (close + 2 < e.size() && e[close + 1] == ':') port = int(atoiDef(std::string_view(e).substr(close + 2), 0));
      e = e.substr(1, close - 1);
    } else if (std::count(e.begin(), e.end(), ':') == 1) {
      auto colon = e.find(':');
      port = int(atoiDef(std::string_view(e).substr(colon + 1), 0));
      e.erase(colon);
    }
    while (e.starts_with("*.")) e.erase(0, 1);
    while (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (e.empty() || (port && port != u.effPort())) continue;
    if (u.host == e || (!isIP(u.host) && u.host.ends_with("." + e))) return true;
  }
  return false;
}

std::optional<std::string> proxyFromEnv(const url& u) {
  std::string p = u.tls() ? env("HTTPS_PROXY", "https_proxy") : env("HTTP_PROXY", "http_proxy");
  if (p.empty()) return std::nullopt;
  if (noProxyFor(u, env("NO_PROXY", "no_proxy"))) return std::string();
  if (p.find("://") == std::string::npos) p = "http://" + p;
  return p;
}

proxyParts splitProxy(std::string_view proxy) {
  proxyParts r;
  auto sep = proxy.find("://");
  if (sep != std::string_view::npos) {
    r.scheme = lower(proxy.substr(0, sep));
    proxy.remove_prefix(sep + 3);
  } else {
    r.scheme = "http";
  }
  proxy = proxy.substr(0, proxy.find('/'));
  auto at = proxy.rfind('@');
  auto decode = [](std::string_view s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
      if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
          std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
        o += char(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        o += s[i];
      }
    }
    return o;
  };
  if (at != std::string_view::npos) {
    std::string_view cred = proxy.substr(0, at);
    auto colon = cred.find(':');
    r.user = decode(cred.substr(0, colon));
    if (colon != std::string_view::npos) r.password = decode(cred.substr(colon + 1));
    proxy.remove_prefix(at + 1);
  }
  r.hostPort = std::string(proxy);
  return r;
}

// ---------------------------------------------------------------- requests

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Credentials go along only to the same host or one below it.
bool sameSite(const std::string& from, const std::string& to) { return domainMatch(to, from); }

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
