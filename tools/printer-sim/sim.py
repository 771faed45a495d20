#!/usr/bin/env python3
"""A simulated printer on loopback for running and testing Tarvolin.

It offers what the program relies on from a printer in the home network:
  - MQTT over TLS on port 8883: a real mosquitto with user "bblp" and the access code; reports on
    device/<serial>/report, requests on device/<serial>/request (full-status request, light command);
  - the JPEG picture stream over TLS on port 6000: an 80-byte login, then frames with a 16-byte header;
    or, for a printer that streams video (--video), RTSPS on port 322 (rtsps.py beside this file);
  - a print job that runs through prepare, printing, a pause with an error, printing again and finish.

  - a Home Assistant server with the ha-bambulab entities of the printers (homeassistant.py; REST and
    WebSocket at the first printer's address on --ha-port, 8123 unless 0, with HTTPS and the printer's
    self-signed certificate for --ha-tls); its address and token are written to <dir>/ha.

  sim.py run [--dir D] [--ip 127.0.0.1] [--serial S] [--code C] [--second] [--speed X]
             [--video none|first|second|both] [--video-size WxH] [--video-fps N]
             [--wall [N] [--kinds K,...] [--sizes WxH,...] [--fps F,...]]
             [--ha-port N] [--ha-token T] [--ha-tls]
             [--cloud BROKER --cloud-ca CA | --cloud-serve]
  --speed 0 holds every job where it is.

  --wall: several printers at once (4 unless N is given, at most 9), printer n on 127.0.0.n, each with
  its own serial, access code, job phase at the start and camera picture in a colour of its own (WALL
  below): 1 single frames, orange, printing; 2 single frames, green, paused; 3 video, blue, finished;
  4 "remote", magenta, preparing: no broker and no camera on its address, only its entities in Home
  Assistant (whose camera shows its picture) and its reports through the cloud broker (--cloud...).
  --kinds jpeg|video|remote, --sizes and --fps set each printer's kind and picture (one value: all).
  <dir>/printers lists them: n kind ip serial code colour size fps ha-camera.
  sim.py ctl --dir D <command>     commands: broker-stop, broker-start, camera-close, camera-open,
                                   camera-stall, camera-ok, status, quit [serial];
                                   job <STATE> [serial]: the job jumps to its next phase in that state;
                                   frames-sent [serial]: SHA-256 of the last camera frames sent

Standard library, plus mosquitto, openssl, ffmpeg and (for Home Assistant) python3-aiohttp from Debian
(and gst-rtsp-server for video).
"""
import argparse
import collections
import hashlib
import json
import os
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

import rtsps

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def log(*a):
    print("[printer-sim]", *a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- TLS certificate


def make_cert(d, ips):
    cert, key = os.path.join(d, "cert.pem"), os.path.join(d, "key.pem")
    if not os.path.exists(cert):
        san = ",".join("IP:" + ip for ip in ips) + ",DNS:localhost"
        subprocess.run(
            [
                "openssl",
                "req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                key,
                "-out",
                cert,
                "-days",
                "30",
                "-subj",
                "/CN=" + ips[0],
                "-addext",
                "subjectAltName=" + san,
            ],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.chmod(key, 0o644)  # mosquitto drops its privileges and must still read it
    return cert, key


# ---------------------------------------------------------------- a small MQTT 3.1.1 client


def _rl(n):
    out = bytearray()
    while True:
        b = n % 128
        n //= 128
        out.append(b | (0x80 if n else 0))
        if not n:
            return bytes(out)


def _s(t):
    b = t.encode() if isinstance(t, str) else t
    return struct.pack(">H", len(b)) + b


class Mqtt:
    """Publishes reports and receives requests; reconnects on its own while the broker is away."""

    def __init__(self, ip, code, cafile, client_id, on_message, user="bblp", name=None):
        self.ip, self.code, self.cafile, self.client_id = ip, code, cafile, client_id
        self.user, self.name = user, name  # name: the broker's host name, checked against its certificate
        self.on_message = on_message
        self.sock = None
        self.lock = threading.Lock()
        self.subs = []

    def connect(self):
        ctx = ssl.create_default_context(cafile=self.cafile)
        ctx.check_hostname = self.name is not None
        raw = socket.create_connection((self.name or self.ip, 8883), timeout=5)
        s = ctx.wrap_socket(raw, server_hostname=self.name)
        var = _s("MQTT") + bytes([4, 0xC2]) + struct.pack(">H", 30)
        payload = _s(self.client_id) + _s(self.user) + _s(self.code)
        s.sendall(bytes([0x10]) + _rl(len(var) + len(payload)) + var + payload)
        head = self._read_exact(s, 4)
        if head[0] != 0x20 or head[3] != 0:
            s.close()
            raise OSError("CONNACK %r" % head)
        for i, t in enumerate(self.subs):
            body = struct.pack(">H", i + 1) + _s(t) + b"\x00"
            s.sendall(bytes([0x82]) + _rl(len(body)) + body)
        s.settimeout(None)
        self.sock = s

    @staticmethod
    def _read_exact(s, n):
        b = b""
        while len(b) < n:
            c = s.recv(n - len(b))
            if not c:
                raise OSError("closed")
            b += c
        return b

    def publish(self, topic, payload):
        with self.lock:
            if not self.sock:
                return False
            body = _s(topic) + payload
            try:
                self.sock.sendall(bytes([0x30]) + _rl(len(body)) + body)
                return True
            except OSError:
                self._drop()
                return False

    def ping(self):
        with self.lock:
            if self.sock:
                try:
                    self.sock.sendall(b"\xc0\x00")
                except OSError:
                    self._drop()

    def _drop(self):
        try:
            self.sock.close()
        except Exception:
            pass
        self.sock = None

    def loop(self, running):
        while running():
            if not self.sock:
                try:
                    self.connect()
                except OSError:
                    time.sleep(0.5)
                    continue
            s = self.sock
            try:
                b0 = self._read_exact(s, 1)[0]
                n, mult = 0, 1
                while True:
                    d = self._read_exact(s, 1)[0]
                    n += (d & 127) * mult
                    mult *= 128
                    if not d & 128:
                        break
                body = self._read_exact(s, n)
                if b0 >> 4 == 3:
                    tl = struct.unpack(">H", body[:2])[0]
                    topic = body[2 : 2 + tl].decode()
                    off = 2 + tl + (2 if (b0 >> 1) & 3 else 0)
                    self.on_message(topic, body[off:])
            except (OSError, ValueError):
                with self.lock:
                    if self.sock is s:
                        self._drop()


# ---------------------------------------------------------------- the print job

AMS_TRAYS = [("PLA", "E8412BFF"), ("PLA", "FFFFFFFF"), ("PETG", "1A1A1AFF"), ("", "")]


def ip_le(ip):
    a = [int(x) for x in ip.split(".")]
    return a[0] | a[1] << 8 | a[2] << 16 | a[3] << 24


class Job:
    """The printer's state, advanced once a second; phases of one job in seconds (scaled by speed)."""

    PHASES = [("IDLE", 6), ("PREPARE", 12), ("RUNNING", 70), ("PAUSE", 15), ("RUNNING", 70), ("FINISH", 20)]
    NAMES = ["Benchy", "Kalibrierwürfel", "Halterung_v2"]

    def __init__(self, ip, speed, video=False):
        self.ip, self.speed, self.video = ip, speed, video
        self.t0 = time.monotonic()
        self.base = 0.0  # the job's seconds at t0; with speed 0 the job stays there
        self.light = "on"
        self.seq = 0
        self.lock = threading.Lock()

    def elapsed(self):
        return self.base + (time.monotonic() - self.t0) * self.speed

    def jump(self, state):
        """Moves the job to the start of the first phase in that state, in the current cycle."""
        total = sum(d for _, d in self.PHASES)
        start = 0
        for st, d in self.PHASES:
            if st == state:
                break
            start += d
        else:
            return False
        cycle = int(self.elapsed() // total)
        self.base, self.t0 = cycle * total + start, time.monotonic()
        return True

    def status(self):
        """The complete status at this moment as a report's "print" object."""
        total = sum(d for _, d in self.PHASES)
        el = self.elapsed()
        cycle, t = int(el // total), el % total
        name = self.NAMES[cycle % len(self.NAMES)]
        for i, (state, d) in enumerate(self.PHASES):
            if t < d:
                break
            t -= d
        running_before = sum(1 for s, _ in self.PHASES[:i] if s == "RUNNING")
        print_span = 2 * 70
        done = 0.0
        if state == "RUNNING":
            done = (running_before * 70 + t) / print_span
        elif state == "PAUSE":
            done = 0.5
        elif state == "FINISH":
            done = 1.0
        layers = 150
        p = {
            "gcode_state": state,
            "mc_percent": int(done * 100),
            "mc_remaining_time": 0 if state in ("IDLE", "FINISH") else max(1, int((1 - done) * 95)),
            "layer_num": int(done * layers) if state != "IDLE" else 0,
            "total_layer_num": layers if state != "IDLE" else 0,
            "subtask_name": name if state != "IDLE" or cycle else "",
            "print_error": 117473297 if state == "PAUSE" else 0,
            "spd_lvl": 2 if state != "RUNNING" or done < 0.7 else 3,
            "lights_report": [{"node": "chamber_light", "mode": self.light}],
        }
        heating = state in ("PREPARE", "RUNNING", "PAUSE")
        warm = min(1.0, t / 10) if state == "PREPARE" else 1.0
        p["nozzle_target_temper"] = 220 if heating else 0
        p["bed_target_temper"] = 55 if heating else 0
        p["nozzle_temper"] = round(25 + 195 * warm, 1) if heating else 28.0
        p["bed_temper"] = round(24 + 31 * warm, 1) if heating else 26.0
        p["chamber_temper"] = 31 if heating else 24
        p["_tray"] = "0" if done < 0.4 else ("1" if done < 0.8 else "254")
        return p

    def full(self):
        p = self.status()
        tray = p.pop("_tray")
        p["ams"] = {
            "ams": [
                {
                    "id": "0",
                    "humidity": "4",
                    "temp": "24.5",
                    "tray": [
                        {"id": str(i), "tray_type": ty, "tray_color": col, "remain": 80 - 10 * i}
                        if ty
                        else {"id": str(i)}
                        for i, (ty, col) in enumerate(AMS_TRAYS)
                    ],
                }
            ],
            "ams_exist_bits": "1",
            "tray_exist_bits": "7",
            "tray_now": tray,
            "version": 3,
        }
        p["vt_tray"] = {"id": "254", "tray_type": "PETG", "tray_color": "8C8C8CFF", "remain": 0}
        p["net"] = {"conf": 0, "info": [{"ip": ip_le(self.ip), "mask": 16777215}]}
        p["ipcam"] = {
            "ipcam_dev": "1",
            "resolution": "1080p",
            "rtsp_url": "rtsps://%s/streaming/live/1" % self.ip if self.video else "disable",
        }
        return p

    def wrap(self, p):
        with self.lock:
            self.seq += 1
            seq = self.seq
        p = dict(p)
        p.update(
            {"command": "push_status", "msg": 0 if "ams" in p and "ams" in p["ams"] else 1, "sequence_id": str(seq)}
        )
        return json.dumps({"print": p}, ensure_ascii=False).encode()


# ---------------------------------------------------------------- camera frames


class Frames:
    """The newest JPEG of a moving test picture with the time in it, made by ffmpeg (fps pictures a
    second). With a colour (RRGGBB) the picture is that colour with a white square moving across it, so
    that pictures of several printers can be told apart by their colour."""

    def __init__(self, label, size="1280x720", fps=1, colour=None):
        self.cond = threading.Condition()
        self.jpeg, self.n = None, 0
        self.label, self.size, self.fps, self.colour = label, size, fps, colour
        self.proc = None

    def start(self, running):
        threading.Thread(target=self._run, args=(running,), daemon=True).start()

    def _cmd(self, text):
        src = "testsrc2=size=%s:rate=%d" % (self.size, self.fps)
        if self.colour:
            side = int(self.size.split("x")[1]) // 8
            src = (
                "color=c=0x%s:size=%s:rate=%d[bg];color=c=white:size=%dx%d:rate=%d[sq];"
                "[bg][sq]overlay=x='mod(t*W/6,W-w)':y=H-h-H/10"
                % (self.colour, self.size, self.fps, side, side, self.fps)
            )
        vf = []
        if text and os.path.exists(FONT):
            vf = [
                "-vf",
                "drawtext=fontfile=%s:text='%s  %%{localtime\\:%%H\\\\\\:%%M\\\\\\:%%S}':"
                "x=40:y=40:fontsize=48:fontcolor=white:box=1:boxcolor=black@0.6" % (FONT, self.label),
            ]
        return (
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src]
            + vf
            + ["-f", "mjpeg", "-q:v", "5", "pipe:1"]
        )

    def _run(self, running):
        text = True
        while running():
            try:
                self.proc = subprocess.Popen(self._cmd(text), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            except OSError as e:
                log("ffmpeg:", e)
                return
            buf = b""
            got = 0
            while running():
                chunk = self.proc.stdout.read1(65536)
                if not chunk:
                    break
                buf += chunk
                while True:
                    s = buf.find(b"\xff\xd8")
                    e = buf.find(b"\xff\xd9", s + 2) if s >= 0 else -1
                    if s < 0 or e < 0:
                        break
                    frame, buf = buf[s : e + 2], buf[e + 2 :]
                    got += 1
                    with self.cond:
                        self.jpeg, self.n = frame, self.n + 1
                        self.cond.notify_all()
            self.proc.kill()
            self.proc.wait()
            if got == 0:
                text = False  # no drawtext in this ffmpeg: go on without the time
            time.sleep(0.5)

    def wait_next(self, seen, timeout):
        with self.cond:
            self.cond.wait_for(lambda: self.n != seen, timeout)
            return self.n, self.jpeg


class Camera:
    """The TLS picture stream on port 6000."""

    def __init__(self, ip, code, cert, key, frames):
        self.ip, self.code, self.frames = ip, code, frames
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(cert, key)
        self.mode = "ok"  # ok, stall, closed
        self.listener = None
        self.conns = set()
        self.lock = threading.Lock()
        self.sent = collections.deque(maxlen=300)  # SHA-256 of the frames sent, newest last

    def open(self, running):
        with self.lock:
            if self.listener:
                return
            l = socket.socket()
            l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            l.bind((self.ip, 6000))
            l.listen(8)
            self.listener = l
        threading.Thread(target=self._accept, args=(l, running), daemon=True).start()

    def close(self):
        with self.lock:
            l, self.listener = self.listener, None
            conns, self.conns = self.conns, set()
        if l:
            # Closing alone leaves a thread blocked in accept() listening on; shutting down wakes it.
            try:
                l.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            l.close()
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
                c.close()
            except OSError:
                pass

    def _accept(self, l, running):
        while running():
            try:
                raw, _ = l.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(raw, running), daemon=True).start()

    def _serve(self, raw, running):
        s = raw
        try:
            raw.settimeout(10)
            s = self.ctx.wrap_socket(raw, server_side=True)
            with self.lock:
                if self.listener is None:  # closed during the handshake
                    return
                self.conns.add(s)
            login = Mqtt._read_exact(s, 80)
            want = (
                struct.pack("<II", 0x40, 0x3000)
                + b"\0" * 8
                + b"bblp".ljust(32, b"\0")
                + self.code.encode()[:32].ljust(32, b"\0")
            )
            if login != want:
                log("camera: wrong login, closing")
                return
            log("camera: login", self.ip)
            s.settimeout(None)
            seen = 0
            while running():
                if self.mode == "stall":
                    time.sleep(0.5)
                    continue
                seen, jpeg = self.frames.wait_next(seen, 2)
                if jpeg is None:
                    continue
                s.sendall(struct.pack("<I", len(jpeg)) + b"\0" * 12 + jpeg)
                self.sent.append(hashlib.sha256(jpeg).hexdigest())
        except (OSError, ssl.SSLError):
            pass
        finally:
            with self.lock:
                self.conns.discard(s)
            try:
                s.close()
            except OSError:
                pass


# ---------------------------------------------------------------- one printer


class NoCamera:
    """The camera of a printer without home-network services: nothing listens for it. Its mode (ok,
    stall, closed) decides whether Home Assistant has a picture of it."""

    def __init__(self):
        self.mode = "ok"
        self.sent = collections.deque(maxlen=300)

    def open(self, running=None):
        pass

    def close(self):
        pass


class Printer:
    """One simulated printer. kind: "jpeg" (single frames on 6000), "video" (RTSPS on 322) or "remote"
    (no services in the home network at all: no broker, no camera; reached through Home Assistant and
    the cloud only). size and fps: its camera's picture; colour: the picture's colour (RRGGBB), or None
    for colour bars."""

    def __init__(
        self, d, ip, serial, code, cert, key, speed, kind="jpeg", size="1280x720", fps=1, colour=None, label=None
    ):
        self.d, self.ip, self.serial, self.code = d, ip, serial, code
        self.cert, self.key = cert, key
        self.kind, self.size, self.fps, self.colour = kind, size, fps, colour
        self.job = Job(ip, speed, kind == "video")
        self.broker = None
        self.last = {}
        self.frames = Frames(label or "Tarvolin Testbild " + serial[-4:], size, fps, colour)
        if kind == "video":
            self.camera = rtsps.VideoCamera(
                ip,
                code,
                cert,
                key,
                label or "Video " + serial[-4:],
                size,
                fps,
                open(os.path.join(d, "rtsps-%s.log" % serial), "ab"),
                colour,
            )
        elif kind == "remote":
            self.camera = NoCamera()
        else:
            self.camera = Camera(ip, code, cert, key, self.frames)
        self.mqtt = Mqtt(ip, code, cert, "sim-" + serial, self.on_request)
        self.mqtt.subs = ["device/%s/request" % serial]
        # The home network's broker, and the cloud's when linked.
        self.links = [self.mqtt] if self.lan else []
        self.topic = "device/%s/report" % serial
        self.pushall = threading.Event()

    @property
    def lan(self):
        return self.kind != "remote"

    def ha_picture(self):
        """The picture Home Assistant's camera entity shows (None: it has none)."""
        if not self.lan and self.camera.mode != "ok":
            return None
        return self.frames.jpeg

    def broker_start(self):
        if not self.lan or (self.broker and self.broker.poll() is None):
            return
        pw = os.path.join(self.d, "passwd-" + self.serial)
        subprocess.run(
            ["mosquitto_passwd", "-b", "-c", pw, "bblp", self.code],
            check=True,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        os.chmod(pw, 0o644)
        conf = os.path.join(self.d, "mosquitto-%s.conf" % self.serial)
        with open(conf, "w") as f:
            f.write(
                "per_listener_settings false\nallow_anonymous false\npassword_file %s\n"
                "log_dest stderr\nlistener 8883 %s\ncertfile %s\nkeyfile %s\n" % (pw, self.ip, self.cert, self.key)
            )
        self.broker = subprocess.Popen(
            ["mosquitto", "-c", conf],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.d, "mosquitto-%s.log" % self.serial), "ab"),
        )
        for _ in range(50):
            try:
                socket.create_connection((self.ip, 8883), timeout=0.2).close()
                return
            except OSError:
                time.sleep(0.1)

    def broker_stop(self):
        if self.broker:
            self.broker.terminate()
            try:
                self.broker.wait(5)
            except subprocess.TimeoutExpired:
                self.broker.kill()
            self.broker = None

    def on_request(self, topic, payload):
        try:
            msg = json.loads(payload)
        except ValueError:
            return
        if "pushing" in msg and msg["pushing"].get("command") == "pushall":
            self.pushall.set()
        sys_ = msg.get("system") or {}
        if sys_.get("command") == "ledctrl" and sys_.get("led_node") == "chamber_light":
            mode = sys_.get("led_mode")
            if mode in ("on", "off"):
                self.job.light = mode
                log(self.serial, "light", mode)

    def link_cloud(self, name, cafile, running):
        """Reports also go to the cloud broker of that name, as the printer's own cloud connection."""
        link = Mqtt(self.ip, self.code, cafile, "cloud-" + self.serial, self.on_request, "dev_" + self.serial, name)
        link.subs = list(self.mqtt.subs)
        self.links.append(link)
        threading.Thread(target=link.loop, args=(running,), daemon=True).start()

    def publish(self, payload):
        sent = [link.publish(self.topic, payload) for link in self.links]
        return any(sent)

    def tick(self):
        if self.pushall.is_set():
            self.pushall.clear()
            full = self.job.full()
            if self.publish(self.job.wrap(full)):
                self.last = dict(full, _tray=full["ams"]["tray_now"])
            return
        now = self.job.status()
        delta = {k: v for k, v in now.items() if self.last.get(k) != v}
        if not delta:
            return
        tray = delta.pop("_tray", None)
        if tray is not None:
            delta["ams"] = {"tray_now": tray}
        if self.publish(self.job.wrap(delta)):
            self.last.update(now)

    def status_text(self):
        s = self.job.status()
        broker = "up" if self.broker and self.broker.poll() is None else "down"
        # The printers of --wall also tell how they are reached and what their picture looks like.
        wall = ""
        if self.colour:
            wall = "kind=%s ip=%s colour=#%s picture=%s@%d " % (self.kind, self.ip, self.colour, self.size, self.fps)
        return "%s broker=%s camera=%s state=%s pct=%s %slight=%s" % (
            self.serial,
            broker if self.lan else "none",
            self.camera.mode,
            s["gcode_state"],
            s["mc_percent"],
            wall,
            self.job.light,
        )


# ---------------------------------------------------------------- running and control


# The printers of --wall by position n (from 1): how each is reached (see Printer), the colour of its
# camera picture, so that a screenshot can tell their pictures apart, and its job's phase at the start.
# Printer n lives on 127.0.0.n; the first two are those of --serial and --second-serial.
WALL = [
    ("jpeg", "E07020", "RUNNING"),  # orange
    ("jpeg", "30A030", "PAUSE"),  # green
    ("video", "2050D0", "FINISH"),  # blue
    ("remote", "C02090", "PREPARE"),  # magenta
    ("jpeg", "D0B020", "IDLE"),  # yellow
    ("jpeg", "20B0C0", "RUNNING"),  # cyan
    ("jpeg", "C02020", "PAUSE"),  # red
    ("jpeg", "7040D0", "FINISH"),  # violet
    ("jpeg", "806040", "PREPARE"),  # brown
]
KINDS = ("jpeg", "video", "remote")
VIDEO_SIZE, FRAME_SIZE = "1920x1080", "1280x720"
VIDEO_FPS, FRAME_FPS = 10, 1

# What one simulated printer is made of.
Plan = collections.namedtuple("Plan", "ip serial code kind size fps colour phase label")


def wall_serial(n):
    """Serial and access code of wall printer n from 3 on (alternately an X1C's and a P1S's serial)."""
    return ("01S00C00000000%d" if n % 2 else "01P00A00000000%d") % n, str(n) * 8


def per_printer(text, count, name):
    """A comma-separated value list, one value per printer; a single value counts for all of them."""
    if not text:
        return [None] * count
    values = text.split(",")
    if len(values) == 1:
        values *= count
    if len(values) != count:
        raise SystemExit("--%s: %d values for %d printers" % (name, len(values), count))
    return values


def printer_plans(args):
    if not args.wall:
        video = {"none": (), "first": (0,), "second": (1,), "both": (0, 1)}[args.video]
        plans = [(args.ip, args.serial, args.code)]
        if args.second:
            plans.append((args.second_ip, args.second_serial, args.second_code))
        # The second printer's camera is a 4:3 one.
        return [
            Plan(ip, sn, code, "video", args.video_size, args.video_fps, None, None, None)
            if i in video
            else Plan(ip, sn, code, "jpeg", "1280x720" if i == 0 else "960x720", FRAME_FPS, None, None, None)
            for i, (ip, sn, code) in enumerate(plans)
        ]
    count = args.wall
    kinds = per_printer(args.kinds, count, "kinds")
    sizes = per_printer(args.sizes, count, "sizes")
    fps = per_printer(args.fps, count, "fps")
    plans = []
    for i in range(count):
        n = i + 1
        kind, colour, phase = WALL[i]
        kind = kinds[i] or kind
        if kind not in KINDS:
            raise SystemExit("--kinds: %s is none of %s" % (kind, ", ".join(KINDS)))
        # The others on the first printer's block of addresses, so that runs on other blocks do not meet.
        ip, (serial, code) = "%s.%d" % (args.ip.rsplit(".", 1)[0], n), wall_serial(n)
        if n == 1:
            ip, serial, code = args.ip, args.serial, args.code
        elif n == 2:
            ip, serial, code = args.second_ip, args.second_serial, args.second_code
        size = sizes[i] or (VIDEO_SIZE if kind == "video" else FRAME_SIZE)
        rate = int(fps[i] or (VIDEO_FPS if kind == "video" else FRAME_FPS))
        plans.append(Plan(ip, serial, code, kind, size, rate, colour, phase, "Drucker %d  %s" % (n, serial)))
    return plans


def run(args):
    d = args.dir or tempfile.mkdtemp(prefix="printer-sim-")
    os.makedirs(d, exist_ok=True)
    os.chmod(d, 0o755)
    plans = printer_plans(args)
    cert, key = make_cert(d, [s.ip for s in plans])
    alive = [True]
    running = lambda: alive[0]
    printers = [
        Printer(d, s.ip, s.serial, s.code, cert, key, args.speed, s.kind, s.size, s.fps, s.colour, s.label)
        for s in plans
    ]
    for p, s in zip(printers, plans):
        if s.phase:
            p.job.jump(s.phase)
    for p in printers:
        if p.lan:
            p.broker_start()
            threading.Thread(target=p.mqtt.loop, args=(running,), daemon=True).start()
    cloud_sim = None
    if args.cloud_serve:  # the cloud itself, with a test authority of its own (its names: see cloud.py)
        import cloud

        cloud_sim = cloud.Cloud(os.path.join(d, "cloud"), log=log).start()
        args.cloud, args.cloud_ca = cloud.MQTT_HOSTS[0], cloud_sim.ca[0]
        with open(os.path.join(d, "cloud", "accounts"), "w") as f:
            for a in cloud.ACCOUNTS:
                f.write("%s %s\n" % (a["email"], a["password"]))
    if args.cloud:
        import cloud
    for p in printers:
        if args.cloud and p.serial in cloud.PRINTERS:  # the cloud's broker knows only its printers
            p.link_cloud(args.cloud, args.cloud_ca, running)
        if p.kind != "video":
            p.frames.start(running)
        p.camera.open(running)

    ha = None
    try:
        import homeassistant
    except ImportError as e:
        homeassistant = None
        log("no Home Assistant (%s): it needs python3-aiohttp and Debian's /usr/bin/python3" % e)
    if args.ha_port and homeassistant:
        try:
            # On the first printer's address: simulators on other addresses each have their own.
            tls = (cert, key) if args.ha_tls else None
            ha = homeassistant.Simulated(printers, args.ha_port, args.ha_token, tls, AMS_TRAYS, log, plans[0].ip)
            with open(os.path.join(d, "ha"), "w") as f:
                f.write("%s %s\n" % (ha.url, args.ha_token))
        except OSError as e:
            log("no Home Assistant on port %d: %s" % (args.ha_port, e))

    ctl_path = os.path.join(d, "ctl")
    if os.path.exists(ctl_path):
        os.unlink(ctl_path)
    ctl = socket.socket(socket.AF_UNIX)
    ctl.bind(ctl_path)
    ctl.listen(4)

    def stop(*_):
        alive[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    def control():
        while running():
            try:
                c, _ = ctl.accept()
            except OSError:
                return
            with c:
                cmd = c.recv(200).decode().split()
                reply = "ok"
                targets = printers
                arg = None
                if cmd and cmd[0] == "job":
                    arg = cmd[1] if len(cmd) > 1 else ""
                    cmd = cmd[:1] + cmd[2:]
                if len(cmd) > 1:
                    targets = [p for p in printers if p.serial == cmd[1]] or printers
                for p in targets:
                    if not cmd:
                        break
                    if cmd[0] == "broker-stop":
                        p.broker_stop()
                    elif cmd[0] == "broker-start":
                        p.broker_start()
                    elif cmd[0] == "camera-close":
                        p.camera.mode = "closed"
                        p.camera.close()
                    elif cmd[0] == "camera-open" or cmd[0] == "camera-ok":
                        p.camera.mode = "ok"
                        p.camera.open(running)
                    elif cmd[0] == "camera-stall":
                        p.camera.mode = "stall"
                    elif cmd[0] == "job":
                        if not p.job.jump(arg):
                            reply = "unknown state"
                    elif cmd[0] in ("status", "frames-sent"):
                        pass
                    elif cmd[0] == "quit":
                        stop()
                    else:
                        reply = "unknown command"
                if cmd and cmd[0] == "status":
                    reply = "\n".join([p.status_text() for p in printers] + ([ha.status_text()] if ha else []))
                elif cmd and cmd[0] == "frames-sent":
                    reply = "\n".join(h for p in targets for h in list(p.camera.sent))
                c.sendall(reply.encode() + b"\n")

    threading.Thread(target=control, daemon=True).start()
    with open(os.path.join(d, "printers"), "w") as f:
        f.write("# n kind ip serial code colour size fps ha-camera\n")
        for n, p in enumerate(printers, 1):
            cam = ha.camera_entity(p) if ha else "-"
            f.write(
                "%d %s %s %s %s %s %s %d %s\n"
                % (n, p.kind, p.ip, p.serial, p.code, p.colour or "-", p.size, p.fps, cam)
            )
    with open(os.path.join(d, "ready"), "w") as f:
        f.write("\n".join("%s %s %s" % (s.ip, s.serial, s.code) for s in plans) + "\n")
    log("ready in", d, "; printers:", ", ".join("%s at %s (%s)" % (s.serial, s.ip, s.kind) for s in plans))
    last_ping = time.monotonic()
    while running():
        for p in printers:
            p.tick()
        if ha:
            ha.tick()
        if time.monotonic() - last_ping > 20:
            last_ping = time.monotonic()
            for p in printers:
                for link in p.links:
                    link.ping()
        time.sleep(1.0)
    if ha:
        ha.stop()
    if cloud_sim:
        cloud_sim.stop()
    for p in printers:
        p.camera.close()
        p.broker_stop()
        if p.frames.proc:
            p.frames.proc.kill()
    ctl.close()
    os.unlink(ctl_path)
    if not args.dir:
        shutil.rmtree(d, ignore_errors=True)
    return 0


def ctl(args):
    s = socket.socket(socket.AF_UNIX)
    s.connect(os.path.join(args.dir, "ctl"))
    s.sendall(" ".join(args.command).encode())
    reply = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        reply += chunk
    print(reply.decode(), end="")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("run")
    r.add_argument("--dir")
    r.add_argument("--ip", default="127.0.0.1")
    r.add_argument("--serial", default="01S00C000000001")
    r.add_argument("--code", default="12345678")
    r.add_argument("--second", action="store_true", help="a second printer on 127.0.0.2")
    r.add_argument("--second-ip", default="127.0.0.2")
    r.add_argument("--second-serial", default="01P00A000000002")
    r.add_argument("--second-code", default="87654321")
    r.add_argument("--speed", type=float, default=1.0, help="how much faster than real time the job runs")
    r.add_argument(
        "--video",
        choices=["none", "first", "second", "both"],
        default="none",
        help="printers that stream video (RTSPS on 322) instead of single frames",
    )
    r.add_argument("--video-size", default="1280x720")
    r.add_argument("--video-fps", type=int, default=10)
    r.add_argument(
        "--wall",
        type=int,
        nargs="?",
        const=4,
        choices=range(1, len(WALL) + 1),
        metavar="N",
        help="N printers at once (default 4), printer n on 127.0.0.n, each with its own serial, access code, "
        "job phase and picture colour: by default two with single frames, one with video and one without "
        "home-network services, reached through Home Assistant (and the cloud) only",
    )
    r.add_argument("--kinds", help="--wall: per printer jpeg, video or remote (comma-separated)")
    r.add_argument("--sizes", help="--wall: per printer picture size WxH (default 1280x720, video 1920x1080)")
    r.add_argument("--fps", help="--wall: per printer pictures a second at the source (default 1, video 10)")
    r.add_argument("--ha-port", type=int, default=8123, help="Home Assistant's port; 0: no Home Assistant")
    r.add_argument("--ha-token", default="tarvolin-sim-token")
    r.add_argument("--ha-tls", action="store_true", help="Home Assistant over HTTPS (self-signed)")
    r.add_argument(
        "--cloud",
        metavar="BROKER",
        help="also report through the cloud broker of this name "
        "(cloud.py), as user dev_<serial> with the access code",
    )
    r.add_argument("--cloud-ca", help="the test authority of the cloud broker's certificate")
    r.add_argument(
        "--cloud-serve",
        action="store_true",
        help="run the simulated cloud too (needs its names, "
        "see cloud.py hosts) and report through it; its authority lands in <dir>/cloud/cloud-ca.pem",
    )
    c = sub.add_parser("ctl")
    c.add_argument("--dir", required=True)
    c.add_argument("command", nargs="+")
    a = ap.parse_args()
    if a.cmd == "run" and a.wall and (a.second or a.video != "none"):
        ap.error("--wall brings its own printers: no --second or --video with it")
    return run(a) if a.cmd == "run" else ctl(a)


if __name__ == "__main__":
    sys.exit(main())
