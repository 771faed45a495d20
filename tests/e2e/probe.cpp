// A small Windows helper for the window tests: looks at the program's windows from outside, plays the
// old 1.x version by holding its single-instance object, plays a first copy that runs elevated (its
// single-instance object may not be opened by a normal start), and hands characters to a dialog's
// entry field.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

int countMain() {
  int n = 0;
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        wchar_t cls[64];
        if (GetClassNameW(w, cls, 64) && std::wcscmp(cls, L"TarvolinMain") == 0) ++*reinterpret_cast<int*>(lp);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&n));
  return n;
}

std::string utf8(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Handles of a process from the system's handle table; Wine's GetProcessHandleCount reports none.
DWORD handlesOf(DWORD pid) {
  struct entry {
    ULONG pid;
    BYTE type, flags;
    USHORT handle;
    void* object;
    ULONG access;
  };
  struct table {
    ULONG count;
    entry e[1];
  };
  using queryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<queryFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return 0;
  std::string buf(1 << 16, '\0');
  for (;;) {
    ULONG need = 0;
    LONG st = query(16 /* SystemHandleInformation */, buf.data(), ULONG(buf.size()), &need);
    if (st == LONG(0xC0000004) && buf.size() < (256u << 20)) {  // STATUS_INFO_LENGTH_MISMATCH
      buf.resize(std::max<size_t>(buf.size() * 2, need));
      continue;
    }
    if (st != 0) return 0;
    break;
  }
  auto* t = reinterpret_cast<const table*>(buf.data());
  DWORD n = 0;
  for (ULONG i = 0; i < t->count; i++)
    if (t->e[i].pid == pid) n++;
  return n;
}

// The message box of the program: its dialog window and the texts of its children.
HWND findBox() { return FindWindowW(L"#32770", L"Tarvolin 2.0"); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring cmd = argc > 1 ? argv[1] : L"";
  if (cmd == L"hold-old") {
    // Holds the old version's object until stdin closes or the time is up.
    HANDLE m = CreateMutexW(nullptr, FALSE, L"Tarvolin_Orsel_SingleInstance");
    std::printf("holding %d\n", m != nullptr);
    std::fflush(stdout);
    Sleep(DWORD(argc > 2 ? _wtoi(argv[2]) : 30) * 1000);
    return 0;
  }
  if (cmd == L"hold-denied") {
    // The object under the program's name with an empty access list: nobody else may open it, as a
    // normal start sees the object of an elevated copy. Beside it a hidden window of the program's class.
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    ACL acl;
    InitializeAcl(&acl, sizeof acl, ACL_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, &acl, FALSE);
    SECURITY_ATTRIBUTES sa{sizeof sa, &sd, FALSE};
    HANDLE m = CreateMutexW(&sa, FALSE, L"Local\\TarvolinMutex");
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TarvolinMain";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"TarvolinMain", L"Tarvolin Probe", WS_POPUP, 10, 10, 200, 100, nullptr, nullptr,
                             wc.hInstance, nullptr);
    std::printf("holding %d\n", m != nullptr && w != nullptr);
    std::fflush(stdout);
    DWORD end = GetTickCount() + DWORD(argc > 2 ? _wtoi(argv[2]) : 30) * 1000;
    while (GetTickCount() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return 0;
  }
  if (cmd == L"state") {
    HWND w = FindWindowW(L"TarvolinMain", nullptr);
    RECT r{}, c{};
    if (w) {
      GetWindowRect(w, &r);
      GetClientRect(w, &c);
    }
    wchar_t title[256] = L"";
    if (w) GetWindowTextW(w, title, 256);
    bool top = w && (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    std::printf("windows=%d visible=%d iconic=%d topmost=%d rect=%ld,%ld,%ld,%ld client=%ldx%ld title=%s\n",
                countMain(), w && IsWindowVisible(w), w && IsIconic(w), top, r.left, r.top, r.right - r.left,
                r.bottom - r.top, c.right, c.bottom, utf8(title).c_str());
    return w ? 0 : 1;
  }
  if (cmd == L"windows") {
    // The program's windows of one class: visibility, rectangle and title, one a line.
    std::wstring cls = argc > 2 ? argv[2] : L"TarvolinPop";
    struct find {
      std::wstring cls;
      int n = 0;
    } f{cls};
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          auto* f = reinterpret_cast<find*>(lp);
          wchar_t c[64], t[256] = L"";
          if (!GetClassNameW(w, c, 64) || f->cls != c) return TRUE;
          GetWindowTextW(w, t, 256);
          RECT r{};
          GetWindowRect(w, &r);
          std::printf("visible=%d rect=%ld,%ld,%ld,%ld title=%s\n", IsWindowVisible(w) ? 1 : 0, r.left, r.top,
                      r.right - r.left, r.bottom - r.top, utf8(t).c_str());
          f->n++;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&f));
    return f.n ? 0 : 1;
  }
  if (cmd == L"minimize") {
    HWND w = FindWindowW(L"TarvolinMain", nullptr);
    if (!w) return 1;
    ShowWindow(w, SW_MINIMIZE);
    std::printf("iconic=%d\n", IsIconic(w) ? 1 : 0);
    return 0;
  }
  if (cmd == L"box") {
    HWND b = findBox();
    if (!b) return 1;
    std::string texts;
    EnumChildWindows(
        b,
        [](HWND c, LPARAM lp) -> BOOL {
          wchar_t t[1024];
          if (GetWindowTextW(c, t, 1024) > 0) *reinterpret_cast<std::string*>(lp) += utf8(t) + "\n";
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    std::printf("%s", texts.c_str());
    return 0;
  }
  if (cmd == L"box-ok") {
    HWND b = findBox();
    if (!b) return 1;
    PostMessageW(b, WM_COMMAND, IDOK, 0);
    return 0;
  }
  if (cmd == L"close") {
    HWND w = FindWindowW(L"TarvolinMain", nullptr);
    if (!w) return 1;
    PostMessageW(w, WM_CLOSE, 0, 0);
    return 0;
  }
  if (cmd == L"usage") {
    // What the program holds: threads, handles and working set, for the soak run.
    HWND w = FindWindowW(L"TarvolinMain", nullptr);
    DWORD pid = 0;
    if (!w || !GetWindowThreadProcessId(w, &pid)) return 1;
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!h) return 1;
    DWORD handles = 0;
    GetProcessHandleCount(h, &handles);
    if (!handles) handles = handlesOf(pid);
    PROCESS_MEMORY_COUNTERS mem{};
    mem.cb = sizeof mem;
    K32GetProcessMemoryInfo(h, &mem, sizeof mem);
    CloseHandle(h);
    DWORD threads = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe{};
    pe.dwSize = sizeof pe;
    for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe))
      if (pe.th32ProcessID == pid) threads = pe.cntThreads;
    CloseHandle(snap);
    std::printf("threads=%lu handles=%lu workingset_kb=%llu\n", threads, handles,
                static_cast<unsigned long long>(mem.WorkingSetSize / 1024));
    return 0;
  }
  if (cmd == L"dlgup" && argc > 2) {
    // Moves the front dialog up by that many pixels, as a user drags a tall window to reach its lower
    // part on a short screen.
    HWND d = FindWindowW(L"TarvolinDlg", nullptr);
    RECT r;
    if (!d || !GetWindowRect(d, &r)) return 1;
    SetWindowPos(d, nullptr, r.left, r.top - _wtoi(argv[2]), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  if (cmd == L"edits") {
    // The entry fields of the front dialog in building order (by control id), one a line: whether shown,
    // and the rectangle on the screen, "visible x y w h"; a script clicks into a field wherever the
    // layout and the scrolling put it.
    HWND d = FindWindowW(L"TarvolinDlg", nullptr);
    if (!d) return 1;
    std::vector<std::pair<int, HWND>> edits;
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[16] = L"";
      if (GetClassNameW(c, cls, 16) && _wcsicmp(cls, L"Edit") == 0) edits.emplace_back(GetDlgCtrlID(c), c);
    }
    std::sort(edits.begin(), edits.end());
    for (auto& [id, c] : edits) {
      RECT r{};
      GetWindowRect(c, &r);
      std::printf("%d %ld %ld %ld %ld\n", IsWindowVisible(c) ? 1 : 0, r.left, r.top, r.right - r.left,
                  r.bottom - r.top);
    }
    return 0;
  }
  if (cmd == L"frame") {
    // The main window's least size and what its hit test answers at points given in device pixels from
    // its top left ("x,y"; negative: from the right or bottom edge), as the window manager asks them.
    HWND w = FindWindowW(L"TarvolinMain", nullptr);
    RECT r;
    if (!w || !GetWindowRect(w, &r)) return 1;
    MINMAXINFO mm{};
    SendMessageW(w, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    std::printf("min=%ldx%ld", mm.ptMinTrackSize.x, mm.ptMinTrackSize.y);
    for (int i = 2; i < argc; i++) {
      int x = 0, y = 0;
      if (std::swscanf(argv[i], L"%d,%d", &x, &y) != 2) return 2;
      x = x < 0 ? r.right + x : r.left + x;
      y = y < 0 ? r.bottom + y : r.top + y;
      std::printf(" %ld", long(SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y))));
    }
    std::printf("\n");
    return 0;
  }
  if (cmd == L"chars" && argc > 2) {
    // Characters for the focused control of the program's dialogs, as a keyboard or an input method
    // delivers them: the test display's keyboard cannot type outside its own layout. The text comes as
    // the hexadecimal digits of its UTF-8 bytes, whatever the code page of the command line.
    std::string bytes;
    for (const wchar_t* h = argv[2]; h[0] && h[1]; h += 2)
      bytes += char(std::wcstol(std::wstring(h, 2).c_str(), nullptr, 16));
    std::wstring text(bytes.size(), L'\0');
    text.resize(
        size_t(MultiByteToWideChar(CP_UTF8, 0, bytes.data(), int(bytes.size()), text.data(), int(text.size()))));
    HWND d = FindWindowW(L"TarvolinDlg", nullptr);
    GUITHREADINFO gi{};
    gi.cbSize = sizeof gi;
    if (!d || !GetGUIThreadInfo(GetWindowThreadProcessId(d, nullptr), &gi) || !gi.hwndFocus) return 1;
    for (wchar_t c : text) PostMessageW(gi.hwndFocus, WM_CHAR, c, 1);
    return 0;
  }
  std::fprintf(stderr,
               "usage: probe hold-old [s] | hold-denied [s] | state | windows [class] | minimize | box | box-ok | "
               "close | usage | dlgup <px> | chars <hex> | edits | frame [x,y ...]\n");
  return 2;
}
