/*
 * Derives what the main window shows from the engine and the settings: dots, placeholder, badges
 * and the cover's place. These functions only read the engine and return plain values. The repaint
 * key is built from the same functions that supply the texts, so a change in what they return also
 * changes the key. Anything new that affects the picture has to enter that key as well, or a
 * repaint may be left out.
 */
#include "view/mainview.h"

#include <algorithm>

#include "engine/engine.h"
#include "settings/settings.h"
#include "view/overlay.h"

namespace tv {

// The order is the layout: btnX works out the position from the index, so moving an entry moves
// its button. The hit test and the tooltips look entries up by id.
const std::array<titleButton, 9> titleButtons = {{
    {"close", 0xE8BB, "Beenden"},
    {"min", 0xE921, "Minimieren"},
    {"help", 0xE897, "Hilfe (F1)"},
    {"set", 0xE713, "Einstellungen (F2)"},
    {"pin", 0xE718, "Immer im Vordergrund (T)"},
    {"snap", 0xE722, "Snapshot speichern (S)"},
    {"ovl", 0xE81E, "Status-Overlay umschalten (O)"},
    {"light", 0xE82F, "Druckerlicht an/aus (L)"},
    {"view", 0xE8B9, "Kamerabild / Druckobjekt umschalten"},
}};

double btnX(int row, double W) { return W - btnW * (row + 1) - (row > 0 ? 4 : 0); }

// A width of 280 gives 0.5, raised to 0.8; 700 gives 1.25; from 784 on it stays at 1.4.
double fScale(double w) { return std::clamp(w / 560, 0.8, 1.4); }

std::string titleLabel(const settings& s) {
  if (s.wall) return "Alle Drucker  ▾";
  // The current printer is asked for only when the list has one.
  std::string name = s.prn.empty() ? std::string() : s.cur().name;
  return name + "  ▾";
}

std::string stateWord(linkState state, bool on) {
  if (!on) return "ausgeschaltet";
  switch (state) {
    case linkState::connecting:
      return "verbinde …";
    case linkState::connected:
      return "verbunden, warte auf Daten";
    case linkState::running:
      return "läuft";
    case linkState::failed:
      return "Fehler";
    case linkState::off:
      break;
  }
  return "nicht verbunden";
}

argb stateColor(linkState state) {
  switch (state) {
    case linkState::connecting:
    case linkState::connected:
      return col::amber;
    case linkState::running:
      return col::green;
    case linkState::failed:
      return col::red;
    case linkState::off:
      break;
  }
  return col::grey;
}

dotView dotInfo(const engine& e) {
  dotView v;
  // While paused both dots keep their default grey and share one tooltip, whatever the links
  // report.
  if (e.studioPause) {
    v.camTip = v.stTip = "Pausiert – Bambu Studio läuft";
    return v;
  }
  const printer& p = e.p();
  moment now = e.nowFn();
  linkInfo cam, st;
  // A link that is switched off keeps a default linkInfo, so nothing from the engine reaches its
  // tooltip.
  if (p.camOn) cam = e.camEff();
  if (p.stOn) st = e.statusEff();
  linkState c = cam.state, b = st.state;
  const std::string &m = cam.msg, &src = cam.label, &m2 = st.msg, &src2 = st.label;
  // A home-network camera that is not running while away counts as off, so the dot turns grey
  // instead of showing a failure.
  bool awayCam = p.camOn && cam.via == road::home && e.away() && c != linkState::running;
  if (awayCam) c = linkState::off;
  else if (c == linkState::running && e.frameAt != moment{} && since(e.frameAt, now) > staleAfter)
    c = linkState::connecting;

  v.camTip = "Kamera";
  if (p.camOn) v.camTip += " über " + src;
  v.camTip += ": ";
  v.camTip += awayCam ? "nur im Heimnetz (gerade unterwegs)" : stateWord(c, p.camOn);
  if (!m.empty()) v.camTip += "\n" + m;
  // The substitute picture is named when it is shown; otherwise its message appears only while no
  // live frame does.
  if (e.coverShown()) {
    v.camTip +=
        std::string("\nErsatzbild: Druckobjekt über ") + (e.covVia == road::ha ? "Home Assistant" : "Bambu-Cloud");
  } else if (p.coverOn && !e.covMsg.empty() && !e.liveFrameOk()) {
    v.camTip += "\nDruckobjekt: " + e.covMsg;
  }

  v.stTip = "Druckstatus";
  if (p.stOn) v.stTip += " über " + src2;
  v.stTip += ": " + stateWord(b, p.stOn);
  if (!m2.empty()) v.stTip += "\n" + m2;

  v.cam = stateColor(c);
  v.st = stateColor(b);
  return v;
}

placeholderView placeholderFor(const engine& e) {
  const settings& s = e.s;
  const printer& p = e.p();
  bool lan = !p.ip.empty() && !p.code.empty();
  // Home Assistant counts as ready only with a token, one of the two addresses and a camera, and
  // when the printer is not set as the sole picture source.
  bool haReady =
      !s.haToken.empty() && (!s.haIn.empty() || !s.haOut.empty()) && !p.haCam.empty() && p.imgSrc != picSource::printer;
  // The order of the cases is the priority. The pause and the missing setup come first, because
  // the connection states below would mislead there.
  if (e.studioPause)
    return {col::amber, "Pausiert – Bambu Studio läuft",
            "Tarvolin verbindet sich wieder, sobald Bambu Studio beendet ist"};
  if (!lan && s.token.empty() && !haReady)
    return {col::green, "Noch nicht eingerichtet", "Einstellungen öffnen: Zahnrad oben oder F2"};
  if (!p.camOn) return {col::grey, "Kamera ausgeschaltet", "für diesen Drucker – Einstellungen › Drucker"};
  // Each path in this block returns, so the printer's own camera states are not consulted once
  // Home Assistant is the source.
  if (e.wHa || p.imgSrc == picSource::ha) {
    if (p.imgSrc == picSource::ha && !haReady)
      return {col::amber, "Home Assistant nicht eingerichtet",
              "Adresse, Token und Kamera in den Einstellungen eintragen"};
    if (e.iHa == linkState::failed) return {col::red, "Kein Bild von Home Assistant", e.haMsg};
    return {col::amber, "Hole Bild über Home Assistant …", p.haCam};
  }
  if (e.stv("cam") == "off")
    return {col::amber, "LAN Mode Liveview ist aus", "Am Drucker einschalten, dann kommt das Bild"};
  if (e.camStop) return {col::amber, "Kein Kamerabild", e.camMsg};
  // Tested before the failed state: away from home an unreachable camera is expected and gets the
  // blue notice instead of the red error.
  if (lan && e.away())
    return {col::blue, "Unterwegs – kein Kamerabild",
            haReady ? "Home Assistant liefert gerade kein Bild"
                    : "Bild von unterwegs: Home Assistant in den Einstellungen eintragen"};
  if (lan && e.iCam == linkState::failed)
    return {col::red, "Keine Verbindung zur Kamera", e.camMsg + " · neuer Versuch läuft"};
  if (lan && e.iCam == linkState::connected)
    return {col::amber, "Verbunden – warte auf Bild …",
            e.camTypeNow == camKind::video ? "Videostream startet (ffmpeg) …"
                                           : "Der Drucker liefert nicht immer sofort ein Bild"};
  if (lan) return {col::amber, "Verbinde mit " + p.ip + " …", ""};
  // Reached only without a complete local setup, so an address that is present means the access
  // code is the missing part.
  return {col::amber, "Noch kein Kamerabild",
          !p.ip.empty() ? "Access Code fehlt (Einstellungen)" : "Warte auf die Drucker-IP aus der Bambu-Cloud …"};
}

std::string paintKey(const engine& e, std::time_t wallNow, bool withFrame) {
  const settings& s = e.s;
  const printer& p = e.p();
  std::string k;
  auto add = [&k](const std::string& v) {
    k += v;
    // The separator keeps neighbouring fields apart: "ab" and "c" must not give the same key as
    // "a" and "bc".
    k += '\x1f';
  };
  auto num = [&add](int64_t v) { add(itoa(v)); };
  dotView dots = dotInfo(e);
  num(dots.cam);
  num(dots.st);
  add(titleLabel(s));
  num(s.onTop);
  num(int(s.overlay));
  num(s.fontAdd);
  add(e.stv("light"));
  num(e.forceCover);
  num(p.camOn);
  num(p.stOn);
  num(e.studioPause);
  if (withFrame) num(e.frameSeq);
  num(e.coverSeq);
  num(e.coverShown());
  bool frame = e.frame && p.camOn;
  duration age = e.since(e.frameAt);
  // Empty until the frame is stale. After that the text carries the age, so the key changes
  // whenever the displayed age does.
  add(frame && age >= staleAfter && !e.studioPause ? staleText(e, age) : "");
  placeholderView ph = placeholderFor(e);
  add(ph.title);
  add(ph.sub);
  num(ph.colour);
  num(e.haveSt);
  add(sourceText(e, e.coverShown(), frame));
  if (s.overlay != overlayMode::off && p.stOn) {
    // Needed because the overlay depends on the wall clock: its texts can change without any new
    // status.
    overlayView v = overlayFor(e, s.overlay, wallNow);
    for (const std::string* t : {&v.errBadge, &v.word, &v.line, &v.job, &v.temps, &v.fil, &v.amsl}) add(*t);
    num(v.colour);
    num(v.filament);
    num(v.filColour);
    num(v.progress);
  } else {
    add(e.stv("amsl"));  // the room kept free under a cover
  }
  return k;
}

bool connectAtStart(const settings& s) {
  // Without a printer, only a cloud token gives the start something to connect with.
  if (s.prn.empty()) return !s.token.empty();
  const printer& p = s.cur();
  return (!p.ip.empty() && !p.code.empty()) || !s.token.empty() || (s.haConfigured() && !p.haCam.empty());
}

double placeholderTop(double h, double s, bool lifted) {
  double g = 54 * s;
  // With h = 400 and s = 1 the icon starts at 151.4, or at 127.4 when lifted. The floor of 4 keeps
  // it inside a low window.
  double t = h / 2 - 0.9 * g - (lifted ? 24 * s : 0);
  return std::max(t, 4.0);
}

std::string staleText(const engine& e, duration age) {
  linkInfo cam = e.camEff();
  std::string why;
  // The camera's own error message goes before the away text, which in turn goes before the
  // general reconnecting text.
  if (cam.state == linkState::failed && !cam.msg.empty()) why = cam.msg;
  else if (e.away() && cam.label == "Drucker") why = "unterwegs – Bild nur im Heimnetz";
  else why = "verbinde neu …";
  return "Kein neues Bild seit " + engine::ageText(age) + " · " + why;
}

std::string sourceText(const engine& e, bool showCover, bool frameShown) {
  const settings& s = e.s;
  const printer& p = e.p();
  std::string t;
  // With the overlay off only a cover gets a badge, so the Home Assistant note for a live frame is
  // dropped too.
  if (s.overlay == overlayMode::off && !showCover) return t;
  if (showCover) t = e.coverLabel() + "  ·  " + e.noCamWhy();
  else if (frameShown && e.imgVia == road::ha) t = "Bild: Home Assistant";
  // The status source is named only while away, and follows the picture source if there is one.
  if (s.overlay != overlayMode::off && p.stOn && e.away()) {
    if (!t.empty()) t += "  ·  ";
    t += std::string("Status: ") + (e.src == road::ha ? "Home Assistant" : "Cloud");
  }
  return t;
}

box coverBox(const engine& e, double w, double h, double s) {
  const settings& set = e.s;
  double room = 12 * s;
  if (set.overlay != overlayMode::off && e.p().stOn && e.haveSt) {
    // Room kept free below for the status overlay; the full one needs 20 units more when there is
    // an amsl text.
    if (set.overlay == overlayMode::compact) room = 34 * s;
    else room = e.stv("amsl").empty() ? 79 * s : 99 * s;
  }
  double top = 36 * s, avail = h - top - room;
  // With s = 1, a full overlay and no amsl text, h = 300 leaves 185 and is kept. At h = 150 only
  // 35 would remain, so the cover ignores the overlay and takes 134 from y = 8.
  if (avail < 60 * s) {
    top = 8 * s;
    avail = h - 16 * s;
  }
  double width = w - 24 * s;
  return {(w - width) / 2, top, width, avail};
}

}  // namespace tv
