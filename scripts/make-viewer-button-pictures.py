#!/usr/bin/env python3
"""Writes the viewer window's caption-button pictures (resources/image/viewer_*.png).

Each picture is 16 x 16, dark ink on a transparent ground, drawn from a few shapes so that
it can be remade exactly: python3 scripts/make-viewer-button-pictures.py
"""
import math
import os
import struct
import zlib

SIZE = 16
INK = (48, 48, 48)


def png(path, alpha):
    rows = b""
    for y in range(SIZE):
        rows += b"\x00" + b"".join(bytes(INK + (alpha[y][x],)) for x in range(SIZE))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(chunk(b"IEND", b""))


def draw(inside):
    """Alpha of each pixel: the share of 4 x 4 samples inside the shape."""
    grid = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            hits = sum(inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4) for i in range(4) for j in range(4))
            row.append(round(255 * hits / 16))
        grid.append(row)
    return grid


def ring(px, py, cx, cy, r, w):
    return abs(math.hypot(px - cx, py - cy) - r) <= w / 2


def box(px, py, x0, y0, x1, y1):
    return x0 <= px < x1 and y0 <= py < y1


def segment(px, py, x0, y0, x1, y1, w):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy)) <= w / 2


def zoom(px, py):
    # A magnifier: the glass and its handle.
    return ring(px, py, 6.5, 6.5, 4.5, 1.8) or segment(px, py, 10, 10, 14.5, 14.5, 2.4)


def control_alt_delete(px, py):
    # Three keys side by side.
    return any(
        box(px, py, x0, 5, x0 + 4, 11) and not box(px, py, x0 + 1, 6, x0 + 3, 10) for x0 in (1, 6, 11)
    )


def force_reboot(px, py):
    # A circle with a gap at the top right and an arrow head closing it.
    a = math.degrees(math.atan2(8 - py, px - 8)) % 360
    arc = ring(px, py, 8, 8, 5.5, 1.8) and not (20 <= a <= 80)
    head = box(px, py, 10, 1, 15, 6) and (px - 10) + (6 - py) <= 5.5 and px >= 10 and py <= 6
    return arc or head


def monitor(px, py):
    # A screen on its stand.
    frame = box(px, py, 1, 2, 15, 12) and not box(px, py, 2.5, 3.5, 13.5, 10.5)
    return frame or box(px, py, 7, 12, 9, 14) or box(px, py, 4, 14, 12, 15.5)


def lock(px, py):
    # A padlock: the shackle and the body with its keyhole.
    shackle = ring(px, py, 8, 6, 3.5, 1.6) and py <= 7
    body = box(px, py, 3, 7, 13, 15) and not box(px, py, 7.25, 9.5, 8.75, 12.5)
    return shackle or body


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "image")
    os.makedirs(folder, exist_ok=True)
    for name, shape in (
        ("viewer_zoom.png", zoom),
        ("viewer_control_alt_delete.png", control_alt_delete),
        ("viewer_force_reboot.png", force_reboot),
        ("viewer_monitor_select.png", monitor),
        ("viewer_lock_close.png", lock),
    ):
        png(os.path.join(folder, name), draw(shape))


if __name__ == "__main__":
    main()
