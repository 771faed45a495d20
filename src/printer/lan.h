// Short-lived exchanges with a printer in the home network: the light command and the connection test.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/conn.h"
#include "core/worker.h"

namespace tv {

std::string lightPayload(std::string_view mode);

// The light command on an open connection: login, PUBLISH, DISCONNECT. Returns the line to post.
std::string lightSend(std::stop_token ctx, conn& c, std::string_view code, std::string_view serial,
                      std::string_view mode);

// Body of the "light" worker.
void runLightLan(std::stop_token ctx, out o, std::string ip, std::string code, std::string serial, std::string mode);

struct probeCfg {
  std::string ip, code, serial;
  std::string camType = "auto";
  std::string ffmpeg;
};

// Body of the "probe" worker: one verdict for the picture service and one for the status service.
void runProbe(std::stop_token ctx, out o, probeCfg cfg);

// The status verdict: "ok:", "warn:" or "err:" followed by the message.
std::string probeMqtt(std::stop_token ctx, const std::string& ip, const std::string& code, const std::string& serial,
                      const std::string& camType, const std::string& ffmpeg);

// The picture verdict for a first frame of len bytes.
std::string probeFrameVerdict(size_t len);

}  // namespace tv
