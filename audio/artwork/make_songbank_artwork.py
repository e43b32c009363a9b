#!/usr/bin/env python3
"""Draws the music list's named images as PNG files into the main bundle's
resources (audio/resources): the rounded search field's three parts
("LeftSearchCap" 24 x 21, "MiddleSearch" 32 x 21,
"RightSearchCap" 10 x 21), its clear button ("PWSearchClear" and, pressed,
"PWSearchClearH", 13 x 13: a grey disc with a white cross) and the audio
icon before each song's title ("shelf-audio_icon", 16 x 16: a note).
Standard library only.

    python3 audio/artwork/make_songbank_artwork.py [output folder]
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "artwork"))
from make_artwork import png_bytes  # noqa: E402

HEIGHT = 21
RADIUS = 10.0
EDGE = (128, 128, 134)
FACE = (255, 255, 255)


def coverage(inside, x, y, samples=4):
    """Share of the pixel (x, y) for which inside(px, py) holds."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            hits += 1 if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples) else 0
    return hits / (samples * samples)


def capsule(total_width):
    """The field's whole outline for a width: a rounded pill, grey rim and
    white face, as rows of (r, g, b, a)."""
    def within(inset):
        left, right = inset, total_width - inset
        top, bottom = inset, HEIGHT - inset
        r = RADIUS - inset

        def inside(px, py):
            if py < top or py > bottom:
                return False
            cx = min(max(px, left + r), right - r)
            cy = (top + bottom) / 2
            return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
        return inside
    outer, inner = within(0.5), within(1.5)
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(total_width):
            o = coverage(outer, x, y)
            i = coverage(inner, x, y)
            shade = 1 - 0.06 * (1 - y / HEIGHT)
            face = [int(c * shade) for c in FACE]
            colour = [int(e * (1 - i) + f * i) for e, f in zip(EDGE, face)]
            row.append((colour[0], colour[1], colour[2], int(round(255 * o))))
        rows.append(row)
    return rows


def part(rows, x0, width):
    return png_bytes(width, HEIGHT, [row[x0:x0 + width] for row in rows])


def clear_button(disc):
    size = 13
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            d = coverage(lambda px, py: math.hypot(px - 6.5, py - 6.5) <= 6.3, x, y)
            cross = coverage(lambda px, py: (abs((px - 6.5) - (py - 6.5)) < 0.9 or abs((px - 6.5) + (py - 6.5)) < 0.9)
                             and abs(px - 6.5) < 3.2 and abs(py - 6.5) < 3.2, x, y)
            colour = [int(c * (1 - cross) + 255 * cross) for c in disc]
            row.append((colour[0], colour[1], colour[2], int(round(255 * d))))
        rows.append(row)
    return png_bytes(size, size, rows)


def note_icon():
    size = 16
    ink = (70, 80, 150)

    def inside(px, py):
        head = ((px - 5.5) / 3.2) ** 2 + ((py - 12.0) / 2.4) ** 2 <= 1
        stem = 7.6 <= px <= 8.8 and 2.5 <= py <= 12
        flag = 8.8 <= px <= 12.5 and 2.5 <= py <= 2.5 + (px - 8.8) * 0.9 + 1.8 and py >= 2.5 + (px - 8.8) * 0.9 - 0.2
        return head or stem or flag
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            c = coverage(inside, x, y)
            row.append((ink[0], ink[1], ink[2], int(round(255 * c))))
        rows.append(row)
    return png_bytes(size, size, rows)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(out, exist_ok=True)
    # One pill 66 wide cut into the left cap (24), a middle tile (32) and
    # the right cap (10), so that the tiles join without a seam.
    whole = capsule(66)
    middle = capsule(200)
    images = {
        "LeftSearchCap": part(whole, 0, 24),
        "MiddleSearch": part(middle, 84, 32),
        "RightSearchCap": part(whole, 56, 10),
        "PWSearchClear": clear_button((150, 150, 156)),
        "PWSearchClearH": clear_button((100, 100, 106)),
        "shelf-audio_icon": note_icon(),
    }
    for name, data in images.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
