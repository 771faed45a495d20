"""A simulated Home Assistant server with the ha-bambulab integration, as Tarvolin relies on it.

REST (every request needs "Authorization: Bearer <token>", else 401):
  GET  /api/states                         all state objects
  GET  /api/camera_proxy/<camera entity>   the entity's picture (404 for an unknown entity)
  GET  /api/image_proxy/<image entity>     the same for image entities
  POST /api/services/light/turn_on|turn_off   body {"entity_id": ...}
WebSocket at /api/websocket: auth_required, auth -> auth_ok or auth_invalid, then requests with ids:
  config/entity_registry/list, get_states, subscribe_events (state_changed), ping; unknown types get an
  error result. State changes go to every subscription as state_changed events.

Entities follow ha-bambulab's naming: device "X1C_<serial>", unique ids "<serial>_<key>",
"X1C_<serial>_AMS_<n>_tray_<t>" and "X1C_<serial>_ExternalSpool_external_spool".

Used by tools/printer-sim/sim.py (the simulated printer's Home Assistant) and by the test peers
(tests/peers/peerd.py), which also set states and faults directly. Needs Debian's python3-aiohttp.
"""
import asyncio
import datetime
import json
import threading

from aiohttp import WSMsgType, web

HA_VERSION = "2026.1.0"
SPEEDS = {1: "silent", 2: "standard", 3: "sport", 4: "ludicrous"}


def _now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat()


class HomeAssistant:
    """One server on its own thread and event loop. Thread-safe: set_state, add_entity and the faults
    may be called from any thread."""

    def __init__(self, token, host="127.0.0.1", port=0, ssl_context=None, log=None):
        self.token = token
        self.host, self.port, self.ssl_context = host, port, ssl_context
        self.log_fn = log or (lambda *a: None)
        self.lock = threading.Lock()
        self.states = {}  # entity id -> state object
        self.registry = []  # registry entries
        self.pictures = {}  # entity id -> function returning JPEG bytes (or None)
        self.on_light = None  # function(entity_id, "on"|"off")
        self.subs = set()  # (ws, subscription id)
        self.silent = False  # answer nothing on WebSockets (no pongs, no events, no results)
        self.cut_next = False  # the next event goes out half and the connection is closed
        self.log = {"rest": [], "ws": []}
        self.rest_count = 0
        self.camera_count = 0  # camera pictures served
        self.loop = None
        self.runner = None

    # ------------------------------------------------------------ entities

    def add_entity(self, entity_id, unique_id, state, attributes=None, platform="bambu_lab", picture=None):
        with self.lock:
            self.registry.append(
                {
                    "entity_id": entity_id,
                    "unique_id": unique_id,
                    "platform": platform,
                    "id": "%032x" % (len(self.registry) + 1),
                    "disabled_by": None,
                }
            )
        self.set_state(entity_id, state, attributes or {})
        if picture:
            self.pictures[entity_id] = picture

    def set_state(self, entity_id, state, attributes=None):
        """Sets a state (None removes the entity's state) and tells the subscribers when it changed."""
        with self.lock:
            old = self.states.get(entity_id)
            if state is None:
                new = None
                self.states.pop(entity_id, None)
            else:
                attrs = dict(attributes if attributes is not None else (old or {}).get("attributes", {}))
                if old and old["state"] == str(state) and old["attributes"] == attrs:
                    return
                now = _now()
                new = {
                    "entity_id": entity_id,
                    "state": str(state),
                    "attributes": attrs,
                    "last_changed": now,
                    "last_reported": now,
                    "last_updated": now,
                    "context": {"id": "01JH%022d" % 0, "parent_id": None, "user_id": None},
                }
                self.states[entity_id] = new
        if self.loop and (old is not None or new is not None):
            asyncio.run_coroutine_threadsafe(self._broadcast(entity_id, old, new), self.loop)

    async def _broadcast(self, entity_id, old, new):
        for ws, sub in list(self.subs):
            if self.silent:
                continue
            msg = json.dumps(
                {
                    "id": sub,
                    "type": "event",
                    "event": {
                        "event_type": "state_changed",
                        "data": {"entity_id": entity_id, "old_state": old, "new_state": new},
                        "origin": "LOCAL",
                        "time_fired": _now(),
                        "context": {"id": "01JH%022d" % 1, "parent_id": None, "user_id": None},
                    },
                }
            )
            try:
                if self.cut_next:
                    self.cut_next = False
                    await self._cut(ws, msg.encode())
                else:
                    await ws.send_str(msg)
            except (ConnectionError, RuntimeError):
                self.subs.discard((ws, sub))

    @staticmethod
    async def _cut(ws, payload):
        # A text frame that announces the whole message and carries half of it, then the end of TCP.
        n = len(payload)
        head = bytes([0x81, 126]) + n.to_bytes(2, "big") if n < 65536 else bytes([0x81, 127]) + n.to_bytes(8, "big")
        transport = ws.tv_transport
        transport.write(head + payload[: n // 2])
        await asyncio.sleep(0.05)
        transport.close()

    # ------------------------------------------------------------ REST

    def _authorized(self, request):
        return request.headers.get("Authorization", "") == "Bearer " + self.token

    def _record(self, request):
        with self.lock:
            self.rest_count += 1
            rest = self.log["rest"]
            rest.append(
                {"method": request.method, "path": request.raw_path, "agent": request.headers.get("User-Agent", "")}
            )
            if len(rest) > 2000:  # a long run keeps the newest only
                del rest[:1000]

    async def _states(self, request):
        self._record(request)
        if not self._authorized(request):
            return web.Response(status=401, text="401: Unauthorized")
        with self.lock:
            return web.json_response(list(self.states.values()))

    async def _proxy(self, request, domain):
        self._record(request)
        if not self._authorized(request):
            return web.Response(status=401, text="401: Unauthorized")
        entity = request.match_info["entity_id"]
        picture = self.pictures.get(entity)
        if not entity.startswith(domain + ".") or picture is None or entity not in self.states:
            return web.Response(status=404, text="404: Not Found")
        data = await asyncio.get_running_loop().run_in_executor(None, picture)
        if not data:
            return web.Response(status=500, text="Error getting image")
        if domain == "camera":
            with self.lock:
                self.camera_count += 1
        return web.Response(body=data, content_type="image/jpeg")

    async def _camera(self, request):
        return await self._proxy(request, "camera")

    async def _image(self, request):
        return await self._proxy(request, "image")

    async def _light(self, request):
        self._record(request)
        if not self._authorized(request):
            return web.Response(status=401, text="401: Unauthorized")
        service = request.match_info["service"]
        try:
            body = await request.json()
        except ValueError:
            return web.Response(status=400, text="Invalid JSON")
        entity = body.get("entity_id") if isinstance(body, dict) else None
        if service not in ("turn_on", "turn_off") or not isinstance(entity, str):
            return web.Response(status=400, text="bad service call")
        with self.lock:
            self.log["rest"][-1]["body"] = body
        if entity in self.states and entity.startswith("light."):
            mode = "on" if service == "turn_on" else "off"
            if self.on_light:
                self.on_light(entity, mode)
            self.set_state(entity, mode)
        with self.lock:
            changed = [self.states[entity]] if entity in self.states else []
        return web.json_response(changed)

    # ------------------------------------------------------------ WebSocket

    async def _websocket(self, request):
        ws = self._ws_response()
        await ws.prepare(request)
        ws.tv_transport = request.transport  # for a connection cut in the middle of a message
        rec = {"received": []}
        with self.lock:
            self.log["ws"].append(rec)
        await ws.send_str(json.dumps({"type": "auth_required", "ha_version": HA_VERSION}))
        authed = False
        try:
            async for msg in ws:
                if msg.type == WSMsgType.PING:
                    if not self.silent:
                        await ws.pong(msg.data)
                    continue
                if msg.type != WSMsgType.TEXT:
                    continue
                try:
                    m = json.loads(msg.data)
                except ValueError:
                    continue
                with self.lock:
                    rec["received"].append(msg.data)
                if self.silent:
                    continue
                if not authed:
                    if m.get("type") == "auth" and m.get("access_token") == self.token:
                        authed = True
                        await ws.send_str(json.dumps({"type": "auth_ok", "ha_version": HA_VERSION}))
                        continue
                    await ws.send_str(
                        json.dumps({"type": "auth_invalid", "message": "Invalid access token or password"})
                    )
                    break
                await self._request(ws, m)
        finally:
            for s in [s for s in self.subs if s[0] is ws]:
                self.subs.discard(s)
        return ws

    def _ws_response(self):
        """The response object of one WebSocket connection (the test peers give it heavier messages)."""
        return web.WebSocketResponse(autoping=False, max_msg_size=0)

    async def _request(self, ws, m):
        mid, typ = m.get("id"), m.get("type")

        async def result(value):
            await ws.send_str(json.dumps({"id": mid, "type": "result", "success": True, "result": value}))

        if typ == "config/entity_registry/list":
            with self.lock:
                await result(list(self.registry))
        elif typ == "get_states":
            with self.lock:
                await result(list(self.states.values()))
        elif typ == "subscribe_events":
            self.subs.add((ws, mid))
            await result(None)
        elif typ == "ping":
            await ws.send_str(json.dumps({"id": mid, "type": "pong"}))
        else:
            await ws.send_str(
                json.dumps(
                    {
                        "id": mid,
                        "type": "result",
                        "success": False,
                        "error": {"code": "unknown_command", "message": "Unknown command."},
                    }
                )
            )

    # ------------------------------------------------------------ running

    def start(self):
        """Starts the server on its own thread; returns the port."""
        ready = threading.Event()
        failed = []

        def run():
            loop = asyncio.new_event_loop()
            asyncio.set_event_loop(loop)
            try:
                serve(loop)
            except OSError as e:  # the port is taken
                failed.append(e)
                ready.set()
                return
            self.loop = loop
            ready.set()
            loop.run_forever()

        def serve(loop):
            app = web.Application(client_max_size=1 << 20)
            app.router.add_get("/api/states", self._states)
            app.router.add_get("/api/camera_proxy/{entity_id}", self._camera)
            app.router.add_get("/api/image_proxy/{entity_id}", self._image)
            app.router.add_post("/api/services/light/{service}", self._light)
            app.router.add_get("/api/websocket", self._websocket)
            self.runner = web.AppRunner(app, access_log=None)
            loop.run_until_complete(self.runner.setup())
            site = web.TCPSite(self.runner, self.host, self.port, ssl_context=self.ssl_context, reuse_address=True)
            loop.run_until_complete(site.start())
            self.port = site._server.sockets[0].getsockname()[1]

        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        if not ready.wait(15):
            raise RuntimeError("Home Assistant simulation did not start")
        if failed:
            raise failed[0]
        return self.port

    def stop(self):
        if not self.loop:
            return

        async def down():
            for ws, _ in list(self.subs):
                await ws.close()
            await self.runner.cleanup()

        try:
            asyncio.run_coroutine_threadsafe(down(), self.loop).result(10)
        except Exception:  # noqa: BLE001 - stopping anyway
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
        self.loop = None


# ---------------------------------------------------------------- a printer's entities


def printer_entities(ha, serial, model="X1C", picture=None, cover=None):
    """Registers the entities ha-bambulab creates for one printer; returns their ids by key."""
    dev = "%s_%s" % (model, serial)
    slug = dev.lower()
    ids = {}

    def add(domain, key, name, state, attrs=None, uid=None, pic=None):
        eid = "%s.%s_%s" % (domain, slug, name)
        a = {"friendly_name": "%s %s" % (dev, name.replace("_", " ").capitalize())}
        a.update(attrs or {})
        ha.add_entity(eid, uid or "%s_%s" % (serial, key), state, a, picture=pic)
        ids[key] = eid
        return eid

    c = {"unit_of_measurement": "°C", "device_class": "temperature", "state_class": "measurement"}
    add("sensor", "print_status", "print_status", "idle", {"device_class": "enum"})
    add("sensor", "print_progress", "print_progress", "0", {"unit_of_measurement": "%"})
    add("sensor", "remaining_time", "remaining_time", "0", {"unit_of_measurement": "min", "device_class": "duration"})
    add("sensor", "current_layer", "current_layer", "0")
    add("sensor", "total_layers", "total_layer_count", "0")
    add("sensor", "nozzle_temp", "nozzle_temperature", "25", c)
    add("sensor", "target_nozzle_temp", "nozzle_target_temperature", "0", c)
    add("sensor", "bed_temp", "bed_temperature", "25", c)
    add("sensor", "target_bed_temp", "bed_target_temperature", "0", c)
    add("sensor", "subtask_name", "task_name", "unknown")
    add("sensor", "speed_profile", "speed_profile", "standard", {"device_class": "enum"})
    add("sensor", "ip_address", "ip_address", "unknown")
    add("light", "chamber_light", "chamber_light", "on")
    add("camera", "camera", "camera", "idle", pic=picture)
    add("image", "cover_image", "cover_image", _now(), pic=cover or picture)
    for t in range(1, 5):
        add(
            "sensor",
            "ams_1_tray_%d" % t,
            "ams_1_tray_%d" % t,
            "Empty",
            {"active": False, "empty": True, "type": "Empty", "color": "#00000000"},
            uid="%s_AMS_1_tray_%d" % (dev, t),
        )
    add(
        "sensor",
        "external_spool",
        "externalspool_external_spool",
        "Empty",
        {"active": False, "empty": True, "type": "Empty", "color": "#00000000"},
        uid="%s_ExternalSpool_external_spool" % dev,
    )
    return ids


def publish_report(ha, ids, p):
    """Sets the entity states from a printer report's "print" object (as the simulated printer has it)."""
    state = str(p.get("gcode_state", "IDLE")).lower()
    ha.set_state(ids["print_status"], state)
    ha.set_state(ids["print_progress"], str(p.get("mc_percent", 0)))
    ha.set_state(ids["remaining_time"], str(p.get("mc_remaining_time", 0)))
    ha.set_state(ids["current_layer"], str(p.get("layer_num", 0)))
    ha.set_state(ids["total_layers"], str(p.get("total_layer_num", 0)))
    ha.set_state(ids["nozzle_temp"], str(p.get("nozzle_temper", 0)))
    ha.set_state(ids["target_nozzle_temp"], str(p.get("nozzle_target_temper", 0)))
    ha.set_state(ids["bed_temp"], str(p.get("bed_temper", 0)))
    ha.set_state(ids["target_bed_temp"], str(p.get("bed_target_temper", 0)))
    ha.set_state(ids["subtask_name"], p.get("subtask_name") or "unknown")
    ha.set_state(ids["speed_profile"], SPEEDS.get(p.get("spd_lvl"), "standard"))
    light = [x.get("mode") for x in p.get("lights_report", []) if x.get("node") == "chamber_light"]
    if light:
        ha.set_state(ids["chamber_light"], light[0])


def publish_trays(ha, ids, trays, active, external):
    """trays: [(type, colour RRGGBBAA)] of AMS 1 ("" for empty); active: slot index 0-3, 254 or None;
    external: (type, colour) of the external spool."""
    for i, (ty, col) in enumerate(trays):
        ha.set_state(
            ids["ams_1_tray_%d" % (i + 1)],
            ty or "Empty",
            {
                "active": active == i,
                "empty": not ty,
                "type": ty or "Empty",
                "color": "#" + (col or "00000000"),
                "friendly_name": "AMS 1 Tray %d" % (i + 1),
            },
        )
    ty, col = external
    ha.set_state(
        ids["external_spool"],
        ty or "Empty",
        {
            "active": active == 254,
            "empty": not ty,
            "type": ty or "Empty",
            "color": "#" + (col or "00000000"),
            "friendly_name": "External spool",
        },
    )


class Simulated:
    """The simulated printers' Home Assistant: the entities of each of them, by its own serial, kept in
    step with their print jobs by tick() (once a second); switching the light switches the printer's
    light. A printer's camera entity shows its picture (printer.ha_picture)."""

    def __init__(self, printers, port, token, tls, trays, log, host="127.0.0.1"):
        ctx = None
        if tls:
            import ssl

            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*tls)
        self.ha = HomeAssistant(token, host=host, port=port, ssl_context=ctx)
        self.trays = trays
        self.items = []
        for p in printers:
            ids = printer_entities(self.ha, p.serial, picture=p.ha_picture)
            # A printer away from home has no address that would help.
            self.ha.set_state(ids["ip_address"], p.ip if p.lan else "unknown")
            self.items.append((p, ids))
        self.ha.on_light = self._light
        self.port = self.ha.start()
        self.url = "%s://%s:%d" % ("https" if tls else "http", host, self.port)
        log("Home Assistant at", self.url, "token", token)

    def camera_entity(self, printer):
        return next(ids["camera"] for p, ids in self.items if p is printer)

    def _light(self, entity, mode):
        for p, ids in self.items:
            if ids["chamber_light"] == entity:
                p.job.light = mode

    def tick(self):
        for p, ids in self.items:
            s = p.job.status()
            publish_report(self.ha, ids, s)
            tray = s.get("_tray", "0")
            publish_trays(self.ha, ids, self.trays, 254 if tray == "254" else int(tray), ("PETG", "8C8C8CFF"))

    def status_text(self):
        with self.ha.lock:
            rest, ws, cams = self.ha.rest_count, len(self.ha.log["ws"]), self.ha.camera_count
        return "ha %s rest=%d camera=%d websockets=%d subscriptions=%d" % (self.url, rest, cams, ws, len(self.ha.subs))

    def stop(self):
        self.ha.stop()
