// The custom-drawn dialogs as data: widgets at fixed logical coordinates, the hovered one, tab pages and
// the scrolling region, with hit testing, clicks and wheel scrolling decided here without any window
// system. ui/dialog puts a window, painters and text-entry controls around it.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "view/geom.h"

namespace tv {

struct canvas;  // the platform's drawing surface

// Marks text-entry widgets: a zero byte followed by "edit", an id no click can carry.
inline const std::string inputId{"\0edit", 5};

struct widget {
  std::string id;  // "" for decoration that can be neither hovered nor clicked
  double x = 0, y = 0, w = 0, h = 0;
  int page = -1;  // -1: every page
  bool hide = false;
  std::string text;
  argb col = col::text;
  double px = 12;
  int style = 0;
  int align = 0;
  bool on = false;
  argb fill = col::button2;
  void* edit = nullptr;  // the platform's text-entry control of an input widget
  bool pass = false;
  std::function<void(canvas&, const widget&, bool hover)> draw;

  bool input() const { return id == inputId; }
};

// What a click on the client area asks of the dialog.
struct dlgClick {
  widget* w = nullptr;       // the widget hit; none: drag the window
  bool close = false;        // the close cross: only the close request follows
  bool pageChanged = false;  // a tab header switched the page: the entry controls follow
};

struct dlgModel {
  std::string title;
  double w = 0, h = 0;
  std::deque<widget> ws;  // painting order; references stay valid while widgets are added
  std::string hover;
  int page = 0;
  int nTabs = 0;
  double tabY = 0;
  double scrollFrom = 0;  // widgets from this y scroll; 0: the dialog never scrolls
  double scrollEnd = 0;   // widgets from this y (the buttons) stay at the bottom while scrolling; 0: none
  double scroll = 0;
  double content = 0;      // full content height while scrolling, else 0
  int newWidgetPage = -1;  // the page add() gives each new widget

  widget& add(widget w);
  bool visible(const widget& w) const { return !w.hide && (w.page == -1 || w.page == page); }
  // While scrolling: the widget moves with the scroll offset, or stays at the bottom.
  bool pinned(const widget& w) const { return content > 0 && scrollEnd > 0 && w.y >= scrollEnd; }
  bool scrolled(const widget& w) const { return content > 0 && w.y >= scrollFrom && !pinned(w); }
  // How far up the widget shows from its place in the content.
  double shift(const widget& w) const { return pinned(w) ? content - h : scrolled(w) ? scroll : 0; }
  // The end of the scrolling band in client coordinates (the bottom row's top while it is pinned).
  double bandEnd() const { return content > 0 && scrollEnd > 0 ? h - (content - scrollEnd) : h; }
  // In logical client coordinates; the last added widget wins.
  widget* hit(double x, double y);
  // The pointer moved: true when the hovered widget changed.
  bool moveTo(double x, double y);
  // Tabs switch the page, toggles flip, before the dialog's own click handling sees the id.
  dlgClick click(double x, double y);
  // True when the page changed.
  bool setPage(int n);
  // Wheel delta in the system's units (120 a notch): true when the offset changed.
  bool wheel(int delta);
  // Height to show for a content of `height` when the screen allows maxH: a dialog with a scrolling
  // region that does not fit scrolls, any other keeps its height.
  void fit(double height, double maxH);
  // Whether a scrolled widget meets the visible band, or lies wholly inside it.
  bool inBand(const widget& w) const { return w.y + w.h > scrollFrom + scroll && w.y < scroll + bandEnd(); }
  bool wholeInBand(const widget& w) const { return w.y >= scrollFrom + scroll && w.y + w.h <= scroll + bandEnd(); }
  // Scrolls the least that brings a scrolled widget wholly into the band, with its caption above it:
  // true when the offset changed.
  bool reveal(const widget& w);
  // The input on the current page after `from` in building order (before it when back), round the page;
  // the first (last) when from is none or not one of them; none when the page has no inputs.
  widget* nextInput(const widget* from, bool back);
  // The scroll thumb's rectangle while scrolling.
  box thumb() const;
};

// The first widget with that id, or none.
widget* find(dlgModel& d, std::string_view id);

// Where a text-entry control sits inside its input widget (logical units), and the height of its font
// in device pixels (negative: a character height), for a font size addition of add.
box editBox(const widget& w, double add);
int editFontHeight(double add, double scale);

// Top left of a dialog of width w x height h device pixels, centred over the owner's rectangle below its
// top, kept on the work area.
struct pixRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
struct pixPoint {
  int x = 0, y = 0;
};
pixPoint dlgPlace(pixRect owner, pixRect work, int w, int h, int below, int margin);

}  // namespace tv
