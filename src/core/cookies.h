// The cookies of one flow, kept from Set-Cookie headers and sent back as the Cookie header, in portable
// code so that both platforms behave the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/headers.h"
#include "core/url.h"

namespace tv {

// Host-only and domain cookies, path, Secure, Max-Age and Expires.
struct cookieJar {
  struct cookie {
    std::string name, value;
    std::string domain;  // lower case, no leading dot
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    std::optional<std::chrono::system_clock::time_point> expires;  // none: lives as long as the jar
    uint64_t seq = 0;                                              // creation order
  };

  // Takes the Set-Cookie values of a response to u.
  void take(const url& u, const httpHeaders& response);
  // The cookies to send to u, in the order they are sent (longer paths first, then older first).
  std::vector<cookie> cookies(const url& u) const;
  // The Cookie header for u; empty when there is none.
  std::string header(const url& u) const;
  size_t size() const;

  // The clock that decides expiry; tests replace it.
  std::chrono::system_clock::time_point (*now)() = [] { return std::chrono::system_clock::now(); };

 private:
  mutable std::mutex mu;
  std::vector<cookie> jar;
  uint64_t next = 1;
  void takeOne(const url& u, std::string_view setCookie);
  // Stores, replaces or (ended) removes a cookie; called with mu held.
  void store(cookie c, bool ended, std::chrono::system_clock::time_point now);
};

// A peer cannot grow a jar without bound.
inline constexpr size_t cookieJarMax = 1000;
inline constexpr size_t cookieMaxBytes = 8192;  // name, value and attributes of one Set-Cookie

}  // namespace tv
