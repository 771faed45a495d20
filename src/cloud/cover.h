// The cover picture's road through the cloud: the printer's last task and the picture it names. The cover
// worker asks Home Assistant's image proxy first.
#pragma once

#include <stop_token>
#include <string>

#include "core/values.h"
#include "core/worker.h"
#include "core/hacfg.h"

namespace tv {

struct coverCfg {
  haCfg ha;            // no base addresses: Home Assistant is not asked
  std::string entity;  // the cover-image entity, or empty
  std::string token;   // the cloud token, or empty
  std::string serial;
  std::string region;
};

// A cover download is read up to this; the rest is left unread.
inline constexpr size_t coverMaxBody = 16'777'216;

// The cover of the last task answer: the first hit of this printer, or of none in particular.
struct taskCover {
  std::string url;    // empty: no task with a picture
  std::string title;  // cleaned
};
taskCover lastTaskCover(const json& answer, const std::string& serial);

// The cover of the cloud's last task of the printer, with the token, serial and region of cfg.
pictureTry cloudCover(std::stop_token ctx, const coverCfg& cfg);

}  // namespace tv
