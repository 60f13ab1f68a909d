#!/usr/bin/env python3
"""Draws the application's toolbar picture "toolbar-install" (an arrow
going down into a tray) as a 64 x 64 PNG with an alpha channel, written to
src/app/resources/toolbar-install.png. Run by hand after changing it and
commit what it writes; the build never draws anything."""
import os
import struct
import zlib

SIZE = 64
INK = (0x22, 0x22, 0x22)


def inside(x, y):
    cx = SIZE / 2
    # The arrow's shaft and head.
    if abs(x - cx) <= 4 and 8 <= y <= 34:
        return True
    if 26 <= y <= 42 and abs(x - cx) <= (42 - y):
        return True
    # The tray: a floor and two walls.
    if 50 <= y <= 55 and 10 <= x <= 54:
        return True
    if 38 <= y <= 55 and (10 <= x <= 15 or 49 <= x <= 54):
        return True
    return False


def coverage(px, py):
    # Four samples per pixel for soft edges.
    hits = sum(inside(px + dx, py + dy) for dx in (0.25, 0.75) for dy in (0.25, 0.75))
    return hits * 255 // 4


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b""
for y in range(SIZE):
    rows += b"\x00" + b"".join(bytes(INK) + bytes([coverage(x, y)]) for x in range(SIZE))
png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows, 9))
png += chunk(b"IEND", b"")
root = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
with open(os.path.join(root, "src", "app", "resources", "toolbar-install.png"), "wb") as f:
    f.write(png)
