# Shared by the end-to-end scripts: the program under Wine in the test run's X display, driven from outside.
# Expects exe, probe and work to be set; sourcing it prepares the work folder.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wrun="$here/../../tools/wine-run"
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: skipped"; exit 77; }

rm -rf "$work" && mkdir -p "$work" && cp "$exe" "$work/tarvolin.exe"
pids=()
cleanup() {
  "$wrun" "$probe" close >/dev/null 2>&1 || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
probe() { "$wrun" "$probe" "$@" 2>/dev/null | tr -d '\r'; }
# Waits up to $1 seconds for the command after it to succeed.
waitFor() {
  local n=$(($1 * 4)); shift
  for ((i = 0; i < n; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.25; done
  return 1
}
mainTitle='^Tarvolin( – .*)?$'  # "Tarvolin", or with the printer's name
ini() { printf '%s\r\n' "$@" >"$work/Tarvolin.ini"; }
mainUp() { probe state | grep -q 'windows=1 visible=1'; }
xgeom() {  # X position and size of the main window as the X server has it: "W H X Y"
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
  for ((i = 0; i < 80; i++)); do kill -0 "$main" 2>/dev/null || return 0; sleep 0.25; done
  fail "the program did not end after its quit command"
}
# The colour of one pixel of an image as "#RRGGBB".
pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }
screen=$(xdpyinfo | awk '/dimensions:/{print $2}')
sw=${screen%x*} sh=${screen#*x}

green='#00AE42' amber='#F5A524' red='#E5484D'

# The simulated printer in $work/sim. Its ports are fixed: the peer server's lease is held meanwhile, so
# that no connection test uses them.
sim="$here/../../tools/printer-sim/sim.py"
serial=01S00C000000001 code=12345678
simStart() {
  python3 - "$work/leased" <<'PY' &
import os, socket, sys, time
try:
    s = socket.create_connection(("127.0.0.1", int(os.environ.get("TV_PEERS_PORT", "47883"))), timeout=5)
    s.settimeout(None)
    s.sendall(b'{"cmd": "lease"}\n')
    s.makefile().readline()
except OSError:
    pass  # no peer server in this run: nobody else uses the ports
open(sys.argv[1], "w").close()
while True:
    time.sleep(3600)
PY
  pids+=($!)
  waitFor 240 test -f "$work/leased" || fail "the printer's ports stayed in use"
  python3 "$sim" run --dir "$work/sim" --serial "$serial" --code "$code" >"$work/sim.log" 2>&1 &
  pids+=($!)
  waitFor 30 test -f "$work/sim/ready" || { cat "$work/sim.log"; fail "the simulated printer did not start"; }
}
ctl() { python3 "$sim" ctl --dir "$work/sim" "$@"; }

shot() { import -window root "$work/screen.png" 2>/dev/null; }
origin() {  # client area's top left on the screen: "X Y"
  probe state | sed -n 's/.*rect=\(-\?[0-9]*\),\(-\?[0-9]*\),.*/\1 \2/p'
}
# The camera dot and the status dot as "#RRGGBB #RRGGBB", from a new screenshot.
dots() {
  shot || return 1
  set -- $(origin)
  echo "$(pixel "$work/screen.png" $(($1 + 17)) $(($2 + 16))) $(pixel "$work/screen.png" $(($1 + 30)) $(($2 + 16)))"
}
dotsAre() { [ "$(dots)" = "$1 $2" ]; }
statusNot() { local d; d=$(dots) && [ "${d#* }" != "$1" ]; }
# Mean saturation of the picture area in per cent: the simulator's test picture is full of colour bars,
# the placeholder on the dark background has almost none.
saturation() {
  set -- $(origin)
  convert "$work/screen.png" -crop "520x280+$(($1 + 20))+$(($2 + 45))" -colorspace HSL -channel G -separate \
    -format '%[fx:int(100*mean)]' info:
}
pictureShown() { shot && [ "$(saturation)" -ge 40 ]; }
