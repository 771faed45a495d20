// The printer's status through Home Assistant: a WebSocket conversation with the server that keeps the
// states of the printer's entities (entities.h) and posts the status line built from them.
#pragma once

#include <stop_token>
#include <string>

#include "core/hacfg.h"
#include "core/values.h"
#include "core/worker.h"
#include "homeassistant/entities.h"

namespace tv {

// What the "hs" worker needs: the server and the printer's serial.
struct haStatusCfg {
  haCfg ha;
  std::string serial;
};

// The body of the "hs" worker. Zero durations mean the defaults: a ping every 30 s, given up after 75 s
// without any message; retry is the pause between a failed conversation and the next.
void runHaStatus(std::stop_token ctx, out o, std::string serial, duration ping, duration silence, haCfg cfg,
                 duration retry = 10s);

}  // namespace tv
