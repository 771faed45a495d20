// The program's composition of workers: which body each kind of worker runs, and the bodies that take
// more than one road (the cover picture, the connection test).
#pragma once

#include <stop_token>
#include <string>

#include "cloud/cover.h"
#include "core/worker.h"
#include "engine/engine.h"
#include "printer/lan.h"

namespace tv {

// Starts the body of a worker of kind with its arguments.
workerRef startWired(const std::string& kind, const workerArgs& a);

// The cover picture: Home Assistant's image proxy first, then the cloud's last task; once per run.
void runCover(std::stop_token ctx, out o, coverCfg cfg);

// The settings dialog's connection test: one verdict for the picture service, one for the status service.
void runProbe(std::stop_token ctx, out o, probeCfg cfg);

}  // namespace tv
