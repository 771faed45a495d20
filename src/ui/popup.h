// The notification pop-up in the bottom right corner of the screen and the tooltip window of the main
// window's title bar. User-interface thread only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core/values.h"
#include "ui/gfx.h"

namespace tv {

// Registers the window classes "TarvolinPop" and "TarvolinTip".
void popupInit();

// Shows the pop-up without taking the focus; one that comes while another is open waits for it to go.
// A click on the pop-up of a printer that is not shown (its serial given) shows that printer.
void popupShow(const std::string& title, const std::string& text, argb colour, const std::string& serial = "");
// Closes the pop-up and forgets the ones that wait.
void popupClose();
// Shows the next waiting pop-up when none is open.
void popupNext();
// Once a second: a pop-up shown more than 15 s ago goes.
void popupTick();
void paintPop(canvas& c, double w, double h);
// The pop-up's footer ("name  ·  12:34  ·  Klick öffnet Tarvolin") and its type size for the room it has:
// shrunk like a dialog's label, then the printer's name shortened, so that the clock and the hint stay whole.
struct popText {
  std::string text;
  double px = 0;
};
popText popFooter(std::string_view name, std::string_view clock, double room);
inline constexpr double titlePx = 15, textPx = 12, footPx = 10.5;
HWND popupWindow();
inline constexpr duration popupFor = std::chrono::seconds(15);

// The element under the mouse ("" on clicks and when the mouse leaves); a new one hides the tooltip.
void tipTrack(std::string_view id);
// Every 100 ms: shows the tooltip after the hover delay and follows changes of its text.
void tipTimer();
void tipHide();
// An element is under the mouse (the tooltip may still come or change).
bool tipTracking();
HWND tipWindow();
const std::string& tipText();
inline constexpr duration tipDelay = std::chrono::milliseconds(600);

}  // namespace tv
