// The main window: its process-wide handles, the painter of its client area and its window procedure.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "core/values.h"
#include "core/worker.h"
#include "ui/gfx.h"

namespace tv {

struct engine;
struct fleet;
enum class overlayMode : uint8_t;
struct placeholderView;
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

// One printer's pictures as decoded for the window, and the engine's numbers they were decoded from.
struct tileImages {
  gimg frameImage;
  long long frameSeqSeen = -1;
  gimg coverImage;
  long long coverSeqSeen = -1;
  double imageAspect = 16.0 / 9.0;
  moment decodedAt{};  // when the last frame was decoded
};

// What the window holds between paints (user-interface thread only): the single view's pictures, and the
// wall's of each printer by serial.
struct mainView : tileImages {
  std::map<std::string, tileImages> wallImages;
  int wallPage = 0;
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
// frameDue false: a new frame waits (the wall's tiles take one every wallFrameEvery).
void syncImages(engine& e, tileImages& v, int areaW, int areaH, bool frameDue = true);
// Whether a tile takes its engine's new frame now.
bool tileFrameDue(const engine& e, const tileImages& v);
// One printer's picture area: the picture, cover or placeholder with the overlay and the badges. A tile of
// the wall always has the compact overlay and leaves the notice to the window.
void renderImage(canvas& c, engine& e, tileImages& v, double w, double h, bool tile);
double badge(canvas& c, std::string_view text, argb background, argb foreground, int anchor, double maxW, double x,
             double y, double s);
void drawPlaceholder(canvas& c, const placeholderView& ph, double w, double h, double s, bool lifted);
void drawCover(canvas& c, const engine& e, const gimg& cover, double w, double h, double s);

// The status overlay over the bottom of the picture area (w x h, scale s).
void drawOverlay(canvas& c, const engine& e, overlayMode mode, double w, double h, double s);
void drawAmsRow(canvas& c, std::string_view amsl, double x, double y, double width, double height, double px, double s);
void progressBar(canvas& c, int value, argb colour, double x, double y, double w, double h);

// The wall (wall.cpp): the printers it shows, in the printer list's order (the active one and every watched
// one; a printer whose status is off has no watcher and is left out), the picture area's layout, and the
// printer of the tile at x, y of the picture area (null beside the tiles).
struct wallItem {
  int index = 0;  // in the printer list
  engine* e = nullptr;
};
std::vector<wallItem> wallItems();
void paintWall(canvas& c, double w, double h);
// A tile's placeholder: the single view's, but a camera held back by the bound says so.
placeholderView tilePlaceholder(const engine& e);
std::string wallKey();
const wallItem* wallAt(const std::vector<wallItem>& items, double x, double y);
// The picture area's size in the window's units.
double areaW(double W);
double areaH(double H);
// The wall on or off (stored), a page on; the fleet hears which printers it shows.
void wallToggle();
void wallPageStep(int step);
void wallTell();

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
