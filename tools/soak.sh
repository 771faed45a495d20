#!/usr/bin/env bash
# A long run of the program under Wine against the simulated printer (not part of the test command):
# for the given minutes (30 by default) the simulator's faults cycle every minute (broker stop and
# start, camera close and open, camera stall and recovery). At the end the program must still show the
# live picture and the status; its threads, handles and working set are printed at the start, after
# the first round of faults and at the end, and must not have grown from the second figure to the
# last (the working set by at most SOAK_GROWTH_KB, default 5 MB).
#   tools/soak.sh [minutes]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
minutes=${1:-30}

if [ "${SOAK_INSIDE:-}" != 1 ]; then
  tools/deps.sh
  cmake --preset windows >/dev/null
  cmake --build --preset windows -j 2 --target tarvolin tvsetup tv_probe
  # The printer's ports are fixed: as root, in a private network with only a loopback interface.
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    SOAK_INSIDE=1 exec unshare -n "$0" "$minutes"
  fi
  SOAK_INSIDE=1 exec "$0" "$minutes"
fi

ip link set lo up 2>/dev/null || true
# A prefix of its own: a test run in another network namespace may use the usual one meanwhile.
export TV_WINEPREFIX="$root/build/wineprefix-soak" WINEPREFIX="$root/build/wineprefix-soak"
. tools/xvfb.sh
xvfbStart
trap 'WINEPREFIX="$TV_WINEPREFIX" wineserver -k 2>/dev/null || true; kill "$xvfbPid" 2>/dev/null || true' EXIT
# A wineserver from outside this network namespace would create its sockets outside it.
wineserver -k 2>/dev/null || true
tools/wine-run cmd /c exit 0 >/dev/null 2>&1 || true # prepares the prefix once

b=build/windows
SOAK_MINUTES=$minutes bash tests/e2e/printer.sh soak "$b/tarvolin.exe" "$b/tests/tv_probe.exe" \
  "$b/tvsetup.exe" "$root/build/soak/run"
