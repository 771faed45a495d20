#include "ui/dialog.h"

#include <algorithm>
#include <map>
#include <vector>

#include "engine/engine.h"
#include "platform/win/win32.h"
#include "ui/dialogs.h"
#include "ui/mainwin.h"

namespace tv {

namespace {

// Every dialog on screen by its window. The owners hold the dialogs; a message in flight keeps its
// dialog alive even when a callback makes the owner drop it.
std::map<HWND, std::weak_ptr<dialog>>& registry() {
  static auto* m = new std::map<HWND, std::weak_ptr<dialog>>;
  return *m;
}

// One font for all entry controls, made for one font size addition.
HFONT editFont = nullptr;
double editFontAdd = -1, editFontScale = 0;
HBRUSH editBrush = nullptr;

constexpr COLORREF editText = 0xEDEAE8, editBack = 0x2D2724;  // 0xFFE8EAED and 0xFF24272D as COLORREF
constexpr wchar_t passChar = 0x25CF;                          // ●
constexpr int firstEditId = 1000;
// Room around a tab's name, and between two tabs.
constexpr double tabPad = 16, tabGap = 4;

void fontCheck() {
  if (editFont && editFontAdd == fontAdd && editFontScale == dpiScale) return;
  if (editFont) DeleteObject(editFont);
  editFont = CreateFontW(editFontHeight(fontAdd, dpiScale), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, 0,
                         0, CLEARTYPE_QUALITY, 0, L"Segoe UI");
  editFontAdd = fontAdd;
  editFontScale = dpiScale;
}

std::string upper(std::string_view text) {
  std::wstring w = u16(text);
  if (!w.empty()) CharUpperBuffW(w.data(), DWORD(w.size()));
  return u8(w);
}

HWND editOf(const widget& w) { return static_cast<HWND>(w.edit); }

// The entry controls go with the window; their last texts stay with the widgets.
void forgetWindow(dialog& d) {
  registry().erase(d.hwnd);
  d.hwnd = nullptr;
  for (auto& w : d.ws) {
    if (!w.edit) continue;
    w.text = getText(static_cast<HWND>(w.edit));
    w.edit = nullptr;
  }
}

void click(const std::shared_ptr<dialog>& d, LPARAM lp) {
  POINT p = mouseXY(lp);
  dlgClick r = d->click(L(p.x), L(p.y));
  if (!r.w) {
    dragWindow(d->hwnd);
    return;
  }
  if (r.close) {
    d->closeRequest();
    return;
  }
  if (r.pageChanged) d->applyPage();
  std::string id = r.w->id;
  // A copy: the callback may close the dialog and let its owner drop it.
  if (auto cb = d->onClick) cb(id);
  d->redraw();
}

}  // namespace

std::shared_ptr<dialog> dialogOf(HWND h) {
  auto& r = registry();
  auto it = r.find(h);
  return it == r.end() ? nullptr : it->second.lock();
}

std::shared_ptr<dialog> newDialog(std::string_view title, double width) {
  auto d = std::make_shared<dialog>();
  d->title = std::string(title);
  d->w = width;
  return d;
}

void dialog::show(HWND owner, double height) {
  RECT wa = workArea();
  fit(height, (wa.bottom - wa.top) / dpiScale - 40);
  int pw = S(w), ph = S(h);
  RECT own = mainWnd ? windowRect(mainWnd) : wa;
  pixPoint at = dlgPlace({own.left, own.top, own.right, own.bottom}, {wa.left, wa.top, wa.right, wa.bottom}, pw, ph,
                         S(40), S(10));
  DWORD ex = WS_EX_TOOLWINDOW | (theEngine && theEngine->s.onTop ? WS_EX_TOPMOST : 0);
  hwnd = createPopupOwned(L"TarvolinDlg", title + " – Tarvolin", ex, at.x, at.y, pw, ph, owner);
  if (!hwnd) return;
  registry()[hwnd] = weak_from_this();
  fontCheck();
  int i = 0;
  for (auto& wd : ws) {
    if (wd.input()) {
      HWND e = createEdit(hwnd, firstEditId + i, wd.pass);
      wd.edit = e;
      SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(editFont), FALSE);
      if (wd.pass) SendMessageW(e, EM_SETPASSWORDCHAR, passChar, 0);
      setText(e, wd.text);
      placeEdit(wd);
    }
    i++;
  }
  applyPage();
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

void dialog::redraw() const { invalidate(hwnd); }

void dialog::close() {
  if (!hwnd) return;
  HWND h = hwnd;
  forgetWindow(*this);
  DestroyWindow(h);
}

void dialog::setPage(int n) {
  if (dlgModel::setPage(n)) applyPage();
}

void dialog::applyPage() {
  for (auto& wd : ws) {
    if (!wd.input() || !wd.edit) continue;
    placeEdit(wd);
    // A control cannot be cut at the band's edge: one partly scrolled out waits until it is wholly in.
    ShowWindow(editOf(wd), visible(wd) && (!scrolled(wd) || wholeInBand(wd)) ? SW_SHOW : SW_HIDE);
  }
  redraw();
}

void dialog::paint(canvas& c, double cw, double ch) {
  c.clear(col::bg);
  auto drawOne = [&](const widget& wd) { wd.draw(c, wd, !wd.id.empty() && wd.id == hover); };
  for (const auto& wd : ws)
    if (wd.draw && visible(wd) && !scrolled(wd) && !pinned(wd)) drawOne(wd);
  if (content <= 0) return;
  const double end = bandEnd(), lift = content - h;
  c.clip(0, scrollFrom, cw, end - scrollFrom);
  c.translate(0, -scroll);
  for (const auto& wd : ws)
    if (wd.draw && visible(wd) && scrolled(wd) && inBand(wd)) drawOne(wd);
  c.translate(0, scroll);
  c.unclip();
  if (scrollEnd > 0) {
    c.fill(col::line, 0, end, cw, 1);  // where the band ends above the pinned buttons
    c.translate(0, -lift);
    for (const auto& wd : ws)
      if (wd.draw && visible(wd) && pinned(wd)) drawOne(wd);
    c.translate(0, lift);
  }
  box t = thumb();
  c.rrect(col::line, t.x, t.y, t.w, t.h, 2);
}

void dialog::wheel(int delta) {
  if (dlgModel::wheel(delta)) applyPage();
}

void dialog::placeEdit(widget& wd) {
  if (!wd.edit) return;
  box b = editBox(wd, fontAdd);
  MoveWindow(editOf(wd), S(b.x), S(b.y - shift(wd)), S(b.w), roundHalf(b.h * dpiScale), TRUE);
}

void dialog::tabStep(bool back) {
  HWND f = GetFocus();
  const widget* from = nullptr;
  for (const auto& wd : ws)
    if (wd.edit && editOf(wd) == f) from = &wd;
  const widget* to = nextInput(from, back);
  if (!to || !to->edit) return;
  setFocus(to);
  SendMessageW(editOf(*to), EM_SETSEL, 0, -1);  // as the system's dialogs do
}

void dialog::closeRequest() {
  if (auto cb = onClose) cb();
  else close();
}

void dialog::toFront() const {
  if (!hwnd) return;
  showOwner();  // from the tray: the main window comes back with every dialog
  ShowWindow(hwnd, SW_SHOW);
  SetForegroundWindow(hwnd);
}

// ---- builders

widget& dialog::add(widget wd, std::function<void(canvas&, const widget&, bool)> draw) {
  wd.draw = std::move(draw);
  return dlgModel::add(std::move(wd));
}

widget& dialog::label(std::string_view text, double x, double y, double w, double h, argb colour, double px, int style,
                      int align) {
  widget wd{.x = x,
            .y = y,
            .w = w,
            .h = h,
            .text = std::string(text),
            .col = colour,
            .px = px,
            .style = style,
            .align = align};
  return add(std::move(wd), [](canvas& c, const widget& t, bool) {
    c.text(t.text, t.style, t.col, t.align, 1, fitPx(t.text, t.style, t.px, t.w), t.x, t.y, t.w, t.h);
  });
}

widget& dialog::wrapLbl(std::string_view text, argb colour, int style, int align, double x, double y, double w,
                        double px) {
  widget wd{.x = x,
            .y = y,
            .w = w,
            .h = textH(text, style, px, w) + 2.0,
            .text = std::string(text),
            .col = colour,
            .px = px,
            .style = style,
            .align = align};
  return add(std::move(wd), [](canvas& c, const widget& t, bool) {
    c.wrap(t.text, t.style, t.col, t.align, t.px, t.x, t.y, t.w, t.h + 40);
  });
}

double dialog::hint(std::string_view text, double y) {
  return y + wrapLbl(text, col::muted, regular, 0, 20, y, 440, 10.7).h + 2;
}

double dialog::head(std::string_view text) {
  label(text, 20, 12, w - 80, 30, col::text, 18.7, bold, 0);
  closeX();
  hline(20, 48, w - 40, col::green).h = 2;
  return 54;
}

widget& dialog::closeX() {
  widget wd{.id = "close", .x = w - 44, .y = 0, .w = 44, .h = 36};
  return add(std::move(wd), [](canvas& c, const widget& t, bool hover) {
    if (hover) c.fill(col::red, t.x, t.y, t.w, t.h);
    c.glyph(0xE8BB, hover ? col::white : col::muted, 12, t.x, t.y, t.w, t.h);
  });
}

double dialog::section(std::string_view text, double y) {
  label(upper(text), 20, y + 14, w - 40, 16, col::green, 10.7, bold, 0);
  return y + 36;
}

widget& dialog::field(std::string_view caption, std::string_view text, bool pass, double x, double y, double w) {
  label(caption, x, y, w, 16, col::muted, 10.7, regular, 0);
  return input(text, x, y + 18, w, pass);
}

widget& dialog::input(std::string_view text, double x, double y, double w, bool pass, double h) {
  widget wd{.id = inputId, .x = x, .y = y, .w = w, .h = h, .text = std::string(text), .pass = pass};
  return add(std::move(wd), [](canvas& c, const widget& t, bool) {
    c.fill(col::field, t.x, t.y, t.w, t.h);
    c.frame(col::line, t.x, t.y, t.w, t.h);
  });
}

widget& dialog::toggle(std::string_view id, std::string_view text, bool on, double x, double y, double w) {
  widget wd{.id = std::string(id), .x = x, .y = y, .w = w, .h = 22, .text = std::string(text), .on = on};
  return add(std::move(wd), [](canvas& c, const widget& t, bool hover) {
    c.glyph(t.on ? 0xE73A : 0xE739, t.on ? col::green : col::muted, 14.7, t.x, t.y, 20, t.h);
    c.text(t.text, regular, hover ? col::white : col::text, 0, 1, fitPx(t.text, regular, 12, t.w - 26), t.x + 26, t.y,
           t.w - 26, t.h);
  });
}

widget& dialog::cycle(std::string_view id, double x, double y, double w) {
  widget wd{.id = std::string(id), .x = x, .y = y, .w = w, .h = 22};
  return add(std::move(wd), [](canvas& c, const widget& t, bool hover) {
    c.rrect(hover ? col::hover : col::field, t.x, t.y, t.w, t.h, 4);
    std::string shown = t.text + "  ›";
    c.text(shown, bold, col::text, 1, 1, fitPx(shown, bold, 12, t.w - 8), t.x + 4, t.y, t.w - 8, t.h);
  });
}

widget& dialog::pill(std::string_view id, std::string_view text, double x, double y, double w, double h, argb fill) {
  widget wd{.id = std::string(id), .x = x, .y = y, .w = w, .h = h, .text = std::string(text), .fill = fill};
  return add(std::move(wd), [](canvas& c, const widget& t, bool hover) {
    // The rounded ends leave a quarter of the height on each side for the caption.
    c.pill(t.text, t.fill, hover, t.x, t.y, t.w, t.h, fitPx(t.text, bold, 12, t.w - t.h / 2));
  });
}

widget& dialog::link(std::string_view id, std::string_view text, double x, double y, double w, double h, int align) {
  widget wd{.id = std::string(id), .x = x, .y = y, .w = w, .h = h, .text = std::string(text), .align = align};
  return add(std::move(wd), [](canvas& c, const widget& t, bool hover) {
    c.text(t.text, underline, hover ? lighter(lighter(col::blue)) : col::blue, t.align, 1, 11.3, t.x, t.y, t.w, t.h);
  });
}

widget& dialog::hline(double x, double y, double w, argb colour) {
  widget wd{.x = x, .y = y, .w = w, .h = 1, .col = colour};
  return add(std::move(wd), [](canvas& c, const widget& t, bool) { c.fill(t.col, t.x, t.y, t.w, t.h); });
}

void dialog::tabs(std::span<const char* const> names, std::span<const double> xs, double y,
                  std::span<const double> widths) {
  int saved = newWidgetPage;
  newWidgetPage = -1;
  nTabs = int(names.size());
  tabY = y + 26;
  double next = 0;
  for (size_t i = 0; i < names.size(); i++) {
    // As wide as the name needs in the font at hand, the next one moved along when it must.
    double x = std::max(xs[i], next), tw = std::max(widths[i], textW(names[i], bold, 12) + tabPad);
    next = x + tw + tabGap;
    widget wd{.id = "tab:" + std::to_string(i), .x = x, .y = y, .w = tw, .h = 26, .text = names[i]};
    int n = int(i);
    add(std::move(wd), [this, n](canvas& c, const widget& t, bool hover) {
      bool current = page == n;
      c.text(t.text, bold, current || hover ? col::text : col::muted, 1, 1, 12, t.x, t.y, t.w, t.h);
      if (current) c.fill(col::green, t.x, tabY, t.w, 2);
    });
  }
  newWidgetPage = saved;
}

// ---- text in the room the layout gives it

double fitPx(std::string_view text, int style, double px, double room) {
  room -= fitSlack;
  double need = textW(text, style, px);
  if (need <= room || need <= 0) return px;
  const double full = px + fontAdd, least = full * 0.8;
  // Hinted glyphs do not shrink in proportion: check the estimate with the font and step down from there.
  double f = std::max(full * room / need, least);
  while (f - 0.25 >= least && textW(text, style, f - fontAdd) > room) f -= 0.25;
  return f - fontAdd;
}

double fitWrapPx(std::string_view text, int style, double px, double w, double h) {
  const double least = (px + fontAdd) * 0.8 - fontAdd;
  while (px - 0.5 >= least && textH(text, style, px, w) > h) px -= 0.5;
  return px;
}

// ---- widgets' text

std::string val(const widget* w) {
  if (!w) return {};
  return w->edit ? getText(editOf(*w)) : w->text;
}

void set(widget* w, std::string_view text) {
  if (!w) return;
  w->text = std::string(text);
  if (w->edit) setText(editOf(*w), text);
}

void setFocus(const widget* w) {
  if (!w || !w->edit) return;
  HWND e = editOf(*w);
  if (auto d = dialogOf(GetParent(e)); d && d->reveal(*w)) d->applyPage();
  SetFocus(e);
}

void showOwner() {
  if (!mainWnd || (IsWindowVisible(mainWnd) && !IsIconic(mainWnd))) return;
  ShowWindow(mainWnd, SW_SHOW);
  ShowWindow(mainWnd, SW_RESTORE);
}

void dialogsHide() {
  std::vector<std::shared_ptr<dialog>> open;
  for (auto& [h, weak] : registry())
    if (auto d = weak.lock(); d && IsWindowVisible(h)) open.push_back(std::move(d));
  for (auto& d : open) {
    d->hiddenWithMain = true;
    ShowWindow(d->hwnd, SW_HIDE);
  }
}

void dialogsShow() {
  std::vector<std::shared_ptr<dialog>> hidden;
  for (auto& [h, weak] : registry())
    if (auto d = weak.lock(); d && d->hiddenWithMain) hidden.push_back(std::move(d));
  for (auto& d : hidden) {
    d->hiddenWithMain = false;
    if (d->hwnd) ShowWindow(d->hwnd, SW_SHOWNA);
  }
}

// ---- window

void dlgInit() {
  registerClass(L"TarvolinDlg", dlgProc, iconBig);
  if (!editBrush) editBrush = CreateSolidBrush(editBack);
}

LRESULT CALLBACK dlgProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  std::shared_ptr<dialog> d = dialogOf(h);
  if (!d) return DefWindowProcW(h, m, wp, lp);
  switch (m) {
    case WM_PAINT:
      paintWindow(h, [&d](canvas& c, double cw, double ch) { d->paint(c, cw, ch); });
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      d->closeRequest();
      return 0;
    case WM_SETCURSOR:
      if (!d->hover.empty() && LOWORD(lp) == HTCLIENT) {
        setHandCursor();
        return TRUE;
      }
      break;
    case WM_KEYDOWN:
      if (wp == VK_RETURN) {
        if (auto cb = d->onOK) cb();
      } else if (wp == VK_ESCAPE) {
        d->closeRequest();
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        if (auto cb = d->onOK) cb();
        return 0;
      }
      if (LOWORD(wp) == IDCANCEL) {
        d->closeRequest();
        return 0;
      }
      break;
    case WM_CTLCOLOREDIT:
      SetTextColor(reinterpret_cast<HDC>(wp), editText);
      SetBkColor(reinterpret_cast<HDC>(wp), editBack);
      return reinterpret_cast<LRESULT>(editBrush);
    case WM_MOUSEMOVE: {
      POINT p = mouseXY(lp);
      if (d->moveTo(L(p.x), L(p.y))) d->redraw();
      trackLeave(h);
      return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      click(d, lp);
      return 0;
    case WM_MOUSEWHEEL:
      d->wheel(GET_WHEEL_DELTA_WPARAM(wp));
      return 0;
    case WM_MOUSELEAVE:
      if (!d->hover.empty()) {
        d->hover.clear();
        d->redraw();
      }
      return 0;
    case WM_DESTROY:
      // Also when the owner goes first (the main window at the end of the program).
      forgetWindow(*d);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}

bool dlgMessage(MSG& m) {
  if (!m.hwnd) return false;
  HWND root = GetAncestor(m.hwnd, GA_ROOT);
  auto d = dialogOf(root);
  if (!d) return false;
  // The system's Tab passes over the entry controls scrolled out of view, which are hidden.
  if (m.message == WM_KEYDOWN && m.wParam == VK_TAB && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
    d->tabStep(GetKeyState(VK_SHIFT) < 0);
    return true;
  }
  return IsDialogMessageW(root, &m) != FALSE;
}

}  // namespace tv
