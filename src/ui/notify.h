// The printer's state outside the main window's client area: the window title, the tray icon's tooltip
// and balloons, the taskbar button's progress, and the notification with its sound and notice.
// User-interface thread only.
#pragma once

#include <string>
#include <utility>

#include "view/geom.h"

namespace tv {

// Title, tray tooltip and taskbar progress from the engine's status, then a repaint.
void titleUpdate();
// Sends the taskbar progress when it changed (nothing while the taskbar button is not there).
void taskbarUpdate();
// The next taskbarUpdate sends again (a new taskbar button, the window shown again).
void taskbarForget();
// Adds the tray icon with the current tooltip (at start, and again when the shell restarted).
void trayIconAdd();
void trayIconRemove();
// The tray icon is there: hiding to the tray leaves a way back.
bool trayIconShown();
// A balloon from the tray icon; the tooltip stays.
void trayBalloon(const std::string& title, const std::string& text);
// A job's end, abort or pause: pop-up, sound and notice, unless the user switched notifications off.
void notify(const std::string& title, const std::string& text, argb colour);
// The same for a printer that is not shown: the pop-up names it, and a click on it shows that printer.
void notifyPrinter(const std::string& serial, const std::string& name, const std::string& title,
                   const std::string& text, argb colour);

// The tray icon's tooltip as last sent, and the taskbar progress (state, value) as last sent.
const std::string& trayTip();
std::pair<int, int> taskbarLast();

}  // namespace tv
