#!/usr/bin/env bash
# Windows benchmarks under Wine (in Xvfb when there is no display): the main window's paint cost with a
# new camera frame per paint against decoding alone, and memory over 1,000 frames.
#   tools/bench-win.sh [runs] [frames for the memory check]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target paint_bench
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:95
  Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  sleep 1
fi
tools/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
tools/wine-run build/windows/paint_bench.exe "$@"
