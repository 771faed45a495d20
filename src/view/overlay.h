// The printer's status as the window shows it, decided without a window: state words and colours, the
// time texts, filament colours, the lines of the status overlay with its AMS chips, and what the window
// title, the tray tooltip and the taskbar button say.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/values.h"
#include "settings/settings.h"
#include "view/geom.h"

namespace tv {

struct engine;

// The state word and colour of a printer state ("st"); whether a job is under way is engine::isActive.
struct stateShow {
  std::string word;
  argb colour = col::muted;
};
stateShow stateInfo(std::string_view st);
// "1" … "4": the speed profile's name; anything else "".
std::string speedText(std::string_view spd);

// 45 → "45 min", 125 → "2 h 05 min".
std::string durText(int64_t minutes);
// The local clock time `minutes` after `now`: "07:45" today, "morgen 07:45" tomorrow, else "03.11. 07:45";
// "" when that moment cannot be a finish time (not finite, or beyond etaMaxMinutes: a peer's nonsense)
// or cannot be represented.
std::string etaText(double minutes, std::time_t now);
std::string etaText(double minutes);  // from the current time
inline constexpr double etaMaxMinutes = 100.0 * 366 * 24 * 60;
// A time value of the status ("rem") as minutes: 0 when it is no number, possibly huge or infinite.
double minutesOf(const std::string& text);

// The colour of the printer's "RRGGBB…" text, always opaque; 0 when the text does not begin with six
// hexadecimal digits.
argb colorFromBambu(std::string_view text);

// A status older than this is shown as stale (grey, "(veraltet)") and no longer drives the taskbar.
inline constexpr duration stStaleAfter = std::chrono::seconds(120);

// The names of the overlay modes, by their number.
inline constexpr const char* overlayModeNames[] = {"Aus", "Kompakt", "Ausführlich"};

// The overlay's texts and colours for one mode.
struct overlayView {
  bool haveSt = false;
  std::string errBadge;      // without a status: "Status: " + the status connection's error, or ""
  std::string word;          // state word
  argb colour = col::muted;  // state colour, grey when stale
  bool active = false;
  bool stale = false;
  std::string line;       // the main line (with the layers in the detailed mode)
  std::string job;        // detailed row 1: the job name or "–"
  std::string temps;      // detailed row 3, left
  bool filament = false;  // type or colour of the filament in use is known
  std::string fil;        // detailed row 3, right
  argb filColour = 0;
  std::string amsl;
  int progress = 0;  // 0 … 100
};
overlayView overlayFor(const engine& e, overlayMode mode, std::time_t wallNow);

// Height of the overlay band at the bottom of the picture area.
inline double overlayBand(overlayMode mode, bool ams, double s) {
  return mode == overlayMode::compact ? 26 * s : 8 * s + 3 * s + 20 * s * (ams ? 4 : 3);
}

// One chip of the AMS row: its left edge, the label beside it, the fill (0: ring only) and whether the
// slot is in use (bold label, green ring).
struct amsChip {
  double x = 0;
  std::string label;
  argb fill = 0;
  bool active = false;
  double labelW = 0;
};
using measureFn = std::function<double(std::string_view text, bool bold)>;
// The chips of an "amsl" list laid out from x within width; chips that do not fit are left out from the
// first one that does not fit. measure gives a label's width at the row's font size.
std::vector<amsChip> amsChips(std::string_view amsl, double x, double width, double s, const measureFn& measure);

// What the title, the tray tooltip and the taskbar button show.
// Taskbar progress states (the system's values): none, indeterminate, normal (green), error (red), paused (yellow).
enum taskbarState { tbNone = 0, tbIndeterminate = 1, tbNormal = 2, tbError = 4, tbPaused = 8 };
struct titleView {
  std::string title;
  std::string tip;
  int tbState = tbNone;
  int tbValue = 0;  // 0 … 100, sent only for the normal, error and paused states
};
titleView titleFor(const engine& e, std::time_t wallNow);

}  // namespace tv
