// Addresses of requests: parsing, redirect targets and the escaping of path segments and query values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/ascii.h"  // asciiLower: names in addresses and headers compare in ASCII lower case

namespace tv {

// An absolute http(s) or ws(s) address, split. Parsing checks what a request needs and nothing more.
struct url {
  std::string scheme;     // lower case
  std::string host;       // lower case for names; an IPv6 literal without its brackets
  int port = 0;           // as written; 0 when none was given
  std::string authority;  // host as written (IPv6 in brackets) and ":" + port when one was given
  std::string target;     // path and query, ready for the request line: "/" when empty, never a fragment

  bool tls() const { return scheme == "https" || scheme == "wss"; }
  int effPort() const { return port ? port : (tls() ? 443 : 80); }
  std::string text() const;  // scheme "://" authority target
  std::string path() const;  // the target without its query
};

// Parses an absolute address. Characters a request line cannot carry (blanks, controls, non-ASCII, "\"",
// "<", ">", "\\", "^", "`", "{", "|", "}") are percent-encoded in the target; a fragment is dropped.
// False when there is no scheme, no host, a bad port, or a line break or NUL anywhere.
bool parseUrl(std::string_view text, url& out);

// Resolves a reference (a redirect's Location) against a base address.
bool resolveUrl(const url& base, std::string_view ref, url& out);

// Percent-encodes text as one path segment: everything but letters, digits and "-", ".", "_", "~" is
// encoded, and a segment of only dots is encoded whole, so that no "/", "?", "#", ".." or line break in
// the text can change the request. Valid entity ids ("camera.x1c_01s_camera") come out unchanged.
std::string pathSegment(std::string_view text);

// Percent-encodes text as a query value (the same set as a path segment).
std::string queryValue(std::string_view text);

// A dotted IPv4 literal of four decimal parts (its value in out when given).
bool isIPv4(std::string_view host, uint32_t* out = nullptr);
// An IPv4 literal or an IPv6 one (a host of url holds IPv6 without brackets, so any ":" means one).
bool isIPHost(std::string_view host);

}  // namespace tv
