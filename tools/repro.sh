#!/usr/bin/env bash
# Builds the release of the checked-out commit twice, from two fresh clones in folders of different names
# and lengths, and compares tarvolin.exe and the zip byte for byte. Not part of the test command: it is
# two cold Windows builds. Exits non-zero when the bytes differ (the two folders are then kept).
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse HEAD)
git diff --quiet HEAD || echo "note: uncommitted changes are not part of this check; it builds $commit"
work=$(mktemp -d /tmp/tv-repro.XXXXXX)
dirs=("$work/a" "$work/another-build-folder")
for d in "${dirs[@]}"; do
  git clone -q --no-checkout "$PWD" "$d"
  git -C "$d" checkout -q --detach "$commit"
  echo "== building the release in $d"
  (cd "$d" && tools/release.sh) >"$d.log" 2>&1 || {
    tail -30 "$d.log"
    echo "the build in $d failed (log: $d.log)"
    exit 1
  }
done
same=1
for f in tarvolin.exe 'tarvolin-*-win64.zip'; do
  for d in "${dirs[@]}"; do
    # shellcheck disable=SC2086 # the zip's name is a pattern
    p=$(ls "$d"/build/release/$f)
    echo "$(sha256sum "$p" | cut -d' ' -f1)  ${p#"$work"/}"
  done
  # shellcheck disable=SC2086
  cmp -s "$(ls "${dirs[0]}"/build/release/$f)" "$(ls "${dirs[1]}"/build/release/$f)" || same=0
done
if [ $same = 1 ]; then
  echo "reproducible: the exe and the zip of $commit are the same bytes in both folders"
  rm -rf "$work"
else
  echo "NOT reproducible: the two builds differ (kept in $work)"
  exit 1
fi
