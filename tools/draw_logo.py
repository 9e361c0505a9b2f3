#!/usr/bin/env python3
"""Draws the quorvel logo (a white "q" on a teal rounded tile) as RGBA PNG files.

Writes assets/quorvel-logo.png (1024 px) and assets/icons/<n>x<n>.png for the icon
sizes. Pure Python: shapes are signed distance fields, anti-aliased by coverage.
Usage: tools/draw_logo.py [repository root]
"""
import math
import os
import struct
import sys
import zlib

TILE = (0x1F, 0x6F, 0x5C)
GLYPH = (0xFF, 0xFF, 0xFF)
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def rounded_square(x, y, half, radius):
    qx = abs(x - 0.5) - half + radius
    qy = abs(y - 0.5) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def capsule(x, y, ax, ay, bx, by, half_width):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - half_width


def glyph(x, y):
    ring = abs(math.hypot(x - 0.46, y - 0.44) - 0.165) - 0.0425
    stem = capsule(x, y, 0.6475, 0.44, 0.6475, 0.78, 0.0425)
    return min(ring, stem)


def coverage(distance, pixel):
    # distance in image units; one pixel of soft edge.
    return max(0.0, min(1.0, 0.5 - distance / pixel))


def render(size):
    pixel = 1.0 / size
    rows = bytearray()
    for j in range(size):
        rows.append(0)  # filter type None
        y = (j + 0.5) * pixel
        for i in range(size):
            x = (i + 0.5) * pixel
            tile = coverage(rounded_square(x, y, 0.44, 0.2), pixel)
            if tile == 0.0:
                rows += b"\0\0\0\0"
                continue
            g = coverage(glyph(x, y), pixel)
            rgb = [round(t + (w - t) * g) for t, w in zip(TILE, GLYPH)]
            rows += bytes(rgb) + bytes([round(255 * tile)])
    return bytes(rows)


def png(size, raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    targets = [(1024, os.path.join(root, "assets", "quorvel-logo.png"))]
    targets += [(n, os.path.join(root, "assets", "icons", "%dx%d.png" % (n, n))) for n in ICON_SIZES]
    for size, path in targets:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(png(size, render(size)))
        print(path)


if __name__ == "__main__":
    main()
