// The cover picture, the light command and what the window asks about the picture and the status.
#include "engine/engine.h"
#include "engine/lines.h"

namespace tv {

namespace {

// Lower case for ASCII and the Latin-1 capitals (Ä, Ö, Ü …), which is what job names hold.
std::string lower(std::string_view s) {
  // Works on the UTF-8 bytes in place. The length stays the same, and bytes outside the two ranges
  // below pass through unchanged.
  std::string r(s);
  for (size_t i = 0; i < r.size(); i++) {
    auto c = uint8_t(r[i]);
    if (c >= 'A' && c <= 'Z') r[i] = char(c + 32);
    else if (c == 0xC3 && i + 1 < r.size()) {
      auto d = uint8_t(r[i + 1]);
      // In UTF-8 these capitals are C3 80 to C3 9E and their small letters lie 0x20 higher: Ä (C3
      // 84) becomes ä (C3 A4). C3 97 is the multiplication sign, which would turn into the
      // division sign.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) r[i + 1] = char(d + 0x20);
      i++;
    }
  }
  return r;
}

}  // namespace

// A road counts when its settings are complete: the cover entity for Home Assistant, or token and
// serial for the cloud as long as the sign-in was not refused.
bool engine::coverSrc() const {
  const auto& pr = p();
  return (s.haConfigured() && !pr.haCover.empty()) || (!s.token.empty() && !pr.serial.empty() && !clAuthBad);
}

bool engine::coverCan() const { return (p().coverOn || forceCover) && coverSrc(); }

bool engine::liveFrameOk() const { return frame && p().camOn && since(frameAt) < liveFrameFor; }

// A forced cover wins even over a live camera picture; otherwise the cover gives way while a fresh
// frame is there.
bool engine::coverShown() const { return cover && (forceCover || (p().coverOn && !liveFrameOk())); }

// Fills in the roads that may be used. Without a cover entity the Home Assistant part stays at its
// defaults, and a refused token is left out.
coverCfg engine::coverArgs() const {
  coverCfg c;
  const printer& pr = p();
  if (s.haConfigured() && !pr.haCover.empty()) {
    c.ha = s.ha();
    c.entity = pr.haCover;
  }
  if (!clAuthBad) c.token = s.token;
  c.serial = pr.serial;
  c.region = s.region;
  return c;
}

// Runs one cover worker at a time. covTry is both the start of the running request and the time
// from which the next wait counts.
void engine::coverCheck() {
  if (wCov) {
    if (since(covTry) > coverHang) {  // a hanging request is abandoned
      stop(wCov);
      wCov = nullptr;
    }
    return;
  }
  if (!coverCan()) return;
  if (liveFrameOk() && !forceCover) return;
  // The camera gets its chance first.
  if (!forceCover && p().camOn && frameAt == moment{} && since(camStrt) < camGrace) return;
  // Another printer, cover entity or job name changes the key and so counts as a new job.
  std::string key = p().serial + "|" + p().haCover + "|" + stv("job");
  // A new key waits coverNewJob; with the same key it is coverRefresh while a cover is held and
  // coverRetry while there is none. An unset covTry skips the wait altogether.
  const duration wait = key != covKey ? coverNewJob : cover ? coverRefresh : coverRetry;
  if (covTry != moment{} && since(covTry) < wait) return;
  covKey = key;
  covTry = now();
  wCov = startFn("cover", coverArgs());
}

void engine::pollCover(const std::string& line, const picture& img, bool end) {
  if (end) {
    wCov = nullptr;
  } else if (img && line.starts_with("COVER|")) {
    // "COVER|HA|Box|v2" gives the road "HA" and the title "Box|v2": the cut is at the second bar,
    // so a title may hold bars itself.
    auto a = line.find('|');
    auto b = line.find('|', a + 1);
    if (b != std::string::npos) {
      const std::string via = line.substr(a + 1, b - a - 1);
      coverLoad(img, via == "HA" ? road::ha : road::cloud, line.substr(b + 1));
    }
  } else if (line.starts_with("NOCOVER|")) {
    // This answer says that there is no picture, so the old one goes too, and a forced view falls
    // back to the camera.
    coverDrop();
    covMsg = lineRest(line, "NOCOVER|");
    if (forceCover) {
      forceCover = false;
      toastFn("Kein Druckobjekt-Bild gefunden");
    }
  } else if (line.starts_with("ERR|")) {
    if (covKeyLoaded != covKey) coverDrop();  // a failed refresh keeps the cover of the same job
    covMsg = lineRest(line, "ERR|");
  }
  redrawFn();
}

void engine::coverLoad(const picture& img, road via, const std::string& title) {
  // A picture that is too small leaves the present cover, its title and its key untouched.
  if (!img || img->size() < minPicture) return;
  coverDrop();
  cover = img;
  coverSeq++;
  covVia = via;
  covTitle = title;
  // Ties the picture to the job it was requested for; pollCover compares the two keys when a
  // refresh fails.
  covKeyLoaded = covKey;
  covMsg.clear();
  redrawFn();
}

// Leaves covKey and covTry alone, so dropping a picture does not by itself cut short the wait in
// coverCheck.
void engine::coverDrop() {
  cover = nullptr;
  coverSeq++;
  covVia = road::none;
  covTitle.clear();
  covKeyLoaded.clear();
  redrawFn();
}

void engine::coverBad() {
  coverDrop();
  covMsg = "Bild nicht lesbar";
}

// Forgets key and time as well, so the next coverCheck that may load a cover does so without
// waiting.
void engine::coverStop() {
  stop(wCov);
  wCov = nullptr;
  covKey.clear();
  covTry = {};
  covMsg.clear();
  coverDrop();
}

std::string engine::coverLabel() const {
  if (covVia == road::cloud) {
    std::string job = lower(stv("job")), title = lower(covTitle);
    // Names count as the same job when one contains the other: "benchy_plate_1" and "Benchy"
    // match. An empty name on either side is no mismatch.
    bool other =
        !job.empty() && !title.empty() && job.find(title) == std::string::npos && title.find(job) == std::string::npos;
    return other ? "Letzter Cloud-Auftrag" : "Druckobjekt (Cloud)";
  }
  return "Druckobjekt (HA)";
}

void engine::viewToggle() {
  bool was = forceCover;
  forceCover = !forceCover;
  if (was) {
    toastFn("Kamerabild");
  } else if (cover) {
    toastFn("Druckobjekt");
  } else if (coverSrc()) {
    // Lifts the wait, so that coverCheck can ask at once; forceCover is already set and gets it
    // past the camera's precedence.
    covKey.clear();
    covTry = {};
    coverCheck();
    toastFn("Druckobjekt wird geladen …");
  } else {
    forceCover = false;
    toastFn("Druckobjekt: Home Assistant oder Bambu-Konto einrichten");
    return;
  }
  redrawFn();
}

// Rounds down to one unit: 59 s stays "59 s", 3599 s is "59 min" and 7199 s is "1 h".
std::string engine::ageText(duration d) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (secs < 60) return itoa(secs) + " s";
  if (secs >= 3600) return itoa(secs / 3600) + " h";
  return itoa(secs / 60) + " min";
}

std::string engine::noCamWhy() const {
  if (forceCover && liveFrameOk()) return "umgeschaltet";
  if (!p().camOn) return "Kamera aus";
  if (frame && frameAt != moment{}) return "Kamerabild seit " + ageText(since(frameAt)) + " weg";
  if (away()) return "unterwegs";
  return "kein Kamerabild";
}

linkInfo engine::camEff() const {
  const auto& pr = p();
  // Without a fresh direct picture, Home Assistant is reported when it gave the last one, when its
  // worker runs, or when it stopped while still set up.
  if (!lanCamFresh() && (pr.imgSrc == picSource::ha || wHa || (haStop && s.haConfigured() && !pr.haCam.empty())))
    return {iHa, haMsg, "Home Assistant", road::ha};
  return {iCam, camMsg, "Drucker", road::home};
}

linkInfo engine::statusEff() const {
  const connChoice conn = p().conn;
  const linkInfo home{iMq, mqMsg, "Heimnetz", road::home};
  if (lanFresh() || conn == connChoice::home) return home;
  bool viaHs = conn == connChoice::ha || wHs || src == road::ha || hsStop;
  bool viaCloud = conn == connChoice::cloud || wCl || src == road::cloud || (clAuthBad && !s.token.empty());
  // With both roads in play the cloud is named, unless Home Assistant is the present source or the
  // chosen connection.
  if (viaHs && (src == road::ha || conn == connChoice::ha || !viaCloud))
    return {iHs, hsMsg, "Home Assistant", road::ha};
  if (viaCloud) return {iCl, clMsg, "Bambu-Cloud", road::cloud};
  return home;
}

void engine::lightToggle() {
  if (wLight) return;  // one command at a time
  if (studioPause) {
    toastFn("Pausiert – Licht bitte in Bambu Studio schalten");
    return;
  }
  const printer& pr = p();
  // Any state but "on", an unknown one included, leads to switching on.
  const std::string mode = stv("light") == "on" ? "off" : "on";
  const bool lan = lanFresh() && canLan(true);
  workerArgs a;
  if (lan) {
    a = lanLightCfg{pr.ip, pr.code, pr.serial, mode};
  } else if (s.haConfigured() && !pr.haLight.empty()) {
    a = haLightCfg{s.ha(), pr.haLight, mode};
  } else {
    toastFn("Licht: nur im Heimnetz oder über Home Assistant");
    return;
  }
  wLight = startFn("light", a);
  lightAt = now();
  lightFor = lightTarget(lan);
}

std::string engine::lightTarget(bool lan) const {
  return lan ? "lan|" + p().ip + "|" + p().serial : "ha|" + p().haLight;
}

void engine::pollLight(const std::string& line, const picture&, bool end) {
  if (end) {
    wLight = nullptr;
  } else if (line.starts_with("LIGHT|")) {
    // Takes the reported state over at once, so the next toggle starts from it.
    st.insert_or_assign("light", lineRest(line, "LIGHT|"));
    titleFn();
    toastFn(stv("light") == "on" ? "Licht an" : "Licht aus");
  } else if (line.starts_with("ERR|AUTH|")) {
    toastFn("Licht: " + lineRest(line, "ERR|AUTH|"));
  } else if (line.starts_with("ERR|")) {
    toastFn(lineRest(line, "ERR|"));
  }
}

// Clearing wLight is what lets lightToggle accept a command again after a worker that hangs.
void engine::lightTimeout() {
  if (wLight && since(lightAt) > lightLimit) {
    stop(wLight);
    wLight = nullptr;
  }
}

}  // namespace tv
