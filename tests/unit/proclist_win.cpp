/*
 * Searches a snapshot of the running processes for one with both the given id and the name
 * ffmpeg.exe, in any case.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "proclist.h"

bool tvt::ffmpegRuns(uint32_t pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W e{};
  // Process32FirstW fails unless the size is set.
  e.dwSize = sizeof e;
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e))
    found = e.th32ProcessID == pid && lstrcmpiW(e.szExeFile, L"ffmpeg.exe") == 0;
  CloseHandle(snap);
  return found;
}
