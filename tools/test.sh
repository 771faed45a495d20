#!/usr/bin/env bash
# Installs what is needed, builds the Linux and the Windows targets and runs every test:
# the portable tests natively (AddressSanitizer/UBSan), the worker and connection tests under
# ThreadSanitizer, and the Windows build's tests under Wine (in Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The suites that also run under ThreadSanitizer: their tree builds only the test files that define them.
tsanSuites='Queue|Tasks|Conn|Tls|Mqtt'
# ... and the folders of src those files need (the layer table: the printer's folder reaches only the core).
tsanDirs='core;printer'
# Most tests wait (for peers, time-outs, Wine starting a process) rather than compute: more of them run at
# once than there are cores; the ThreadSanitizer tests compute and keep one per core.
testJobs=4
wineTestJobs=5
# Each step says when it starts, counted from the start of the whole command.
export TV_T0=${TV_T0:-$(date +%s)}
step() { echo "== $1 (at $(($(date +%s) - TV_T0)) s)"; }

if [ "${1:-}" != "--inside" ]; then
  step "what is needed"
  tools/deps.sh
  tools/win-ffmpeg.sh >/dev/null # the Windows ffmpeg of the video tests under Wine
  # The printer's ports are fixed: as root, build and run everything in a private network with only a
  # loopback interface, so that nothing collides and no traffic leaves the machine; and in private mounts,
  # for the trusted roots below and a hosts file of its own, which points the cloud's real names at the
  # simulated cloud.
  if [ "$(id -u)" -eq 0 ] && unshare -n -m true 2>/dev/null; then
    exec unshare -n -m "$0" --inside --private
  fi
  exec "$0" --inside
fi

ip link set lo up 2>/dev/null || true
if [ "${2:-}" = "--private" ]; then
  # Name lookups that ask for configured addresses (AI_ADDRCONFIG) find none on a bare loopback.
  ip addr add 10.250.0.1/32 dev lo
  mkdir -p build
  {
    cat /etc/hosts
    /usr/bin/python3 tools/printer-sim/cloud.py hosts
  } >build/hosts
  mount --bind build/hosts /etc/hosts
fi
export TV_WINEPREFIX="$root/build/wineprefix"
export WINEPREFIX="$TV_WINEPREFIX"
. tools/xvfb.sh
xvfbStart
cleanup() {
  WINEPREFIX="$TV_WINEPREFIX" wineserver -k 2>/dev/null || true
  kill "$xvfbPid" 2>/dev/null || true
}
trap cleanup EXIT
# A wineserver from outside this network namespace would create sockets outside it.
wineserver -k 2>/dev/null || true

# The test peers' root, made here so that the Windows tests can trust it: Wine's CryptoAPI takes its
# trusted roots only from the system's bundle, so the root goes into a copy of the bundle mounted over
# it in this mount namespace, for the Windows tests alone.
testRoot=$(mktemp -d /tmp/tv-root.XXXXXX)
trap 'cleanup; rm -rf "$testRoot"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$testRoot/ca.key" -out "$testRoot/ca.pem" -days 30 \
  -subj "/CN=Tarvolin Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
chmod 644 "$testRoot"/*
export TV_PEERS_CA="$testRoot"
trustTestRoot() {
  local bundle=/etc/ssl/certs/ca-certificates.crt
  [ "$(id -u)" -eq 0 ] && [ -f "$bundle" ] && [ "$(readlink /proc/self/ns/mnt)" != "$(readlink /proc/1/ns/mnt)" ] || return 0
  cat "$bundle" "$testRoot/ca.pem" >"$testRoot/bundle.crt"
  mount --bind "$testRoot/bundle.crt" "$bundle" || true
}

jobs=2
step "native build"
cmake --preset native >/dev/null && cmake --build --preset native -j "$jobs"
# The native tests mostly wait (for peers, time-outs, ffmpeg) and leave the cores to the next builds.
step "native tests, beside the next builds"
ctest --preset native -j "$testJobs" >build/native-tests.log 2>&1 &
nativePid=$!
trap 'kill "$nativePid" 2>/dev/null || true; cleanup; rm -rf "$testRoot"' EXIT
step "ThreadSanitizer build"
cmake --preset native-tsan -DTV_TEST_SUITES="$tsanSuites" -DTV_CORE_DIRS="$tsanDirs" >/dev/null
cmake --build --preset native-tsan -j "$jobs" --target unit_tests
step "Windows build"
cmake --preset windows >/dev/null && cmake --build --preset windows -j "$jobs"

status=0
step format
tools/format.sh --check || status=1
step "native tests (their end)"
wait "$nativePid" || status=1
cat build/native-tests.log
step "ThreadSanitizer: workers, queue and connections"
ctest --preset native-tsan -L unit_tests -R "^($tsanSuites)" || status=1
step "Windows build under Wine"
trustTestRoot
tools/wine-run cmd /c exit 0 >/dev/null 2>&1 || true # prepares the prefix once
# A Wine process now and then does not end after its test has passed (seen with two WinHTTP tests at
# once), or ends at its start without a word (seen once with several prefixes busy): a test that fails
# or times out runs once more, and both runs stay in the log. A fault of the program fails both.
ctest --preset windows -j "$wineTestJobs" --repeat until-pass:2 || status=1
step "end"
exit $status
