"""The simulated cloud (tools/printer-sim/cloud.py) as a test peer: one for the whole run, on its fixed
address, which the hosts file of tools/test.sh gives the cloud's real names. Its certificate comes from
the peers' test authority.

  cloud                             starts it on first use -> {addr, ca, names, tokens: {email: token},
                                    expired, blocked}; lives until the peer server ends
  cloudlog since=N                  its requests from the N-th on -> {log: [...], next}
  cloudset csrf=ok|missing|empty    what the web site's CSRF address does with its cookie
"""
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "printer-sim"))

_lock = threading.Lock()
_cloud = None


def handle(cmd, r, certs_dir, log):
    global _cloud
    with _lock:
        if _cloud is None:
            if cmd != "cloud":
                raise ValueError("no cloud yet: ask for it with cmd=cloud")
            import cloud  # needs python3-aiohttp: imported only when a test asks for the cloud

            ca = (os.path.join(certs_dir, "ca.pem"), os.path.join(certs_dir, "ca.key"))
            _cloud = cloud.Cloud(os.path.join(certs_dir, "cloud"), ca=ca, log=log).start()
        c = _cloud
    import cloud

    if cmd == "cloud":
        return {
            "addr": c.addr,
            "ca": c.ca[0],
            "names": list(cloud.NAMES),
            "tokens": c.tokens(),
            "expired": c.expired,
            "blocked": cloud.BLOCKED_TOKEN,
        }
    if cmd == "cloudlog":
        since = int(r.get("since", 0))
        entries = c.requests(since)
        return {"log": entries, "next": since + len(entries)}
    if cmd == "cloudset":
        if "csrf" in r:
            with c.lock:
                c.csrf_mode = r["csrf"]
        return {}
    raise ValueError("unknown command " + cmd)


def stop():
    global _cloud
    with _lock:
        if _cloud:
            _cloud.stop()
            _cloud = None
