#!/usr/bin/env bash
# The dialogs of the real tarvolin.exe under Wine in the test run's X display, driven with the mouse and keys:
#   dialogs.sh firstrun|cancel|help <tarvolin.exe> <probe.exe> <work folder>
# firstrun: an empty settings file opens the settings dialog; the connection test against the simulated
#           printer shows its verdicts (wrong access code, then the right one); invalid input is refused
#           without writing; saving stores the code protected and the name unchanged, and the picture comes,
#           also after a restart. Screenshots of every tab are kept beside the work folder.
# cancel:   "Abbrechen" and Escape leave a hand-written settings file byte for byte as it was, and undo the
#           opacity preview on the main window.
# help:     F1 opens the help, its button the changelog, which the wheel scrolls below its title row;
#           Escape closes each.
set -uo pipefail
scenario=$1 exe=$2 probe=$3 work=$4
source "$(dirname "$0")/lib.sh"
source "$here/sim.sh"
green='#00AE42' amber='#F5A524' red='#E5484D'
# The camera dot and the status dot as "#RRGGBB #RRGGBB", from a new screenshot.
dots() {
  shot || return 1
  set -- $(origin)
  echo "$(pixel "$work/screen.png" $(($1 + 17)) $(($2 + 16))) $(pixel "$work/screen.png" $(($1 + 30)) $(($2 + 16)))"
}
dotsAre() { [ "$(dots)" = "$1 $2" ]; }

dlgTitle='^Einstellungen – Tarvolin$'
dlgId() { xdotool search --name "$dlgTitle" 2>/dev/null | head -1; }
dlgUp() { [ -n "$(dlgId)" ]; }
dlgGone() { ! dlgUp; }
# The dialog's top left on the screen and its height; the layout below is in its client coordinates
# (96 dpi in the test display: one unit is one pixel).
dlgGeom() {
  read -r DX DY DH < <(xwininfo -id "$(dlgId)" |
    awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print x, y, h}')
}
click() { xdotool mousemove $((DX + $1)) $((DY + $2)) click 1; sleep 0.4; }
# Replaces the text of the entry field at x y: ASCII is typed on the keyboard, anything else handed over
# as characters (the test display's keyboard cannot type outside its layout).
field() {
  click "$1" "$2"
  xdotool key End shift+Home BackSpace
  if [ -n "${3:-}" ]; then
    if printf %s "$3" | LC_ALL=C grep -q '[^ -~]'; then
      probe chars "$(printf %s "$3" | od -An -tx1 | tr -d ' \n')" || fail "could not hand over '$3'"
    else
      xdotool type --delay 15 "$3"
    fi
  fi
  sleep 0.3
}
tab() { click $((${1} == 0 ? 65 : ${1} == 1 ? 189 : 343)) 71; }
keep() { import -window "$(dlgId)" "$work/../dialog-$1.png" 2>/dev/null || fail "no screenshot of $1"; }
# Pixels near a colour on one of the connection test's lines (camera at y 336, status at y 354).
linePixels() {
  shot
  convert "$work/screen.png" -crop "440x18+$((DX + 20))+$((DY + $1))" +repage -fuzz 12% -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:int(mean*w*h)]' info:
}
lineIs() { [ "$(linePixels "$1" "$2")" -ge 15 ]; }
lineNot() { [ "$(linePixels "$1" "$2")" -lt 3 ]; }
iniText() { iconv -f UTF-16 -t UTF-8 "$work/Tarvolin.ini" 2>/dev/null | tr -d '\r'; }
save() { click 300 $((DH - 33)); }

case $scenario in
firstrun)
  simStart
  : >"$work/Tarvolin.ini"
  startExe
  waitFor 60 dlgUp || fail "no settings dialog at a first run"
  waitFor 10 mainUp || fail "no main window"
  dlgGeom
  sleep 1
  for t in 1 2 0; do
    tab $t
    keep "tab$t"
  done

  name='Drucker Ω 東京 Jürgen'
  field 135 152 "$name"
  field 115 264 127.0.0.1
  field 340 264 '01s00c 000000001'
  field 115 316 87654321
  click 390 316
  waitFor 40 lineIs 354 "$red" || { keep test-fail; fail "no status verdict for a wrong access code"; }
  lineIs 336 "$amber" || { keep test-fail; fail "camera verdict for a wrong access code is not a warning"; }
  keep test-wrongcode
  grep -q "camera: wrong login" "$work/sim.log" || fail "the camera's login never reached the simulator"

  field 115 316 12345678
  click 390 316
  waitFor 40 lineIs 354 "$green" || { keep test-fail; fail "no good status verdict"; }
  lineIs 336 "$green" || { keep test-fail; fail "camera verdict not good"; }
  keep test-ok
  echo "connection test: wrong code and right code verdicts shown"
  [ -s "$work/Tarvolin.ini" ] && fail "the test wrote the settings"

  # Invalid input stays in the dialog and writes nothing.
  field 115 264 192.168.1.300
  tab 2
  save
  dlgUp || fail "saved an address with a group above 255"
  lineIs 336 "$red" || { keep invalid-fail; fail "no message for the address"; }
  keep invalid-address
  field 115 264 127.0.0.1
  field 340 264 ''
  save
  dlgUp || fail "saved an access code without a serial number"
  lineIs 354 "$red" || { keep invalid-fail; fail "no message for the missing serial number"; }
  lineNot 336 "$red" || fail "the address is still reported"
  [ -s "$work/Tarvolin.ini" ] && fail "invalid input wrote the settings"
  echo "invalid input refused"

  # Enter in a field saves.
  field 340 264 '01s00c 000000001'
  xdotool key Return
  waitFor 10 dlgGone || fail "Enter did not save"
  grep -qa 12345678 "$work/Tarvolin.ini" && fail "the access code stands in the file in clear"
  text=$(iniText)
  echo "$text" | grep -q '^AccessCode=dpapi:[0-9A-F]\+$' || fail "access code not protected: $text"
  echo "$text" | grep -qx "Name=$name" || fail "name not stored as typed: $(echo "$text" | grep Name)"
  echo "$text" | grep -qx 'Seriennummer=01S00C000000001' || fail "serial: $(echo "$text" | grep Seriennummer)"
  echo "$text" | grep -qx 'IP=127.0.0.1' || fail "address"
  started=$(date +%s)
  waitFor 30 dotsAre "$green" "$green" || { shot; cp "$work/screen.png" "$work/../dialog-saved-fail.png"; fail "dots $(dots) after saving"; }
  waitFor 20 pictureShown || fail "no picture after saving (saturation $(saturation) %)"
  echo "picture and two green dots $(($(date +%s) - started)) s after saving"
  cp "$work/screen.png" "$work/../dialog-saved.png"
  stopExe

  # A restart connects at once and keeps the name.
  startExe
  waitFor 60 mainUp || fail "no main window at the restart"
  waitFor 30 pictureShown || fail "no picture after the restart"
  dlgUp && fail "the settings dialog opened although the printer is set up"
  iniText | grep -qx "Name=$name" || fail "name changed by the restart"
  stopExe
  ;;
cancel)
  original=$'; von Hand\r\n[Anzeige]\r\nOverlay = 2\r\n\r\n[Drucker_1]\r\nName=Werkstatt\r\n[Allgemein]\r\nAnzahl=1\r\n'
  printf %s "$original" >"$work/Tarvolin.ini"
  before=$(sha256sum <"$work/Tarvolin.ini")
  mainId() { xdotool search --name "$mainTitle" | head -1; }
  opacity() { xprop -id "$(mainId)" _NET_WM_WINDOW_OPACITY 2>/dev/null | grep -o '[0-9]*$'; }
  startExe
  waitFor 60 dlgUp || fail "no settings dialog without a usable printer"
  dlgGeom
  field 135 152 'Anders'
  field 115 264 10.0.0.1
  tab 1
  field 127 309 'http://ha:8123'
  tab 2
  click 30 163        # aspect ratio toggle
  click 189 135       # overlay cycle
  click 369 135       # opacity: 90 %, shown at once
  waitFor 5 test -n "$(opacity)" || fail "no opacity preview"
  click 410 $((DH - 33))  # "Abbrechen"
  waitFor 10 dlgGone || fail "Abbrechen did not close the dialog"
  [ "$(sha256sum <"$work/Tarvolin.ini")" = "$before" ] || fail "Abbrechen changed the file"
  waitFor 5 test -z "$(opacity)" || fail "the opacity preview stayed: $(opacity)"
  stopExe
  printf %s "$original" >"$work/Tarvolin.ini"  # the quit command saved the window position

  startExe
  waitFor 60 dlgUp || fail "no settings dialog at the second start"
  dlgGeom
  field 135 152 'Noch anders'
  xdotool key Escape
  waitFor 10 dlgGone || fail "Escape did not close the dialog"
  [ "$(sha256sum <"$work/Tarvolin.ini")" = "$before" ] || fail "Escape changed the file"
  echo "Abbrechen and Escape left the file as it was"
  stopExe
  ;;
help)
  # A cloud token alone counts as set up: no settings dialog, no connection that could work.
  ini '[Konto]' 'Token=x'
  startExe
  waitFor 60 mainUp || fail "no main window"
  dlgUp && fail "the settings dialog opened"
  main=$(xdotool search --name "$mainTitle" | head -1)
  xdotool key --window "$main" F1
  dlgTitle='^Hilfe – Tarvolin$'
  waitFor 10 dlgUp || fail "F1 did not open the help"
  dlgGeom
  keep help-page0
  click 299 97   # second page
  keep help-page1
  # The help does not scroll; taller than the test display, it is moved up to reach its lower part.
  if [ $((DY + DH)) -gt 790 ]; then
    probe dlgup $((DY + DH - 790)) || fail "could not move the help"
    sleep 0.5
    dlgGeom
  fi
  # "Changelog – was ist neu?": 28 high, 12 below the longer page, which ends 178 above the bottom.
  click 280 $((DH - 152))
  dlgTitle='^Changelog – Tarvolin$'
  waitFor 10 dlgUp || fail "no changelog"
  dlgGeom
  keep changelog
  top=$(convert "$work/../dialog-changelog.png" -crop 440x50+0+0 +repage -format '%#' info:)
  xdotool mousemove $((DX + 200)) $((DY + 300))
  for i in 1 2 3; do xdotool click 5; sleep 0.2; done
  sleep 0.5
  keep changelog-scrolled
  [ "$(compare -metric AE "$work/../dialog-changelog.png" "$work/../dialog-changelog-scrolled.png" null: 2>&1)" != 0 ] ||
    fail "the wheel did not scroll the changelog"
  [ "$(convert "$work/../dialog-changelog-scrolled.png" -crop 440x50+0+0 +repage -format '%#' info:)" = "$top" ] ||
    fail "the title row moved with the list"
  xdotool key Escape
  waitFor 10 dlgGone || fail "Escape did not close the changelog"
  dlgTitle='^Hilfe – Tarvolin$'
  dlgUp || fail "the help closed with the changelog"
  xdotool key Escape
  waitFor 10 dlgGone || fail "Escape did not close the help"
  echo "help and changelog: opened, scrolled, closed with Escape"
  stopExe
  ;;
*)
  fail "unknown scenario $scenario"
  ;;
esac
echo "ok"
