// Events of the engine's camera and status workers: link states, pictures, the status source and print state.
#include <charconv>
#include <regex>

#include "core/patterns.h"
#include "engine/engine.h"
#include "engine/lines.h"

namespace tv {

// Cuts before the character numbered n + 1, counting code points and not bytes: with n = 2, "aüb"
// becomes "aü". A text of n characters or fewer comes back whole.
std::string engine::trunc(std::string_view text, size_t n) {
  size_t points = 0;
  for (size_t i = 0; i < text.size(); i++) {
    if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;  // continuation byte of the same code point
    if (points++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

bool engine::ipUsable(std::string_view ip) {
  if (ip == "0.0.0.0" || !std::regex_match(ip.begin(), ip.end(), rx().reIPv4)) return false;
  // The pattern only counts digits; a group above 255 is no address.
  while (!ip.empty()) {
    auto dot = ip.find('.');
    auto group = ip.substr(0, dot);
    int v = 0;
    std::from_chars(group.data(), group.data() + group.size(), v);
    if (v > 255) return false;
    if (dot == std::string_view::npos) break;
    ip.remove_prefix(dot + 1);
  }
  return true;
}

void engine::handle(const workerRef& w, const std::string& line, const picture& img, bool end) {
  // Without this check a null worker would equal the first unset member below and be handled as
  // its event.
  if (!w) return;
  if (w == wCam) pollCam(line, img, end, false);
  else if (w == wHa) pollCam(line, img, end, true);
  else if (w == wMq) pollStatus(line, img, end, road::home);
  else if (w == wCl) pollStatus(line, img, end, road::cloud);
  else if (w == wHs) pollStatus(line, img, end, road::ha);
  else if (w == wLight) pollLight(line, img, end);
  else if (w == wCov) pollCover(line, img, end);
  // anything else belongs to a worker that was stopped or replaced
}

// Serves both camera workers; fromHa selects whose link state, message, stop flag and restart time
// are changed. An error line and the end arrive as separate events, so a stop flag set by the
// first still decides at the second whether a restart time is noted.
void engine::pollCam(const std::string& line, const picture& img, bool end, bool fromHa) {
  linkState& state = fromHa ? iHa : iCam;
  std::string& msg = fromHa ? haMsg : camMsg;
  bool stopFlag = false;
  if (end) {
    state = linkState::failed;
    // An error reported before the end explains more than this general text, so it is kept.
    if (msg.empty()) msg = fromHa ? "Home-Assistant-Helfer beendet" : "Kamera-Helfer beendet";
  } else if (img && (line == "FRAME" || line == "FULL")) {
    if (!fromHa) {
      lanFrame = now();
      frameLoad(img, road::home);
      // Only a full-size picture answers a waiting snapshot. Clearing snapAt first makes sure that
      // one request is saved once.
      if (line == "FULL" && snapAt != moment{}) {
        snapAt = {};
        snapFn(img);
      }
      if (wHa && p().imgSrc != picSource::ha) haStopW();  // the printer's own picture wins
    } else if (!lanCamFresh()) {
      frameLoad(img, road::ha);
    }
    state = linkState::running;
    msg.clear();
  } else if (line == "STATE|connecting") {
    // A reconnect does not take back the running state; a failure or a completed connection does.
    if (state != linkState::running) state = linkState::connecting;
  } else if (line == "STATE|connected") {
    state = linkState::connected;
    msg.clear();
  } else if (line.starts_with("CAMTYPE|")) {
    camTypeNow = camKindOf(lineRest(line, "CAMTYPE|")).value_or(camKind::automatic);
  } else if (line.starts_with("VIA|")) {
  } else if (line.starts_with("ERR|STOP|")) {
    // The longer prefixes must be tested before plain "ERR|", which matches them too and would
    // leave the stop flag unset.
    state = linkState::failed;
    msg = lineRest(line, "ERR|STOP|");
    stopFlag = true;
  } else if (line.starts_with("ERR|AUTH|")) {
    state = linkState::failed;
    msg = lineRest(line, "ERR|AUTH|");
    stopFlag = true;
  } else if (line.starts_with("ERR|")) {
    state = linkState::failed;
    msg = lineRest(line, "ERR|");
  } else if (!line.empty()) {
    // Any other text becomes the message. "VIA|" lines have their own empty branch above so that
    // they do not end up here.
    msg = trunc(line, msgMaxChars);
  }
  if (stopFlag) (fromHa ? haStop : camStop) = true;
  if (end) {
    if (fromHa) {
      wHa = nullptr;
      if (!haStop) restartHa = now();
    } else {
      wCam = nullptr;
      if (!camStop) restartCam = now();
    }
  }
  redrawFn();
}

void engine::frameLoad(const picture& img, road via) {
  // A picture that is too small leaves the previous one on show, with its sequence number and time
  // unchanged.
  if (!img || img->size() < minPicture) return;
  frame = img;
  frameSeq++;
  frameAt = now();
  imgVia = via;
  redrawFn();
}

// Handles the three status roads, which differ in what follows a failure. The home network's
// worker gets a restart time after every end, the cloud's unless the sign-in was refused, and Home
// Assistant's unless a stop or sign-in error came before.
void engine::pollStatus(const std::string& line, const picture&, bool end, road source) {
  linkState& state = source == road::home ? iMq : source == road::cloud ? iCl : iHs;
  std::string& msg = source == road::home ? mqMsg : source == road::cloud ? clMsg : hsMsg;
  bool stopFlag = false;
  if (end) {
    state = linkState::failed;
    if (msg.empty()) msg = "Status-Helfer beendet";
  } else if (line.starts_with("STATUS|")) {
    state = linkState::running;
    msg.clear();
    statusFrom(line, source);
  } else if (line == "STATE|connecting") {
    state = linkState::connecting;
  } else if (line == "STATE|connected") {
    state = linkState::connected;
    msg.clear();
  } else if (line.starts_with("HAENT|")) {
    haEntFound(lineRest(line, "HAENT|"));
  } else if (line.starts_with("VIA|")) {
  } else if (line.starts_with("ERR|AUTH|")) {
    state = linkState::failed;
    msg = lineRest(line, "ERR|AUTH|");
    // Sets clAuthBad, which keeps the later end event from scheduling a restart with the same
    // refused sign-in.
    if (source == road::cloud) cloudAuthFailed();
    if (source == road::ha) stopFlag = true;
  } else if (line.starts_with("ERR|STOP|")) {
    state = linkState::failed;
    msg = lineRest(line, "ERR|STOP|");
    stopFlag = true;
  } else if (line.starts_with("ERR|")) {
    state = linkState::failed;
    msg = lineRest(line, "ERR|");
  } else if (!line.empty()) {
    msg = trunc(line, msgMaxChars);
  }
  if (source == road::ha) {
    if (stopFlag) hsStop = true;
    if (end) {
      wHs = nullptr;
      if (!hsStop) restartHs = now();
    }
  } else if (source == road::home) {
    if (end) {
      wMq = nullptr;
      restartMq = now();
    }
  } else if (end) {
    wCl = nullptr;
    if (!clAuthBad) restartCl = now();
  }
  redrawFn();
}

// Ranks the roads: home network, then Home Assistant, then cloud. A lower road's status is dropped
// while a higher one is fresh, and a higher road stops the lower workers unless the printer is set
// to that very connection. Only the remote roads go on to ipCheck, since they can report an
// address the home network has not yet been reached at.
void engine::statusFrom(const std::string& line, road source) {
  const connChoice conn = p().conn;
  if (source == road::home) {
    lanSt = now();
    src = road::home;
    if (wCl && conn != connChoice::cloud) cloudStop();
    if (wHs && conn != connChoice::ha) hsStopW();
    statusParse(line);
  } else if (source == road::ha) {
    if (lanFresh()) return;
    hsSt = now();
    src = road::ha;
    if (wCl && conn == connChoice::automatic) cloudStop();
    statusParse(line);
    ipCheck();
  } else {
    if (lanFresh() || hsFresh()) return;
    src = road::cloud;
    statusParse(line);
    ipCheck();
  }
}

void engine::statusParse(const std::string& line) {
  parseStatus(line, st);
  haveSt = true;
  stAt = now();
  std::string state = stv("st");
  // The first status only sets the baseline, so a job that had already finished at the start
  // raises no notification.
  if (!prevState.empty() && prevState != state) {
    bool wasActive = isActive(prevState);
    if (wasActive && state == "FINISH") notifyFn("Druck fertig", stv("job"), notifyFinished);
    else if (wasActive && state == "FAILED") notifyFn("Druck abgebrochen", stv("job"), notifyFailed);
    else if (prevState == "RUNNING" && state == "PAUSE")
      notifyFn("Druck pausiert", "Am Drucker nachsehen (z. B. Filament)", notifyPaused);
  }
  // A status without a state keeps the old one, so RUNNING, empty, PAUSE still counts as a change
  // from RUNNING to PAUSE.
  if (!state.empty()) prevState = state;
  titleFn();
}

void engine::ipCheck() {
  auto& pr = p();
  if (pr.conn == connChoice::home) return;
  std::string ip = stv("ip");
  if (ip.empty() || ip == pr.ip || !ipUsable(ip)) return;
  bool had = !pr.ip.empty();
  // Stored before any worker starts, because workers copy their settings at the start and would
  // otherwise keep using the old address.
  pr.ip = ip;
  saveFn();
  toastFn((had ? "Neue Drucker-IP übernommen: " : "Drucker-IP übernommen: ") + ip);
  // An earlier refusal belonged to the old address, so the camera gets a new try and a new grace
  // period.
  camStop = false;
  camStrt = now();
  camStart();
  stop(wMq);
  // With the reference gone, handle ignores the old worker's late events, and its end cannot set
  // restartMq again.
  wMq = nullptr;
  restartMq = {};
  if (pr.stOn && canLan(true) && lanAllowed()) {
    mqStart();
    lanStart = now();
  }
}

void engine::cloudAuthFailed() {
  // Repeated refusals stay silent after the first, so the user is told once.
  if (clAuthBad) return;
  clAuthBad = true;
  toastFn("Bambu-Anmeldung abgelaufen");
  if (s.notify)
    balloonFn("Tarvolin",
              "Bambu-Anmeldung abgelaufen – für den Status von unterwegs in den Einstellungen neu anmelden.");
}

// Takes "kind|id", for example "cam|camera.x1c". A camera or cover is filled in only where none is
// set, so a chosen entity stays; a light is replaced whenever it differs. Settings are saved only
// on a real change, as the same report may come again.
void engine::haEntFound(const std::string& text) {
  auto bar = text.find('|');
  if (bar == std::string::npos) return;
  std::string kind = text.substr(0, bar), id = text.substr(bar + 1);
  if (id.empty()) return;
  auto& pr = p();
  bool changed = false;
  if (kind == "cam") {
    if (pr.haCam.empty()) {
      pr.haCam = id;
      changed = true;
      toastFn("Kamera in Home Assistant gefunden");
    }
  } else if (kind == "cover") {
    if (pr.haCover.empty()) {
      pr.haCover = id;
      changed = true;
    }
  } else if (kind == "light") {
    if (pr.haLight != id) {
      pr.haLight = id;
      changed = true;
    }
  }
  if (changed) saveFn();
}

}  // namespace tv
