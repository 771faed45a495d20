// The sign-in dialog ("Bambu-Konto"): e-mail and password with an e-mail or authenticator code when the
// account asks for one, or a token pasted from the browser. Each step runs the account worker; a
// completed sign-in goes into the settings and restarts the connections.
#include <array>
#include <string_view>

#include "core/values.h"
#include "core/worker.h"
#include "engine/engine.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "view/signin.h"

namespace tv {

namespace {

// A worker that gives no answer for this long is stopped.
constexpr duration accLimit = 45s;

// Both arrays are indexed by regionIdx and must keep the same order and length. These values go to
// the worker and the settings, the labels are only shown. loginShow relies on China being at index
// 1.
constexpr std::array<const char*, 2> regionValues = {"Global", "China"};
constexpr std::array<const char*, 2> regionLabels = {"Europa / USA", "China"};

constexpr std::string_view explanation =
    "Tarvolin übernimmt damit alle Drucker des Kontos mit Seriennummer und Access Code (die IP kommt aus dem "
    "Status) und zeigt den Druckstatus auch unterwegs. Das Passwort wird nicht gespeichert – nur das "
    "Anmelde-Token, verschlüsselt mit Windows.";
constexpr std::string_view tokenHelp =
    "Hilft, wenn die Anmeldung oben blockiert wird: auf bambulab.com anmelden, F12 drücken → Anwendung "
    "(Application) → Cookies → bambulab.com → Wert von „token“ kopieren und hier einfügen.";

// The state of the one sign-in dialog. A click ends in accRun, which starts the worker; its lines
// come back through accEvent, which either opens the code row for another run or collects the
// result in got until accDone applies it. The widget pointers refer to widgets of dlg and aren't
// cleared when it closes, so check open() before using them outside the dialog's own handlers.
struct loginState {
  std::shared_ptr<dialog> dlg;
  int regionIdx = 0;
  std::string email;     // of the last password sign-in; empty after a token sign-in
  std::string codeMode;  // "", "code" or "tfa"
  // Comes with the worker's request for an authenticator code and is handed back together with
  // that code.
  std::string tfaKey;
  signIn got;
  moment started{};
  widget *mail = nullptr, *pass = nullptr, *region = nullptr, *codeLbl = nullptr, *code = nullptr;
  widget *codeBtn = nullptr, *resend = nullptr, *msg = nullptr, *token = nullptr;
};

// Created on first use and never deleted, so no destructor touches the dialog while the program
// exits.
loginState& state() {
  static auto* s = new loginState;
  return *s;
}

bool open() { return state().dlg && state().dlg->alive(); }

// Does nothing once the dialog is gone, because msg would then point to a widget that no longer
// belongs to an open dialog.
void accMsg(std::string_view text, argb colour) {
  auto& s = state();
  if (!open()) return;
  s.msg->text = std::string(text);
  s.msg->col = colour;
  s.dlg->redraw();
}

void accEvent(const event& e);

// Starts one step of the sign-in. While a worker is still set the call is ignored, so a double
// click can't start two. The region is filled in here for all modes, so callers leave it out.
void accRun(std::string_view progress, accCfg cfg) {
  auto& c = consumers();
  auto& s = state();
  if (c.accWorker) return;
  // Cleared before each run, so devices or a token from an earlier attempt can't mix with the new
  // result.
  s.got = signIn{};
  cfg.region = regionValues[size_t(s.regionIdx)];
  c.accEvent = accEvent;
  c.accWorker = theEngine->startFn("account", cfg);
  s.started = theEngine->now();
  accMsg(progress, col::amber);
}

// Shows the row for the second step. The mode is kept because accClick and enterAction choose the
// next action by it.
void accCodeRow(const std::string& mode) {
  auto& s = state();
  if (!open()) return;
  s.codeMode = mode;
  // All four are shown first and the resend link is hidden again for "tfa", so the row is right
  // even when the mode changes between two attempts.
  for (widget* w : {s.codeLbl, s.code, s.codeBtn, s.resend}) w->hide = false;
  set(s.code, "");
  if (mode == "tfa") {
    s.codeLbl->text = "Code aus der Authenticator-App";
    s.resend->hide = true;
    accMsg("Zwei-Faktor-Anmeldung: Code aus der Authenticator-App eintragen.", col::text);
  } else {
    s.codeLbl->text = "Code aus der E-Mail an " + s.email;
    accMsg("Bambu hat dir einen Bestätigungscode per E-Mail geschickt.", col::text);
  }
  s.dlg->applyPage();
  setFocus(s.code);
}

// Applies a finished sign-in to engine, store and the settings window, then closes the dialog. An
// incomplete result changes nothing and leaves the dialog open.
void accDone() {
  auto& s = state();
  if (!s.got.complete()) return;
  signIn got = std::move(s.got);
  const std::string region = regionValues[size_t(s.regionIdx)];
  int added = signInApply(*theEngine, *theStore, got, s.email, region);
  settingsAccountMerged(got.devs, s.regionIdx);
  loginClose();
  toastShow(signInNotice(got.devs.size(), added));
}

// Handles one line of the worker; the first match wins. After a code request or an error the
// worker stays set until its end event, and accRun starts nothing before that.
void accEvent(const event& e) {
  auto& c = consumers();
  auto& s = state();
  if (e.end) {
    c.accWorker = nullptr;
    return;
  }
  const std::string& l = e.line;
  if (l == "LOGIN|code") {
    accCodeRow("code");
  } else if (l.rfind("LOGIN|tfa|", 0) == 0) {
    // Cuts the 10 characters of "LOGIN|tfa|".
    s.tfaKey = l.substr(10);
    accCodeRow("tfa");
  } else if (s.got.take(l)) {
  } else if (l == "DONE") {
    // The worker is released without waiting for its end event, so another attempt is possible
    // even if accDone finds the result incomplete.
    stop(c.accWorker);
    c.accWorker = nullptr;
    // Has to come before the general "ERR|" test, which matches these lines too and would show
    // "AUTH|" in front of the text.
    accDone();
  } else if (l.rfind("ERR|AUTH|", 0) == 0) {
    accMsg(l.substr(9), col::red);
  } else if (l.rfind("ERR|", 0) == 0) {
    accMsg(l.substr(4), col::red);
  }
}

void accClick(const std::string& id) {
  auto& s = state();
  if (id == "login") {
    std::string mail(trimSpace(val(s.mail)));
    // Taken as typed, unlike the address, since spaces can belong to a password.
    std::string pw = val(s.pass);
    if (mail.empty() || pw.empty()) return accMsg("E-Mail und Passwort eintragen", col::red);
    // Kept beyond this run: the code and resend steps send it again, and accDone passes it on.
    s.email = mail;
    accCfg c;
    c.mode = "login", c.email = mail, c.pass = std::move(pw);
    accRun("Melde an …", std::move(c));
  } else if (id == "token") {
    std::string t(trimSpace(val(s.token)));
    if (t.empty()) return accMsg("Bitte zuerst das Token einfügen", col::red);
    s.email.clear();
    accCfg c;
    c.mode = "token", c.token = std::move(t);
    accRun("Prüfe Token …", std::move(c));
  } else if (id == "code") {
    std::string code = strip(val(s.code));
    if (code.empty()) return accMsg("Bitte den Code eintragen", col::red);
    accCfg c;
    c.mode = s.codeMode == "tfa" ? "tfa" : "code";
    c.email = s.email, c.code = std::move(code), c.tfaKey = s.tfaKey;
    accRun("Prüfe Code …", std::move(c));
  } else if (id == "resend") {
    if (s.email.empty()) return;
    accCfg c;
    c.mode = "resend", c.email = s.email;
    accRun("Fordere neuen Code an …", std::move(c));
  } else if (id == "region") {
    // Steps through the regions and wraps round: 0 becomes 1, 1 becomes 0.
    s.regionIdx = (s.regionIdx + 1) % int(regionValues.size());
    s.region->text = regionLabels[size_t(s.regionIdx)];
  } else if (id == "close2") {
    loginClose();
  }
}

// The Enter key: enterAction picks the button id from the code mode and the filled fields. The
// click can close the dialog, hence the second check before drawing.
void accOK() {
  auto& s = state();
  accClick(enterAction(s.codeMode, val(s.code), val(s.token), val(s.pass)));
  if (open()) s.dlg->redraw();
}

}  // namespace

void loginShow() {
  auto& s = state();
  if (open()) return s.dlg->toFront();
  const settings& live = theEngine->s;
  int fromSettings = settingsRegion();
  // A region from settingsRegion wins; a negative index means there is none, and the stored region
  // decides. With -1 and "China" the result is 1, with -1 and another text 0.
  s.regionIdx = fromSettings >= 0 ? fromSettings : live.region == "China" ? 1 : 0;
  s.codeMode.clear();

  auto d = newDialog("Bambu-Konto", 440);
  d->head("Bei Bambu Lab anmelden");
  widget& ex = d->wrapLbl(explanation, col::muted, regular, 0, 20, 62, 400, 10.7);
  // The rows below are placed from the measured height of the wrapped text, through S, C and T, so
  // a longer text moves them down.
  double S = d->section("Mit E-Mail und Passwort", ex.y + ex.h + 2);
  s.mail = &d->field("E-Mail", live.email, false, 20, S, 230);
  s.pass = &d->field("Passwort", "", true, 260, S, 160);
  d->label("Region", 20, S + 52, 50, 28, col::muted, 11.3, regular, 0);
  s.region = &d->cycle("region", 70, S + 55, 130);
  s.region->text = regionLabels[size_t(s.regionIdx)];
  d->pill("login", "Anmelden", 300, S + 52, 120, 28, col::green);
  double C = S + 92;
  s.codeLbl = &d->label("Code aus der E-Mail", 20, C, 400, 16, col::muted, 10.7, regular, 0);
  s.code = &d->input("", 20, C + 18, 130, false);
  s.codeBtn = &d->pill("code", "Bestätigen", 160, C + 17, 110, 26, col::green);
  s.resend = &d->link("resend", "Neuen Code senden", 284, C + 18, 140, 24, 0);
  // The row keeps its space while hidden, so nothing moves when accCodeRow shows it.
  for (widget* w : {s.codeLbl, s.code, s.codeBtn, s.resend}) w->hide = true;
  widget m{.x = 20, .y = C + 50, .w = 400, .h = 34, .col = col::text, .px = 11.3};
  s.msg = &d->add(std::move(m), [](canvas& c, const widget& t, bool) {
    c.wrap(t.text, regular, t.col, 0, fitWrapPx(t.text, regular, t.px, t.w, t.h + 10), t.x, t.y, t.w, t.h + 10);
  });
  d->section("Oder: Token aus dem Browser", C + 88);
  widget& help = d->wrapLbl(tokenHelp, col::muted, regular, 0, 20, C + 124, 400, 10.7);
  double T = help.y + help.h + 4;
  s.token = &d->input("", 20, T, 270, true);
  d->pill("token", "Token prüfen", 300, T - 1, 120, 26, col::button2);
  d->pill("close2", "Schließen", 165, T + 44, 110, 28, col::button2);
  d->scrollFrom = 54;  // what does not fit scrolls below the title, "Schließen" stays
  d->scrollEnd = T + 36;

  d->onClick = accClick;
  d->onOK = accOK;
  d->onClose = loginClose;
  s.dlg = d;
  HWND owner = settingsWindow();
  d->show(owner ? owner : mainWnd, T + 90);
  // With a stored address only the password is left to type.
  setFocus(live.email.empty() ? s.mail : s.pass);
}

// Also stops a sign-in that is still running. It may be called with no dialog open, as quit()
// does.
void loginClose() {
  auto& c = consumers();
  auto& s = state();
  stop(c.accWorker);
  c.accWorker = nullptr;
  s.codeMode.clear();
  // dlg is emptied before close(), so if closing calls onClose, which is this function, it finds
  // no dialog and doesn't close twice. The local pointer keeps the dialog alive meanwhile.
  if (auto d = std::move(s.dlg)) d->close();
}

// The limit counts from the start of the run, and lines that arrive don't extend it. The dialog
// stays open with its fields, so the user can try again.
void loginTick() {
  auto& c = consumers();
  if (!c.accWorker || theEngine->since(state().started) <= accLimit) return;
  stop(c.accWorker);
  c.accWorker = nullptr;
  accMsg("Keine Antwort vom Bambu-Server", col::red);
}

}  // namespace tv
