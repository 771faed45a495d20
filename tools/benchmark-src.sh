#!/usr/bin/env bash
# Puts Debian's source of Google Benchmark (the version of the installed libbenchmark-dev) into
# build/ext/benchmark, for the bench tree to build optimised: Debian builds its library with CMake's build
# type "None", without NDEBUG, so it keeps its internal checks and warns that it was built as DEBUG.
# The source comes through apt with a private list of Debian's source indexes; the system's apt setup
# stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=build/ext/benchmark
version=$(dpkg-query -W -f='${source:Package}=${source:Version}' libbenchmark-dev)
[ -f "$dest/.version" ] && [ "$(cat "$dest/.version")" = "$version" ] && exit 0
apt=$PWD/build/ext/apt
rm -rf "$apt" "$dest"
mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/src"
: >"$apt/sources.list"
# The system's Debian sources, as source indexes.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  sed 's/^Types: .*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/parts/debian.sources"
else
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/parts/debian.list"
fi
opts=(-q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts" -o Dir::State::Lists="$apt/lists")
# Downloads land in this user's folder, which apt's own sandbox user may not write.
[ "$(id -u)" -ne 0 ] || opts+=(-o APT::Sandbox::User=root)
apt-get "${opts[@]}" update >/dev/null
(cd "$apt/src" && apt-get "${opts[@]}" source --download-only "$version" >/dev/null)
mkdir -p "$dest"
tar -xzf "$apt"/src/*.orig.tar.gz -C "$dest" --strip-components=1
echo "$version" >"$dest/.version"
rm -rf "$apt"
