// What the main window shows, decided without any window system: the title-bar layout, the two dots with
// their tooltips, the placeholder that explains a missing picture, and the badge texts. The painter in
// ui/mainwin draws what these return; the input handling and tooltips use the same geometry.
#pragma once

#include <array>
#include <ctime>
#include <string>

#include "core/values.h"
#include "view/geom.h"

namespace tv {

struct engine;
struct settings;
enum class linkState : uint8_t;

struct titleButton {
  const char* id;
  char32_t glyph;
  const char* tip;
};
// Row 0 is the rightmost button.
extern const std::array<titleButton, 9> titleButtons;

inline constexpr double btnW = 30, btnH = 32, dotD = 9;
// x of the button in row i; a 4-unit gap separates the close button from the others.
double btnX(int row, double W);
// Scale for sizes in the picture area: its width ÷ 560, kept within 0.8 … 1.4.
double fScale(double w);
// Room for the printer name left of the buttons.
inline double titleRoom(double W) { return W - 9 * btnW - 4 - 42 - 8; }

std::string titleLabel(const settings& s);

std::string stateWord(linkState state, bool on);
argb stateColor(linkState state);

struct dotView {
  argb cam = col::grey, st = col::grey;
  std::string camTip, stTip;
};
dotView dotInfo(const engine& e);

struct placeholderView {
  argb colour = col::amber;
  std::string title, sub;
};
// What stands in the picture area when there is no picture: the first case that applies, from the Bambu
// Studio pause and a printer not yet set up to the states of the camera connection.
placeholderView placeholderFor(const engine& e);
// Top of the placeholder icon: lifted when the overlay shows a status.
double placeholderTop(double h, double s, bool lifted);

// Text of the badge over a picture that stopped: "Kein neues Bild seit …" with the reason.
std::string staleText(const engine& e, duration age);
// The source badge at the top left; empty when there is none to draw (always with the overlay off and no
// cover shown).
std::string sourceText(const engine& e, bool showCover, bool frameShown);
// Where the cover picture may go inside the picture area (before fitting).
box coverBox(const engine& e, double w, double h, double s);

// What the main window's picture is made of, as far as the engine and the settings decide it (not the
// window's size, hover or notice): equal keys paint the same picture, so a repaint can be left out.
// Without the frame's number (withFrame false) for the wall, which decides itself when a tile shows a new frame.
std::string paintKey(const engine& e, std::time_t wallNow, bool withFrame = true);

// Whether the start connects at once; otherwise it is a first run and the settings dialog opens.
bool connectAtStart(const settings& s);

inline constexpr duration staleAfter = std::chrono::seconds(10);
inline constexpr duration noteFor = std::chrono::milliseconds(1800);

}  // namespace tv
