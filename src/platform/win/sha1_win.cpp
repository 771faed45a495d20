#include <windows.h>
#include <bcrypt.h>

#include <stdexcept>

#include "core/codec.h"

namespace tv {

sha1Digest sha1(std::span<const uint8_t> data) {
  // Opened once and kept: the provider is thread-safe and lives as long as the process.
  static const BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    return BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) >= 0 ? h : nullptr;
  }();
  sha1Digest d{};
  if (!alg ||
      BCryptHash(alg, nullptr, 0, const_cast<PUCHAR>(data.data()), ULONG(data.size()), d.data(), ULONG(d.size())) < 0)
    throw std::runtime_error("SHA-1 nicht verfügbar");
  return d;
}

}  // namespace tv
