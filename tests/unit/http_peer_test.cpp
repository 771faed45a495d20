// The HTTP service against a real server and proxy on loopback: natively through libcurl, under Wine
// through WinHTTP. Both must behave alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "cloud/account.h"
#include "core/http.h"
#include "homeassistant/rest.h"
#include "unit/peers.h"
#include "unit/support.h"

using namespace tv;
using tvt::text;

namespace {

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  if (value.empty()) unsetenv(name);
  else setenv(name, value.c_str(), 1);
#endif
}

struct HttpPeer : tvt::peerTest {
  int server(bool tls = false, const char* cert = "good") {
    return peers.need({{"cmd", "http"}, {"tls", tls}, {"cert", cert}})["port"];
  }
  void TearDown() override {
    for (const char* n : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"})
      setEnv(n, "");
  }
};

json echoOf(const httpResp& r) {
  EXPECT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.status, 200);
  return json::parse(text(r.body), nullptr, false);
}

httpReq get(const std::string& address) {
  httpReq q;
  q.url = address;
  q.timeout = 10s;
  q.headTimeout = 10s;
  return q;
}

std::string base(int port, const char* host = "127.0.0.1") {
  return std::string("http://") + host + ":" + std::to_string(port);
}

}  // namespace

TEST_F(HttpPeer, SendsTheCallersHeadersInOrderAndNothingOfItsOwn) {
  int port = server();
  httpReq q = get(base(port) + "/echo/x?a=1");
  q.method = "POST";
  q.headers = {{"User-Agent", "bambu_network_agent/01.09.05.01"},
               {"Accept", "application/json"},
               {"X-BBL-Client-Name", "OrcaSlicer"},
               {"Content-Type", "application/json"},
               {"Authorization", "Bearer t0k"}};
  q.body = R"({"account":"a@b.de"})";
  httpResp r = httpDo({}, q);
  json e = echoOf(r);
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["target"], "/echo/x?a=1");
  EXPECT_EQ(e["body"], *q.body);
  std::vector<std::pair<std::string, std::string>> ours, others;
  for (auto& h : e["headers"]) {
    std::string n = h[0], v = h[1];
    if (headerOf(q.headers, n)) ours.emplace_back(n, v);
    else others.emplace_back(n, v);
  }
  ASSERT_EQ(ours.size(), q.headers.size()) << e.dump();
  for (size_t i = 0; i < ours.size(); i++) {
    EXPECT_TRUE(sameNoCase(ours[i].first, q.headers[i].name)) << e.dump();
    EXPECT_EQ(ours[i].second, q.headers[i].value);
  }
  for (auto& [n, v] : others)
    EXPECT_TRUE(sameNoCase(n, "Host") || sameNoCase(n, "Content-Length") || sameNoCase(n, "Connection"))
        << n << ": " << v;
  // Response headers are found whatever their case.
  ASSERT_NE(headerOf(r.headers, "CONTENT-TYPE"), nullptr);
  EXPECT_EQ(*headerOf(r.headers, "content-type"), "application/json");

  // A plain GET carries no body headers at all.
  e = echoOf(httpDo({}, get(base(port) + "/echo")));
  for (auto& h : e["headers"]) EXPECT_FALSE(sameNoCase(h[0].get<std::string>(), "Content-Type")) << e.dump();
}

TEST_F(HttpPeer, StatusesAreAnswersAndTheBodyIsCapped) {
  int port = server();
  for (int code : {401, 404, 500}) {
    httpResp r = httpDo({}, get(base(port) + "/status/" + std::to_string(code)));
    EXPECT_FALSE(r.err) << r.err.text;
    EXPECT_EQ(r.status, code);
  }
  httpReq q = get(base(port) + "/big/300000");
  q.maxBody = 1000;
  httpResp r = httpDo({}, q);
  ASSERT_FALSE(r.err) << r.err.text;
  ASSERT_EQ(r.body.size(), 1000u);
  for (size_t i = 0; i < r.body.size(); i++) ASSERT_EQ(r.body[i], uint8_t(i * 7)) << i;
  q.maxBody = 8u << 20;
  r = httpDo({}, q);
  EXPECT_EQ(r.body.size(), 300000u);
}

TEST_F(HttpPeer, DeadlinesCancellationAndNoAnswer) {
  int port = server();
  httpReq q = get(base(port) + "/slowhead/4000");
  q.headTimeout = 500ms;
  auto t0 = clock::now();
  httpResp r = httpDo({}, q);
  EXPECT_EQ(r.err.k, netErr::timeout) << r.err.text;
  EXPECT_LT(clock::now() - t0, 3s);

  q = get(base(port) + "/slowbody/4000");
  q.timeout = 800ms;
  t0 = clock::now();
  r = httpDo({}, q);
  EXPECT_EQ(r.err.k, netErr::timeout) << r.err.text;
  EXPECT_LT(clock::now() - t0, 3s);

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  t0 = clock::now();
  r = httpDo(stop.get_token(), get(base(port) + "/slowhead/5000"));
  canceller.join();
  EXPECT_EQ(r.err.k, netErr::cancelled) << r.err.text;
  EXPECT_LT(clock::now() - t0, 2s);

  int closed = peers.need({{"cmd", "tcp"}, {"mode", "closed"}})["port"];
  r = httpDo({}, get(base(closed) + "/"));
  EXPECT_EQ(r.err.k, netErr::net) << r.err.text;
  EXPECT_EQ(r.err.text.find("127.0.0.1"), std::string::npos) << r.err.text;
  r = httpDo({}, get(base(port) + "/close"));
  EXPECT_TRUE(r.err) << r.status;

  r = httpDo({}, get("ftp://127.0.0.1/x"));
  EXPECT_EQ(r.err.text, "Adresse ungültig");
}

TEST_F(HttpPeer, CertificateCheckOnAndOff) {
  for (const char* cert : {"other", "expired", "wrongname"}) {
    int port = server(true, cert);
    httpReq q = get("https://localhost:" + std::to_string(port) + "/echo");
    httpResp r = httpDo({}, q);
    EXPECT_EQ(r.err.k, netErr::cert) << cert << ": " << r.err.text;
    q.verify = false;
    r = httpDo({}, q);
    EXPECT_FALSE(r.err) << cert << ": " << r.err.text;
    EXPECT_EQ(r.status, 200) << cert;
  }
}

TEST_F(HttpPeer, CookiesFollowRedirectsAndCredentialsStayWithTheHost) {
  int port = server();
  cookieJar jar;
  httpReq q = get(base(port) + "/cookie?set=" + queryValue("a=1; Path=/"));
  q.jar = &jar;
  ASSERT_FALSE(httpDo({}, q).err);
  // The jar's cookie goes out, and the cookie set by a redirect reaches its target at once.
  q.url = base(port) + "/redirect/302?to=" + queryValue("/cookie") + "&set=" + queryValue("r=2; Path=/");
  json c = echoOf(httpDo({}, q));
  EXPECT_EQ(c["cookie"], "a=1; r=2");
  EXPECT_EQ(jar.size(), 2u);

  // 302 turns a POST into a GET without body; 307 keeps both.
  httpReq p = get(base(port) + "/redirect/302?to=/echo");
  p.method = "POST";
  p.body = "{}";
  p.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer same"}};
  json e = echoOf(httpDo({}, p));
  EXPECT_EQ(e["method"], "GET");
  EXPECT_EQ(e["body"], "");
  std::string names;
  for (auto& h : e["headers"]) names += h[0].get<std::string>() + ",";
  EXPECT_EQ(names.find("Content-Type"), std::string::npos) << names;
  EXPECT_NE(names.find("Authorization"), std::string::npos) << names;
  p.url = base(port) + "/redirect/307?to=/echo";
  e = echoOf(httpDo({}, p));
  EXPECT_EQ(e["method"], "POST");
  EXPECT_EQ(e["body"], "{}");

  // To another host the token is not passed on.
  p.url = base(port) + "/redirect/302?to=" + queryValue(base(port, "localhost") + "/echo");
  e = echoOf(httpDo({}, p));
  names.clear();
  for (auto& h : e["headers"]) names += h[0].get<std::string>() + ",";
  EXPECT_EQ(names.find("Authorization"), std::string::npos) << names;

  // A redirect that never ends stops; with redirects off the 3xx itself is the answer.
  q = get(base(port) + "/redirect/302");
  q.maxRedirects = 3;
  httpResp r = httpDo({}, q);
  EXPECT_EQ(r.err.text, "zu viele Weiterleitungen");
  q.maxRedirects = 0;
  r = httpDo({}, q);
  EXPECT_EQ(r.status, 302);
}

// Credentials and a body go only where the first request went: same scheme, host and port.
TEST_F(HttpPeer, CredentialsAndABodyStayWithTheOrigin) {
  auto plain = peers.need({{"cmd", "http"}});
  auto other = peers.need({{"cmd", "http"}});
  auto tls = peers.need({{"cmd", "http"}, {"tls", true}});
  const std::string here = base(plain["port"]), elsewhere = base(other["port"]);
  const std::string secure = "https://127.0.0.1:" + std::to_string(int(tls["port"]));
  cookieJar jar;
  struct {
    const char* what;
    std::string url;
    bool withBody;
    const char* refusal;  // empty: answered by the echo
    bool keptCredentials;
  } cases[] = {
      {"same origin, 307", here + "/redirect/307?to=" + queryValue(here + "/echo"), true, "", true},
      {"other port, 302", here + "/redirect/302?to=" + queryValue(elsewhere + "/echo"), false, "", false},
      {"other port, 307 with the body", here + "/redirect/307?to=" + queryValue(elsewhere + "/echo"), true,
       "Umleitung mit Inhalt an eine andere Adresse abgelehnt"},
      {"other host, 302", here + "/redirect/302?to=" + queryValue(base(plain["port"], "localhost") + "/echo"), false,
       "", false},
      {"https to http", secure + "/redirect/302?to=" + queryValue(elsewhere + "/echo"), false,
       "Umleitung von https auf http abgelehnt"},
  };
  for (auto& c : cases) {
    const size_t before = peers.log(other["id"])["requests"].size();
    httpReq q = get(c.url);
    q.verify = false;
    q.method = c.withBody ? "POST" : "GET";
    if (c.withBody) q.body = R"({"password":"geheim"})";
    q.headers = {{"Authorization", "Bearer t0k"}, {"Cookie", "sid=1"}, {"X-Csrf", "c5"}, {"X-Other", "o"}};
    q.credentials = {"x-csrf"};
    httpResp r = httpDo({}, q);
    if (*c.refusal) {
      EXPECT_EQ(r.err.text, c.refusal) << c.what;
      EXPECT_EQ(peers.log(other["id"])["requests"].size(), before) << c.what << ": nothing reaches the target";
      continue;
    }
    json e = echoOf(r);
    httpHeaders got;
    for (auto& h : e["headers"]) got.push_back({h[0], h[1]});
    for (const char* n : {"Authorization", "Cookie", "X-Csrf"})
      EXPECT_EQ(headerOf(got, n) != nullptr, c.keptCredentials) << c.what << ": " << n << " " << e.dump();
    EXPECT_NE(headerOf(got, "X-Other"), nullptr) << c.what;
    EXPECT_EQ(e["body"], c.withBody ? *q.body : "") << c.what;
  }

  // Without credentials a download may go from https to http (a picture from a CDN).
  httpReq q = get(secure + "/redirect/302?to=" + queryValue(elsewhere + "/echo/cover"));
  q.verify = false;
  EXPECT_EQ(echoOf(httpDo({}, q))["target"], "/echo/cover");
  // With a cookie jar it may not: the jar's cookies would follow.
  q.jar = &jar;
  EXPECT_EQ(httpDo({}, q).err.text, "Umleitung von https auf http abgelehnt");
}

// The cloud's requests follow no redirect at all: the sign-in body carries the password.
TEST_F(HttpPeer, CloudRequestsFollowNoRedirect) {
  auto srv = peers.need({{"cmd", "http"}});
  const std::string here = base(srv["port"]);
  bambuRes r = bambuDo({}, nullptr, "POST", here + "/redirect/307?to=" + queryValue(here + "/echo"), {},
                       json{{"account", "a@b.de"}, {"password", "geheim"}}, "t0k");
  EXPECT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.status, 307);
  auto log = peers.log(srv["id"])["requests"];
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_TRUE(log[0]["target"].get<std::string>().starts_with("/redirect/")) << log.dump();
}

// Home Assistant's token never goes from https to plain http.
TEST_F(HttpPeer, HomeAssistantRefusesADowngrade) {
  auto plain = peers.need({{"cmd", "http"}});
  int tport = server(true);
  haCfg cfg;
  cfg.token = "t0k";
  cfg.insecure = true;
  const std::string b = "https://127.0.0.1:" + std::to_string(tport);
  haRes r = haDo({}, cfg, b, "GET", "/redirect/302?to=" + queryValue(base(plain["port"]) + "/echo"));
  EXPECT_EQ(r.err, b + " nicht erreichbar (Umleitung von https auf http abgelehnt)");
  EXPECT_TRUE(peers.log(plain["id"])["requests"].empty());
}

// Home Assistant sits in the home network, where a proxy cannot reach: its requests go direct, as its
// WebSocket does, whatever the environment names; the cloud's take the proxy.
TEST_F(HttpPeer, HomeAssistantGoesDirectTheCloudThroughTheProxy) {
  int port = server();
  auto proxy = peers.need({{"cmd", "proxy"}});
  setEnv("HTTP_PROXY", "http://127.0.0.1:" + std::to_string(int(proxy["port"])));
  const std::string b = base(port, "localhost");
  haCfg cfg;
  cfg.token = "t0k";
  haRes h = haDo({}, cfg, b, "GET", "/echo/ha");
  EXPECT_TRUE(h.err.empty()) << h.err;
  EXPECT_EQ(h.status, 200);
  EXPECT_TRUE(peers.log(proxy["id"])["requests"].empty()) << peers.log(proxy["id"]).dump();

  bambuRes c = bambuDo({}, nullptr, "GET", b + "/echo/cloud");
  EXPECT_FALSE(c.err) << c.err.text;
  EXPECT_EQ(c.status, 200);
  auto log = peers.log(proxy["id"])["requests"];
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["target"], b + "/echo/cloud");

  url u;
  ASSERT_TRUE(parseUrl(b + "/x", u));
  EXPECT_EQ(proxyFor(proxyUse::direct, u), std::string());
  EXPECT_EQ(proxyFor(proxyUse::system, u), "http://127.0.0.1:" + std::to_string(int(proxy["port"])));
}

TEST_F(HttpPeer, ProxyFromTheEnvironment) {
  int port = server();
  int tport = server(true);
  auto proxy = peers.need({{"cmd", "proxy"}});
  int pid = proxy["id"];
  std::string pURL = "http://user:s3cret@127.0.0.1:" + std::to_string(int(proxy["port"]));
  setEnv("HTTP_PROXY", pURL);
  setEnv("HTTPS_PROXY", pURL);
  json e = echoOf(httpDo({}, get(base(port, "localhost") + "/echo/plain")));
  EXPECT_EQ(e["target"], "/echo/plain");
  httpReq q = get("https://localhost:" + std::to_string(tport) + "/echo/tls");
  q.verify = false;
  e = echoOf(httpDo({}, q));
  // (Wine's WinHTTP puts the absolute address into the request line inside the tunnel.)
  EXPECT_TRUE(e["target"].get<std::string>().ends_with("/echo/tls")) << e["target"];
  auto log = peers.log(pid)["requests"];
  ASSERT_EQ(log.size(), 2u) << log.dump();
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], base(port, "localhost") + "/echo/plain");
  EXPECT_EQ(log[1]["method"], "CONNECT");
  EXPECT_EQ(log[1]["target"], "localhost:" + std::to_string(tport));

  setEnv("NO_PROXY", "localhost");
  echoOf(httpDo({}, get(base(port, "localhost") + "/echo/direct")));
  EXPECT_EQ(peers.log(pid)["requests"].size(), 2u);

  // A proxy that does not answer: the message names neither it, nor its credentials, nor the address.
  setEnv("NO_PROXY", "");
  int closed = peers.need({{"cmd", "tcp"}, {"mode", "closed"}})["port"];
  setEnv("HTTP_PROXY", "http://user:s3cret@127.0.0.1:" + std::to_string(closed));
  httpResp r = httpDo({}, get(base(port, "localhost") + "/echo/secret-path"));
  ASSERT_TRUE(r.err);
  for (const char* leak : {"s3cret", "user", "secret-path", "localhost"})
    EXPECT_EQ(r.err.text.find(leak), std::string::npos) << r.err.text;
}

TEST_F(HttpPeer, AnUnsafeHeaderIsRefusedBeforeAnythingIsSent) {
  auto srv = peers.need({{"cmd", "http"}});
  httpReq q = get(base(int(srv["port"])) + "/echo");
  q.headers = {{"Authorization", "Bearer abc\r\nX-Injected: 1"}};
  httpResp r = httpDo({}, q);
  EXPECT_EQ(r.err.k, netErr::proto);
  EXPECT_EQ(r.err.text, "ungültige Kopfzeile");
  EXPECT_TRUE(peers.log(int(srv["id"]))["requests"].empty());
}
