// The main window: its process-wide handles, the painter of its client area and its window procedure.
#pragma once

#include <windows.h>

#include <string>

#include "core/values.h"
#include "core/worker.h"
#include "ui/gfx.h"

namespace tv {

struct engine;
struct fleet;
struct iniStore;

// Created at start and kept for the whole run.
extern HWND mainWnd;
extern HICON iconBig, iconSmall;
extern UINT wmTaskbarButtonCreated, wmTaskbarCreated;
extern engine* theEngine;
extern fleet* theFleet;  // the other printers' watchers; none in the tests of the window alone
extern iniStore* theStore;

constexpr UINT wmWake = WM_APP + 1;
constexpr UINT_PTR timerSecond = 1, timerShort = 2;

// What the window holds between paints (user-interface thread only).
struct mainView {
  gimg frameImage;
  long long frameSeqSeen = -1;
  gimg coverImage;
  long long coverSeqSeen = -1;
  double imageAspect = 16.0 / 9.0;
  std::string hoverId;
  std::string noteText;
  moment noteTime{};
  std::string paintedKey;  // what the last paint showed (mainKey)
};
mainView& view();

void paintMain(canvas& c, double W, double H);
double titleW(double W);
// areaW x areaH: the picture area in device pixels, for decoding a frame no larger than it is shown.
void syncImages(int areaW = 0, int areaH = 0);
void renderImage(canvas& c, double w, double h);
double badge(canvas& c, std::string_view text, argb background, argb foreground, int anchor, double maxW, double x,
             double y, double s);
void drawPlaceholder(canvas& c, double w, double h, double s);
void drawCover(canvas& c, double w, double h, double s);

// The status overlay over the bottom of the picture area (w x h, scale s).
void drawOverlay(canvas& c, double w, double h, double s);
void drawAmsRow(canvas& c, std::string_view amsl, double x, double y, double width, double height, double px, double s);
void progressBar(canvas& c, int value, argb colour, double x, double y, double w, double h);

// What the main window shows; redraw repaints it only when this differs from what was painted last.
std::string mainKey();
void redraw();

// Timer 2 runs only while a notice or a tooltip needs it (it costs wake-ups otherwise); true while it runs.
void shortTimerOn();
bool shortTimerRunning();

// A short notice over the picture, gone after 1.8 s.
void toastShow(const std::string& text);

// Input and commands (mainproc.cpp).
LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM wp, LPARAM lp);
// The balloon that explains hiding to the tray comes once per run.
extern bool trayHintPending;
void mainClick(std::string_view id);
void menuCmd(int id);
void contextMenu(int x, int y);
void trayMenu();
void prnMenu();
void prnSwitch(int index);
void snapshot();
// Writes the picture bytes as a snapshot file and says so.
void snapSave(const picture& jpeg);
void snapFolderOpen();
void cycleOverlay();
void toggleOnTop();
void sizeSet(double a);
// F11: the window over its whole monitor and back to where it was; the stored place stays the window's.
void fullToggle();
bool fullOn();
// Once a second: the single view's turns through the printing printers (the setting "Reihum").
void turnTick();
void minimize();
void mainShow();
void reconnect();
void savePos();
void quit();

}  // namespace tv
