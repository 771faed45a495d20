// The help dialog with its two pages and the scrolling changelog.
#include <algorithm>
#include <string_view>

#include "platform/win/win32.h"
#include "ui/dialog.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"
#include "view/settingsview.h"

namespace tv {

namespace {

// Builds two dialogs from constant tables: a two-page help window and a changelog that can be
// opened from it. Layout runs top down: each step takes a y position, adds widgets there and hands
// back the y below them, so the final y settles the footer and the window height. Two shared
// pointers hold the open dialogs; showing brings a living dialog to the front instead of building
// another, and closing empties the pointer before the dialog is told to close. The changelog can
// be owned by the help window, so closing help closes the changelog first.
constexpr std::string_view projectUrl = "https://github.com/tarvolin/tarvolin#readme";
// TV_VERSION has to be a macro holding a string literal, because it is joined to the "v" by
// literal concatenation: "2.0" gives "v2.0".
constexpr std::string_view version = "v" TV_VERSION;

// One help row: the title goes in the left column, the text wraps in the right one. Both point at
// string literals, so nothing is owned or freed.
struct helpEntry {
  const char *title, *text;
};

// Upper section of page 0. Rows appear in table order, and a longer title needs no layout change
// because helpPage measures the titles.
constexpr helpEntry setupItems[] = {
    {"Am einfachsten",
     "Einstellungen › Konten & Dienste › Bambu-Konto › Anmelden. Alle Drucker des Kontos werden übernommen, die IP "
     "kommt aus dem ersten Status."},
    {"Am Drucker",
     "„LAN Mode Liveview“ einschalten, sonst kein Kamerabild (Bezeichnung je nach Firmware/Sprache leicht anders). "
     "Developer Mode ist zum Zuschauen nicht nötig."},
    {"Ohne Konto",
     "Einstellungen › Drucker: IP-Adresse, Access Code und Seriennummer eintragen, dann „Verbindung testen“. Läuft "
     "dann nur im Heimnetz."},
    {"H2D, X1, P2S",
     "Bild kommt als Videostream – dafür ffmpeg.exe angeben (Konten & Dienste). Status im Heimnetz nur mit „LAN "
     "Only“ + Developer Mode am Drucker, sonst über die Cloud."},
};
// Lower section of page 0; the keys named here are plain text, so they must be kept in step with
// the key handling by hand.
constexpr helpEntry useItems[] = {
    {"Drucker wechseln",
     "Klick auf den Druckernamen oben links – dort auch „Drucker verwalten“. Kamera, Status und Druckobjekt sind pro "
     "Drucker einstellbar."},
    {"Verschieben", "an der Leiste oder direkt am Bild ziehen"},
    {"Größe", "am Rand ziehen (Seitenverhältnis bleibt, abschaltbar) oder Rechtsklick › Größe"},
    {"Rechtsklick", "aufs Bild öffnet das Menü mit allen Funktionen"},
    {"Tasten",
     "S Snapshot · O Overlay · L Licht · T Vordergrund · 1/2/3 Größe · F1 Hilfe · F2 Einstellungen · F5 neu "
     "verbinden · F11 Vollbild (Esc beendet es)"},
    {"Position", "Größe und Platz werden gespeichert"},
};
// Upper section of page 1. It shares its title column width with noteItems, so a long title in
// either table narrows the text of both.
constexpr helpEntry viewItems[] = {
    {"Punkte links",
     "1. Punkt Kamera, 2. Punkt Druckstatus (Heimnetz, Home Assistant oder Cloud): grün läuft · gelb verbindet · rot "
     "Fehler · grau aus (Maus drauf = Details)"},
    {"Overlay",
     "Kompakt: Fortschritt, Restzeit, Fertig-Uhrzeit. Ausführlich: dazu Auftrag, Schicht, Temperaturen, Tempo, "
     "aktives Filament und alle AMS-Slots mit Farbe"},
    {"Taskleiste",
     "Fortschrittsbalken im Taskleisten-Symbol (grün druckt, gelb pausiert, rot abgebrochen), Prozent im "
     "Fenstertitel, Fertig-Uhrzeit im Tooltip des Infobereichs"},
    {"Bild",
     "Knopf mit dem Bild oben (oder Rechtsklick): schaltet zwischen Kamerabild und Druckobjekt um. Grün = "
     "Druckobjekt ist gewählt."},
    {"Licht",
     "Glühbirne oben oder Taste L: schaltet die Druckerbeleuchtung – im Heimnetz direkt, sonst über Home Assistant"},
    {"Meldungen",
     "Fenster unten rechts mit Bild des Druckobjekts bei Druckende, Pause (z. B. Filament leer) und Abbruch – mit "
     "Ton, wenn gewünscht"},
    {"Snapshot", "speichert das Originalbild der Kamera (ohne Overlay) als JPG"},
    {"Druckobjekt",
     "Kommt kein Kamerabild (unterwegs, Kamera aus, Störung), zeigt Tarvolin das Bild des Druckobjekts: Titelbild "
     "aus Home Assistant, sonst vom letzten Auftrag in der Bambu-Cloud. Oben links steht, woher es kommt."},
};
// Lower section of page 1.
constexpr helpEntry noteItems[] = {
    {"Bambu Studio",
     "Solange Bambu Studio läuft, trennt Tarvolin alle Verbindungen und verbindet sich danach von selbst wieder "
     "(abschaltbar unter Anzeige & Fenster)"},
    {"Unterwegs",
     "Bild und Status kommen über Home Assistant (wenn eingerichtet), sonst der Status über die Bambu-Cloud – oben "
     "links steht, woher. Das Heimnetz wird dann nur noch einmal pro Minute probiert."},
    {"Bildrate",
     "Der A1 liefert Einzelbilder, kein flüssiges Video. Ohne laufenden Druck kommt manchmal gar kein Bild – "
     "Tarvolin versucht es dann automatisch weiter."},
    {"Protokoll",
     "Kamera und Status nutzen die von der Community dokumentierte LAN-Schnittstelle. Bambu Lab unterstützt sie "
     "offiziell nicht; ein Firmware-Update kann sie ändern."},
    {"Sicherheit",
     "Passwort wird nie gespeichert. Access Codes, Bambu- und HA-Token liegen mit Windows (DPAPI) verschlüsselt in "
     "der INI. Drucker-Ports bitte nicht ins Internet freigeben – dafür ist der Weg über Home Assistant da."},
};

struct changelogEntry {
  // The bar is the separator and has no escape, so an item's own text cannot contain one.
  const char *version, *date, *items;  // items separated by "|"
};

// Newest first.
constexpr changelogEntry changelogEntries[] = {
    {"2.0", "21.11.2026",
     "Von Grund auf neu gebaut: eine einzige Programmdatei mit eigenem Symbol, ohne Hilfsskripte|"
     "Drucker, Zugangsdaten und Einstellungen aus 1.x werden übernommen (gleiche Tarvolin.ini)|"
     "Scharfe Darstellung bei Bildschirm-Skalierung (125 %, 150 % …)|"
     "Schriftgröße gilt sofort überall, dunkle Tooltips, Changelog zum Rollen|"
     "Hilfe: Link zur Projektseite, Taste L in der Tastenübersicht"},
    {"1.7", "22.10.2026",
     "Pause, solange Bambu Studio läuft: alle Verbindungen getrennt, danach automatisch wieder verbunden "
     "(abschaltbar)"},
    {"1.6.1", "22.10.2026",
     "Fix: Videostream (H2D, X1, P2S) mit aktuellem ffmpeg – Zertifikat des Druckers wird akzeptiert"},
    {"1.6", "22.10.2026",
     "Umschalter Kamerabild / Druckobjekt (Knopf oben und Rechtsklick-Menü)|"
     "Status-Helfer schonender: kompletter Status höchstens alle 5 Minuten angefordert, bei Verbindungsfehlern "
     "wachsende Wartezeit bis 1 Minute"},
    {"1.5", "22.10.2026",
     "Druckstatus über Home Assistant (ha-bambulab) – Reihenfolge Heimnetz, Home Assistant, Bambu-Cloud; neue "
     "Status-Quelle „Nur Home Assistant“|"
     "HA-Kamera, Titelbild und Licht werden über die Seriennummer automatisch gefunden|"
     "Unterwegs: Heimnetz-Versuche nur noch einmal pro Minute, klarere Anzeige|"
     "Fortschrittsbalken im Taskleisten-Symbol|"
     "Meldungsfenster mit Bild des Druckobjekts|"
     "Druckerlicht an/aus (Glühbirne oben, Taste L)|"
     "Ausführliches Overlay: alle AMS-Slots mit Farbe und Material"},
    {"1.4", "22.10.2026",
     "Kamerabild und Druckstatus an/aus jetzt pro Drucker (Einstellungen › Drucker)|"
     "Kein Kamerabild? Dann erscheint das Bild des Druckobjekts – aus Home Assistant (Titelbild) oder vom letzten "
     "Cloud-Auftrag|"
     "Home Assistant: Bild-Entitäten werden mit geladen, Titelbild wird automatisch vorgeschlagen|"
     "Home Assistant: A1/P1-Kamera auch als Bild-Entität (ha-bambulab-Option) nutzbar"},
    {"1.3", "22.10.2026",
     "Fix: Bambu-Konto mit nur einem Drucker meldete „keine Drucker gefunden“|"
     "Fix: Absturz „Duplicate function name“ beim Start|"
     "Schriftgröße einstellbar (Standard bis +3 px), Vorgabe +1 px|"
     "Genauere Meldung, falls Bambu keine Drucker liefert"},
    {"1.2", "22.10.2026",
     "Mehrere Drucker: Profile anlegen, Wechsel per Klick auf den Namen oben links|"
     "Pro Drucker einstellbar: Status-Quelle, Bildquelle, Kameratyp, Home-Assistant-Kamera|"
     "Bambu-Anmeldung übernimmt alle Drucker des Kontos|"
     "Kamerabild über Home Assistant – auch unterwegs, mit Adresse fürs Heimnetz und für unterwegs|"
     "H2D, X1, P2S: Videostream über ffmpeg, automatische Erkennung des Kameratyps|"
     "H2D: beide Düsen im Overlay, AMS-Nummer bei mehreren AMS, Hinweis bei ausgeschaltetem Liveview"},
    {"1.1", "22.10.2026",
     "Anmeldung mit dem Bambu-Konto (E-Mail-Code, Authenticator-App oder Token aus dem Browser)|"
     "Seriennummer und Access Code kommen aus dem Konto, die Drucker-IP aus dem Status – nichts mehr abtippen|"
     "Druckstatus und Meldungen auch unterwegs über die Bambu-Cloud, im Heimnetz weiter direkt vom Drucker|"
     "Automatische Umschaltung Heimnetz/Cloud, Plakette „Cloud“ im Bild|"
     "Einstellungen mit zwei Reitern, Hinweis bei abgelaufener Anmeldung"},
    {"1.0", "22.10.2026",
     "Live-Bild des Bambu A1 im kleinen, frei skalierbaren Fenster ohne Windows-Rahmen|"
     "Druckstatus als Overlay (kompakt / ausführlich): Fortschritt, Restzeit, Fertig-Uhrzeit, Schicht, Temperaturen, "
     "Tempo, Filament mit Farbe|"
     "Meldung im Infobereich bei Druckende, Pause und Abbruch, optional mit Ton|"
     "Snapshot per Klick oder Taste S|"
     "Immer im Vordergrund, Deckkraft, Minimieren in den Infobereich, Größen-Vorgaben|"
     "Position und Größe werden gemerkt, Seitenverhältnis bleibt beim Ziehen|"
     "Einstellungen mit Verbindungstest, Access Code verschlüsselt gespeichert|"
     "Comic-TV-Icon, Hilfe und Changelog"},
};

// Null until first shown and again after closing. A pointer may also still be set for a dialog
// that is no longer alive, so users test both before touching it.
std::shared_ptr<dialog> helpDialog, changelogDialog;

// Decoded on the first call and kept for the life of the process; the object is never deleted. A
// failed decode is kept too, as an empty picture, and is not tried again.
const gimg& helpIcon() {
  static auto* img = new gimg(loadImage(icoPNG()));
  return *img;
}

// Lays out one row and returns the y of the next. The wrapped text alone decides the advance: text
// 30 high moves the next row down by 36, whatever the title needs.
double helpItem(dialog& d, const helpEntry& e, double y, double titleW) {
  d.label(e.title, 20, y, titleW, 18, col::text, 11.3, bold, 0);
  // Size 11.3 and bold must match what helpPage measures, or titles could outgrow their column.
  const double x = 24 + titleW;
  // The text starts 4 units after the title column and stops 20 short of the dialog's right edge.
  // With titleW 108 and d.w 560, x is 132 and the text gets 408.
  return y + 6 + d.wrapLbl(e.text, col::muted, regular, 0, x, y + 1, d.w - 20 - x, 11.3).h;
}

// Fills one tab page with two titled sections and returns the y below its last row, which helpShow
// needs to place the footer.
double helpPage(dialog& d, int page, const char* first, std::span<const helpEntry> a, const char* second,
                std::span<const helpEntry> b) {
  // The titles' column is as wide as its widest title needs in the font at hand.
  double titleW = 108;
  // Both tables are measured before any row is placed, so the two sections line up. 108 is the
  // minimum: a widest title of 90 leaves it at 108, one of 120 makes it 126.
  for (auto list : {a, b})
    for (const auto& e : list) titleW = std::max(titleW, double(textW(e.title, bold, 11.3)) + 6);
  // Set before any widget is added, so that everything below lands on this page. The caller has to
  // reset it afterwards.
  d.newWidgetPage = page;
  // Both pages start at 112, the same value helpShow gives scrollFrom; change them together.
  double y = d.section(first, 112);
  for (const auto& e : a) y = helpItem(d, e, y, titleW);
  y = d.section(second, y);
  for (const auto& e : b) y = helpItem(d, e, y, titleW);
  return y;
}

void changelogClose() {
  // Moving the pointer out first makes a nested or repeated call find null and do nothing, while
  // the local d keeps the dialog alive until close() returns.
  if (auto d = std::move(changelogDialog)) d->close();
}

// Opens the changelog, or raises the one already open. A leftover pointer to a dead dialog is
// simply replaced further down.
void changelogShow() {
  if (changelogDialog && changelogDialog->alive()) return changelogDialog->toFront();
  auto d = newDialog("Changelog", 440);
  double y = d->head("Changelog");
  d->scrollFrom = 51;  // everything between the title row and the button scrolls
  for (const auto& e : changelogEntries) {
    y = d->section("Version " + std::string(e.version) + "  ·  " + e.date, y);
    std::string_view items = e.items;
    // Splits at each bar: "A|B" gives "A", then "B". The last item has no bar, so find returns
    // npos, substr takes the whole rest and items becomes empty, which ends the loop. A trailing
    // bar adds no blank bullet; two bars in a row would.
    while (!items.empty()) {
      size_t bar = items.find('|');
      std::string_view item = items.substr(0, bar);
      items = bar == std::string_view::npos ? std::string_view() : items.substr(bar + 1);
      d->label("•", 24, y, 12, 18, col::green, 12, bold, 0);
      // The wrapped height moves y on, so a long item pushes the following ones down. Left edge 40
      // plus width 380 leaves a margin of 20 in the 440 wide dialog.
      y += d->wrapLbl(item, col::text, regular, 0, 40, y + 1, 380, 12).h + 3;
    }
  }
  y += 16;
  // Ends 8 above the button, which therefore stays put while the entries scroll.
  d->scrollEnd = y - 8;
  d->pill("ok", "Schließen", 165, y, 110, 28, col::green);
  // Captures nothing: a captured d would make the dialog hold a reference to itself and never be
  // released.
  d->onClick = [](const std::string& id) {
    if (id == "ok") changelogClose();
  };
  d->onOK = d->onClose = changelogClose;
  // Stored so that the dialog outlives this function and changelogClose can find it.
  changelogDialog = d;
  // Owned by the help window when that is open, otherwise by the main window. The height leaves 18
  // units under the button, which is 28 high.
  d->show(helpDialog && helpDialog->alive() ? helpDialog->hwnd : mainWnd, y + 46);
}

}  // namespace

void helpShow() {
  if (helpDialog && helpDialog->alive()) return helpDialog->toFront();
  showOwner();
  auto d = newDialog("Hilfe", 560);
  d->add(widget{.x = 20, .y = 16, .w = 48, .h = 48},
         [](canvas& c, const widget& t, bool) { c.imageFit(&helpIcon(), t.x, t.y, t.w, t.h, 0); });
  d->label("Tarvolin", 80, 16, 260, 28, col::text, 20, bold, 0);
  d->label("Live-Bild und Druckstatus für Bambu-Lab-Drucker", 80, 44, 330, 18, col::muted, 12, regular, 0);
  // The painter takes its position and text from the widget it is handed, so it needs no captures.
  d->add(widget{.x = 456, .y = 24, .w = 50, .h = 22, .text = std::string(version)},
         [](canvas& c, const widget& t, bool) {
           c.rrect(col::green, t.x, t.y, t.w, t.h, 4);
           c.text(t.text, bold, col::white, 1, 1, 12, t.x, t.y, t.w, t.h);
         });
  d->closeX();
  d->hline(20, 74, 520, col::green).h = 2;
  static constexpr const char* names[] = {"Einrichtung & Bedienung", "Anzeige & Hinweise"};
  // Left edges and widths of the tabs, in the order of names: the first ends at 210, the second
  // starts at 214.
  static constexpr double xs[] = {20, 214}, ws[] = {190, 170};
  d->tabs(names, xs, 84, ws);
  // The page numbers 0 and 1 follow the order of the tab names. Both pages are built up front,
  // since the window's size depends on the longer one.
  double y0 = helpPage(*d, 0, "Einrichtung", setupItems, "Bedienung", useItems);
  double y1 = helpPage(*d, 1, "Anzeige", viewItems, "Gut zu wissen", noteItems);
  // Back to -1 before the footer is added; otherwise the footer would belong to page 1 alone.
  d->newWidgetPage = -1;
  // Y is the bottom of the longer page, so the footer clears both, and F is where its text lines
  // begin. Page ends of 450 and 500 give Y 500 and F 564; the closing button then spans 632 to 660
  // in a window 678 high.
  const double Y = std::max(y0, y1), F = Y + 64;
  d->scrollFrom = 112;  // the pages scroll between the tab row and the footer when they do not fit
  // Stops 8 above the changelog button, keeping the whole footer out of the scrolled area.
  d->scrollEnd = Y + 4;
  d->pill("log", "Changelog – was ist neu?", 170, Y + 12, 220, 28, col::button2);
  d->hline(20, Y + 54, 520, col::line);
  d->label("Ein privates Projekt – nicht von Bambu Lab und von Bambu Lab nicht unterstützt.", 20, F, 520, 17,
           col::muted, 11.3, italic, 1);
  d->label("Dank an die Community und an ha-bambulab für ihre Vorarbeit.", 20, F + 17, 520, 17, col::muted, 11.3,
           italic, 1);
  // The text shown and the address opened on a click both come from projectUrl, so they cannot
  // drift apart.
  d->link("page", projectLinkText(projectUrl), 20, F + 38, 520, 20, 1);
  d->pill("ok", "Alles klar", 225, F + 68, 110, 28, col::green);
  // The ids must match those given to the pills and the link above; an unknown id is ignored.
  d->onClick = [](const std::string& id) {
    if (id == "log") changelogShow();
    else if (id == "page") shellOpen(projectUrl);
    else if (id == "ok") helpClose();
  };
  d->onOK = d->onClose = helpClose;
  helpDialog = d;
  d->show(mainWnd, F + 114);
}

// Closes both windows, the changelog first because help may own it. Calling it with nothing open
// does nothing.
void helpClose() {
  changelogClose();
  // Emptied before closing, as in changelogClose, so that coming back here through onClose is
  // harmless.
  if (auto d = std::move(helpDialog)) d->close();
}

}  // namespace tv
