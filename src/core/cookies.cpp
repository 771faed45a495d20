#include "core/cookies.h"

#include <algorithm>
#include <cstdio>

#include "core/values.h"

namespace tv {

namespace {

using sysTime = std::chrono::system_clock::time_point;

int monthOf(std::string_view m) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string l = asciiLower(m.substr(0, 3));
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

constexpr int64_t clockEndSecs =
    std::chrono::duration_cast<std::chrono::seconds>(sysTime::max().time_since_epoch()).count();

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
  // The clock ends in the year 2262 where it counts nanoseconds (Linux): a later date is its end, an
  // earlier one than 1970 is long past anyway.
  return sysTime(std::chrono::seconds(std::clamp<int64_t>(secs, 0, clockEndSecs)));
}

bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  return !isIPHost(host) && host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool pathMatch(std::string_view reqPath, std::string_view cookiePath) {
  if (reqPath == cookiePath) return true;
  if (!reqPath.starts_with(cookiePath)) return false;
  return cookiePath.ends_with("/") || reqPath[cookiePath.size()] == '/';
}

std::string defaultPath(const url& u) {
  std::string p = u.path();
  auto slash = p.rfind('/');
  if (p.empty() || p[0] != '/' || slash == 0 || slash == std::string::npos) return "/";
  return p.substr(0, slash);
}

// What one Set-Cookie line asks for, before the rules of the responding host apply.
struct setCookie {
  std::string name, value;
  std::string domain;  // lower case, without leading dots; empty: a host-only cookie
  std::string path;    // as given, possibly empty or relative
  bool secure = false;
  std::optional<std::chrono::seconds> maxAge;
  std::optional<sysTime> expires;
};

// The name=value pair before the first ";": false when it is no cookie that can be sent back as given.
bool parsePair(std::string_view pair, setCookie& sc) {
  auto eq = pair.find('=');
  if (eq == std::string_view::npos) return false;
  sc.name = std::string(trimSpace(pair.substr(0, eq)));
  std::string_view v = trimSpace(pair.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  sc.value = std::string(v);
  return !sc.name.empty() && headerOk({sc.name, sc.value}) && sc.value.find(';') == std::string::npos;
}

// The attributes after the pair, each after a ";": Domain, Path, Max-Age, Expires and Secure; others
// are ignored.
void parseAttrs(std::string_view rest, setCookie& sc) {
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view attr = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    auto e = attr.find('=');
    std::string key = asciiLower(trimSpace(attr.substr(0, e)));
    std::string_view val = e == std::string_view::npos ? std::string_view() : trimSpace(attr.substr(e + 1));
    if (key == "domain") {
      sc.domain = asciiLower(val);
      while (!sc.domain.empty() && sc.domain[0] == '.') sc.domain.erase(0, 1);
    } else if (key == "path") {
      sc.path = std::string(val);
    } else if (key == "max-age") {
      int64_t n = atoiDef(val, INT64_MIN);
      if (n != INT64_MIN) sc.maxAge = std::chrono::seconds(std::clamp<int64_t>(n, -1, int64_t(1) << 32));
    } else if (key == "expires") {
      sc.expires = cookieDate(val);
    } else if (key == "secure") {
      sc.secure = true;
    }
  }
}

std::optional<setCookie> parseSetCookie(std::string_view line) {
  if (line.size() > cookieMaxBytes) return std::nullopt;
  auto semi = line.find(';');
  setCookie sc;
  if (!parsePair(line.substr(0, semi), sc)) return std::nullopt;
  if (semi != std::string_view::npos) parseAttrs(line.substr(semi + 1), sc);
  return sc;
}

// Domain and path of the cookie as a response from u sets it: false when the domain is not u's to set.
bool applyScope(const url& u, const setCookie& sc, cookieJar::cookie& c) {
  if (sc.domain.empty()) {
    c.domain = u.host;
    c.hostOnly = true;
  } else if (isIPHost(u.host)) {
    if (sc.domain != u.host) return false;
    c.domain = sc.domain;
    c.hostOnly = true;
  } else {
    // A name without a dot (a top-level domain) may only be the host itself.
    if (!domainMatch(u.host, sc.domain) || (sc.domain.find('.') == std::string::npos && sc.domain != u.host))
      return false;
    c.domain = sc.domain;
    c.hostOnly = false;
  }
  c.path = sc.path.empty() || sc.path[0] != '/' ? defaultPath(u) : sc.path;
  return true;
}

// The cookie's end (none: it lives as long as the jar); false when it has ended already, which
// removes a stored cookie of the same name. Max-Age wins over Expires.
bool applyLifetime(const setCookie& sc, sysTime now, cookieJar::cookie& c) {
  if (sc.maxAge) {
    if (sc.maxAge->count() <= 0) return false;
    c.expires = now + *sc.maxAge;
  } else if (sc.expires) {
    if (*sc.expires <= now) return false;
    c.expires = sc.expires;
  }
  return true;
}

}  // namespace

void cookieJar::takeOne(const url& u, std::string_view line) {
  auto sc = parseSetCookie(line);
  if (!sc) return;
  cookie c;
  c.name = sc->name;
  c.value = sc->value;
  c.secure = sc->secure;
  if (!applyScope(u, *sc, c)) return;
  const sysTime t = now();
  const bool ended = !applyLifetime(*sc, t, c);
  store(std::move(c), ended, t);
}

void cookieJar::store(cookie c, bool ended, std::chrono::system_clock::time_point t) {
  auto same = std::find_if(jar.begin(), jar.end(), [&](const cookie& x) {
    return x.name == c.name && x.domain == c.domain && x.path == c.path;
  });
  if (ended) {
    if (same != jar.end()) jar.erase(same);
    return;
  }
  if (same != jar.end()) {
    c.seq = same->seq;
    *same = std::move(c);
    return;
  }
  // A full jar first drops what has ended; then a new cookie is refused rather than an old one lost.
  if (jar.size() >= cookieJarMax) {
    std::erase_if(jar, [&](const cookie& x) { return x.expires && *x.expires <= t; });
    if (jar.size() >= cookieJarMax) return;
  }
  c.seq = next++;
  jar.push_back(std::move(c));
}

void cookieJar::take(const url& u, const httpHeaders& response) {
  std::lock_guard g(mu);
  for (const auto& h : response)
    if (sameNoCase(h.name, "Set-Cookie")) takeOne(u, h.value);
}

std::vector<cookieJar::cookie> cookieJar::cookies(const url& u) const {
  std::lock_guard g(mu);
  const sysTime t = now();
  const std::string path = u.path();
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

}  // namespace tv
