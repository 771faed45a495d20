# Sourced by the scripts that need an X display: starts Xvfb on the first free display number (several
# test runs on one machine must not share one) and exports DISPLAY. Sets xvfbPid; the caller stops it.
# $1: the screen's size (default 1280x800).
xvfbStart() {
  local fifo
  fifo=$(mktemp -u /tmp/tv-xvfb.XXXXXX)
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-1280x800}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  xvfbPid=$!
  local n=""
  read -r -t 30 n <"$fifo" || true
  rm -f "$fifo"
  [ -n "$n" ] || {
    echo "Xvfb did not start" >&2
    return 1
  }
  export DISPLAY=":$n"
}
