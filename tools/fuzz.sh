#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and runs each for a while.
#   tools/fuzz.sh [seconds per target, default 60] [target ...]   (default: every fuzz/*_fuzz.cpp)
# Crashing inputs land in build/fuzz/crashes/; the growing corpus stays in build/fuzz/corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
secs="${1:-60}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

tools/deps.sh
# clang and its libFuzzer runtime are needed here only.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build=build/fuzz
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS=-Wno-unknown-warning-option -DTV_FUZZ=ON -DTV_SANITIZE=ON -DTV_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 --target "${targets[@]}"

fixtures="$root/../shared/fixtures"
mkdir -p "$build/crashes"
status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/corpus/${t%_fuzz}" ] && seeds+=("fuzz/corpus/${t%_fuzz}")
  case "$t" in
    report_fuzz) [ -d "$fixtures/reports" ] && seeds+=("$fixtures/reports") ;;
    ha_stream_fuzz) [ -d "$fixtures/homeassistant" ] && seeds+=("$fixtures/homeassistant") ;;
  esac
  dict=()
  [ -f "fuzz/${t%_fuzz}.dict" ] && dict=(-dict="fuzz/${t%_fuzz}.dict")
  echo "== $t for ${secs}s"
  "$build/fuzz/$t" "$corpus" "${seeds[@]}" "${dict[@]}" -max_total_time="$secs" -max_len=32768 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/crashes/$t-" || status=1
done
exit $status
