"""HTTP peers for the HTTP service's tests: a scripted server (plain or TLS) and a forwarding proxy.

Server routes (the path decides; the query carries the details):
  /echo...                 200, JSON {method, target, headers: [[name, value], ...] in order, body}
  /status/N                N with an empty body (?h=Name:Value adds a header)
  /big/N                   200 with N bytes
  /cookie?set=C&set=C2     200 with one Set-Cookie per "set", JSON {cookie: the Cookie header received}
  /redirect/N?to=ADDR      N with Location ADDR, or itself without "to" (?set=C adds a Set-Cookie)
  /slowhead/MS             waits MS before answering
  /slowbody/MS             sends the head and 10 bytes of a 1000-byte body, then waits MS
  /close                   closes the connection without an answer
  /upgrade/KIND...         a WebSocket upgrade answer: good (and a text frame "hello" in the same
                           write), bad (an accept value for another key), none (no accept value),
                           bighead (good, with more than 64 KiB of header lines), then holds 2 s
Every request is recorded (method, target, headers) for the "log" command.
"""
import base64
import hashlib
import json
import select
import socket
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class HttpPeer:
    def __init__(self, ctx=None):
        peer = self
        self.log = {"requests": []}
        self.lock = threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def _body(self):
                n = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(n) if n else b""

            def _send(self, code, body=b"", headers=()):
                self.send_response(code)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if body and self.command != "HEAD":
                    self.wfile.write(body)

            def _any(self):
                body = self._body()
                u = urllib.parse.urlsplit(self.path)
                q = urllib.parse.parse_qs(u.query)
                parts = u.path.strip("/").split("/")
                with peer.lock:
                    peer.log["requests"].append(
                        {
                            "method": self.command,
                            "target": self.path,
                            "headers": [[k, v] for k, v in self.headers.items()],
                        }
                    )
                route = parts[0]
                arg = parts[1] if len(parts) > 1 else ""
                if route.startswith("echo"):
                    self._send(
                        200,
                        json.dumps(
                            {
                                "method": self.command,
                                "target": self.path,
                                "headers": [[k, v] for k, v in self.headers.items()],
                                "body": body.decode("utf-8", "replace"),
                            }
                        ).encode(),
                        [("Content-Type", "application/json")],
                    )
                elif route == "status":
                    hs = [tuple(h.split(":", 1)) for h in q.get("h", [])]
                    self._send(int(arg), b"", hs)
                elif route == "big":
                    n = int(arg)
                    self._send(200, bytes((i * 7) & 0xFF for i in range(n)))
                elif route == "cookie":
                    hs = [("Set-Cookie", c) for c in q.get("set", [])]
                    self._send(200, json.dumps({"cookie": self.headers.get("Cookie", "")}).encode(), hs)
                elif route == "redirect":
                    hs = [("Location", q.get("to", [self.path])[0])] + [("Set-Cookie", c) for c in q.get("set", [])]
                    self._send(int(arg), b"", hs)
                elif route == "slowhead":
                    time.sleep(int(arg) / 1000)
                    self._send(200, b"late")
                elif route == "slowbody":
                    self.send_response(200)
                    self.send_header("Content-Length", "1000")
                    self.end_headers()
                    self.wfile.write(b"x" * 10)
                    self.wfile.flush()
                    time.sleep(int(arg) / 1000)
                elif route == "upgrade":
                    key = self.headers.get("Sec-WebSocket-Key", "")
                    if arg == "bad":
                        key = "dGhlIHNhbXBsZSBub25jZQ=="
                    acc = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
                    lines = ["HTTP/1.1 101 Switching Protocols", "Upgrade: websocket", "Connection: Upgrade"]
                    if arg != "none":
                        lines.append("Sec-WebSocket-Accept: " + acc)
                    if arg == "bighead":
                        lines += ["X-Pad-%d: %s" % (i, "p" * 100) for i in range(1000)]
                    data = ("\r\n".join(lines) + "\r\n\r\n").encode()
                    if arg == "good":
                        data += b"\x81\x05hello"
                    self.wfile.write(data)
                    self.wfile.flush()
                    time.sleep(2)
                    self.close_connection = True
                elif route == "close":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                else:
                    self._send(404, b"not found")

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = _any

        self.srv = _Server(("127.0.0.1", 0), Handler)
        if ctx:
            self.srv.socket = ctx.wrap_socket(self.srv.socket, server_side=True)
        self.port = self.srv.server_address[1]
        threading.Thread(target=self.srv.serve_forever, daemon=True).start()

    def stop(self):
        self.srv.shutdown()
        self.srv.server_close()


class ProxyPeer:
    """A forwarding proxy: CONNECT tunnels and absolute-address requests, each recorded."""

    def __init__(self):
        self.log = {"requests": []}
        self.lock = threading.Lock()
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.stopped = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stopped:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    @staticmethod
    def _head(c):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = c.recv(4096)
            if not chunk:
                return None, b""
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        return head.decode("latin-1").split("\r\n"), rest

    def _serve(self, c):
        try:
            lines, rest = self._head(c)
            if not lines:
                return
            method, target, _ = lines[0].split(" ", 2)
            headers = [l.split(":", 1)[0] for l in lines[1:]]
            with self.lock:
                self.log["requests"].append({"method": method, "target": target, "headers": headers})
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                up = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
                c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    up.sendall(rest)
            else:
                u = urllib.parse.urlsplit(target)
                up = socket.create_connection((u.hostname, u.port or 80), timeout=10)
                path = (u.path or "/") + ("?" + u.query if u.query else "")
                keep = [l for l in lines[1:] if not l.lower().startswith("proxy-")]
                up.sendall(
                    ("%s %s HTTP/1.1\r\n" % (method, path) + "\r\n".join(keep) + "\r\n\r\n").encode("latin-1") + rest
                )
            self._pipe(c, up)
        except OSError:
            pass
        finally:
            c.close()

    @staticmethod
    def _pipe(a, b):
        socks = [a, b]
        try:
            while True:
                r, _, _ = select.select(socks, [], [], 30)
                if not r:
                    return
                for s in r:
                    d = s.recv(65536)
                    if not d:
                        return
                    (b if s is a else a).sendall(d)
        finally:
            b.close()

    def stop(self):
        self.stopped = True
        self.sock.close()
