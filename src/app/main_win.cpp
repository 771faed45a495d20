// Program entry: one running copy, never beside the old 1.x version; everything built in a fixed order,
// then the message loop on this one thread until the main window is gone.
#include <windows.h>
#include <objbase.h>

#include "app/workers.h"
#include "core/protect.h"
#include "core/worker.h"
#include "engine/engine.h"
#include "engine/fleet.h"
#include "platform/win/win32.h"
#include "settings/secret.h"
#include "settings/settings.h"
#include "ui/dialogs.h"
#include "ui/gfx.h"
#include "ui/mainwin.h"
#include "ui/notify.h"
#include "ui/popup.h"
#include "view/mainview.h"
#include "view/winpos.h"

using namespace tv;

namespace {

// A second start shows the running window and ends; true when this copy may go on.
bool firstInstance() {
  CreateMutexW(nullptr, FALSE, L"Local\\TarvolinMutex");  // kept open for the whole run
  // A copy that runs elevated owns an object this one may not open: that also means "running".
  DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED) return true;
  if (HWND w = FindWindowW(L"TarvolinMain", nullptr)) {
    ShowWindow(w, SW_SHOW);
    ShowWindow(w, SW_RESTORE);
    SetForegroundWindow(w);
  }
  return false;
}

// The older 1.x version keeps its own single-instance object; both at once would fight over the printer.
constexpr std::string_view oldVersionMutex = "Tarvolin_Orsel_SingleInstance";

bool oldVersionRunning() {
  if (!mutexHeld(oldVersionMutex)) return false;
  MessageBoxW(nullptr,
              L"Die alte Tarvolin-Version (1.x) läuft noch.\n\nBitte zuerst beenden (Infobereich › Beenden), "
              L"dann Tarvolin 2.0 erneut starten.",
              L"Tarvolin 2.0", MB_ICONINFORMATION);
  return true;
}

winPlace windowPlace(const settings& s) {
  RECT work = workArea();
  screenArea virt{double(GetSystemMetrics(SM_XVIRTUALSCREEN)), double(GetSystemMetrics(SM_YVIRTUALSCREEN)),
                  double(GetSystemMetrics(SM_CXVIRTUALSCREEN)), double(GetSystemMetrics(SM_CYVIRTUALSCREEN))};
  screenArea wa{double(work.left), double(work.top), double(work.right - work.left), double(work.bottom - work.top)};
  return mainPlace(s.x, s.y, s.w, s.h, view().imageAspect, dpiScale, virt, wa);
}

HICON programIcon(int metric) {
  int n = GetSystemMetrics(metric);
  return static_cast<HICON>(LoadImageW(hInstance(), MAKEINTRESOURCEW(1), IMAGE_ICON, n, n, LR_SHARED));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (!firstInstance()) return 0;
  if (oldVersionRunning()) return 0;
  // This thread's COM apartment, before anything that needs it (taskbar button, folder chooser).
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  initGfx();
  darkMenus();
  auto* store = new winIni(iniPath());
  theStore = store;
  protectFn = [](const std::string& b) { return dpapi(b, true); };
  unprotectFn = [](const std::string& b) { return dpapi(b, false); };
  // The settings and the engine live until the process ends (workers may still be running then).
  auto* set = new settings(loadSettings(*store, docsDir()));
  fontAdd = set->fontAdd;

  auto* eng = new engine(*set);
  theEngine = eng;
  engine& e = *eng;
  e.toastFn = [](const std::string& text) { toastShow(text); };
  e.notifyFn = [](const std::string& title, const std::string& text, argb colour) { notify(title, text, colour); };
  e.redrawFn = [] { redraw(); };
  e.snapFn = [](const picture& jpeg) { snapSave(jpeg); };
  e.titleFn = [] { titleUpdate(); };
  e.saveFn = [&e] { e.s.savePrinters(*theStore); };
  e.balloonFn = [](const std::string& title, const std::string& text) { trayBalloon(title, text); };
  e.studioFn = [] { return processRunning("bambu-studio.exe"); };
  e.ffmpegFn = [](const std::string& configured) { return findFfmpeg(configured); };
  // The other printers' watchers; the cloud broker's connection is shared with them, one per account,
  // and so is Home Assistant's, one per server.
  auto* fl = new fleet(*set);
  theFleet = fl;
  fl->notifyFn = [](const std::string& serial, const std::string& name, const std::string& title,
                    const std::string& text, argb colour) { notifyPrinter(serial, name, title, text, colour); };
  fl->changedFn = [] { titleUpdate(); };
  fl->redrawFn = [] { redraw(); };
  fl->snapFn = [](const picture& jpeg) { snapSave(jpeg); };
  fl->saveFn = [&e] { e.s.savePrinters(*theStore); };
  fl->balloonFn = [&e](const std::string& title, const std::string& text) {
    if (!e.clAuthBad) trayBalloon(title, text);  // the active printer's engine told it already
  };
  fl->ffmpegFn = e.ffmpegFn;
  fl->startFn = startWired;
  e.startFn = [fl, &e](const std::string& kind, const workerArgs& a) {
    return fl->start(kind, a, [&e](const event& ev) { e.handle(ev); });
  };
  consumers().engineEvent = [&e, fl](const event& ev) {
    if (!fl->handle(ev)) e.handle(ev);
  };

  iconBig = programIcon(SM_CXICON);
  iconSmall = programIcon(SM_CXSMICON);
  registerClass(L"TarvolinMain", mainProc, iconBig);
  dlgInit();
  popupInit();
  wmTaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
  wmTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");

  const settings& s = e.s;
  winPlace at = windowPlace(s);
  mainWnd =
      createPopupOwned(L"TarvolinMain", "Tarvolin", s.onTop ? WS_EX_TOPMOST : 0, at.dx, at.dy, at.dw, at.dh, nullptr);
  // A copy that runs elevated hears the shell's taskbar messages only when it lets them through.
  ChangeWindowMessageFilterEx(mainWnd, wmTaskbarButtonCreated, MSGFLT_ALLOW, nullptr);
  ChangeWindowMessageFilterEx(mainWnd, wmTaskbarCreated, MSGFLT_ALLOW, nullptr);
  SendMessageW(mainWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(iconBig));
  SendMessageW(mainWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(iconSmall));
  setAlpha(mainWnd, s.alpha);
  trayIconAdd();  // tooltip "Tarvolin" until the first status
  HWND wake = mainWnd;
  setWakeFn([wake] { PostMessageW(wake, wmWake, 0, 0); });
  callWake();
  ShowWindow(mainWnd, SW_SHOW);
  titleUpdate();
  SetTimer(mainWnd, timerSecond, 1000, nullptr);
  shortTimerOn();  // timer 2: it stops itself while no notice or tooltip needs it

  e.studioPause = s.studio && e.studioFn();
  fl->paused = e.studioPause;
  if (connectAtStart(s)) {
    e.helpersStart();
    fl->sync();
    wallTell();
  } else {
    settingsShow(0);
  }  // a first run: nothing to connect to yet

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER && msg.hwnd == mainWnd && msg.wParam == timerSecond) settingsTick();
    if (dlgMessage(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
