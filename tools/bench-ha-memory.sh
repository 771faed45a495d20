#!/usr/bin/env bash
# The Home Assistant status stream's peak working set (VmHWM) against a server whose messages are heavy:
# the sign-in messages carry a flat list of SIZE MiB, and every answer comes after COUNT results of that
# size for requests never made. Fails when the peak is above LIMIT MiB or no status line comes.
#   tools/bench-ha-memory.sh [count=8] [size MiB=64] [limit MiB=512]
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j 2 --target tv_ha_memory
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3 # Debian's, with aiohttp
# The test peers, as root in a private network with only a loopback interface, like the tests.
run='ip link set lo up 2>/dev/null || true
"$0" tests/peers/peerd.py start build/bench/peers-memory.log
rc=0
build/bench/bench/tv_ha_memory "$@" || rc=$?
"$0" tests/peers/peerd.py stop
exit $rc'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  unshare -n bash -c "$run" "$py" "${1:-8}" "${2:-64}" "${3:-512}"
else
  bash -c "$run" "$py" "${1:-8}" "${2:-64}" "${3:-512}"
fi
