#!/usr/bin/env python3
"""Writes the placeholder icons and bitmaps of the resource library, and the
backup program's splash picture (splash.bmp, a file of the program folder).

Plain shapes in flat colours, so every id shows something distinct until
real art replaces it. Run from anywhere; the files land beside this script.
The output is deterministic: running it again changes nothing.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def icon_image(size, fill, edge):
    """One 32-bit icon image: a filled square with a darker edge and a
    transparent one-pixel margin."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in range(size):  # bottom-up, as bitmaps store rows
        row = b""
        for x in range(size):
            if x == 0 or y == 0 or x == size - 1 or y == size - 1:
                row += bytes((0, 0, 0, 0))
            elif x == 1 or y == 1 or x == size - 2 or y == size - 2:
                row += bytes((edge[2], edge[1], edge[0], 255))
            else:
                row += bytes((fill[2], fill[1], fill[0], 255))
        rows.append(row)
    mask_row = (size + 31) // 32 * 4
    mask = b""
    for y in range(size):
        bits = bytearray(mask_row)
        for x in range(size):
            if x == 0 or y == 0 or x == size - 1 or y == size - 1:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + b"".join(rows) + mask


def icon(name, fill):
    edge = tuple(c * 3 // 5 for c in fill)
    images = [icon_image(s, fill, edge) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    write(name, out + b"".join(images))


def bitmap4(name, width, height, palette, pixel):
    """A 16-colour bitmap; pixel(x, y) gives the palette index, y from the top."""
    stride = (width * 4 + 31) // 32 * 4
    pixels = b""
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            row[x // 2] |= pixel(x, y) << (0 if x % 2 else 4)
        pixels += bytes(row)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    pal += bytes(4 * (16 - len(palette)))
    offset = 14 + 40 + 64
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(pixels), 2835, 2835, 16, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    write(name, head + info + pal + pixels)


def splash(x, y):
    if y < 6 or y >= 114 or x < 6 or x >= 234:
        return 1  # frame
    if 70 <= y < 78:
        return 2  # band
    return 0


def splash_file(x, y):
    """A drive with its push button under a band, 300 by 150 pixels."""
    if x < 4 or x >= 296 or y < 4 or y >= 146 or 20 <= y < 30:
        return 1  # frame and band
    if 60 <= x < 240 and 55 <= y < 125:
        if 70 <= x < 230 and 65 <= y < 115:
            if (x - 200) ** 2 + (y - 90) ** 2 < 13 ** 2:
                return 2  # button
            if 85 <= x < 95 and 100 <= y < 105:
                return 5  # light
            return 4  # face
        return 3  # body
    return 0


# The roles of these icons are their users' business; the colours only tell them apart.
icon("icon_1602.ico", (90, 130, 200))
icon("icon_2682.ico", (60, 160, 80))     # an enabled backup set
icon("icon_2683.ico", (150, 150, 150))   # a disabled backup set
icon("icon_3612.ico", (220, 180, 60))
icon("icon_8644.ico", (110, 90, 170))
icon("icon_8645.ico", (190, 70, 60))
icon("icon_8646.ico", (40, 150, 160))
icon("icon_8647.ico", (200, 200, 200))
bitmap4("bitmap_1670.bmp", 240, 120, [(236, 240, 246), (44, 70, 120), (200, 120, 40)], splash)
bitmap4("splash.bmp", 300, 150,
        [(236, 240, 246), (44, 70, 120), (200, 120, 40), (90, 100, 115), (160, 170, 185), (60, 160, 80)],
        splash_file)


def up_folder(x, y):
    """A folder with an arrow pointing up, 16 by 16 pixels."""
    if 2 <= x < 14 and 6 <= y < 14:
        if x == 2 or x == 13 or y == 6 or y == 13:
            return 1  # folder edge
        if 7 <= x < 9 and 8 <= y < 13:
            return 3  # arrow shaft
        if y == 8 - 0 and 5 <= x < 11 and abs(x - 7.5) <= 2.5:
            return 3
        if y == 7 and 6 <= x < 10:
            return 3
        return 2  # folder face
    if 2 <= x < 7 and 4 <= y < 6:
        return 1  # tab
    return 0


icon("icon_2703.ico", (44, 70, 120))     # the settings program
bitmap4("bitmap_2604.bmp", 16, 16, [(192, 192, 192), (120, 90, 20), (240, 200, 80), (0, 0, 0)], up_folder)
