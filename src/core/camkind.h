// The kind of a printer's camera, which the printer and the camera worker both name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tv {

// Single JPEG frames over port 6000, or video (RTSPS on port 322) through ffmpeg; automatic: found out
// by trying the ports. Stored as its number ("Kameratyp").
enum class camKind : uint8_t { automatic, jpeg, video };

// Pictures per second from a video camera: the default, and the range the setting may choose.
inline constexpr int videoFpsDefault = 2;
inline constexpr int videoFpsMin = 2;
inline constexpr int videoFpsMax = 15;

// The word of a kind in the "CAMTYPE|" event line: "auto", "jpeg" or "rtsp".
std::string_view camKindWord(camKind k);
// The kind of such a word; none for any other.
std::optional<camKind> camKindOf(std::string_view word);

}  // namespace tv
