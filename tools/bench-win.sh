#!/usr/bin/env bash
# Windows benchmarks under Wine (in Xvfb when there is no display): the main window's paint cost with a
# new camera frame per paint against decoding alone (without and with the detailed overlay), memory over
# 1,000 frames, and the program's idle CPU with a status every second over 60 s.
#   tools/bench-win.sh [runs] [frames for the memory check]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
if [ "${1:-}" != "--inside" ]; then
  tools/deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j 2 --target paint_bench tarvolin tvsetup tv_probe
  # The idle measurement runs the simulated printer on the printer's fixed ports: as root, in a private
  # network with only a loopback interface, as the test command does.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n "$0" --inside "$@"
  fi
  exec "$0" --inside "$@"
fi
shift
ip link set lo up 2>/dev/null || true
# This worktree's own prefix; its server is restarted inside this network.
export TV_WINEPREFIX="$root/build/wineprefix" WINEPREFIX="$root/build/wineprefix"
wineserver -k 2>/dev/null || true
if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  xvfbStart
  trap 'kill $xvfbPid 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
fi
tools/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
tools/wine-run build/windows/paint_bench.exe "$@"
b=build/windows
bash bench/win/idle.sh "$b/tarvolin.exe" "$b/tests/tv_probe.exe" "$b/tvsetup.exe" 60
