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

// How the stream's address reaches ffmpeg, in the order they are tried. The address holds the access
// code, and a command line is open to every program of the user and to process auditing: so it goes in
// a one-entry concat list on ffmpeg's standard input. The list's option lines (RTSP over TCP, no
// certificate check) need ffmpeg 5 or later; 4.x refuses them and takes the list without (it speaks
// RTSPS over TCP and without a check anyway). Only a build without the list gets the address on its
// command line: with "-tls_verify 0" first, which builds before 6.x refuse for an rtsps input, then
// without.
enum class videoInput { listWithOptions, list, urlWithTlsVerify, url };

struct ffmpegCall {
  std::vector<std::string> args;
  std::string input;  // for ffmpeg's standard input; empty: none
};
ffmpegCall ffmpegArgs(const std::string& url, videoInput how);

// Hides the access code in a text from ffmpeg: the user information of every rtsp/rtsps address and
// every copy of the code, as typed or percent-encoded, become "***".
std::string maskSecrets(std::string_view text, std::string_view code);

// What ffmpeg's error output says after its end.
struct ffmpegEnd {
  std::string last;             // the last line that is not empty, trimmed, with the access code masked
  bool noTlsVerify = false;     // the build does not know "-tls_verify"
  bool noListOptions = false;   // its concat lists have no option lines
  bool noList = false;          // it cannot read the address from a concat list on its input
  std::string message() const;  // "ffmpeg beendet", with the classified detail
};
ffmpegEnd ffmpegEnded(std::string_view errOutput, std::string_view code);

// The form for the next run after one in form how that ended so, without a picture: the next form when
// the build refused this one, else the same.
videoInput nextInput(videoInput how, const ffmpegEnd& end);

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
