/*
 * Fills a buffer with kernel random bytes, looping because getrandom may deliver fewer than asked
 * or be interrupted by a signal.
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace tv {

void randomBytes(std::span<uint8_t> dst) {
  size_t done = 0;
  while (done < dst.size()) {
    ssize_t n = getrandom(dst.data() + done, dst.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("keine Zufallszahlen verfügbar");
    }
    done += size_t(n);
  }
}

}  // namespace tv
