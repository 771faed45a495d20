/*
 * Wraps Win32 calls for windows, dialogs, menus, the tray and the taskbar, so that callers pass
 * and receive text mostly as UTF-8 while the system gets UTF-16. u16() and u8() convert between
 * the two, and winText() turns an error code into a message. Failed calls come back as empty
 * strings, false or null, or are passed over. The taskbar object is kept between calls: until
 * taskbarInit() has succeeded, taskbarProgress() does nothing.
 */
#include "platform/win/win32.h"

#include <commdlg.h>
#include <dwmapi.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>

namespace tv {

// Converts in two passes, first for the length, then for the text. Without flags, invalid UTF-8 is
// replaced instead of failing the call.
std::wstring u16(std::string_view text) {
  std::wstring w;
  if (!text.empty()) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    w.resize(size_t(n > 0 ? n : 0));
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), w.data(), n);
  }
  // The results are used as zero-terminated strings, which an embedded NUL would cut short: "a\0b"
  // becomes "ab".
  std::erase(w, L'\0');
  return w;
}

std::string u8(std::wstring_view text) {
  std::string s;
  if (text.empty()) return s;
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return s;
  s.resize(size_t(n));
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Appends the code to the system's text without its final full stop and line break; code 5 ends in
// "(0x00000005)". A code without a text gives "Fehler" and the number.
std::string winText(DWORD code) {
  wchar_t* buf = nullptr;
  // The system allocates the buffer, so buf is passed by address and freed with LocalFree. Inserts
  // such as %1 stay as they are, since no arguments are given.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string t = n ? u8(std::wstring_view(buf, n)) : std::string();
  if (buf) LocalFree(buf);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ' || t.back() == '.')) t.pop_back();
  char hex[16];
  snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return t.empty() ? std::string("Fehler ") + hex : t + " (" + hex + ")";
}

// Cuts to n - 1 units and adds the NUL: with n = 4, "abcdef" becomes "abc".
void copyU16(wchar_t* buf, size_t n, std::string_view text) {
  if (n == 0) return;
  auto w = u16(text);
  size_t k = std::min(w.size(), n - 1);
  std::copy_n(w.data(), k, buf);
  buf[k] = 0;
}

void setText(HWND w, std::string_view text) { SetWindowTextW(w, up(text)); }

std::string getText(HWND w) {
  wchar_t buf[4096];
  int n = GetWindowTextW(w, buf, 4096);
  return n > 0 ? u8({buf, size_t(n)}) : std::string();
}

HINSTANCE hInstance() { return GetModuleHandleW(nullptr); }

// No background brush is set, so the window procedure has to paint the whole area. Returns 0 on
// failure, also for a name already registered.
ATOM registerClass(const wchar_t* name, WNDPROC proc, HICON icon) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = CS_DBLCLKS | CS_DROPSHADOW;
  wc.lpfnWndProc = proc;
  wc.hInstance = hInstance();
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = icon;
  wc.hIconSm = icon;
  wc.lpszClassName = name;
  return RegisterClassExW(&wc);
}

// The window is created hidden and the caller shows it. With an owner it stays above that window
// and is destroyed with it.
HWND createPopupOwned(const wchar_t* cls, std::string_view title, DWORD exStyle, int x, int y, int w, int h,
                      HWND owner) {
  HWND wnd = CreateWindowExW(exStyle, cls, up(title), WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX, x, y, w, h, owner,
                             nullptr, hInstance(), nullptr);
  if (!wnd) return nullptr;
  // Window corner preference, immersive dark mode, border colour (Windows 11; ignored elsewhere).
  DWORD round = 2, dark = 1, border = 0x00423A36;
  DwmSetWindowAttribute(wnd, 33, &round, sizeof round);
  DwmSetWindowAttribute(wnd, 20, &dark, sizeof dark);
  DwmSetWindowAttribute(wnd, 34, &border, sizeof border);
  return wnd;
}

// Starts hidden at a placeholder size, so the caller must place and show it. For a child window
// the menu parameter carries the id.
HWND createEdit(HWND parent, int id, bool password) {
  DWORD style = WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL | (password ? ES_PASSWORD : 0);
  return CreateWindowExW(0, L"EDIT", L"", style, 0, 0, 10, 10, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
                         hInstance(), nullptr);
}

RECT workArea() {
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  // r stays zero if the query fails; the whole primary screen then stands in.
  if (r.right < 1) r = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return r;
}

void setHandCursor() { SetCursor(LoadCursorW(nullptr, IDC_HAND)); }

// Pretends a press on the title bar, so that Windows runs its own move loop. The capture has to go
// first, or the mouse would stay tied to the window holding it.
void dragWindow(HWND w) {
  ReleaseCapture();
  SendMessageW(w, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

// 255 and above means opaque and drops the layered style; negative values count as 0. The style
// must be set before the alpha value, which is refused without it.
void setAlpha(HWND w, int alpha) {
  LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
  if (alpha < 255) {
    SetWindowLongPtrW(w, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes(w, 0, BYTE(std::max(alpha, 0)), LWA_ALPHA);
  } else {
    SetWindowLongPtrW(w, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
  }
}

void setTopmost(HWND w, bool on) {
  SetWindowPos(w, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
}

void invalidate(HWND w) {
  if (w) InvalidateRect(w, nullptr, FALSE);
}

RECT windowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

RECT clientRect(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

POINT cursorPos() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

// The casts to short keep the sign: a low word of 0xFFFB is -5, not 65531.
POINT mouseXY(LPARAM lp) { return POINT{short(LOWORD(lp)), short(HIWORD(lp))}; }

// Works once: after WM_MOUSELEAVE it must be called again for the next one.
void trackLeave(HWND w) {
  TRACKMOUSEEVENT t{};
  t.cbSize = sizeof t;
  t.dwFlags = TME_LEAVE;
  t.hwndTrack = w;
  TrackMouseEvent(&t);
}

std::string exePath() {
  wchar_t buf[1024];
  DWORD n = GetModuleFileNameW(nullptr, buf, 1024);
  return u8({buf, std::min<size_t>(n, 1024)});
}

void shellOpen(std::string_view target) {
  ShellExecuteW(nullptr, L"open", up(target), nullptr, nullptr, SW_SHOWNORMAL);
}

void playSound(std::string_view path) { PlaySoundW(up(path), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT); }

// Compares the bare file name, without path and ignoring case. A failed snapshot counts as not
// running.
bool processRunning(std::string_view name) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  auto want = u16(name);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
    found = CompareStringOrdinal(e.szExeFile, -1, want.c_str(), int(want.size()), TRUE) == CSTR_EQUAL;
  CloseHandle(snap);
  return found;
}

// Tells whether a mutex of this name exists, not whether a thread owns it. The handle is closed at
// once so that this process does not keep the object alive.
bool mutexHeld(std::string_view name) {
  // Wine grants SYNCHRONIZE on every object: asking for the right to release it is refused alike there.
  HANDLE h = OpenMutexW(MUTEX_MODIFY_STATE, FALSE, up(name));
  if (h) {
    CloseHandle(h);
    return true;
  }
  // A copy running elevated owns an object this one may not open: it is there all the same.
  return GetLastError() == ERROR_ACCESS_DENIED;
}

std::string openFileDlg(HWND owner, std::string_view title, std::wstring_view filter) {
  // Zeroed because the buffer is also input: text in it would preset the file name.
  wchar_t buf[1024] = {};
  std::wstring f(filter);
  // The filter list must end in two NULs: this one and the one c_str() adds.
  f.push_back(0);
  auto t = u16(title);
  OPENFILENAMEW o{};
  o.lStructSize = sizeof o;
  o.hwndOwner = owner;
  o.lpstrFilter = f.c_str();
  o.lpstrFile = buf;
  o.nMaxFile = 1024;
  o.lpstrTitle = t.c_str();
  o.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
  return GetOpenFileNameW(&o) ? u8(buf) : std::string();
}

std::string folderDlg(HWND owner, std::string_view title) {
  wchar_t name[260] = {};
  auto t = u16(title);
  BROWSEINFOW b{};
  b.hwndOwner = owner;
  b.pszDisplayName = name;
  b.lpszTitle = t.c_str();
  // The new dialog style needs COM initialised as an apartment on the calling thread, as
  // taskbarInit() does.
  b.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&b);
  if (!list) return {};
  wchar_t path[1024] = {};
  BOOL ok = SHGetPathFromIDListEx(list, path, 1024, GPFIDL_DEFAULT);
  CoTaskMemFree(list);
  return ok ? u8(path) : std::string();
}

// An item without text becomes a separator, one with sub a submenu whose own id is unused.
// Submenus belong to their parent, so destroying the top menu frees them all.
HMENU buildMenu(const std::vector<menuItem>& items) {
  HMENU m = CreatePopupMenu();
  for (const auto& it : items) {
    if (it.text.empty()) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    else if (!it.sub.empty()) AppendMenuW(m, MF_POPUP, reinterpret_cast<UINT_PTR>(buildMenu(it.sub)), up(it.text));
    else AppendMenuW(m, it.checked ? MF_CHECKED : MF_STRING, UINT_PTR(it.id), up(it.text));
  }
  return m;
}

// Returns the chosen id directly instead of sending WM_COMMAND, and 0 when nothing was chosen, so
// items need ids other than 0.
int popupMenu(HWND owner, const std::vector<menuItem>& items, int x, int y) {
  HMENU m = buildMenu(items);
  // Without this the menu would stay open after a click outside it.
  SetForegroundWindow(owner);
  int id = int(TrackPopupMenu(m, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, owner, nullptr));
  DestroyMenu(m);
  return id;
}

// Window and uID together identify the icon, so each window has one. A balloon appears only if
// text is not empty; a title alone shows nothing.
bool trayIcon(DWORD action, HWND w, HICON icon, std::string_view tip, std::string_view title, std::string_view text) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = w;
  d.uID = 1;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = wmTray;
  d.hIcon = icon;
  copyU16(d.szTip, tip);
  if (!text.empty()) {
    d.uFlags |= NIF_INFO;
    copyU16(d.szInfo, text);
    copyU16(d.szInfoTitle, title);
    d.dwInfoFlags = NIIF_INFO;
  }
  return Shell_NotifyIconW(action, &d);
}

namespace {
ITaskbarList3* taskbar = nullptr;  // kept for the rest of the run once it initialised
}

// Does nothing once the object exists; after a failure the next call tries again.
void taskbarInit() {
  if (taskbar) return;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ITaskbarList3* t = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&t))) ||
      !t)
    return;
  if (t->HrInit() == S_OK) taskbar = t;
  else t->Release();
}

bool taskbarReady() { return taskbar != nullptr; }

void taskbarProgress(HWND w, int state, unsigned long long done, unsigned long long total) {
  if (!taskbar) return;
  taskbar->SetProgressState(w, TBPFLAG(state));
  // A value would turn an indeterminate or absent bar into a normal one, so it is set only for
  // these states.
  if (state == TBPF_NORMAL || state == TBPF_ERROR || state == TBPF_PAUSED) taskbar->SetProgressValue(w, done, total);
}

void darkMenus() {
  // Undocumented uxtheme entries (by ordinal): 135 sets the preferred app mode, 136 flushes the menu themes.
  HMODULE ux = LoadLibraryW(L"uxtheme.dll");
  if (!ux) return;
  using setMode = int(WINAPI*)(int);
  using flush = void(WINAPI*)();
  // The ordinal takes the place of the name pointer. An entry that is not found is skipped.
  if (auto f = reinterpret_cast<setMode>(reinterpret_cast<void*>(GetProcAddress(ux, MAKEINTRESOURCEA(135))))) f(2);
  if (auto f = reinterpret_cast<flush>(reinterpret_cast<void*>(GetProcAddress(ux, MAKEINTRESOURCEA(136))))) f();
}

}  // namespace tv
