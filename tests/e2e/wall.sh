#!/usr/bin/env bash
# The wall of every printer against the simulator's four printers (sim.py run --wall), under Wine in the
# test run's X display:
#   wall.sh <tarvolin.exe> <probe.exe> <tvsetup.exe> <work folder>
# Shown at start ("Alle Drucker" stored): the four pictures side by side, told apart by the colour each
# simulated camera has (two single-frame cameras, one video printer through ffmpeg.exe, one printer
# reached only through Home Assistant), in the printer list's order; a click on a tile makes that printer
# the active one in the single view; a finished job on a printer that is not active brings a pop-up
# naming it.
set -uo pipefail
exe=$1 probe=$2 setup=$3 work=$4
source "$(dirname "$0")/lib.sh"
source "$here/sim.sh"
say() { echo "[${SECONDS} s] $*"; }
winPath() { echo "Z:$(echo "$1" | tr / '\\')"; }
title() { probe state | sed -n 's/.*title=//p'; }
titleLike() { title | found -E "$1"; }

ff="${TV_WIN_FFMPEG:-$here/../../build/tools/ffmpeg-win64/ffmpeg.exe}"
[ -f "$ff" ] || fail "$ff is missing (tools/win-ffmpeg.sh fetches it)"
ln -s "$ff" "$work/ffmpeg.exe"

simStart --wall --speed 0
read -r haurl hatoken <"$work/sim/ha" || fail "the simulator's Home Assistant is missing"
ini '[Fenster]' 'X=20' 'Y=20' 'W=980' 'H=600'
prns=() colours=() names=() serials=()
while read -r n kind ip sn pcode colour size fps hacam; do
  [ "${n:0:1}" = "#" ] && continue
  [ "$n" = 1 ] || prns+=(--next)
  case $kind in
    jpeg) prns+=("name=Drucker $n" ip="$ip" serial="$sn" code="$pcode" camType=1) ;;
    video) prns+=("name=Drucker $n" ip="$ip" serial="$sn" code="$pcode" camType=2) ;;
    remote) prns+=("name=Drucker $n" serial="$sn" conn=3 imgsrc=2 hacam="$hacam") ;;
  esac
  colours+=("#${colour#\#}") names+=("Drucker $n") serials+=("$sn")
done <"$work/sim/printers"
[ ${#colours[@]} = 4 ] || fail "the simulator lists ${#colours[@]} printers, not 4"
"$wrun" "$setup" "$(winPath "$work/Tarvolin.ini")" "${prns[@]}" "ha-in=$haurl" "ha-token=$hatoken" \
  ini=Anzeige/AlleDrucker=1 active=1 >/dev/null 2>&1 || fail "could not write the settings"

startExe
within 60 mainUp || fail "no main window"
W=$(xdotool search --name "$mainTitle" | head -1)
client=$(probe state | sed -n 's/.*client=\([0-9]*x[0-9]*\).*/\1/p')
cw=${client%x*} ch=${client#*x}
say "client area ${cw}x${ch}"
# The picture area below the title bar, in pixels of the screenshot, and its four quarters: the wall lays
# four printers out two by two, in the list's order.
aw=$((cw - $(px 12))) ah=$((ch - $(px 38)))
quarter() { # n (0-3) → "X Y" of the quarter's top left on the screen
  set -- $1 $(origin)
  echo $(($2 + $(px 6) + ($1 % 2) * aw / 2)) $(($3 + $(px 32) + ($1 / 2) * ah / 2))
}
# How much of a part of the screenshot, per thousand, has a colour near $1.
share() { # colour X Y W H
  convert "$work/screen.png" -crop "$4x$5+$2+$3" -fuzz 15% -fill white -opaque "$1" -fill black +opaque white \
    -format '%[fx:int(1000*mean)]' info:
}
tileShows() { # n: the quarter n holds mostly its printer's colour
  set -- $1 $(quarter $1)
  [ "$(share "${colours[$1]}" $2 $3 $((aw / 2)) $((ah / 2)))" -ge 400 ]
}
allShown() {
  shot || return 1
  local n
  for n in 0 1 2 3; do tileShows $n || return 1; done
}
within 90 allShown || {
  cp "$work/screen.png" "$work/../wall-missing.png"
  for n in 0 1 2 3; do
    set -- $(quarter $n)
    say "${names[n]}: $(share "${colours[n]}" $1 $2 $((aw / 2)) $((ah / 2)))/1000 of ${colours[n]}"
  done
  fail "the wall does not show the four pictures"
}
cp "$work/screen.png" "$work/../wall.png"
say "four pictures in the wall: ${colours[*]}"

# A click on the third tile (the video printer): it becomes the active one, in the single view.
# (A click the busy Wine lost is given once more.)
tileClick() { xdotool mousemove --window "$W" $((aw / 4 + $(px 6))) $((ah * 3 / 4 + $(px 32))) click 1; }
tileClick
within 10 titleLike "^Tarvolin – ${names[2]}" || { tileClick && within 10 titleLike "^Tarvolin – ${names[2]}"; } \
  || fail "title after the click: '$(title)'"
singleBlue() {
  shot || return 1
  set -- $(origin)
  [ "$(share "${colours[2]}" $(($1 + $(px 6))) $(($2 + $(px 32))) $aw $ah)" -ge 500 ]
}
within 30 singleBlue || {
  cp "$work/screen.png" "$work/../wall-click.png"
  fail "the single view does not show ${names[2]}'s picture after the click"
}
cp "$work/screen.png" "$work/../wall-click.png"
say "clicked: $(title)"

# A job that finishes on a printer that is not active: the pop-up names it.
ctl job FINISH "${serials[1]}" >/dev/null || fail "sim control"
finishedPop() { probe windows TarvolinPop | found "visible=1 .*title=Druck fertig – ${names[1]}"; }
within 30 finishedPop || fail "no pop-up naming ${names[1]}: $(probe windows TarvolinPop)"
say "pop-up: $(probe windows TarvolinPop | head -1)"
stopExe
