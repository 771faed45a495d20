#!/usr/bin/env bash
# The dialogs of the real tarvolin.exe under Wine in the test run's X display, driven with the mouse and keys:
#   dialogs.sh firstrun|cancel|help|signin <tarvolin.exe> <probe.exe> <work folder>
# firstrun: an empty settings file opens the settings dialog; the connection test against the simulated
#           printer shows its verdicts (wrong access code, then the right one); invalid input is refused
#           without writing; saving stores the code protected and the name unchanged, and the picture comes,
#           also after a restart. Screenshots of every tab are kept beside the work folder.
# cancel:   "Abbrechen" and Escape leave a hand-written settings file byte for byte as it was, and undo the
#           opacity preview on the main window; the dialog stays on the screen (also at 150 and 200 %).
# signin:   with the printer's broker and camera away, signing in with e-mail, password and the e-mail code
#           from the settings dialog imports the account's printer; the file holds token and access code
#           protected and never the password; the status comes through the cloud broker (the source badge)
#           and the cover picture of the last task shows (the simulated cloud of the peer server).
# help:     F1 opens the help, its button the changelog, which the wheel scrolls below its title row;
#           Escape closes each.
set -uo pipefail
scenario=$1 exe=$2 probe=$3 work=$4
source "$(dirname "$0")/lib.sh"
source "$here/sim.sh"
dlgTitle='^Einstellungen – Tarvolin$'
dlgId() { xdotool search --name "$dlgTitle" 2>/dev/null | head -1; }
dlgUp() { [ -n "$(dlgId)" ]; }
dlgGone() { ! dlgUp; }
# The dialog's top left on the screen, its height in pixels (DHP) and in logical units (DH); the layout
# below is in its client coordinates, logical units that px turns into the pixels of this run's scale.
dlgGeom() {
  read -r DX DY DHP < <(xwininfo -id "$(dlgId)" \
    | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Height:/{h=$2} END{print x, y, h}')
  DH=$(lu "$DHP")
}
click() {
  xdotool mousemove $((DX + $(px $1))) $((DY + $(px $2))) click 1
  sleep 0.4
}
# The settings' entry fields in building order (the probe lists them so, with their places).
inName=0 inIp=1 inSerial=2 inCode=3 inHaIn=4
# Replaces the text of the n-th entry field, found where the layout at this scale put it: ASCII is typed
# on the keyboard, anything else handed over as characters (the test display's keyboard cannot type
# outside its layout).
field() {
  local at
  at=$(probe edits | awk -v n="$1" 'NR == n + 1 && $1 == 1 { print $2 + int($4 / 2), $3 + int($5 / 2) }')
  [ -n "$at" ] || fail "entry field $1 is not shown: $(probe edits | tr '\n' ';')"
  xdotool mousemove $at click 1
  sleep 0.4
  xdotool key End shift+Home BackSpace
  if [ -n "${2:-}" ]; then
    if printf %s "$2" | LC_ALL=C grep -q '[^ -~]'; then
      probe chars "$(printf %s "$2" | od -An -tx1 | tr -d ' \n')" || fail "could not hand over '$2'"
    else
      xdotool type --delay 15 "$2"
    fi
  fi
  sleep 0.3
}
tab() { click $((${1} == 0 ? 65 : ${1} == 1 ? 189 : 343)) 71; }
keep() { import -window "$(dlgId)" "$work/../dialog-$1$tag.png" 2>/dev/null || fail "no screenshot of $1"; }
# Pixels near a colour on one of the connection test's lines (camera at y 336, status at y 354).
linePixels() {
  shot
  convert "$work/screen.png" -crop "$(px 440)x$(px 18)+$((DX + $(px 20)))+$((DY + $(px $1)))" +repage -fuzz 12% \
    -fill white -opaque "$2" \
    -fill black +opaque white -format '%[fx:int(mean*w*h)]' info:
}
lineIs() { [ "$(linePixels "$1" "$2")" -ge 15 ]; }
lineNot() { [ "$(linePixels "$1" "$2")" -lt 3 ]; }
iniText() { iconv -f UTF-16 -t UTF-8 "$work/Tarvolin.ini" 2>/dev/null | tr -d '\r'; }
save() { click 300 $((DH - 33)); }
# An empty settings file: the program opens the settings dialog over its window.
firstRun() {
  : >"$work/Tarvolin.ini"
  startExe
  waitFor 60 dlgUp || fail "no settings dialog at a first run"
  waitFor 10 mainUp || fail "no main window"
  dlgGeom
  sleep 1
}

case $scenario in
  firstrun)
    simStart
    firstRun
    for t in 1 2 0; do
      tab $t
      keep "tab$t"
    done

    name='Drucker Ω 東京 Jürgen'
    field $inName "$name"
    field $inIp "$ip"
    field $inSerial '01s00c 000000001'
    field $inCode 87654321
    click 390 316
    waitFor 40 lineIs 354 "$red" || {
      keep test-fail
      fail "no status verdict for a wrong access code"
    }
    lineIs 336 "$amber" || {
      keep test-fail
      fail "camera verdict for a wrong access code is not a warning"
    }
    keep test-wrongcode
    grep -q "camera: wrong login" "$work/sim.log" || fail "the camera's login never reached the simulator"

    field $inCode 12345678
    click 390 316
    waitFor 40 lineIs 354 "$green" || {
      keep test-fail
      fail "no good status verdict"
    }
    lineIs 336 "$green" || {
      keep test-fail
      fail "camera verdict not good"
    }
    keep test-ok
    echo "connection test: wrong code and right code verdicts shown"
    [ -s "$work/Tarvolin.ini" ] && fail "the test wrote the settings"

    # Invalid input stays in the dialog and writes nothing.
    field $inIp 192.168.1.300
    tab 2
    save
    dlgUp || fail "saved an address with a group above 255"
    lineIs 336 "$red" || {
      keep invalid-fail
      fail "no message for the address"
    }
    keep invalid-address
    field $inIp "$ip"
    field $inSerial ''
    save
    dlgUp || fail "saved an access code without a serial number"
    lineIs 354 "$red" || {
      keep invalid-fail
      fail "no message for the missing serial number"
    }
    lineNot 336 "$red" || fail "the address is still reported"
    [ -s "$work/Tarvolin.ini" ] && fail "invalid input wrote the settings"
    echo "invalid input refused"

    # Enter in a field saves.
    field $inSerial '01s00c 000000001'
    xdotool key Return
    waitFor 10 dlgGone || fail "Enter did not save"
    grep -qa 12345678 "$work/Tarvolin.ini" && fail "the access code stands in the file in clear"
    text=$(iniText)
    echo "$text" | found '^AccessCode=dpapi:[0-9A-F]\+$' || fail "access code not protected: $text"
    echo "$text" | found -x "Name=$name" || fail "name not stored as typed: $(echo "$text" | grep Name)"
    echo "$text" | found -x 'Seriennummer=01S00C000000001' || fail "serial: $(echo "$text" | grep Seriennummer)"
    echo "$text" | found -x "IP=$ip" || fail "address"
    started=$(date +%s)
    waitFor 30 dotsAre "$green" "$green" || {
      shot
      cp "$work/screen.png" "$work/../dialog-saved-fail$tag.png"
      fail "dots $(dots) after saving"
    }
    waitFor 20 pictureShown || fail "no picture after saving (saturation $(saturation) %)"
    echo "picture and two green dots $(($(date +%s) - started)) s after saving"
    cp "$work/screen.png" "$work/../dialog-saved$tag.png"
    stopExe

    # A restart connects at once and keeps the name.
    startExe
    waitFor 60 mainUp || fail "no main window at the restart"
    waitFor 30 pictureShown || fail "no picture after the restart"
    dlgUp && fail "the settings dialog opened although the printer is set up"
    iniText | found -x "Name=$name" || fail "name changed by the restart"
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
    [ $((DY + DHP)) -le "$sh" ] || fail "the settings reach below the screen: $DY + $DHP"
    field $inName 'Anders'
    field $inIp 10.0.0.1
    keep settings-tab0 # a picture of each tab at this run's scale
    tab 1
    field $inHaIn 'http://ha:8123'
    keep settings-tab1
    tab 2
    keep settings-tab2
    click 30 163  # aspect ratio toggle
    click 189 135 # overlay cycle
    click 369 135 # opacity: 90 %, shown at once
    waitFor 5 test -n "$(opacity)" || fail "no opacity preview"
    click 410 $((DH - 33)) # "Abbrechen"
    waitFor 10 dlgGone || fail "Abbrechen did not close the dialog"
    [ "$(sha256sum <"$work/Tarvolin.ini")" = "$before" ] || fail "Abbrechen changed the file"
    waitFor 5 test -z "$(opacity)" || fail "the opacity preview stayed: $(opacity)"
    stopExe
    printf %s "$original" >"$work/Tarvolin.ini" # the quit command saved the window position

    startExe
    waitFor 60 dlgUp || fail "no settings dialog at the second start"
    dlgGeom
    field $inName 'Noch anders'
    xdotool key Escape
    waitFor 10 dlgGone || fail "Escape did not close the dialog"
    [ "$(sha256sum <"$work/Tarvolin.ini")" = "$before" ] || fail "Escape changed the file"
    echo "Abbrechen and Escape left the file as it was"
    stopExe
    ;;
  signin)
    # The peer server's simulated cloud, under its real names (the test run's hosts file).
    peer() {
      python3 - "$1" <<'PY'
import json, os, socket, sys
s = socket.create_connection(("127.0.0.1", int(os.environ.get("TV_PEERS_PORT", "47883"))), timeout=30)
s.sendall(sys.argv[1].encode() + b"\n")
print(s.makefile().readline().strip())
PY
    }
    jget() { python3 -c 'import json, sys; d = json.load(sys.stdin)
for k in sys.argv[1:]: d = d[k]
print(d)' "$@"; }
    info=$(peer '{"cmd": "cloud"}')
    ca=$(echo "$info" | jget ca) || fail "no simulated cloud: $info"
    email=bert@example.com password=Bert-Passwort2 # signs in with the code from the e-mail: 123456
    token=$(echo "$info" | jget tokens "$email") || fail "no token for $email"
    since=$(peer '{"cmd": "cloudlog", "since": 0}' | jget next) # what came before this test
    cloudPaths() { peer "{\"cmd\": \"cloudlog\", \"since\": $since}" | python3 -c 'import json, sys
for e in json.load(sys.stdin)["log"]:
    print(e["method"], e["path"], " ".join("%s=%s" % kv for kv in sorted((e.get("query") or {}).items())))'; }

    simStart --cloud us.mqtt.bambulab.com --cloud-ca "$ca"
    ctl broker-stop >/dev/null && ctl camera-close >/dev/null || fail "sim control"
    firstRun
    tab 1
    click 78 177 # "Anmelden …"
    settingsTitle=$dlgTitle
    dlgTitle='^Bambu-Konto – Tarvolin$'
    waitFor 10 dlgUp || fail "no sign-in dialog"
    sleep 0.5
    xdotool windowfocus --sync "$(dlgId)" 2>/dev/null || true
    # The e-mail field has the focus; Tab leads to the password, Enter signs in.
    xdotool type --delay 15 "$email"
    xdotool key Tab
    xdotool type --delay 15 "$password"
    xdotool key Return
    signInSent() { grep -q 'user/login' <<<"$(cloudPaths)"; }
    within 30 signInSent || {
      keep signin-fail
      fail "no sign-in request: $(cloudPaths | tr '\n' ';')"
    }
    sleep 2
    keep signin-code
    # The code row has the focus now.
    xdotool type --delay 15 123456
    xdotool key Return
    waitFor 30 dlgGone || {
      keep signin-fail
      fail "the sign-in dialog stayed open"
    }
    echo "signed in with the e-mail code"
    dlgTitle=$settingsTitle
    dlgUp || fail "the settings dialog closed with the sign-in"
    tab 0
    keep signin-printers
    save
    waitFor 10 dlgGone || fail "the settings were not saved"
    text=$(iniText)
    echo "$text" | found -x 'Seriennummer=01S00C000000001' || fail "the account's printer is not in the file: $text"
    echo "$text" | found '^Token=dpapi:[0-9A-F]\+$' || fail "token not protected: $(echo "$text" | grep Token)"
    echo "$text" | found '^AccessCode=dpapi:[0-9A-F]\+$' || fail "access code not protected"
    for secret in "$token" "$password" 12345678; do
      iniText | found -F "$secret" && fail "a secret stands in the file in clear"
      tr -d '\0' <"$work/Tarvolin.ini" | found -aF "$secret" && fail "a secret stands in the file in clear"
    done
    echo "the account's printer stored; token and access code protected, no password"

    # Nothing in the home network answers: the status comes through the cloud broker, the picture is the cover.
    coverShown() { # the simulated cover's object is the status dots' green (below where notices show)
      shot || return 1
      set -- $(origin)
      local n
      n=$(convert "$work/screen.png" -crop "$(px 520)x$(px 200)+$(($1 + $(px 20)))+$(($2 + $(px 80)))" +repage \
        -fuzz 6% -fill white -opaque "$green" -fill black +opaque white -format '%[fx:int(mean*w*h)]' info:)
      [ "$n" -ge "$(px "$(px 2000)")" ] # an area: scaled twice
    }
    statusGreen() {
      local d
      d=$(dots) && [ "${d#* }" = "$green" ]
    }
    started=$(date +%s)
    waitFor 90 statusGreen || {
      cp "$work/screen.png" "$work/../signin-no-status$tag.png"
      fail "no status through the cloud: dots $(dots)"
    }
    badgeShown || fail "no source badge while the status comes through the cloud"
    coverFetched() { grep -q 'covers/01S00C000000001.png' <<<"$(cloudPaths)"; }
    within 60 coverFetched || fail "the cover was not fetched: $(cloudPaths | tr '\n' ';')"
    # The whole log read before it is searched: grep -q ends at the first match and would break the pipe.
    grep -q 'my/tasks .*deviceId=01S00C000000001' <<<"$(cloudPaths)" || fail "the last task was not asked for"
    waitFor 10 coverShown || {
      cp "$work/screen.png" "$work/../signin-no-cover$tag.png"
      fail "no cover picture"
    }
    cp "$work/screen.png" "$work/../signin-cloud$tag.png"
    echo "status through the cloud and the cover picture after $(($(date +%s) - started)) s"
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
    click 299 97 # second page
    keep help-page1
    # The help fits the work area: its pages scroll between the tab row and the footer.
    [ $((DY + DHP)) -le "$sh" ] || fail "the help reaches below the screen: $DY + $DHP"
    # "Changelog – was ist neu?": 28 high, 12 below the longer page, which ends 178 above the bottom (it
    # stays there while the pages scroll).
    click 280 $((DH - 152))
    dlgTitle='^Changelog – Tarvolin$'
    waitFor 10 dlgUp || fail "no changelog"
    dlgGeom
    keep changelog
    top=$(convert "$work/../dialog-changelog$tag.png" -crop "$(px 440)x$(px 50)+0+0" +repage -format '%#' info:)
    xdotool mousemove $((DX + $(px 200))) $((DY + $(px 200)))
    for i in 1 2 3; do
      xdotool click 5
      sleep 0.2
    done
    sleep 0.5
    keep changelog-scrolled
    [ "$(compare -metric AE "$work/../dialog-changelog$tag.png" "$work/../dialog-changelog-scrolled$tag.png" null: \
      2>&1)" != 0 ] || fail "the wheel did not scroll the changelog"
    [ "$(convert "$work/../dialog-changelog-scrolled$tag.png" -crop "$(px 440)x$(px 50)+0+0" +repage -format '%#' \
      info:)" = "$top" ] || fail "the title row moved with the list"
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
