// The dialog framework on Windows: a window of class "TarvolinDlg" around a dlgModel, the painters of the
// widget kinds, the builders that add them, and EDIT controls placed over the input widgets.
// User-interface thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ui/gfx.h"
#include "view/dialog.h"

namespace tv {

struct dialog : dlgModel, std::enable_shared_from_this<dialog> {
  HWND hwnd = nullptr;
  bool hiddenWithMain = false;  // hidden to the tray together with the main window
  std::function<void(const std::string& id)> onClick;
  std::function<void()> onOK;
  std::function<void()> onClose;

  // Creates and shows the window owned by owner, height logical units high (see dlgModel::fit).
  void show(HWND owner, double height);
  bool alive() const { return hwnd != nullptr; }
  void redraw() const;
  // Destroys the window with its controls; nothing when not shown.
  void close();
  void setPage(int n);
  // Shows the entry controls of visible input widgets and hides the others.
  void applyPage();
  void paint(canvas& c, double cw, double ch);
  void wheel(int delta);
  void placeEdit(widget& w);
  // Tab (Shift+Tab: back): the focus to the page's next entry control, scrolled into view when it is out.
  void tabStep(bool back);
  // onClose when set, else close.
  void closeRequest();
  void toFront() const;

  // Builders (logical units). y-returning ones give the next free y.
  widget& add(widget w, std::function<void(canvas&, const widget&, bool)> draw);
  widget& label(std::string_view text, double x, double y, double w, double h, argb colour, double px, int style,
                int align);
  widget& wrapLbl(std::string_view text, argb colour, int style, int align, double x, double y, double w, double px);
  double hint(std::string_view text, double y);
  double head(std::string_view title);
  widget& closeX();
  double section(std::string_view title, double y);
  widget& field(std::string_view caption, std::string_view text, bool pass, double x, double y, double w);
  widget& input(std::string_view text, double x, double y, double w, bool pass, double h = 24);
  widget& toggle(std::string_view id, std::string_view text, bool on, double x, double y, double w);
  widget& cycle(std::string_view id, double x, double y, double w);
  widget& pill(std::string_view id, std::string_view text, double x, double y, double w, double h, argb fill);
  widget& link(std::string_view id, std::string_view text, double x, double y, double w, double h, int align);
  widget& hline(double x, double y, double w, argb colour);
  void tabs(std::span<const char* const> names, std::span<const double> xs, double y, std::span<const double> widths);
};

std::shared_ptr<dialog> newDialog(std::string_view title, double width);
// The dialog shown in a window, or none.
std::shared_ptr<dialog> dialogOf(HWND h);

// The entry control's current text of an input widget, else its text; "" for none.
std::string val(const widget* w);
// Sets the text and, when there is one, the entry control's text.
void set(widget* w, std::string_view text);
// Scrolls the entry control into view when it is out and gives it the focus.
void setFocus(const widget* w);

// The drawing cuts a text that only just fits: this much room stays free.
inline constexpr double fitSlack = 4;
// The layout is made for "Segoe UI". Where a wider font stands in for it (Wine, older systems), text gets up
// to a fifth smaller before it would be cut: the size for one line in `room`, or for wrapped text in w x h.
double fitPx(std::string_view text, int style, double px, double room);
double fitWrapPx(std::string_view text, int style, double px, double w, double h);

// Before a dialog opens: its owner, the main window, shown and restored when hidden or minimised.
void showOwner();

LRESULT CALLBACK dlgProc(HWND h, UINT m, WPARAM wp, LPARAM lp);

}  // namespace tv
