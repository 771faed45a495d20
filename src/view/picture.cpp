/*
 * Compares the leading bytes with the JPEG and PNG signatures; the size check comes first so that
 * std::equal cannot read past a shorter input.
 */
#include "view/picture.h"

#include <algorithm>
#include <array>

namespace tv {

bool pictureKnown(std::span<const uint8_t> bytes) {
  static constexpr std::array<uint8_t, 3> jpeg{0xFF, 0xD8, 0xFF};
  static constexpr std::array<uint8_t, 8> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto startsWith = [&](std::span<const uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  return startsWith(jpeg) || startsWith(png);
}

}  // namespace tv
