// The video path of the camera worker: ffmpeg reads the printer's RTSPS stream and writes JPEG images to
// its standard output, which are cut apart here and posted like the frames of port 6000.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "camera/camera.h"

namespace tv {

inline constexpr size_t ffmpegErrMax = 16384;           // the tail of ffmpeg's error output that is kept
inline constexpr size_t videoPiece = 65536;             // standard output is read in pieces of this size
inline constexpr size_t videoPieces = 8;                // pieces on their way from the reader to the worker
inline constexpr size_t videoPendingMax = camMaxFrame;  // an image still open beyond this is dropped
inline constexpr duration ffmpegExitWait = 3s;          // after its output ended, before it is killed

// A byte buffer with a bound: a write into a buffer that already holds more than max bytes empties it
// first, so it keeps the most recent output (at most max bytes plus one write).
struct limitedBuf {
  std::string b;
  size_t max = ffmpegErrMax;
  size_t write(std::span<const uint8_t> p);
};

// Percent-encoding as for a URL query component: all but A-Z a-z 0-9 - _ . ~ become %XX (upper case).
std::string escapeData(std::string_view text);

std::string rtspUrl(std::string_view ip, std::string_view code);

// ffmpeg's arguments for the stream; withTlsVerify false leaves out "-tls_verify", "0", which builds
// before 6.x do not know for an rtsps input.
std::vector<std::string> ffmpegArgs(const std::string& url, bool withTlsVerify);

// Hides the access code in a text from ffmpeg: the user information of every rtsp/rtsps address and
// every copy of the code, as typed or percent-encoded, become "***".
std::string maskSecrets(std::string_view text, std::string_view code);

// What ffmpeg's error output says after its end.
struct ffmpegEnd {
  std::string last;             // the last line that is not empty, trimmed, with the access code masked
  bool noTlsVerify = false;     // the build does not know "-tls_verify"
  std::string message() const;  // "ffmpeg beendet", with the classified detail
};
ffmpegEnd ffmpegEnded(std::string_view errOutput, std::string_view code);

// Cuts complete JPEG images (0xFF 0xD8 ... 0xFF 0xD9) out of ffmpeg's output as it arrives. Between
// pieces it keeps an image still arriving, or else the last byte (half a start marker, perhaps); bytes
// between images are dropped, and so is an image larger than max, also while it is still arriving.
struct jpegSplitter {
  bytes pending;
  size_t searched = 0;  // an image open at pending[0] has no end marker starting before this offset
  size_t max = videoPendingMax;
  void feed(bytes piece, const std::function<void(bytes)>& emit);
};

// The same on one buffer: emits its complete images and returns the bytes to keep.
bytes splitJpegs(std::span<const uint8_t> pending, const std::function<void(bytes)>& emit);

}  // namespace tv
