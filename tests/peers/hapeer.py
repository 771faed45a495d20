"""The simulated printer's Home Assistant (tools/printer-sim/homeassistant.py) as a test peer.

  ha      token=T serial=S tls=false cert=good picture=N printer=true entities=[{entity_id, unique_id,
          platform, state, attributes}] flood={count, size} more=[serial]
          -> {id, port, ids: key -> entity id, more: serial -> ids}
          more: further printers on the same server, each with the entities of the first
          flood: the sign-in messages carry a flat list and weigh just under size bytes, and every
          result comes after count results of that weight for a request never made
  hastate id=N entity=E state=S|null attributes={...}   sets (or with null removes) a state
  hafault id=N silent=true|false cut=true               stops answering / cuts the next event in half
"""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "printer-sim"))


def picture(n):
    body = bytes((i * 13) & 0xFF for i in range(max(0, n - 4)))
    return b"\xff\xd8" + body + b"\xff\xd9"


def heavy(homeassistant, count, size):
    """A Home Assistant whose WebSocket messages weigh (see flood above)."""
    from aiohttp import web

    pad = "[" + "0," * max(0, (size - 256) // 2) + "0]"  # room for the rest of a message
    junk = '{"id":0,"type":"result","success":true,"result":%s}' % pad

    class Heavy(web.WebSocketResponse):
        async def send_str(self, data, compress=None):
            typ = json.loads(data).get("type")
            if typ in ("auth_required", "auth_ok"):
                data = data[:-1] + ',"pad":' + pad + "}"
            elif typ == "result":
                for _ in range(count):
                    await super().send_str(junk)
            await super().send_str(data)

    class HeavyHomeAssistant(homeassistant.HomeAssistant):
        def _ws_response(self):
            return Heavy(autoping=False, max_msg_size=0)

    return HeavyHomeAssistant


def start(r, server_ctx):
    import homeassistant  # needs python3-aiohttp: imported only when a test asks for Home Assistant

    ctx = server_ctx(r.get("cert", "good")) if r.get("tls") else None
    cls = homeassistant.HomeAssistant
    if r.get("flood"):
        cls = heavy(homeassistant, int(r["flood"].get("count", 1)), int(r["flood"].get("size", 1 << 20)))
    ha = cls(r.get("token", "token"), ssl_context=ctx)
    pic = picture(int(r.get("picture", 2000)))
    ha.ids = {}
    if r.get("printer", True):
        ha.ids = homeassistant.printer_entities(ha, r.get("serial", "01S00C000000001"), picture=lambda: pic)
    ha.more = {s: homeassistant.printer_entities(ha, s, picture=lambda: pic) for s in r.get("more", [])}
    for e in r.get("entities", []):
        ha.add_entity(
            e["entity_id"],
            e.get("unique_id", e["entity_id"]),
            e.get("state", "on"),
            e.get("attributes", {}),
            platform=e.get("platform", "bambu_lab"),
            picture=(lambda: pic) if e["entity_id"].split(".")[0] in ("camera", "image") else None,
        )
    ha.start()
    return ha


def handle(cmd, r, peers):
    if cmd == "hastate":
        peers[r["id"]].set_state(r["entity"], r.get("state"), r.get("attributes"))
        return {}
    if cmd == "hafault":
        ha = peers[r["id"]]
        if "silent" in r:
            ha.silent = bool(r["silent"])
        if r.get("cut"):
            ha.cut_next = True
        return {}
    return None
