// Which body each kind of worker runs.
#include "camera/camera.h"
#include "cloud/cover.h"
#include "engine/engine.h"
#include "homeassistant/rest.h"
#include "homeassistant/status.h"
#include "printer/lan.h"
#include "printer/mqtt.h"

namespace tv {

// Each branch copies what its body needs out of the shared argument set and captures it by value,
// so the body does not depend on the caller's object. A kind without a branch here goes on to
// startUnwired.
workerRef startWired(const std::string& kind, const workerArgs& a) {
  // Both kinds run the same MQTT body; host, sign-in and the cloud flag make the difference.
  if (kind == "mq" || kind == "cloud") {
    mqttCfg c;
    c.host = a.host;
    c.port = a.port;
    c.verify = a.verify;
    c.user = a.user;
    c.pw = a.pw;
    c.serial = a.p.serial;
    c.cloud = a.cloud;
    return startWorker(kind, [c](std::stop_token ctx, out o) { runMqtt(ctx, std::move(o), c); });
  }
  if (kind == "cam") {
    camCfg c;
    c.ip = a.p.ip;
    c.code = a.p.code;
    // An empty camera type means "auto", here and for the probe.
    c.camType = a.camType.empty() ? "auto" : a.camType;
    c.ffmpeg = a.ffmpeg;
    return startWorker(kind, [c](std::stop_token ctx, out o) { runCamera(ctx, std::move(o), c); });
  }
  // Has to stand before the plain "light" branch below, which takes the remaining light commands
  // to Home Assistant.
  if (kind == "light" && a.lan) {
    return startWorker(kind,
                       [ip = a.p.ip, code = a.p.code, serial = a.p.serial, mode = a.mode](std::stop_token ctx, out o) {
                         runLightLan(ctx, std::move(o), ip, code, serial, mode);
                       });
  }
  if (kind == "probe") {
    probeCfg c{a.p.ip, a.p.code, a.p.serial, a.camType.empty() ? "auto" : a.camType, a.ffmpeg};
    return startWorker(kind, [c](std::stop_token ctx, out o) { runProbe(ctx, std::move(o), c); });
  }
  if (kind == "light") {
    return startWorker(kind, [entity = a.entity, mode = a.mode, ha = a.ha](std::stop_token ctx, out o) {
      runHaLight(ctx, std::move(o), entity, mode, ha);
    });
  }
  if (kind == "hs") {
    return startWorker(kind, [serial = a.p.serial, ha = a.ha](std::stop_token ctx, out o) {
      // A zero ping and silence select the defaults of runHaStatus, 30 s and 75 s.
      runHaStatus(ctx, std::move(o), serial, duration{0}, duration{0}, ha);
    });
  }
  if (kind == "ha") {
    return startWorker(kind, [entity = a.entity, every = a.every, ha = a.ha](std::stop_token ctx, out o) {
      runHaCamera(ctx, std::move(o), entity, every, ha);
    });
  }
  if (kind == "halist") {
    return startWorker(kind, [ha = a.ha](std::stop_token ctx, out o) { runHaList(ctx, std::move(o), ha); });
  }
  // The cover body gets both roads in one set; coverArgs has left the unusable ones empty.
  if (kind == "cover") {
    coverCfg c;
    c.ha = a.ha;
    c.entity = a.entity;
    c.token = a.token;
    c.serial = a.p.serial;
    c.region = a.region;
    return startWorker(kind, [c](std::stop_token ctx, out o) { runCover(ctx, std::move(o), c); });
  }
  return startUnwired(kind, a);
}

}  // namespace tv
