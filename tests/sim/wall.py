#!/usr/bin/env python3
"""The simulator's four printers at once (tools/printer-sim/sim.py run --wall), from outside:

- each on its own address with its own serial and access code, its job in a phase of its own;
- the two frame cameras, the video and Home Assistant's camera of the fourth printer each show a picture
  of the size and the colour the printer list names, so that the pictures can be told apart;
- the fourth printer has nothing on its address (no broker, no camera) and is in Home Assistant, and
  its reports come through the cloud broker (the peer server's simulated cloud, when its names lead to
  it as in tools/test.sh; otherwise that part is left out and says so);
- once the simulator is stopped, none of its processes (brokers, ffmpeg, the video server) is left.

  wall.py <work folder>

The printer's ports are fixed: it holds the test peers' lease meanwhile (as tests/e2e/sim.sh does).
"""
import json
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import time
import urllib.request

here = os.path.dirname(os.path.abspath(__file__))
SIM = os.path.join(here, "..", "..", "tools", "printer-sim", "sim.py")
KINDS = ["jpeg", "jpeg", "video", "remote"]
PHASES = ["RUNNING", "PAUSE", "FINISH", "PREPARE"]  # the jobs' phases at the start (held by --speed 0)
PORTS = (8883, 6000, 322)  # the printer's services in the home network
COLOUR_SLACK = 80  # how far a picture's mean colour may lie from its printer's (JPEG, overlays)
PUSHALL = '{"pushing":{"sequence_id":"0","command":"pushall"}}'
CLOUD_BROKER = "us.mqtt.bambulab.com"
CLOUD_ACCOUNT, CLOUD_USER = "mia@example.com", "u_1013"  # the account of the wall's printers (cloud.py)


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


class Peers:
    """A session with the test peers' server, or none when it does not run."""

    def __init__(self):
        try:
            self.s = socket.create_connection(("127.0.0.1", int(os.environ.get("TV_PEERS_PORT", "47883"))), timeout=5)
        except OSError:
            self.s = None
            return
        self.s.settimeout(240)
        self.f = self.s.makefile("rw")

    def ask(self, request):
        if not self.s:
            return {"ok": False, "error": "no peer server"}
        self.f.write(json.dumps(request) + "\n")
        self.f.flush()
        return json.loads(self.f.readline())

    def close(self):
        if self.s:
            self.s.close()


def cloud_of(peers):
    """The simulated cloud's broker address and authority, and the account's token, when its names lead
    to it; else None and why not."""
    info = peers.ask({"cmd": "cloud"})
    if not info.get("ok"):
        return None, "no simulated cloud: %s" % info.get("error")
    try:
        addr = socket.gethostbyname(CLOUD_BROKER)
    except OSError as e:
        addr = str(e)
    if addr != info["addr"]:
        return None, "%s does not lead to the simulated cloud (%s)" % (CLOUD_BROKER, addr)
    return (info["ca"], info["tokens"][CLOUD_ACCOUNT]), ""


def descendants(pid):
    children = {}
    for p in os.listdir("/proc"):
        try:
            with open("/proc/%s/stat" % p) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % p, "rb") as f:
                children.setdefault(ppid, []).append((int(p), f.read().replace(b"\0", b" ").decode(errors="replace")))
        except (OSError, ValueError, IndexError):
            pass
    out, todo = [], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c[0])
    return out


def jpeg_size(b):
    """Width and height from a JPEG's frame header."""
    i = 2
    while i + 9 < len(b):
        marker, length = b[i + 1], struct.unpack(">H", b[i + 2 : i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            h, w = struct.unpack(">HH", b[i + 5 : i + 9])
            return "%dx%d" % (w, h)
        i += 2 + length
    raise Failed("no frame header in the picture")


def mean_colour(jpeg):
    out = subprocess.run(
        ["ffmpeg", "-v", "error", "-f", "mjpeg", "-i", "-", "-vf", "scale=1:1:flags=area", "-f", "rawvideo"]
        + ["-pix_fmt", "rgb24", "-"],
        input=jpeg,
        capture_output=True,
        timeout=30,
    ).stdout
    check(len(out) == 3, "the picture does not decode")
    return tuple(out)


def rgb(hexcolour):
    return tuple(int(hexcolour[i : i + 2], 16) for i in (0, 2, 4))


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


def frame_from_camera(ip, code):
    """One picture of the single-frame stream on 6000: login, then a 16-byte header and the JPEG."""
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname, ctx.verify_mode = False, ssl.CERT_NONE
    with ctx.wrap_socket(socket.create_connection((ip, 6000), timeout=15)) as s:
        s.sendall(
            struct.pack("<II", 0x40, 0x3000) + b"\0" * 8 + b"bblp".ljust(32, b"\0") + code.encode().ljust(32, b"\0")
        )

        def exact(n):
            b = b""
            while len(b) < n:
                c = s.recv(n - len(b))
                check(c, "the camera on %s closed the stream" % ip)
                b += c
            return b

        n = struct.unpack("<I", exact(16)[:4])[0]
        return exact(n)


def frame_from_video(ip, code):
    r = subprocess.run(
        [
            "ffmpeg",
            "-v",
            "error",
            "-rtsp_transport",
            "tcp",
            "-i",
            "rtsps://bblp:%s@%s:322/streaming/live/1" % (code, ip),
        ]
        + ["-frames:v", "1", "-f", "image2pipe", "-c:v", "mjpeg", "-"],
        capture_output=True,
        timeout=60,
    )
    check(r.stdout.startswith(b"\xff\xd8"), "no picture from the video on %s: %s" % (ip, r.stderr.decode()[-300:]))
    return r.stdout


def ha_get(url, token, path):
    req = urllib.request.Request(url + path, headers={"Authorization": "Bearer " + token})
    with urllib.request.urlopen(req, timeout=15) as r:
        return r.read()


def report(host, serial, user, password, cafile):
    """The printer's report after a full-status request, read from a broker with mosquitto's client."""
    auth = ["-h", host, "-p", "8883", "--cafile", cafile, "-u", user, "-P", password]
    sub = subprocess.Popen(
        ["mosquitto_sub", *auth, "-t", "device/%s/report" % serial, "-C", "1", "-W", "20"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        for _ in range(20):  # the request again until the subscription has caught an answer
            subprocess.run(["mosquitto_pub", *auth, "-t", "device/%s/request" % serial, "-m", PUSHALL], timeout=10)
            try:
                out, err = sub.communicate(timeout=1)
                check(out, "no report from the broker on %s: %s" % (host, err.decode()))
                return json.loads(out)["print"]
            except subprocess.TimeoutExpired:
                pass
        raise Failed("no report from the broker on %s" % host)
    finally:
        if sub.poll() is None:
            sub.kill()
            sub.wait()


def refused(ip, port):
    try:
        socket.create_connection((ip, port), timeout=2).close()
    except ConnectionRefusedError:
        return True
    return False


def checks(d, cloud):
    with open(os.path.join(d, "printers")) as f:
        rows = [line.split() for line in f if not line.startswith("#")]
    check(len(rows) == 4, "%d printers listed" % len(rows))
    check([r[1] for r in rows] == KINDS, "kinds %s" % [r[1] for r in rows])
    for col, what in ((2, "addresses"), (3, "serials"), (4, "access codes"), (5, "colours")):
        check(len({r[col] for r in rows}) == 4, "four printers, but not four %s: %s" % (what, [r[col] for r in rows]))
    colours = [rgb(r[5]) for r in rows]
    with open(os.path.join(d, "ha")) as f:
        url, token = f.read().split()

    def picture_fits(n, jpeg, size, where):
        check(jpeg.startswith(b"\xff\xd8"), "%s: no JPEG" % where)
        check(jpeg_size(jpeg) == size, "%s: picture of %s, not %s" % (where, jpeg_size(jpeg), size))
        mean = mean_colour(jpeg)
        nearest = min(range(4), key=lambda i: distance(mean, colours[i]))
        check(
            nearest == n and distance(mean, colours[n]) <= COLOUR_SLACK,
            "%s: mean colour %s, printer %d's is %s" % (where, mean, n + 1, colours[n]),
        )
        print("%s: %s, mean colour %s" % (where, size, mean), flush=True)

    for n, (_, kind, ip, serial, code, _, size, _, camera) in enumerate(rows):
        if kind == "jpeg":
            picture_fits(n, frame_from_camera(ip, code), size, "camera of %s on %s" % (serial, ip))
        elif kind == "video":
            picture_fits(n, frame_from_video(ip, code), size, "video of %s on %s" % (serial, ip))
        else:
            closed = [port for port in PORTS if refused(ip, port)]
            check(closed == list(PORTS), "%s: something answers on %s (closed: %s)" % (serial, ip, closed))
            print("%s: nothing on %s (ports %s)" % (serial, ip, ", ".join(map(str, PORTS))), flush=True)
            picture_fits(n, ha_get(url, token, "/api/camera_proxy/" + camera), size, "Home Assistant's " + camera)
        if kind != "remote":
            state = report(ip, serial, "bblp", code, os.path.join(d, "cert.pem")).get("gcode_state")
            check(state == PHASES[n], "%s's broker on %s reports %s, not %s" % (serial, ip, state, PHASES[n]))
            print("%s's broker on %s: %s" % (serial, ip, state), flush=True)

    # Home Assistant carries every printer by its own serial, each in its own phase.
    want = {"sensor.x1c_%s_print_status" % r[3].lower(): p.lower() for r, p in zip(rows, PHASES)}
    have = {}
    for _ in range(40):
        have = {s["entity_id"]: s["state"] for s in json.loads(ha_get(url, token, "/api/states"))}
        if all(have.get(e) == v for e, v in want.items()):
            break
        time.sleep(0.25)
    check(all(have.get(e) == v for e, v in want.items()), "Home Assistant: %s" % {e: have.get(e) for e in want})
    print("Home Assistant: %s" % ", ".join(want.values()), flush=True)

    if cloud:
        serial = rows[3][3]
        state = report(CLOUD_BROKER, serial, CLOUD_USER, cloud[1], cloud[0]).get("gcode_state")
        check(state == PHASES[3], "the cloud broker reports %s for %s, not %s" % (state, serial, PHASES[3]))
        print("%s through the cloud broker: %s" % (serial, state), flush=True)


def main():
    work = os.path.abspath(sys.argv[1])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    d = os.path.join(work, "sim")
    peers = Peers()
    peers.ask({"cmd": "lease"})  # held until the session ends
    cloud, why = cloud_of(peers)
    linked = ["--cloud", CLOUD_BROKER, "--cloud-ca", cloud[0]] if cloud else []
    if not cloud:
        print("the cloud left out:", why, flush=True)
    log = open(os.path.join(work, "sim.log"), "wb")
    sim = subprocess.Popen(
        [sys.executable, SIM, "run", "--dir", d, "--wall", "--speed", "0", *linked],
        stdout=log,
        stderr=subprocess.STDOUT,
    )
    started = []
    try:
        for _ in range(300):
            if os.path.exists(os.path.join(d, "ready")) or sim.poll() is not None:
                break
            time.sleep(0.1)
        check(os.path.exists(os.path.join(d, "ready")), "the simulator did not start (see %s/sim.log)" % work)
        started = descendants(sim.pid)
        checks(d, cloud)

        # What it started, to be gone once it stopped: the three brokers, three ffmpeg and the video server.
        started = descendants(sim.pid)
        names = [c.split()[0].rsplit("/", 1)[-1] for _, c in started]
        check(names.count("mosquitto") == 3, "brokers running: %s" % names)
        check(names.count("ffmpeg") == 3, "ffmpeg running: %s" % names)
        check(any("rtsps.py" in c for _, c in started), "no video server running: %s" % names)
        sim.send_signal(signal.SIGTERM)
        sim.wait(30)
        left = []
        for _ in range(40):
            left = [(p, c) for p, c in started if os.path.exists("/proc/%d" % p)]
            if not left:
                break
            time.sleep(0.25)
        check(not left, "left running after the simulator stopped: %s" % left)
        print("stopped: none of its %d processes left" % len(started), flush=True)
    except (Failed, OSError, subprocess.SubprocessError, ValueError) as e:
        print("FAIL:", e, flush=True)
        return 1
    finally:
        if sim.poll() is None:
            sim.kill()
            sim.wait()
        for p, cmd in started:  # after a failure: what is still there and still the same process
            try:
                with open("/proc/%d/cmdline" % p, "rb") as f:
                    if f.read().replace(b"\0", b" ").decode(errors="replace") == cmd:
                        os.kill(p, signal.SIGKILL)
            except OSError:
                pass
        peers.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
