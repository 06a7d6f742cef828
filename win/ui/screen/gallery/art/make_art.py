#!/usr/bin/env python3
"""Writes the gallery's own bitmap: a shape on magenta, the colour the
gallery draws it with left out. Deterministic; the file lands beside this
script."""
import os
import struct

WIDTH, HEIGHT = 48, 32
MAGENTA = (255, 0, 255)


def pixel(x, y):
    cx, cy = WIDTH / 2, HEIGHT / 2
    if ((x - cx) / 20) ** 2 + ((y - cy) / 13) ** 2 <= 1:
        return (30, 110, 200) if y < cy else (20, 70, 150)
    if 4 <= x < 10 and 4 <= y < 10:
        return (250, 200, 40)
    return MAGENTA


def main():
    row_size = (WIDTH * 3 + 3) // 4 * 4
    pixels = b""
    for y in reversed(range(HEIGHT)):  # bottom-up
        row = b"".join(bytes((b, g, r)) for (r, g, b) in (pixel(x, y) for x in range(WIDTH)))
        pixels += row + b"\0" * (row_size - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "gallery.bmp"), "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main()
