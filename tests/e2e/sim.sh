# Shared by the end-to-end scripts that run the simulated printer (after lib.sh): simStart [options]
# holds the printer ports' lease and starts tools/printer-sim with the first printer's serial and access
# code; ctl sends it a control command; shot, origin, pictureShown, dots and badgeShown look at the screen.
sim="$here/../../tools/printer-sim/sim.py"
# Debian's own Python: the simulator's Home Assistant needs its python3-aiohttp.
py=/usr/bin/python3
[ -x "$py" ] || py=python3
serial=01S00C000000001 code=12345678
ip=127.0.0.1 ip2=127.0.0.2                    # the simulated printers' addresses, as the lease gives them
green='#00AE42' amber='#F5A524' red='#E5484D' # the status dots' colours

simStart() {
  # The printer's ports are fixed: hold the peer server's lease of a block of addresses meanwhile, so that
  # no other test uses them there; the printers get the block's first two addresses ($ip, $ip2).
  python3 - "$work/leased" <<'PY' &
import json, os, socket, sys, time
block = {"ip": "127.0.0.1", "ip2": "127.0.0.2"}
try:
    s = socket.create_connection(("127.0.0.1", int(os.environ.get("TV_PEERS_PORT", "47883"))), timeout=5)
    s.settimeout(None)
    s.sendall(b'{"cmd": "lease", "any": true}\n')
    block = json.loads(s.makefile().readline())
except (OSError, ValueError):
    pass  # no peer server in this run: nobody else uses the ports
with open(sys.argv[1] + ".part", "w") as f:
    f.write("%s %s\n" % (block["ip"], block["ip2"]))
os.rename(sys.argv[1] + ".part", sys.argv[1])
while True:
    time.sleep(3600)
PY
  pids+=($!)
  echo "waiting for the printer's ports"
  waitFor 240 test -f "$work/leased" || fail "the printer's ports stayed in use"
  read -r ip ip2 <"$work/leased"
  echo "printer's ports held at $ip and $ip2"
  "$py" "$sim" run --dir "$work/sim" --ip "$ip" --second-ip "$ip2" --serial "$serial" --code "$code" "$@" \
    >"$work/sim.log" 2>&1 &
  pids+=($!)
  waitFor 30 test -f "$work/sim/ready" || {
    cat "$work/sim.log"
    fail "the simulated printer did not start"
  }
}
ctl() { "$py" "$sim" ctl --dir "$work/sim" "$@"; }

shot() { import -window root "$work/screen.png" 2>/dev/null; }
origin() { # client area's top left on the screen: "X Y"
  probe state | sed -n 's/.*rect=\(-\?[0-9]*\),\(-\?[0-9]*\),.*/\1 \2/p'
}
# The places below are in the window's logical units, which px turns into this run's pixels.
# Mean saturation of the picture area in per cent: the simulator's test picture is full of colour bars,
# the placeholder on the dark background has almost none.
saturation() {
  set -- $(origin)
  convert "$work/screen.png" -crop "$(px 520)x$(px 280)+$(($1 + $(px 20)))+$(($2 + $(px 45)))" -colorspace HSL \
    -channel G -separate \
    -format '%[fx:int(100*mean)]' info:
}
pictureShown() { shot && [ "$(saturation)" -ge 40 ]; }
# The camera dot and the status dot as "#RRGGBB #RRGGBB", from a new screenshot.
dots() {
  shot || return 1
  set -- $(origin)
  echo "$(pixel "$work/screen.png" $(($1 + $(px 17))) $(($2 + $(px 16)))) $(pixel "$work/screen.png" \
    $(($1 + $(px 30))) $(($2 + $(px 16))))"
}
dotsAre() { [ "$(dots)" = "$1 $2" ]; }
statusNot() {
  local d
  d=$(dots) && [ "${d#* }" != "$1" ]
}
# The source badge at the picture's top left ("Bild: Home Assistant · Status: Home Assistant"): a strip
# of its dark background above the text, where the picture alone is brighter or more colourful.
badgeShown() {
  local c r g b
  set -- $(origin)
  c=$(convert "$work/screen.png" -crop "$(px 40)x$(px 2)+$(($1 + $(px 30)))+$(($2 + $(px 42)))" -resize '1x1!' \
    -depth 8 txt:- \
    | grep -o '#[0-9A-F]\{6\}' | head -1)
  r=$((16#${c:1:2})) g=$((16#${c:3:2})) b=$((16#${c:5:2}))
  local hi=$((r > g ? (r > b ? r : b) : (g > b ? g : b))) lo=$((r < g ? (r < b ? r : b) : (g < b ? g : b)))
  [ $hi -le 100 ] && [ $((hi - lo)) -le 50 ]
}
