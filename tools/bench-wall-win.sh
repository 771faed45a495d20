#!/usr/bin/env bash
# The wall's cost under Wine, in one run against the simulator's four printers (two frame cameras at
# 1280x720, two video printers at 1920x1080, all 30 pictures a second at the source):
#   - the single view with one video printer active (the others watched for their status only);
#   - the wall of all four (the cameras of the wall: video at the tile's size, at most 2 pictures a second);
# for each: the program's CPU (share of one core), each ffmpeg.exe's, and the program's working set at the
# start and the end of the measurement; then the ratio of the program's CPU, wall / single view.
#   tools/bench-wall-win.sh [seconds per measurement]
# With TV_BENCH_PERF=1 each measurement also says where the program's time went, by library (perf).
# Targets: ratio <= 1.5, working set under 100 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/bench-wine.sh
benchEnter bench-wall "$@"

simRun --wall --kinds jpeg,jpeg,video,video --fps 30 --speed 0

# The Wine processes of this run by their folder (other Wine programs may run on the machine).
pidsOf() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(cat "$p/comm" 2>/dev/null)" = "$1" ] && tr '\0' ' ' <"$p/cmdline" 2>/dev/null | grep -q "bench-wal[l].$1" \
      && echo "${p#/proc/}"
  done
  return 0
}
cpuTicks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
rssMB() { awk '/VmRSS/{printf "%.0f", $2 / 1024}' "/proc/$1/status" 2>/dev/null || echo 0; }
hz=$(getconf CLK_TCK)
share() { awk -v d="$1" -v hz="$hz" -v t="$2" 'BEGIN { printf "%.1f", 100 * d / hz / t }'; }
stopAll() {
  local p
  for n in tarvolin.exe ffmpeg.exe; do
    for p in $(pidsOf "$n"); do kill "$p" 2>/dev/null || true; done
  done
  sleep 2
}

# measure <label> <ffmpegs>: starts the program on the settings file as it stands, waits for that many
# ffmpeg.exe, measures; leaves the program's share in $prog and its last working set in $rss.
measure() {
  local label=$1 want=$2 main ff p t0 t1 r0
  (cd "$work" && exec "$root/tools/wine-run" "$work/tarvolin.exe") >"$work/run-$want.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 120); do
    main=$(pidsOf tarvolin.exe)
    ff=$(pidsOf ffmpeg.exe)
    [ -n "$main" ] && [ "$(echo "$ff" | grep -c .)" -ge "$want" ] && break
    sleep 0.5
  done
  sleep 15 # past the first pictures and the video's start at the size shown
  main=$(pidsOf tarvolin.exe)
  ff=$(pidsOf ffmpeg.exe)
  [ -n "$main" ] || {
    echo "the program did not start"
    exit 1
  }
  local -A c0=()
  for p in $main $ff; do c0[$p]=$(cpuTicks "$p"); done
  r0=$(rssMB "$main")
  t0=$(date +%s.%N)
  if [ -n "${TV_BENCH_PERF:-}" ]; then
    # Where the program's time goes, by library (perf's own cost shows in the figures of such a run).
    perf record -q -p "$main" -o "$work/perf-$want.data" -- sleep "$secs" >/dev/null 2>&1
  else
    sleep "$secs"
  fi
  t1=$(date +%s.%N)
  local t
  t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  prog=$(share $(($(cpuTicks "$main") - c0[$main])) "$t")
  rss=$(rssMB "$main")
  local parts=""
  for p in $ff; do parts+=" $(share $(($(cpuTicks "$p") - c0[$p])) "$t") %"; done
  printf '  %-34s program %5s %%   ffmpeg.exe:%s   working set %s → %s MB\n' "$label" "$prog" "${parts:- none}" \
    "$r0" "$rss"
  stopAll
  if [ -n "${TV_BENCH_PERF:-}" ]; then
    perf report -i "$work/perf-$want.data" --sort dso --stdio 2>/dev/null | grep -v '^#' | grep . | head -12 \
      | sed 's/^/      /'
  fi
}

settingsFor() { # settingsFor <wall 0|1>: the four printers, the third (video) active
  rm -f "$work/Tarvolin.ini"
  local setup=() n kind ip sn code colour size fps hacam
  while read -r n kind ip sn code colour size fps hacam; do
    [ "${n:0:1}" = "#" ] && continue
    [ "$n" = 1 ] || setup+=(--next)
    setup+=("name=Drucker $n" ip="$ip" serial="$sn" code="$code" camType=$([ "$kind" = video ] && echo 2 || echo 1))
  done <"$work/sim/printers"
  tools/wine-run build/windows/tvsetup.exe "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "${setup[@]}" \
    ini=Fenster/W=960 ini=Fenster/H=600 "ini=Anzeige/AlleDrucker=$1" active=3 >/dev/null 2>&1
}

echo "Under Wine, ${secs} s each (load before: $(cut -d' ' -f1-3 /proc/loadavg))"
settingsFor 0
measure "single view, one video printer" 1
single=$prog
settingsFor 1
measure "wall of four" 2
wall=$prog
awk -v w="$wall" -v s="$single" -v r="$rss" 'BEGIN {
  printf "  program CPU, wall / single view = %.2f  (target <= 1.5); working set %s MB (target < 100)\n", (s > 0 ? w / s : 0), r }'
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
