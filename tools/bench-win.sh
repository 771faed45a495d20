#!/usr/bin/env bash
# Windows benchmarks under Wine (in Xvfb when there is no display): the main window's paint cost with a
# new camera frame per paint against decoding alone, and memory over 1,000 frames; then the CPU share of
# the program showing a 1080p video printer next to its ffmpeg's (tools/bench-video-win.sh).
#   tools/bench-win.sh [runs] [frames for the memory check]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target paint_bench
if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  xvfbStart
  trap 'kill $xvfbPid 2>/dev/null || true' EXIT
fi
tools/wine-run cmd /c exit 0 >/dev/null 2>&1 || true
tools/wine-run build/windows/paint_bench.exe "$@"
tools/bench-video-win.sh
