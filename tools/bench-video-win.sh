#!/usr/bin/env bash
# CPU under Wine while the program shows a printer that streams 1080p video at 30 pictures a second, in
# its usual window (560 wide, picture area 548 x 308), all in one run against one simulated printer:
#   - the program with its ffmpeg.exe at 2 pictures a second (the default) and at 15 (the most);
#   - ffmpeg.exe alone decoding the same stream to nothing, the least any viewer costs;
# and the ratios (program + its ffmpeg) / ffmpeg alone. The Wine server, which carries both programs'
# system calls, is shown beside them.
#   tools/bench-video-win.sh [seconds per measurement]
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/bench-wine.sh
benchEnter bench-video "$@"

# 1080p at 30 images a second, as the printers send it.
simRun --video first --video-size 1920x1080 --video-fps 30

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
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
waitFor() { # waitFor <name>...: the pids of these programs, once all run
  local got n
  for _ in $(seq 120); do
    got=""
    for n in "$@"; do
      got+=" $(pidOf "$n" || echo -)"
    done
    [[ $got != *-* ]] && {
      echo "$got"
      return 0
    }
    sleep 0.5
  done
  return 1
}
# measure <label> <pid>...: the share of one core of each pid over $secs seconds, and of the Wine server;
# prints one line and leaves the sum of the pids' shares in $total.
measure() {
  local label=$1 p t0 t1 server s0 s1
  shift
  server=$(serverPid)
  local -a a0=() a1=()
  for p in "$@"; do a0+=("$(cpuTicks "$p")"); done
  s0=$([ -n "$server" ] && cpuTicks "$server" || echo 0)
  t0=$(date +%s.%N)
  sleep "$secs"
  for p in "$@"; do a1+=("$(cpuTicks "$p")"); done
  s1=$([ -n "$server" ] && cpuTicks "$server" || echo 0)
  t1=$(date +%s.%N)
  local parts="" i
  total=0
  for i in "${!a0[@]}"; do
    parts+=" $(awk -v d=$((a1[i] - a0[i])) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", 100*d/hz/(t1-t0) }')"
  done
  for i in $parts; do total=$(awk -v a="$total" -v b="$i" 'BEGIN { print a + b }'); done
  printf '  %-44s %s  (wineserver %s %%)\n' "$label" "$(echo "$parts" | awk '{ s = ""; for (i = 1; i <= NF; i++) s = s sprintf("%6.1f %%", $i); print s }')" \
    "$(awk -v d=$((s1 - s0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f", 100*d/hz/(t1-t0) }')"
}
stopAll() {
  local p
  for n in tarvolin.exe ffmpeg.exe; do
    while p=$(pidOf "$n"); do
      kill "$p" 2>/dev/null || true
      sleep 0.3
    done
  done
}

echo "CPU under Wine, 1080p30 video printer, ${secs} s each (share of one core; load before: $(cut -d' ' -f1-3 /proc/loadavg))"
declare -A withProgram
for fps in 2 15; do
  rm -f "$work/Tarvolin.ini"
  tools/wine-run build/windows/tvsetup.exe "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "name=Video 1080p" \
    ip=127.0.0.1 serial=01S00C000000001 code=12345678 camType=2 fps=$fps >/dev/null 2>&1
  (cd "$work" && exec "$root/tools/wine-run" "$work/tarvolin.exe") >"$work/run-$fps.log" 2>&1 &
  pids+=($!)
  both=$(waitFor tarvolin.exe ffmpeg.exe) || {
    echo "the program or its ffmpeg did not start"
    cat "$work/run-$fps.log"
    exit 1
  }
  sleep 15 # past the first run (a build that refuses a form of the address starts again) and the first pictures
  both=$(waitFor tarvolin.exe ffmpeg.exe)
  measure "tarvolin.exe + its ffmpeg.exe, $fps pictures/s" $both
  withProgram[$fps]=$total
  stopAll
done

# ffmpeg alone, decoding the same stream and writing nothing.
(cd "$work" && exec "$root/tools/wine-run" "$work/ffmpeg.exe" -hide_banner -loglevel error -nostdin \
  -rtsp_transport tcp -i "rtsps://bblp:12345678@127.0.0.1:322/streaming/live/1" -an -f null -) \
  >"$work/alone.log" 2>&1 &
pids+=($!)
alone=$(waitFor ffmpeg.exe) || {
  echo "ffmpeg alone did not start"
  exit 1
}
sleep 15
alone=$(waitFor ffmpeg.exe)
measure "ffmpeg.exe alone, decoding to nothing" $alone
aloneTotal=$total
stopAll
for fps in 2 15; do
  awk -v p="${withProgram[$fps]}" -v a="$aloneTotal" -v fps="$fps" -v t="$([ "$fps" = 2 ] && echo 1.15 || echo 1.4)" \
    'BEGIN { printf "  ratio at %2d pictures/s: (program + its ffmpeg) / ffmpeg alone = %.2f  (target <= %s)\n", fps, p / a, t }'
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
