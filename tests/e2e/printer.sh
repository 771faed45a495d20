#!/usr/bin/env bash
# The program against the simulated printer, under Wine in the test run's X display:
#   printer.sh live|wrongcode <tarvolin.exe> <probe.exe> <tvsetup.exe> <work folder>
# live:      within 20 s a picture of the printer's camera and two green dots; with the broker stopped the
#            status dot leaves green, with the broker back the status returns.
# wrongcode: a wrong access code in the settings: both the camera and the status connection fail.
set -uo pipefail
scenario=$1 exe=$2 probe=$3 setup=$4 work=$5
source "$(dirname "$0")/lib.sh"
simStart

# The settings file as the program writes it (access code protected), next to the program.
printerIni() {
  "$wrun" "$setup" "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "name=Simulierter Drucker" ip=127.0.0.1 \
    serial=$serial "code=$1" >/dev/null 2>&1 || fail "could not write the settings"
  grep -qa "$1" "$work/Tarvolin.ini" && fail "the access code stands in the file in clear"
  grep -q . "$work/Tarvolin.ini" || fail "empty settings file"
}

case $scenario in
live)
  printerIni "$code"
  startExe
  waitFor 60 mainUp || fail "no main window"
  started=$(date +%s)
  waitFor 20 dotsAre "$green" "$green" || { shot; cp "$work/screen.png" "$work/../live-no-link.png"; fail "dots $(dots) 20 s after the window appeared"; }
  waitFor 20 pictureShown || { cp "$work/screen.png" "$work/../live-no-picture.png"; fail "no camera picture (saturation $(saturation) %)"; }
  echo "picture and two green dots after $(($(date +%s) - started)) s"
  cp "$work/screen.png" "$work/../live.png"

  ctl broker-stop >/dev/null || fail "sim control"
  waitFor 30 statusNot "$green" || fail "status dot still green 30 s after the broker stopped"
  d=$(dots)
  echo "broker stopped: dots $d"
  case ${d#* } in "$amber" | "$red") ;; *) fail "status dot $d is neither connecting nor error" ;; esac
  [ "${d% *}" = "$green" ] || fail "the camera dot changed with the broker: $d"
  cp "$work/screen.png" "$work/../live-broker-down.png"
  ctl broker-start >/dev/null || fail "sim control"
  waitFor 120 dotsAre "$green" "$green" || fail "status not back 120 s after the broker started: $(dots)"
  echo "broker back: dots $(dots)"
  stopExe
  ;;
wrongcode)
  printerIni 87654321
  startExe
  waitFor 60 mainUp || fail "no main window"
  waitFor 40 dotsAre "$red" "$red" || { cp "$work/screen.png" "$work/../wrongcode-fail.png"; fail "dots $(dots), expected both red"; }
  shot && cp "$work/screen.png" "$work/../wrongcode.png"
  pictureShown && fail "a picture despite the wrong access code"
  grep -q "camera: wrong login" "$work/sim.log" || fail "the camera's login never reached the simulator"
  echo "wrong access code: dots $(dots)"
  stopExe
  ;;
*)
  fail "unknown scenario $scenario"
  ;;
esac
echo "ok"
