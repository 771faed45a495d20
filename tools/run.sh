#!/usr/bin/env bash
# Builds tarvolin.exe, starts the simulated printers, points the program's settings at them and starts the
# program under Wine (in Xvfb when there is no display). Closing the program stops the simulator.
#   tools/run.sh [--video] [--cloud] [--wall] [-- sim.py options]
#     the first printer sends single frames, the second (127.0.0.2) streams video through ffmpeg.exe beside
#     the program; --video starts with the second one active.
#     --wall: four printers at once (sim.py run --wall): two with single frames, one with video, and one
#     with no services in the home network, which the program reaches through the simulator's Home
#     Assistant (with --cloud: through the simulated cloud, after signing in as mia@example.com).
#     Options after "--" go to sim.py run, e.g. -- --kinds jpeg,jpeg,video,video --fps 30.
#     --cloud (as root): the simulated maker's cloud as well. The program talks only to the cloud's real
#     names and checks their certificates, so this run gets mounts of its own in which those names point
#     at the simulated cloud and its test authority is trusted; nothing changes outside it.
set -euo pipefail
cd "$(dirname "$0")/.."
active=1 cloud=0 wall=0
simExtra=()
for ((i = 1; i <= $#; i++)); do
  a=${!i}
  case $a in
    --video) active=2 ;;
    --cloud) cloud=1 ;;
    --wall) wall=1 ;;
    --)
      simExtra=("${@:i+1}")
      break
      ;;
    *)
      echo "unknown option $a"
      exit 2
      ;;
  esac
done
if [ $cloud = 1 ] && [ -z "${TV_RUN_MOUNTS:-}" ]; then
  [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null || {
    echo "--cloud needs root (for mounts of its own)"
    exit 1
  }
  TV_RUN_MOUNTS=1 exec unshare -m "$0" "$@"
fi
tools/deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j 2 --target tarvolin tvsetup
exe=build/windows/tarvolin.exe
serial=01S00C000000001
code=12345678
serial2=01P00A000000002
code2=87654321
# The Windows ffmpeg beside the program, where it looks first.
ln -sf "$(tools/win-ffmpeg.sh)" build/windows/ffmpeg.exe

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  . tools/xvfb.sh
  xvfbStart
  pids+=("$xvfbPid")
  echo "No display: the program runs in Xvfb on $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
fi

simdir=$(mktemp -d /tmp/printer-sim.XXXXXX)
# Debian's own Python: the simulator's Home Assistant needs its python3-aiohttp.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
withCloud=()
if [ $cloud = 1 ]; then
  chmod 755 "$simdir" # the cloud's mosquitto reads its files as its own user
  {
    cat /etc/hosts
    "$py" tools/printer-sim/cloud.py hosts
  } >"$simdir/hosts"
  mount --bind "$simdir/hosts" /etc/hosts
  withCloud=(--cloud-serve)
fi
printers=(--second --second-serial "$serial2" --second-code "$code2" --video second)
[ $wall = 1 ] && printers=(--wall)
"$py" tools/printer-sim/sim.py run --dir "$simdir" --serial "$serial" --code "$code" "${printers[@]}" \
  "${withCloud[@]}" "${simExtra[@]}" &
pids+=($!)
for _ in $(seq 300); do
  [ -f "$simdir/ready" ] && break
  sleep 0.1
done
[ -f "$simdir/ready" ] || {
  echo "the simulated printer did not start"
  exit 1
}
if [ $cloud = 1 ]; then
  # Wine takes its trusted roots from the system's bundle: a copy with the cloud's test authority.
  bundle=/etc/ssl/certs/ca-certificates.crt
  cat "$bundle" "$simdir/cloud/cloud-ca.pem" >"$simdir/bundle.crt"
  mount --bind "$simdir/bundle.crt" "$bundle"
  echo "Simulated cloud: sign in (Einstellungen › Konten & Dienste › Anmelden) as anna@example.com with" \
    "Anna-Passwort1; other accounts: $simdir/cloud/accounts"
fi

# The settings file next to the program, written as the program writes it (access code protected); a
# fresh one, so that the printers of an earlier run with other options do not stay in the list.
rm -f build/windows/Tarvolin.ini
ini="Z:$(echo "$PWD/build/windows/Tarvolin.ini" | tr / '\\')"
# The simulator's Home Assistant as well, so that status and picture go on through it when the printer's
# broker and camera are stopped (sim.py ctl ... broker-stop, camera-close).
# (Not with --cloud: the cloud is then the road away from home, and Home Assistant would come first.)
ha=()
if [ -f "$simdir/ha" ] && [ $cloud = 0 ]; then
  read -r haurl hatoken <"$simdir/ha"
  ha=("ha-in=$haurl" "ha-token=$hatoken")
fi
if [ $wall = 0 ]; then
  tools/wine-run build/windows/tvsetup.exe "$ini" \
    "name=Simulierter Drucker" ip=127.0.0.1 serial=$serial code=$code "${ha[@]}" \
    --next "name=Simulierter Videodrucker" ip=127.0.0.2 serial=$serial2 code=$code2 camType=2 active=$active
  echo "Simulated printers $serial on 127.0.0.1 and $serial2 (video) on 127.0.0.2" \
    "(control: tools/printer-sim/sim.py ctl --dir $simdir status)"
  tools/wine-run "$exe"
  exit
fi

# The wall: every printer of the simulator's list (n kind ip serial code colour size fps ha-camera),
# shown at start ("Alle Drucker"; the A key goes back to the single view).
wallIni=("ini=Anzeige/AlleDrucker=1")
setup=()
while read -r n kind ip sn code colour size fps hacam; do
  [ "${n:0:1}" = "#" ] && continue
  [ "$n" = 1 ] || setup+=(--next)
  case $kind in
    jpeg) setup+=("name=Drucker $n (Einzelbilder)" ip="$ip" serial="$sn" code="$code" camType=1) ;;
    video) setup+=("name=Drucker $n (Video)" ip="$ip" serial="$sn" code="$code" camType=2) ;;
    # No address and no access code: its status and picture come through Home Assistant only, or
    # through the cloud only once signed in.
    remote)
      if [ $cloud = 1 ]; then
        setup+=("name=Drucker $n (unterwegs, Cloud)" serial="$sn" conn=2)
      else
        setup+=("name=Drucker $n (unterwegs, Home Assistant)" serial="$sn" conn=3 imgsrc=2)
        [ "$hacam" = - ] || setup+=(hacam="$hacam")
      fi
      ;;
  esac
  echo "  printer $n: $kind $([ "$kind" = remote ] && echo "(nothing on $ip)" || echo "on $ip"), serial $sn," \
    "access code $code, picture #$colour $size at $fps/s"
done <"$simdir/printers"
tools/wine-run build/windows/tvsetup.exe "$ini" "${setup[@]}" "${ha[@]}" "${wallIni[@]}" active=1
echo "Simulated printers of the wall above (control: tools/printer-sim/sim.py ctl --dir $simdir status;" \
  "job RUNNING|PAUSE|FINISH <serial> moves one printer's job)"
[ $cloud = 1 ] && echo "Its fourth printer comes through the cloud: sign in as mia@example.com with Mia-Passwort13"
tools/wine-run "$exe"
