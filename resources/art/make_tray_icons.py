#!/usr/bin/env python3
"""Writes the launcher's three tray icons (16 and 32 pixels each):

  tray_normal.ico  the backup drive, its light green
  tray_locked.ico  a gold padlock in front of a grey drive
  tray_busy.ico    the drive with its light orange and an orange arrow copying onto it

They differ in shape as well as colour, so they stay apart at 16 pixels.
Deterministic; the files land beside this script.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CLEAR = None
BLUE, BLUE_EDGE = (60, 110, 190), (30, 60, 120)
GREY, GREY_EDGE = (150, 150, 150), (90, 90, 90)
GREEN = (40, 200, 70)
ORANGE = (250, 150, 30)
GOLD, GOLD_EDGE = (230, 180, 40), (140, 100, 10)


def drive(x, y, body, edge, light):
    """A drive in the lower two thirds of a 16-unit square."""
    if 1 <= x <= 14 and 5 <= y <= 13:
        if x in (1, 14) or y in (5, 13):
            return edge
        if 11 <= x <= 12 and 10 <= y <= 11:
            return light
        return body
    return CLEAR


def normal(x, y):
    return drive(x, y, BLUE, BLUE_EDGE, GREEN)


def locked(x, y):
    # The shackle above the body of the lock.
    if 4 <= y <= 7 and (x in (5, 10) or (y == 4 and 5 <= x <= 10)):
        return GOLD_EDGE
    if 8 <= y <= 14 and 3 <= x <= 12:
        if x in (3, 12) or y in (8, 14):
            return GOLD_EDGE
        if x in (7, 8) and 10 <= y <= 12:
            return GOLD_EDGE  # keyhole
        return GOLD
    return drive(x, y, GREY, GREY_EDGE, GREY)


def busy(x, y):
    # A downward arrow over the drive.
    if 1 <= y <= 4 and 7 <= x <= 8:
        return ORANGE if y < 4 else BLUE_EDGE
    if y == 4 and 5 <= x <= 10:
        return BLUE_EDGE
    if y == 5 and 6 <= x <= 9:
        return BLUE_EDGE
    return drive(x, y, BLUE, BLUE_EDGE, ORANGE)


def image(size, picture):
    scale = size // 16
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b""
    mask_row = (size + 31) // 32 * 4
    mask = b""
    for y in reversed(range(size)):  # bottom-up, as bitmaps store rows
        bits = bytearray(mask_row)
        for x in range(size):
            colour = picture(x // scale, y // scale)
            if colour is None:
                rows += bytes((0, 0, 0, 0))
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                rows += bytes((colour[2], colour[1], colour[0], 255))
        mask += bytes(bits)
    return header + rows + mask


def icon(name, picture):
    images = [image(s, picture) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(out + b"".join(images))


icon("tray_normal.ico", normal)
icon("tray_locked.ico", locked)
icon("tray_busy.ico", busy)
