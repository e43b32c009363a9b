#!/usr/bin/env python3
"""Draws the scrubber bar's named images and writes them as PNG files into
the main bundle's resources (timeline/resources): the bar's end and middle
in the blue and graphite themes, the stretch without video, the marked
range's band, the clip boundaries and the two range markers (plain and
selected). The play head's pictures (PlayHead, PlayHeadSelected-<theme>)
are the timeline's own, drawn by make_timeline_artwork.py. The bar is 12
points high, the marker strip under it 8. Standard library only.

    python3 timeline/artwork/make_scrubber_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "artwork"))
from make_artwork import add_gloss, draw_pill, png_bytes  # noqa: E402

BAR_HEIGHT = 12
MARKER_WIDTH, MARKER_HEIGHT = 7, 8

BAR_LOOKS = {
    "Blue": ((214, 226, 244), (150, 172, 210), (70, 88, 124)),
    "Graphite": ((222, 224, 228), (168, 172, 180), (84, 88, 96)),
}
NO_VIDEO_LOOK = ((120, 120, 126), (84, 84, 90), (50, 50, 56))
SELECTION_LOOK = ((150, 200, 255), (60, 130, 230), (24, 70, 160))
SELECTED = {"Blue": (40, 110, 230), "Graphite": (100, 112, 130)}


def pill_piece(width, look, cut_left, cut_right):
    return add_gloss(draw_pill(width + (12 if cut_left or cut_right else 0), BAR_HEIGHT, *look,
                               cut_left=cut_left, cut_right=cut_right))


def crop(rows, left, width):
    return [row[left:left + width] for row in rows]


def end_piece(look):
    # The left end; the bar draws it at the right end too.
    return crop(pill_piece(6, look, False, True), 0, 6)


def middle_piece(look):
    return crop(pill_piece(4, look, True, True), 6, 4)


def boundary(colour):
    rows = [[(0, 0, 0, 0)] * 2 for _ in range(BAR_HEIGHT)]
    for y in range(2, BAR_HEIGHT - 2):
        rows[y] = [colour + (255,), (255, 255, 255, 140)]
    return rows


def marker(colour, pointing_left):
    """A flag hanging from the bar: a vertical edge at the marker's frame
    and a triangle towards the range."""
    rows = []
    for y in range(MARKER_HEIGHT):
        row = []
        reach = MARKER_WIDTH - y * MARKER_WIDTH // MARKER_HEIGHT
        for x in range(MARKER_WIDTH):
            d = (MARKER_WIDTH - 1 - x) if pointing_left else x
            row.append(colour + (255,) if d < max(1, reach) else (0, 0, 0, 0))
        rows.append(row)
    return rows


def artwork():
    images = {}
    for theme, look in BAR_LOOKS.items():
        images["ScrubberBarLeft-" + theme] = (6, BAR_HEIGHT, end_piece(look))
        images["ScrubberBarCenter-" + theme] = (4, BAR_HEIGHT, middle_piece(look))
        images["ScrubberClipBoundary-" + theme] = (2, BAR_HEIGHT, boundary((60, 60, 70)))
        images["ScrubberSelectionMarkerLeftSelected-" + theme] = (MARKER_WIDTH, MARKER_HEIGHT,
                                                                  marker(SELECTED[theme], True))
        images["ScrubberSelectionMarkerRightSelected-" + theme] = (MARKER_WIDTH, MARKER_HEIGHT,
                                                                   marker(SELECTED[theme], False))
    images["ScrubberBarNoVideoLeft"] = (6, BAR_HEIGHT, end_piece(NO_VIDEO_LOOK))
    images["ScrubberBarNoVideoCenter"] = (4, BAR_HEIGHT, middle_piece(NO_VIDEO_LOOK))
    images["ScrubberBarSelectionLeft"] = (3, BAR_HEIGHT, crop(pill_piece(3, SELECTION_LOOK, False, True), 0, 3))
    images["ScrubberBarSelectionCenter"] = (4, BAR_HEIGHT, middle_piece(SELECTION_LOOK))
    images["ScrubberBarSelectionRight"] = (3, BAR_HEIGHT, crop(pill_piece(3, SELECTION_LOOK, True, False), 12, 3))
    images["ScrubberClipBoundarySelected"] = (2, BAR_HEIGHT, boundary((20, 70, 200)))
    images["ScrubberSelectionMarkerLeft"] = (MARKER_WIDTH, MARKER_HEIGHT, marker((70, 70, 80), True))
    images["ScrubberSelectionMarkerRight"] = (MARKER_WIDTH, MARKER_HEIGHT, marker((70, 70, 80), False))
    return images


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    for name, (width, height, rows) in sorted(artwork().items()):
        assert all(len(row) == width for row in rows) and len(rows) == height, name
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(png_bytes(width, height, rows))


if __name__ == "__main__":
    main()
