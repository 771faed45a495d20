#!/usr/bin/env bash
# Builds the benchmarks (optimised) and runs them. Benchmarks that need network peers get the test
# peers (tests/peers/peerd.py); as root everything runs in a private network with only a loopback.
#   tools/bench.sh [benchmark filter]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--inside" ]; then
  tools/deps.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench -j2
  if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    exec unshare -n "$0" --inside "$@"
  fi
  exec "$0" --inside "$@"
fi
shift
ip link set lo up 2>/dev/null || true
python3 tests/peers/peerd.py start build/bench/peers.log
trap 'python3 tests/peers/peerd.py stop' EXIT
status=0
for b in build/bench/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" ${1:+--benchmark_filter="$1"} || status=1
done
exit $status
