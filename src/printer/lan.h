// Short-lived exchanges with a printer in the home network: the light command and the status half of the
// connection test.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/camkind.h"
#include "core/conn.h"
#include "core/worker.h"

namespace tv {

// The light command: the whole exchange, and the pause that lets the command go out before the goodbye.
inline constexpr duration lightTime = 6s;
inline constexpr duration lightSettle = 300ms;
// The connection test's status half: connect and handshake, the login, and the wait for a report.
inline constexpr duration probeMqttConnect = 6s;
inline constexpr duration probeLoginTime = 10s;
inline constexpr duration probeReportWait = 8s;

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
  camKind camType = camKind::automatic;
  std::string ffmpeg;
};

// The status verdict: "ok:", "warn:" or "err:" followed by the message.
std::string probeMqtt(std::stop_token ctx, const std::string& ip, const std::string& code, const std::string& serial);

}  // namespace tv
