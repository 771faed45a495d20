// Which workers run for the active printer, when they restart, and the Bambu Studio pause.
#include "engine/engine.h"

namespace tv {

namespace {

const std::string awayMsg = "unterwegs – nächster Versuch in 1 min";

void drop(workerRef& w) {
  stop(w);
  w = nullptr;
}

bool isSet(moment m) { return m != moment{}; }

}  // namespace

std::string engine::stv(std::string_view key) const {
  auto it = st.find(key);
  return it == st.end() ? std::string() : it->second;
}

bool engine::isActive(std::string_view state) {
  return state == "RUNNING" || state == "PAUSE" || state == "PREPARE" || state == "SLICING";
}

bool engine::canLan(bool status) const {
  const auto& pr = p();
  if (pr.ip.empty() || pr.code.empty()) return false;
  return !status || !pr.serial.empty();
}

bool engine::lanAllowed() const { return p().conn == 0 || p().conn == 1; }
bool engine::lanFresh() const { return since(lanSt) < 30s; }
bool engine::lanCamFresh() const { return since(lanFrame) < 30s; }
bool engine::hsFresh() const { return since(hsSt) < 30s; }
bool engine::hsUsable() const { return hsFresh() || (wHs && iHs != 4); }
bool engine::away() const { return (src == "Cloud" || src == "HA") && !lanFresh(); }

bool engine::canCloud() const {
  const auto& pr = p();
  return pr.stOn && pr.conn != 1 && pr.conn != 3 && !s.token.empty() && !s.user.empty() && !pr.serial.empty() &&
         !clAuthBad;
}

bool engine::canHs() const {
  const auto& pr = p();
  return pr.stOn && (pr.conn == 0 || pr.conn == 3) && s.haConfigured() && !pr.serial.empty() && !hsStop;
}

bool engine::needFallback(bool force) const {
  if (force || !canLan(true)) return true;
  if (!isSet(lanSt)) return since(lanStart) > 15s;
  return !lanFresh();
}

workerArgs engine::argsFor(const std::string& kind) const {
  const printer& pr = p();
  if (kind == "mq" || kind == "cloud") {
    mqttCfg c;
    c.serial = pr.serial;
    c.port = 8883;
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
      c.cloud = true;
    }
    return c;
  }
  if (kind == "cam") {
    static const char* const types[] = {"auto", "jpeg", "rtsp"};
    camCfg c;
    c.ip = pr.ip;
    c.code = pr.code;
    c.camType = pr.camType >= 0 && pr.camType <= 2 ? types[pr.camType] : "auto";
    c.ffmpeg = ffmpegFn(s.ffmpeg);
    return c;
  }
  if (kind == "hs") return haStatusCfg{s.ha(), pr.serial};
  return haCamCfg{s.ha(), pr.haCam, 1s};  // "ha"
}

workerRef engine::startKind(const std::string& kind) { return startFn(kind, argsFor(kind)); }

void engine::mqStart() {
  wMq = startKind("mq");
  iMq = 1;
  mqRun = now();
}

void engine::camStart() {
  drop(wCam);
  restartCam = {};
  const auto& pr = p();
  if (!pr.camOn || !canLan() || pr.imgSrc == 2 || camStop) return;
  wCam = startKind("cam");
  camRun = now();
  iCam = 1;
  camMsg.clear();
}

void engine::helpersStart() {
  helpersStop(false);
  // A light command survives a restart, but not a change to another printer: its result would land in
  // that printer's status.
  if (wLight && lightFor != lightTarget(lightFor.starts_with("lan|"))) drop(wLight);
  iCam = iMq = iCl = 0;
  camMsg.clear();
  mqMsg.clear();
  clMsg.clear();
  src.clear();
  lanSt = {};
  lanStart = now();
  iHa = 0;
  haMsg.clear();
  haStop = camStop = false;
  lanFrame = {};
  camStrt = now();
  imgVia.clear();
  camTypeNow.clear();
  if (studioPause) {
    redrawFn();
    return;
  }
  camStart();
  iHs = 0;
  hsMsg.clear();
  hsStop = false;
  hsSt = {};
  const auto& pr = p();
  if (pr.stOn) {
    if (canLan(true) && lanAllowed()) {
      mqStart();
    } else if (pr.conn == 1) {
      iMq = 4;
      mqMsg = pr.serial.empty() ? "Seriennummer fehlt (Einstellungen)"
                                : "IP-Adresse oder Access Code fehlt (Einstellungen)";
    }
    hsCheck();
    cloudCheck();
  }
  titleFn();
  haCheck();
  redrawFn();
}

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
  iCl = 0;
  clMsg.clear();
  restartCl = {};
}

void engine::hsStopW() {
  drop(wHs);
  iHs = 0;
  hsMsg.clear();
  restartHs = {};
}

void engine::haStopW() {
  drop(wHa);
  iHa = 0;
  haMsg.clear();
  restartHa = {};
}

void engine::cloudCheck() {
  if (wCl || !canCloud()) return;
  if (p().conn == 0 && hsUsable()) return;  // Home Assistant comes before the cloud
  if (isSet(restartCl) && since(restartCl) < 10s) return;
  if (!needFallback(p().conn == 2)) return;
  restartCl = {};
  wCl = startKind("cloud");
  iCl = 1;
  clMsg.clear();
  redrawFn();
}

void engine::hsCheck() {
  if (wHs || !canHs()) return;
  if (isSet(restartHs) && since(restartHs) < 10s) return;
  if (!needFallback(p().conn == 3)) return;
  restartHs = {};
  wHs = startKind("hs");
  iHs = 1;
  hsMsg.clear();
  redrawFn();
}

void engine::haCheck() {
  const auto& pr = p();
  if (wHa || !pr.camOn || pr.imgSrc == 1 || !s.haConfigured() || pr.haCam.empty() || haStop) return;
  if (isSet(restartHa) && since(restartHa) < 10s) return;
  bool needed;
  if (pr.imgSrc == 2 || !canLan() || camStop) needed = true;
  else if (isSet(lanFrame)) needed = !lanCamFresh();
  else needed = since(camStrt) > 15s;
  if (!needed) return;
  restartHa = {};
  wHa = startKind("ha");
  iHa = 1;
  haMsg.clear();
  redrawFn();
}

void engine::studioCheck() {
  if (studioTick++ % 2 == 0) return;  // every second call, first on the second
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
  studioCheck();
  if (studioPause) {
    titleFn();
    redrawFn();
    return;
  }
  if (away()) {
    if (wCam && !lanCamFresh() && since(camRun) > 20s) {
      drop(wCam);
      iCam = 0;
      camMsg = awayMsg;
      restartCam = now();
    }
    if (wMq && since(mqRun) > 20s) {
      drop(wMq);
      iMq = 0;
      mqMsg = awayMsg;
      restartMq = now();
    }
  }
  duration d = away() ? duration(60s) : duration(10s);
  if (isSet(restartCam) && since(restartCam) > d) camStart();
  if (isSet(restartMq) && since(restartMq) > d) {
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

void engine::prnSwitch(int index) {
  if (index == s.active || index < 0 || size_t(index) >= s.prn.size()) return;
  s.active = index;
  frame = nullptr;
  frameSeq++;
  frameAt = {};
  helpersStart();
  toastFn(p().name);
}

}  // namespace tv
