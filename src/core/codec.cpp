/*
 * Encodes bytes as Base64 text and decodes it again, moving bits through an integer in groups of
 * six.
 */
#include "core/codec.h"

namespace tv {

std::string base64(std::span<const uint8_t> d, bool urlSafe) {
  const char* abc = urlSafe ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                            : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string r;
  r.reserve((d.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= d.size(); i += 3) {
    uint32_t v = uint32_t(d[i]) << 16 | uint32_t(d[i + 1]) << 8 | d[i + 2];
    for (int s = 18; s >= 0; s -= 6) r += abc[(v >> s) & 63];
  }
  size_t rest = d.size() - i;
  if (rest) {
    // The missing bytes count as zero bits. The single byte "M" (0x4D) gives the groups 19 and 16,
    // so "TQ", then "==" unless urlSafe is set.
    uint32_t v = uint32_t(d[i]) << 16 | (rest == 2 ? uint32_t(d[i + 1]) << 8 : 0);
    r += abc[(v >> 18) & 63];
    r += abc[(v >> 12) & 63];
    if (rest == 2) r += abc[(v >> 6) & 63];
    if (!urlSafe) r.append(3 - rest, '=');
  }
  return r;
}

bool unbase64(std::string_view t, bytes& out) {
  while (!t.empty() && t.back() == '=') t.remove_suffix(1);
  out.clear();
  out.reserve(t.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+' || c == '-') v = 62;
    else if (c == '/' || c == '_') v = 63;
    else return false;
    // Old bits may run out at the top of acc: fewer than eight are still waiting, and the cast
    // below drops those already written.
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  // "TQ" leaves four bits and passes; a lone "T" leaves six and fails.
  return bits < 6;  // six leftover bits cannot come from whole bytes
}

}  // namespace tv
