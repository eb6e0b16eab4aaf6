"""Draws the pictures of velmora's dialog controls: the push button of the
dialogs (113 x 41) and the check box mark (13 x 13), each in its states.

Run: python3 resources/tools/velmora_controls_pictures.py
Writes resources/pictures/velmora-controls/*.png."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngkit import Canvas, rounded_coverage  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures", "velmora-controls")

ACCENT = (0xFF, 0xBD, 0x69, 255)  # the port field's border colour


def rgba(hex_rgb, a=255):
    return ((hex_rgb >> 16) & 0xFF, (hex_rgb >> 8) & 0xFF, hex_rgb & 0xFF, a)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))



def fill_rounded(c, x0, y0, x1, y1, r, colour_at):
    """Fills a rounded rectangle; colour_at(y) gives the colour of each row."""
    for y in range(max(0, int(y0)), min(c.height, int(y1) + 1)):
        colour = colour_at(y)
        for x in range(max(0, int(x0)), min(c.width, int(x1) + 1)):
            cov = rounded_coverage(x, y, x0, y0, x1, y1, r)
            if cov:
                c.blend(x, y, colour[:3] + (round(colour[3] * cov),))


def vertical(top, bottom, y0, y1):
    span = max(1, y1 - y0 - 1)
    return lambda y: mix(top, bottom, min(1.0, max(0.0, (y - y0) / span)))


def button(top, bottom, border, highlight, ring=None):
    w, h = 113, 41
    c = Canvas(w, h)
    fill_rounded(c, 0, 0, w, h, 4, lambda y: border)
    inset = 1
    if ring:
        # keyboard focus: an accent ring one pixel inside the border
        fill_rounded(c, 1, 1, w - 1, h - 1, 3, lambda y: ring)
        inset = 2
    fill_rounded(c, inset, inset, w - inset, h - inset, 4 - inset, vertical(top, bottom, inset, h - inset))
    if highlight:
        c.rect(4, inset, w - 4, inset + 1, highlight)
    return c


def check_box(face_top, face_bottom, border, mark):
    c = Canvas(13, 13)
    c.rect(0, 0, 13, 13, border)
    c.vgradient(1, 1, 12, 12, face_top, face_bottom)
    if mark:
        c.polygon([(2.5, 6.5), (4.0, 5.0), (5.5, 6.8), (9.2, 2.5), (10.7, 4.0), (5.5, 9.8)], mark)
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = {
        "button-normal": button(rgba(0x6E6E6E), rgba(0x484848), rgba(0x2B2B2B), rgba(0xFFFFFF, 60)),
        "button-hover": button(rgba(0x828282), rgba(0x575757), ACCENT, rgba(0xFFFFFF, 80)),
        "button-down": button(rgba(0x3A3A3A), rgba(0x4E4E4E), rgba(0x222222), None),
        "button-focused": button(rgba(0x6E6E6E), rgba(0x484848), rgba(0x2B2B2B), rgba(0xFFFFFF, 60), ACCENT),
        "button-disabled": button(rgba(0x5E5E5E), rgba(0x5A5A5A), rgba(0x474747), None),
    }
    dark = rgba(0x333333)
    for state, (top, bottom, border) in {
        "normal": (rgba(0xFFFFFF), rgba(0xDDDDDD), rgba(0x2B2B2B)),
        "hover": (rgba(0xFFFFFF), rgba(0xEEEEEE), ACCENT),
        "disabled": (rgba(0x8A8A8A), rgba(0x808080), rgba(0x474747)),
    }.items():
        pictures["check-off-" + state] = check_box(top, bottom, border, None)
        pictures["check-on-" + state] = check_box(top, bottom, border, rgba(0x5A5A5A) if state == "disabled" else dark)
    for name, canvas in pictures.items():
        canvas.save(os.path.join(OUT, name + ".png"))


if __name__ == "__main__":
    main()
