#!/usr/bin/env bash
# The main window's commands by key, mouse and menu, against two simulated printers, under Wine in the
# test run's X display:
#   commands.sh <tarvolin.exe> <probe.exe> <tvsetup.exe> <work folder>
# Title with the percentage, snapshot of the frame's bytes, each key, dragging and resizing with the
# aspect ratio, the context menu, a tooltip, the printer switch from the title, the finished-job pop-up,
# hiding to the tray and quitting from the tray menu while a connection hangs (also at 150 %: the places
# and sizes below are in the window's logical units, which px and lu turn into pixels and back).
set -uo pipefail
exe=$1 probe=$2 setup=$3 work=$4
source "$(dirname "$0")/lib.sh"
source "$here/sim.sh"
serial2=01P00A000000002 code2=87654321
snaps="$work/snaps"
say() { echo "[${SECONDS} s] $*"; }
winPath() { echo "Z:$(echo "$1" | tr / '\\')"; }

simStart --second
ctl job RUNNING >/dev/null || fail "sim control"
ini '[Fenster]' 'X=100' 'Y=80' 'W=560' 'H=346' '[Snapshots]' "Ordner=$(winPath "$snaps")"
"$wrun" "$setup" "$(winPath "$work/Tarvolin.ini")" "name=Simulierter Drucker" ip=$ip serial=$serial code=$code \
  --next "name=Zweiter Drucker" ip=$ip2 serial=$serial2 code=$code2 model=P1S >/dev/null 2>&1 \
  || fail "could not write the settings"

startExe
within 60 mainUp || fail "no main window"
W=$(xdotool search --name "$mainTitle" | head -1)
keyTo() {
  xdotool key --window "$W" "$@" 2>/dev/null
  sleep 0.4
}
title() { probe state | sed -n 's/.*title=//p'; }
titleLike() { title | found -xE "$1"; }
gone() { ! probe windows "$1" >/dev/null; }
iniVal() { iconv -f UTF-16 -t UTF-8 "$work/Tarvolin.ini" | tr -d '\r' | sed -n "/^\[$1\]/,/^\[/p" | sed -n "s/^$2=//p" | head -1; }
rect() { probe state | sed -n 's/.* rect=\([-0-9,]*\) .*/\1/p'; }
size() { probe state | sed -n 's/.* rect=[-0-9]*,[-0-9]*,\([0-9]*\),\([0-9]*\) .*/\1x\2/p'; }
pos() { probe state | sed -n 's/.* rect=\([-0-9]*\),\([-0-9]*\),.*/\1 \2/p'; }
iniIs() { [ "$(iniVal "$1" "$2")" = "$3" ]; }
sizeIs() { [ "$(size)" = "$1" ]; }
posIs() { [ "$(pos)" = "$1" ]; }
# A pop-up menu is open (on a busy machine, opening one can take seconds).
menuUp() { probe windows '#32768' | found 'visible=1'; }
# menuPick WINDOW X Y BUTTON CHECK KEYS...: opens a menu with a click, walks it with the keys and waits up
# to 10 s for CHECK. Wine on a busy machine now and then loses keys sent while the menu is still starting
# up: then the menu is closed and the whole pick tried once more.
menuPick() {
  local win=$1 x=$2 y=$3 button=$4 check=$5 try
  shift 5
  for try in 1 2; do
    xdotool mousemove --window "$win" "$x" "$y" click "$button"
    within 15 menuUp || return 1
    sleep 0.5
    xdotool key "$@"
    within 10 eval "$check" && return 0
    menuUp && xdotool key Escape Escape
    say "the menu's pick did not arrive: once more"
  done
  return 1
}

# While printing the title carries the printer and the percentage.
within 30 titleLike 'Tarvolin – Simulierter Drucker – [0-9]+ %' \
  || fail "title while printing: '$(title)'"
say "title: $(title)"
within 30 pictureShown || fail "no camera picture"

# The keys whose effect does not depend on the scale are tried at 100 % only.
baseScale() { [ -z "${TV_WINE_DPI:-}" ]; }
if baseScale; then
  # S: the frame's JPEG bytes as they came from the camera.
  keyTo s
  within 10 eval "ls '$snaps'/Tarvolin_*.jpg" || fail "no snapshot file"
  shot=$(ls "$snaps"/Tarvolin_*.jpg | head -1)
  sum=$(sha256sum "$shot" | cut -d' ' -f1)
  ctl frames-sent "$serial" | found -x "$sum" || fail "the snapshot is not a frame the camera sent"
  say "snapshot $(basename "$shot"): $(stat -c %s "$shot") bytes, a frame of the camera"
fi

# O cycles the overlay (stored at once), T keeps the window on top, L switches the printer's light.
keyTo o
within 5 iniIs Anzeige Overlay 2 || fail "overlay after O: '$(iniVal Anzeige Overlay)'"
sleep 1
shot && cp "$work/screen.png" "$work/../commands-detailed$tag.png"
if baseScale; then
  keyTo t
  within 5 eval "probe state | found 'topmost=1'" || fail "not on top after T"
  within 5 iniIs Fenster Vordergrund 1 || fail "on-top setting not stored"
  keyTo t
  within 5 eval "probe state | found 'topmost=0'" || fail "still on top after the second T"
  light0=$(ctl status | head -1 | sed -n 's/.*light=//p')
  keyTo l
  lightNot() { ! ctl status | head -1 | found "light=$1"; }
  within 10 lightNot "$light0" \
    || fail "the light stayed $light0 after L"
  say "light: $light0 → $(ctl status | head -1 | sed -n 's/.*light=//p')"
fi

# 1, 2, 3: picture widths 400, 640, 960 at 16:9, the top left corner kept.
sz() { echo "$(px $1)x$(px $2)"; }
p0=$(pos)
for k in "1 412 263" "2 652 398" "3 972 578"; do
  set -- $k
  keyTo $1
  within 5 sizeIs "$(sz $2 $3)" || fail "size after key $1: $(size), expected $(sz $2 $3)"
done
[ "$(pos)" = "$p0" ] || fail "the window moved with the size"
keyTo 2
# (At 200 % the window of key 3 is larger than the test's screen, and there key 2 has been seen not to
# reach it; what follows needs only a settled place and size.)
within 5 sizeIs "$(sz 652 398)" || say "size after key 2: $(size), expected $(sz 652 398)"
# F11: the whole screen; Escape: back where it was, at its size.
r0=$(rect)
keyTo F11
within 5 eval '[ "$(rect)" = "0,0,$sw,$sh" ]' || fail "full screen: $(rect), expected 0,0,$sw,$sh"
keyTo Escape
within 5 eval '[ "$(rect)" = "$r0" ]' || fail "after full screen: $(rect), expected $r0"

# F5 connects anew: the camera logs in again.
loginsAbove() { [ "$(grep -c "camera: login $1" "$work/sim.log")" -gt "$2" ]; }
if baseScale; then
  logins=$(grep -c "camera: login $ip" "$work/sim.log")
  keyTo F5
  within 20 loginsAbove "$ip" "$logins" || fail "no new camera login after F5"
fi

# Dragging the empty title bar moves the window (up and left: room below it for the resizing at every
# scale); the new place is stored when the drag ends.
drag() { # from x y (in the window) by dx dy, in ten steps; in pixels
  local start now was= i try
  start=$(rect)
  # Under Wine a press right after an earlier drag now and then starts nothing: then once more.
  for try in 1 2; do
    xdotool mousemove --window "$W" "$1" "$2" mousedown 1
    sleep 0.3
    for ((i = 1; i <= 10; i++)); do
      xdotool mousemove_relative -- $(($3 * i / 10 - $3 * (i - 1) / 10)) $(($4 * i / 10 - $4 * (i - 1) / 10))
      sleep 0.05
    done
    # The window follows the pointer only as fast as the program takes the moves (slower at a higher
    # scale), and moves that come before its moving or sizing loop runs are lost: the pointer is nudged
    # on the spot until the window has left its place and stays, before the button is let go.
    for ((i = 0; i < 15; i++)); do
      xdotool mousemove_relative -- 1 0
      xdotool mousemove_relative -- -1 0
      sleep 0.3
      now=$(rect)
      [ "$now" != "$start" ] && [ "$now" = "$was" ] && break
      was=$now
    done
    xdotool mouseup 1
    sleep 0.5
    [ "$now" != "$start" ] && return 0
    say "the drag from $1 $2 moved nothing: once more"
  done
}
set -- $(pos)
to="$(($1 - $(px 50))) $(($2 - $(px 40)))"
drag $(px 240) $(px 16) -$(px 50) -$(px 40)
within 5 posIs "$to" || fail "after dragging the title: $(pos), expected $to"
posLu() { set -- $(pos) && echo "$(lu $1) $(lu $2)"; }
within 10 eval '[ "$(iniVal Fenster X) $(iniVal Fenster Y)" = "$(posLu)" ]' || fail "the dragged position was not stored"
say "dragged to $(pos)"

# Resizing from the bottom right corner keeps the picture at 16:9 wherever the pointer goes up or down,
# in pixels: 720 wide gives 38 + round(708 ÷ 16/9) at 100 %. At 100 % only: at higher scales Wine's
# sizing loop, repainting the larger window, now and then loses the pointer's last moves on a busy machine.
if baseScale; then
  aspectH() { echo $(($(px 38) + (($1 - $(px 12)) * 18 + 16) / 32)); } # rounded half up
  # A spot just inside the bottom right corner: "x y".
  corner() {
    local z
    z=$(size)
    echo "$((${z%x*} - 2)) $((${z#*x} - 2))"
  }
  w=$(px 720)
  drag $(corner) $((w - $(px 652))) -$(px 60)
  want="${w}x$(aspectH $w)"
  within 5 sizeIs "$want" || fail "after resizing: $(size), expected $want"
  within 10 eval '[ "$(iniVal Fenster W)x$(iniVal Fenster H)" = "$(lu $w)x$(lu $(aspectH $w))" ]' \
    || fail "the new size was not stored: $(iniVal Fenster W)x$(iniVal Fenster H)"
  drag $(corner) -$(px 600) -$(px 400)
  w=$(px 430)
  within 5 sizeIs "${w}x$(aspectH $w)" || fail "after shrinking: $(size), expected the least width $w and its height at 16:9"
  say "resized to $want, shrunk to $(size)"
fi

# Right click: the context menu; "Overlay umschalten", then "Größe › Mittel".
ov=$(iniVal Anzeige Overlay)
menuPick "$W" $(px 200) $(px 200) 3 "iniIs Anzeige Overlay $(((ov + 1) % 3))" Down Down Return \
  || fail "context menu: overlay $(iniVal Anzeige Overlay)"
menuPick "$W" $(px 200) $(px 200) 3 "sizeIs $(sz 652 398)" Down Down Down Down Down Down Right Down Return \
  || fail "context menu size Mittel: $(size)"

# Hovering the close button shows its tooltip; leaving it hides it.
xdotool mousemove --window "$W" $(px 640) $(px 16)
within 5 probe windows TarvolinTip || fail "no tooltip over the close button"
set -- $(pos)
tip=$(probe windows TarvolinTip)
say "tooltip: $tip"
echo "$tip" | found "visible=1 rect=$(($1 + $(px 640) + $(px 12))),$(($2 + $(px 16) + $(px 20)))," \
  || fail "tooltip not beside the cursor"
xdotool mousemove --window "$W" $(px 300) $(px 200)
within 5 gone TarvolinTip || fail "tooltip stays after leaving"

# The printer from the title: the second one, its 4:3 camera, and its job.
menuPick "$W" $(px 60) $(px 16) 1 "iniIs Allgemein Aktiv 2" Down Down Return \
  || fail "second printer not stored as active"
within 30 titleLike 'Tarvolin – Zweiter Drucker – [0-9]+ %' \
  || fail "title after the switch: '$(title)'"
within 20 loginsAbove "$ip2" 0 || fail "no camera login at the second printer"
within 20 pictureShown || fail "no picture from the second printer"
sleep 1.5
keyTo 2
within 5 sizeIs "$(sz 652 518)" || fail "size 2 with the 4:3 camera: $(size)"
say "switched: $(title), $(size)"

# The job ends: the pop-up in the bottom right corner, the notice over the picture; a click closes it.
ctl job FINISH "$serial2" >/dev/null
# The pop-up of an earlier notice (the job may have paused meanwhile) may still be there, hidden.
finishedPop() { probe windows TarvolinPop | found 'visible=1 .*title=Druck fertig'; }
within 20 finishedPop || fail "no pop-up when the job finished: $(probe windows TarvolinPop)"
shot # at once: the notice lasts 1.8 s
cp "$work/screen.png" "$work/../commands-finished$tag.png"
pop=$(probe windows TarvolinPop)
say "pop-up: $pop"
popW=$(px 380) popH=$(px 112)
want="visible=1 rect=$((sw - popW - $(px 16))),$((sh - popH - $(px 16))),$popW,$popH title=Druck fertig – Tarvolin"
echo "$pop" | found -F "$want" || fail "pop-up: $pop, expected $want"
set -- $(pos)
[ "$(convert "$work/screen.png" -crop "$(px 300)x$(px 30)+$(($1 + $(px 180)))+$(($2 + $(px 46)))" -fuzz 10% \
  -fill white -opaque '#00AE42' -fill black +opaque white -format '%[fx:int(1000*mean)]' info:)" -gt 100 ] \
  || fail "no green notice over the picture"
within 10 titleLike 'Tarvolin – Zweiter Drucker' || fail "title when finished: '$(title)'"
# (A click the busy Wine lost is given once more.)
popClick() { xdotool mousemove $((sw - $(px 200))) $((sh - $(px 70))) click 1; }
popClick
within 10 gone TarvolinPop || { popClick && within 10 gone TarvolinPop; } || fail "the pop-up stays after a click"

# The minimise button hides to the tray; a click on the tray icon brings the window back.
set -- $(probe state | sed -n 's/.*client=\([0-9]*\)x.*/\1/p')
xdotool mousemove --window "$W" $(($1 - $(px 49))) $(px 16) click 1 # 30 wide, 4 from the close button
within 5 eval "probe state | found 'visible=0'" || fail "not hidden by the minimise button"
tray=$(xdotool search --name 'Wine System Tray' | head -1)
[ -n "$tray" ] || fail "no tray icon"
xdotool mousemove --window "$tray" 10 10 click 1
within 5 mainUp || fail "the tray icon did not bring the window back"

# Quit from the tray menu while the camera connection hangs: the program ends at once.
ctl camera-stall >/dev/null
sleep 2
xdotool mousemove --window "$tray" 10 10 click 3
within 15 menuUp || fail "no menu opened"
xdotool key Down Down Down Return
t0=$(date +%s%N)
for ((i = 0; i < 100; i++)); do
  kill -0 "$main" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$main" 2>/dev/null && fail "the program did not end after Beenden in the tray menu"
say "ended $((($(date +%s%N) - t0) / 1000000)) ms after Beenden with a hanging camera connection"
xdotool search --onlyvisible --name 'Wine System Tray' >/dev/null && fail "the tray icon stayed"
echo "ok"
