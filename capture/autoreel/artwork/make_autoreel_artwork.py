#!/usr/bin/env python3
"""Draws the automatic movie's step bullets (the current step, an enabled
step and a disabled one) and writes them as PNG files into the folder's
resources. Standard library only.

    python3 capture/autoreel/artwork/make_autoreel_artwork.py [output folder]
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "shell", "artwork"))
from make_artwork import png_bytes  # noqa: E402


def bullet(size, colour, ring):
    """A round bullet with a soft edge and, for the current step, a ring."""
    rows = []
    centre = (size - 1) / 2
    for y in range(size):
        row = []
        for x in range(size):
            d = ((x - centre) ** 2 + (y - centre) ** 2) ** 0.5
            r = size / 2 - 0.5
            inner = r - (3 if ring else r)
            if d <= r:
                edge = max(0.0, min(1.0, r - d + 0.5))
                shade = 1.0 - 0.35 * (y / size)
                c = tuple(int(v * shade) for v in colour)
                if ring and d < inner - 1:
                    c = tuple(min(255, int(v * 0.6 + 255 * 0.4)) for v in colour)
                row.append(c + (int(255 * edge),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, colour, ring in (("AutoreelCurrentStep", (40, 110, 230), True),
                               ("AutoreelStep", (90, 90, 90), False),
                               ("AutoreelDisabledStep", (215, 215, 215), False)):
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(14, 14, bullet(14, colour, ring)))


if __name__ == "__main__":
    main()
