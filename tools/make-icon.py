#!/usr/bin/env python3
"""Draws the program icon (a camera lens over a print bed with a progress bar) and writes an .ico
whose images are PNG-compressed, at 16, 24, 32, 48, 64, 128 and 256 pixels. Standard library only."""
import math
import struct
import sys
import zlib

SIZES = [16, 24, 32, 48, 64, 128, 256]


def rounded_box(px, py, cx, cy, hw, hh, r):
    qx = abs(px - cx) - hw + r
    qy = abs(py - cy) - hh + r
    out = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return out + min(max(qx, qy), 0.0) - r


def circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def over(dst, src, a):
    # straight-alpha "source over" on (r, g, b, a) in 0..1
    sa = src[3] * a
    da = dst[3]
    oa = sa + da * (1 - sa)
    if oa <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    return tuple((src[i] * sa + dst[i] * da * (1 - sa)) / oa for i in range(3)) + (oa,)


def cov(d, px):
    # coverage of a shape from its signed distance, anti-aliased over one pixel
    return min(1.0, max(0.0, 0.5 - d / px))


def rgb(h, a=1.0):
    return ((h >> 16 & 255) / 255, (h >> 8 & 255) / 255, (h & 255) / 255, a)


BG = rgb(0x24272C)
FRAME = rgb(0x3A3F47)
GREEN = rgb(0x00AE42)
GREEN_DARK = rgb(0x008B34)
LENS = rgb(0xE8EAED)
GLINT = rgb(0xFFFFFF, 0.85)


def pixel(x, y, n):
    # work in a 0..1 space; px is one pixel in that space
    px = 1.0 / n
    u = (x + 0.5) / n
    v = (y + 0.5) / n
    c = (0.0, 0.0, 0.0, 0.0)
    body = rounded_box(u, v, 0.5, 0.5, 0.47, 0.47, 0.16)
    c = over(c, BG, cov(body, px))
    c = over(c, FRAME, cov(max(body, -(body + 0.035)), px))
    # lens: ring, green iris with a vertical gradient, glint
    ring = circle(u, v, 0.5, 0.43, 0.27)
    c = over(c, LENS, cov(ring, px))
    iris = circle(u, v, 0.5, 0.43, 0.19)
    t = min(1.0, max(0.0, (v - 0.24) / 0.38))
    g = tuple(GREEN[i] * (1 - t) + GREEN_DARK[i] * t for i in range(4))
    c = over(c, g, cov(iris, px))
    pupil = circle(u, v, 0.5, 0.43, 0.085)
    c = over(c, rgb(0x1A1C20), cov(pupil, px))
    if n >= 24:
        glint = circle(u, v, 0.445, 0.375, 0.035)
        c = over(c, GLINT, cov(glint, px))
    # progress bar below the lens
    track = rounded_box(u, v, 0.5, 0.82, 0.32, 0.045, 0.045)
    c = over(c, FRAME, cov(track, px))
    fill = max(track, u - 0.62)
    c = over(c, GREEN, cov(fill, px))
    return tuple(int(round(ch * 255)) for ch in c)


def png(n):
    rows = bytearray()
    for y in range(n):
        rows.append(0)
        for x in range(n):
            rows.extend(pixel(x, y, n))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
        + chunk(b"IEND", b"")
    )


def main():
    out = sys.argv[1]
    images = [png(n) for n in SIZES]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    dirs = b""
    for n, data in zip(SIZES, images):
        dirs += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(head + dirs + b"".join(images))
    if len(sys.argv) > 2:  # also the 256-pixel image alone, for looking at it
        with open(sys.argv[2], "wb") as f:
            f.write(images[-1])


if __name__ == "__main__":
    main()
