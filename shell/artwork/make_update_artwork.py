#!/usr/bin/env python3
"""Draws the application's picture that the update dialog shows for an
offer without a picture of its own ("LMApplicationIcon", 80 x 80: a film
frame with a play mark) into the main bundle's resources (shell/resources).
Standard library only.

    python3 shell/artwork/make_update_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_artwork import png_bytes, rounded_coverage  # noqa: E402

SIZE = 80


def icon():
    rows = []
    for y in range(SIZE):
        t = y / (SIZE - 1)
        row = []
        for x in range(SIZE):
            cover = rounded_coverage(x, y, 4, 8, SIZE - 4, SIZE - 8, 10)
            colour = (round(60 - 30 * t), round(70 - 30 * t), round(90 - 30 * t))
            # Sprocket holes along the top and bottom edges.
            if (12 <= y < 18 or SIZE - 18 <= y < SIZE - 12) and (x - 8) % 12 < 6 and 8 <= x < SIZE - 8:
                colour = (230, 230, 235)
            # The play mark: a triangle in the middle.
            px, py = x - 30, y - SIZE / 2
            if 0 <= px <= 26 and abs(py) <= 15 - px * 15 / 26:
                colour = (120, 180, 245)
            row.append(colour + (round(255 * cover),))
        rows.append(row)
    return png_bytes(SIZE, SIZE, rows)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "LMApplicationIcon.png"), "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
