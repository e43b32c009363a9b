#!/usr/bin/env python3
"""Draws the pictures of the marks shown in the timeline's time bar and in
the chapter list: "ChapterMarker" (an amber pennant) and "Bookmark" (a blue
tag pointing down at its frame). Both are 9 x 9 points; the overlays put a
picture's column 4 on the marked frame and its bottom 3 points below the
top of the time bar. Standard library only.

    python3 timeline/artwork/make_marker_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "artwork"))
from make_artwork import png_bytes  # noqa: E402

SIZE = 9


def shape(inside, fill, rim):
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if not inside(x, y):
                row.append((0, 0, 0, 0))
            elif not (inside(x - 1, y) and inside(x + 1, y) and inside(x, y - 1) and inside(x, y + 1)):
                row.append(rim + (255,))
            else:
                row.append(fill + (255,))
        rows.append(row)
    return rows


def chapter(x, y):
    # A pole on column 4 with a pennant to its right, over the upper part.
    if not (0 <= x < SIZE and 0 <= y < SIZE):
        return False
    if x == 4:
        return True
    return 4 <= x <= 8 and y <= 5 and abs(y - 2.5) <= (8 - x) * 0.7 + 0.6


def bookmark(x, y):
    # A tag whose point at the bottom sits on column 4.
    if not (0 <= x < SIZE and 0 <= y < SIZE):
        return False
    if y <= 4:
        return 1 <= x <= 7
    return abs(x - 4) <= 8 - y - 0.5 + 0.5 * (y == 8)


def artwork():
    return {
        "ChapterMarker": shape(chapter, (250, 176, 40), (150, 90, 10)),
        "Bookmark": shape(bookmark, (90, 150, 240), (30, 70, 150)),
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, rows in sorted(artwork().items()):
        assert len(rows) == SIZE and all(len(row) == SIZE for row in rows), name
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
