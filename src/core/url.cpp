/*
 * Parses absolute URLs, resolves references against a base and escapes text for use inside a URL.
 * parseUrl is the one place where a url is filled: resolveUrl only assembles an absolute text and
 * passes it on, so redirects and relative links meet the same checks and escaping. The host is
 * stored in lower case and without brackets, while the authority keeps its spelling. Both
 * functions write their result only on success.
 */
#include "core/url.h"

#include <cctype>

namespace tv {

namespace {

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
  // The percent sign is not in the list, so escapes already present are kept and not encoded
  // twice. Bytes from 0x7F up are encoded one by one.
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

// RFC 3986 5.2.4 on a path without query.
std::string removeDots(std::string_view in) {
  // Moves one segment at a time from in to out, and ".." takes the last one back. With
  // "/a/b/../c", out grows to "/a/b", shrinks to "/a" at "/../", and ends as "/a/c". A ".." with
  // nothing left to remove leaves out empty.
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
      // Searching from 1 passes over the leading slash, so it travels with its segment and every
      // round consumes something.
      size_t next = in.find('/', 1);
      if (next == std::string_view::npos) next = in.size();
      out += in.substr(0, next);
      in.remove_prefix(next);
    }
  }
  return out;
}

}  // namespace

bool isIPv4(std::string_view h, uint32_t* out) {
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

bool isIPHost(std::string_view h) { return isIPv4(h) || h.find(':') != std::string_view::npos; }

std::string url::text() const { return scheme + "://" + authority + target; }

std::string url::path() const { return target.substr(0, target.find('?')); }

bool parseUrl(std::string_view text, url& out) {
  if (hasControl(text)) return false;
  auto sep = text.find("://");
  if (sep == std::string_view::npos || !validScheme(text.substr(0, sep))) return false;
  url u;
  u.scheme = asciiLower(text.substr(0, sep));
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
    // With the last colon as separator, "a:b:80" leaves "a:b" as host, which the loop below
    // refuses; an IPv6 address therefore needs brackets.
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
      // Testing p before it grows keeps it at 655359 or below, however many digits follow.
      if (!isDigit(c) || p > 65535) return false;
      p = p * 10 + (c - '0');
    }
    if (p < 1 || p > 65535) return false;
    u.port = int(p);
  }
  u.host = asciiLower(host);
  // An empty port is dropped together with its colon: "host:" is stored as "host".
  u.authority = std::string(auth.substr(0, auth.size() - (port.empty() && auth.ends_with(":") ? 1 : 0)));
  u.target = escapeTarget(target);
  // The target always starts with a slash: "?a=1" becomes "/?a=1".
  if (u.target.empty() || u.target[0] == '?') u.target.insert(0, "/");
  out = std::move(u);
  return true;
}

bool resolveUrl(const url& base, std::string_view ref, url& out) {
  ref = ref.substr(0, ref.find('#'));
  if (hasControl(ref)) return false;
  auto colon = ref.find(':');
  auto slash = ref.find_first_of("/?");
  // A colon marks a scheme only when it comes before the first slash or question mark, so "a/b:c"
  // stays a relative path.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash) &&
      validScheme(ref.substr(0, colon)))
    return parseUrl(ref, out);
  if (ref.starts_with("//")) return parseUrl(base.scheme + ":" + std::string(ref), out);
  std::string target;
  if (ref.empty()) {
    // An empty reference, or one with just a fragment, means the base itself, query included.
    target = base.target;
  } else if (ref[0] == '/') {
    auto q = ref.find('?');
    // Dots are removed from the path alone; a "/../" inside the query must stay as it is.
    target = removeDots(ref.substr(0, q));
    if (q != std::string_view::npos) target += ref.substr(q);
  } else if (ref[0] == '?') {
    target = base.path() + std::string(ref);
  } else {
    std::string dir = base.path();
    // Cuts the base path after its last slash: "/a/b" with "../c" gives "/a/../c" and then "/c".
    dir.erase(dir.rfind('/') + 1);
    auto q = ref.find('?');
    target = removeDots(dir + std::string(ref.substr(0, q)));
    if (q != std::string_view::npos) target += ref.substr(q);
  }
  return parseUrl(base.scheme + "://" + base.authority + target, out);
}

std::string pathSegment(std::string_view text) {
  // Text made only of dots has them encoded, ".." as "%2E%2E", so it is not written as a dot
  // segment; "a.b" keeps its dot.
  bool dotsOnly = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string r;
  r.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(char(c)) && !(dotsOnly && c == '.')) r += char(c);
    else pctByte(r, c);
  }
  return r;
}

// A blank becomes %20, not a plus sign, and "&", "=" and "+" are encoded too, so the value cannot
// run into the next parameter.
std::string queryValue(std::string_view text) {
  std::string r;
  for (unsigned char c : text) {
    if (unreserved(char(c))) r += char(c);
    else pctByte(r, c);
  }
  return r;
}

}  // namespace tv
