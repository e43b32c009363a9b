#!/usr/bin/env python3
"""Draws the shell's named images (count badges, push-button parts, the main
window's pane buttons, play controls, "HD" badge and pane surface) from
simple shapes and gradients and writes them as PNG files into the main
bundle's resources (shell/resources). Standard library only.

    python3 shell/artwork/make_artwork.py [output folder]
"""
import math
import os
import struct
import sys
import zlib


def png_bytes(width, height, pixels):
    """pixels: rows top first, each a list of (r, g, b, a) 0-255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def rounded_coverage(x, y, left, top, right, bottom, radius, samples=4):
    """Share of the pixel (x, y) inside a rounded rectangle."""
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples
            py = y + (sy + 0.5) / samples
            if px < left or px > right or py < top or py > bottom:
                continue
            cx = min(max(px, left + radius), right - radius)
            cy = min(max(py, top + radius), bottom - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (samples * samples)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def draw_pill(width, height, top_colour, bottom_colour, rim_colour, radius=None, cut_left=False, cut_right=False):
    """A vertically shaded rounded rectangle with a one-pixel rim; cut sides
    run on to the image's edge (for the middle and caps of a stretched button)."""
    radius = height / 2 - 0.5 if radius is None else radius
    left = -radius - 1 if cut_left else 0.5
    right = width + radius + 1 if cut_right else width - 0.5
    top, bottom = 0.5, height - 0.5
    rows = []
    for y in range(height):
        t = y / max(1, height - 1)
        fill = mix(top_colour, bottom_colour, t)
        row = []
        for x in range(width):
            outer = rounded_coverage(x, y, left, top, right, bottom, radius)
            inner = rounded_coverage(x, y, left + 1, top + 1, right - 1, bottom - 1, max(0.0, radius - 1))
            if outer <= 0:
                row.append((0, 0, 0, 0))
                continue
            # The rim where the outer shape covers and the inner does not.
            colour = mix(rim_colour, fill, inner / outer if outer else 0)
            row.append(tuple(int(round(c)) for c in colour) + (int(round(255 * outer)),))
        rows.append(row)
    return rows


def add_gloss(rows, strength=0.35):
    """Lightens the upper half, as light falling from above."""
    height = len(rows)
    for y in range(height // 2):
        t = strength * (1 - y / (height / 2))
        rows[y] = [(int(r + (255 - r) * t), int(g + (255 - g) * t), int(b + (255 - b) * t), a) for r, g, b, a in rows[y]]
    return rows


BADGES = {
    # name: width (all 20 high): wider badges for longer counts
    "clip_badge-count1-99": 24,
    "clip_badge-count100-999": 32,
    "clip_badge-count1000-9999": 40,
    "clip_badge-count10000": 50,
}

PUSH_HEIGHT = 22
PUSH_CAP = 10
PUSH_CENTER = 4

PUSH_LOOKS = {
    "Normal": ((250, 250, 250), (206, 206, 210), (120, 120, 126)),
    "Pressed-Blue": ((150, 196, 250), (38, 110, 214), (24, 62, 140)),
    "Pressed-Graphite": ((196, 204, 214), (112, 124, 140), (70, 78, 90)),
}


def artwork():
    images = {}
    for name, width in BADGES.items():
        images[name] = (width, 20, add_gloss(draw_pill(width, 20, (236, 72, 60), (168, 20, 16), (110, 10, 8)), 0.3))
    for look, (top, bottom, rim) in PUSH_LOOKS.items():
        whole = draw_pill(2 * PUSH_CAP + PUSH_CENTER, PUSH_HEIGHT, top, bottom, rim, radius=PUSH_HEIGHT / 2 - 0.5)
        whole = add_gloss(whole, 0.25)
        left = [row[:PUSH_CAP] for row in whole]
        center = [row[PUSH_CAP:PUSH_CAP + PUSH_CENTER] for row in whole]
        right = [row[PUSH_CAP + PUSH_CENTER:] for row in whole]
        images["HorzPushButton-Left-" + look] = (PUSH_CAP, PUSH_HEIGHT, left)
        images["HorzPushButton-Center-" + look] = (PUSH_CENTER, PUSH_HEIGHT, center)
        images["HorzPushButton-Right-" + look] = (PUSH_CAP, PUSH_HEIGHT, right)
    return images


# Pane buttons: each artwork is a grid of two columns (at rest, pressed) and
# three rows (normal, selected in the blue theme, selected in the graphite
# theme) of 50 x 40 cells; the glyph sits in the upper part, over the title.
TAB_CELL_W = 50
TAB_CELL_H = 40
TAB_LOOKS = [
    # (glyph colour at rest, pressed), background (None: clear)
    (((70, 70, 76), (30, 30, 34)), None),
    (((255, 255, 255), (220, 230, 255)), ((88, 150, 236), (30, 90, 190))),
    (((255, 255, 255), (225, 228, 232)), ((150, 160, 174), (90, 100, 114))),
]


def glyph_cover(kind, x, y):
    """Whether the point (x, y), in a 20 x 20 box with y down, belongs to the glyph."""
    cx, cy = x - 10, y - 10
    if kind == "clips":        # a film strip
        inside = 2 <= x <= 18 and 4 <= y <= 16
        hole = (3 <= x <= 5 or 15 <= x <= 17) and int(y) % 3 == 0
        return inside and not hole
    if kind == "photos":       # a picture with a hill
        frame = 2 <= x <= 18 and 4 <= y <= 16
        border = frame and (x < 3.5 or x > 16.5 or y < 5.5 or y > 14.5)
        hill = frame and y > 16 - 6 * math.exp(-((x - 10) ** 2) / 18)
        return border or hill
    if kind == "audio":        # a note
        head = (cx + 2) ** 2 + (cy - 4) ** 2 <= 9
        stem = 0.5 <= cx <= 2 and -7 <= cy <= 4
        flag = 2 <= cx <= 6 and -7 <= cy <= -5
        return head or stem or flag
    if kind == "titles":       # a letter T
        return (3 <= x <= 17 and 3 <= y <= 6) or (8.5 <= x <= 11.5 and 3 <= y <= 17)
    if kind == "transitions":  # two overlapping squares
        a = 2 <= x <= 12 and 2 <= y <= 12
        b = 8 <= x <= 18 and 8 <= y <= 18
        edge_a = a and (x < 3.5 or x > 10.5 or y < 3.5 or y > 10.5)
        return edge_a or b
    if kind == "effects":      # a star
        angle = math.atan2(cy, cx)
        radius = math.hypot(cx, cy)
        return radius <= 4 + 4.5 * (0.5 + 0.5 * math.cos(5 * angle))
    if kind == "dvd":          # a disc
        radius = math.hypot(cx, cy)
        return 2.5 <= radius <= 8.5
    return False


def draw_tab_artwork(kind):
    width, height = 2 * TAB_CELL_W, 3 * TAB_CELL_H
    rows = [[(0, 0, 0, 0)] * width for _ in range(height)]
    for row, (glyph_colours, backgrounds) in enumerate(TAB_LOOKS):
        for column in range(2):
            top = row * TAB_CELL_H
            left = column * TAB_CELL_W
            if backgrounds:
                pill = draw_pill(TAB_CELL_W - 4, TAB_CELL_H - 4, backgrounds[0], backgrounds[1],
                                 mix(backgrounds[1], (0, 0, 0), 0.3), radius=6)
                for y, line in enumerate(pill):
                    for x, pixel in enumerate(line):
                        rows[top + 2 + y][left + 2 + x] = pixel
            colour = glyph_colours[column]
            for y in range(20):
                for x in range(20):
                    cover = sum(glyph_cover(kind, x + (sx + 0.5) / 3, y + (sy + 0.5) / 3)
                                for sx in range(3) for sy in range(3)) / 9
                    if cover <= 0:
                        continue
                    px, py = left + (TAB_CELL_W - 20) // 2 + x, top + 1 + y
                    under = rows[py][px]
                    alpha = under[3] / 255
                    mixed = mix(under[:3], colour, cover) if alpha > 0 else colour
                    rows[py][px] = tuple(int(round(c)) for c in mixed) + (int(round(255 * max(alpha, cover))),)
    return width, height, rows


TABS = {"ClipsTab": "clips", "PhotosTab": "photos", "AudioTab": "audio", "TitlesTab": "titles",
        "TransitionsTab": "transitions", "EffectsTab": "effects", "DVDTab": "dvd"}


def transport_glyph(kind, x, y, size):
    """Whether (x, y) of a size x size button, y down, is on the glyph."""
    c = size / 2
    u, v = (x - c) / size, (y - c) / size
    if kind == "Play":
        return -0.16 <= u <= 0.22 and abs(v) <= (0.22 - u) * 0.55
    if kind == "Running":      # two bars: pause
        return abs(v) <= 0.2 and (-0.17 <= u <= -0.05 or 0.05 <= u <= 0.17)
    if kind == "Home":         # bar and a left-pointing triangle
        bar = -0.2 <= u <= -0.13 and abs(v) <= 0.18
        tri = -0.12 <= u <= 0.2 and abs(v) <= (u + 0.12) * 0.6
        return bar or tri
    if kind == "PlayFullScreen":  # a frame around a small triangle
        frame = abs(u) <= 0.24 and abs(v) <= 0.19 and (abs(u) >= 0.18 or abs(v) >= 0.13)
        tri = -0.06 <= u <= 0.1 and abs(v) <= (0.1 - u) * 0.6
        return frame or tri
    return False


def draw_transport(kind, size, top, bottom, rim, glyph, glyph_alpha=255):
    rows = add_gloss(draw_pill(size, size, top, bottom, rim, radius=size / 2 - 0.5), 0.3)
    for y in range(size):
        for x in range(size):
            cover = sum(transport_glyph(kind, x + (sx + 0.5) / 3, y + (sy + 0.5) / 3, size)
                        for sx in range(3) for sy in range(3)) / 9
            if cover > 0 and rows[y][x][3] > 0:
                r, g, b, a = rows[y][x]
                t = cover * glyph_alpha / 255
                rows[y][x] = tuple(int(round(c)) for c in mix((r, g, b), glyph, t)) + (a,)
    return size, size, rows


TRANSPORT_LOOKS = {
    # suffix: (top, bottom, rim, glyph colour, glyph alpha)
    "Normal": ((244, 244, 246), (196, 196, 202), (110, 110, 118), (50, 50, 56), 255),
    "Normal-Rollover": ((252, 252, 254), (214, 214, 222), (110, 110, 118), (20, 20, 24), 255),
    "Hilighted-Blue": ((140, 186, 246), (40, 104, 208), (24, 62, 140), (255, 255, 255), 255),
    "Hilighted-Graphite": ((190, 198, 210), (108, 120, 136), (70, 78, 90), (255, 255, 255), 255),
    "Disabled": ((236, 236, 238), (214, 214, 218), (170, 170, 176), (150, 150, 156), 160),
}
RUNNING_LOOKS = {
    "Running-Blue": ((120, 176, 246), (34, 96, 204), (24, 62, 140), (255, 255, 255), 255),
    "Running-Graphite": ((176, 186, 200), (100, 112, 128), (70, 78, 90), (255, 255, 255), 255),
    "Running-Rollover-Blue": ((150, 200, 255), (50, 120, 230), (24, 62, 140), (255, 255, 255), 255),
    "Running-Rollover-Graphite": ((196, 204, 216), (120, 132, 148), (70, 78, 90), (255, 255, 255), 255),
    "Running-Hilighted": ((70, 120, 200), (20, 60, 150), (14, 40, 100), (230, 230, 240), 255),
    "Running-Background-Blue": ((170, 200, 240), (110, 150, 210), (80, 100, 140), (255, 255, 255), 255),
    "Running-Background-Graphite": ((200, 206, 214), (150, 158, 170), (100, 106, 116), (255, 255, 255), 255),
}


def draw_hd_badge():
    width, height = 30, 16
    rows = draw_pill(width, height, (120, 126, 136), (70, 74, 82), (40, 42, 48), radius=4)
    # Block letters H and D, white.
    def letter(x, y):
        h = (6 <= x < 8 or 11 <= x < 13) and 4 <= y < 12 or (8 <= x < 11 and 7 <= y < 9)
        d = ((16 <= x < 18) and 4 <= y < 12) or (18 <= x < 22 and (4 <= y < 6 or 10 <= y < 12)) or \
            (22 <= x < 24 and 5 <= y < 11)
        return h or d
    for y in range(height):
        for x in range(width):
            if letter(x, y) and rows[y][x][3] > 0:
                rows[y][x] = (255, 255, 255, rows[y][x][3])
    return width, height, rows


def draw_pane_tile():
    """The brushed light surface inside the panes' bevel: a tile of 64 x 64."""
    size = 64
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            grain = ((x * 7 + y * 131) % 17) / 17.0 - 0.5
            v = int(round(222 + 6 * grain))
            row.append((v, v, min(255, v + 3), 255))
        rows.append(row)
    return size, size, rows


def main_window_artwork():
    images = {}
    for name, kind in TABS.items():
        images[name] = draw_tab_artwork(kind)
    for kind, size in (("Home", 28), ("Play", 32), ("PlayFullScreen", 28)):
        for suffix, (top, bottom, rim, glyph, alpha) in TRANSPORT_LOOKS.items():
            images["%sButton-%s" % (kind, suffix)] = draw_transport(kind, size, top, bottom, rim, glyph, alpha)
    for suffix, (top, bottom, rim, glyph, alpha) in RUNNING_LOOKS.items():
        images["PlayButton-%s" % suffix] = draw_transport("Running", 32, top, bottom, rim, glyph, alpha)
    images["HD"] = draw_hd_badge()
    images["pane"] = draw_pane_tile()
    return images


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    images = artwork()
    images.update(main_window_artwork())
    for name, (width, height, rows) in sorted(images.items()):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(width, height, rows))


if __name__ == "__main__":
    main()
