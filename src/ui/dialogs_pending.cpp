// Placeholders until the dialogs are built: the main window and the message loop already call these.
#include "ui/dialogs.h"

namespace tv {

void settingsShow(int) {}
void settingsDestroy() {}
void settingsTick() { loginTick(); }
void helpShow() {}
void helpClose() {}
void settingsAccountMerged(const std::vector<accDev>&, int) {}
HWND settingsWindow() { return nullptr; }
int settingsRegion() { return -1; }

}  // namespace tv
