#!/usr/bin/env bash
# Makes what a user downloads: build/release/tarvolin-<version>-win64.zip with tarvolin.exe, the German
# read-me (assets/LIESMICH.txt) and the SHA-256 sums of both. The version is the one of the program's
# version record, which comes from project() in CMakeLists.txt. The same commit gives the same exe and the
# same zip wherever it is built (tools/repro.sh checks that).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target tarvolin
out=build/release
version=$(sed -n 's/^ *VALUE "ProductVersion", "\(.*\)"/\1/p' $out/assets/tarvolin.rc)
[ -n "$version" ] || {
  echo "no ProductVersion in $out/assets/tarvolin.rc"
  exit 1
}
# Every file in the zip carries the commit's time, not the build's.
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
git diff --quiet HEAD 2>/dev/null || echo "note: the tree has uncommitted changes; the zip carries the last commit's time"

dist=$out/dist
rm -rf "$dist"
mkdir -p "$dist"
cp $out/tarvolin.exe "$dist/"
sed "s/@VERSION@/$version/; s/\$/\r/" assets/LIESMICH.txt >"$dist/LIESMICH.txt"
(cd "$dist" && sha256sum LIESMICH.txt tarvolin.exe >SHA256SUMS.txt)
zip=$out/tarvolin-$version-win64.zip
# Debian's Python with its zlib: the same compressed bytes on every machine.
/usr/bin/python3 tools/release-zip.py "$zip" "$stamp" "$dist"/LIESMICH.txt "$dist"/SHA256SUMS.txt "$dist"/tarvolin.exe
echo
cat "$dist/SHA256SUMS.txt"
echo "$(sha256sum "$zip" | cut -d' ' -f1)  $zip"
