#!/usr/bin/env python3
"""Draws the shell's icons: one .ico per icon number, 16 and 32 pixels.

Each icon is a list of shapes in unit coordinates (0..1 across the icon),
painted in order and sampled at pixel centres, so both sizes come from one
drawing. Run from anywhere; the files land beside this script. The output is
deterministic: running it again changes nothing.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

WHITE = (255, 255, 255)
PAPER = (250, 250, 244)
EDGE = (96, 96, 96)
INK = (70, 90, 140)
YELLOW = (236, 196, 72)
DARK_YELLOW = (178, 136, 30)
GREY = (176, 180, 186)
DARK_GREY = (92, 96, 104)
GREEN = (40, 170, 70)
BLUE = (52, 110, 200)
RED = (204, 40, 40)
ORANGE = (232, 128, 32)
CLEAR = (0, 0, 0, 0)  # paints the icon transparent again


# ---- shapes: each returns a function (x, y) -> colour or None ----

def rect(x0, y0, x1, y1, colour):
    return lambda x, y: colour if x0 <= x < x1 and y0 <= y < y1 else None


def framed(x0, y0, x1, y1, fill, edge, w=0.07):
    def paint(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return None
        inner = x0 + w <= x < x1 - w and y0 + w <= y < y1 - w
        return fill if inner else edge
    return paint


def circle(cx, cy, r, colour, ring=None):
    def paint(x, y):
        d = math.hypot(x - cx, y - cy)
        if d > r:
            return None
        if ring is not None and d < r - ring:
            return None
        return colour
    return paint


def line(x0, y0, x1, y1, colour, w=0.08):
    def paint(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return colour if math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= w / 2 else None
    return paint


def triangle(a, b, c, colour):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    def paint(x, y):
        s = (side(a, b, x, y), side(b, c, x, y), side(c, a, x, y))
        return colour if all(v >= 0 for v in s) or all(v <= 0 for v in s) else None
    return paint


# ---- the pieces icons are made of ----

def page(fill=PAPER):
    fold = 0.24
    return [
        framed(0.18, 0.06, 0.82, 0.94, fill, EDGE),
        triangle((0.82 - fold, 0.06), (0.83, 0.06), (0.83, 0.06 + fold), CLEAR),
        triangle((0.82 - fold, 0.06), (0.82 - fold, 0.06 + fold), (0.82, 0.06 + fold), EDGE),
    ]


def folder(open_=False):
    shapes = [rect(0.06, 0.22, 0.42, 0.32, DARK_YELLOW), framed(0.06, 0.30, 0.94, 0.86, YELLOW, DARK_YELLOW)]
    if open_:
        shapes.append(triangle((0.18, 0.48), (0.98, 0.48), (0.86, 0.86), (250, 222, 120)))
        shapes.append(triangle((0.18, 0.48), (0.86, 0.86), (0.06, 0.86), (250, 222, 120)))
    return shapes


def drive(body=GREY, light=GREEN):
    return [framed(0.06, 0.36, 0.94, 0.72, body, DARK_GREY), rect(0.70, 0.50, 0.82, 0.58, light)]


def lock(colour):
    return [circle(0.5, 0.40, 0.22, DARK_GREY, ring=0.08), framed(0.22, 0.44, 0.78, 0.90, colour, DARK_GREY)]


ICONS = {
    0: page(),                                                   # a file of no known type
    1: page() + [rect(0.28, y, 0.72, y + 0.06, INK) for y in (0.36, 0.52, 0.68)],  # text
    2: [framed(0.06, 0.14, 0.94, 0.86, WHITE, EDGE), rect(0.06, 0.14, 0.94, 0.32, BLUE)],  # program
    3: folder(),
    4: folder(open_=True),
    7: drive() + [rect(0.20, 0.50, 0.60, 0.56, DARK_GREY)],       # removable
    8: drive(),                                                  # fixed
    9: drive() + [rect(0.46, 0.72, 0.54, 0.86, DARK_GREY), rect(0.20, 0.86, 0.80, 0.94, DARK_GREY)],  # network
    10: drive() + [line(0.2, 0.1, 0.8, 0.9, RED, 0.12), line(0.8, 0.1, 0.2, 0.9, RED, 0.12)],  # drive gone
    11: [circle(0.5, 0.5, 0.44, GREY), circle(0.5, 0.5, 0.30, (214, 220, 236)), circle(0.5, 0.5, 0.10, WHITE)],  # CD
    43: [triangle((0.08, 0.14), (0.92, 0.14), (0.5, 0.60), BLUE), rect(0.42, 0.56, 0.58, 0.90, BLUE)],  # a pattern
    44: lock(YELLOW),
    47: lock(ORANGE),
    70: page() + [framed(0.30, 0.40, 0.70, 0.80, GREY, DARK_GREY)],      # library
    71: page() + [triangle((0.24, 0.86), (0.50, 0.50), (0.76, 0.86), GREEN), circle(0.62, 0.36, 0.08, YELLOW)],  # picture
    72: page() + [circle(0.5, 0.58, 0.24, BLUE), line(0.26, 0.58, 0.74, 0.58, WHITE, 0.05)],  # web page
    73: [circle(0.5, 0.5, 0.44, BLUE), rect(0.44, 0.26, 0.56, 0.58, WHITE), rect(0.44, 0.66, 0.56, 0.76, WHITE)],  # help
    74: page() + [rect(0.46, y, 0.54, y + 0.06, DARK_GREY) for y in (0.14, 0.26, 0.38, 0.50, 0.62)],  # archive
    109: [circle(0.5, 0.5, 0.44, RED, ring=0.12), line(0.22, 0.22, 0.78, 0.78, RED, 0.12)],  # excluded
    199: drive(ORANGE, GREEN),                                    # the backup drive
}


def render(shapes, size):
    pixels = []
    for row in range(size):
        y = (row + 0.5) / size
        line_ = []
        for col in range(size):
            x = (col + 0.5) / size
            colour = None
            for shape in shapes:
                c = shape(x, y)
                if c is not None:
                    colour = c
            line_.append(colour if colour and len(colour) == 3 else None)
        pixels.append(line_)
    return pixels


def icon_image(pixels):
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = b""
    for line_ in reversed(pixels):  # bottom-up
        for c in line_:
            rows += bytes((0, 0, 0, 0)) if c is None else bytes((c[2], c[1], c[0], 255))
    stride = (size + 31) // 32 * 4
    mask = b""
    for line_ in reversed(pixels):
        bits = bytearray(stride)
        for x, c in enumerate(line_):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + rows + mask


def write_icon(number, shapes):
    images = [icon_image(render(shapes, s)) for s in (16, 32)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, img in zip((16, 32), images):
        out += struct.pack("<BBBBHHII", s, s, 0, 0, 1, 32, len(img), offset)
        offset += len(img)
    with open(os.path.join(HERE, "shell32_%d.ico" % number), "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    for number, shapes in ICONS.items():
        write_icon(number, shapes)
