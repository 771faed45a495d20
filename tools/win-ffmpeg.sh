#!/usr/bin/env bash
# The Windows ffmpeg.exe for the tests under Wine and for the run command: the static build inside the npm
# package @ffmpeg-installer/win32-x64 4.1.0, checked against its known SHA-256 and kept under build/tools
# (never in the repository). Prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."
dest="$PWD/build/tools/ffmpeg-win64/ffmpeg.exe"
sum=c8abc49e7be62dde8e12972af373959e0076a7b8dc8040eb45978e0608f8781e
ok() { echo "$sum  $1" | sha256sum -c --quiet >/dev/null 2>&1; }
if [ -f "$dest" ] && ok "$dest"; then
  echo "$dest"
  exit 0
fi
if ! command -v npm >/dev/null; then
  # A Node.js from elsewhere brings its own npm; Debian's conflicts with it, so only when there is none.
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends npm >&2
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --prefer-offline --silent @ffmpeg-installer/win32-x64@4.1.0 >/dev/null)
tar -xzf "$tmp"/*.tgz -C "$tmp" package/ffmpeg.exe
ok "$tmp/package/ffmpeg.exe" || {
  echo "ffmpeg.exe from npm does not have the expected content" >&2
  exit 1
}
mkdir -p "$(dirname "$dest")"
mv "$tmp/package/ffmpeg.exe" "$dest"
echo "$dest"
