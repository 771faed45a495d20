"""A simulated maker's cloud, as Tarvolin relies on it: the HTTP API for signing in and for the
account's printers, the web site's sign-in endpoints with their cookies, the last task with its cover
picture, and the cloud MQTT broker that relays the printers' reports.

It answers under the real host names (NAMES), which a hosts file in a private mount namespace points at
ADDR (`cloud.py hosts` prints its lines); its certificates come from a test authority that the tests
trust (the prefix's root store under Wine, SSL_CERT_FILE natively). Nothing else changes for it.

HTTPS on ADDR:443 (aiohttp, on its own thread):
  POST /v1/user-service/user/login            {account, apiError, password} or {account, code}
  POST /v1/user-service/user/sendemail/code   {email, type: "codeLogin"}
  GET  /v1/iot-service/api/user/bind          the account's printers (Bearer token)
  GET  /v1/design-user-service/my/preference, /v1/user-service/my/profile   the user id
  GET  /v1/user-service/my/tasks?deviceId=S&limit=1                          the last task
  GET  /covers/<serial>.png                   a cover picture (no token needed)
  GET  bambulab.com/api/csrf                  sets the cookie bbl_csrf_token (see csrf_mode)
  POST bambulab.com/api/sign-in/tfa           {tfaCode, tfaKey} with the cookie and x-bbl-csrf-token
MQTT over TLS on ADDR:8883 (mosquitto): user "u_" + user id with the account's token as password
reads device/<serial>/report and writes device/<serial>/request of its printers; a printer logs in as
"dev_" + serial with its access code and publishes its reports there (tools/printer-sim/sim.py --cloud).

The accounts (ACCOUNTS) each take one road through the flows, so that tests running side by side do
not disturb each other. Needs Debian's python3-aiohttp; mosquitto and openssl from Debian.
"""
import asyncio
import base64
import json
import os
import secrets
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ADDR = "127.0.0.80"
API_HOSTS = ("api.bambulab.com", "api.bambulab.cn")
WEB_HOST = "bambulab.com"
MQTT_HOSTS = ("us.mqtt.bambulab.com", "cn.mqtt.bambulab.com")
NAMES = API_HOSTS + (WEB_HOST,) + MQTT_HOSTS

# The simulated printers of tools/printer-sim/sim.py (its first and its --second printer; the third and
# fourth of --wall).
PRINTERS = {
    "01S00C000000001": {
        "name": "X1C Werkstatt",
        "dev_access_code": "12345678",
        "online": True,
        "dev_product_name": "X1 Carbon",
        "dev_model_name": "BL-P001",
        "task": {"title": "Benchy", "designTitle": "3DBenchy"},
    },
    "01P00A000000002": {
        "name": "A1|Büro",
        "dev_access_code": "87654321",
        "online": False,
        "dev_product_name": "",
        "dev_model_name": "N2S",
        "task": None,
    },
    "01S00C000000003": {
        "name": "X1C Keller",
        "dev_access_code": "33333333",
        "online": True,
        "dev_product_name": "X1 Carbon",
        "dev_model_name": "BL-P001",
        "task": {"title": "Zahnrad", "designTitle": "Zahnrad 40 Zähne"},
    },
    "01P00A000000004": {
        "name": "P1S Ferienhaus",
        "dev_access_code": "44444444",
        "online": True,
        "dev_product_name": "P1S",
        "dev_model_name": "C12",
        "task": {"title": "Vase", "designTitle": "Spiralvase"},
    },
}

# email, password, user id, how the token names the user, the road the sign-in takes, printers.
#   token: "username" (JWT with "username"), "uid" (JWT with a numeric "uid" only), "pref" (opaque; the
#          preference has the id), "profile" (opaque; only the profile has it), "none" (no id anywhere)
#   login: "token" (at once), "verifyCode" (e-mail code 123456, in "data"), "tfa" (authenticator 654321,
#          token as cookie), "tfabody" (token in the answer), "tfarefused" (the web refuses the cookie),
#          "blocked" (Cloudflare's page), "teapot" (HTTP 503 with a page that is not JSON), "oddtypes"
#          (HTTP 200, every field of the wrong type)
#   bind:  "ok", "empty" (no printers), "nodevid" (entries without dev_id), "500"
#   sendcode (optional): how a request for an e-mail code is answered: "ok" (the default), "blocked"
#          (Cloudflare's page), "500"
ACCOUNTS = [
    dict(
        email="anna@example.com",
        password="Anna-Passwort1",
        uid=1001,
        token="username",
        login="token",
        printers=["01S00C000000001", "01P00A000000002"],
        bind="ok",
    ),
    dict(
        email="bert@example.com",
        password="Bert-Passwort2",
        uid=1002,
        token="pref",
        login="verifyCode",
        printers=["01S00C000000001"],
        bind="ok",
    ),
    dict(
        email="carla@example.com",
        password="Carla-Passwort3",
        uid=1003,
        token="uid",
        login="tfa",
        printers=["01S00C000000001"],
        bind="ok",
    ),
    dict(
        email="dora@example.com",
        password="Dora-Passwort4",
        uid=1004,
        token="profile",
        login="tfabody",
        printers=["01P00A000000002"],
        bind="ok",
    ),
    dict(
        email="emil@example.com",
        password="Emil-Passwort5",
        uid=1005,
        token="username",
        login="tfarefused",
        printers=["01S00C000000001"],
        bind="ok",
    ),
    dict(
        email="fritz@example.com",
        password="Fritz-Passwort6",
        uid=1006,
        token="username",
        login="blocked",
        printers=[],
        bind="ok",
    ),
    dict(
        email="gabi@example.com",
        password="Gabi-Passwort7",
        uid=1007,
        token="username",
        login="teapot",
        printers=[],
        bind="ok",
    ),
    dict(
        email="lara@example.com",
        password="Lara-Passwort12",
        uid=1012,
        token="username",
        login="oddtypes",
        printers=[],
        bind="ok",
    ),
    dict(  # the four printers of sim.py --wall
        email="mia@example.com",
        password="Mia-Passwort13",
        uid=1013,
        token="username",
        login="token",
        printers=["01S00C000000001", "01P00A000000002", "01S00C000000003", "01P00A000000004"],
        bind="ok",
    ),
    dict(
        email="hanna@example.com",
        password="Hanna-Passwort8",
        uid=1008,
        token="username",
        login="token",
        printers=[],
        bind="empty",
    ),
    dict(
        email="ida@example.com",
        password="Ida-Passwort9",
        uid=1009,
        token="none",
        login="token",
        printers=["01S00C000000001"],
        bind="ok",
    ),
    dict(
        email="jan@example.com",
        password="Jan-Passwort10",
        uid=1010,
        token="username",
        login="token",
        printers=["01S00C000000001"],
        bind="nodevid",
    ),
    dict(
        email="karl@example.com",
        password="Karl-Passwort11",
        uid=1011,
        token="username",
        login="token",
        printers=["01S00C000000001"],
        bind="500",
    ),
    dict(
        email="olga@example.com",
        password="Olga-Passwort14",
        uid=1014,
        token="username",
        login="verifyCode",
        printers=["01S00C000000001"],
        bind="ok",
        sendcode="blocked",
    ),
    dict(
        email="paul@example.com",
        password="Paul-Passwort15",
        uid=1015,
        token="username",
        login="verifyCode",
        printers=["01S00C000000001"],
        bind="ok",
        sendcode="500",
    ),
]
# Tokens the cloud knows but refuses: an expired one and one that Cloudflare blocks.
EXPIRED_UID = 1099
BLOCKED_TOKEN = "gesperrt-" + "0" * 24
E_MAIL_CODE, E_MAIL_CODE_EXPIRED, E_MAIL_CODE_BROKEN = "123456", "000000", "111111"
TFA_CODE = "654321"

CLOUDFLARE_PAGE = (
    "<!DOCTYPE html><html><head><title>Attention Required! | CloudFlare</title></head><body>"
    "<h1>Sorry, you have been blocked</h1><p>Performance &amp; security by Cloudflare</p></body></html>"
)


def _b64url(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def make_token(acc):
    """A token as the cloud hands it out: a JWT whose payload names the user, or an opaque text."""
    kind = acc["token"]
    if kind in ("username", "uid"):
        head = {"alg": "RS256", "typ": "JWT"}
        body = {"exp": int(time.time()) + 90 * 86400, "iss": "fake-cloud"}
        if kind == "username":
            body.update({"username": "u_%d" % acc["uid"], "uid": str(acc["uid"])})
        else:
            body["uid"] = acc["uid"]
        return ".".join(
            [_b64url(json.dumps(head).encode()), _b64url(json.dumps(body).encode()), _b64url(secrets.token_bytes(32))]
        )
    return "AAB" + secrets.token_hex(40)


def png(width=400, height=300):
    """A small colourful picture of a print object: a green block on a plate, as PNG."""
    rows = []
    for y in range(height):
        row = bytearray([0])
        for x in range(width):
            r, g, b = 40 + x * 60 // width, 60 + y * 80 // height, 150 + y * 80 // height
            if height * 0.75 <= y < height * 0.85 and width * 0.1 <= x < width * 0.9:
                r, g, b = 70, 70, 78  # the plate
            elif height * 0.3 <= y < height * 0.75 and width * 0.3 <= x < width * 0.7:
                shade = 0 if x < width * 0.5 else 30
                r, g, b = 0, 174 - shade, 66 - shade // 2  # the object
            row += bytes((r, g, b))
        rows.append(bytes(row))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
        + chunk(b"IEND", b"")
    )


# ---------------------------------------------------------------- certificates


def make_ca(d):
    """A test authority of its own (for the run command's demo; the tests bring theirs)."""
    pem, key = os.path.join(d, "cloud-ca.pem"), os.path.join(d, "cloud-ca.key")
    if not os.path.exists(pem):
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
                pem,
                "-days",
                "30",
                "-subj",
                "/CN=Tarvolin Cloud Test CA",
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign",
            ],
            check=True,
            capture_output=True,
        )
    return pem, key


def make_server_cert(d, ca_pem, ca_key):
    """The cloud's certificate for all its names, signed by the test authority."""
    pem, key = os.path.join(d, "cloud.pem"), os.path.join(d, "cloud.key")
    if os.path.exists(pem):
        return pem, key
    ext = os.path.join(d, "cloud.ext")
    san = ",".join(["DNS:" + n for n in NAMES] + ["DNS:localhost", "IP:" + ADDR, "IP:127.0.0.1"])
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n" % san)
    csr = os.path.join(d, "cloud.csr")
    subprocess.run(
        [
            "openssl",
            "req",
            "-newkey",
            "rsa:2048",
            "-nodes",
            "-keyout",
            key,
            "-out",
            csr,
            "-subj",
            "/CN=" + API_HOSTS[0],
        ],
        check=True,
        capture_output=True,
    )
    subprocess.run(
        [
            "openssl",
            "x509",
            "-req",
            "-in",
            csr,
            "-CA",
            ca_pem,
            "-CAkey",
            ca_key,
            "-CAcreateserial",
            "-CAserial",
            os.path.join(d, "cloud.srl"),
            "-days",
            "30",
            "-extfile",
            ext,
            "-out",
            pem,
        ],
        check=True,
        capture_output=True,
    )
    for f in (pem, key):
        os.chmod(f, 0o644)  # mosquitto reads them after dropping its privileges
    return pem, key


# ---------------------------------------------------------------- the cloud


class Cloud:
    """The HTTP API and the broker. Thread-safe: requests() and csrf_mode may be used from any thread."""

    def __init__(self, d, ca=None, addr=ADDR, https_port=443, mqtt_port=8883, log=None):
        self.d, self.addr, self.https_port, self.mqtt_port = d, addr, https_port, mqtt_port
        os.makedirs(d, exist_ok=True)
        os.chmod(d, 0o755)
        self.log_fn = log or (lambda *a: None)
        self.ca = ca or make_ca(d)
        self.cert = make_server_cert(d, *self.ca)
        self.lock = threading.Lock()
        self.log = []
        # What /api/csrf does: "ok" sets the cookie, "missing" sets none, "empty" sets it without a value.
        self.csrf_mode = "ok"
        self.accounts = [dict(a, token_text=make_token(a)) for a in ACCOUNTS]
        self.expired = make_token(dict(uid=EXPIRED_UID, token="username"))
        self.tfa_keys = {}  # key -> account
        self.cover_png = png()
        self.loop = self.runner = self.broker = None

    # ------------------------------------------------------------ lookups

    def tokens(self):
        return {a["email"]: a["token_text"] for a in self.accounts}

    def by_email(self, email):
        return next((a for a in self.accounts if a["email"] == email), None)

    def by_token(self, request):
        auth = request.headers.get("Authorization", "")
        token = auth[len("Bearer ") :] if auth.startswith("Bearer ") else None
        return token, next((a for a in self.accounts if token and a["token_text"] == token), None)

    def requests(self, since=0):
        with self.lock:
            return self.log[since:]

    # ------------------------------------------------------------ HTTP

    async def _record(self, request):
        raw = await request.read()
        try:
            body = json.loads(raw) if raw else None
        except ValueError:
            body = raw.decode(errors="replace")
        keep = ("user-agent", "accept", "content-type", "authorization", "cookie", "x-bbl-csrf-token")
        entry = {
            "host": request.host.split(":")[0],
            "method": request.method,
            "path": request.path,
            "query": dict(request.query),
            "body": body,
            "headers": {
                k.lower(): v for k, v in request.headers.items() if k.lower() in keep or k.lower().startswith("x-bbl-")
            },
        }
        with self.lock:
            self.log.append(entry)
        return body

    @staticmethod
    def _json(obj, status=200):
        from aiohttp import web

        return web.json_response(obj, status=status)

    @staticmethod
    def _blocked(status=403):
        from aiohttp import web

        return web.Response(status=status, text=CLOUDFLARE_PAGE, content_type="text/html")

    def _token_answer(self, acc):
        if acc["login"] == "verifyCode":
            return self._json({"message": "success", "data": {"token": acc["token_text"], "refreshToken": "r"}})
        return self._json(
            {
                "accessToken": acc["token_text"],
                "refreshToken": secrets.token_hex(16),
                "expiresIn": 7776000,
                "loginType": "",
                "tfaKey": "",
            }
        )

    async def login(self, request):
        body = await self._record(request)
        if not isinstance(body, dict):
            return self._json({"code": 400, "error": "bad request"}, 400)
        acc = self.by_email(body.get("account"))
        if acc and acc["login"] == "blocked":
            return self._blocked()
        if acc and acc["login"] == "teapot":
            from aiohttp import web

            return web.Response(
                status=503, text="<html><body>Service Unavailable</body></html>", content_type="text/html"
            )
        if acc and acc["login"] == "oddtypes":
            return self._json({"accessToken": ["x"], "token": {"a": 1}, "data": 7, "loginType": 5, "tfaKey": None})
        if "code" in body:  # the e-mail code
            if not acc or acc["login"] != "verifyCode":
                return self._json({"code": 2, "error": "code incorrect"}, 400)
            if body["code"] == E_MAIL_CODE:
                return self._token_answer(acc)
            if body["code"] == E_MAIL_CODE_EXPIRED:
                return self._json({"code": 1, "error": "code expired"}, 400)
            if body["code"] == E_MAIL_CODE_BROKEN:
                from aiohttp import web

                return web.Response(status=500, text="internal error")
            return self._json({"code": 2, "error": "code incorrect"}, 400)
        if not acc or body.get("password") != acc["password"]:
            return self._json({"code": 1, "error": "Incorrect password"}, 400)
        if acc["login"] == "verifyCode":
            return self._json({"accessToken": "", "loginType": "verifyCode", "tfaKey": ""})
        if acc["login"].startswith("tfa"):
            key = "tfa-" + secrets.token_hex(12)
            with self.lock:
                self.tfa_keys[key] = acc
            return self._json({"accessToken": "", "loginType": "tfa", "tfaKey": key})
        return self._token_answer(acc)

    async def send_code(self, request):
        body = await self._record(request)
        acc = self.by_email(body.get("email")) if isinstance(body, dict) else None
        how = acc.get("sendcode", "ok") if acc else "ok"
        if how == "blocked":
            return self._blocked(429)
        if how == "500":
            return self._json({"code": 500, "error": "internal error"}, 500)
        return self._json({"message": "success"})

    async def csrf(self, request):
        await self._record(request)
        r = self._json({"message": "ok"})
        with self.lock:
            mode = self.csrf_mode
        if mode == "ok":
            r.headers.add(
                "Set-Cookie", "bbl_csrf_token=%s; Path=/; Secure; HttpOnly; SameSite=Lax" % secrets.token_hex(16)
            )
        elif mode == "empty":
            r.headers.add("Set-Cookie", "bbl_csrf_token=; Path=/; Secure")
        return r

    async def tfa(self, request):
        body = await self._record(request)
        cookies = request.cookies
        want = cookies.get("bbl_csrf_token")
        if not want or request.headers.get("x-bbl-csrf-token") != want or not isinstance(body, dict):
            return self._json({"error": "missing_cookie"}, 403)
        with self.lock:
            acc = self.tfa_keys.get(body.get("tfaKey"))
        if acc and acc["login"] == "tfarefused":
            return self._json({"error": "missing_cookie"}, 403)
        if not acc or body.get("tfaCode") != TFA_CODE:
            return self._json({"error": "invalid_code"}, 400)
        if acc["login"] == "tfabody":
            return self._json({"accessToken": acc["token_text"]})
        r = self._json({"message": "success"})
        r.headers.add("Set-Cookie", "token=%s; Domain=.%s; Path=/; Secure; HttpOnly" % (acc["token_text"], WEB_HOST))
        r.headers.add("Set-Cookie", "refreshToken=%s; Domain=.%s; Path=/; Secure" % (secrets.token_hex(16), WEB_HOST))
        return r

    async def bind(self, request):
        await self._record(request)
        token, acc = self.by_token(request)
        if token == BLOCKED_TOKEN:
            return self._blocked(429)
        if not acc:
            return self._json({"code": 401, "error": "token expired or invalid"}, 401)
        if acc["bind"] == "500":
            return self._json({"code": 500, "error": "internal"}, 500)
        devices = []
        if acc["bind"] != "empty":
            for serial in acc["printers"]:
                p = PRINTERS[serial]
                d = {
                    "dev_id": serial.lower() if serial.startswith("01P") else serial,
                    "name": p["name"],
                    "online": p["online"],
                    "print_status": "ACTIVE",
                    "dev_model_name": p["dev_model_name"],
                    "dev_product_name": p["dev_product_name"],
                    "dev_access_code": p["dev_access_code"],
                    "nozzle_diameter": 0.4,
                }
                if acc["bind"] == "nodevid":
                    del d["dev_id"]
                devices.append(d)
        return self._json({"message": "success", "code": None, "error": None, "devices": devices})

    def _uid_answer(self, request, which):
        token, acc = self.by_token(request)
        if not acc:
            return self._json({"code": 401, "error": "unauthorized"}, 401)
        if acc["token"] == "none":
            return self._json({"name": "ohne Kennung"})
        if which == "preference":
            if acc["token"] == "profile":
                return self._json({"code": 500, "error": "internal"}, 500)
            return self._json({"uid": acc["uid"], "name": acc["email"].split("@")[0]})
        return self._json({"data": {"uidStr": str(acc["uid"]), "account": acc["email"]}})

    async def preference(self, request):
        await self._record(request)
        return self._uid_answer(request, "preference")

    async def profile(self, request):
        await self._record(request)
        return self._uid_answer(request, "profile")

    async def tasks(self, request):
        await self._record(request)
        token, acc = self.by_token(request)
        if token == BLOCKED_TOKEN:
            return self._blocked()
        if not acc:
            return self._json({"code": 401, "error": "unauthorized"}, 401)
        serial = request.query.get("deviceId", "")
        hits = []
        if serial in acc["printers"]:
            task = PRINTERS[serial]["task"]
            if task:
                hits.append(
                    {
                        "id": 4711,
                        "deviceId": serial,
                        "status": 2,
                        "title": task["title"],
                        "designTitle": task["designTitle"],
                        "weight": 12.5,
                        "costTime": 4100,
                        "cover": "https://%s/covers/%s.png" % (WEB_HOST, serial),
                    }
                )
            else:  # the account's newest task ran on another printer
                other = next((s for s in acc["printers"] if s != serial and PRINTERS[s]["task"]), None)
                if other:
                    hits.append(
                        {
                            "id": 4710,
                            "deviceId": other,
                            "title": PRINTERS[other]["task"]["title"],
                            "cover": "https://%s/covers/%s.png" % (WEB_HOST, other),
                        }
                    )
        return self._json({"total": len(hits), "hits": hits})

    async def cover(self, request):
        await self._record(request)
        from aiohttp import web

        name = request.match_info["name"]
        if name.split(".")[0] not in PRINTERS:
            return web.Response(status=404, text="not found")
        return web.Response(body=self.cover_png, content_type="image/png")

    # ------------------------------------------------------------ broker

    def _broker_files(self):
        pw = os.path.join(self.d, "cloud-passwd")
        acl = os.path.join(self.d, "cloud-acl")
        with open(pw, "w") as p, open(acl, "w") as f:
            for a in self.accounts:
                p.write("u_%d:%s\n" % (a["uid"], a["token_text"]))
                f.write("user u_%d\n" % a["uid"])
                for s in a["printers"]:
                    f.write("topic read device/%s/report\ntopic write device/%s/request\n" % (s, s))
                f.write("\n")
            for serial, pr in PRINTERS.items():
                p.write("dev_%s:%s\n" % (serial, pr["dev_access_code"]))
                f.write(
                    "user dev_%s\ntopic write device/%s/report\ntopic read device/%s/request\n\n"
                    % (serial, serial, serial)
                )
        subprocess.run(["mosquitto_passwd", "-U", pw], check=True, capture_output=True)  # hashes in place
        for f in (pw, acl):
            os.chmod(f, 0o644)
        return pw, acl

    def broker_start(self):
        pw, acl = self._broker_files()
        conf = os.path.join(self.d, "cloud-mosquitto.conf")
        with open(conf, "w") as f:
            f.write(
                "per_listener_settings false\nallow_anonymous false\npassword_file %s\nacl_file %s\n"
                "log_dest stderr\nlistener %d %s\ncertfile %s\nkeyfile %s\n"
                % (pw, acl, self.mqtt_port, self.addr, self.cert[0], self.cert[1])
            )
        os.chmod(conf, 0o644)
        self.broker = subprocess.Popen(
            ["mosquitto", "-c", conf],
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.d, "cloud-mosquitto.log"), "ab"),
        )
        for _ in range(100):
            try:
                socket.create_connection((self.addr, self.mqtt_port), timeout=0.2).close()
                return
            except OSError:
                if self.broker.poll() is not None:
                    break
                time.sleep(0.1)
        raise RuntimeError("the cloud broker did not start (see cloud-mosquitto.log)")

    # ------------------------------------------------------------ running

    def start(self):
        from aiohttp import web

        app = web.Application()
        app.router.add_post("/v1/user-service/user/login", self.login)
        app.router.add_post("/v1/user-service/user/sendemail/code", self.send_code)
        app.router.add_get("/v1/iot-service/api/user/bind", self.bind)
        app.router.add_get("/v1/design-user-service/my/preference", self.preference)
        app.router.add_get("/v1/user-service/my/profile", self.profile)
        app.router.add_get("/v1/user-service/my/tasks", self.tasks)
        app.router.add_get("/covers/{name}", self.cover)
        app.router.add_get("/api/csrf", self.csrf)
        app.router.add_post("/api/sign-in/tfa", self.tfa)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(*self.cert)
        ready, failed = threading.Event(), []

        def run():
            self.loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self.loop)
            try:
                self.runner = web.AppRunner(app, access_log=None)
                self.loop.run_until_complete(self.runner.setup())
                site = web.TCPSite(self.runner, self.addr, self.https_port, ssl_context=ctx, reuse_address=True)
                self.loop.run_until_complete(site.start())
            except Exception as e:  # reported to the caller below
                failed.append(e)
                ready.set()
                return
            ready.set()
            self.loop.run_forever()

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        ready.wait(20)
        if failed:
            raise failed[0]
        self.broker_start()
        self.log_fn("cloud ready on %s (HTTPS %d, MQTT %d)" % (self.addr, self.https_port, self.mqtt_port))
        return self

    def stop(self):
        if self.broker:
            self.broker.terminate()
            try:
                self.broker.wait(5)
            except subprocess.TimeoutExpired:
                self.broker.kill()
            self.broker = None
        if self.loop:
            asyncio.run_coroutine_threadsafe(self.runner.cleanup(), self.loop).result(10)
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(5)
            self.loop = None


def hosts_lines(addr=ADDR):
    return "%s %s\n" % (addr, " ".join(NAMES))


if __name__ == "__main__":
    # cloud.py hosts: the lines a hosts file needs for the cloud's names
    if sys.argv[1:] == ["hosts"]:
        sys.stdout.write(hosts_lines())
        sys.exit(0)
    # cloud.py serve DIR: the cloud alone, until interrupted (a look at it by hand)
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        c = Cloud(sys.argv[2], log=print).start()
        print(json.dumps(c.tokens(), indent=1))
        try:
            while True:
                time.sleep(3600)
        except KeyboardInterrupt:
            c.stop()
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
