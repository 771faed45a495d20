#!/usr/bin/env bash
# Builds tarvolin.exe, starts the simulated printer, points the program's settings at it and starts the
# program under Wine (in Xvfb when there is no display). Closing the program stops the simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target tarvolin tvsetup
exe=build/windows/tarvolin.exe
serial=01S00C000000001
code=12345678

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  xvfbStart
  pids+=("$xvfbPid")
  echo "No display: the program runs in Xvfb on $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

simdir=$(mktemp -d /tmp/printer-sim.XXXXXX)
# Debian's own Python: the simulator's Home Assistant needs its python3-aiohttp.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
"$py" tools/printer-sim/sim.py run --dir "$simdir" --serial "$serial" --code "$code" &
pids+=($!)
for _ in $(seq 100); do [ -f "$simdir/ready" ] && break; sleep 0.1; done
[ -f "$simdir/ready" ] || { echo "the simulated printer did not start"; exit 1; }

# The settings file next to the program, written as the program writes it (access code protected).
ini="Z:$(echo "$PWD/build/windows/Tarvolin.ini" | tr / '\\')"
# The simulator's Home Assistant as well, so that status and picture go on through it when the printer's
# broker and camera are stopped (sim.py ctl ... broker-stop, camera-close).
ha=()
if [ -f "$simdir/ha" ]; then
  read -r haurl hatoken <"$simdir/ha"
  ha=("ha-in=$haurl" "ha-token=$hatoken")
fi
tools/wine-run build/windows/tvsetup.exe "$ini" \
  "name=Simulierter Drucker" ip=127.0.0.1 serial=$serial code=$code "${ha[@]}"
echo "Simulated printer $serial on 127.0.0.1 (control: tools/printer-sim/sim.py ctl --dir $simdir status)"
tools/wine-run "$exe"
