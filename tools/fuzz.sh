#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a set time.
#   tools/fuzz.sh [seconds per target, default 600] [target ...]
# The corpus grows in build/fuzz/corpus/<target>, seeded from fuzz/corpus/<target>; findings (crash-,
# leak-, timeout-, oom- files) land in build/fuzz/findings/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-600}
shift || true
# clang and its libFuzzer runtime (not needed by the test command, so not in deps.sh)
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
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
status=0
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=build/fuzz/corpus/$name findings=build/fuzz/findings/$name
  mkdir -p "$corpus" "$findings"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== $t for ${secs}s"
  log=build/fuzz/$name.log
  if ! build/fuzz/fuzz/"$t" -max_total_time="$secs" -print_final_stats=1 -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov: " "$log" | tail -3
  n=$(find "$findings" -type f | wc -l)
  echo "findings: $n"
  [ "$n" -eq 0 ] || status=1
done
exit $status
