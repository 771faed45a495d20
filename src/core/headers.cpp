/*
 * Keeps headers as an ordered list that is searched from the front, comparing names without regard
 * to ASCII case. Received lines must be added in their order, because a continuation line extends
 * whatever header came last. Adding or setting a header does not apply headerOk's rules; a caller
 * that needs them asks separately.
 */
#include "core/headers.h"

#include <algorithm>

#include "core/values.h"

namespace tv {

namespace {

// The characters of a token besides letters and digits.
constexpr std::string_view tokenMarks = "!#$%&'*+-.^_`|~";

}  // namespace

// The pointer leads into h, so it holds only until h is changed.
const std::string* headerOf(const httpHeaders& h, std::string_view name) {
  for (const auto& x : h)
    if (sameNoCase(x.name, name)) return &x.value;
  return nullptr;
}

void setHeader(httpHeaders& h, std::string_view name, std::string value) {
  auto it = std::find_if(h.begin(), h.end(), [&](const httpHeader& x) { return sameNoCase(x.name, name); });
  if (it == h.end()) {
    h.push_back({std::string(name), std::move(value)});
    return;
  }
  it->name = std::string(name);
  it->value = std::move(value);
  // The search for duplicates starts one past this index, so the header just written stays.
  auto pos = it - h.begin();
  h.erase(std::remove_if(h.begin() + pos + 1, h.end(), [&](const httpHeader& x) { return sameNoCase(x.name, name); }),
          h.end());
}

void delHeader(httpHeaders& h, std::string_view name) {
  h.erase(std::remove_if(h.begin(), h.end(), [&](const httpHeader& x) { return sameNoCase(x.name, name); }), h.end());
}

void addHeaderLine(httpHeaders& h, std::string_view line) {
  if (line.empty()) return;
  if (line[0] == ' ' || line[0] == '\t') {
    if (h.empty()) return;
    h.back().value += ' ';
    h.back().value += trimSpace(line);
    return;
  }
  // The first colon splits the line, so "Host: ha:81" gives the value "ha:81".
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return;
  h.push_back({std::string(line.substr(0, colon)), std::string(trimSpace(line.substr(colon + 1)))});
}

bool headerOk(const httpHeader& h) {
  if (h.name.empty()) return false;
  for (char c : h.name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && tokenMarks.find(c) == std::string_view::npos) return false;
  }
  // Unsigned, so that bytes from 0x80 up pass instead of counting as negative and thus below 0x20.
  for (unsigned char c : h.value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

}  // namespace tv
