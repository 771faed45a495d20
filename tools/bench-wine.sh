# Shared by the benchmarks of the program under Wine against the simulated printers (sourced by them).

# benchEnter NAME ARGS...: outside, builds the program, fetches the Windows ffmpeg and starts the calling
# script again with "--inside SECONDS" (in a private network when possible: the printers' ports are
# fixed); inside, sets secs, root and work (build/NAME, made anew with the program and its ffmpeg.exe),
# starts an X display, and ends everything listed in pids when the script ends.
benchEnter() {
  local name=$1
  shift
  if [ "${1:-}" != "--inside" ]; then
    secs=${1:-60}
    tools/deps.sh
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j 2 --target tarvolin tvsetup
    export TV_WIN_FFMPEG
    TV_WIN_FFMPEG=$(tools/win-ffmpeg.sh)
    if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
      exec unshare -n "$0" --inside "$secs"
    fi
    exec "$0" --inside "$secs"
  fi
  secs=$2
  root=$PWD
  ip link set lo up 2>/dev/null || true
  export WINEPREFIX="${TV_WINEPREFIX:-$PWD/build/wineprefix}"
  work=$PWD/build/$name
  rm -rf "$work" && mkdir -p "$work"
  cp build/windows/tarvolin.exe "$work/"
  ln -s "$TV_WIN_FFMPEG" "$work/ffmpeg.exe"
  pids=()
  trap benchCleanup EXIT
  . tools/xvfb.sh
  xvfbStart
  pids+=("$xvfbPid")
  wineserver -k 2>/dev/null || true # one from outside this network would open its sockets outside it
}

benchCleanup() {
  wineserver -k 2>/dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# simRun OPTIONS...: the simulator with these options in $work/sim, until it is ready (at most 30 s).
simRun() {
  python3 tools/printer-sim/sim.py run --dir "$work/sim" "$@" >"$work/sim.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do
    [ -f "$work/sim/ready" ] && break
    sleep 0.1
  done
  [ -f "$work/sim/ready" ] || {
    cat "$work/sim.log"
    exit 1
  }
}
