// The camera worker: picks the printer's picture service and reads the JPEG frame stream of port 6000;
// the video path through ffmpeg is video.cpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/camkind.h"
#include "core/conn.h"
#include "core/proc.h"
#include "core/worker.h"

namespace tv {

// The printer's picture services: single JPEG frames over TLS, and RTSPS video.
inline constexpr int camPort = 6000;
inline constexpr int videoPort = 322;
// One try of a port while finding out which service a printer has.
inline constexpr duration portTestTime = 2500ms;
// Connect and handshake, the login, and then each frame: a frame stream silent for longer is dead.
inline constexpr duration camIoTime = 8s;
// Between two connections of the frame stream, and between two rounds of finding the service.
inline constexpr duration camRetryPause = 3s;
inline constexpr duration camFindPause = 5s;
// The connection test: connect and handshake, then the wait for the first frame.
inline constexpr duration probeConnectTime = 6s;
inline constexpr duration probeFrameWait = 8s;
// The frame stream is read in pieces of this size.
inline constexpr size_t camReadBuf = 64 * 1024;

inline constexpr uint32_t camMinFrame = 100;
inline constexpr uint32_t camMaxFrame = 8'000'000;

struct camCfg;
struct videoAsk;
using videoFn = std::function<void(std::stop_token, const out&, const camCfg&)>;

// The video path: ffmpeg turns the printer's RTSPS stream into JPEG images.
void runCameraRtsp(std::stop_token ctx, const out& o, const camCfg& cfg);

struct camCfg {
  std::string ip, code;
  camKind camType = camKind::automatic;
  std::string ffmpeg;             // the ffmpeg program; empty when none was found
  videoFn video = runCameraRtsp;  // the path for "rtsp" printers
  duration noData = 20s;          // an ffmpeg run without output for this long ends
  duration runPause = 5s;         // between two ffmpeg runs
  procStartFn spawn = startProc;  // starts ffmpeg
  int fps = videoFpsDefault;      // pictures per second of the video path
  // What the window asks of the video path (shown size, a full picture); none: pictures at full size.
  std::shared_ptr<videoAsk> ask;
};

struct camFrameRes {
  std::optional<bytes> jpeg;  // empty when the payload was not a JPEG (skipped)
  ioErr err;
};

// The 80-byte login of the frame stream.
bytes camLoginPkt(std::string_view code);

// Reads one frame: a 16-byte header (payload length little-endian in bytes 0-3) and its payload.
camFrameRes readCamFrame(source& r);

// The message for a failed frame read.
std::string camReadMsg(const ioErr& e);

// The picture half of the connection test: "ok:", "warn:" or "err:" followed by the message. Only the
// address, code, type and whether ffmpeg was found count.
std::string probePicture(std::stop_token ctx, const camCfg& cfg);
// The picture verdict for a first frame of len bytes.
std::string probeFrameVerdict(size_t len);

void runCamera(std::stop_token ctx, out o, camCfg cfg);
void runCameraJpeg(std::stop_token ctx, out o, camCfg cfg);

}  // namespace tv
