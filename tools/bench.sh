#!/usr/bin/env bash
# Builds the benchmarks (optimised, native) and runs them; extra arguments go to Google Benchmark
# (e.g. --benchmark_filter=Report). Prints the measured ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Home Assistant benchmarks read captured examples from the fixtures beside the repository.
fixtures=../shared/fixtures/homeassistant
for f in websocket-session-constructed.jsonl api-states-x1c-constructed.json; do
  [ -f "$fixtures/$f" ] || {
    echo "tools/bench.sh: $fixtures/$f is missing: the benchmarks need the captured fixtures in ../shared/fixtures (beside the repository folder)." >&2
    exit 1
  }
done
tools/deps.sh
tools/benchmark-src.sh
cmake --preset bench -DTV_BENCHMARK_SOURCE="$PWD/build/ext/benchmark" >/dev/null
cmake --build --preset bench -j 2 --target tv_bench
# Some benchmarks talk to network peers (tests/peers/peerd.py): as root they run in a private network
# with only a loopback interface, like the tests.
run='ip link set lo up 2>/dev/null || true
python3 tests/peers/peerd.py start build/bench/peers.log
rc=0
build/bench/bench/tv_bench --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_display_aggregates_only=true "$@" || rc=$?
python3 tests/peers/peerd.py stop
exit $rc'
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  unshare -n bash -c "$run" bench "$@"
else
  bash -c "$run" bench "$@"
fi
# The Windows build: the main window's paint cost under Wine.
tools/bench-win.sh
