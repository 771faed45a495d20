// The other watched printers at a glance: their lines in the tray's tooltip and in the title's printer
// menu, decided without a window.
#pragma once

#include <string>
#include <vector>

#include "engine/fleet.h"

namespace tv {

// The shell keeps a tray tooltip of 128 UTF-16 units with its terminating zero.
inline constexpr size_t trayTipMax = 127;

// "Druckt 42 %", "Bereit", or "–" before the first status.
std::string glanceState(const glance& g);
// The tray tooltip: the active printer's as it is, then one line per other printer ("P2: Druckt 42 %")
// while the whole stays within limit; the first line that does not fit ends the list.
std::string fleetTip(const std::string& activeTip, const std::vector<glance>& all, size_t limit = trayTipMax);
// Turns in the single view: a printer is shown at least this long, whatever the setting says.
inline constexpr int turnLeast = 5;
// The printer the single view shows next in turn: the next printing one after the active printer in the
// list (printing, paused or preparing: a job runs), round to the start; -1 when no other one prints.
int turnNext(const settings& s, const std::vector<glance>& all);
// The length of UTF-8 text in UTF-16 units.
size_t u16Length(const std::string& text);

}  // namespace tv
