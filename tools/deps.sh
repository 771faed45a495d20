#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need (only when something is missing).
set -euo pipefail
pkgs=(
  cmake g++ make python3 pkg-config
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine fonts-liberation fonts-dejavu-core libgnutls30
  xvfb xauth x11-utils xdotool imagemagick
  mosquitto mosquitto-clients ffmpeg openssl iproute2 util-linux
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev googletest libgtest-dev libgmock-dev libbenchmark-dev
  # The printers' RTSPS video (simulated printer and tests): gst-rtsp-server through Debian's Python.
  python3-gi python3-gst-1.0 gir1.2-gst-rtsp-server-1.0 gstreamer1.0-rtsp glib-networking
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-x
  # the simulated printer's Home Assistant (REST and WebSocket)
  python3-aiohttp
  # the tree's format (tools/format.sh)
  clang-format black shfmt
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
