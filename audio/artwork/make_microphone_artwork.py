#!/usr/bin/env python3
"""Draws the voice-over record button (a round button with a red dot:
"record-0N" at rest, "record-0H" pressed, "record-0D" disabled, and the
recording state "record-1N", "record-1H" with the dot lit) and the fourteen
input meter images "vu00" to "vu13" (a row of thirteen segments, as many
lit as the index, green then yellow then red), as PNG files into the main
bundle's resources (audio/resources). Standard library only.

    python3 audio/artwork/make_microphone_artwork.py [output folder]
"""
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "artwork"))
from make_artwork import png_bytes  # noqa: E402

BUTTON = 40
SEGMENTS = 13
METER_WIDTH, METER_HEIGHT = 66, 10


def disc(size, radius, x, y, samples=4):
    """Coverage of a pixel by a disc centred in the square."""
    centre = size / 2
    inside = 0
    for sy in range(samples):
        for sx in range(samples):
            px = x + (sx + 0.5) / samples - centre
            py = y + (sy + 0.5) / samples - centre
            inside += 1 if px * px + py * py <= radius * radius else 0
    return inside / (samples * samples)


def record_button(face, dot, ring):
    rows = []
    for y in range(BUTTON):
        row = []
        for x in range(BUTTON):
            outer = disc(BUTTON, BUTTON / 2 - 1, x, y)
            inner = disc(BUTTON, BUTTON / 2 - 3, x, y)
            spot = disc(BUTTON, BUTTON / 5, x, y)
            shade = 1 - 0.25 * (y / BUTTON)
            colour = [int(c * shade) for c in face]
            if inner < 1:
                colour = [int(c * (1 - inner) + f * inner) for c, f in zip(ring, colour)]
            colour = [int(c * (1 - spot) + d * spot) for c, d in zip(colour, dot)]
            row.append((colour[0], colour[1], colour[2], int(round(255 * outer))))
        rows.append(row)
    return png_bytes(BUTTON, BUTTON, rows)


def meter(lit):
    rows = [[(0, 0, 0, 0)] * METER_WIDTH for _ in range(METER_HEIGHT)]
    width = METER_WIDTH // SEGMENTS
    for s in range(SEGMENTS):
        if s < 8:
            on = (60, 200, 70)
        elif s < 11:
            on = (230, 210, 40)
        else:
            on = (230, 50, 40)
        colour = on if s < lit else (70, 74, 80)
        for y in range(1, METER_HEIGHT - 1):
            for x in range(s * width + 1, s * width + width - 1):
                rows[y][x] = (colour[0], colour[1], colour[2], 255)
    return png_bytes(METER_WIDTH, METER_HEIGHT, rows)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    os.makedirs(out, exist_ok=True)
    grey, held, faded = (226, 226, 230), (180, 180, 186), (236, 236, 238)
    ring = (120, 120, 126)
    images = {
        "record-0N": record_button(grey, (150, 30, 30), ring),
        "record-0H": record_button(held, (120, 20, 20), ring),
        "record-0D": record_button(faded, (200, 170, 170), (180, 180, 184)),
        "record-1N": record_button(grey, (250, 40, 30), ring),
        "record-1H": record_button(held, (210, 30, 20), ring),
    }
    for index in range(SEGMENTS + 1):
        images["vu%02d" % index] = meter(index)
    for name, data in images.items():
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
