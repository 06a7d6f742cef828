#!/usr/bin/env python3
"""Writes splash.bmp, the picture the backup program shows as it starts.

Our own art: a drive with its push button under a band, in flat colours, as
a 16-colour bitmap of 300 by 150 pixels. Deterministic: running it again
changes nothing. Run from anywhere; the file lands beside this script.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 300, 150
PALETTE = [
    (236, 240, 246),  # 0 background
    (44, 70, 120),    # 1 frame and band
    (200, 120, 40),   # 2 button
    (90, 100, 115),   # 3 drive body
    (160, 170, 185),  # 4 drive face
    (60, 160, 80),    # 5 light
]


def pixel(x, y):
    if x < 4 or x >= WIDTH - 4 or y < 4 or y >= HEIGHT - 4:
        return 1
    if 20 <= y < 30:
        return 1
    if 60 <= x < 240 and 55 <= y < 125:
        if 70 <= x < 230 and 65 <= y < 115:
            if (x - 200) ** 2 + (y - 90) ** 2 < 13 ** 2:
                return 2
            if 85 <= x < 95 and 100 <= y < 105:
                return 5
            return 4
        return 3
    return 0


def main():
    stride = (WIDTH * 4 + 31) // 32 * 4
    pixels = b""
    for y in reversed(range(HEIGHT)):
        row = bytearray(stride)
        for x in range(WIDTH):
            row[x // 2] |= pixel(x, y) << (0 if x % 2 else 4)
        pixels += bytes(row)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    pal += bytes(4 * (16 - len(PALETTE)))
    offset = 14 + 40 + 64
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    with open(os.path.join(HERE, "splash.bmp"), "wb") as f:
        f.write(head + info + pal + pixels)


main()
