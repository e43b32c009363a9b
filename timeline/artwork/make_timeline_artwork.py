#!/usr/bin/env python3
"""Draws the named images of the clip viewer and the timeline's video track
and writes them as PNG files into the main bundle's resources
(timeline/resources): the slide backings of a clip in the clip viewer for a
4:3 and a 16:9 picture (normal, selected in each theme, and the empty slot),
the badges of a slide, the three pieces of a clip's timeline bar with its
cut edge, the audio push pin, the audio clip backings and the audio rows'
pieces (their row, its end cap and the drop marker), the transition widget's pieces in the clip
viewer ("transClip-...") and the timeline ("transTime-...") and its arrows,
the handles of a clip's volume envelope ("VolumeMarker-...") and the play
head's handle ("PlayHead", "PlayHeadSelected-Blue", "-Graphite"), the clip
volume button ("clipvolume_popup-N-..." and "-P-..." per theme) and the
four trimming cursors ("TrimLeftSide-..." and "TrimRightSide-...").
Standard library only.

    python3 timeline/artwork/make_timeline_artwork.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shell", "artwork"))
from make_artwork import add_gloss, draw_pill, png_bytes  # noqa: E402

# A slide: the thumbnail (80 x 60 for 4:3, 107 x 60 for 16:9) sits 3 points
# in from the sides and 17 up from the bottom, under the duration line.
SLIDE_HEIGHT = 96
SLIDE_WIDTHS = {"4x3": 86, "16x9": 113}
SLIDE_LOOKS = {
    "N": ((236, 236, 238), (206, 206, 212), (128, 128, 136)),
    "H-blue": ((176, 206, 246), (104, 150, 222), (40, 84, 170)),
    "H-graphite": ((214, 218, 226), (160, 168, 182), (90, 98, 112)),
}
EMPTY_LOOK = ((0, 0, 0), (0, 0, 0), (150, 150, 156))

# The timeline row is 33 points high; its bar's caps are 4 wide.
ROW_HEIGHT = 33
BAR_LOOKS = {
    "N": ((150, 176, 220), (96, 126, 184), (52, 72, 118)),
    "H": ((196, 220, 252), (120, 166, 236), (40, 84, 170)),
}

# The voice and music rows are 40 points high; an audio clip's backing is
# purple, its caps 4 wide, the cut edge of a cropped side 2 wide.
AUDIO_ROW_HEIGHT = 40
AUDIO_LOOKS = {
    "N": ((200, 176, 226), (150, 112, 196), (86, 52, 128)),
    "H": ((226, 204, 250), (176, 130, 236), (90, 40, 170)),
}

TRANS_CLIP_HEIGHT = 40
TRANS_TIME_HEIGHT = ROW_HEIGHT
TRANS_LOOKS = {
    "N": ((250, 250, 250), (200, 200, 206), (110, 110, 118)),
    "H-blue": ((170, 204, 250), (70, 130, 220), (30, 70, 150)),
    "H-graphite": ((210, 214, 222), (140, 150, 166), (80, 88, 100)),
}
# Widths of the pieces: the tabs reach 11 and 12 points over the clips
# around a transition in the clip viewer, 7 and 8 (+1 each side) on the
# timeline; a cap closes the widget at a clip's start or end.
TRANS_WIDTHS = {
    "transClip": {"leftTab": 11, "rightTab": 12, "leftCap": 6, "rightCap": 6, "fill": 4},
    "transTime": {"leftTab": 8, "rightTab": 9, "leftCap": 5, "rightCap": 5, "fill": 4},
}

BADGE_SIZE = (12, 10)
BADGE_COLOURS = {
    "effect": (150, 70, 200),
    "title": (40, 120, 210),
    "panzoom": (220, 140, 30),
    "photo": (60, 160, 80),
    "fastforward": (200, 50, 50),
    "slowforward": (60, 100, 200),
    "fastreverse": (200, 90, 30),
    "slowreverse": (90, 60, 180),
}


def blank(width, height):
    return [[(0, 0, 0, 0) for _ in range(width)] for _ in range(height)]


def put(rows, x, y, colour, alpha=255):
    if 0 <= y < len(rows) and 0 <= x < len(rows[0]):
        rows[y][x] = tuple(colour) + (alpha,)


def slide(width, look):
    rows = add_gloss(draw_pill(width, SLIDE_HEIGHT, *look, radius=6), 0.15)
    # The thumbnail well: dark, where the picture goes (rows from the top).
    well_top = SLIDE_HEIGHT - 17 - 60
    for y in range(well_top - 1, SLIDE_HEIGHT - 16):
        for x in range(2, width - 2):
            put(rows, x, y, (40, 40, 44))
    return rows


def empty_slot(width):
    rows = blank(width, SLIDE_HEIGHT)
    rim = EMPTY_LOOK[2]
    for x in range(2, width - 2):
        if (x // 3) % 2 == 0:
            put(rows, x, 1, rim)
            put(rows, x, SLIDE_HEIGHT - 2, rim)
    for y in range(2, SLIDE_HEIGHT - 2):
        if (y // 3) % 2 == 0:
            put(rows, 1, y, rim)
            put(rows, width - 2, y, rim)
    return rows


def bar_piece(width, look, left, right):
    return draw_pill(width, ROW_HEIGHT, *look, radius=3, cut_left=not left, cut_right=not right)


def cut_edge():
    rows = blank(2, ROW_HEIGHT)
    for y in range(ROW_HEIGHT):
        put(rows, 0, y, (30, 30, 34))
        put(rows, 1, y, (230, 230, 236))
    return rows


def audio_piece(width, look, left, right):
    return draw_pill(width, AUDIO_ROW_HEIGHT, *look, radius=3, cut_left=not left, cut_right=not right)


def audio_cut_edge():
    rows = blank(2, AUDIO_ROW_HEIGHT)
    for y in range(AUDIO_ROW_HEIGHT):
        put(rows, 0, y, (30, 30, 34))
        put(rows, 1, y, (236, 230, 240))
    return rows


def audio_row_piece(colour, width):
    rows = blank(width, AUDIO_ROW_HEIGHT)
    for y in range(AUDIO_ROW_HEIGHT):
        for x in range(width):
            put(rows, x, y, colour)
    return rows


def trans_piece(base, piece, look):
    height = TRANS_CLIP_HEIGHT if base == "transClip" else TRANS_TIME_HEIGHT
    width = TRANS_WIDTHS[base][piece]
    rounded_left = piece in ("leftTab", "leftCap")
    rounded_right = piece in ("rightTab", "rightCap")
    return draw_pill(width, height, *look, radius=4 if piece.endswith("Cap") else 3,
                     cut_left=not rounded_left, cut_right=not rounded_right)


def tiny_cap():
    rows = blank(2, TRANS_TIME_HEIGHT)
    for y in range(TRANS_TIME_HEIGHT):
        put(rows, 0, y, TRANS_LOOKS["N"][2])
        put(rows, 1, y, TRANS_LOOKS["N"][1])
    return rows


def arrow(direction):
    width, height = 16, 9
    rows = blank(width, height)
    colour = (30, 30, 36)
    mid = height // 2
    for x in range(2, width - 2):
        put(rows, x, mid, colour)
    for i in range(4):
        if direction in ("left", "both"):
            put(rows, 2 + i, mid - i, colour)
            put(rows, 2 + i, mid + i, colour)
        if direction in ("right", "both"):
            put(rows, width - 3 - i, mid - i, colour)
            put(rows, width - 3 - i, mid + i, colour)
    return rows


def badge(colour):
    width, height = BADGE_SIZE
    return draw_pill(width, height, tuple(min(255, c + 60) for c in colour), colour,
                     tuple(max(0, c - 60) for c in colour), radius=3)


def push_pin():
    rows = blank(7, 10)
    head, needle = (220, 40, 40), (90, 90, 96)
    for y in range(4):
        for x in range(1, 6):
            put(rows, x, y, head)
    for y in range(4, 10):
        put(rows, 3, y, needle)
    return rows


# A volume envelope's handle: a 7-point diamond centred on the marker,
# ringed so that it shows on the line and on the thumbnails under it.
MARKER_LOOKS = {
    "Normal": ((255, 255, 255), (65, 22, 97)),
    "Selected": ((250, 210, 60), (120, 70, 0)),
    "RampStart": ((190, 190, 200), (65, 22, 97)),
}


def volume_marker(fill, ring):
    rows = blank(7, 7)
    for y in range(7):
        for x in range(7):
            d = abs(x - 3) + abs(y - 3)
            if d <= 2:
                put(rows, x, y, fill)
            elif d == 3:
                put(rows, x, y, ring)
    return rows


# The play head's handle: 21 x 14, a tab that narrows to a point over the
# line, which runs down from 2 points above its lower edge at x 10.
PLAY_HEAD_LOOKS = {
    "PlayHead": ((112, 112, 120), (40, 40, 44)),
    "PlayHeadSelected-Blue": ((70, 130, 230), (20, 50, 130)),
    "PlayHeadSelected-Graphite": ((130, 140, 156), (50, 56, 66)),
}


def play_head(fill, ring):
    width, height = 21, 14
    rows = blank(width, height)
    for y in range(height):
        # Rows from the top: a full tab for 8 rows, then a point.
        half = 10 if y < 8 else max(0, 10 - (y - 7) * 2)
        for x in range(10 - half, 11 + half):
            edge = x in (10 - half, 10 + half) or y == 0
            put(rows, x, y, ring if edge else fill)
    return rows


# The clip volume button: 22 x 22, a rounded square with a loudspeaker and
# two sound waves; pressed, it is darker.
VOLUME_BUTTON_LOOKS = {
    "blue": {"N": ((226, 232, 244), (70, 110, 190)), "P": ((150, 176, 222), (30, 60, 130))},
    "graphite": {"N": ((230, 232, 236), (96, 104, 118)), "P": ((170, 176, 188), (50, 56, 66))},
}


def volume_button(face, ink):
    size = 22
    rows = blank(size, size)
    for y in range(size):
        for x in range(size):
            corner = min(x, size - 1 - x) + min(y, size - 1 - y)
            if corner >= 2:
                edge = x in (0, size - 1) or y in (0, size - 1) or corner == 2
                put(rows, x, y, ink if edge else face)
    # The speaker: a box and a cone widening to the right.
    for y in range(9, 13):
        for x in range(5, 8):
            put(rows, x, y, ink)
    for x in range(8, 12):
        spread = x - 6
        for y in range(11 - spread, 11 + spread):
            put(rows, x, y, ink)
    # The waves: arcs right of the cone.
    for radius in (3, 6):
        for y in range(11 - radius, 11 + radius):
            dy = y - 10.5
            x = 11 + int(round((radius * radius - dy * dy) ** 0.5)) if radius * radius >= dy * dy else None
            if x is not None and x < size - 2:
                put(rows, x, y, ink)
    return rows


def trim_cursor(left_side, both):
    """A 16 x 16 trimming cursor: the clip's edge as a bar at x = 7 (the
    hot spot) with an arrow pointing into the clip, and one pointing out of
    it when the edge can move both ways. Black with a white outline."""
    rows = blank(16, 16)
    black, white = (0, 0, 0), (255, 255, 255)
    inward = 1 if left_side else -1
    directions = (inward, -inward) if both else (inward,)
    shapes = [(7, y) for y in range(2, 14)]
    for d in directions:
        tip = 7 + d * 6
        shapes += [(7 + d * i, 7) for i in range(1, 7)]
        shapes += [(tip - d * k, 7 + k) for k in range(1, 4)] + [(tip - d * k, 7 - k) for k in range(1, 4)]
    for x, y in shapes:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if rows[y + dy][x + dx][3] == 0:
                    put(rows, x + dx, y + dy, white)
    for x, y in shapes:
        put(rows, x, y, black)
    return rows


def artwork():
    images = {}
    for aspect, width in SLIDE_WIDTHS.items():
        for state, look in SLIDE_LOOKS.items():
            images["clip_%s-%s" % (aspect, state)] = (width, SLIDE_HEIGHT, slide(width, look))
        images["clip_%s-empty" % aspect] = (width, SLIDE_HEIGHT, empty_slot(width))
    for name, colour in BADGE_COLOURS.items():
        images["clip_badge-" + name] = BADGE_SIZE + (badge(colour),)
    for state, look in BAR_LOOKS.items():
        images["video_L-" + state] = (4, ROW_HEIGHT, bar_piece(4, look, True, False))
        images["video_M-" + state] = (4, ROW_HEIGHT, bar_piece(4, look, False, False))
        images["video_R-" + state] = (4, ROW_HEIGHT, bar_piece(4, look, False, True))
    images["video_LandR_trim-NH"] = (2, ROW_HEIGHT, cut_edge())
    images["PushPin"] = (7, 10, push_pin())
    for state, look in AUDIO_LOOKS.items():
        images["audio-purple_L-" + state] = (4, AUDIO_ROW_HEIGHT, audio_piece(4, look, True, False))
        images["audio-purple_M-" + state] = (4, AUDIO_ROW_HEIGHT, audio_piece(4, look, False, False))
        images["audio-purple_R-" + state] = (4, AUDIO_ROW_HEIGHT, audio_piece(4, look, False, True))
    images["audio_LandR_trim-NH"] = (2, AUDIO_ROW_HEIGHT, audio_cut_edge())
    images["AudioTrack1-Normal-Center"] = (4, AUDIO_ROW_HEIGHT, audio_row_piece((184, 184, 190), 4))
    images["AudioTrack1-DraggingNew"] = (3, AUDIO_ROW_HEIGHT, audio_row_piece((40, 90, 220), 3))
    images["AudioTrack-EndCap"] = (1, AUDIO_ROW_HEIGHT, audio_row_piece((20, 50, 160), 1))
    for base in ("transClip", "transTime"):
        states = ("N", "H-blue", "H-graphite") if base == "transClip" else ("N", "H-blue")
        height = TRANS_CLIP_HEIGHT if base == "transClip" else TRANS_TIME_HEIGHT
        for piece, width in TRANS_WIDTHS[base].items():
            for state in states:
                images["%s-%s-%s" % (base, piece, state)] = (width, height,
                                                             trans_piece(base, piece, TRANS_LOOKS[state]))
    for side in ("Left", "Right"):
        images["Trim%sSide-BothDirections" % side] = (16, 16, trim_cursor(side == "Left", True))
        images["Trim%sSide-OneDirection" % side] = (16, 16, trim_cursor(side == "Left", False))
    images["transTime-tinyCap"] = (2, TRANS_TIME_HEIGHT, tiny_cap())
    for direction in ("both", "left", "right"):
        images["trans-arrow-" + direction] = (16, 9, arrow(direction))
    for state, (fill, ring) in MARKER_LOOKS.items():
        images["VolumeMarker-" + state] = (7, 7, volume_marker(fill, ring))
    for name, (fill, ring) in PLAY_HEAD_LOOKS.items():
        images[name] = (21, 14, play_head(fill, ring))
    for theme, looks in VOLUME_BUTTON_LOOKS.items():
        for state, (face, ink) in looks.items():
            images["clipvolume_popup-%s-%s" % (state, theme)] = (22, 22, volume_button(face, ink))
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
