#!/usr/bin/env python3
"""Draws the shell's named images (count badges, push-button parts) from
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, (width, height, rows) in sorted(artwork().items()):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(width, height, rows))


if __name__ == "__main__":
    main()
