// The thin layer over the Windows API that the windows, menus, tray and dialogs use. Each function wraps
// one or a few calls; failures give the neutral value (empty text, 0, false, null) and are not reported.
// Only functions that older systems may lack are looked up at run time.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <string_view>
#include <vector>

namespace tv {

// Text crossing the API is UTF-16 with a terminating zero; NUL characters inside are dropped.
std::wstring u16(std::string_view text);
// The address of u16(text) for one call argument (valid until the end of the full expression).
struct up {
  std::wstring s;
  explicit up(std::string_view text) : s(u16(text)) {}
  operator const wchar_t*() const { return s.c_str(); }
};
std::string u8(std::wstring_view text);
// The system's text for an error code, with the code itself for reference.
std::string winText(DWORD code);
// Copies the UTF-16 form into a fixed buffer, cut to n - 1 units and closed by a zero.
void copyU16(wchar_t* buf, size_t n, std::string_view text);
template <size_t N>
void copyU16(wchar_t (&buf)[N], std::string_view text) {
  copyU16(buf, N, text);
}

void setText(HWND w, std::string_view text);
std::string getText(HWND w);  // at most 4095 characters
HINSTANCE hInstance();

ATOM registerClass(const wchar_t* name, WNDPROC proc, HICON icon);
// A borderless, rounded, dark-framed top-level window, not yet visible.
HWND createPopupOwned(const wchar_t* cls, std::string_view title, DWORD exStyle, int x, int y, int w, int h,
                      HWND owner);
inline HWND createPopup(const wchar_t* cls, std::string_view title, DWORD exStyle, int x, int y, int w, int h) {
  return createPopupOwned(cls, title, exStyle, x, y, w, h, nullptr);
}
HWND createEdit(HWND parent, int id, bool password);

RECT workArea();  // the primary screen's usable area in device pixels
void setHandCursor();
// Lets the user move a window by dragging from the current mouse-down (the system's caption drag).
void dragWindow(HWND w);
void setAlpha(HWND w, int alpha);
void setTopmost(HWND w, bool on);
void invalidate(HWND w);
inline LRESULT sendMsg(HWND w, UINT m, WPARAM wp, LPARAM lp) { return SendMessageW(w, m, wp, lp); }
RECT windowRect(HWND w);
RECT clientRect(HWND w);
POINT cursorPos();
POINT mouseXY(LPARAM lp);  // the signed low and high words of a mouse message
void trackLeave(HWND w);
inline bool isVisible(HWND w) { return w && IsWindowVisible(w); }
inline bool isIconic(HWND w) { return w && IsIconic(w); }
inline int screenW() { return GetSystemMetrics(SM_CXSCREEN); }
inline int screenH() { return GetSystemMetrics(SM_CYSCREEN); }

std::string exePath();
void shellOpen(std::string_view target);
void playSound(std::string_view path);
bool processRunning(std::string_view name);
// A named mutex exists, whether or not this process may open it.
bool mutexHeld(std::string_view name);
// filter: pairs of description and pattern, each closed by NUL, the whole closed by one more NUL.
std::string openFileDlg(HWND owner, std::string_view title, std::wstring_view filter);
std::string folderDlg(HWND owner, std::string_view title);

struct menuItem {
  int id = 0;
  std::string text;  // empty: a separator
  bool checked = false;
  std::vector<menuItem> sub;  // non-empty: a submenu
};
HMENU buildMenu(const std::vector<menuItem>& items);
// Blocks until an entry is chosen; 0 when the menu was dismissed.
int popupMenu(HWND owner, const std::vector<menuItem>& items, int x, int y);

enum : DWORD { trayAdd = NIM_ADD, trayModify = NIM_MODIFY, trayDelete = NIM_DELETE };
constexpr UINT wmTray = WM_APP + 2;
// One tray icon per program (id 1); its mouse messages arrive as wmTray. A balloon when text is given.
bool trayIcon(DWORD action, HWND w, HICON icon, std::string_view tip, std::string_view title = {},
              std::string_view text = {});

// Once the taskbar button exists (its "TaskbarButtonCreated" message); COM is initialised before.
void taskbarInit();
bool taskbarReady();
void taskbarProgress(HWND w, int state, unsigned long long done, unsigned long long total);

void darkMenus();

}  // namespace tv
