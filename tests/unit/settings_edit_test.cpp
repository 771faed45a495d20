// The settings dialog's rules: checking a printer as typed, the printer list, the connection signature,
// taking the working copy into live settings that changed meanwhile, and the texts the dialog shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/values.h"
#include "settings/edit.h"
#include "view/settingsview.h"

using namespace tv;

namespace {

// Builds a form the way a user might type it. The blanks around the name are deliberate: the
// checks below expect "Werkstatt", so a store that forgets to trim fails. Fields not set here keep
// the defaults of prnForm, and a test changes them on the returned copy.
prnForm form(std::string ip, std::string serial, std::string code = "12345678") {
  prnForm f;
  f.name = "  Werkstatt ";
  f.ip = std::move(ip);
  f.serial = std::move(serial);
  f.code = std::move(code);
  return f;
}

// Common starting point for the tests below. A carries a code, a model and a camera entity; B has
// only serial and address, so tests can tell a filled value from an absent one. Changing a value
// here also changes the literal signature and the titles expected further down.
settings twoPrinters() {
  settings s;
  printer a = newPrinter("A");
  a.ip = "192.168.1.20";
  a.serial = "01P00A000000001";
  a.code = "11111111";
  a.model = "P1S";
  a.haCam = "camera.a_kamera";
  printer b = newPrinter("B");
  b.serial = "03W00X000000002";
  b.ip = "192.168.1.30";
  s.prn = {a, b};
  return s;
}

}  // namespace

// Runs prnStore over accepted and refused forms. The verdict has one line for the camera and one
// for the status, so a bad address shows up in the first and a bad serial in the second. A refusal
// must leave the printer as it was, and an acceptance must leave alone the values the form does
// not carry.
TEST(SettingsEdit, PrinterFormIsCheckedAndStored) {
  struct row {
    const char *ip, *serial, *code;
    bool stOn;
    const char *cam, *st;  // expected lines; both empty: stored
    // Compared for accepted rows only; a refused row leaves the loop early, so its empty strings
    // here say nothing about the printer.
    const char *ipOut, *serialOut;
  } rows[] = {
      {"192.168. 1.50", " 01p00a 000000001", "1234 5678", true, "", "", "192.168.1.50", "01P00A000000001"},
      {"drucker-werkstatt.fritz.box", "ABC123", "1", true, "", "", "drucker-werkstatt.fritz.box", "ABC123"},
      {"", "", "", true, "", "", "", ""},  // reached through the cloud or Home Assistant only
      {"", "ABC", "", true, "", "", "", "ABC"},
      {"192.168.1.50:8883", "ABC", "1", true, "err:IP-Adresse enthält ungültige Zeichen", "", "", ""},
      {"http://printer", "ABC", "1", true, "err:IP-Adresse enthält ungültige Zeichen", "", "", ""},
      {"192.168.1.300", "ABC", "1", true, "err:IP-Adresse ungültig (vier Zahlen von 0 bis 255)", "", "", ""},
      {"192.168.1", "ABC", "1", true, "err:IP-Adresse ungültig (vier Zahlen von 0 bis 255)", "", "", ""},
      {"1.2.3.4.5", "ABC", "1", true, "err:IP-Adresse ungültig (vier Zahlen von 0 bis 255)", "", "", ""},
      {"10.0.0.255", "ABC", "1", true, "", "", "10.0.0.255", "ABC"},
      {"10.0.0.1", "AB-C", "1", true, "", "err:Seriennummer: nur Buchstaben und Ziffern", "", ""},
      {"10.0.0.1", "Ä1", "1", true, "", "err:Seriennummer: nur Buchstaben und Ziffern", "", ""},
      {"10.0.0.1", " ", "12345678", true, "", "err:Seriennummer fehlt", "", ""},
      {"10.0.0.1", "", "12345678", false, "", "", "10.0.0.1", ""},  // camera only: no status wanted
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.ip) + " / " + r.serial);
    // "alt" serves as a marker: it must survive a refusal and be replaced by the trimmed form name
    // after a successful store.
    printer p = newPrinter("alt");
    p.model = "X1C";
    p.haLight = "light.x1c_licht";
    prnForm f = form(r.ip, r.serial, r.code);
    f.stOn = r.stOn;
    // The 2 is the printer's zero-based place in the list. It does not show in these rows because
    // the form has a name; the empty name further down turns it into "Drucker 3".
    prnVerdict v = prnStore(f, 2, p);
    EXPECT_EQ(v.cam, r.cam);
    EXPECT_EQ(v.st, r.st);
    if (!v.ok()) {
      EXPECT_EQ(p.name, "alt") << "refused: nothing stored";
      continue;
    }
    EXPECT_EQ(p.ip, r.ipOut);
    EXPECT_EQ(p.serial, r.serialOut);
    // The expected code goes through the same strip helper, so this checks that the cleaned text
    // is stored, not what strip itself removes.
    EXPECT_EQ(p.code, strip(r.code));
    EXPECT_EQ(p.name, "Werkstatt");
    EXPECT_EQ(p.model, "X1C") << "not on the form";
    EXPECT_EQ(p.haLight, "light.x1c_licht");
  }
  // An empty name takes the printer's number.
  printer p;
  // Address, serial and code are all empty, which is accepted, so the name and the choices set
  // below can be checked without any connection data.
  prnForm f = form("", "", "");
  f.name = "   ";
  f.conn = tv::connChoice::ha, f.imgSrc = tv::picSource::ha, f.camType = tv::camKind::jpeg;
  f.haCam = "camera.x", f.haCover = "image.y_titelbild";
  f.camOn = false, f.coverOn = false;
  ASSERT_TRUE(prnStore(f, 2, p).ok());
  EXPECT_EQ(p.name, "Drucker 3");
  EXPECT_EQ(p.conn, tv::connChoice::ha);
  EXPECT_EQ(p.imgSrc, tv::picSource::ha);
  EXPECT_EQ(p.camType, tv::camKind::jpeg);
  EXPECT_EQ(p.haCam, "camera.x");
  EXPECT_EQ(p.haCover, "image.y_titelbild");
  EXPECT_FALSE(p.camOn);
  // The form switches camera and cover off but leaves this one alone. A store that copied one of
  // the other two switches into stOn would fail here.
  EXPECT_TRUE(p.stOn);
  EXPECT_FALSE(p.coverOn);
}

// prnAdd and prnRemove change the settings and the origins together. Entry i of the origins says
// which printer of the opened list the i-th printer came from, so both must go through these
// functions to stay in step.
TEST(SettingsEdit, PrinterListAddRemoveAndTitle) {
  settings s = twoPrinters();
  s.active = 1;
  prnOrigins o = prnOrigins::of(s);
  // The model is added after the name when there is one, the position counts from one, and the
  // active printer is marked. B has no model, so its name stands alone.
  EXPECT_EQ(prnTitle(s, 0), "A · P1S   (1/2)");
  EXPECT_EQ(prnTitle(s, 1), "B   (2/2, aktiv)");

  // The result is the new printer's index: with two in the list it is 2, and the name counts from
  // one, hence "Drucker 3".
  EXPECT_EQ(prnAdd(s, o), 2);
  EXPECT_EQ(s.prn[2].name, "Drucker 3");
  EXPECT_TRUE(s.prn[2].camOn && s.prn[2].stOn && s.prn[2].coverOn);
  EXPECT_EQ(s.prn[2].conn, tv::connChoice::automatic);
  // -1 marks a printer that was added in the dialog and has no counterpart in the opened list.
  EXPECT_EQ(o.from, (std::vector<int>{0, 1, -1}));

  // Removing one before the active printer keeps the same printer active.
  ASSERT_TRUE(prnRemove(s, o, 0));
  // B was active at index 1. With A gone it sits at index 0, so the index has to follow it down.
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.cur().name, "B");
  // The first entry is dropped but the others are not renumbered: B now stands at 0 and still
  // points to place 1 of the opened list.
  EXPECT_EQ(o.from, (std::vector<int>{1, -1}));
  // Removing one after it changes nothing; removing the active one makes the first active.
  s.active = 1;
  // Index 1 is now the added printer, made active just above. Its -1 goes with it, leaving B's
  // origin alone.
  ASSERT_TRUE(prnRemove(s, o, 1));
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(o.from, (std::vector<int>{1}));
  EXPECT_FALSE(prnRemove(s, o, 0)) << "the last printer stays";
  EXPECT_EQ(s.prn.size(), 1u);
}

// A merge of three states: the settings as opened, the live ones and the dialog's copy. Comparing
// the copy with the opened state tells which values the user really changed; without that base,
// saving would write old values over newer live ones.
TEST(SettingsEdit, SavingKeepsWhatChangedInTheLiveSettingsMeanwhile) {
  const settings opened = twoPrinters();
  settings live = opened, edited = opened;
  // Taken before any edit, while the copy's places still match the opened list.
  prnOrigins o = prnOrigins::of(edited);
  // While the dialog is open, the status brings printer A's new address and the Home Assistant stream its
  // entities; B gets a light entity; the user switches to printer B in the main window.
  live.prn[0].ip = "192.168.1.21";
  live.prn[0].haCover = "image.a_titelbild";
  live.prn[0].haLight = "light.a_licht";
  live.prn[0].model = "P1S Combo";
  live.prn[1].haCam = "camera.b_kamera";
  live.active = 1;
  // Meanwhile the user renames A, types a new address for B, and adds a printer.
  edited.prn[0].name = "A neu";
  edited.prn[1].ip = "192.168.1.99";
  prnAdd(edited, o);

  takePrinters(live, opened, edited, o);
  ASSERT_EQ(live.prn.size(), 3u);
  EXPECT_EQ(live.prn[0].name, "A neu");
  EXPECT_EQ(live.prn[0].ip, "192.168.1.21") << "the dialog did not touch it";
  EXPECT_EQ(live.prn[0].haCover, "image.a_titelbild");
  // Changed on neither side, so it must come through the merge as it was.
  EXPECT_EQ(live.prn[0].haCam, "camera.a_kamera");
  EXPECT_EQ(live.prn[0].haLight, "light.a_licht");
  EXPECT_EQ(live.prn[0].model, "P1S Combo");
  EXPECT_EQ(live.prn[1].ip, "192.168.1.99") << "typed in the dialog";
  // The same printer takes its address from the dialog and its camera entity from the live side,
  // so whole records cannot simply be swapped.
  EXPECT_EQ(live.prn[1].haCam, "camera.b_kamera");
  EXPECT_EQ(live.prn[2].name, "Drucker 3");
  // The copy's active index still equals the opened one, which counts as no choice made in the
  // dialog.
  EXPECT_EQ(live.active, 1) << "the live choice of the active printer stands";
}

// Follows a form that cannot be stored yet through a sign-in and then a save. Typed values live
// only in the form until prnStore accepts them, so the form itself has to be brought up to date
// after the merge.
TEST(SettingsEdit, SignInWhileTheFormIsRefusedLosesNothingAtTheNextSave) {
  const accDev dev{"01S00C000000001", "X1C Werkstatt", "12345678", "True", "X1 Carbon"};
  for (bool added : {false, true}) {
    SCOPED_TRACE(added ? "a printer added in the dialog" : "the first run's printer");
    settings live;
    live.prn = {newPrinter("Mein Drucker")};
    if (added) live = twoPrinters();
    // Copied before the sign-in, so the later save still compares against what the dialog opened
    // with.
    const settings opened = live;
    settings work = opened;
    prnOrigins o = prnOrigins::of(work);
    int idx = added ? prnAdd(work, o) : 0;
    // A serial with a typing error and no access code yet: the form cannot be stored.
    prnForm typed;
    typed.name = work.prn[size_t(idx)].name;
    typed.ip = "192.168.1.50";
    // The hyphen makes prnStore refuse the form, so neither this serial nor the typed address
    // reaches the working copy.
    typed.serial = "01S00C00000000-1";
    ASSERT_FALSE(prnStore(typed, idx, work.prn[size_t(idx)]).ok());

    // The sign-in merges the account's printer into the live settings and into the working copy.
    live.merge({dev});
    // A copy, not a reference: the merge may alter this printer, and formAfterMerge needs its
    // state from before.
    const printer was = work.prn[size_t(idx)];
    size_t n = work.prn.size();
    work.merge({dev});
    // Keeps one origin entry per printer. The difference is 0 when the merge filled a printer
    // already there, and 1 when it appended one.
    o.added(work.prn.size() - n);
    // What the merge changed between the two printer states goes into the form; the rest stays as
    // typed. The serial with the hyphen is therefore replaced, while the address is kept.
    prnForm shown = formAfterMerge(typed, was, work.prn[size_t(idx)]);
    EXPECT_EQ(shown.serial, dev.serial);
    EXPECT_EQ(shown.code, dev.code);
    EXPECT_EQ(shown.name, dev.name);
    EXPECT_EQ(shown.ip, "192.168.1.50") << "typed, and not brought by the sign-in";

    // "Speichern" stores the form as shown.
    ASSERT_TRUE(prnStore(shown, idx, work.prn[size_t(idx)]).ok());
    takePrinters(live, opened, work, o);
    // Looked up by serial because the printer's place in the live list is not part of what is
    // promised here.
    auto p = std::find_if(live.prn.begin(), live.prn.end(), [&](const printer& q) { return q.serial == dev.serial; });
    ASSERT_NE(p, live.prn.end());
    EXPECT_EQ(p->code, dev.code);
    EXPECT_EQ(p->name, dev.name);
    // The form has no model, so this value can only have come through the merge.
    EXPECT_EQ(p->model, dev.model);
    EXPECT_EQ(p->ip, "192.168.1.50");
  }
}

// Each row changes the live settings and the dialog's copy separately, then merges them. The rows
// cover how the active index follows removals and how values stay with their own printer when
// places shift.
TEST(SettingsEdit, SavingAfterRemovalsAndReplacedPrinters) {
  struct row {
    const char* what;
    std::function<void(settings& live)> meanwhile;
    std::function<void(settings& edited, prnOrigins& o)> edit;
    int active;       // expected live active index afterwards
    const char* ip0;  // expected address of the first printer afterwards
    const char* light0;
  } rows[] = {
      {"the dialog chose another active printer", [](settings& l) { l.active = 0; },
       [](settings& e, prnOrigins&) { e.active = 1; }, 1, "192.168.1.20", ""},
      {"the live active printer moved with a removal in the dialog",
       [](settings& l) {
         // C, at index 2, is active. The dialog removes B, C moves down to 1, and the active index
         // must go with it. C's light must not end up on the first printer, whose light is
         // expected empty.
         l.active = 2;
         l.prn[2].haLight = "light.c";
       },
       [](settings& e, prnOrigins& o) { prnRemove(e, o, 1); }, 1, "192.168.1.20", ""},
      {"the live active printer was removed in the dialog", [](settings& l) { l.active = 1; },
       [](settings& e, prnOrigins& o) { prnRemove(e, o, 1); }, 0, "192.168.1.20", ""},
      {"a sign-in filled another serial into that place",
       [](settings& l) {
         l.prn[0].serial = "99X";
         l.prn[0].ip = "10.0.0.9";
         l.prn[0].haLight = "light.x";
       },
       [](settings&, prnOrigins&) {}, 0, "192.168.1.20", ""},
      {"both changed the address: the dialog's value wins",
       [](settings& l) {
         l.prn[0].ip = "10.0.0.9";
         l.prn[0].haLight = "light.a";
       },
       [](settings& e, prnOrigins&) { e.prn[0].ip = "10.0.0.7"; }, 0, "10.0.0.7", "light.a"},
      {"the first printer removed: the second takes its place but keeps its own live values",
       [](settings& l) {
         // After the removal the copy's first printer has origin 1, so it is compared with place 1
         // of the opened and live lists. Matching by position would mix in A's values.
         l.prn[1].haLight = "light.b";
         l.prn[1].ip = "192.168.1.31";
       },
       [](settings& e, prnOrigins& o) { prnRemove(e, o, 0); }, 0, "192.168.1.31", "light.b"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    settings opened = twoPrinters();
    // The third printer leaves room for an active index beyond the one removed.
    opened.prn.push_back(newPrinter("C"));
    settings live = opened, edited = opened;
    prnOrigins o = prnOrigins::of(edited);
    r.meanwhile(live);
    r.edit(edited, o);
    takePrinters(live, opened, edited, o);
    EXPECT_EQ(live.active, r.active);
    EXPECT_EQ(live.prn[0].ip, r.ip0);
    EXPECT_EQ(live.prn[0].haLight, r.light0);
  }
  // One value at a time: the live value stands unless the dialog changed it.
  EXPECT_EQ(keepLive(1, 1, 2), 2);
  // The arguments are the dialog's value, the opened one and the live one. Here 0 differs from the
  // opened 1 and is returned; in the call above both are 1, so the live 2 is.
  EXPECT_EQ(keepLive(0, 1, 2), 0);
}

// Pins the signature text and then checks from both sides what it reacts to. A value added to the
// signature needs a new part in the expected text, an entry in the first list and a higher count.
TEST(SettingsEdit, ConnectionSignatureHoldsTheTwentyConnectionValues) {
  settings s = twoPrinters();
  s.active = 0;
  s.haIn = "http://ha:8123";
  s.token = "tok";
  s.prn[0].haCover = "image.a_titelbild";
  const std::string sig = connSig(s);
  // Empty values keep their place between the bars, three of them here, so the parts still number
  // twenty and a text moving to a neighbouring field alters the signature.
  EXPECT_EQ(sig,
            "0|tok|Global|http://ha:8123|||0||2|192.168.1.20|11111111|01P00A000000001|0|0|camera.a_kamera|0|1|1|1|"
            "image.a_titelbild");
  // Every connection value changes it; names, display options and the light entity do not.
  std::vector<std::function<void(settings&)>> connection{[](settings& x) { x.active = 1; },
                                                         [](settings& x) { x.cur().ip = "1.1.1.1"; },
                                                         [](settings& x) { x.cur().code = "2"; },
                                                         [](settings& x) { x.cur().serial = "S"; },
                                                         [](settings& x) { x.cur().conn = tv::connChoice::home; },
                                                         [](settings& x) { x.cur().camType = tv::camKind::video; },
                                                         [](settings& x) { x.cur().imgSrc = tv::picSource::printer; },
                                                         [](settings& x) { x.cur().haCam = "c"; },
                                                         [](settings& x) { x.haIn = "h"; },
                                                         [](settings& x) { x.haOut = "o"; },
                                                         [](settings& x) { x.haToken = "t"; },
                                                         [](settings& x) { x.haInsecure = true; },
                                                         [](settings& x) { x.ffmpeg = "f"; },
                                                         [](settings& x) { x.videoFps = 15; },
                                                         [](settings& x) { x.cur().camOn = false; },
                                                         [](settings& x) { x.cur().stOn = false; },
                                                         [](settings& x) { x.region = "China"; },
                                                         [](settings& x) { x.token = ""; },
                                                         [](settings& x) { x.cur().coverOn = false; },
                                                         [](settings& x) { x.cur().haCover = ""; }};
  // Guards the list itself: an entry dropped by accident would otherwise go unnoticed, since the
  // loop runs over whatever is there.
  EXPECT_EQ(connection.size(), 20u);
  for (size_t i = 0; i < connection.size(); i++) {
    // A fresh copy for each change, so that one without effect is not hidden by an earlier one.
    settings c = s;
    connection[i](c);
    EXPECT_NE(connSig(c), sig) << "change " << i;
  }
  // The last entry changes B's address while A is active: a printer that is not active has no part
  // in the signature.
  std::vector<std::function<void(settings&)>> other{
      [](settings& x) { x.cur().name = "N"; },     [](settings& x) { x.cur().haLight = "l"; },
      [](settings& x) { x.cur().model = "m"; },    [](settings& x) { x.overlay = tv::overlayMode::detailed; },
      [](settings& x) { x.alpha = 178; },          [](settings& x) { x.fontAdd = 3; },
      [](settings& x) { x.snapDir = "D:\\"; },     [](settings& x) { x.email = "e"; },
      [](settings& x) { x.prn[1].ip = "9.9.9.9"; }};
  for (size_t i = 0; i < other.size(); i++) {
    settings c = s;
    other[i](c);
    EXPECT_EQ(connSig(c), sig) << "change " << i;
  }
}

TEST(SettingsEdit, CyclesRunThroughTheirEntries) {
  EXPECT_EQ(cycleNext(0, 4), 1);
  EXPECT_EQ(cycleNext(3, 4), 0);
  EXPECT_EQ(cycleNext(7, 3), 0) << "an index out of range starts again";
  EXPECT_EQ(alphaIndex(204), 2);
  EXPECT_EQ(alphaIndex(180), 0) << "a stored opacity that is no entry shows the first";
  EXPECT_EQ(regionIndex("China"), 1);
  EXPECT_EQ(regionIndex("Global"), 0);
  // Turns: off, 10, 20, 30, 60 s and round again; a time stored by hand shows and goes to the next choice.
  std::string seen = turnText(0);
  // Ends only when the choice comes back to 0, so a cycle that never returned there would hang the
  // test. The steps are 0, 10, 20, 30, 60 and 0 again, each shown once.
  for (int t = turnChoiceNext(0); t != 0; t = turnChoiceNext(t)) seen += "," + turnText(t);
  EXPECT_EQ(seen, "aus,10 s,20 s,30 s,60 s");
  EXPECT_EQ(turnText(45), "45 s");
  // A time that is no entry goes on to the next larger choice, 45 to 60; one beyond the last, such
  // as the 600 below, wraps round to off.
  EXPECT_EQ(turnChoiceNext(45), 60);
  EXPECT_EQ(turnChoiceNext(600), 0);
}

TEST(SettingsView, ConnectionTestLines) {
  struct row {
    const char *result, *text;
    argb colour;
  } rows[] = {
      {"ok:Bild empfangen (34 KB)", "✓  Kamera: Bild empfangen (34 KB)", col::green},
      {"warn:Verbunden, aber kein Bild in 8 s", "!  Kamera: Verbunden, aber kein Bild in 8 s", col::amber},
      {"err:Login abgelehnt (Code 5) - Access Code pruefen",
       "✗  Kamera: Login abgelehnt (Code 5) - Access Code pruefen", col::red},
      {"odd:text: with colon", "✗  Kamera: text: with colon", col::red},
      {"nocolon", "✗  Kamera: ", col::red},
      {"", "", col::muted},
  };
  for (const auto& r : rows) {
    // The part before the first colon picks mark and colour, the rest is shown as it is, further
    // colons included. An unknown kind or a missing colon counts as a failure, while an empty
    // result gives an empty line without the label.
    shownText t = probeLine("Kamera", r.result);
    EXPECT_EQ(t.text, r.text);
    EXPECT_EQ(t.colour, r.colour) << r.result;
  }
  std::string cam, st;
  // Split at the first two bars only, so that a message may contain bars of its own.
  ASSERT_TRUE(probeResults("PROBE|ok:Bild|err:Abo abgelehnt | mehr", cam, st));
  EXPECT_EQ(cam, "ok:Bild");
  EXPECT_EQ(st, "err:Abo abgelehnt | mehr") << "the rest, with its bars";
  // Two empty parts are still two parts and are accepted; the camera text left from the call above
  // must be cleared.
  ASSERT_TRUE(probeResults("PROBE||", cam, st));
  EXPECT_EQ(cam, "");
  EXPECT_FALSE(probeResults("PROBE|ok:x", cam, st)) << "two parts only";
  EXPECT_FALSE(probeResults("ERR|x|y", cam, st));
}

TEST(SettingsView, AccountAndFfmpegTexts) {
  settings s;
  EXPECT_EQ(accountText(s, false).colour, col::muted);
  // Compares just the first 16 characters, the length of "Nicht angemeldet", leaving the rest of
  // the text free to change.
  EXPECT_EQ(accountText(s, true).text.substr(0, 16), "Nicht angemeldet");
  // The token alone makes the account count as signed in; the e-mail set later only replaces "per
  // Token" in the text.
  s.token = "t";
  EXPECT_EQ(accountText(s, false).text, "Angemeldet (per Token)\nStatus von unterwegs für alle Konto-Drucker");
  s.email = "jo@example.com";
  EXPECT_EQ(accountText(s, false).text, "Angemeldet: jo@example.com\nStatus von unterwegs für alle Konto-Drucker");
  EXPECT_EQ(accountText(s, false).colour, col::green);
  // The flag turns the colour from green to amber although token and e-mail are unchanged.
  EXPECT_EQ(accountText(s, true).colour, col::amber);
  EXPECT_EQ(ffText("C:\\ff\\ffmpeg.exe").text, "✓  gefunden: C:\\ff\\ffmpeg.exe");
  EXPECT_EQ(ffText("").colour, col::muted);
}

TEST(SettingsView, EntityListChoiceAndCoverGuess) {
  entityList l;
  for (const char* line : {"CAM|camera.p1s_kamera|P1S Kamera", "CAM|camera.x1c_camera|", "IMG|image.x_titelbild|Titel",
                           "IMG|image.a1_camera|A1 Bild", "IMG|image.p1s_cover_image|P1S Titelbild", "CAM|kaputt",
                           "HAOK|http://ha:8123|2", "DONE"})
    l.addLine(line);
  // Two complete CAM lines and image.a1_camera make three. "CAM|kaputt" lacks its third part and
  // is dropped, whereas an empty third part, as with camera.x1c_camera, is accepted.
  ASSERT_EQ(l.cams.size(), 3u);
  EXPECT_EQ(l.cams[1], (std::pair<std::string, std::string>{"camera.x1c_camera", "camera.x1c_camera"}))
      << "no name: the id";
  EXPECT_EQ(l.cams[2].first, "image.a1_camera") << "an image entity that carries the camera picture";
  // image.a1_camera is listed here as well as among the cameras, so it counts in both numbers of
  // the text checked next.
  EXPECT_EQ(l.imgs.size(), 3u);
  EXPECT_EQ(l.okText("http://ha:8123"), "✓  Verbunden über http://ha:8123 – 3 Kamera(s), 3 Bild(er)");

  EXPECT_EQ(entityList::label(l.cams, "camera.p1s_kamera", "– keine –"), "P1S Kamera (camera.p1s_kamera)");
  // A chosen entity missing from the list still shows by its id, so a stored choice does not look
  // like none.
  EXPECT_EQ(entityList::label(l.cams, "camera.other", "– keine –"), "camera.other");
  EXPECT_EQ(entityList::label(l.cams, "", "– keine –"), "– keine –");

  // none → first → … → last → none; a choice not listed jumps to the first.
  std::vector<std::pair<std::string, std::string>> two{{"camera.a", "A"}, {"camera.b", "B"}};
  EXPECT_EQ(cycleEntity(two, ""), "camera.a");
  EXPECT_EQ(cycleEntity(two, "camera.a"), "camera.b");
  EXPECT_EQ(cycleEntity(two, "camera.b"), "");
  EXPECT_EQ(cycleEntity(two, "camera.gone"), "camera.a");
  EXPECT_EQ(cycleEntity({}, "camera.kept"), "camera.kept") << "nothing loaded: the choice stays";

  // The cover image that belongs to the chosen camera, else the first cover image.
  entityList c;
  c.addLine("IMG|image.x_titelbild|X");
  c.addLine("IMG|image.werkstatt_p1s_cover_image|P1S");
  // Camera and image share "werkstatt_p1s". The matching image was added second on purpose, so a
  // guess that merely took the first would fail.
  EXPECT_EQ(c.coverGuess("camera.werkstatt_p1s_camera"), "image.werkstatt_p1s_cover_image");
  EXPECT_EQ(c.coverGuess(""), "image.x_titelbild");
  // No image shares a name with this camera, so the first one is taken; with no images at all, as
  // below, the guess is empty.
  EXPECT_EQ(c.coverGuess("camera.andere_kamera"), "image.x_titelbild");
  EXPECT_EQ(entityList{}.coverGuess("camera.a_camera"), "");
}

TEST(SettingsView, ProjectLink) {
  // The https scheme, the fragment and the slash before it are left out of the text.
  EXPECT_EQ(projectLinkText("https://github.com/tarvolin/tarvolin/#readme"),
            "Projektseite: github.com/tarvolin/tarvolin");
  // An http scheme stays visible; only the closing slash goes.
  EXPECT_EQ(projectLinkText("http://example.org/x/"), "Projektseite: http://example.org/x");
}
