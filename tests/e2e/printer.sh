#!/usr/bin/env bash
# The program against the simulated printer, under Wine in the test run's X display:
#   printer.sh live|wrongcode|video|hafallback|soak <tarvolin.exe> <probe.exe> <tvsetup.exe> <work folder>
# live:      within 20 s a picture of the printer's camera and two green dots; with the broker stopped the
#            status dot leaves green, with the broker back the status returns.
# wrongcode: a wrong access code in the settings: both the camera and the status connection fail.
# video:     a printer that streams video: its moving picture through the ffmpeg.exe beside the program
#            (tools/win-ffmpeg.sh), at a small and at a large window size, ffmpeg asked each time for
#            pictures of the size shown; no ffmpeg.exe left once the program has ended.
# hafallback: with the simulator's Home Assistant configured, broker and camera stopped: status and
#            picture come through Home Assistant (the source badge appears); started again: back to
#            the home network (the badge goes).
# soak:      (tools/soak.sh, not a test) SOAK_MINUTES long the simulator's faults cycle every minute;
#            the program's threads, handles and working set are printed at the start and the end.
set -uo pipefail
scenario=$1 exe=$2 probe=$3 setup=$4 work=$5
source "$(dirname "$0")/lib.sh"
source "$here/sim.sh"
video=none
[ "$scenario" = video ] && video=first
simStart --video $video

# The settings file as the program writes it (access code protected), next to the program.
printerIni() {
  "$wrun" "$setup" "Z:$(echo "$work/Tarvolin.ini" | tr / '\\')" "name=Simulierter Drucker" ip="$ip" \
    serial=$serial "code=$1" "${@:2}" >/dev/null 2>&1 || fail "could not write the settings"
  # The file is UTF-16: looked at with its zero bytes taken out.
  tr -d '\0' <"$work/Tarvolin.ini" | found -a "$1" && fail "the access code stands in the file in clear"
  grep -q . "$work/Tarvolin.ini" || fail "empty settings file"
}

viaHa() { dotsAre "$green" "$green" && [ "$(saturation)" -ge 40 ] && badgeShown; }
atHome() { dotsAre "$green" "$green" && [ "$(saturation)" -ge 40 ] && ! badgeShown; }

case $scenario in
  live)
    printerIni "$code"
    startExe
    waitFor 60 mainUp || fail "no main window"
    started=$(date +%s)
    waitFor 20 dotsAre "$green" "$green" || {
      shot
      cp "$work/screen.png" "$work/../live-no-link.png"
      fail "dots $(dots) 20 s after the window appeared"
    }
    waitFor 20 pictureShown || {
      cp "$work/screen.png" "$work/../live-no-picture.png"
      fail "no camera picture (saturation $(saturation) %)"
    }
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
    waitFor 40 dotsAre "$red" "$red" || {
      cp "$work/screen.png" "$work/../wrongcode-fail.png"
      fail "dots $(dots), expected both red"
    }
    shot && cp "$work/screen.png" "$work/../wrongcode.png"
    pictureShown && fail "a picture despite the wrong access code"
    grep -q "camera: wrong login" "$work/sim.log" || fail "the camera's login never reached the simulator"
    echo "wrong access code: dots $(dots)"
    stopExe
    ;;
  video)
    ff="${TV_WIN_FFMPEG:-$here/../../build/tools/ffmpeg-win64/ffmpeg.exe}"
    [ -f "$ff" ] || fail "$ff is missing (tools/win-ffmpeg.sh fetches it)"
    ln -s "$ff" "$work/ffmpeg.exe"
    # Its ffmpeg.exe, by the folder it was started from (Wine shows the command line); the brackets keep
    # grep from finding its own.
    ffmpegRuns() { grep -qs "printer_vide[o].ffmpeg.exe" /proc/[0-9]*/cmdline; }
    ffmpegGone() { ! ffmpegRuns; }
    printerIni "$code" camType=2
    startExe
    waitFor 60 mainUp || fail "no main window"
    started=$(date +%s)
    waitFor 60 pictureShown || {
      cp "$work/screen.png" "$work/../video-no-picture.png"
      fail "no video picture (saturation $(saturation) %)"
    }
    echo "video picture after $(($(date +%s) - started)) s"
    cp "$work/screen.png" "$work/../video.png"
    set -- $(origin)
    area="400x200+$(($1 + 60))+$(($2 + 60))"
    convert "$work/screen.png" -crop "$area" "$work/a.png"
    sleep 2
    shot && convert "$work/screen.png" -crop "$area" "$work/b.png"
    moved=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)
    [ "${moved%% *}" -gt 1000 ] 2>/dev/null || fail "the picture does not move ($moved pixels changed in 2 s)"
    echo "picture moves: $moved pixels changed in 2 s"
    ffmpegRuns || fail "no ffmpeg.exe seen while the picture runs"

    # Small and large: ffmpeg started again for pictures of the picture area's width, and the picture moves.
    ffmpegAsks() { # an ffmpeg.exe of this run that scales to at most $1 pixels wide
      local p
      for p in /proc/[0-9]*/cmdline; do
        tr '\0' ' ' <"$p" 2>/dev/null | found "printer_vide[o].ffmpeg.exe.*min(iw,$1)" && return 0
      done
      return 1
    }
    moving() { # a part of the picture inside the area of either size changes within 2 s
      set -- $(origin)
      local part="$(px 200)x$(px 100)+$(($1 + $(px 106)))+$(($2 + $(px 92)))" n
      shot && convert "$work/screen.png" -crop "$part" "$work/a.png" || return 1
      sleep 2
      shot && convert "$work/screen.png" -crop "$part" "$work/b.png" || return 1
      n=$(compare -metric AE "$work/a.png" "$work/b.png" null: 2>&1 || true)
      echo "${n%% *} pixels changed in 2 s"
      [ "${n%% *}" -gt 500 ] 2>/dev/null
    }
    W=$(xdotool search --name "$mainTitle" | head -1)
    for size in 1:400 3:960; do
      xdotool key --window "$W" "${size%%:*}" 2>/dev/null
      waitFor 30 ffmpegAsks "$(px "${size#*:}")" || fail "no ffmpeg.exe asked for $(px "${size#*:}") pixels wide"
      waitFor 30 moving >/dev/null || {
        cp "$work/screen.png" "$work/../video-${size#*:}-still.png"
        fail "the picture does not move at an area ${size#*:} wide ($(moving))"
      }
      echo "picture area ${size#*:} wide: ffmpeg asked for $(px "${size#*:}") pixels, picture moves"
      cp "$work/screen.png" "$work/../video-${size#*:}.png"
    done
    stopExe
    waitFor 10 ffmpegGone || fail "an ffmpeg.exe outlived the program"
    echo "no ffmpeg.exe left after the program ended"
    ;;
  hafallback)
    [ -f "$work/sim/ha" ] || {
      cat "$work/sim.log"
      fail "the simulator has no Home Assistant (python3-aiohttp?)"
    }
    read -r haurl hatoken <"$work/sim/ha"
    printerIni "$code" "ha-in=$haurl" "ha-token=$hatoken"
    tr -d '\0' <"$work/Tarvolin.ini" | found -a "$hatoken" && fail "the Home Assistant token stands in the file in clear"
    startExe
    waitFor 60 mainUp || fail "no main window"
    waitFor 30 dotsAre "$green" "$green" || fail "dots $(dots) 30 s after the window appeared"
    waitFor 20 pictureShown || fail "no camera picture from the printer"
    badgeShown && {
      cp "$work/screen.png" "$work/../hafallback-home.png"
      fail "a source badge while everything comes from the home network"
    }
    echo "home network: dots $(dots), no source badge"

    ctl broker-stop >/dev/null && ctl camera-close >/dev/null || fail "sim control"
    stopped=$(date +%s)
    # Home Assistant's camera takes over once the printer's last picture is old; the picture shown is then its.
    haPictures() { ctl status | tail -1 | sed -n 's/.* camera=\([0-9]*\).*/\1/p'; }
    haServes() { [ "$(haPictures)" -gt 0 ]; }
    within 90 haServes || fail "Home Assistant's camera served no picture 90 s after the printer went away"
    waitFor 30 viaHa || {
      cp "$work/screen.png" "$work/../hafallback-away.png"
      fail "no Home Assistant picture and status on the screen: dots $(dots), $(ctl status | tail -1)"
    }
    echo "through Home Assistant after $(($(date +%s) - stopped)) s: dots $(dots), $(ctl status | tail -1)"
    cp "$work/screen.png" "$work/../hafallback-away.png"
    ctl status | tail -1 | found "subscriptions=[1-9]" || fail "no status subscription at the simulated Home Assistant"
    # Its camera keeps serving pictures.
    n1=$(haPictures)
    sleep 3
    n2=$(haPictures)
    [ -n "$n1" ] && [ "$n2" -gt "$n1" ] || fail "Home Assistant's camera served no pictures ($n1, then $n2 in 3 s)"
    echo "Home Assistant's camera: $((n2 - n1)) pictures in 3 s"

    ctl broker-start >/dev/null && ctl camera-open >/dev/null || fail "sim control"
    back=$(date +%s)
    waitFor 150 atHome || {
      cp "$work/screen.png" "$work/../hafallback-back.png"
      fail "not back to the home network 150 s after the printer returned: dots $(dots)"
    }
    echo "back to the home network after $(($(date +%s) - back)) s: dots $(dots)"
    n1=$(haPictures)
    sleep 3
    [ "$(haPictures)" = "$n1" ] || fail "Home Assistant's camera still asked for pictures at home"
    stopExe
    ;;
  soak)
    minutes=${SOAK_MINUTES:-30}
    growthKb=${SOAK_GROWTH_KB:-5120}    # what the working set may grow by
    handleSlack=${SOAK_HANDLE_SLACK:-2} # handles come and go with every connection attempt
    printerIni "$code"
    startExe
    waitFor 60 mainUp || fail "no main window"
    # The Linux process of the program, for a second view of its threads and memory.
    unixPid() { pgrep -f "$work/tarvolin.exe" | head -1 || true; }
    usage() {
      local u p
      u=$(probe usage) || return 1
      p=$(unixPid)
      if [ -n "$p" ] && [ -r "/proc/$p/status" ]; then
        u="$u linux_threads=$(awk '/^Threads:/{print $2}' /proc/$p/status)"
        u="$u linux_rss_kb=$(awk '/^VmRSS:/{print $2}' /proc/$p/status) linux_fds=$(ls /proc/$p/fd | wc -l)"
      fi
      echo "$u"
    }
    field() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
    # The steady state: the smallest of six samples 5 s apart, field by field (a single sample may catch
    # a handle or a thread of a connection attempt under way).
    steady() {
      local samples="" i k out=""
      for i in 1 2 3 4 5 6; do
        samples="$samples$(usage)"$'\n'
        sleep 5
      done
      for k in threads handles workingset_kb linux_threads linux_rss_kb linux_fds; do
        out="$out $k=$(echo "$samples" | tr ' ' '\n' | sed -n "s/^$k=//p" | sort -n | head -1)"
      done
      echo "${out# }"
    }
    healthy() { dotsAre "$green" "$green" && pictureShown; }
    settled() { # healthy, then 30 s later still healthy: the connections are steady, no retry under way
      waitFor 180 healthy || return 1
      sleep 30
      healthy
    }
    settled || fail "no picture and status at the start: $(dots)"
    first=$(steady)
    [ -n "$(field "$first" handles)" ] || fail "no usage figures"
    echo "start: $first"
    # One fault a minute, on the minute: on for 30 s, then off again.
    faults=("broker-stop broker-start" "camera-close camera-open" "camera-stall camera-ok")
    sleepUntil() {
      local s=$(($1 - $(date +%s)))
      [ "$s" -le 0 ] || sleep "$s"
    }
    t0=$(date +%s)
    n=0
    while [ "$n" -lt "$minutes" ]; do
      set -- ${faults[$((n % 3))]}
      ctl "$1" >/dev/null || fail "sim control $1"
      sleepUntil $((t0 + n * 60 + 30))
      ctl "$2" >/dev/null || fail "sim control $2"
      n=$((n + 1))
      sleepUntil $((t0 + n * 60 - 15))
      echo "minute $n: $1/$2, dots $(dots), $(usage)"
      sleepUntil $((t0 + n * 60))
      # What the first round of every fault creates once (and keeps) is no leak: the figures to compare
      # come after that round.
      if [ "$n" -eq 3 ] && [ "$minutes" -gt 3 ]; then
        settled || fail "no picture and status after the first round of faults: $(dots)"
        start=$(steady)
        echo "after the first round of faults: $start"
        t0=$(($(date +%s) - n * 60))
      fi
    done
    [ -n "${start:-}" ] || start=$first
    settled || fail "no picture and status at the end: $(dots)"
    cp "$work/screen.png" "$work/../soak-end.png"
    final=$(steady)
    echo "start: $first"
    echo "after: $start"
    echo "end:   $final"
    [ "$(field "$final" threads)" -le "$(field "$start" threads)" ] \
      || fail "threads grew: $(field "$start" threads) -> $(field "$final" threads)"
    [ "$(field "$final" handles)" -le $(($(field "$start" handles) + handleSlack)) ] \
      || fail "handles grew: $(field "$start" handles) -> $(field "$final" handles)"
    grew=$(($(field "$final" workingset_kb) - $(field "$start" workingset_kb)))
    [ "$grew" -le "$growthKb" ] || fail "the working set grew by $grew KB"
    echo "working set grew by $grew KB over $n fault cycles"
    stopExe
    ;;
  *)
    fail "unknown scenario $scenario"
    ;;
esac
echo "ok"
