// Placeholders until the dialogs are built: the main window and the message loop already call these.
#include "ui/dialogs.h"

namespace tv {

void settingsShow(int) {}
void settingsDestroy() {}
void settingsTick() {}
void helpShow() {}
void helpClose() {}
void loginShow() {}
void loginClose() {}

}  // namespace tv
