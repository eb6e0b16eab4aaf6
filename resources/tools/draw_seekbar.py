"""Draws the player's seek-bar pictures into resources/pictures/player/:
the track and its two end caps (44 x 10) and the pointer, normal and pressed
(23 x 11). The bar sits on the black control strip under the picture.

Run: python3 resources/tools/draw_seekbar.py
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngkit import Canvas, rounded_coverage  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures", "player")

BLACK = (0, 0, 0, 255)
GROOVE_TOP, GROOVE_BOTTOM = 2, 8          # rows [2, 8) hold the groove
GROOVE_EDGE = (20, 20, 20, 255)           # top line: the groove's shadow
GROOVE_FILL = ((64, 64, 64, 255), (44, 44, 44, 255))
GROOVE_LIGHT = (96, 96, 96, 255)          # bottom line: catches the light
CAP_RADIUS = 3.0


def lerp(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))



def track(width=44, height=10):
    c = Canvas(width, height)
    for x in range(width):
        c.set(x, GROOVE_TOP, GROOVE_EDGE)
        for y in range(GROOVE_TOP + 1, GROOVE_BOTTOM - 1):
            t = (y - GROOVE_TOP - 1) / max(1, GROOVE_BOTTOM - GROOVE_TOP - 3)
            c.set(x, y, lerp(GROOVE_FILL[0], GROOVE_FILL[1], t))
        c.set(x, GROOVE_BOTTOM - 1, GROOVE_LIGHT)
    return c


def cap(left):
    """The track with one rounded end. The caps are drawn over the stretched
    track, so what lies outside the rounding is covered in the strip's black
    instead of being left transparent."""
    c = track()
    w = c.width
    for y in range(GROOVE_TOP, GROOVE_BOTTOM):
        for x in range(w):
            if left:
                inside = rounded_coverage(x, y, 0, GROOVE_TOP, w + 8, GROOVE_BOTTOM, CAP_RADIUS)
            else:
                inside = rounded_coverage(x, y, -8, GROOVE_TOP, w, GROOVE_BOTTOM, CAP_RADIUS)
            if inside < 1:
                c.blend(x, y, BLACK[:3] + (round(255 * (1 - inside)),))
    return c


def pointer(top, bottom, outline, grip):
    w, h = 23, 11
    c = Canvas(w, h)
    for y in range(h):
        colour = lerp(top, bottom, y / (h - 1))
        for x in range(w):
            outer = rounded_coverage(x, y, 0, 0, w, h, 5.5)
            inner = rounded_coverage(x, y, 1, 1, w - 1, h - 1, 4.5)
            if outer > 0:
                c.blend(x, y, outline[:3] + (round(outline[3] * outer),))
            if inner > 0:
                c.blend(x, y, colour[:3] + (round(colour[3] * inner),))
    # Three short grip lines in the middle.
    for gx in (9, 11, 13):
        for gy in range(3, 8):
            c.blend(gx, gy, grip)
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    track().save(os.path.join(OUT, "seekbar_track.png"))
    cap(True).save(os.path.join(OUT, "seekbar_left.png"))
    cap(False).save(os.path.join(OUT, "seekbar_right.png"))
    pointer((236, 236, 236, 255), (150, 150, 150, 255), (16, 16, 16, 255),
            (90, 90, 90, 200)).save(os.path.join(OUT, "seekbar_pointer.png"))
    # Pressed: the programs' light-blue accent.
    pointer((150, 220, 248, 255), (46, 176, 228, 255), (10, 40, 60, 255),
            (20, 90, 130, 200)).save(os.path.join(OUT, "seekbar_pointer_down.png"))


if __name__ == "__main__":
    main()
