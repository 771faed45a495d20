// Placeholders until the sign-in dialog is built: the settings dialog and the main window already call these.
#include "ui/dialogs.h"

namespace tv {

void loginShow() {}
void loginClose() {}

}  // namespace tv
