// Random bytes from the platform's cryptographically strong source.
#pragma once

#include <cstdint>
#include <span>

namespace tv {

void randomBytes(std::span<uint8_t> dst);

}  // namespace tv
