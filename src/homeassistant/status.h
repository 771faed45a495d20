// The printer's status through Home Assistant: a WebSocket conversation with the server that keeps the
// states of the printer's entities (entities.h) and posts the status line built from them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/hacfg.h"
#include "core/values.h"
#include "core/worker.h"
#include "homeassistant/entities.h"

namespace tv {

// What the "hs" worker needs: the server and the printer's serial.
struct haStatusCfg {
  haCfg ha;
  std::string serial;
  // More printers on one connection (all of a server's): each serial's lines are posted as forSerial(serial)
  // + line; lines about the connection itself stay as they are. Empty: serial alone, untagged.
  std::vector<std::string> serials;
};

// What the conversation looks at in a message before it decides to decode it.
struct msgHead {
  bool object = false;              // a JSON object, exactly when parseJson would give one
  std::optional<std::string> type;  // the top level's "type", when a text
  std::optional<double> id;         // the top level's "id", when a number
};
// Reads the head in one pass that builds nothing of the message: a flat message of many megabytes
// costs no more than its own bytes. A key given twice counts with its last value, as when decoded.
msgHead peekHead(std::string_view raw);

// The body of the "hs" worker. Zero durations mean the defaults: a ping every 30 s, given up after 75 s
// without any message; retry is the pause between a failed conversation and the next.
void runHaStatus(std::stop_token ctx, out o, std::string serial, duration ping, duration silence, haCfg cfg,
                 duration retry = 10s);
// The same for several printers on one connection, their lines tagged. A printer that Home Assistant does
// not know is told ("ERR|STOP|…" with its tag) and left out; the worker ends when none is left.
void runHaStatus(std::stop_token ctx, out o, std::vector<std::string> serials, duration ping, duration silence,
                 haCfg cfg, duration retry = 10s);

}  // namespace tv
