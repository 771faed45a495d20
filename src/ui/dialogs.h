// The dialogs as the main window, the message loop and the start-up reach them.
#pragma once

#include <windows.h>

#include <vector>

#include "settings/settings.h"

namespace tv {

// At start, before any dialog: the dialogs' window class and the entry fields' brush.
void dlgInit();
// Settings: page 0..2 opens that tab; -1 brings an open dialog to the front without changing its tab
// (a closed one opens on the first).
void settingsShow(int page);
// Ends the settings dialog with its test workers and the sign-in dialog, without saving.
void settingsDestroy();
// Once a second, whether the dialog is open or not.
void settingsTick();
// For the sign-in dialog: an open settings dialog takes the account's printers into its working copy
// and the region choice (0 "Europa / USA", 1 "China"), and refreshes its account text.
void settingsAccountMerged(const std::vector<accDev>& devices, int regionIdx);
// For the sign-in dialog: the open settings dialog's window and its region choice; none and -1 when
// it is closed.
HWND settingsWindow();
int settingsRegion();
// Keyboard handling of the dialogs' edit fields; true when the message was consumed.
bool dlgMessage(MSG& m);
// The dialogs go to the tray with the main window and come back with it.
void dialogsHide();
void dialogsShow();
void helpShow();
void helpClose();
// The cloud sign-in, opened from the settings dialog.
void loginShow();
void loginClose();
// The sign-in's watchdog, from the dialogs' tick once a second.
void loginTick();

}  // namespace tv
