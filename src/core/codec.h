// Base64 (standard, and URL-safe without padding) and SHA-1 from the platform's crypto.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/worker.h"

namespace tv {

std::string base64(std::span<const uint8_t> data, bool urlSafe = false);
inline std::string base64(std::string_view s) {
  return base64(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
// Decodes either alphabet; padding is optional. False on any other character or a dangling bit group.
bool unbase64(std::string_view text, bytes& out);

using sha1Digest = std::array<uint8_t, 20>;
sha1Digest sha1(std::span<const uint8_t> data);
inline sha1Digest sha1(std::string_view s) {
  return sha1(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

}  // namespace tv
