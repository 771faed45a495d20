// The settings dialog: three tabs over a working copy of the settings, the printer list with its
// connection test and Home Assistant entity choice, and saving into the live settings.
#include <algorithm>
#include <string_view>

#include "core/values.h"
#include "core/worker.h"
#include "engine/engine.h"
#include "engine/fleet.h"
#include "platform/win/win32.h"
#include "settings/edit.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "view/settingsview.h"

namespace tv {

namespace {

using namespace std::literals;

// A connection test or an entity list that hangs is cut off after this long.
constexpr duration workerLimit = 40s;
// Given to the code field's edit control to mask it again after the eye has shown it.
constexpr wchar_t passChar = 0x25CF;  // ●

constexpr std::string_view haExample =
    "z. B. http://192.168.1.20:8123 oder https://ha.deine-domain.de – eine Adresse reicht.";
constexpr std::string_view ffHelp =
    "ffmpeg.exe (kostenlos) macht aus dem Videostream dieser Drucker Einzelbilder. Liegt es neben "
    "Tarvolin.exe oder im PATH, findet Tarvolin es selbst.";
constexpr std::string_view coverHelp =
    "Druckobjekt: „Titelbild“ aus Home Assistant (ha-bambulab), sonst letzter Cloud-Auftrag. „Automatisch“ "
    "heißt: im Heimnetz direkt vom Drucker, sonst über Home Assistant, der Status zuletzt über die Bambu-Cloud. "
    "HA-Kamera, Titelbild und Licht findet Tarvolin über die Seriennummer selbst.";

// The open dialog's state; everything is dropped when it closes.
struct settingsState {
  std::shared_ptr<dialog> dlg;
  settings work;    // the working copy the first tab edits
  settings opened;  // the live settings as the dialog opened them
  // Must keep pace with work.prn: prnAdd, prnRemove and added() update it whenever a printer comes
  // or goes, and takePrinters gets it together with the edited and the live list.
  prnOrigins origins;
  // Index into work.prn of the printer in the form. It starts at the active printer but moves on
  // its own, so leafing through the list does not switch the active one.
  int editIdx = 0;
  // Positions in the choice tables. They equal the enum values: formShow casts the enum to the
  // index and formNow turns it back, so the tables must stay in enum order.
  int connIdx = 0, imgIdx = 0, camtIdx = 0;
  int regionIdx = 0, ovlIdx = 0, alphaIdx = 0, fontIdx = 0;
  int fps = videoFpsDefault;
  int wallCams = wallCamsDefault;
  int turnSecs = 0;
  std::string haCamChoice, haCoverChoice;
  entityList ents;
  moment probeSince{}, haListSince{};

  // Widgets the dialog reads or changes after building.
  widget *prnNext = nullptr, *name = nullptr, *ip = nullptr, *serial = nullptr, *code = nullptr, *eye = nullptr;
  widget *camLine = nullptr, *stLine = nullptr, *conn = nullptr, *img = nullptr, *camt = nullptr;
  widget *hacam = nullptr, *hacov = nullptr, *togCam = nullptr, *togSt = nullptr, *togCover = nullptr;
  widget *account = nullptr, *logout = nullptr, *region = nullptr, *haIn = nullptr, *haOut = nullptr;
  widget *haToken = nullptr, *togHains = nullptr, *haLine = nullptr, *ffmpeg = nullptr, *ffLine = nullptr;
  widget *fpsCycle = nullptr, *wallCamsCycle = nullptr, *togWall = nullptr, *turnCycle = nullptr;
  widget *ovl = nullptr, *alpha = nullptr, *font = nullptr, *togAspect = nullptr, *togTop = nullptr;
  widget *togTray = nullptr, *togStudio = nullptr, *togNotify = nullptr, *togSound = nullptr, *snapDir = nullptr;
};

// Allocated once and never freed, so references to it stay good even when settingsDestroy resets
// the contents. Such a reference then shows an empty state with null widget pointers.
settingsState& state() {
  static auto* s = new settingsState;
  return *s;
}

bool open() { return state().dlg && state().dlg->alive(); }
engine& eng() { return *theEngine; }
settings& live() { return theEngine->s; }
std::string trimmed(const widget* w) { return std::string(trimSpace(val(w))); }

void showText(widget* w, const shownText& t) {
  if (!w) return;
  w->text = t.text;
  w->col = t.colour;
}

// Sets both lines each time, so that a message for one never leaves an old result in the other.
// "err:" at the start marks a failure. The check of open() lets callers report without knowing
// whether the dialog is still there.
void probeShow(std::string_view cam, std::string_view st) {
  if (!open()) return;
  auto& s = state();
  showText(s.camLine, probeLine("Kamera", cam));
  showText(s.stLine, probeLine("Status", st));
  s.dlg->redraw();
}

void haMsg(std::string_view text, argb colour) {
  if (!open()) return;
  showText(state().haLine, {std::string(text), colour});
  state().dlg->redraw();
}

void showEntities() {
  auto& s = state();
  s.hacam->text = entityList::label(s.ents.cams, s.haCamChoice, "– keine –");
  s.hacov->text = entityList::label(s.ents.imgs, s.haCoverChoice, "– keines –");
}

// Both entity choices must be set before showEntities turns them into labels. The closing
// probeShow wipes the test result of the printer shown before and redraws.
void formShow(const prnForm& f) {
  auto& s = state();
  s.prnNext->text = prnTitle(s.work, s.editIdx);
  set(s.name, f.name);
  set(s.ip, f.ip);
  set(s.serial, f.serial);
  set(s.code, f.code);
  s.connIdx = int(f.conn);
  s.imgIdx = int(f.imgSrc);
  s.camtIdx = int(f.camType);
  s.conn->text = connChoices[size_t(s.connIdx)];
  s.img->text = imgChoices[size_t(s.imgIdx)];
  s.camt->text = camtChoices[size_t(s.camtIdx)];
  s.haCamChoice = f.haCam;
  s.haCoverChoice = f.haCover;
  showEntities();
  s.togCam->on = f.camOn;
  s.togSt->on = f.stOn;
  s.togCover->on = f.coverOn;
  probeShow("", "");
}

// Overwrites whatever is typed in the form, so callers that want to keep it run prnStoreForm
// first.
void prnLoad() { formShow(formOf(state().work.prn[size_t(state().editIdx)])); }

// The values are matched to prnForm by position, so their order must follow its fields. The entity
// choices come from the state because their widgets hold only labels.
prnForm formNow() {
  auto& s = state();
  return {val(s.name),        val(s.ip),     val(s.serial),   val(s.code),  connChoice(s.connIdx), picSource(s.imgIdx),
          camKind(s.camtIdx), s.haCamChoice, s.haCoverChoice, s.togCam->on, s.togSt->on,           s.togCover->on};
}

// Stores the first tab into the edited printer; when refused, the first tab shows why.
bool prnStoreForm() {
  // On false the form still holds the refused input; callers must then leave editIdx alone, or the
  // message would stand beside another printer.
  auto& s = state();
  prnVerdict v = prnStore(formNow(), s.editIdx, s.work.prn[size_t(s.editIdx)]);
  if (v.ok()) return true;
  s.dlg->setPage(0);
  probeShow(v.cam, v.st);
  return false;
}

// Unlike switching, removing does not store the form first: its contents belong to the printer
// that goes.
void prnDel() {
  auto& s = state();
  if (!prnRemove(s.work, s.origins, s.editIdx)) {
    probeShow("err:Der letzte Drucker kann nicht entfernt werden", "");
    return;
  }
  // Removing the last of three at index 2 leaves two printers, so min(2, 1) moves to index 1.
  // Removing index 0 keeps 0, which is now the next printer.
  s.editIdx = std::min(s.editIdx, int(s.work.prn.size()) - 1);
  prnLoad();
}

// The first PROBE or ERR line settles the test: the worker is stopped and its pointer cleared.
// Other lines are ignored and the test goes on.
void probeEvent(const event& ev) {
  auto& c = consumers();
  if (ev.end) {
    // After a result the pointer is already cleared and no longer matches, so the end of that
    // worker does not replace the result with this message.
    if (ev.w == c.probeWorker) probeShow("err:Test ohne Ergebnis beendet", "");
    c.probeWorker = nullptr;
    return;
  }
  std::string cam, st;
  if (ev.line.starts_with("PROBE|")) {
    if (probeResults(ev.line, cam, st)) probeShow(cam, st);
  } else if (ev.line.starts_with("ERR|")) {
    probeShow("err:" + ev.line.substr(4), "");
  } else {
    return;
  }
  stop(c.probeWorker);
  c.probeWorker = nullptr;
}

// Tests what is typed, not what is stored, so an address can be tried before saving; even the
// ffmpeg path comes from the unsaved field on the second tab. A click during a running test is
// ignored.
void probeStart() {
  auto& s = state();
  auto& c = consumers();
  if (c.probeWorker) return;
  probeCfg a;
  a.ip = normalIp(val(s.ip));
  a.code = strip(val(s.code));
  a.serial = normalSerial(val(s.serial));
  if (a.ip.empty() || a.code.empty()) return probeShow("err:Bitte IP-Adresse und Access Code eintragen", "");
  if (auto e = hostError(a.ip); !e.empty()) return probeShow(e, "");
  a.ffmpeg = eng().ffmpegFn(trimmed(s.ffmpeg));
  a.camType = camKind(s.camtIdx);
  c.probeEvent = probeEvent;
  c.probeWorker = eng().startFn("probe", a);
  s.probeSince = eng().now();
  showText(s.camLine, {"Teste Kamera und Status … (bis ca. 30 s)", col::amber});
  showText(s.stLine, {});
  s.dlg->redraw();
}

// Entity lines are only collected by addLine; the widgets change when the HAOK line arrives.
void haListEvent(const event& ev) {
  auto& s = state();
  auto& c = consumers();
  if (ev.end) {
    c.haListWorker = nullptr;
    return;
  }
  const std::string& line = ev.line;
  if (s.ents.addLine(line)) return;
  if (line.starts_with("HAOK|")) {
    std::string_view rest = std::string_view(line).substr(5);
    // For "HAOK|home|x" rest is "home|x" and okText gets "home". Without a second bar find gives
    // npos, and substr takes the whole rest.
    haMsg(s.ents.okText(rest.substr(0, rest.find('|'))), col::green);
    if (!open()) return;
    // Only an empty choice is filled, here with the first camera, so a stored entity survives a
    // reload. The cover comes second because its guess starts from the camera.
    if (s.haCamChoice.empty() && !s.ents.cams.empty()) s.haCamChoice = s.ents.cams.front().first;
    if (s.haCoverChoice.empty()) s.haCoverChoice = s.ents.coverGuess(s.haCamChoice);
    showEntities();
    s.dlg->redraw();
  } else if (line.starts_with("ERR|AUTH|")) {
    // Tested before plain ERR|, which is a prefix of it; otherwise "AUTH|" would show up in the
    // message.
    haMsg("✗  " + line.substr(9), col::red);
  } else if (line.starts_with("ERR|")) {
    haMsg("✗  " + line.substr(4), col::red);
  }
}

// Uses the typed addresses and token, saved or not. One address is enough, the token is required,
// and a click while a list is loading does nothing.
void haLoad() {
  auto& s = state();
  auto& c = consumers();
  if (c.haListWorker) return;
  std::string home = trimmed(s.haIn), away = trimmed(s.haOut), token = trimmed(s.haToken);
  if ((home.empty() && away.empty()) || token.empty())
    return haMsg("Adresse und Token von Home Assistant eintragen (Reiter „Konten & Dienste“)", col::red);
  s.ents.clear();
  haListCfg a{haCfg{haURLs(home, away), token, s.togHains->on}};
  c.haListEvent = haListEvent;
  c.haListWorker = eng().startFn("halist", a);
  s.haListSince = eng().now();
  haMsg("Frage Home Assistant …", col::amber);
}

// Both entity rows share this through the reference to their choice. With nothing loaded only the
// widget's text changes and the choice is kept, so a click cannot lose a stored entity.
void cycleEntityClick(const std::vector<std::pair<std::string, std::string>>& list, std::string& choice, widget* w,
                      std::string_view none) {
  if (list.empty()) {
    w->text = entityFirstLoad;
    return;
  }
  choice = cycleEntity(list, choice);
  w->text = entityList::label(list, choice, none);
}

// Works on the live settings and the store at once, not on the working copy, so cancelling the
// dialog does not undo it. Restarting the helpers is left to the caller.
void accountClear() {
  engine& e = eng();
  settings& s = live();
  s.token.clear();
  s.user.clear();
  e.clAuthBad = false;
  e.cloudStop();
  theStore->set("Konto", "Token", "");
  theStore->set("Konto", "Benutzer", "");
}

void accountLabel() {
  if (!open()) return;
  auto& s = state();
  showText(s.account, accountText(live(), eng().clAuthBad));
  s.logout->hide = live().token.empty();
  s.dlg->redraw();
}

// Looks up the typed path, saved or not. It runs on opening and after the file dialog, not while
// typing.
void ffShow() {
  if (!open()) return;
  auto& s = state();
  showText(s.ffLine, ffText(eng().ffmpegFn(trimmed(s.ffmpeg))));
  s.dlg->redraw();
}

void settingsClose() {
  if (mainWnd) setAlpha(mainWnd, live().alpha);  // undoes the opacity preview
  settingsDestroy();
}

// Stores the form, merges the printers, lays the other tabs' widgets over a copy, merges that,
// then writes to the store and applies it. A refused form ends this before any live value changes,
// with the dialog still open.
void settingsSave() {
  if (!open() || !prnStoreForm()) return;
  auto& d = state();
  engine& e = eng();
  settings& s = live();
  // Taken before the first change to s, or the comparison at the end would find no difference.
  const std::string before = connSig(s);
  takePrinters(s, d.opened, d.work, d.origins);
  settings edited = d.work;
  edited.haIn = trimmed(d.haIn);
  edited.haOut = trimmed(d.haOut);
  edited.haToken = trimmed(d.haToken);
  edited.ffmpeg = trimmed(d.ffmpeg);
  edited.videoFps = d.fps;
  edited.wall = d.togWall->on;
  edited.wallCams = d.wallCams;
  edited.turnSecs = d.turnSecs;
  edited.haInsecure = d.togHains->on;
  edited.region = regionValues[size_t(d.regionIdx)];
  edited.overlay = overlayMode(d.ovlIdx);
  edited.onTop = d.togTop->on;
  edited.alpha = alphaValues[size_t(d.alphaIdx)];
  edited.fontAdd = d.fontIdx;
  edited.aspect = d.togAspect->on;
  edited.tray = d.togTray->on;
  edited.notify = d.togNotify->on;
  edited.sound = d.togSound->on;
  edited.studio = d.togStudio->on;
  // An empty folder field keeps the live folder, while an empty ffmpeg field is passed on as
  // empty.
  if (std::string snap = trimmed(d.snapDir); !snap.empty()) edited.snapDir = snap;
  else edited.snapDir = s.snapDir;
  // A sign-in meanwhile may have stored another region, and the main window's quick toggles may have
  // changed the overlay and "on top": the dialog's choice of these counts only when it made one.
  const std::string regionWas = s.region;
  takeSettings(s, d.opened, edited);
  // The token belongs to the old region, so a region changed by this save signs out. Comparing
  // with the value just before takeSettings, not with the opened one, spares a sign-in that itself
  // stored the new region.
  if (s.region != regionWas && !s.token.empty()) {
    accountClear();
    toastShow("Region geändert – bitte neu anmelden");
  }
  fontAdd = s.fontAdd;
  s.save(*theStore);
  if (mainWnd) {
    setTopmost(mainWnd, s.onTop);
    setAlpha(mainWnd, s.alpha);
  }
  // From here d refers to an emptied state; the rest may use only s, e and before.
  settingsDestroy();
  if (connSig(s) != before) {
    // A picture from the old connection must not stay. Saves that leave the signature alone skip
    // this block, so the running helpers are not interrupted.
    e.frame = nullptr;
    e.frameSeq++;
    e.frameAt = {};
    e.helpersStart();
  }
  // Runs whatever the signature says, since other printers may have been added, changed or
  // removed.
  if (theFleet) theFleet->sync();
  e.titleFn();
  e.redrawFn();
}

// Dispatches on the widget id. Toggles have no branch: dlgModel::click flips their on flag, which
// is read when the form is stored or the dialog saved.
void setClick(const std::string& id) {
  auto& s = state();
  if (id == "eye") {
    s.eye->on = !s.eye->on;
    HWND e = static_cast<HWND>(s.code->edit);
    SendMessageW(e, EM_SETPASSWORDCHAR, s.eye->on ? 0 : passChar, 0);
    InvalidateRect(e, nullptr, TRUE);
  } else if (id == "conn") {
    s.conn->text = connChoices[size_t(s.connIdx = cycleNext(s.connIdx, int(connChoices.size())))];
  } else if (id == "img") {
    s.img->text = imgChoices[size_t(s.imgIdx = cycleNext(s.imgIdx, int(imgChoices.size())))];
  } else if (id == "camt") {
    s.camt->text = camtChoices[size_t(s.camtIdx = cycleNext(s.camtIdx, int(camtChoices.size())))];
  } else if (id == "region") {
    s.region->text = regionChoices[size_t(s.regionIdx = cycleNext(s.regionIdx, int(regionChoices.size())))];
  } else if (id == "ovl") {
    s.ovl->text = ovlChoices[size_t(s.ovlIdx = cycleNext(s.ovlIdx, int(ovlChoices.size())))];
  } else if (id == "font") {
    s.font->text = fontChoices[size_t(s.fontIdx = cycleNext(s.fontIdx, int(fontChoices.size())))];
  } else if (id == "fps") {
    // fps, wallCams and turnSecs hold the value itself, not an index into a table.
    s.fps = fpsNext(s.fps);
    s.fpsCycle->text = std::to_string(s.fps);
  } else if (id == "wallcams") {
    s.wallCams = wallCamsNext(s.wallCams);
    s.wallCamsCycle->text = std::to_string(s.wallCams);
  } else if (id == "turn") {
    s.turnCycle->text = turnText(s.turnSecs = turnChoiceNext(s.turnSecs));
  } else if (id == "alpha") {
    s.alpha->text = alphaChoices[size_t(s.alphaIdx = cycleNext(s.alphaIdx, int(alphaChoices.size())))];
    // Previews on the real window only; the live setting stays as it is until saving.
    if (mainWnd) setAlpha(mainWnd, alphaValues[size_t(s.alphaIdx)]);
  } else if (id == "hacam") {
    cycleEntityClick(s.ents.cams, s.haCamChoice, s.hacam, "– keine –");
  } else if (id == "hacov") {
    cycleEntityClick(s.ents.imgs, s.haCoverChoice, s.hacov, "– keines –");
  } else if (id == "prnNext") {
    // A refused form blocks the switch, so that its input and the message stay on screen.
    if (prnStoreForm()) {
      s.editIdx = (s.editIdx + 1) % int(s.work.prn.size());
      prnLoad();
    }
  } else if (id == "prnNew") {
    if (prnStoreForm()) {
      s.editIdx = prnAdd(s.work, s.origins);
      prnLoad();
      setFocus(s.name);
    }
  } else if (id == "prnDel") {
    prnDel();
  } else if (id == "probe") {
    probeStart();
  } else if (id == "haload") {
    haLoad();
  } else if (id == "login") {
    loginShow();
  } else if (id == "logout") {
    accountClear();
    accountLabel();
    eng().helpersStart();
    if (theFleet) theFleet->sync();
    toastShow("Bei Bambu abgemeldet");
  } else if (id == "ffbrowse") {
    // The sv suffix keeps the embedded zeros that separate the filter's parts; a plain pointer
    // would end at the first.
    std::string path = openFileDlg(s.dlg->hwnd, "ffmpeg.exe wählen", L"ffmpeg (ffmpeg.exe)\0ffmpeg.exe\0"sv);
    if (!path.empty()) set(s.ffmpeg, path);
    ffShow();
  } else if (id == "snapbrowse") {
    std::string dir = folderDlg(s.dlg->hwnd, "Ordner für Snapshots wählen");
    if (!dir.empty()) set(s.snapDir, dir);
  } else if (id == "save") {
    settingsSave();
  } else if (id == "cancel") {
    settingsClose();
  }
  // Saving or cancelling may have destroyed the dialog by now, which leaves s.dlg null.
  if (open()) s.dlg->redraw();
}

// Builds the three tabs and returns the dialog's height.
double build(dialog& d) {
  // Expects the working copy and the indices to be filled in already. The printer form is built
  // empty; settingsShow fills it through prnLoad afterwards.
  auto& s = state();
  const settings& set = s.work;
  d.head("Einstellungen");
  static constexpr const char* names[] = {"Drucker", "Konten & Dienste", "Anzeige & Fenster"};
  static constexpr double xs[] = {20, 114, 268}, ws[] = {90, 150, 150};
  d.tabs(names, xs, 58, ws);

  // Tab "Drucker".
  d.newWidgetPage = 0;
  s.prnNext = &d.cycle("prnNext", 20, 90, 262);
  d.pill("prnNew", "+ Neu", 290, 88, 76, 26, col::button2);
  d.pill("prnDel", "Entfernen", 372, 88, 88, 26, col::button2);
  s.name = &d.field("Name", "", false, 20, 122, 230);
  d.label("Druckstatus über", 262, 122, 198, 16, col::muted, 10.7, regular, 0);
  s.conn = &d.cycle("conn", 262, 141, 198);
  s.togCam = &d.toggle("tog:cam", "Kamerabild anzeigen", true, 20, 174, 220);
  s.togSt = &d.toggle("tog:st", "Druckstatus abrufen", true, 262, 174, 198);
  d.section("Heimnetz", 198);
  s.ip = &d.field("IP-Adresse", "", false, 20, 234, 190);
  s.serial = &d.field("Seriennummer", "", false, 220, 234, 240);
  s.code = &d.field("Access Code", "", true, 20, 286, 190);
  s.eye = &d.add(widget{.id = "eye", .x = 214, .y = 304, .w = 26, .h = 24}, [](canvas& c, const widget& t, bool hover) {
    c.glyph(0xE890, t.on ? col::green : hover ? col::text : col::muted, 14.7, t.x, t.y, t.w, t.h);
  });
  d.pill("probe", "Verbindung testen", 320, 303, 140, 26, col::button2);
  s.camLine = &d.label("", 20, 336, 440, 18, col::muted, 11.3, regular, 0);
  s.stLine = &d.label("", 20, 354, 440, 18, col::muted, 11.3, regular, 0);
  d.section("Kamerabild", 374);
  d.label("Bildquelle", 20, 410, 90, 22, col::text, 12, regular, 0);
  s.img = &d.cycle("img", 110, 410, 220);
  d.label("Kameratyp", 20, 438, 90, 22, col::text, 12, regular, 0);
  s.camt = &d.cycle("camt", 110, 438, 220);
  d.label("HA-Kamera", 20, 466, 90, 22, col::text, 12, regular, 0);
  s.hacam = &d.cycle("hacam", 110, 466, 220);
  d.pill("haload", "Aus HA laden", 344, 464, 116, 26, col::button2);
  d.section("Druckobjekt statt Kamerabild", 496);
  s.togCover = &d.toggle("tog:cover", "Bild des Druckobjekts zeigen, wenn kein Kamerabild kommt", true, 20, 532, 440);
  d.label("HA-Titelbild", 20, 558, 90, 22, col::text, 12, regular, 0);
  s.hacov = &d.cycle("hacov", 110, 558, 220);
  const widget& help0 = d.wrapLbl(coverHelp, col::muted, regular, 0, 20, 586, 440, 10.7);

  // Tab "Konten & Dienste".
  d.newWidgetPage = 1;
  d.section("Bambu-Konto", 88);
  s.account = &d.add(widget{.x = 20, .y = 124, .w = 440, .h = 34, .px = 12}, [](canvas& c, const widget& t, bool) {
    c.wrap(t.text, regular, t.col, 0, fitWrapPx(t.text, regular, t.px, t.w, t.h + 5), t.x, t.y, t.w, t.h + 10);
  });
  d.pill("login", "Anmelden …", 20, 164, 116, 26, col::green);
  s.logout = &d.pill("logout", "Abmelden", 142, 164, 96, 26, col::button2);
  d.label("Region", 266, 164, 54, 26, col::muted, 11.3, regular, 0);
  s.region = &d.cycle("region", 320, 166, 140);
  s.region->text = regionChoices[size_t(s.regionIdx)];
  const widget& accHelp = d.wrapLbl(
      "Beim Anmelden werden alle Drucker des Kontos übernommen – mit Seriennummer und Access Code. Status "
      "kommt dann auch unterwegs.",
      col::muted, regular, 0, 20, 196, 440, 10.7);
  // Everything below moves with the wrapped help text. With accHelp.h = 30 the help ends at 226,
  // the section title stands at 228 and B is 264.
  const double B = 196 + accHelp.h + 38;
  d.section("Home Assistant (Bild und Status, auch unterwegs)", B - 36);
  s.haIn = &d.field("Adresse im Heimnetz", set.haIn, false, 20, B, 214);
  s.haOut = &d.field("Adresse von unterwegs", set.haOut, false, 246, B, 214);
  s.haToken = &d.field("Langlebiges Zugriffstoken (HA-Profil › Sicherheit)", set.haToken, true, 20, B + 52, 300);
  s.togHains = &d.toggle("tog:hains", "Zertifikat nicht prüfen (selbstsigniert)", set.haInsecure, 20, B + 102, 280);
  // Same id as the button on the first tab, so both run haLoad: loading the list is the connection
  // test.
  d.pill("haload", "Verbindung testen", 320, B + 100, 140, 26, col::button2);
  // Two lines: the example, and the answers of Home Assistant, may not fit one in a wide font.
  s.haLine = &d.add(
      widget{.x = 20, .y = B + 129, .w = 440, .h = 30, .text = std::string(haExample), .col = col::muted, .px = 11.3},
      [](canvas& c, const widget& t, bool) {
        c.wrap(t.text, regular, t.col, 0, fitWrapPx(t.text, regular, t.px, t.w, t.h), t.x, t.y, t.w, t.h + 4);
      });
  d.section("Videostream (H2D, X1, P2S)", B + 160);
  s.ffmpeg = &d.input(set.ffmpeg, 20, B + 196, 400, false);
  d.pill("ffbrowse", "…", 426, B + 196, 34, 24, col::button2);
  s.ffLine = &d.label("", 20, B + 224, 440, 18, col::muted, 11.3, regular, 0);
  const widget& help1 = d.wrapLbl(ffHelp, col::muted, regular, 0, 20, B + 244, 440, 10.7);
  const double fpsY = help1.y + help1.h + 6;
  d.label("Bilder pro Sekunde", 20, fpsY, 150, 22, col::text, 12, regular, 0);
  s.fpsCycle = &d.cycle("fps", 170, fpsY, 60);
  s.fpsCycle->text = std::to_string(s.fps);
  const widget& fpsHelp =
      d.wrapLbl("mehr Bilder: flüssiger, braucht mehr Rechenzeit", col::muted, regular, 0, 240, fpsY + 3, 220, 10.7);

  // Tab "Anzeige & Fenster".
  d.newWidgetPage = 2;
  d.section("Anzeige", 88);
  d.label("Status-Overlay", 20, 124, 120, 22, col::text, 12, regular, 0);
  s.ovl = &d.cycle("ovl", 140, 124, 98);
  s.ovl->text = ovlChoices[size_t(s.ovlIdx)];
  d.label("Deckkraft", 250, 124, 70, 22, col::text, 12, regular, 0);
  s.alpha = &d.cycle("alpha", 320, 124, 98);
  s.alpha->text = alphaChoices[size_t(s.alphaIdx)];
  s.togAspect = &d.toggle("tog:aspect", "Seitenverhältnis beim Ziehen halten", set.aspect, 20, 152, 440);
  d.label("Schriftgröße", 20, 178, 120, 22, col::text, 12, regular, 0);
  s.font = &d.cycle("font", 140, 178, 98);
  s.font->text = fontChoices[size_t(s.fontIdx)];
  d.label("gilt nach dem Speichern", 250, 178, 210, 22, col::muted, 10.7, regular, 0);
  s.togWall = &d.toggle("tog:wall", "Alle Drucker (Taste A)", set.wall, 20, 206, 220);
  d.label("Kameras gleichzeitig", 250, 206, 140, 22, col::text, 12, regular, 0);
  s.wallCamsCycle = &d.cycle("wallcams", 390, 206, 50);
  s.wallCamsCycle->text = std::to_string(s.wallCams);
  d.label("Druckende Drucker im Wechsel", 20, 234, 220, 22, col::text, 12, regular, 0);
  s.turnCycle = &d.cycle("turn", 250, 234, 70);
  s.turnCycle->text = turnText(s.turnSecs);
  d.label("Maus darüber hält an", 330, 234, 130, 22, col::muted, 10.7, regular, 0);
  d.section("Fenster", 262);
  s.togTop = &d.toggle("tog:top", "Immer im Vordergrund", set.onTop, 20, 298, 210);
  s.togTray = &d.toggle("tog:tray", "Minimieren in den Infobereich", set.tray, 240, 298, 220);
  s.togStudio = &d.toggle("tog:studio", "Pausieren, solange Bambu Studio läuft", set.studio, 20, 324, 440);
  // Every watched printer brings its pop-up.
  d.section("Meldungen", 350);
  s.togNotify = &d.toggle("tog:notify", "Hinweis bei Druckende, Pause, Abbruch", set.notify, 20, 386, 280);
  s.togSound = &d.toggle("tog:sound", "mit Ton", set.sound, 320, 386, 120);
  d.section("Snapshots", 412);
  s.snapDir = &d.input(set.snapDir, 20, 448, 400, false);
  d.pill("snapbrowse", "…", 426, 448, 34, 24, col::button2);

  d.newWidgetPage = -1;
  // The longest tab decides the height. 482 stands for the third tab, whose last button ends at
  // 448 + 24 = 472. If help0 is the longest and ends at 626, y is 642, the buttons end at 672 and
  // the dialog is 690 high.
  double y = 14 + std::max({help0.y + help0.h + 2, fpsY + 24, fpsHelp.y + fpsHelp.h + 2, 482.0});
  d.pill("save", "Speichern", 250, y, 100, 30, col::green);
  d.pill("cancel", "Abbrechen", 360, y, 100, 30, col::button2);
  // On a small or highly scaled screen the tabs' content scrolls between the tab row and the buttons.
  d.scrollFrom = 88;
  d.scrollEnd = y - 8;
  return y + 48;
}

}  // namespace

// A negative page means no wish: an open dialog stays on its tab, a new one begins on the first. A
// dialog already open is only brought forward, so typed input is kept.
void settingsShow(int page) {
  auto& s = state();
  if (open()) {
    s.dlg->toFront();
    if (page >= 0) s.dlg->setPage(page);
    return;
  }
  showOwner();
  s = settingsState{};
  const settings& l = live();
  // Two separate copies: edits go to work, while opened must stay unchanged as the baseline that
  // tells the dialog's changes from those made elsewhere meanwhile.
  s.work = l.clone();
  s.opened = l.clone();
  s.origins = prnOrigins::of(s.work);
  s.editIdx = s.work.active;
  s.regionIdx = regionIndex(l.region);
  s.ovlIdx = int(l.overlay);
  s.alphaIdx = alphaIndex(l.alpha);
  s.fontIdx = l.fontAdd;
  s.fps = l.videoFps;
  s.wallCams = l.wallCams;
  s.turnSecs = l.turnSecs;
  auto d = newDialog("Einstellungen", 480);
  double height = build(*d);
  d->onClick = setClick;
  d->onOK = settingsSave;
  d->onClose = settingsClose;
  d->page = page > 0 ? page : 0;
  s.dlg = d;
  d->show(mainWnd, height);
  // These calls come after s.dlg is set and the window shown: probeShow, ffShow and accountLabel
  // return early while open() is false.
  prnLoad();
  ffShow();
  accountLabel();
}

// The workers go first, so that none is left running for a dialog that is gone.
void settingsDestroy() {
  auto& c = consumers();
  stop(c.probeWorker);
  c.probeWorker = nullptr;
  stop(c.haListWorker);
  c.haListWorker = nullptr;
  loginClose();
  auto& s = state();
  // Moving empties s.dlg before close runs, so a call back into this function finds no dialog to
  // close again, while d keeps the object alive until close returns.
  if (auto d = std::move(s.dlg)) d->close();
  s = settingsState{};
}

void settingsTick() {
  auto& c = consumers();
  auto& s = state();
  if (c.probeWorker && eng().since(s.probeSince) > workerLimit) {
    probeShow("err:Test ohne Ergebnis beendet", "");
    stop(c.probeWorker);
    c.probeWorker = nullptr;
  }
  if (c.haListWorker && eng().since(s.haListSince) > workerLimit) {
    stop(c.haListWorker);
    c.haListWorker = nullptr;
  }
  loginTick();
}

// Brings the printers of a sign-in into the working copy of an open dialog. The typed form is read
// first and stored if valid, so that merge works on the current input.
void settingsAccountMerged(const std::vector<accDev>& devices, int regionIdx) {
  if (!open()) return;
  auto& s = state();
  const prnForm typed = formNow();
  bool kept = prnStoreForm();
  // A copy, since merge may change the printer in place and formAfterMerge needs the state before
  // and after.
  const printer was = s.work.prn[size_t(s.editIdx)];
  size_t before = s.work.prn.size();
  s.work.merge(devices);
  // A list that grew from 2 to 4 printers adds 2 origins. Without this, origins and work.prn would
  // no longer match when saving.
  s.origins.added(s.work.prn.size() - before);
  // Refused input stays in the form, but not over what the sign-in brought: a later save would write it back.
  if (kept) prnLoad();
  else formShow(formAfterMerge(typed, was, s.work.prn[size_t(s.editIdx)]));
  s.regionIdx = std::clamp(regionIdx, 0, int(regionChoices.size()) - 1);
  s.region->text = regionChoices[size_t(s.regionIdx)];
  accountLabel();
}

HWND settingsWindow() { return open() ? state().dlg->hwnd : nullptr; }

int settingsRegion() { return open() ? state().regionIdx : -1; }

}  // namespace tv
