# Shared by the end-to-end scripts: the program under Wine in the test run's X display, driven from outside.
# Expects exe, probe and work to be set; sourcing it prepares the work folder.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wrun="$here/../../tools/wine-run"
# Another display scale (TV_WINE_DPI) or another lane of tests, each with a Wine prefix of its own in
# WINEPREFIX, runs on a display of its own of the size TV_TEST_SCREEN, beside the tests on the run's display.
dpi=${TV_WINE_DPI:-96}
tag=${TV_WINE_DPI:+-$TV_WINE_DPI} # in the names of the screenshots
xvfbPid=
if [ -n "${TV_TEST_SCREEN:-}" ] && command -v Xvfb >/dev/null; then
  . "$here/../../tools/xvfb.sh"
  xvfbStart "$TV_TEST_SCREEN" || exit 1
fi
[ -n "${DISPLAY:-}" ] || {
  echo "no DISPLAY: skipped"
  exit 77
}
# Logical units (the layout's, one pixel at 96 dpi) to device pixels and back, rounded as the program does.
px() { echo $((($1 * dpi * 2 + 96) / 192)); }
lu() { echo $((($1 * 192 + dpi) / (2 * dpi))); }

rm -rf "$work" && mkdir -p "$work" && cp "$exe" "$work/tarvolin.exe"
pids=()
# Ends a child and waits for it, at most stopWait seconds, then kills it outright.
stopWait=10
stopChild() {
  kill "$1" 2>/dev/null || return 0
  local t state
  for ((t = 0; t < stopWait * 10; t++)); do
    state=$(ps -o stat= -p "$1" 2>/dev/null) || break
    [ "${state:0:1}" = Z ] && break
    sleep 0.1
  done
  kill -9 "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}
cleanup() {
  "$wrun" "$probe" close >/dev/null 2>&1 || true
  # The last started first, each until it has ended: the simulator lets go of the printer's fixed ports
  # before the lease that guards them (started before it) ends, so that no connection test finds them taken.
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stopChild "${pids[i]}"; done
  # A display of its own comes with a prefix of its own (another scale, another lane): both belong to this
  # test alone (and the wait below would wait for that display too).
  if [ -n "$xvfbPid" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfbPid" ]; then kill "$xvfbPid" 2>/dev/null || true; fi
  wait 2>/dev/null
}
trap cleanup EXIT
fail() {
  echo "FAIL after $SECONDS s: $*"
  exit 1
}
probe() { "$wrun" "$probe" "$@" 2>/dev/null | tr -d '\r'; }
# grep -q for the end of a pipe: it reads all of its input, so that under pipefail the writer is never
# cut off by a grep that has already found its line (which would fail the pipe despite the find).
found() { grep "$@" >/dev/null; }
# Waits until the command after $1 succeeds, trying it up to 4 × $1 times.
waitFor() {
  local n=$(($1 * 4))
  shift
  for ((i = 0; i < n; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.25
  done
  return 1
}
# Waits up to $1 seconds (of the clock) for the command after it to succeed.
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.25
  done
}
mainTitle='^Tarvolin( – .*)?$' # "Tarvolin", or with the printer's name
ini() { printf '%s\r\n' "$@" >"$work/Tarvolin.ini"; }
mainUp() { probe state | found 'windows=1 visible=1'; }
xgeom() { # X position and size of the main window as the X server has it: "W H X Y"
  local id
  id=$(xdotool search --name "$mainTitle" | head -1) || return 1
  xwininfo -id "$id" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2}
                           END{print w, h, x, y}'
}
startExe() {
  (cd "$work" && exec "$wrun" "$work/tarvolin.exe") >"$work/run.log" 2>&1 &
  pids+=($!)
  main=$!
}
stopExe() {
  probe close >/dev/null
  for ((i = 0; i < 80; i++)); do
    kill -0 "$main" 2>/dev/null || return 0
    sleep 0.25
  done
  fail "the program did not end after its quit command"
}
# The colour of one pixel of an image as "#RRGGBB".
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }
# Bounded: a display that does not answer fails the test with a reason instead of hanging it.
screen=$(timeout 20 xdpyinfo | awk '/dimensions:/{print $2}')
[ -n "$screen" ] || {
  echo "FAIL: the display $DISPLAY does not answer"
  exit 1
}
sw=${screen%x*} sh=${screen#*x}
