// Home Assistant's REST API: one authenticated request (haDo) and the workers on top of it: the camera
// picture ("ha"), the light command ("light") and the entity list for the settings dialog ("halist").
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "core/conn.h"
#include "core/worker.h"
#include "core/hacfg.h"

namespace tv {

// Response bodies are read up to this; the rest is left unread.
inline constexpr size_t haMaxBody = 33'554'432;
// Response head and whole exchange, each.
inline constexpr duration haTimeout = 8s;

struct haRes {
  int status = 0;
  bytes body;
  std::string err;         // the German message when no response came; empty otherwise
  bool cancelled = false;  // the worker was cancelled: end without a word
  explicit operator bool() const { return err.empty() && !cancelled; }
};

// True when the server's certificate was refused: chain, issuer, name or validity.
inline bool isCertErr(const ioErr& e) { return e.k == netErr::cert; }

// The message for a refused certificate of base.
std::string certMsg(const std::string& base);

// One request to base + path with the token; body, when given, is sent as JSON. Any HTTP status is a
// response; only a request without response fails.
haRes haDo(std::stop_token ctx, const haCfg& cfg, const std::string& base, const std::string& method,
           const std::string& path, const std::optional<std::string>& body = std::nullopt);

// The picture path of an entity: the image proxy for "image." entities, else the camera proxy; the id is
// one percent-encoded path segment.
std::string haPicturePath(const std::string& entity);

// The cover picture through Home Assistant's image proxy: the first address that answers decides.
pictureTry haCover(std::stop_token ctx, const haCfg& cfg, const std::string& entity);

// The camera picture ("ha"), the light command ("light": mode "on" or "off") and the entity list ("halist").
struct haCamCfg {
  haCfg ha;
  std::string entity;
  duration every = 1s;  // between two pictures
};
struct haLightCfg {
  haCfg ha;
  std::string entity;
  std::string mode;
};
struct haListCfg {
  haCfg ha;
};

void runHaCamera(std::stop_token ctx, out o, std::string entity, duration every, haCfg cfg);
void runHaLight(std::stop_token ctx, out o, std::string entity, std::string state, haCfg cfg);
void runHaList(std::stop_token ctx, out o, haCfg cfg);

}  // namespace tv
