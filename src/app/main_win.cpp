// Program entry. For now a plain window that closes on its close command; the main window replaces it.
#include <windows.h>

#include "core/worker.h"

namespace {
LRESULT CALLBACK mainProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_APP + 1:
      tv::dispatchEvents();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(h, m, wp, lp);
}
}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int) {
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = mainProc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hIcon = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  wc.hbrBackground = CreateSolidBrush(RGB(0x24, 0x27, 0x2C));
  wc.lpszClassName = L"TarvolinMain";
  RegisterClassExW(&wc);
  HWND w = CreateWindowExW(0, L"TarvolinMain", L"Tarvolin", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 560,
                           346, nullptr, nullptr, inst, nullptr);
  tv::setWakeFn([w] { PostMessageW(w, WM_APP + 1, 0, 0); });
  tv::callWake();
  ShowWindow(w, SW_SHOW);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
