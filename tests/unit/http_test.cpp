// The portable half of the HTTP service: addresses, header rules, cookies and the proxy choice.
#include <gtest/gtest.h>

#include "core/http.h"

using namespace tv;

TEST(HttpUrl, ParsesWhatRequestsNeed) {
  struct {
    const char* in;
    bool ok;
    const char* scheme;
    const char* host;
    int port;
    const char* authority;
    const char* target;
  } cases[] = {
      {"https://HA.local:8123/api/states?x=1#frag", true, "https", "ha.local", 8123, "HA.local:8123",
       "/api/states?x=1"},
      {"http://192.168.1.5", true, "http", "192.168.1.5", 0, "192.168.1.5", "/"},
      {"http://[fe80::1]:8123/a", true, "http", "fe80::1", 8123, "[fe80::1]:8123", "/a"},
      {"WSS://h?q", true, "wss", "h", 0, "h", "/?q"},
      {"http://h/a b\"<>", true, "http", "h", 0, "h", "/a%20b%22%3C%3E"},
      {"http://h:/x", true, "http", "h", 0, "h", "/x"},
      {"ha.local:8123", false},
      {"http://", false},
      {"http://:80/", false},
      {"http://h:99999/", false},
      {"http://h:12a/", false},
      {"http://user:pw@h/", false},
      {"http://h/a\r\nX: y", false},
      {"http://h\n/", false},
      {"http://fe80::1/", false},
      {"1http://h/", false},
  };
  for (auto& c : cases) {
    url u;
    ASSERT_EQ(parseUrl(c.in, u), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(u.scheme, c.scheme) << c.in;
    EXPECT_EQ(u.host, c.host) << c.in;
    EXPECT_EQ(u.port, c.port) << c.in;
    EXPECT_EQ(u.authority, c.authority) << c.in;
    EXPECT_EQ(u.target, c.target) << c.in;
  }
  url u;
  ASSERT_TRUE(parseUrl("https://h/x", u));
  EXPECT_EQ(u.effPort(), 443);
  ASSERT_TRUE(parseUrl("ws://h/x", u));
  EXPECT_EQ(u.effPort(), 80);
}

TEST(HttpUrl, ResolvesRedirectTargets) {
  url base;
  ASSERT_TRUE(parseUrl("https://a.example:8443/dir/page?q=1", base));
  struct {
    const char* ref;
    const char* out;
  } cases[] = {
      {"http://b.example/x", "http://b.example/x"},  {"//c.example/y", "https://c.example/y"},
      {"/abs/../z?k", "https://a.example:8443/z?k"}, {"rel", "https://a.example:8443/dir/rel"},
      {"../up", "https://a.example:8443/up"},        {"?only", "https://a.example:8443/dir/page?only"},
      {"", "https://a.example:8443/dir/page?q=1"},   {"#f", "https://a.example:8443/dir/page?q=1"},
  };
  for (auto& c : cases) {
    url u;
    ASSERT_TRUE(resolveUrl(base, c.ref, u)) << c.ref;
    EXPECT_EQ(u.text(), c.out) << c.ref;
  }
  url u;
  EXPECT_FALSE(resolveUrl(base, "/x\r\nHost: evil", u));
}

TEST(HttpUrl, PathSegmentKeepsEntityIdsAndEncodesTheRest) {
  EXPECT_EQ(pathSegment("camera.x1c_00m00a000000000_camera"), "camera.x1c_00m00a000000000_camera");
  EXPECT_EQ(pathSegment("image.a-b~c"), "image.a-b~c");
  EXPECT_EQ(pathSegment("../../api/config"), "..%2F..%2Fapi%2Fconfig");
  EXPECT_EQ(pathSegment(".."), "%2E%2E");
  EXPECT_EQ(pathSegment("."), "%2E");
  EXPECT_EQ(pathSegment("a?b#c d"), "a%3Fb%23c%20d");
  EXPECT_EQ(pathSegment("x\r\nHost: y"), "x%0D%0AHost%3A%20y");
  EXPECT_EQ(pathSegment("kamera.wohnzimmer_\xC3\xA4"), "kamera.wohnzimmer_%C3%A4");
  EXPECT_EQ(queryValue("01S00C000000001&x=1"), "01S00C000000001%26x%3D1");
}

TEST(HttpHeaders, NamesIgnoreCaseAndOnlySafeHeadersPass) {
  httpHeaders h{{"Content-Type", "a"}, {"X-Thing", "1"}, {"content-type", "b"}};
  ASSERT_NE(headerOf(h, "CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*headerOf(h, "CONTENT-TYPE"), "a");
  setHeader(h, "content-TYPE", "c");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].name, "content-TYPE");
  EXPECT_EQ(h[0].value, "c");
  setHeader(h, "X-New", "n");
  EXPECT_EQ(h.back().name, "X-New");
  delHeader(h, "x-thing");
  EXPECT_EQ(headerOf(h, "X-Thing"), nullptr);

  EXPECT_TRUE(headerOk({"Authorization", "Bearer abc.def"}));
  EXPECT_TRUE(headerOk({"X-Tab", "a\tb"}));
  EXPECT_FALSE(headerOk({"Authorization", "Bearer abc\r\nX-Injected: 1"}));
  EXPECT_FALSE(headerOk({"Authorization", std::string("Bearer a\0b", 10)}));
  EXPECT_FALSE(headerOk({"Bad Name", "x"}));
  EXPECT_FALSE(headerOk({"", "x"}));
}

namespace {
std::chrono::system_clock::time_point fixedNow() {
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600));  // 2026-01-01 00:00:00 UTC
}
url at(const char* text) {
  url u;
  EXPECT_TRUE(parseUrl(text, u)) << text;
  return u;
}
httpHeaders setCookies(std::initializer_list<const char*> values) {
  httpHeaders h;
  for (auto v : values) h.push_back({"set-cookie", v});
  return h;
}
}  // namespace

TEST(HttpCookies, DomainPathSecureAndOrder) {
  cookieJar j;
  j.now = fixedNow;
  j.take(at("https://www.example.com/api/sign-in/tfa"),
         setCookies({"sid=1; Path=/", "token=abc; Domain=.example.com; Path=/; Secure; HttpOnly",
                     "deep=2; Path=/api/sign-in", "dflt=3", "quoted=\"q v\"", "evil=1; Domain=other.com",
                     "tld=1; Domain=com", "noeq", "=novalue"}));
  EXPECT_EQ(j.size(), 5u);
  // Longer paths first; same length in creation order. Default path: the request's directory.
  EXPECT_EQ(j.header(at("https://www.example.com/api/sign-in/tfa")), "deep=2; dflt=3; quoted=q v; sid=1; token=abc");
  // A domain cookie reaches a sibling host, host-only ones do not; Secure stays off plain http.
  EXPECT_EQ(j.header(at("https://api.example.com/x")), "token=abc");
  EXPECT_EQ(j.header(at("http://api.example.com/x")), "");
  EXPECT_EQ(j.header(at("http://www.example.com/apix")), "sid=1");

  auto all = j.cookies(at("https://www.example.com/api/sign-in"));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().name, "token");
}

TEST(HttpCookies, ReplacementAndExpiry) {
  cookieJar j;
  j.now = fixedNow;
  auto u = at("http://127.0.0.1:8080/");
  j.take(u, setCookies({"a=1", "b=1", "c=1; Max-Age=60", "d=1; Expires=Thu, 01 Jan 2026 00:00:30 GMT",
                        "e=1; Expires=Wed, 31-Dec-2025 23:59:59 GMT", "f=1; Domain=127.0.0.1", "g=1; Domain=0.0.1"}));
  EXPECT_EQ(j.header(u), "a=1; b=1; c=1; d=1; f=1");
  j.take(u, setCookies({"a=2", "b=x; Max-Age=0"}));
  EXPECT_EQ(j.header(u), "a=2; c=1; d=1; f=1");
  j.now = [] { return fixedNow() + std::chrono::seconds(45); };
  EXPECT_EQ(j.header(u), "a=2; c=1; f=1");
  j.now = [] { return fixedNow() + std::chrono::seconds(61); };
  EXPECT_EQ(j.header(u), "a=2; f=1");
}

TEST(HttpCookies, JarIsBounded) {
  cookieJar j;
  auto u = at("http://h/");
  httpHeaders h;
  for (size_t i = 0; i < cookieJarMax + 50; i++)
    h.push_back({"Set-Cookie", std::string("c").append(std::to_string(i)).append("=v")});
  j.take(u, h);
  EXPECT_EQ(j.size(), cookieJarMax);
}

TEST(HttpCookies, OneSetCookieIsBounded) {
  cookieJar j;
  auto u = at("http://h/");
  const std::string fits = "fits=" + std::string(cookieMaxBytes - 5, 'x');
  const std::string over = "over=" + std::string(cookieMaxBytes - 4, 'x') + "; Path=/";
  ASSERT_EQ(fits.size(), cookieMaxBytes);
  j.take(u, {{"Set-Cookie", fits}, {"Set-Cookie", over}});
  auto kept = j.cookies(u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].name, "fits");
}

// The clock counts nanoseconds on Linux and ends in the year 2262: later dates (and dates before it
// begins) must not overflow it.
TEST(HttpCookies, DatesBeyondTheClockAreClamped) {
  cookieJar j;
  j.now = fixedNow;
  auto u = at("http://h/");
  j.take(u, setCookies({"far=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "old=1; Expires=Mon, 01 Jan 1601 00:00:00 GMT",
                        "huge=1; Max-Age=99999999999", "past=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
  EXPECT_EQ(j.header(u), "far=1; huge=1");
  ASSERT_EQ(j.cookies(u).size(), 2u);
  EXPECT_TRUE(j.cookies(u)[0].expires.has_value());
  // Two hundred years on, Max-Age (at most 2^32 s) has run out; the year 9999 has not.
  j.now = [] { return fixedNow() + std::chrono::hours(24 * 365 * 200); };
  EXPECT_EQ(j.header(u), "far=1");
}

TEST(HttpProxy, NoProxyList) {
  struct {
    const char* addr;
    const char* list;
    bool bypass;
  } cases[] = {
      {"http://ha.local:8123/", "*", true},
      {"http://ha.local:8123/", "ha.local", true},
      {"http://x.ha.local/", ".ha.local", true},
      {"http://x.ha.local/", "*.ha.local", true},
      {"http://notha.local/", "ha.local", false},
      {"http://ha.local:8123/", "ha.local:8123", true},
      {"http://ha.local:8124/", "ha.local:8123", false},
      {"http://192.168.1.7/", "10.0.0.0/8, 192.168.0.0/16", true},
      {"http://192.169.1.7/", "192.168.0.0/16", false},
      {"http://[::1]:80/", "[::1]", true},
      {"https://api.bambulab.com/", "localhost,127.0.0.1", false},
      {"https://api.bambulab.com/", "", false},
  };
  for (auto& c : cases) EXPECT_EQ(noProxyFor(at(c.addr), c.list), c.bypass) << c.addr << " / " << c.list;

  auto p = splitProxy("http://us%40r:p%3Ass@proxy.lan:3128/");
  EXPECT_EQ(p.scheme, "http");
  EXPECT_EQ(p.hostPort, "proxy.lan:3128");
  EXPECT_EQ(p.user, "us@r");
  EXPECT_EQ(p.password, "p:ss");
  p = splitProxy("proxy.lan:3128");
  EXPECT_EQ(p.hostPort, "proxy.lan:3128");
  EXPECT_EQ(p.user, "");
}

TEST(HttpRedirect, CredentialsAndABodyStayWithTheOrigin) {
  struct {
    const char* from;
    int status;
    const char* location;
    bool credentials;  // Authorization, Cookie and a header named as a credential go along
    bool jar;
    const char* refusal;  // empty: followed
    const char* to;
    bool keptCredentials;
    bool keptBody;
  } cases[] = {
      {"https://a.example/x", 307, "/y", true, false, "", "https://a.example/y", true, true},
      {"https://a.example/x", 308, "https://A.EXAMPLE:443/y", true, false, "", "https://A.EXAMPLE:443/y", true, true},
      {"https://a.example/x", 307, "https://a.example:8443/y", true, false,
       "Umleitung mit Inhalt an eine andere Adresse abgelehnt"},
      {"https://a.example/x", 307, "https://b.example/y", false, false,
       "Umleitung mit Inhalt an eine andere Adresse abgelehnt"},
      {"https://a.example/x", 302, "https://a.example:8443/y", true, false, "", "https://a.example:8443/y", false,
       false},
      {"https://a.example/x", 303, "https://b.example/y", true, false, "", "https://b.example/y", false, false},
      {"https://a.example/x", 302, "http://a.example/y", true, false, "Umleitung von https auf http abgelehnt"},
      {"https://a.example/x", 302, "http://a.example/y", false, true, "Umleitung von https auf http abgelehnt"},
      {"https://a.example/x", 302, "http://cdn.example/y", false, false, "", "http://cdn.example/y", false, false},
      {"http://a.example/x", 302, "https://a.example/y", true, false, "", "https://a.example/y", false, false},
      {"https://a.example/x", 302, "ftp://a.example/y", false, false, "Weiterleitung an eine ungültige Adresse"},
  };
  for (auto& c : cases) {
    hopState st;
    ASSERT_TRUE(parseUrl(c.from, st.u));
    st.method = "POST";
    st.body = R"({"password":"geheim"})";
    st.headers = {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
    if (c.credentials)
      st.headers.insert(st.headers.end(), {{"Authorization", "Bearer t"}, {"cookie", "a=1"}, {"X-Csrf", "c"}});
    ioErr e = followRedirect(st, c.status, c.location, {"x-csrf"}, c.jar);
    const std::string what = std::string(c.from) + " " + std::to_string(c.status) + " " + c.location;
    if (*c.refusal) {
      EXPECT_EQ(e.text, c.refusal) << what;
      continue;
    }
    ASSERT_FALSE(e) << what << ": " << e.text;
    EXPECT_EQ(st.u.text(), c.to) << what;
    EXPECT_NE(headerOf(st.headers, "Accept"), nullptr) << what;
    for (const char* n : {"Authorization", "Cookie", "X-Csrf"})
      EXPECT_EQ(headerOf(st.headers, n) != nullptr, c.credentials && c.keptCredentials) << what << " " << n;
    EXPECT_EQ(st.body.has_value(), c.keptBody) << what;
    EXPECT_EQ(st.method, c.keptBody ? "POST" : "GET") << what;
  }
}
