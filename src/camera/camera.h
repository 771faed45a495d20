// The camera worker: picks the printer's picture service and reads the JPEG frame stream of port 6000;
// the video path through ffmpeg is video.cpp.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/conn.h"
#include "core/proc.h"
#include "core/worker.h"

namespace tv {

inline constexpr uint32_t camMinFrame = 100;
inline constexpr uint32_t camMaxFrame = 8'000'000;

struct camCfg;
using videoFn = std::function<void(std::stop_token, const out&, const camCfg&)>;

// The video path: ffmpeg turns the printer's RTSPS stream into JPEG images.
void runCameraRtsp(std::stop_token ctx, const out& o, const camCfg& cfg);

struct camCfg {
  std::string ip, code;
  std::string camType = "auto";   // "auto", "jpeg" or "rtsp"
  std::string ffmpeg;             // the ffmpeg program; empty when none was found
  videoFn video = runCameraRtsp;  // the path for "rtsp" printers
  duration noData = 20s;          // an ffmpeg run without output for this long ends
  duration runPause = 5s;         // between two ffmpeg runs
  procStartFn spawn = startProc;  // starts ffmpeg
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
