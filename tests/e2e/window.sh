#!/usr/bin/env bash
# The real tarvolin.exe under Wine in the X display of the test run, driven from outside:
#   window.sh start|oldversion|denied <tarvolin.exe> <probe.exe> <work folder>
# start:      window geometry from the settings file, the least size, the borders' and the minimise button's
#             hit areas, a second start, the quit command saving the position (also at 150 and 200 %).
# oldversion: beside the old 1.x version the program only shows its message and leaves the settings alone.
# denied:     a first copy whose single-instance object this start may not open (it runs elevated) still
#             counts as running: its window comes to the front and this start ends.
set -uo pipefail
scenario=$1 exe=$2 probe=$3 work=$4
source "$(dirname "$0")/lib.sh"

dlgUp() { xdotool search --name '^Einstellungen – Tarvolin$' >/dev/null 2>&1; }

case $scenario in
  start)
    # Stored W 300 and H 0 on a position off every monitor: 560 x 346, centred.
    ini '[Fenster]' 'X=5000' 'Y=5000' 'W=300' 'H=0'
    startExe
    waitFor 60 mainUp || fail "no main window"
    # Without a printer the settings dialog opens over the window; Escape closes it.
    waitFor 30 dlgUp || fail "no settings dialog at a first run"
    # The key goes to the dialog itself: which window has the focus in the display is not certain here.
    closeDlg() {
      xdotool windowfocus "$(xdotool search --name '^Einstellungen – Tarvolin$' | head -1)" 2>/dev/null
      xdotool key Escape
      sleep 1
      ! dlgUp
    }
    waitFor 10 closeDlg || fail "Escape did not close the settings dialog"
    g=$(xgeom)
    # Centred on the work area in logical units, then scaled.
    cx=$(awk -v s="$sw" -v d="$dpi" 'BEGIN { k = d / 96; printf "%d", int((s / k - 560) / 2 * k + 0.5) }')
    cy=$(awk -v s="$sh" -v d="$dpi" 'BEGIN { k = d / 96; printf "%d", int((s / k - 346) / 2 * k + 0.5) }')
    want="$(px 560) $(px 346) $cx $cy"
    [ "$g" = "$want" ] || fail "geometry '$g', expected '$want'"
    echo "geometry $g"
    sleep 1
    import -window root "$work/../exe-first-run$tag.png"
    # A first run without settings shows the placeholder on the window's own background.
    set -- $g
    [ "$(pixel "$work/../exe-first-run$tag.png" $(($3 + $(px 250))) $(($4 + $(px 4))))" = "#1B1D21" ] \
      || fail "title bar not painted"
    [ "$(pixel "$work/../exe-first-run$tag.png" $(($3 + $(px 20))) $(($4 + $(px 100))))" = "#0E0F12" ] \
      || fail "image area not painted"
    # The least size and the borders' hit areas at this scale: left, just inside it, right, bottom, the
    # bottom right corner, top.
    frame=$(probe frame "$(px 6),$(px 100)" "$(px 9),$(px 100)" "-$(px 6),$(px 100)" "$(px 100),-$(px 6)" -1,-1 \
      "$(px 200),$(px 3)")
    [ "$frame" = "min=$(px 430)x$(px 260) 10 1 11 15 17 12" ] || fail "frame at $dpi dpi: $frame"
    echo "least size and borders: $frame"
    tray=$(xdotool search --name 'Wine System Tray' | head -1)
    [ -n "$tray" ] || fail "no tray icon"
    trayGeom=$(xwininfo -id "$tray" | grep -E 'Width|Height' | tr -s ' ')
    import -window "$tray" "$work/tray1.png"

    # A second start brings the minimised first window back and ends; one window, one tray icon.
    probe minimize | found 'iconic=1' || fail "could not minimise"
    timeout 60 "$wrun" "$work/tarvolin.exe" >/dev/null 2>&1
    rc=$?
    [ $rc -eq 0 ] || fail "second start ended with $rc"
    waitFor 10 mainUp || fail "first window not shown again"
    st=$(probe state)
    echo "$st"
    echo "$st" | found 'windows=1 visible=1 iconic=0' || fail "after a second start: $st"
    [ "$(xdotool search --name "$mainTitle" | wc -l)" -eq 1 ] || fail "more than one X window"
    [ "$(xwininfo -id "$tray" | grep -E 'Width|Height' | tr -s ' ')" = "$trayGeom" ] || fail "tray changed"
    import -window "$tray" "$work/tray2.png"
    [ "$(compare -metric AE "$work/tray1.png" "$work/tray2.png" null: 2>&1)" = "0" ] || fail "a second tray icon"
    # The title bar's minimise button, hit at this scale, hides the window to the tray; the icon brings it back.
    hidden() { probe state | found 'windows=1 visible=0'; }
    set -- $(xgeom)
    xdotool mousemove $(($3 + $(px 511))) $(($4 + $(px 16))) click 1
    waitFor 10 hidden || fail "the minimise button did not hide the window"
    xdotool mousemove --window "$tray" 10 10 click 1
    waitFor 10 mainUp || fail "the tray icon did not bring the window back"

    # The quit command saves the position; a reachable position is kept at the next start.
    stopExe
    saved=$(tr -d '\0\r' <"$work/Tarvolin.ini" | grep -E '^[XYWH]=' | sort | tr '\n' ' ')
    [ "$saved" = "H=346 W=560 X=$(lu "$cx") Y=$(lu "$cy") " ] || fail "position saved as '$saved'"
    ini '[Fenster]' 'X=100' 'Y=50' 'W=640' 'H=400'
    startExe
    waitFor 60 mainUp || fail "no main window at the second run"
    g=$(xgeom)
    [ "$g" = "$(px 640) $(px 400) $(px 100) $(px 50)" ] || fail "kept position: '$g'"
    stopExe
    ;;
  oldversion)
    ini '[Fenster]' 'X=100' 'Y=50' 'W=640' 'H=400'
    before=$(sha256sum "$work/Tarvolin.ini")
    stamp=$(stat -c %Y.%y "$work/Tarvolin.ini")
    listing=$(ls -1 "$work")
    ("$wrun" "$probe" hold-old 120 >"$work/hold.log" 2>&1) &
    pids+=($!)
    waitFor 30 grep -q 'holding 1' "$work/hold.log" || fail "could not hold the old version's object"
    startExe
    waitFor 60 probe box || fail "no message box"
    text=$(probe box)
    echo "$text"
    echo "$text" | found -F 'Die alte Tarvolin-Version (1.x) läuft noch.' || fail "message text"
    echo "$text" | found -F 'Bitte zuerst beenden (Infobereich › Beenden), dann Tarvolin 2.0 erneut starten.' \
      || fail "message text"
    boxId=$(xdotool search --name '^Tarvolin 2.0$' | head -1)
    [ -n "$boxId" ] || fail "the box is not on screen"
    # Whole on the screen at every scale.
    read -r bx by bw bh < <(xwininfo -id "$boxId" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
                                                       /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}')
    [ "$bx" -ge 0 ] && [ "$by" -ge 0 ] && [ $((bx + bw)) -le "$sw" ] && [ $((by + bh)) -le "$sh" ] \
      || fail "the box reaches off the screen: ${bw}x$bh at $bx,$by"
    import -window root "$work/../exe-old-version$tag.png"
    probe state >/dev/null && fail "a main window beside the old version"
    probe box-ok
    for ((i = 0; i < 80; i++)); do
      kill -0 "$main" 2>/dev/null || break
      sleep 0.25
    done
    kill -0 "$main" 2>/dev/null && fail "the program did not end after the box"
    [ "$(sha256sum "$work/Tarvolin.ini")" = "$before" ] || fail "settings file changed"
    [ "$(stat -c %Y.%y "$work/Tarvolin.ini")" = "$stamp" ] || fail "settings file touched"
    [ "$(ls -1 "$work" | grep -v -e run.log -e hold.log)" = "$listing" ] || fail "files created: $(ls "$work")"
    ;;
  denied)
    ("$wrun" "$probe" hold-denied 120 >"$work/hold.log" 2>&1) &
    pids+=($!)
    waitFor 30 grep -q 'holding 1' "$work/hold.log" || fail "could not hold an object nobody may open"
    probe windows TarvolinMain | found 'visible=0 .*title=Tarvolin Probe' || fail "no hidden stand-in window"
    startExe
    for ((i = 0; i < 80; i++)); do
      kill -0 "$main" 2>/dev/null || break
      sleep 0.25
    done
    kill -0 "$main" 2>/dev/null && fail "a second copy beside the elevated one"
    wait "$main"
    rc=$?
    [ $rc -eq 0 ] || fail "the second start ended with $rc"
    w=$(probe windows TarvolinMain)
    echo "$w"
    [ "$(echo "$w" | wc -l)" -eq 1 ] || fail "more than one main window: $w"
    echo "$w" | found 'visible=1 .*title=Tarvolin Probe' || fail "the running copy's window was not brought to the front"
    [ ! -e "$work/Tarvolin.ini" ] || fail "the second start touched the settings"
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "ok"
