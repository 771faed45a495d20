/*
 * Fills a buffer with random bytes from the system's preferred generator, in pieces of at most 1
 * GiB, and throws when a call fails.
 */
#include "core/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <stdexcept>

namespace tv {

void randomBytes(std::span<uint8_t> dst) {
  // Chunked: the count is a ULONG.
  for (size_t done = 0; done < dst.size();) {
    ULONG n = ULONG(std::min<size_t>(dst.size() - done, 1u << 30));
    if (BCryptGenRandom(nullptr, dst.data() + done, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
      throw std::runtime_error("keine Zufallszahlen verfügbar");
    done += n;
  }
}

}  // namespace tv
