#!/usr/bin/env python3
"""Draws the pan-and-zoom panel's named images into the main bundle's
resources (shell/resources): the Start/End switch in its normal, pressed
and disabled looks ("psweep-switch_start-N", "-P", "-D" and the same for
"end"; 34 x 15, the shown half lit with its arrow), and the cursors'
pictures "openHand", "closedHand" and "crosshair" (16 x 16, hot spot at
8, 8). Standard library only.

    python3 shell/artwork/make_pansweep_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_artwork import png_bytes, rounded_coverage  # noqa: E402

SWITCH_W, SWITCH_H = 34, 15


def blend(under, over, share):
    return tuple(round(u + (o - u) * share) for u, o in zip(under, over))


def switch_image(which, look):
    """which: "start" or "end"; look: "N" normal, "P" pressed, "D" disabled."""
    lit_top, lit_bottom = (118, 170, 232), (52, 108, 196)
    if look == "P":
        lit_top, lit_bottom = (70, 120, 190), (36, 80, 160)
    dark_top, dark_bottom = (96, 96, 100), (58, 58, 62)
    alpha = 110 if look == "D" else 255
    half = SWITCH_W // 2
    lit_left = 0 if which == "start" else half
    rows = []
    for y in range(SWITCH_H):
        t = y / (SWITCH_H - 1)
        row = []
        for x in range(SWITCH_W):
            cover = rounded_coverage(x, y, 0, 0, SWITCH_W, SWITCH_H, 4)
            lit = lit_left <= x < lit_left + half
            top, bottom = (lit_top, lit_bottom) if lit else (dark_top, dark_bottom)
            colour = blend(top, bottom, t)
            if look == "D":
                grey = round(sum(colour) / 3)
                colour = (grey, grey, grey)
            # The seam between the halves.
            if x == half:
                colour = blend(colour, (20, 20, 24), 0.6)
            row.append(colour + (round(alpha * cover),))
        rows.append(row)
    # The arrow in the lit half: a small triangle pointing at the framing
    # the half stands for (left for the start, right for the end).
    cx = lit_left + half // 2
    for y in range(4, SWITCH_H - 4):
        reach = (SWITCH_H - 8) // 2 - abs(y - SWITCH_H // 2)
        for d in range(reach + 1):
            x = cx - 2 + d if which == "end" else cx + 2 - d
            r, g, b, a = rows[y][x]
            ink = (255, 255, 255) if look != "D" else (200, 200, 200)
            rows[y][x] = ink + (a,)
    return png_bytes(SWITCH_W, SWITCH_H, rows)


def hand_image(closed):
    """A hand seen from its palm: fingers up (open) or curled (closed), white
    with a dark outline so it shows on light and dark pictures."""
    size = 16
    inside = [[False] * size for _ in range(size)]

    def fill(left, top, right, bottom):
        for y in range(top, bottom):
            for x in range(left, right):
                inside[y][x] = True

    fill(3, 8, 14, 14)          # the palm
    fill(4, 14, 13, 15)
    if closed:
        for left in (3, 6, 9, 12):
            fill(left, 6, left + 2, 8)  # curled fingers, their tips showing
    else:
        for left in (3, 6, 9, 12):
            fill(left, 2, left + 2, 8)  # four fingers, a gap between each
        fill(1, 9, 3, 12)       # the thumb
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            if inside[y][x]:
                row.append((255, 255, 255, 255))
            elif any(0 <= y + dy < size and 0 <= x + dx < size and inside[y + dy][x + dx]
                     for dy in (-1, 0, 1) for dx in (-1, 0, 1)):
                row.append((0, 0, 0, 255))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return png_bytes(size, size, rows)


def crosshair_image():
    """Two thin lines crossing at (8, 8), black with a white edge, a gap in
    the middle so the picked point stays visible."""
    size = 16
    rows = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for i in range(1, size - 1):
        if abs(i - 8) <= 1:
            continue
        for (x, y) in ((i, 8), (8, i)):
            rows[y][x] = (0, 0, 0, 255)
            for (ex, ey) in ((x, y - 1), (x, y + 1)) if y == 8 else ((x - 1, y), (x + 1, y)):
                if rows[ey][ex][3] == 0:
                    rows[ey][ex] = (255, 255, 255, 200)
    return png_bytes(size, size, rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    images = {}
    for which in ("start", "end"):
        for look in ("N", "P", "D"):
            images["psweep-switch_%s-%s" % (which, look)] = switch_image(which, look)
    images["openHand"] = hand_image(False)
    images["closedHand"] = hand_image(True)
    images["crosshair"] = crosshair_image()
    for name, data in images.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
