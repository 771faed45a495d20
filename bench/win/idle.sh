#!/usr/bin/env bash
# The program's cost while nothing happens but the status: the window visible, a status line about
# every second from the simulated printer (a job in progress), no camera. Prints the CPU time the
# program's process used over the measured span as a share of one core (target: under 1 %).
#   idle.sh <tarvolin.exe> <probe.exe> <tvsetup.exe> [seconds]   (needs DISPLAY and the printer's ports)
set -uo pipefail
exe=$1 probe=$2 setup=$3 secs=${4:-60}
work=$(mktemp -d /tmp/tv-idle.XXXXXX)
source "$(dirname "$0")/../../tests/e2e/lib.sh"
source "$here/sim.sh"
trap 'cleanup; rm -rf "$work"' EXIT

simStart
ctl job RUNNING >/dev/null || fail "sim control"
ini '[Fenster]' 'X=100' 'Y=80'
"$wrun" "$setup" "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "name=Simulierter Drucker" ip=127.0.0.1 serial=$serial \
  code=$code cam=0 >/dev/null 2>&1 || fail "could not write the settings"
startExe
waitFor 60 mainUp || fail "no main window"
waitFor 30 sh -c "'$wrun' '$probe' state | grep -q 'title=.* %'" || fail "no status"
sleep 5 # settled: connected, fonts made
ticks() { awk '{print $14 + $15}' "/proc/$main/stat"; }
hz=$(getconf CLK_TCK)
t0=$(ticks) n0=$(date +%s%N)
sleep "$secs"
t1=$(ticks) n1=$(date +%s%N)
probe state | grep -q 'title=.* %' || fail "the status went away while measuring"
awk -v t="$((t1 - t0))" -v hz="$hz" -v ns="$((n1 - n0))" 'BEGIN {
  s = ns / 1e9
  printf "idle with a status every second, no camera, %.0f s: %.2f s CPU = %.2f %% of one core (target < 1 %%)\n",
         s, t / hz, 100 * t / hz / s }'
stopExe
