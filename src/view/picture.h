// What kind of picture a peer sent, decided from its first bytes before any decoder sees it.
#pragma once

#include <cstdint>
#include <span>

namespace tv {

// True for a JPEG or a PNG, the only formats the printer, Home Assistant and the cloud send. The system's
// decoder reads many more (metafiles, icons, TIFF, GIF, BMP …), none of which may reach it from the network.
bool pictureKnown(std::span<const uint8_t> bytes);

}  // namespace tv
