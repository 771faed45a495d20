// Which workers run for the active printer, when they restart, and the Bambu Studio pause.
#include "engine/engine.h"

#include <algorithm>

namespace tv {

namespace {

// Shown as the camera's or the local status link's message while everySecond has dropped that
// worker and waits to try again.
const std::string awayMsg = "unterwegs – nächster Versuch in 1 min";

// Clearing the reference matters as much as the stop: the check functions take a set reference for
// a running worker and would not start a new one.
void drop(workerRef& w) {
  stop(w);
  w = nullptr;
}

// A default moment stands for "not set", so restartCl and the other restart times serve as flag
// and start of the wait in one.
bool isSet(moment m) { return m != moment{}; }

}  // namespace

std::string engine::stv(std::string_view key) const {
  auto it = st.find(key);
  return it == st.end() ? std::string() : it->second;
}

bool engine::isActive(std::string_view state) {
  return state == "RUNNING" || state == "PAUSE" || state == "PREPARE" || state == "SLICING";
}

// The camera needs only address and access code; the status needs the serial as well.
bool engine::canLan(bool status) const {
  const auto& pr = p();
  if (pr.ip.empty() || pr.code.empty()) return false;
  return !status || !pr.serial.empty();
}

bool engine::lanAllowed() const { return p().conn == connChoice::automatic || p().conn == connChoice::home; }
bool engine::lanFresh() const { return since(lanSt) < freshFor; }
bool engine::lanCamFresh() const { return since(lanFrame) < freshFor; }
bool engine::hsFresh() const { return since(hsSt) < freshFor; }
// A worker that is still connecting counts as usable, so the cloud holds back until Home Assistant
// has failed or gone stale.
bool engine::hsUsable() const { return hsFresh() || (wHs && iHs != linkState::failed); }
bool engine::away() const { return (src == road::cloud || src == road::ha) && !lanFresh(); }

bool engine::canCloud() const {
  const auto& pr = p();
  return pr.stOn && pr.conn != connChoice::home && pr.conn != connChoice::ha && !s.token.empty() && !s.user.empty() &&
         !pr.serial.empty() && !clAuthBad;
}

bool engine::canHs() const {
  const auto& pr = p();
  return pr.stOn && (pr.conn == connChoice::automatic || pr.conn == connChoice::ha) && s.haConfigured() &&
         !pr.serial.empty() && !hsStop;
}

// Before the first local status the fallback waits lanGrace from lanStart; after one it comes as
// soon as that status is no longer fresh. With force, or without the data for a local connection,
// there is no wait.
bool engine::needFallback(bool force) const {
  if (force || !canLan(true)) return true;
  if (!isSet(lanSt)) return since(lanStart) > lanGrace;
  return !lanFresh();
}

workerArgs engine::argsFor(const std::string& kind) const {
  const printer& pr = p();
  if (kind == "mq" || kind == "cloud") {
    mqttCfg c;
    c.serial = pr.serial;
    c.port = mqttPort;
    if (kind == "mq") {
      c.host = pr.ip;
      c.verify = false;
      c.user = "bblp";
      c.pw = pr.code;
    } else {
      c.host = std::string(s.region == "China" ? cloudHostChina : cloudHostGlobal);
      c.verify = true;
      c.user = s.user;
      c.pw = s.token;
      // Together with the empty serials list this makes sharedKey return a key, so in the fleet
      // several printers of one account ride a single connection.
      c.cloud = true;
    }
    return c;
  }
  if (kind == "cam") {
    camCfg c;
    c.ip = pr.ip;
    c.code = pr.code;
    c.camType = pr.camType;
    c.ffmpeg = ffmpegFn(s.ffmpeg);
    c.fps = fpsNow();
    // The object whose wantFull snapAsk calls, so the camera worker is handed the same one.
    c.ask = video;
    return c;
  }
  if (kind == "hs") return haStatusCfg{s.ha(), pr.serial};
  return haCamCfg{s.ha(), pr.haCam, haCamEvery};  // "ha"
}

workerRef engine::startKind(const std::string& kind) { return startFn(kind, argsFor(kind)); }

void engine::mqStart() {
  wMq = startKind("mq");
  iMq = linkState::connecting;
  mqRun = now();
}

// Serves as start, restart and stop: the old worker goes first, and an early return leaves none
// running. That return does not touch iCam, which is why picturesSet sets it to off itself.
void engine::camStart() {
  drop(wCam);
  restartCam = {};
  const auto& pr = p();
  if (!pr.camOn || !canLan() || pr.imgSrc == picSource::ha || camStop) return;
  wCam = startKind("cam");
  camRun = now();
  iCam = linkState::connecting;
  camMsg.clear();
}

void engine::helpersStart() {
  helpersStop(false);
  // A light command survives a restart, but not a change to another printer: its result would land in
  // that printer's status.
  if (wLight && lightFor != lightTarget(lightFor.starts_with("lan|"))) drop(wLight);
  iCam = iMq = iCl = linkState::off;
  camMsg.clear();
  mqMsg.clear();
  clMsg.clear();
  src = road::none;
  lanSt = {};
  // Starts the grace period afresh: with a local connection possible in automatic mode, hsCheck
  // and cloudCheck below start nothing yet, and everySecond asks them again.
  lanStart = now();
  iHa = linkState::off;
  haMsg.clear();
  haStop = camStop = false;
  lanFrame = {};
  camStrt = now();
  imgVia = road::none;
  camTypeNow = camKind::automatic;
  // During the pause the states are reset but no worker starts; helpersStart has to be called
  // again once studioPause is false.
  if (studioPause) {
    redrawFn();
    return;
  }
  camStart();
  iHs = linkState::off;
  hsMsg.clear();
  hsStop = false;
  hsSt = {};
  const auto& pr = p();
  if (pr.stOn) {
    if (canLan(true) && lanAllowed()) {
      mqStart();
    } else if (pr.conn == connChoice::home) {
      iMq = linkState::failed;
      mqMsg = pr.serial.empty() ? "Seriennummer fehlt (Einstellungen)"
                                : "IP-Adresse oder Access Code fehlt (Einstellungen)";
    }
    // Home Assistant must come first: in automatic mode without an address, hsCheck starts wHs,
    // hsUsable turns true and cloudCheck stays out. The other way round both would start.
    hsCheck();
    cloudCheck();
  }
  titleFn();
  haCheck();
  redrawFn();
}

// A pause keeps the last status on show but also ends the cover and light workers. A full stop
// forgets the status and leaves the light worker to its caller, as helpersStart may keep it and
// quit drops it beforehand.
void engine::helpersStop(bool pause) {
  drop(wCam);
  drop(wMq);
  restartCam = restartMq = {};
  cloudStop();
  hsStopW();
  haStopW();
  if (!pause) {
    coverStop();
    haveSt = false;
    st = statusMap{};
    prevState.clear();
  } else {
    drop(wCov);
    drop(wLight);
  }
}

void engine::quit() {
  drop(wLight);
  helpersStop(false);
}

void engine::cloudStop() {
  drop(wCl);
  iCl = linkState::off;
  clMsg.clear();
  // With no restart time left, the next cloudCheck may start at once instead of waiting out
  // restartAfter.
  restartCl = {};
}

void engine::hsStopW() {
  drop(wHs);
  iHs = linkState::off;
  hsMsg.clear();
  restartHs = {};
}

void engine::haStopW() {
  drop(wHa);
  iHa = linkState::off;
  haMsg.clear();
  restartHa = {};
}

void engine::cloudCheck() {
  if (wCl || !canCloud()) return;
  if (p().conn == connChoice::automatic && hsUsable()) return;  // Home Assistant comes before the cloud
  if (isSet(restartCl) && since(restartCl) < restartAfter) return;
  if (!needFallback(p().conn == connChoice::cloud)) return;
  restartCl = {};
  wCl = startKind("cloud");
  iCl = linkState::connecting;
  clMsg.clear();
  redrawFn();
}

void engine::hsCheck() {
  if (wHs || !canHs()) return;
  if (isSet(restartHs) && since(restartHs) < restartAfter) return;
  if (!needFallback(p().conn == connChoice::ha)) return;
  restartHs = {};
  wHs = startKind("hs");
  iHs = linkState::connecting;
  hsMsg.clear();
  redrawFn();
}

void engine::haCheck() {
  const auto& pr = p();
  if (wHa || !pr.camOn || pr.imgSrc == picSource::printer || !s.haConfigured() || pr.haCam.empty() || haStop) return;
  if (isSet(restartHa) && since(restartHa) < restartAfter) return;
  bool needed;
  // Home Assistant's picture is needed at once where the printer's own camera cannot deliver.
  // Otherwise it waits for the last local frame to go stale or, before any frame, for camGrace
  // since camStrt.
  if (pr.imgSrc == picSource::ha || !canLan() || camStop) needed = true;
  else if (isSet(lanFrame)) needed = !lanCamFresh();
  else needed = since(camStrt) > camGrace;
  if (!needed) return;
  restartHa = {};
  wHa = startKind("ha");
  iHa = linkState::connecting;
  haMsg.clear();
  redrawFn();
}

void engine::picturesSet(bool cam, bool cover) {
  printer& pr = p();
  // The fleet calls this every second through camerasApply; without the return each call would
  // restart the camera.
  if (pr.camOn == cam && pr.coverOn == cover) return;
  pr.camOn = cam;
  pr.coverOn = cover;
  if (!cover) coverStop();
  if (!cam) {
    haStopW();
    // Shown again later, it starts from its placeholder, not from a picture minutes old.
    frame = nullptr;
    frameSeq++;
    frameAt = lanFrame = {};
    imgVia = road::none;
  }
  camStrt = now();
  if (!studioPause) {
    camStart();  // with the camera off: stops it
    if (!cam) {
      iCam = linkState::off;
      camMsg.clear();
    }
    haCheck();
  }
  redrawFn();
}

// A cap of 0 or less means none: videoFps 15 gives 5 under a cap of 5, and 15 under a cap of 0 or
// 20.
int engine::fpsNow() const { return fpsCap > 0 ? std::min(s.videoFps, fpsCap) : s.videoFps; }

void engine::fpsLimit(int cap) {
  if (cap == fpsCap) return;
  const int before = fpsNow();
  fpsCap = cap;
  // The rate is fixed when the worker starts, so only a change of the effective rate is worth a
  // restart.
  if (wCam && fpsNow() != before) camStart();
}

void engine::studioCheck() {
  if (studioTick++ % studioEvery == 0) return;  // every second call, first on the second
  // Turning the setting off during a pause also makes this false and so ends the pause.
  bool running = s.studio && studioFn();
  if (running && !studioPause) {
    studioPause = true;
    helpersStop(true);
    toastFn("Bambu Studio läuft – Tarvolin pausiert");
    redrawFn();
  } else if (!running && studioPause) {
    studioPause = false;
    toastFn("Bambu Studio beendet – verbinde wieder");
    helpersStart();
  }
}

void engine::everySecond() {
  snapCheck();
  studioCheck();
  if (studioPause) {
    titleFn();
    redrawFn();
    return;
  }
  // While the status comes by a remote road, local attempts without result are given up after
  // awayGiveUp and tried again at the longer interval chosen below.
  if (away()) {
    if (wCam && !lanCamFresh() && since(camRun) > awayGiveUp) {
      drop(wCam);
      iCam = linkState::off;
      camMsg = awayMsg;
      restartCam = now();
    }
    if (wMq && since(mqRun) > awayGiveUp) {
      drop(wMq);
      iMq = linkState::off;
      mqMsg = awayMsg;
      restartMq = now();
    }
  }
  const duration d = away() ? awayRestartAfter : restartAfter;
  if (isSet(restartCam) && since(restartCam) > d) camStart();
  if (isSet(restartMq) && since(restartMq) > d) {
    // Cleared before the conditions are checked, so a restart that the settings no longer allow is
    // forgotten rather than retried each second.
    restartMq = {};
    if (p().stOn && canLan(true) && lanAllowed()) mqStart();
  }
  hsCheck();
  cloudCheck();
  haCheck();
  coverCheck();
  lightTimeout();
  titleFn();
  redrawFn();
}

// True means a request is under way, an earlier one included. It needs a running camera worker and
// a picture that came over the local road.
bool engine::snapAsk() {
  if (isSet(snapAt)) return true;  // one is on its way
  if (!frame || !wCam || imgVia != road::home || !video->wantFull()) return false;
  snapAt = now();
  return true;
}

// When snapFullWait has passed, the current frame is handed over instead, and the cleared snapAt
// lets snapAsk accept a new request.
void engine::snapCheck() {
  if (isSet(snapAt) && since(snapAt) >= snapFullWait) {
    snapAt = {};
    if (frame) snapFn(frame);
  }
}

void engine::prnSwitch(int index) {
  if (index == s.active || index < 0 || size_t(index) >= s.prn.size()) return;
  // Set before helpersStart, which starts the workers for the active printer; the old frame is
  // cleared here because helpersStart leaves it alone.
  s.active = index;
  frame = nullptr;
  frameSeq++;
  frameAt = {};
  helpersStart();
  toastFn(p().name);
}

}  // namespace tv
