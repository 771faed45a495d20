#!/usr/bin/env python3
"""The video camera of a printer that streams video: RTSP over TLS (RTSPS) on port 322.

An RTSP server (gst-rtsp-server through PyGObject) at "/streaming/live/1" that accepts the user "bblp"
with the access code as password (basic authentication) and sends a moving test picture with the time
in it as H.264, over TCP. The simulated printer and the test peers start it as a child process:

  rtsps.py --ip 127.0.0.1 [--port 322] --code C --cert cert.pem --key key.pem [--size 1280x720] [--fps 10]
           [--label TEXT] [--colour RRGGBB]

With --colour the picture is that colour with a white ball moving over it (instead of colour bars), so
that the pictures of several printers can be told apart by their colour.

It prints "ready" on standard output once it listens, and reads commands from standard input, one a line:
  stall   the sessions stay open but no more pictures are sent
  ok      pictures flow again
  close   ends every client's connection (the port stays open)
It ends when its standard input closes, so it never outlives its parent.

It needs Debian's Python with gi (python3-gi, python3-gst-1.0, gir1.2-gst-rtsp-server-1.0, glib-networking and
the gstreamer plugin packages); `start` below finds such a Python for callers that run another one.
"""
import argparse
import os
import subprocess
import sys

PATH = "/streaming/live/1"


def python():
    """A Python that sees Debian's gi packages: a python3 earlier on PATH may be another build."""
    return "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def start(ip, code, cert, key, port=322, size="1280x720", fps=10, label="", log=None, colour=None):
    """Starts the server as a child process and waits until it listens; returns the process (its stdin
    takes the commands above). Raises RuntimeError when it does not come up."""
    cmd = [
        python(),
        os.path.abspath(__file__),
        "--ip",
        ip,
        "--port",
        str(port),
        "--code",
        code,
        "--cert",
        cert,
        "--key",
        key,
        "--size",
        size,
        "--fps",
        str(fps),
        "--label",
        label,
    ] + (["--colour", colour] if colour else [])
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log or subprocess.DEVNULL)
    line = p.stdout.readline()
    if line.strip() != b"ready":
        p.kill()
        p.wait()
        raise RuntimeError("RTSPS server did not start (is gir1.2-gst-rtsp-server-1.0 installed?)")
    return p


def command(p, cmd):
    """Sends one command to a server started by start()."""
    try:
        p.stdin.write(cmd.encode() + b"\n")
        p.stdin.flush()
    except OSError:
        pass


class VideoCamera:
    """The simulated printer's camera when it streams video: the server above as a child process, with
    the controls of the frame stream's camera (mode ok/stall/closed, open, close)."""

    def __init__(self, ip, code, cert, key, label, size="1280x720", fps=10, log=None, colour=None):
        self.args = dict(ip=ip, code=code, cert=cert, key=key, size=size, fps=fps, label=label, log=log, colour=colour)
        self.proc = None
        self._mode = "ok"

    @property
    def mode(self):
        return self._mode

    @mode.setter
    def mode(self, m):
        self._mode = m
        if self.proc:
            command(self.proc, "stall" if m == "stall" else "ok")

    def open(self, running=None):
        if self.proc and self.proc.poll() is None:
            return
        self.proc = start(**self.args)
        self.mode = self._mode

    def close(self):
        p, self.proc = self.proc, None
        if p:
            p.stdin.close()  # it ends with its input
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def serve(a):
    import gi

    gi.require_version("Gst", "1.0")
    gi.require_version("GstRtsp", "1.0")
    gi.require_version("GstRtspServer", "1.0")
    from gi.repository import Gio, GLib, Gst, GstRtsp, GstRtspServer

    Gst.init(None)
    w, h = a.size.split("x")
    text = a.label.replace('"', "'")
    pattern = "pattern=smpte horizontal-speed=4"
    if a.colour:
        pattern = "pattern=ball background-color=0xff%s foreground-color=0xffffffff" % a.colour
    # The valve before the encoder stalls the picture without ending the session.
    launch = (
        "( videotestsrc is-live=true %s ! "
        "video/x-raw,width=%s,height=%s,framerate=%d/1 ! "
        'clockoverlay halignment=left valignment=top shaded-background=true font-desc="Sans 28" '
        'time-format="%s  %%H:%%M:%%S" ! '
        "valve name=valve drop=%s ! videoconvert ! "
        "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=%d bitrate=2000 ! "
        "rtph264pay name=pay0 pt=96 config-interval=1 )" % (pattern, w, h, a.fps, text, "false", a.fps)
    )

    state = {"stall": False, "media": []}
    server = GstRtspServer.RTSPServer()
    server.set_address(a.ip)
    server.set_service(str(a.port))

    auth = GstRtspServer.RTSPAuth()
    auth.set_tls_certificate(Gio.TlsCertificate.new_from_files(a.cert, a.key))
    token = GstRtspServer.RTSPToken.new()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic("bblp", a.code), token)
    server.set_auth(auth)

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    role = Gst.Structure.from_string(
        "user, media.factory.access=(boolean)true, " "media.factory.construct=(boolean)true"
    )[0]
    factory.add_role_from_structure(role)

    def on_configure(_f, media):
        state["media"].append(media)
        media.connect("unprepared", lambda m: state["media"].remove(m) if m in state["media"] else None)
        media.get_element().get_by_name("valve").set_property("drop", state["stall"])

    factory.connect("media-configure", on_configure)
    server.get_mount_points().add_factory(PATH, factory)
    if server.attach(None) == 0:
        print("cannot listen on %s:%d" % (a.ip, a.port), file=sys.stderr, flush=True)
        return 1

    loop = GLib.MainLoop()

    def on_input(ch, cond):
        if cond & (GLib.IO_HUP | GLib.IO_ERR):
            loop.quit()
            return False
        line = ch.readline()
        if not line:
            loop.quit()
            return False
        cmd = line.strip()
        if cmd in ("stall", "ok"):
            state["stall"] = cmd == "stall"
            for m in state["media"]:
                m.get_element().get_by_name("valve").set_property("drop", state["stall"])
        elif cmd == "close":
            server.client_filter(lambda s, c: GstRtspServer.RTSPFilterResult.REMOVE)
        return True

    ch = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(ch, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_input)
    print("ready", flush=True)
    loop.run()
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ip", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=322)
    ap.add_argument("--code", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--size", default="1280x720")
    ap.add_argument("--fps", type=int, default=10)
    ap.add_argument("--label", default="")
    ap.add_argument("--colour", help="the picture's colour as RRGGBB (default: colour bars)")
    return serve(ap.parse_args())


if __name__ == "__main__":
    sys.exit(main())
