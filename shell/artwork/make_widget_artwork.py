#!/usr/bin/env python3
"""Draws the named images of the timeline toggle and the direction picker
(the toggle's clip-viewer and timeline pictures in each state and theme, the
picker's bevel and its arrows in each look) and the transitions list's kind
icons (a transition at the start of a clip, between two clips, at its end) and writes them as PNG files into
the main bundle's resources (shell/resources). Standard library only.

    python3 shell/artwork/make_widget_artwork.py [output folder]
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_artwork import add_gloss, draw_pill, png_bytes  # noqa: E402

BLUE = ((150, 196, 250), (38, 110, 214), (24, 62, 140))
BLUE_HELD = ((96, 150, 220), (20, 70, 170), (14, 40, 100))
GRAPHITE = ((196, 204, 214), (112, 124, 140), (70, 78, 90))
GRAPHITE_HELD = ((150, 160, 174), (80, 90, 106), (50, 56, 66))
PLAIN = ((250, 250, 250), (206, 206, 210), (120, 120, 126))
PLAIN_HELD = ((200, 200, 204), (160, 160, 166), (100, 100, 106))

TOGGLE_WIDTH, TOGGLE_HEIGHT = 32, 22


def put(rows, x, y, colour, alpha=255):
    if 0 <= y < len(rows) and 0 <= x < len(rows[0]):
        r, g, b, a = rows[y][x]
        t = alpha / 255
        out = alpha + a * (1 - t)
        if out <= 0:
            return
        mixed = [int(round((c * alpha + o * a * (1 - t)) / out)) for c, o in zip(colour, (r, g, b))]
        rows[y][x] = (mixed[0], mixed[1], mixed[2], int(round(out)))


def toggle_picture(clip, look):
    top, bottom, rim = look
    rows = add_gloss(draw_pill(TOGGLE_WIDTH, TOGGLE_HEIGHT, top, bottom, rim, radius=5), 0.25)
    ink = (255, 255, 255) if look in (BLUE, BLUE_HELD, GRAPHITE, GRAPHITE_HELD) else (60, 60, 66)
    if clip:
        # Three frames side by side: the clip viewer.
        for i in range(3):
            left = 6 + i * 7
            for y in range(7, 15):
                for x in range(left, left + 6):
                    edge = y in (7, 14) or x in (left, left + 5)
                    put(rows, x, y, ink, 255 if edge else 90)
    else:
        # Tracks of different lengths: the timeline.
        for y0, x0, x1 in ((6, 5, 26), (10, 5, 19), (14, 9, 27)):
            for y in range(y0, y0 + 3):
                for x in range(x0, x1):
                    put(rows, x, y, ink)
    return rows


def triangle_coverage(x, y, points, samples=4):
    inside = 0
    (ax, ay), (bx, by), (cx, cy) = points
    for sy in range(samples):
        for sx in range(samples):
            px, py = x + (sx + 0.5) / samples, y + (sy + 0.5) / samples
            d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
            d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
            d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
            neg = d1 < 0 or d2 < 0 or d3 < 0
            pos = d1 > 0 or d2 > 0 or d3 > 0
            if not (neg and pos):
                inside += 1
    return inside / (samples * samples)


def arrow(direction, fill, rim):
    width, height = (14, 12) if direction in ("up", "down") else (12, 14)
    shapes = {
        "up": ((7, 1), (13, 11), (1, 11)),
        "down": ((1, 1), (13, 1), (7, 11)),
        "left": ((1, 7), (11, 1), (11, 13)),
        "right": ((1, 1), (11, 7), (1, 13)),
    }
    outer = shapes[direction]
    cx = sum(p[0] for p in outer) / 3
    cy = sum(p[1] for p in outer) / 3
    inner = tuple((cx + (px - cx) * 0.72, cy + (py - cy) * 0.72) for px, py in outer)
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            o = triangle_coverage(x, y, outer)
            i = triangle_coverage(x, y, inner)
            if o <= 0:
                row.append((0, 0, 0, 0))
                continue
            t = i / o
            colour = tuple(int(round(rim[k] + (fill[k] - rim[k]) * t)) for k in range(3))
            row.append(colour + (int(round(255 * o)),))
        rows.append(row)
    return rows


def bevel(size=40):
    rows = []
    centre = (size - 1) / 2
    radius = size / 2 - 0.5
    for y in range(size):
        row = []
        for x in range(size):
            d = math.hypot(x - centre, y - centre)
            if d > radius + 0.5:
                row.append((0, 0, 0, 0))
                continue
            alpha = int(round(255 * min(1.0, radius + 0.5 - d)))
            if d > radius - 2:
                # The rim: lit from above, shaded below.
                light = 0.5 + 0.5 * (centre - y) / radius
                shade = int(120 + 110 * light)
                row.append((shade, shade, shade + 4, alpha))
            else:
                t = y / size
                base = int(236 - 40 * t)
                row.append((base, base, base + 4, alpha))
        rows.append(row)
    return rows


ARROW_LOOKS = {
    # suffix template: (fill, rim)
    "dctrl_{d}0H": ((70, 70, 76), (30, 30, 34)),
    "dctrl_{d}1Hgraphite": ((80, 90, 106), (40, 46, 56)),
    "Dir{D}SelectedBlue": ((20, 70, 170), (10, 36, 90)),
    "Dir{D}Selected": ((112, 124, 140), (60, 66, 78)),
    "dctrl_{d}1Nblue": ((38, 110, 214), (20, 56, 130)),
    "Dir{D}NotSelected": ((150, 150, 156), (96, 96, 102)),
    "Dir{D}NA": ((214, 214, 218), (184, 184, 190)),
}


ICON_SIZE = 14
ICON_CLIP = (70, 110, 190)
ICON_FADE = (236, 156, 40)


def transition_icon(kind):
    """A clip block with the transition's ramp: rising at its start ("in"),
    falling at its end ("out"), or two ramps crossing between two clips."""
    rows = [[(0, 0, 0, 0)] * ICON_SIZE for _ in range(ICON_SIZE)]
    top, bottom, last = 2, 12, ICON_SIZE - 1
    ramps = {
        "in": [((0, bottom), (6, top), (6, bottom))],
        "out": [((7, top), (last, bottom), (7, bottom))],
        "cross": [((0, top), (last, bottom), (0, bottom)), ((0, bottom), (last, top), (last, bottom))],
    }[kind]
    block = {"in": (6, last), "out": (0, 7), "cross": None}[kind]
    for y in range(ICON_SIZE):
        for x in range(ICON_SIZE):
            if block and block[0] <= x < block[1] and top <= y < bottom:
                put(rows, x, y, ICON_CLIP)
            for points in ramps:
                cover = triangle_coverage(x, y, points)
                if cover > 0:
                    put(rows, x, y, ICON_FADE, int(round(255 * cover * (0.6 if kind == "cross" else 1))))
    return rows


def artwork():
    images = {}
    for clip, part in ((True, "Clip"), (False, "Timeline")):
        for state, looks in (("1H", {"Graphite": GRAPHITE_HELD, "Blue": BLUE_HELD}),
                             ("1N", {"Graphite": GRAPHITE, "Blue": BLUE})):
            for theme, look in looks.items():
                images["TimelineSwitch-%s-%s-%s" % (part, state, theme)] = (
                    TOGGLE_WIDTH, TOGGLE_HEIGHT, toggle_picture(clip, look))
        images["TimelineSwitch-%s-0H" % part] = (TOGGLE_WIDTH, TOGGLE_HEIGHT, toggle_picture(clip, PLAIN_HELD))
        images["TimelineSwitch-%s-0N" % part] = (TOGGLE_WIDTH, TOGGLE_HEIGHT, toggle_picture(clip, PLAIN))
    images["bevel"] = (40, 40, bevel())
    for d in ("up", "down", "left", "right"):
        for template, (fill, rim) in ARROW_LOOKS.items():
            rows = arrow(d, fill, rim)
            images[template.format(d=d, D=d.capitalize())] = (len(rows[0]), len(rows), rows)
    for kind in ("in", "cross", "out"):
        images["trans_icon-" + kind] = (ICON_SIZE, ICON_SIZE, transition_icon(kind))
    return images


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, (width, height, rows) in sorted(artwork().items()):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(width, height, rows))


if __name__ == "__main__":
    main()
