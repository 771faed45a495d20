/*
 * Picks a proxy from the environment for a URL and takes a proxy value apart. proxyFromEnv reads
 * the variable for the URL's scheme first, then lets noProxyFor compare host and port with the
 * exemption list. splitProxy works on its own on a proxy value and separates scheme, credentials
 * and host. No state is kept, so the environment is read again on each call.
 */
#include "core/proxy.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "core/values.h"

namespace tv {

namespace {

// The first name with a non-empty value wins; a variable that is set but empty counts as unset.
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
  // Shifting a 32-bit value by 32 is undefined, so /0 gets its mask directly. For /24 the shift is
  // 8 and the mask 0xFFFFFF00.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (h & mask) == (net & mask);
}

}  // namespace

bool noProxyFor(const url& u, std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string e = asciiLower(trimSpace(list.substr(0, comma)));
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
      // The brackets go because u.host holds an IPv6 address without them: "[::1]:8080" becomes
      // "::1" with port 8080.
      e = e.substr(1, close - 1);
    } else if (std::count(e.begin(), e.end(), ':') == 1) {
      auto colon = e.find(':');
      port = int(atoiDef(std::string_view(e).substr(colon + 1), 0));
      e.erase(colon);
    }
    while (e.starts_with("*.")) e.erase(0, 1);
    while (!e.empty() && e[0] == '.') e.erase(0, 1);
    if (e.empty() || (port && port != u.effPort())) continue;
    // The added dot keeps the match on label borders: "example.com" covers "a.example.com" but not
    // "badexample.com". IP hosts must match exactly.
    if (u.host == e || (!isIPHost(u.host) && u.host.ends_with("." + e))) return true;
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
    r.scheme = asciiLower(proxy.substr(0, sep));
    proxy.remove_prefix(sep + 3);
  } else {
    r.scheme = "http";
  }
  proxy = proxy.substr(0, proxy.find('/'));
  // The last @ ends the credentials, so an unescaped @ in the password stays part of it.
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

}  // namespace tv
