/*
 * Hashes a byte span with SHA-1 in one OpenSSL call.
 */
#include <openssl/sha.h>

#include "core/codec.h"

namespace tv {

sha1Digest sha1(std::span<const uint8_t> data) {
  sha1Digest d{};
  SHA1(data.data(), data.size(), d.data());
  return d;
}

}  // namespace tv
