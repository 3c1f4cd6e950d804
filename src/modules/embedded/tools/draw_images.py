#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Draws the dashboard's images into ../assets: status lights, info icon,
logo, menu tab pieces, page background, separator, shadow and the
animated loading indicator.

Standard library only: shapes are rendered with supersampled coverage,
PNG files are written with zlib, GIF files with their own LZW encoder.
Run it again after changing a drawing; the output is deterministic.
"""
import math
import os
import struct
import sys
import zlib

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")


# --- colours and canvas -----------------------------------------------------

def rgb(text, alpha=1.0):
    """'#rrggbb' -> (r, g, b, a) with channels in 0..1."""
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (0, 2, 4)) + (alpha,)


def mix(c0, c1, t):
    t = min(1.0, max(0.0, t))
    return tuple(a + (b - a) * t for a, b in zip(c0, c1))


class Canvas:
    """Premultiplied RGBA pixels in 0..1, painted with the 'over' operator."""

    def __init__(self, width, height, fill=(0.0, 0.0, 0.0, 0.0)):
        self.width, self.height = width, height
        r, g, b, a = fill
        self.pixels = [[r * a, g * a, b * a, a] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        r, g, b, a = colour
        a *= coverage
        if a <= 0:
            return
        p = self.pixels[y * self.width + x]
        keep = 1.0 - a
        p[0] = r * a + p[0] * keep
        p[1] = g * a + p[1] * keep
        p[2] = b * a + p[2] * keep
        p[3] = a + p[3] * keep

    def paint(self, shape, colour, box=None, samples=4):
        """Fills `shape` (a test of a point) with `colour`, a colour or a
        function of the pixel centre. `box` limits the pixels visited."""
        x0, y0, x1, y1 = box if box else (0, 0, self.width, self.height)
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.width, int(math.ceil(x1))), min(self.height, int(math.ceil(y1)))
        offsets = [(i + 0.5) / samples for i in range(samples)]
        total = float(samples * samples)
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = sum(1 for dy in offsets for dx in offsets if shape(x + dx, y + dy))
                if hits:
                    c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                    self.blend(x, y, c, hits / total)

    def straight(self, x, y):
        """The pixel as straight (not premultiplied) RGBA in 0..1."""
        r, g, b, a = self.pixels[y * self.width + x]
        if a <= 0:
            return (0.0, 0.0, 0.0, 0.0)
        return (r / a, g / a, b / a, a)


# --- shapes -------------------------------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def round_rect(x0, y0, x1, y1, r, corners=(True, True, True, True)):
    """Rectangle with rounded corners; `corners` = top-left, top-right,
    bottom-right, bottom-left."""
    tl, tr, br, bl = corners

    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        for rounded, cx, cy, left, top in ((tl, x0 + r, y0 + r, True, True),
                                           (tr, x1 - r, y0 + r, False, True),
                                           (br, x1 - r, y1 - r, False, False),
                                           (bl, x0 + r, y1 - r, True, False)):
            in_corner = (x < cx if left else x > cx) and (y < cy if top else y > cy)
            if rounded and in_corner and (x - cx) ** 2 + (y - cy) ** 2 > r * r:
                return False
        return True
    return inside


def arc(cx, cy, rx, ry, start, end, steps=40):
    """Points along an elliptical arc, angles in degrees (y grows downward)."""
    points = []
    for i in range(steps + 1):
        t = math.radians(start + (end - start) * i / steps)
        points.append((cx + rx * math.cos(t), cy + ry * math.sin(t)))
    return points


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


def stroke(polylines, width):
    """Round-capped strokes along a list of polylines."""
    segments = []
    for line in polylines:
        segments += [(a[0], a[1], b[0], b[1]) for a, b in zip(line, line[1:])]
    half = width / 2.0

    def inside(x, y):
        return any(segment_distance(x, y, *s) <= half for s in segments)
    return inside


def vertical(y0, y1, c0, c1):
    return lambda x, y: mix(c0, c1, (y - y0) / float(y1 - y0))


def radial(cx, cy, r, c0, c1):
    return lambda x, y: mix(c0, c1, math.hypot(x - cx, y - cy) / r)


# --- letters for the logo: strokes in a box of width w, cap height h -------

def letter_strokes(letter, x, top, w, h, line):
    inset = line / 2.0
    left, right = x + inset, x + w - inset
    upper, lower = top + inset, top + h - inset
    middle = top + h / 2.0
    if letter == "C":
        return [arc(x + w / 2.0, middle, w / 2.0 - inset, h / 2.0 - inset, 42, 318)]
    if letter == "O":
        return [arc(x + w / 2.0, middle, w / 2.0 - inset, h / 2.0 - inset, 0, 360, 60)]
    if letter == "X":
        return [[(left, upper), (right, lower)], [(right, upper), (left, lower)]]
    if letter == "V":
        return [[(left, upper), (x + w / 2.0, lower), (right, upper)]]
    if letter == "E":
        return [[(right, upper), (left, upper), (left, lower), (right, lower)],
                [(left, middle), (right - w * 0.15, middle)]]
    if letter == "R":
        bowl = (middle + inset * 0.3 - upper) / 2.0
        join = right - bowl - w * 0.05
        return [[(left, lower), (left, upper), (join, upper)]
                + arc(join, upper + bowl, bowl, bowl, -90, 90, 20)
                + [(left, upper + 2 * bowl)],
                [(join - w * 0.08, upper + 2 * bowl), (right, lower)]]
    raise ValueError("no strokes for letter " + letter)


def word(canvas, text, x, top, w, h, gap, line, colour):
    for letter in text:
        shape = stroke(letter_strokes(letter, x, top, w, h, line), line)
        canvas.paint(shape, colour, (x - 1, top - 1, x + w + 1, top + h + 1))
        x += w + gap
    return x


# --- PNG ----------------------------------------------------------------------

def to_bytes(value):
    return max(0, min(255, int(round(value * 255))))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def filtered_rows(rows, bpp):
    """Each row with the PNG filter that gives the smallest absolute sum."""
    previous = bytes(len(rows[0]))
    out = bytearray()
    for row in rows:
        candidates = []
        for kind in range(5):
            f = bytearray([kind])
            for i, value in enumerate(row):
                a = row[i - bpp] if i >= bpp else 0
                b = previous[i]
                c = previous[i - bpp] if i >= bpp else 0
                predictor = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
                f.append((value - predictor) & 0xFF)
            candidates.append(f)
        out += min(candidates, key=lambda f: sum(v if v < 128 else 256 - v for v in f[1:]))
        previous = row
    return bytes(out)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(name, canvas):
    rows = []
    for y in range(canvas.height):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b, a = canvas.straight(x, y)
            alpha = to_bytes(a)
            row += bytes((to_bytes(r), to_bytes(g), to_bytes(b), alpha)) if alpha else bytes(4)
        rows.append(bytes(row))
    data = (b"\x89PNG\r\n\x1a\n"
            + png_chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(filtered_rows(rows, 4), 9))
            + png_chunk(b"IEND", b""))
    save(name, data)


# --- GIF ----------------------------------------------------------------------

def lzw_encode(indices, min_size):
    """GIF's variable-width LZW, codes packed least significant bit first."""
    clear, end = 1 << min_size, (1 << min_size) + 1
    out = bytearray()
    state = {"bits": 0, "count": 0, "width": min_size + 1, "next": end + 1}
    table = {}

    def emit(code):
        state["bits"] |= code << state["count"]
        state["count"] += state["width"]
        while state["count"] >= 8:
            out.append(state["bits"] & 0xFF)
            state["bits"] >>= 8
            state["count"] -= 8
        # The decoder's table lags one entry behind ours: widen when the
        # code we are about to assign no longer fits the present width.
        if state["next"] >= (1 << state["width"]) and state["width"] < 12:
            state["width"] += 1

    emit(clear)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if state["next"] >= 4095:
            emit(clear)
            table.clear()
            state["width"], state["next"] = min_size + 1, end + 1
        else:
            table[key] = state["next"]
            state["next"] += 1
        prefix = k
    emit(prefix)
    emit(end)
    if state["count"]:
        out.append(state["bits"] & 0xFF)
    return bytes(out)


def flatten(canvas, matte, threshold):
    """Opaque colours (edges blended over `matte`) or None for clear pixels."""
    pixels = []
    for y in range(canvas.height):
        for x in range(canvas.width):
            r, g, b, a = canvas.straight(x, y)
            if a < threshold:
                pixels.append(None)
            else:
                pixels.append(tuple(to_bytes(c * a + m * (1 - a)) for c, m in zip((r, g, b), matte[:3])))
    return pixels


def quantize(frames, limit):
    """Drops low bits of every channel until at most `limit` colours remain."""
    shift = 0
    while True:
        def reduce(c):
            if c is None or shift == 0:
                return c
            half = 1 << (shift - 1)
            return tuple(min(255, (v >> shift << shift) + half) for v in c)
        reduced = [[reduce(c) for c in frame] for frame in frames]
        colours = sorted({c for frame in reduced for c in frame if c is not None})
        if len(colours) <= limit:
            return reduced, colours
        shift += 1


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        piece = data[i:i + 255]
        out.append(len(piece))
        out += piece
    return bytes(out) + b"\x00"


def write_gif(name, canvases, matte="#ffffff", threshold=0.5, delay=0):
    matte = rgb(matte)
    frames = [flatten(c, matte, threshold) for c in canvases]
    transparent = any(p is None for frame in frames for p in frame)
    frames, colours = quantize(frames, 256 - (1 if transparent else 0))
    index = {c: i for i, c in enumerate(colours)}
    clear_index = len(colours) if transparent else 0
    bits = 1
    while (1 << bits) < len(colours) + (1 if transparent else 0):
        bits += 1
    palette = bytearray()
    for c in colours:
        palette += bytes(c)
    palette += bytes(3 * (1 << bits) - len(palette))

    width, height = canvases[0].width, canvases[0].height
    animated = len(frames) > 1
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80 | 0x70 | (bits - 1), clear_index, 0)
    data += palette
    if animated:
        data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    for frame in frames:
        if transparent or animated:
            disposal = 2 if animated else 1
            flags = (disposal << 2) | (1 if transparent else 0)
            data += b"\x21\xf9\x04" + struct.pack("<BHB", flags, delay, clear_index) + b"\x00"
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
        min_size = max(2, bits)
        indices = [clear_index if p is None else index[p] for p in frame]
        data += bytes([min_size]) + sub_blocks(lzw_encode(indices, min_size))
    data += b"\x3b"
    save(name, bytes(data))


def save(name, data):
    with open(os.path.join(ASSETS, name), "wb") as f:
        f.write(data)
    print("%-18s %6d bytes" % (name, len(data)))


# --- the drawings -------------------------------------------------------------

HEADER = "#1e2a35"        # the dark header band the logo and tabs sit on
PAGE = "#eef1f5"          # page background below the gradient
SLATE = "#3e4c59"


def status_light(base, dark, light):
    c = Canvas(16, 16)
    c.paint(circle(8, 8.7, 7.3), rgb("#000000", 0.16))
    c.paint(circle(8, 8, 7.0), rgb(dark))
    c.paint(circle(8, 8, 6.0), radial(6.2, 5.6, 7.5, rgb(light), rgb(base)))
    c.paint(ellipse(8, 5.0, 3.7, 2.3), vertical(2.7, 7.3, rgb("#ffffff", 0.8), rgb("#ffffff", 0.08)))
    return c


def info_icon():
    c = Canvas(16, 16)
    c.paint(circle(8, 8.7, 7.3), rgb("#000000", 0.14))
    c.paint(circle(8, 8, 7.0), rgb("#1b5fbf"))
    c.paint(circle(8, 8, 6.0), radial(6.0, 5.5, 8.0, rgb("#6aa8ff"), rgb("#2f80ed")))
    c.paint(circle(8, 4.9, 1.35), rgb("#ffffff"))
    c.paint(round_rect(6.9, 7.0, 9.1, 12.4, 0.8), rgb("#ffffff"))
    return c


def logo():
    c = Canvas(200, 44)
    c.paint(round_rect(2, 4, 42, 44, 9), rgb("#000000", 0.25), (2, 4, 42, 44))
    c.paint(round_rect(2, 2, 42, 42, 9), vertical(2, 42, rgb("#f59a2c"), rgb("#c96500")), (2, 2, 42, 42))
    c.paint(round_rect(3, 3, 41, 22, 8, (True, True, False, False)),
            vertical(3, 22, rgb("#ffffff", 0.22), rgb("#ffffff", 0.0)), (3, 3, 41, 22))
    word(c, "CX", 7.5, 12, 13, 18, 2, 3.6, rgb("#ffffff"))
    word(c, "CORVEX", 54, 12, 16, 20, 5, 3.2, rgb("#ffffff"))
    return c


def tab(width, left_piece):
    """Three 34-pixel states stacked: normal, hover, active."""
    c = Canvas(width, 102)
    states = (("#3c4c5a", "#2f3c48", "#4f6070"),
              ("#4c5e6e", "#3d4d5b", "#62778a"),
              ("#ffffff", "#ffffff", "#ffffff"))
    corners = (True, False, False, False) if left_piece else (False, True, False, False)
    for i, (top, bottom, edge) in enumerate(states):
        y = 34 * i
        x0, x1 = (0, width + 6) if left_piece else (-6, width)
        c.paint(round_rect(x0, y + 2, x1, y + 34, 6, corners), rgb(edge), (0, y, width, y + 34))
        c.paint(round_rect(x0 + 1, y + 3, x1 - 1, y + 34, 5, corners),
                vertical(y + 3, y + 34, rgb(top), rgb(bottom)), (0, y, width, y + 34))
        if i == 2:  # the active tab carries the accent line along its top
            c.paint(lambda px, py, y=y: py < y + 5 and round_rect(x0, y + 2, x1, y + 34, 6, corners)(px, py),
                    rgb("#e07b0a"), (0, y, width, y + 6))
    return c


def loader_frames():
    frames = []
    shades = [1.0, 0.78, 0.6, 0.46, 0.34, 0.24, 0.16, 0.16]
    for frame in range(8):
        c = Canvas(24, 24)
        for dot in range(8):
            angle = math.radians(dot * 45 - 90)
            cx, cy = 12 + 8 * math.cos(angle), 12 + 8 * math.sin(angle)
            age = (frame - dot) % 8
            colour = mix(rgb("#d5dbe1"), rgb(SLATE), shades[age])
            c.paint(circle(cx, cy, 2.4 if age == 0 else 2.1), colour, (cx - 3, cy - 3, cx + 3, cy + 3))
        frames.append(c)
    return frames


def gradient_strip(width, height, top, bottom):
    c = Canvas(width, height)
    c.paint(rect(0, 0, width, height), vertical(0, height, rgb(top), rgb(bottom)), samples=1)
    return c


def separator():
    c = Canvas(2, 16)
    c.paint(rect(0, 2, 1, 14), vertical(2, 14, rgb("#8896a4"), rgb("#7a8896")), samples=1)
    return c


def main():
    os.makedirs(ASSETS, exist_ok=True)
    write_gif("body-bg.gif", [gradient_strip(4, 200, "#d9dfe6", PAGE)])
    write_png("green.png", status_light("#2ea44f", "#1a7f37", "#8ee4a2"))
    write_png("yellow.png", status_light("#e3a008", "#a86f00", "#ffe08a"))
    write_png("red.png", status_light("#d73a49", "#a01b2c", "#ff9aa4"))
    write_png("info.png", info_icon())
    mark = logo()
    write_png("cx-logo.png", mark)
    write_gif("cx-logo.gif", [mark], matte=HEADER, threshold=0.3)
    write_gif("menu-tab.gif", [tab(500, False)], matte=HEADER, threshold=0.3)
    write_gif("menu-tab-left.gif", [tab(8, True)], matte=HEADER, threshold=0.3)
    write_gif("pipe.gif", [separator()])
    write_gif("shadow-bottom.gif", [gradient_strip(1, 10, "#c3ccd6", PAGE)])
    write_gif("ajax-loader.gif", loader_frames(), matte="#ffffff", threshold=0.3, delay=9)
    return 0


if __name__ == "__main__":
    sys.exit(main())
