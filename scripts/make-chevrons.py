#!/usr/bin/env python3
"""Draws the combo boxes' drop-down chevron into resources/theme/ at 1x and 2x,
in the theme's grey and, for disabled boxes, a paler grey, and the spin boxes'
up chevron (the same, upside down). Standard library only."""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 10, 6           # logical pixels
STROKE = 1.5                    # logical line width
COLOURS = {"chevron-down": (0x7F, 0x8C, 0x8D), "chevron-down-disabled": (0xC0, 0xC4, 0xCC),
           "chevron-up": (0x7F, 0x8C, 0x8D)}


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(x, y, scale):
    """Share of pixel (x, y) covered by the chevron, from 4x4 samples."""
    half = STROKE * scale / 2
    inset = half
    points = [(inset, inset), (WIDTH * scale / 2, HEIGHT * scale - inset), (WIDTH * scale - inset, inset)]
    inside = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            d = min(distance_to_segment(px, py, *points[0], *points[1]),
                    distance_to_segment(px, py, *points[1], *points[2]))
            inside += d <= half
    return inside / 16


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\0" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "theme")
    os.makedirs(folder, exist_ok=True)
    for name, (r, g, b) in COLOURS.items():
        for scale, suffix in ((1, ""), (2, "@2x")):
            w, h = WIDTH * scale, HEIGHT * scale
            rows = [[v for x in range(w) for v in (r, g, b, round(255 * coverage(x, y, scale)))] for y in range(h)]
            if name.endswith("-up"):
                rows.reverse()
            with open(os.path.join(folder, name + suffix + ".png"), "wb") as out:
                out.write(png(w, h, rows))


if __name__ == "__main__":
    main()
