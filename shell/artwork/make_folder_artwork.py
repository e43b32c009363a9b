#!/usr/bin/env python3
"""Draws the project-folder icon, a blue folder with a strip of film across
its front, at 16, 32, 128 and 256 points, and writes it as the icon family
"ProjectFolder.icns" into the shell's resources: the header "icns" and the
total length, then one PNG member per size ('icp4' 16, 'icp5' 32, 'ic07'
128, 'ic08' 256), each a type code, its length and the PNG. Standard
library only.

    python3 shell/artwork/make_folder_artwork.py [output folder]
"""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_artwork import png_bytes  # noqa: E402

MEMBERS = ((16, b"icp4"), (32, b"icp5"), (128, b"ic07"), (256, b"ic08"))


def folder(size):
    """A folder seen from the front: a tab at the top left, a back panel and
    a lighter front panel; a dark film strip with sprocket holes crosses the
    front. Sampled four times a pixel so the small sizes stay clean."""
    s = float(size)
    back_top, tab_right, tab_top = 0.16 * s, 0.42 * s, 0.08 * s
    front_top, bottom, left, right = 0.30 * s, 0.90 * s, 0.06 * s, 0.94 * s
    strip_top, strip_bottom = 0.48 * s, 0.72 * s

    def colour(x, y):
        if left <= x < right and front_top <= y < bottom:
            if strip_top <= y < strip_bottom:
                hole = max(1.0, 0.05 * s)
                pitch = max(3.0, 0.12 * s)
                edge = (strip_bottom - strip_top) * 0.18
                in_row = y < strip_top + edge or y >= strip_bottom - edge
                if in_row and ((x - left) % pitch) < hole:
                    return (235, 235, 225, 255)
                if not in_row:
                    frame = int((x - left) // (0.26 * s)) % 2
                    return (200, 120, 60, 255) if frame else (90, 150, 210, 255)
                return (35, 35, 40, 255)
            shade = 1.0 - 0.25 * (y - front_top) / (bottom - front_top)
            return (int(110 * shade), int(170 * shade), int(235 * shade), 255)
        if left <= x < right and back_top <= y < front_top:
            return (60, 110, 190, 255)
        if left <= x < tab_right and tab_top <= y < back_top:
            return (60, 110, 190, 255)
        return (0, 0, 0, 0)

    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            total = [0, 0, 0, 0]
            for sy in (0.25, 0.75):
                for sx in (0.25, 0.75):
                    r, g, b, a = colour(x + sx, y + sy)
                    total = [total[0] + r * a, total[1] + g * a, total[2] + b * a, total[3] + a]
            a = total[3]
            row.append((0, 0, 0, 0) if a == 0 else
                       (total[0] // a, total[1] // a, total[2] // a, a // 4))
        rows.append(row)
    return rows


def icon_family():
    members = b""
    for size, kind in MEMBERS:
        png = png_bytes(size, size, folder(size))
        members += kind + struct.pack(">I", len(png) + 8) + png
    return b"icns" + struct.pack(">I", len(members) + 8) + members


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    with open(os.path.join(out, "ProjectFolder.icns"), "wb") as f:
        f.write(icon_family())


if __name__ == "__main__":
    main()
