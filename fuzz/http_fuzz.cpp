// Addresses, redirects, cookies and header lines: the text a server sends back to the HTTP service.
// The input's lines are, in turn: the request's address, a Location to follow from it, then header
// lines of the answer (Set-Cookie among them). Checks the rules as well as the memory: a resolved
// address reads back the same, credentials and a body never leave their origin, and every cookie the
// jar would send belongs to the address it is sent to.
#include <string>
#include <vector>

#include "core/http.h"

namespace {

std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> r;
  while (!s.empty()) {
    auto nl = s.find('\n');
    r.push_back(s.substr(0, nl));
    s = nl == std::string_view::npos ? std::string_view() : s.substr(nl + 1);
  }
  return r;
}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// An address parsed from its own text is the same address.
void roundTrip(const tv::url& u) {
  tv::url again;
  check(tv::parseUrl(u.text(), again));
  check(again.text() == u.text() && again.host == u.host && again.effPort() == u.effPort());
}

bool hasCredential(const tv::httpHeaders& h) {
  return tv::headerOf(h, "Authorization") || tv::headerOf(h, "Cookie") || tv::headerOf(h, "X-Csrf");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  auto ls = lines(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (ls.empty()) return 0;
  tv::url base;
  if (!tv::parseUrl(ls[0], base)) return 0;
  roundTrip(base);

  tv::httpHeaders answer;
  for (size_t i = 2; i < ls.size(); i++) tv::addHeaderLine(answer, ls[i]);
  for (const auto& h : answer) check(!h.name.empty() && h.name.find(':') == std::string::npos);

  // The jar: what it sends back is one header line and belongs to the address.
  tv::cookieJar jar;
  jar.take(base, answer);
  check(jar.size() <= tv::cookieJarMax);
  check(tv::headerOk({"Cookie", jar.header(base)}));
  for (const auto& c : jar.cookies(base)) {
    check(c.hostOnly ? c.domain == base.host : base.host.ends_with(c.domain));
    check(!c.secure || base.tls());
  }

  if (ls.size() < 2) return 0;
  tv::hopState st;
  st.u = base;
  st.method = mode & 1 ? "POST" : "GET";
  if (mode & 2) st.body = "{\"password\":\"x\"}";
  st.headers = {{"Authorization", "Bearer t"}, {"Cookie", "a=1"}, {"X-Csrf", "c"}, {"Accept", "*/*"}};
  static const int statuses[] = {301, 302, 303, 307, 308};
  const int status = statuses[(mode >> 2) % 5];
  const bool withJar = mode & 0x20;
  const tv::hopState before = st;
  if (auto e = tv::followRedirect(st, status, ls[1], {"X-Csrf"}, withJar)) {
    check(e.k == tv::netErr::proto);
    return 0;
  }
  roundTrip(st.u);
  check(tv::headerOf(st.headers, "Accept") != nullptr);
  if (!tv::sameOrigin(before.u, st.u)) check(!hasCredential(st.headers) && !st.body);
  if (before.u.tls() && !st.u.tls()) check(!withJar && !hasCredential(st.headers));
  if (st.body) check(status == 307 || status == 308);
  // What the jar would send to the next address belongs to it as well.
  for (const auto& c : jar.cookies(st.u)) check(c.hostOnly ? c.domain == st.u.host : st.u.host.ends_with(c.domain));
  (void)tv::noProxyFor(st.u, ls[1]);
  (void)tv::splitProxy(ls[1]);
  return 0;
}
