// The video path of the camera worker: ffmpeg reads the printer's RTSPS stream and writes JPEG images to
// its standard output, which are cut apart here and posted like the frames of port 6000.
#pragma once

#include <functional>
#include <mutex>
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
// A new shown size is taken once it has stayed this long (not on every step of a drag), and ffmpeg is
// started again for it only when its pictures would grow or shrink by more than this factor.
inline constexpr duration videoSizeSettle = 1s;
inline constexpr double videoSizeStep = 1.25;
// How often a run looks whether the window asks for something else.
inline constexpr duration videoAskPoll = 200ms;

// A size in pixels; 0 x 0 is none: not known, or (asked of ffmpeg) the source's own size.
struct pixSize {
  int w = 0, h = 0;
  bool known() const { return w > 0 && h > 0; }
  bool operator==(const pixSize&) const = default;
};

// What is known of the stream's own size: exactly (a picture came smaller than asked, or at full size),
// or only its shape (from a scaled picture), or nothing.
struct videoSource {
  pixSize size;
  bool exact = false;
};

// What ffmpeg is to be asked for, and whether the running one has to start again for it.
struct videoSizing {
  pixSize ask;  // pictures fitted into this box, never larger than the source; 0 x 0: the source's size
  bool restart = false;
};

// The size rule: pictures at the size they are shown (shown: device pixels, 0 x 0 when not known), not
// larger than the source; the running ffmpeg, asked for `current`, is started again only when the
// pictures would change by more than videoSizeStep either way.
videoSizing videoSizeFor(const videoSource& source, pixSize shown, pixSize current);

// The picture size ffmpeg makes of a source of this size (or shape) asked for box; 0 x 0 when not known.
pixSize videoPictureSize(const videoSource& source, pixSize box);

// Width and height from a JPEG's frame header; 0 x 0 when there is none.
pixSize jpegSize(std::span<const uint8_t> jpeg);

// What the window asks of the running video path: pictures at the size it shows them, and now and then
// one at the stream's full size (a snapshot). Written on the user-interface thread, read by the camera
// worker between pieces of ffmpeg's output; the engine keeps one for the whole run.
struct videoAsk {
  // The picture area's size in device pixels, as painted at `at`.
  void shown(pixSize size, moment at);
  // The shown size once it has stayed for videoSizeSettle; 0 x 0 before that or when none was given.
  pixSize settled(moment now) const;
  // The shown size as last given, settled or not (for a first run).
  pixSize latest() const;
  // Asks for one full-size picture; false when no video path runs with smaller pictures, so that the
  // picture at hand is already the source's own.
  bool wantFull();
  // Worker side: whether a full picture is asked for (the request is taken), and whether the pictures
  // it posts are smaller than the source.
  bool takeFull();
  void scaling(bool on);

 private:
  mutable std::mutex mu;
  pixSize size;
  moment since{};
  bool full = false;
  bool scaled = false;
};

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
// fps: pictures per second; box: the size they are fitted into (0 x 0: the source's size).
ffmpegCall ffmpegArgs(const std::string& url, videoInput how, int fps = videoFpsDefault, pixSize box = {});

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
