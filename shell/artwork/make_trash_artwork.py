#!/usr/bin/env python3
"""Draws the trash well's can (empty, full, and both as a drop target), the
picture of an audio clip in the trash window and the welcome window's three
buttons (normal, and pressed in the blue and the graphite theme), and writes
them as PNG files into the shell's resources. Standard library only.

    python3 shell/artwork/make_trash_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_artwork import png_bytes  # noqa: E402


def can(width, height, full, target):
    """A metal can with a lid, ribs and, when full, paper above the rim; a
    drop target sits on a blue glow."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = (0, 0, 0, 0)
            if target:
                dx, dy = (x - width / 2) / (width / 2), (y - height / 2) / (height / 2)
                glow = max(0.0, 1.0 - (dx * dx + dy * dy))
                colour = (70, 120, 220, int(150 * glow))
            top, bottom = 8, height - 2
            inset = 4 + (y - top) * 2 // (bottom - top)
            if top <= y <= bottom and inset <= x < width - inset:
                shade = 150 + int(70 * (1 - abs(x - width / 2) / (width / 2)))
                if (x - inset) % 4 == 2 and top + 2 < y < bottom - 1:
                    shade -= 45
                colour = (shade, shade, shade + 6, 255)
                if x in (inset, width - inset - 1) or y == bottom:
                    colour = (70, 70, 76, 255)
            if y in (6, 7) and 2 <= x < width - 2:
                colour = (90, 90, 96, 255)
            if y in (4, 5) and width // 2 - 3 <= x <= width // 2 + 2:
                colour = (90, 90, 96, 255)
            if full and 1 <= y <= 5 and 5 <= x < width - 5 and (x * 7 + y * 3) % 5 != 0:
                colour = (250, 250, 240, 255) if (x + y) % 3 else (210, 220, 250, 255)
            row.append(colour)
        rows.append(row)
    return rows


def well(full, target):
    """The can at the left of the well's 76-point button; the size text
    goes right of it."""
    rows = can(24, 28, full, target)
    return [row + [(0, 0, 0, 0)] * 52 for row in rows]


def audio_clip(width, height):
    """A purple tile with a waveform."""
    import math
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = (130, 90, 190, 255)
            wave = abs(math.sin(x * 0.45) * math.sin(x * 0.07)) * (height / 2 - 6)
            if abs(y - height / 2) <= wave:
                colour = (235, 225, 250, 255)
            if x in (0, width - 1) or y in (0, height - 1):
                colour = (80, 50, 130, 255)
            row.append(colour)
        rows.append(row)
    return rows


def welcome_button(kind, tint):
    """A rounded tile with a glyph: a plus over a film frame (create), a
    folder (open), a reel (automatic movie); tint None is the normal look."""
    import math
    width, height = 160, 140
    base = {None: (236, 238, 242), "blue": (150, 185, 240), "graphite": (180, 184, 192)}[tint]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            r = 16
            cx = min(max(x, r), width - 1 - r)
            cy = min(max(y, r), height - 1 - r)
            d = math.hypot(x - cx, y - cy)
            if d > r:
                row.append((0, 0, 0, 0))
                continue
            shade = 1.0 - 0.18 * y / height
            colour = tuple(int(c * shade) for c in base) + (255,)
            if d > r - 1.5:
                colour = (110, 112, 120, 255)
            gx, gy = x - width / 2, y - height / 2
            ink = (60, 70, 90, 255)
            if kind == "create":
                if -40 <= gx <= 40 and -28 <= gy <= 28 and (abs(gx) > 36 or abs(gy) > 24 or (abs(gx) > 28 and int(gy) % 8 < 4)):
                    colour = ink
                if (abs(gx) <= 4 and abs(gy) <= 16) or (abs(gy) <= 4 and abs(gx) <= 16):
                    colour = (40, 140, 60, 255)
            elif kind == "open":
                if -40 <= gx <= 40 and -20 <= gy <= 30:
                    colour = (220, 170, 70, 255) if -36 < gx < 36 and -16 < gy < 26 else ink
                if -40 <= gx <= -8 and -30 <= gy <= -20:
                    colour = ink
            else:
                dist = math.hypot(gx, gy)
                if dist <= 40:
                    colour = ink
                    holes = [(math.cos(a) * 22, math.sin(a) * 22) for a in [i * math.pi / 3 for i in range(6)]]
                    if dist <= 5 or any(math.hypot(gx - hx, gy - hy) <= 9 for hx, hy in holes):
                        colour = tuple(int(c * shade) for c in base) + (255,)
            row.append(colour)
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources")
    images = {
        "TrashWellEmpty": well(False, False),
        "TrashWellFull": well(True, False),
        "TrashWellEmptyDropTarget": well(False, True),
        "TrashWellFullDropTarget": well(True, True),
        "TrashAudioClip": audio_clip(64, 44),
    }
    for kind in ("create", "open", "autoreel"):
        images["welcome_%s-N" % kind] = welcome_button(kind, None)
        for tint in ("blue", "graphite"):
            images["welcome_%s-P-%s" % (kind, tint)] = welcome_button(kind, tint)
    for name, pixels in images.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(len(pixels[0]), len(pixels), pixels))


if __name__ == "__main__":
    main()
