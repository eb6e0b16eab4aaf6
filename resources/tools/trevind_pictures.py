"""Draws every picture of the converter trevind: the splash artwork, the main
window's decorations, the four command buttons in their four states, the
page tab, the file list's state icons and watermark, and the folder icons of
its dialogs.

Run: python3 resources/tools/trevind_pictures.py
Writes resources/pictures/trevind/*.png."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngkit import Canvas  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures", "trevind")

WHITE = (255, 255, 255, 255)
CAPTION = (0x15, 0x42, 0x8B, 255)   # the captions' dark blue
WINDOW = (0x81, 0xA4, 0xD1, 255)    # the main window's blue
LINE = (0x8D, 0xB2, 0xE3, 255)      # the panels' line colour
GREEN = (0x3C, 0xA8, 0x3A, 255)
GREEN_DARK = (0x1F, 0x74, 0x22, 255)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))


def alpha(colour, a):
    return colour[:3] + (a,)


def fill(c, box, inside, colour_at):
    """Fills what inside(x, y) covers within box (x0, y0, x1, y1), 4x4 supersampled;
    colour_at(x, y) gives each pixel's colour."""
    x0, y0, x1, y1 = box
    for y in range(max(0, int(math.floor(y0))), min(c.height, int(math.ceil(y1)) + 1)):
        for x in range(max(0, int(math.floor(x0))), min(c.width, int(math.ceil(x1)) + 1)):
            hits = 0
            for sy in range(4):
                for sx in range(4):
                    if inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                        hits += 1
            if hits:
                col = colour_at(x, y)
                c.blend(x, y, col[:3] + (round(col[3] * hits / 16),))


def solid(colour):
    return lambda x, y: colour


def vertical(top, bottom, y0, y1):
    span = max(1.0, y1 - y0)
    return lambda x, y: mix(top, bottom, min(1.0, max(0.0, (y - y0) / span)))


def in_rounded(x0, y0, x1, y1, r):
    def inside(px, py):
        if px < x0 or px >= x1 or py < y0 or py >= y1:
            return False
        cx = min(max(px, x0 + r), x1 - r)
        cy = min(max(py, y0 + r), y1 - r)
        return (px - cx) ** 2 + (py - cy) ** 2 <= r * r
    return inside


def in_disc(cx, cy, r):
    return lambda px, py: (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def in_ring(cx, cy, r_in, r_out, a0=None, a1=None):
    """A ring, or the part of it between the angles a0 and a1 (degrees,
    counter-clockwise from the right, y pointing down on screen)."""
    def inside(px, py):
        d = (px - cx) ** 2 + (py - cy) ** 2
        if d < r_in * r_in or d > r_out * r_out:
            return False
        if a0 is None:
            return True
        a = math.degrees(math.atan2(cy - py, px - cx)) % 360
        lo, hi = a0 % 360, a1 % 360
        return lo <= a <= hi if lo <= hi else a >= lo or a <= hi
    return inside


def in_polygon(points):
    def inside(px, py):
        result = False
        n = len(points)
        for i in range(n):
            xa, ya = points[i]
            xb, yb = points[(i + 1) % n]
            if (ya > py) != (yb > py) and px < xa + (py - ya) * (xb - xa) / (yb - ya):
                result = not result
        return result
    return inside


def bbox(points, pad=1):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return (min(xs) - pad, min(ys) - pad, max(xs) + pad, max(ys) + pad)


def polygon(c, points, colour_at):
    fill(c, bbox(points), in_polygon(points), colour_at)


def disc(c, cx, cy, r, colour_at):
    fill(c, (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1), in_disc(cx, cy, r), colour_at)


def rounded(c, x0, y0, x1, y1, r, colour_at):
    fill(c, (x0, y0, x1, y1), in_rounded(x0, y0, x1, y1, r), colour_at)


def arrow_head(cx, cy, angle, size):
    """A triangle pointing along angle (degrees, screen y down), tip at (cx, cy)."""
    a = math.radians(angle)
    dx, dy = math.cos(a), -math.sin(a)
    bx, by = cx - dx * size, cy - dy * size
    nx, ny = -dy, dx
    return [(cx, cy), (bx + nx * size * 0.6, by + ny * size * 0.6), (bx - nx * size * 0.6, by - ny * size * 0.6)]


# ---- a 5 x 7 block font for the splash lettering

GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    " ": ["00000"] * 7,
}


def text_width(text, cell):
    return len(text) * 6 * cell - cell


def lettering(c, text, x, y, cell, colour):
    for i, ch in enumerate(text):
        rows = GLYPHS[ch]
        for gy, row in enumerate(rows):
            for gx, bit in enumerate(row):
                if bit == "1":
                    px = x + (i * 6 + gx) * cell
                    py = y + gy * cell
                    rounded(c, px, py, px + cell + 0.5, py + cell + 0.5, cell * 0.12, solid(colour))


# ---- the pieces

def film_sheet(c, cx, cy, w, h, body, edge):
    """A strip of film standing upright: frame, sprocket holes, two picture cells."""
    x0, y0, x1, y1 = cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2
    rounded(c, x0, y0, x1, y1, 3, solid(edge))
    rounded(c, x0 + 1.5, y0 + 1.5, x1 - 1.5, y1 - 1.5, 2, solid(body))
    hole = max(2.0, w * 0.1)
    n = 5
    for i in range(n):
        hy = y0 + 4 + i * (h - 8 - hole) / (n - 1)
        for hx in (x0 + 3, x1 - 3 - hole):
            rounded(c, hx, hy, hx + hole, hy + hole, 0.8, solid(edge))
    ix0, ix1 = x0 + 4 + hole + 2, x1 - 4 - hole - 2
    mid = (y0 + y1) / 2
    sky = vertical((0x9F, 0xD4, 0xFF, 255), (0x4C, 0x8E, 0xD8, 255), y0, mid)
    rounded(c, ix0, y0 + 5, ix1, mid - 2, 1.5, sky)
    rounded(c, ix0, mid + 2, ix1, y1 - 5, 1.5, vertical((0xB6, 0xE3, 0x8E, 255), (0x5C, 0xA8, 0x3C, 255), mid, y1))


def plus_badge(c, cx, cy, r):
    disc(c, cx, cy, r + 1.5, solid(WHITE))
    disc(c, cx, cy, r, vertical((0x6E, 0xD6, 0x5E, 255), GREEN_DARK, cy - r, cy + r))
    t = r * 0.28
    a = r * 0.62
    rounded(c, cx - a, cy - t, cx + a, cy + t, 1, solid(WHITE))
    rounded(c, cx - t, cy - a, cx + t, cy + a, 1, solid(WHITE))


def icon_add(c, cx, cy):
    film_sheet(c, cx - 6, cy - 2, 40, 56, (0xF4, 0xF7, 0xFB, 255), (0x2E, 0x3F, 0x5C, 255))
    plus_badge(c, cx + 15, cy + 17, 13)


def icon_convert(c, cx, cy):
    r_out, r_in = 29, 19
    top = vertical((0xFF, 0xC4, 0x4D, 255), (0xE8, 0x7A, 0x12, 255), cy - r_out, cy)
    bottom = vertical((0x64, 0xB5, 0xF6, 255), (0x1E, 0x5F, 0xB8, 255), cy, cy + r_out)
    box = (cx - r_out - 1, cy - r_out - 1, cx + r_out + 1, cy + r_out + 1)
    fill(c, box, in_ring(cx, cy, r_in, r_out, 20, 160), top)
    fill(c, box, in_ring(cx, cy, r_in, r_out, 200, 340), bottom)
    mid = (r_in + r_out) / 2
    # arrow heads at the clockwise ends of both halves
    ax, ay = cx + mid * math.cos(math.radians(20)), cy - mid * math.sin(math.radians(20))
    polygon(c, [(ax - 10, ay - 4), (ax + 10, ay - 4), (ax, ay + 11)], solid((0xE8, 0x7A, 0x12, 255)))
    bx, by = cx - mid * math.cos(math.radians(20)), cy + mid * math.sin(math.radians(20))
    polygon(c, [(bx - 10, by + 4), (bx + 10, by + 4), (bx, by - 11)], solid((0x1E, 0x5F, 0xB8, 255)))
    film_sheet(c, cx, cy, 18, 24, (0xF4, 0xF7, 0xFB, 255), (0x2E, 0x3F, 0x5C, 255))


def icon_stop(c, cx, cy):
    r = 28
    pts = [(cx + r * math.cos(math.radians(22.5 + 45 * i)), cy + r * math.sin(math.radians(22.5 + 45 * i)))
           for i in range(8)]
    polygon(c, pts, solid((0x8E, 0x12, 0x12, 255)))
    r2 = r - 3
    pts2 = [(cx + r2 * math.cos(math.radians(22.5 + 45 * i)), cy + r2 * math.sin(math.radians(22.5 + 45 * i)))
            for i in range(8)]
    polygon(c, pts2, vertical((0xF2, 0x5C, 0x54, 255), (0xC6, 0x1E, 0x1E, 255), cy - r2, cy + r2))
    rounded(c, cx - 10, cy - 10, cx + 10, cy + 10, 2.5, solid(WHITE))


def icon_support(c, cx, cy):
    r_out, r_in = 28, 15
    box = (cx - r_out - 1, cy - r_out - 1, cx + r_out + 1, cy + r_out + 1)
    fill(c, box, in_ring(cx, cy, r_out, r_out + 1.2), solid((0x2E, 0x3F, 0x5C, 220)))
    fill(c, box, in_ring(cx, cy, r_in, r_out), solid((0xFA, 0xFA, 0xFA, 255)))
    red = solid((0xE0, 0x3A, 0x2E, 255))
    for a in (20, 110, 200, 290):
        fill(c, box, in_ring(cx, cy, r_in, r_out, a, a + 50), red)
    fill(c, box, in_ring(cx, cy, r_in - 1.2, r_in), solid((0x2E, 0x3F, 0x5C, 255)))


def tile(c, face_top, face_bottom, border):
    rounded(c, 2, 2, 110, 99, 9, solid(border))
    rounded(c, 3, 3, 109, 98, 8, vertical(face_top, face_bottom, 3, 98))


def greyed(c, amount=0.55):
    """The disabled look: grey and faint."""
    for i, p in enumerate(c.px):
        g = round(0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2])
        g = round(g * 0.6 + 0x9A * 0.4)
        c.px[i] = [g, g, g, round(p[3] * amount)]


def command_button(icon, state):
    c = Canvas(112, 101)
    if state == "hover":
        tile(c, (255, 255, 255, 90), (255, 255, 255, 30), (255, 255, 255, 150))
    elif state == "down":
        tile(c, (0x15, 0x42, 0x8B, 60), (255, 255, 255, 40), (0x15, 0x42, 0x8B, 130))
    icon(c, 56, 42 if state != "down" else 43)
    if state == "disabled":
        greyed(c)
    return c


def tab(state):
    c = Canvas(66, 29)
    border = LINE
    faces = {
        "normal": ((0xFF, 0xFF, 0xFF, 255), (0xE6, 0xF0, 0xFF, 255)),
        "hover": ((0xFF, 0xFF, 0xFF, 255), (0xFF, 0xF4, 0xD8, 255)),
        "down": ((0xDE, 0xEB, 0xFF, 255), (0xFF, 0xFF, 0xFF, 255)),
    }[state]
    fill(c, (0, 0, 66, 29), lambda px, py: in_rounded(0, 0, 66, 40, 6)(px, py), solid(border))
    fill(c, (1, 1, 65, 29), lambda px, py: in_rounded(1, 1, 65, 40, 5)(px, py), vertical(faces[0], faces[1], 1, 29))
    if state == "hover":
        c.rect(4, 1, 62, 3, (0xFF, 0xB8, 0x3C, 255))
    return c


def state_icon(kind):
    c = Canvas(16, 16)
    disc(c, 8, 8, 7.6, solid(GREEN_DARK))
    disc(c, 8, 8, 6.6, vertical((0x7C, 0xDA, 0x6A, 255), (0x2E, 0x96, 0x2C, 255), 1.5, 14.5))
    if kind == "minus":
        c.rect(4, 7, 12, 9, WHITE)
        return c
    shaft = {"down": (7, 3.5, 9, 8.5), "right": (3.5, 7, 8.5, 9), "up": (7, 7.5, 9, 12.5)}[kind]
    fill(c, shaft, in_rounded(*shaft, 0.01), solid(WHITE))
    head = {
        "down": [(4, 8), (12, 8), (8, 12.6)],
        "right": [(8, 4), (8, 12), (12.6, 8)],
        "up": [(4, 8), (12, 8), (8, 3.4)],
    }[kind]
    polygon(c, head, solid(WHITE))
    return c


def watermark():
    c = Canvas(256, 256)
    ink = (0x79, 0x79, 0x93, 26)
    cx, cy = 150, 150
    box = (cx - 96, cy - 96, cx + 96, cy + 96)
    fill(c, box, in_ring(cx, cy, 80, 95), solid(ink))
    fill(c, box, in_ring(cx, cy, 0, 16), solid(ink))
    for i in range(6):
        a = math.radians(90 + 60 * i)
        disc(c, cx + 48 * math.cos(a), cy - 48 * math.sin(a), 20, solid(ink))
    return c


def folder(size, back, front, tab_colour):
    c = Canvas(size, size)
    s = size / 32.0
    rounded(c, 2 * s, 5 * s, 14 * s, 11 * s, 1.5 * s, solid(tab_colour))
    rounded(c, 2 * s, 8 * s, 30 * s, 27 * s, 2 * s, solid(back))
    polygon(c, [(2 * s, 27 * s), (5.5 * s, 13 * s), (31 * s, 13 * s), (28 * s, 27 * s)],
            vertical(front[0], front[1], 13 * s, 27 * s))
    return c


def curve():
    """The soft swoosh behind the window's top left corner."""
    c = Canvas(400, 200)

    def edge(px):
        return 200 * (1 - (px / 400.0)) ** 1.6

    inside = lambda px, py: py < edge(px)
    top = (255, 255, 255, 70)
    fill(c, (0, 0, 400, 200), inside, lambda x, y: alpha(top, round(70 * (1 - y / 200.0) ** 0.7)))
    band = lambda px, py: edge(px) - 3 <= py < edge(px)
    fill(c, (0, 0, 400, 200), band, solid((255, 255, 255, 110)))
    return c


def strip():
    c = Canvas(6, 21)
    c.vgradient(0, 0, 6, 21, (0x5E, 0x82, 0xB8, 255), (0x3A, 0x5A, 0x8E, 255))
    c.rect(0, 0, 6, 1, (0xB8, 0xCF, 0xEE, 255))
    return c


def grip():
    c = Canvas(11, 11)
    for gx, gy in ((8, 0), (4, 4), (8, 4), (0, 8), (4, 8), (8, 8)):
        c.rect(gx + 1, gy + 1, gx + 3, gy + 3, (0x2A, 0x44, 0x70, 160))
        c.rect(gx, gy, gx + 2, gy + 2, (0xFF, 0xFF, 0xFF, 220))
    return c


def splash():
    w, h = 570, 330
    c = Canvas(w, h)
    c.vgradient(0, 0, w, h, (0x2B, 0x58, 0x9E, 255), (0x0E, 0x24, 0x4A, 255))
    # a lighter sweep across the middle
    sweep = lambda px, py: abs(py - (70 + px * 0.32)) < 55
    fill(c, (0, 0, w, h), sweep, solid((255, 255, 255, 18)))
    # film strip running across the lower part
    strip_y0, strip_y1 = 205, 265
    c.rect(0, strip_y0, w, strip_y1, (0x10, 0x14, 0x1C, 235))
    for x in range(6, w, 22):
        c.rect(x, strip_y0 + 5, x + 11, strip_y0 + 12, (0xDD, 0xE6, 0xF2, 200))
        c.rect(x, strip_y1 - 12, x + 11, strip_y1 - 5, (0xDD, 0xE6, 0xF2, 200))
    for i, x in enumerate(range(14, w, 92)):
        top = (0x9F, 0xD4, 0xFF, 230) if i % 2 else (0xFF, 0xD0, 0x7A, 230)
        c.vgradient(x, strip_y0 + 16, x + 74, strip_y1 - 16, top, (0x3C, 0x6C, 0xB0, 230))
    # the conversion arrow
    polygon(c, [(380, 120), (470, 120), (470, 98), (520, 140), (470, 182), (470, 160), (380, 160)],
            vertical((0xFF, 0xC4, 0x4D, 255), (0xE8, 0x7A, 0x12, 255), 98, 182))
    # the lettering
    lettering(c, "TARNWICK", 36, 40, 6, WHITE)
    lettering(c, "MORVANE", 36, 96, 6, (0xFF, 0xC4, 0x4D, 255))
    lettering(c, "VIDEO CONVERTER", 38, 160, 2, (0xDD, 0xE6, 0xF2, 255))
    lettering(c, "FOR VELMORA", 38, 290, 3, (0xDD, 0xE6, 0xF2, 255))
    # a thin frame
    c.rect(0, 0, w, 1, (255, 255, 255, 90))
    c.rect(0, h - 1, w, h, (0, 0, 0, 120))
    c.rect(0, 0, 1, h, (255, 255, 255, 60))
    c.rect(w - 1, 0, w, h, (0, 0, 0, 120))
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = {
        "splash": splash(),
        "curve": curve(),
        "strip": strip(),
        "grip": grip(),
        "watermark": watermark(),
        "folder32": folder(32, (0x2E, 0x8B, 0x2E, 255), ((0x8C, 0xDB, 0x72, 255), (0x3F, 0xA8, 0x3A, 255)),
                           (0x24, 0x6E, 0x24, 255)),
        "folder16": folder(16, (0x1E, 0x5F, 0xB8, 255), ((0x8C, 0xC4, 0xF6, 255), (0x3C, 0x86, 0xDC, 255)),
                           (0x17, 0x4A, 0x90, 255)),
    }
    for name, kind in (("waiting", "down"), ("converting", "right"), ("done", "up"), ("failed", "minus")):
        pictures["state-" + name] = state_icon(kind)
    for state in ("normal", "hover", "down"):
        pictures["tab-" + state] = tab(state)
    icons = {"add": icon_add, "convert": icon_convert, "stop": icon_stop, "support": icon_support}
    for name, icon in icons.items():
        for state in ("normal", "hover", "down", "disabled"):
            pictures["%s-%s" % (name, state)] = command_button(icon, state)
    for name, canvas in pictures.items():
        canvas.save(os.path.join(OUT, name + ".png"))


if __name__ == "__main__":
    main()
