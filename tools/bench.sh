#!/usr/bin/env bash
# Builds the benchmarks (optimised, native) and runs them; extra arguments go to Google Benchmark
# (e.g. --benchmark_filter=Report). Prints the measured ratios at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j 2 --target tv_bench
build/bench/bench/tv_bench --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_display_aggregates_only=true "$@"
# The Windows build: the main window's paint cost under Wine.
tools/bench-win.sh
