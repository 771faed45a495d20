/*
 * Turns secrets into the text kept in the settings file and back, with the protection itself left
 * to two replaceable hooks. The initial hooks return none, so only an empty text can be encoded
 * and only plain values decode to something.
 */
#include "settings/secret.h"

#include <string_view>

namespace tv {

protectHook protectFn = [](const std::string&) { return std::optional<std::string>(); };
protectHook unprotectFn = [](const std::string&) { return std::optional<std::string>(); };

namespace {

constexpr std::string_view prefix = "dpapi:";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> secretEncode(const std::string& text) {
  if (text.empty()) return std::string();
  auto sealed = protectFn ? protectFn(text) : std::nullopt;
  // Empty bytes count as a refusal, since the bare prefix would decode to "".
  if (!sealed || sealed->empty()) return std::nullopt;
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string r(prefix);
  r.reserve(prefix.size() + sealed->size() * 2);
  // Unsigned, so that b >> 4 stays within 0..15 as an index: byte 0x2F becomes "2F".
  for (unsigned char b : *sealed) {
    r += digits[b >> 4];
    r += digits[b & 15];
  }
  return r;
}

std::string secretDecode(const std::string& stored) {
  if (!stored.starts_with(prefix)) return stored;
  std::string_view hex(stored);
  hex.remove_prefix(prefix.size());
  if (hex.empty() || hex.size() % 2) return {};
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    bytes += char(hi * 16 + lo);
  }
  auto plain = unprotectFn ? unprotectFn(bytes) : std::nullopt;
  return plain ? *plain : std::string();
}

}  // namespace tv
