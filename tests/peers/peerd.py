#!/usr/bin/env python3
"""Network peers for the connection tests, run once per test run by ctest (start/stop fixtures).

Both the native test programs and the Windows ones under Wine ask this server for what they need, so
that the same peers serve both builds and no Windows process has to start a Linux program.

A test opens a control connection (a session) to 127.0.0.1:TV_PEERS_PORT (default 47883) and sends one
JSON request per line; each gets one JSON answer per line. Whatever a session started ends with it.

Requests ("cmd"):
  lease  any=true            wait until no other session uses the printer's fixed ports; held until the
                             session ends. They are the ports of a block of addresses: the plain lease
                             takes 127.0.0.x, which the connection tests use; "any" takes the first free
                             block, the others before that one. Answers the block's first two addresses
                             (ip, ip2).
  certs                      paths of the test certificates ("ca" is the test root)
  tls   mode=echo|quiet|mqtt|cam  port=0 cert=good|other|expired|wrongname|unknownca|unknownchain|selfsigned
        tls=any|1.2|1.3 certreq ...
                             a TLS listener; quiet completes the handshake and then says nothing;
                             certreq asks the client for a certificate (and goes on without one);
                             mqtt: connack=N suback=N first=HEX closeAtConnect resetAfterSubscribe closeAfterPublish
                             publish=[{payload,qos,topic}] raw=[HEX] pingresp (after the SUBSCRIBE);
                             cam: code=ACCESSCODE frames=[{jpeg|raw|len|stall: N} | {close} | {sleep: ms}]
  tls   mode=reneg cert=...   openssl s_server with TLS 1.2 only
  renegotiate id=N line=L    that server asks for a renegotiation and half a second later sends L
  tcp   mode=hello|silent|blackhole|closed port=0
                             hello records the ClientHello and closes; silent accepts and never answers;
                             blackhole lets connects time out; closed is a port nobody listens on
  cloud, cloudlog, cloudset  the simulated maker's cloud (cloudpeer.py; needs python3-aiohttp)
  http  tls=false cert=good  a scripted HTTP server (routes in httppeer.py)
  proxy                      a forwarding proxy (CONNECT and absolute addresses)
  ha, hastate, hafault       the simulated Home Assistant (hapeer.py; needs python3-aiohttp)
  mosq  port=0 code=...      mosquitto with TLS and the user "bblp" with that password
  rtsps port=322 code=... size=WxH fps=N stall
                             the printer's video: RTSP over TLS (tools/printer-sim/rtsps.py) at
                             /streaming/live/1 for "bblp" with that password; stall: no pictures yet
  video id=N do=stall|ok|close
                             holds back or resumes the pictures, or ends the clients' connections
  client mosq=ID serial=S answer=[json...]
                             an MQTT client that answers every full-status request on device/S/request
                             by publishing the answers on device/S/report, and records the requests
  publish client=ID topic=T payload=P
  stop id=N / start id=N     stop or restart a listener or broker on the same port
  log id=N                   what a peer recorded
  quit                       end the server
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
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "printer-sim"))
import cloudpeer  # noqa: E402
import hapeer  # noqa: E402
import httppeer  # noqa: E402
import rtsps  # noqa: E402  (the simulated printer's video server)

PORT = int(os.environ.get("TV_PEERS_PORT", "47883"))
LOOP = "127.0.0.1"
quit_event = threading.Event()
# The printer's fixed ports on each block of addresses (all of 127.0.0.0/8 is the loopback's).
lease_blocks = ["127.0.0", "127.0.1", "127.0.2", "127.0.3"]
lease_locks = [threading.Lock() for _ in lease_blocks]
lease_poll = 0.2  # seconds between two looks for a free block


def lease_any():
    """The first free block, the plain lease's last, so that the connection tests wait the least."""
    while True:
        for i in list(range(1, len(lease_blocks))) + [0]:
            if lease_locks[i].acquire(blocking=False):
                return i
        time.sleep(lease_poll)


def log(*a):
    print(time.strftime("%H:%M:%S"), *a, flush=True)


# ---------------------------------------------------------------- certificates


class Certs:
    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tvpeers-")
        os.chmod(self.dir, 0o755)  # mosquitto reads them after dropping its privileges
        d = self.dir

        def run(*args):
            subprocess.run(["openssl", *args], check=True, cwd=d, capture_output=True)

        given = os.environ.get("TV_PEERS_CA")  # a test root made beforehand (ca.pem, ca.key), see tools/test.sh
        if given:
            for f in ("ca.pem", "ca.key"):
                shutil.copy(os.path.join(given, f), os.path.join(d, f))
        else:
            run(
                "req",
                "-x509",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                "ca.key",
                "-out",
                "ca.pem",
                "-days",
                "30",
                "-subj",
                "/CN=Tarvolin Test CA",
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign",
            )
        ext = os.path.join(d, "server.ext")
        with open(ext, "w") as f:
            f.write(
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
            )
        with open(os.path.join(d, "wrongname.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:other.example\n")
        # good: for localhost and 127.0.0.1; expired; wrongname: valid, but for another name
        for name, days, ext in (
            ("good", "30", "server.ext"),
            ("expired", "-1", "server.ext"),
            ("wrongname", "30", "wrongname.ext"),
        ):
            run(
                "req",
                "-newkey",
                "rsa:2048",
                "-nodes",
                "-keyout",
                name + ".key",
                "-out",
                name + ".csr",
                "-subj",
                "/CN=" + ("other.example" if name == "wrongname" else "localhost"),
            )
            run(
                "x509",
                "-req",
                "-in",
                name + ".csr",
                "-CA",
                "ca.pem",
                "-CAkey",
                "ca.key",
                "-CAcreateserial",
                "-days",
                days,
                "-extfile",
                ext,
                "-out",
                name + ".pem",
            )
        run(
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            "other.key",
            "-out",
            "other.pem",
            "-days",
            "30",
            "-subj",
            "/CN=other.example",
            "-addext",
            "subjectAltName=DNS:other.example",
        )
        # For the right name, but from an authority nobody trusts: unknownca sends the leaf alone,
        # unknownchain the leaf with that authority's root; selfsigned is a self-signed leaf.
        run(
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            "unknownroot.key",
            "-out",
            "unknownroot.pem",
            "-days",
            "30",
            "-subj",
            "/CN=Unknown Test CA",
            "-addext",
            "basicConstraints=critical,CA:TRUE",
            "-addext",
            "keyUsage=critical,keyCertSign,cRLSign",
        )
        run(
            "req",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            "unknownca.key",
            "-out",
            "unknownca.csr",
            "-subj",
            "/CN=localhost",
        )
        run(
            "x509",
            "-req",
            "-in",
            "unknownca.csr",
            "-CA",
            "unknownroot.pem",
            "-CAkey",
            "unknownroot.key",
            "-CAcreateserial",
            "-days",
            "30",
            "-extfile",
            "server.ext",
            "-out",
            "unknownca.pem",
        )
        with open(os.path.join(d, "unknownchain.pem"), "w") as f:
            for part in ("unknownca.pem", "unknownroot.pem"):
                with open(os.path.join(d, part)) as src:
                    f.write(src.read())
        shutil.copy(os.path.join(d, "unknownca.key"), os.path.join(d, "unknownchain.key"))
        run(
            "req",
            "-x509",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            "selfsigned.key",
            "-out",
            "selfsigned.pem",
            "-days",
            "30",
            "-subj",
            "/CN=localhost",
            "-addext",
            "subjectAltName=DNS:localhost,IP:127.0.0.1",
        )
        for f in os.listdir(d):
            os.chmod(os.path.join(d, f), 0o644)

    def pair(self, name):
        return os.path.join(self.dir, name + ".pem"), os.path.join(self.dir, name + ".key")


certs = None


def server_ctx(cert, version, on_sni, certreq=False):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(*certs.pair(cert))
    if certreq:
        ctx.verify_mode = ssl.CERT_OPTIONAL
        ctx.load_verify_locations(os.path.join(certs.dir, "ca.pem"))
    if version == "1.3":
        ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    elif version == "1.2":
        ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    ctx.sni_callback = lambda sock, name, c: on_sni(name)
    return ctx


# ---------------------------------------------------------------- helpers


def recv_exact(s, n):
    b = b""
    while len(b) < n:
        c = s.recv(n - len(b))
        if not c:
            return None
        b += c
    return b


def read_mqtt(s):
    h = recv_exact(s, 1)
    if h is None:
        return None
    n, mul = 0, 1
    for _ in range(4):
        c = recv_exact(s, 1)
        if c is None:
            return None
        n += (c[0] & 0x7F) * mul
        mul *= 128
        if not c[0] & 0x80:
            break
    body = recv_exact(s, n) if n else b""
    if body is None:
        return None
    return h[0], body


def rem_len(n):
    out = bytearray()
    while True:
        d = n & 0x7F
        n >>= 7
        out.append(d | (0x80 if n else 0))
        if not n:
            return bytes(out)


def mqtt_str(s):
    b = s.encode() if isinstance(s, str) else s
    return struct.pack(">H", len(b)) + b


def publish_pkt(topic, payload, qos=0, pid=1):
    payload = payload.encode() if isinstance(payload, str) else payload
    body = mqtt_str(topic) + (struct.pack(">H", pid) if qos else b"") + payload
    return bytes([0x30 | (qos << 1)]) + rem_len(len(body)) + body


def free_port():
    s = socket.socket()
    s.bind((LOOP, 0))
    p = s.getsockname()[1]
    s.close()
    return p


def wait_port(port, limit=10.0):
    end = time.time() + limit
    while time.time() < end:
        try:
            socket.create_connection((LOOP, port), timeout=0.5).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


# ---------------------------------------------------------------- listeners


class Listener:
    """Accepts connections on one port and runs a handler per connection on its own thread."""

    def __init__(self, port, handler, ctx=None, backlog=16):
        self.port, self.handler, self.ctx, self.backlog = port, handler, ctx, backlog
        self.log = {"accepted": 0, "sni": [], "handshakes": [], "errors": []}
        self.lock = threading.Lock()
        self.conns = []
        self.stopped = threading.Event()
        self.sock = None
        self.start()

    def start(self):
        self.stopped.clear()
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((LOOP, self.port))
        s.listen(self.backlog)
        self.port = s.getsockname()[1]
        self.sock = s
        self.acceptor = threading.Thread(target=self.accept_loop, args=(s,), daemon=True)
        self.acceptor.start()

    def accept_loop(self, s):
        s.settimeout(0.2)
        while not self.stopped.is_set():
            try:
                c, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            c.settimeout(None)
            with self.lock:
                self.log["accepted"] += 1
                self.conns.append(c)
            threading.Thread(target=self.run, args=(c,), daemon=True).start()

    def run(self, c):
        try:
            if self.ctx:
                c = self.ctx.wrap_socket(c, server_side=True)
                with self.lock:
                    self.conns.append(c)
                    self.log["handshakes"].append({"version": c.version(), "cipher": c.cipher()[0]})
            self.handler(self, c)
        except (OSError, ssl.SSLError, ValueError) as e:
            with self.lock:
                self.log["errors"].append(str(e))
        finally:
            try:
                c.close()
            except OSError:
                pass

    def hold(self):
        self.stopped.wait()

    def stop(self):
        self.stopped.set()
        # A thread blocked on the socket keeps the port taken until it returns: wake it and wait.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.acceptor.join(2)
        try:
            self.sock.close()
        except OSError:
            pass
        with self.lock:
            conns, self.conns = self.conns, []
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                c.close()
            except OSError:
                pass


def echo_handler(l, c):
    while True:
        b = c.recv(65536)
        if not b:
            return
        c.sendall(b)


def quiet_handler(l, c):
    l.hold()


def mqtt_handler(opts):
    """A scripted broker: answers CONNECT, SUBSCRIBE and PINGREQ as told and records every packet."""

    def handle(l, c):
        rec = {"packets": []}
        with l.lock:
            l.log.setdefault("conns", []).append(rec)
        while True:
            p = read_mqtt(c)
            if p is None:
                return
            first, body = p
            typ = first & 0xF0
            with l.lock:
                rec["packets"].append({"typ": typ, "flags": first & 15, "body": body.hex()})
            if typ == 0x10:
                if opts.get("closeAtConnect"):
                    return
                if "first" in opts:
                    c.sendall(bytes.fromhex(opts["first"]))
                    continue
                c.sendall(bytes([0x20, 2, 0, opts.get("connack", 0)]))
            elif typ == 0x80:
                c.sendall(bytes([0x90, 3]) + body[0:2] + bytes([opts.get("suback", 0)]))
                for m in opts.get("publish", []):
                    c.sendall(publish_pkt(m.get("topic", "device/x/report"), m["payload"], m.get("qos", 0), 7))
                for h in opts.get("raw", []):
                    c.sendall(bytes.fromhex(h))
                if opts.get("resetAfterSubscribe"):
                    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    return
            elif typ == 0x30:
                if opts.get("closeAfterPublish"):
                    return
            elif typ == 0xC0:
                if opts.get("pingresp", True):
                    c.sendall(b"\xd0\x00")
            elif typ == 0xE0:
                return

    return handle


def jpeg(n):
    return b"\xff\xd8" + bytes((i * 7) & 0xFF for i in range(n - 4)) + b"\xff\xd9"


def cam_handler(opts):
    """The printer's frame stream: checks the 80-byte login, then sends the frames it was given."""
    want = None
    if "code" in opts:
        code = opts["code"].encode()[:32]
        want = struct.pack("<II", 0x40, 0x3000) + bytes(8) + b"bblp".ljust(32, b"\0") + code.ljust(32, b"\0")

    def frame(hdr_len, payload):
        return struct.pack("<I", hdr_len) + bytes(range(1, 13)) + payload

    def handle(l, c):
        login = recv_exact(c, 80)
        with l.lock:
            l.log.setdefault("logins", []).append(login.hex() if login else None)
        if login is None or (want is not None and login != want):
            with l.lock:
                l.log["badLogin"] = l.log.get("badLogin", 0) + 1
            return
        while True:
            for f in opts.get("frames", []):
                if l.stopped.is_set():
                    return
                if "jpeg" in f:
                    c.sendall(frame(f["jpeg"], jpeg(f["jpeg"])))
                elif "raw" in f:
                    c.sendall(frame(f["raw"], bytes(f["raw"])))
                elif "len" in f:
                    c.sendall(frame(f["len"], b""))
                elif "stall" in f:
                    c.sendall(frame(f["stall"], jpeg(f["stall"])[: f["stall"] // 2]))
                    l.hold()
                    return
                elif "close" in f:
                    return
                elif "sleep" in f:
                    time.sleep(f["sleep"] / 1000)
            if not opts.get("repeat"):
                break
        l.hold()

    return handle


def hello_handler(l, c):
    """Records what the client offers in its ClientHello, then closes."""
    h = recv_exact(c, 5)
    if not h or h[0] != 22:
        return
    rec = recv_exact(c, struct.unpack(">H", h[3:5])[0])
    if rec is None or rec[0] != 1:
        return
    b = rec[4:]
    pos = 2 + 32
    pos += 1 + b[pos]
    n = struct.unpack(">H", b[pos : pos + 2])[0]
    suites = [struct.unpack(">H", b[pos + 2 + i : pos + 4 + i])[0] for i in range(0, n, 2)]
    pos += 2 + n
    pos += 1 + b[pos]
    ext_end = pos + 2 + struct.unpack(">H", b[pos : pos + 2])[0]
    pos += 2
    sni, versions = None, []
    while pos + 4 <= ext_end:
        t, ln = struct.unpack(">HH", b[pos : pos + 4])
        data = b[pos + 4 : pos + 4 + ln]
        if t == 0:
            sni = data[5 : 5 + struct.unpack(">H", data[3:5])[0]].decode()
        elif t == 43:
            versions = [struct.unpack(">H", data[1 + i : 3 + i])[0] for i in range(0, data[0], 2)]
        pos += 4 + ln
    with l.lock:
        l.log.setdefault("hellos", []).append({"suites": suites, "sni": sni, "versions": versions})


class Reneg:
    """openssl s_server with TLS 1.2, which asks the client for a renegotiation when told."""

    def __init__(self, cert):
        self.port = free_port()
        crt, key = certs.pair(cert)
        self.proc = subprocess.Popen(
            ["openssl", "s_server", "-accept", f"{LOOP}:{self.port}", "-cert", crt, "-key", key, "-tls1_2"],
            stdin=subprocess.PIPE,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if not wait_port(self.port):
            raise RuntimeError("s_server did not start")
        self.log = {}

    def renegotiate(self, line):
        # s_server reads commands from its input: "r" renegotiates; other lines go to the client.
        self.proc.stdin.write(b"r\n")
        self.proc.stdin.flush()

        def later():
            try:
                self.proc.stdin.write(line.encode() + b"\n")
                self.proc.stdin.flush()
            except (OSError, ValueError):
                pass

        threading.Timer(0.5, later).start()

    def stop(self):
        self.proc.kill()
        self.proc.wait()


class Blackhole:
    """A port whose accept queue is full: further connects get no answer and time out."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind((LOOP, 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fill = []
        for _ in range(3):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect((LOOP, self.port))
            except BlockingIOError:
                pass
            self.fill.append(s)
        time.sleep(0.05)
        self.log = {}

    def stop(self):
        for s in self.fill + [self.sock]:
            s.close()


# ---------------------------------------------------------------- mosquitto and an MQTT client


class Mosq:
    def __init__(self, port, code):
        self.dir = tempfile.mkdtemp(prefix="tvmosq-")
        os.chmod(self.dir, 0o755)
        self.port = port or free_port()
        self.code = code
        pw = os.path.join(self.dir, "passwd")
        subprocess.run(["mosquitto_passwd", "-b", "-c", pw, "bblp", code], check=True, capture_output=True)
        os.chmod(pw, 0o644)
        cert, key = certs.pair("good")
        conf = os.path.join(self.dir, "mosq.conf")
        with open(conf, "w") as f:
            f.write(
                "per_listener_settings false\nallow_anonymous false\n"
                f"password_file {pw}\nlog_dest stderr\nlog_type error\nlog_type warning\n"
                f"listener {self.port} {LOOP}\ncertfile {cert}\nkeyfile {key}\n"
            )
        os.chmod(conf, 0o644)
        self.conf = conf
        self.proc = None
        self.log = {"starts": 0}
        self.start()

    def start(self):
        self.proc = subprocess.Popen(
            ["mosquitto", "-c", self.conf],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.dir, "mosq.log"), "ab"),
        )
        if not wait_port(self.port):
            raise RuntimeError("mosquitto did not start")
        self.log["starts"] += 1

    def stop(self):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Video:
    """The RTSPS server of the simulated printer as a child process; it ends when its stdin closes."""

    def __init__(self, port, code, size, fps, stall):
        cert, key = certs.pair("good")
        self.proc = rtsps.start(LOOP, code, cert, key, port=port, size=size, fps=fps, label="Test")
        self.port = port
        self.log = {}
        if stall:
            rtsps.command(self.proc, "stall")

    def command(self, cmd):
        rtsps.command(self.proc, cmd)

    def stop(self):
        if self.proc:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None


class Client:
    """A minimal MQTT 3.1.1 client over TLS that verifies the broker against the test root."""

    count = 0

    def __init__(self, port, code):
        Client.count += 1
        ctx = ssl.create_default_context(cafile=os.path.join(certs.dir, "ca.pem"))
        self.s = ctx.wrap_socket(socket.create_connection((LOOP, port), timeout=10), server_hostname="localhost")
        self.s.settimeout(None)
        self.wlock = threading.Lock()
        self.suback = threading.Event()
        self.handlers = []
        self.log = {"received": []}
        cid = f"peer{Client.count}"
        v = mqtt_str("MQTT") + bytes([4, 0xC2, 0, 60]) + mqtt_str(cid) + mqtt_str("bblp") + mqtt_str(code)
        self.s.sendall(bytes([0x10]) + rem_len(len(v)) + v)
        p = read_mqtt(self.s)
        if not p or p[0] != 0x20 or p[1][1] != 0:
            raise RuntimeError("client login refused")
        threading.Thread(target=self.reader, daemon=True).start()

    def reader(self):
        while True:
            try:
                p = read_mqtt(self.s)
            except (OSError, ssl.SSLError):
                return
            if p is None:
                return
            first, body = p
            if first & 0xF0 == 0x90:
                self.suback.set()
            elif first & 0xF0 == 0x30:
                n = struct.unpack(">H", body[:2])[0]
                topic = body[2 : 2 + n].decode(errors="replace")
                payload = body[2 + n + (2 if first & 6 else 0) :]
                self.log["received"].append({"topic": topic, "payload": payload.decode(errors="replace")})
                for h in self.handlers:
                    h(topic, payload)

    def send(self, b):
        with self.wlock:
            self.s.sendall(b)

    def subscribe(self, topic):
        v = struct.pack(">H", 1) + mqtt_str(topic) + b"\x00"
        self.suback.clear()
        self.send(bytes([0x82]) + rem_len(len(v)) + v)
        if not self.suback.wait(10):
            raise RuntimeError("no SUBACK")

    def publish(self, topic, payload):
        self.send(publish_pkt(topic, payload))

    def stop(self):
        try:
            self.s.close()
        except OSError:
            pass


# ---------------------------------------------------------------- sessions


class Session:
    def __init__(self, conn):
        self.conn = conn
        self.peers = {}
        self.next = 1
        self.leased = None  # the index of the block held

    def add(self, p):
        i = self.next
        self.next += 1
        self.peers[i] = p
        return i

    def handle(self, r):
        cmd = r.get("cmd")
        if cmd == "lease":
            if self.leased is None:
                if r.get("any"):
                    self.leased = lease_any()
                else:
                    lease_locks[0].acquire()
                    self.leased = 0
            block = lease_blocks[self.leased]
            return {"ip": block + ".1", "ip2": block + ".2"}
        if cmd == "certs":
            return {"dir": certs.dir, "ca": os.path.join(certs.dir, "ca.pem")}
        if cmd == "tls":
            l = None

            def on_sni(name):
                with l.lock:
                    l.log["sni"].append(name)

            ctx = server_ctx(r.get("cert", "good"), r.get("tls", "any"), on_sni, r.get("certreq", False))
            mode = r.get("mode", "echo")
            if mode == "reneg":
                p = Reneg(r.get("cert", "good"))
                return {"id": self.add(p), "port": p.port}
            handler = {"echo": echo_handler, "quiet": quiet_handler}.get(mode)
            if mode == "mqtt":
                handler = mqtt_handler(r)
            elif mode == "cam":
                handler = cam_handler(r)
            l = Listener(r.get("port", 0), handler, ctx)
            return {"id": self.add(l), "port": l.port}
        if cmd == "tcp":
            mode = r.get("mode")
            if mode == "closed":
                return {"port": free_port()}
            if mode == "blackhole":
                b = Blackhole()
                return {"id": self.add(b), "port": b.port}
            handler = {"hello": hello_handler, "silent": quiet_handler}[mode]
            l = Listener(r.get("port", 0), handler)
            return {"id": self.add(l), "port": l.port}
        if cmd in ("cloud", "cloudlog", "cloudset"):
            return cloudpeer.handle(cmd, r, certs.dir, log)
        if cmd == "http":
            ctx = None
            if r.get("tls"):
                ctx = server_ctx(r.get("cert", "good"), "any", lambda name: None)
            p = httppeer.HttpPeer(ctx)
            return {"id": self.add(p), "port": p.port}
        if cmd == "ha":
            p = hapeer.start(r, lambda cert: server_ctx(cert, "any", lambda name: None))
            return {"id": self.add(p), "port": p.port, "ids": p.ids, "more": p.more}
        if cmd in ("hastate", "hafault"):
            return hapeer.handle(cmd, r, self.peers)
        if cmd == "proxy":
            p = httppeer.ProxyPeer()
            return {"id": self.add(p), "port": p.port}
        if cmd == "mosq":
            m = Mosq(r.get("port", 0), r.get("code", "12345678"))
            return {"id": self.add(m), "port": m.port}
        if cmd == "rtsps":
            v = Video(
                r.get("port", 322),
                r.get("code", "12345678"),
                r.get("size", "320x240"),
                r.get("fps", 5),
                r.get("stall", False),
            )
            return {"id": self.add(v), "port": v.port}
        if cmd == "video":
            self.peers[r["id"]].command(r["do"])
            return {}
        if cmd == "client":
            m = self.peers[r["mosq"]]
            c = Client(m.port, m.code)
            serial = r.get("serial", "")
            answers = r.get("answer", [])
            if serial:

                def on_request(topic, payload, c=c):
                    if b"pushall" in payload:
                        for a in answers:
                            c.publish(f"device/{serial}/report", a)

                c.handlers.append(on_request)
                c.subscribe(f"device/{serial}/request")
            for t in r.get("subscribe", []):
                c.subscribe(t)
            return {"id": self.add(c)}
        if cmd == "publish":
            self.peers[r["client"]].publish(r["topic"], r["payload"])
            return {}
        if cmd == "renegotiate":
            self.peers[r["id"]].renegotiate(r.get("line", "after"))
            return {}
        if cmd == "stop":
            self.peers[r["id"]].stop()
            return {}
        if cmd == "start":
            self.peers[r["id"]].start()
            return {}
        if cmd == "log":
            p = self.peers[r["id"]]
            lock = getattr(p, "lock", None)
            if lock:
                with lock:
                    return {"log": json.loads(json.dumps(p.log))}
            return {"log": json.loads(json.dumps(p.log))}
        if cmd == "quit":
            quit_event.set()
            return {}
        raise ValueError("unknown command " + str(cmd))

    def run(self):
        f = self.conn.makefile("rwb")
        try:
            for line in f:
                try:
                    r = json.loads(line)
                    ans = self.handle(r)
                    ans["ok"] = True
                except Exception as e:  # every failure goes back to the test
                    log("request failed:", line.strip()[:200], repr(e))
                    ans = {"ok": False, "error": repr(e)}
                f.write((json.dumps(ans) + "\n").encode())
                f.flush()
        except OSError:
            pass
        finally:
            for p in self.peers.values():
                try:
                    (getattr(p, "close", None) or p.stop)()
                except Exception as e:
                    log("stop failed:", repr(e))
            if self.leased is not None:
                lease_locks[self.leased].release()
            try:
                self.conn.close()
            except OSError:
                pass


def serve():
    global certs
    certs = Certs()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind((LOOP, PORT))
    srv.listen(64)
    srv.settimeout(0.2)
    log("peers ready on", PORT, "certificates in", certs.dir)
    while not quit_event.is_set():
        try:
            c, _ = srv.accept()
        except socket.timeout:
            continue
        c.settimeout(None)
        threading.Thread(target=Session(c).run, daemon=True).start()
    srv.close()
    cloudpeer.stop()
    shutil.rmtree(certs.dir, ignore_errors=True)
    log("peers stopped")


def answering():
    try:
        socket.create_connection((LOOP, PORT), timeout=0.5).close()
        return True
    except OSError:
        return False


def main():
    cmd = sys.argv[1] if len(sys.argv) > 1 else "serve"
    logfile = sys.argv[2] if len(sys.argv) > 2 else os.devnull
    if cmd == "serve":
        serve()
    elif cmd == "start":
        if answering():
            return 0
        if os.fork() == 0:
            # A daemon with no handle of ctest's: ctest waits for the test's output pipes to close.
            os.setsid()
            if os.fork():
                os._exit(0)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)
            out = os.open(logfile, os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
            null = os.open(os.devnull, os.O_RDONLY)
            os.dup2(null, 0)
            os.dup2(out, 1)
            os.dup2(out, 2)
            try:
                serve()
            finally:
                os._exit(0)
        end = time.time() + 30
        while time.time() < end:
            if answering():
                return 0
            time.sleep(0.05)
        print("test peers did not start, see", logfile)
        return 1
    elif cmd == "stop":
        try:
            s = socket.create_connection((LOOP, PORT), timeout=2)
            s.sendall(b'{"cmd":"quit"}\n')
            s.recv(100)
            s.close()
        except OSError:
            return 0
        end = time.time() + 10
        while answering() and time.time() < end:
            time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
