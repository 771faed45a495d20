// One HTTP request through libcurl. The multi interface waits in curl_multi_poll, which a stop callback
// wakes, so cancellation and both deadlines act at once; nothing here follows redirects or keeps
// cookies (core/http.cpp does that for both platforms).
#include <curl/curl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>

#include "core/http.h"

namespace tv {

namespace {

struct curlInit {
  bool ok;
  curlInit() : ok(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}
};
bool curlReady() {
  static curlInit i;  // never cleaned up: workers may still run while the process ends
  return i.ok;
}

struct exchange {
  const httpHop& h;
  httpResp r;
  bool headDone = false;
  bool capped = false;
  bool inHead = true;
};

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) answer or a proxy's CONNECT answer came before.
    x.r.headers.clear();
    x.inHead = true;
    auto sp = line.find(' ');
    x.r.status = sp == std::string_view::npos ? 0 : int(atoiDef(line.substr(sp + 1, 3), 0));
  } else if (line.empty()) {
    x.inHead = false;
    if (x.r.status >= 200) x.headDone = true;
  } else {
    addHeaderLine(x.r.headers, line);
  }
  return size * n;
}

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto& x = *static_cast<exchange*>(ud);
  size_t len = size * n;
  size_t room = x.h.maxBody - std::min(x.h.maxBody, x.r.body.size());
  size_t take = std::min(room, len);
  x.r.body.insert(x.r.body.end(), reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + take);
  if (x.r.body.size() < x.h.maxBody) return len;
  // Enough: a count other than len ends the transfer, and the rest is never read.
  x.capped = true;
  return take < len ? take : 0;
}

ioErr curlErr(CURLcode code, CURL* e) {
  std::string text = curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return timeoutErr();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {netErr::notFound, text};
    case CURLE_PEER_FAILED_VERIFICATION: {
      long v = 0;
      curl_easy_getinfo(e, CURLINFO_SSL_VERIFYRESULT, &v);
      if (v != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(v);
      else text += ": Zertifikat gilt nicht für diesen Namen";
      return {netErr::cert, text};
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
      return {netErr::tls, text};
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return badAddressErr();
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      return {netErr::proto, text};
    default:
      return {netErr::net, text};
  }
}

int64_t msUntil(moment t) {
  return std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(t - clock::now()).count());
}

ioErr unavailable() { return {netErr::net, "libcurl nicht verfügbar"}; }

// The handles of one request, freed in the right order whatever happens.
struct handles {
  CURL* e = curl_easy_init();
  CURLM* m = curl_multi_init();
  curl_slist* hdr = nullptr;
  bool added = false;
  handles() = default;
  handles(const handles&) = delete;
  handles& operator=(const handles&) = delete;
  ~handles() {
    if (added) curl_multi_remove_handle(m, e);
    if (e) curl_easy_cleanup(e);
    if (m) curl_multi_cleanup(m);
    if (hdr) curl_slist_free_all(hdr);
  }
};

// Address, HTTP version, no redirects or reuse, the deadline, certificate checks and the proxy.
void setConnection(CURL* e, const httpHop& h, const std::string& target) {
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(msUntil(h.deadline)));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(msUntil(h.deadline)));
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, h.verify ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, h.verify ? 2L : 0L);
  // The roots OpenSSL would use: its environment variables win over libcurl's built-in bundle path.
  if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(e, CURLOPT_CAINFO, f);
  if (const char* d = std::getenv("SSL_CERT_DIR"); d && *d) curl_easy_setopt(e, CURLOPT_CAPATH, d);
  // An empty proxy switches off libcurl's own reading of the environment: the choice is made portably.
  curl_easy_setopt(e, CURLOPT_PROXY, h.proxy ? h.proxy->c_str() : "");
}

// The method and the body; a POST without a body sends an empty one.
void setMethod(CURL* e, const httpHop& h) {
  if (h.method == "GET" && !h.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (h.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (h.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, h.method.c_str());
    if (h.body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(h.body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, h.body->data());
    } else if (h.method == "POST") {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  }
}

// Only the caller's headers: libcurl's own Accept, Expect and form Content-Type are taken out.
curl_slist* headerList(const httpHop& h) {
  curl_slist* list = nullptr;
  for (const auto& hd : h.headers) {
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    list = curl_slist_append(list, line.c_str());
  }
  for (const char* own : {"Accept", "Expect", "Content-Type"})
    if (!headerOf(h.headers, own)) list = curl_slist_append(list, (std::string(own) + ":").c_str());
  return list;
}

// Drives the transfer until it ends, the worker is cancelled (CURLE_OK is returned then; the caller
// looks at ctx) or a deadline passes: the head's until it has come, the whole exchange's always.
CURLcode transfer(std::stop_token ctx, CURLM* m, const exchange& x) {
  std::stop_callback wake(ctx, [m] { curl_multi_wakeup(m); });
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) return CURLE_RECV_ERROR;
    int left = 0;
    bool done = false;
    CURLcode result = CURLE_OK;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        done = true;
      }
    }
    if (done) return result;
    if (ctx.stop_requested()) return CURLE_OK;
    moment now = clock::now();
    if (now >= x.h.deadline || (!x.headDone && now >= x.h.headDeadline)) return CURLE_OPERATION_TIMEDOUT;
    moment until = x.headDone ? x.h.deadline : std::min(x.h.deadline, x.h.headDeadline);
    curl_multi_poll(m, nullptr, 0, int(std::min<int64_t>(msUntil(until), 1000)), nullptr);
  }
}

httpResp failed(ioErr e) {
  httpResp r;
  r.err = std::move(e);
  return r;
}

}  // namespace

httpResp httpSend(std::stop_token ctx, const httpHop& h) {
  if (!curlReady()) return failed(unavailable());
  handles c;
  if (!c.e || !c.m) return failed(unavailable());
  exchange x{h};
  const std::string target = h.u.text();
  setConnection(c.e, h, target);
  setMethod(c.e, h);
  c.hdr = headerList(h);
  curl_easy_setopt(c.e, CURLOPT_HTTPHEADER, c.hdr);
  curl_easy_setopt(c.e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c.e, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c.e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c.e, CURLOPT_WRITEDATA, &x);
  if (curl_multi_add_handle(c.m, c.e) != CURLM_OK) return failed(unavailable());
  c.added = true;

  CURLcode result = transfer(ctx, c.m, x);
  if (ctx.stop_requested()) return failed(cancelledErr());
  // The body limit ends the transfer from inside; that is no failure.
  if (result == CURLE_WRITE_ERROR && x.capped) result = CURLE_OK;
  if (result != CURLE_OK) return failed(curlErr(result, c.e));
  if (!x.headDone) return failed({netErr::proto, "Antwort ohne Kopf"});
  return std::move(x.r);
}

}  // namespace tv
