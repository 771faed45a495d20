/*
 * Maps each kind of worker arguments to the body that runs it and starts that body through the
 * shared worker starter. Bodies report through the output handle they are given, as text lines or
 * as an image with a text prefix. Two bodies are written here because they combine several
 * sources: one tries them in turn until a picture arrives, the other runs both checks and reports
 * them together.
 */
#include "app/workers.h"

#include <type_traits>
#include <vector>

#include "camera/camera.h"
#include "cloud/account.h"
#include "homeassistant/rest.h"
#include "homeassistant/status.h"
#include "printer/mqtt.h"

namespace tv {

namespace {

// The separator depends on the result so far, not on the position: "a", "b" gives "a · b", while
// an empty first part leaves no leading separator.
std::string joined(const std::vector<std::string>& parts) {
  std::string r;
  for (const auto& p : parts) r += (r.empty() ? "" : " · ") + p;
  return r;
}

template <class Cfg, class Body>
workerRef startWith(const std::string& kind, const Cfg& cfg, Body body) {
  // Configuration and body are captured by value, so the worker does not depend on the caller's
  // arguments staying alive.
  return startWorker(kind, [cfg, body](std::stop_token ctx, out o) { body(ctx, std::move(o), cfg); });
}

}  // namespace

void runCover(std::stop_token ctx, out o, coverCfg cfg) {
  std::vector<std::string> why;
  bool failed = false;
  bool asked = false;
  if (!cfg.entity.empty() && !cfg.ha.token.empty() && !cfg.ha.urls.empty()) {
    asked = true;
    pictureTry t = haCover(ctx, cfg.ha, cfg.entity);
    // A cancelled run ends without any line, and the cloud is not tried.
    if (t.cancelled) return;
    if (!t.pic.empty()) return o.image("COVER|HA|", std::move(t.pic));
    why.push_back(t.why);
    failed = t.failed;
  }
  // Reached when the first road is not set up or brought no picture; its reason is kept for the
  // final line.
  if (!cfg.token.empty() && !cfg.serial.empty()) {
    asked = true;
    pictureTry t = cloudCover(ctx, cfg);
    if (t.cancelled) return;
    if (!t.pic.empty()) return o.image("COVER|Cloud|" + t.title, std::move(t.pic));
    why.push_back(t.why);
    failed = failed || t.failed;
  }
  if (!asked) return o.line("NOCOVER|weder Home-Assistant-Titelbild noch Bambu-Konto eingerichtet");
  // One real failure is enough for ERR: reasons "x" (not failed) and "y" (failed) give "ERR|x ·
  // y". NOCOVER means that no road tried had failed.
  o.line((failed ? "ERR|" : "NOCOVER|") + clean(joined(why)));
}

void runProbe(std::stop_token ctx, out o, probeCfg cfg) {
  if (cfg.code.empty()) return o.err("Access Code fehlt (Einstellungen)");
  camCfg cam;
  cam.ip = cfg.ip;
  cam.code = cfg.code;
  cam.camType = cfg.camType;
  cam.ffmpeg = cfg.ffmpeg;
  // The checks run one after the other, and a bad picture verdict does not skip the status check.
  std::string pic = probePicture(ctx, cam);
  std::string st = probeMqtt(ctx, cfg.ip, cfg.code, cfg.serial);
  o.line("PROBE|" + pic + "|" + st);
}

workerRef startWired(const std::string& kind, const workerArgs& a) {
  return std::visit(
      [&](const auto& cfg) -> workerRef {
        using T = std::decay_t<decltype(cfg)>;
        // The branch is chosen at compile time from the argument type; kind is only passed on. A
        // new argument type without a branch stops the build at the static_assert.
        if constexpr (std::is_same_v<T, mqttCfg>) return startWith(kind, cfg, runMqtt);
        else if constexpr (std::is_same_v<T, camCfg>) return startWith(kind, cfg, runCamera);
        else if constexpr (std::is_same_v<T, haStatusCfg>)
          return startWith(kind, cfg, [](std::stop_token ctx, out o, const haStatusCfg& c) {
            // The list of serials takes precedence; the single serial counts only when the list is
            // empty.
            if (c.serials.empty()) runHaStatus(ctx, std::move(o), c.serial, duration{0}, duration{0}, c.ha);
            else runHaStatus(ctx, std::move(o), c.serials, duration{0}, duration{0}, c.ha);
          });
        else if constexpr (std::is_same_v<T, haCamCfg>)
          return startWith(kind, cfg, [](std::stop_token ctx, out o, const haCamCfg& c) {
            runHaCamera(ctx, std::move(o), c.entity, c.every, c.ha);
          });
        else if constexpr (std::is_same_v<T, coverCfg>) return startWith(kind, cfg, runCover);
        else if constexpr (std::is_same_v<T, lanLightCfg>) return startWith(kind, cfg, runLightLan);
        else if constexpr (std::is_same_v<T, haLightCfg>)
          return startWith(kind, cfg, [](std::stop_token ctx, out o, const haLightCfg& c) {
            runHaLight(ctx, std::move(o), c.entity, c.mode, c.ha);
          });
        else if constexpr (std::is_same_v<T, probeCfg>) return startWith(kind, cfg, runProbe);
        else if constexpr (std::is_same_v<T, haListCfg>)
          return startWith(kind, cfg,
                           [](std::stop_token ctx, out o, const haListCfg& c) { runHaList(ctx, std::move(o), c.ha); });
        else if constexpr (std::is_same_v<T, accCfg>) return startWith(kind, cfg, runAccount);
        else static_assert(!sizeof(T), "a kind of worker without a body");
      },
      a);
}

}  // namespace tv
