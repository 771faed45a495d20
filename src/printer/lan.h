// Short-lived exchanges with a printer in the home network: the light command and the status half of the
// connection test.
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

// The light command in the home network; mode "on" or "off".
struct lanLightCfg {
  std::string ip, code, serial, mode;
};

// Body of the "light" worker in the home network.
void runLightLan(std::stop_token ctx, out o, lanLightCfg cfg);

// What the settings dialog's connection test checks: the printer as typed.
struct probeCfg {
  std::string ip, code, serial;
  std::string camType = "auto";
  std::string ffmpeg;
};

// The status verdict: "ok:", "warn:" or "err:" followed by the message.
std::string probeMqtt(std::stop_token ctx, const std::string& ip, const std::string& code, const std::string& serial);

}  // namespace tv
