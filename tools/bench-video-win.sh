#!/usr/bin/env bash
# CPU under Wine while the program shows a printer that streams 1080p video: the program's share of one
# core over a while (default 60 s) next to that of its ffmpeg.exe, which decodes the stream (and that of
# the Wine server, which carries both programs' system calls).
#   tools/bench-video-win.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
if [ "${1:-}" != "--inside" ]; then
  tools/deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j 2 --target tarvolin tvsetup
  export TV_WIN_FFMPEG
  TV_WIN_FFMPEG=$(tools/win-ffmpeg.sh)
  # The printer's ports are fixed: in a private network when possible, like the tests.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n "$0" --inside "$secs"
  fi
  exec "$0" --inside "$secs"
fi
secs=$2
root=$PWD
ip link set lo up 2>/dev/null || true
export WINEPREFIX="${TV_WINEPREFIX:-$PWD/build/wineprefix}"
work=$PWD/build/bench-video
rm -rf "$work" && mkdir -p "$work"
cp build/windows/tarvolin.exe "$work/"
ln -s "$TV_WIN_FFMPEG" "$work/ffmpeg.exe"
pids=()
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
. tools/xvfb.sh
xvfbStart
pids+=("$xvfbPid")
wineserver -k 2>/dev/null || true # one from outside this network would open its sockets outside it

# 1080p at 30 images a second, as the printers send it.
python3 tools/printer-sim/sim.py run --dir "$work/sim" --video first --video-size 1920x1080 --video-fps 30 \
  >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  [ -f "$work/sim/ready" ] && break
  sleep 0.1
done
[ -f "$work/sim/ready" ] || {
  cat "$work/sim.log"
  exit 1
}
tools/wine-run build/windows/tvsetup.exe "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "name=Video 1080p" \
  ip=127.0.0.1 serial=01S00C000000001 code=12345678 camType=2 >/dev/null 2>&1
(cd "$work" && exec "$root/tools/wine-run" "$work/tarvolin.exe") >"$work/run.log" 2>&1 &
pids+=($!)

# The Wine processes of this run (other Wine programs may run on the machine): the program and its
# ffmpeg.exe by their folder, the Wine server by its prefix.
pidOf() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q "bench-vide[o].$1" \
      && {
        echo "${p#/proc/}"
        return 0
      }
  done
  return 1
}
serverPid() {
  local p
  for p in $(pgrep wineserver); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" && {
      echo "$p"
      return 0
    }
  done
  return 0
}
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
prog="" ff=""
for _ in $(seq 120); do
  prog=$(pidOf tarvolin.exe) && ff=$(pidOf ffmpeg.exe) && break
  sleep 0.5
done
[ -n "$prog" ] && [ -n "$ff" ] || {
  echo "the program or its ffmpeg did not start"
  cat "$work/run.log"
  exit 1
}
sleep 15 # past the first run (a build without -tls_verify starts again) and the first pictures
ff=$(pidOf ffmpeg.exe)
server=$(serverPid)
hz=$(getconf CLK_TCK)
p0=$(cpuTicks "$prog") f0=$(cpuTicks "$ff") s0=$([ -n "$server" ] && cpuTicks "$server" || echo 0)
t0=$(date +%s.%N)
sleep "$secs"
p1=$(cpuTicks "$prog") f1=$(cpuTicks "$ff") s1=$([ -n "$server" ] && cpuTicks "$server" || echo 0)
t1=$(date +%s.%N)
awk -v p=$((p1 - p0)) -v f=$((f1 - f0)) -v s=$((s1 - s0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  t = t1 - t0
  printf "CPU over %.0f s under Wine, 1080p video printer (share of one core):\n", t
  printf "  tarvolin.exe  %5.1f %%\n  ffmpeg.exe    %5.1f %%\n  wineserver    %5.1f %%\n", 100*p/hz/t, 100*f/hz/t, 100*s/hz/t
}'
