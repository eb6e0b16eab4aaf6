"""Draws the pictures of velmora's main window: the toolbar and status
pictures, the tray icons, the splash and about artwork, the library header
strip and tree watermark, the information-pane frame and the player control bar with its
buttons.

Run: python3 resources/tools/velmora_shell_pictures.py
Writes resources/pictures/shell/*.png."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngkit import Canvas, rounded_coverage  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures", "shell")

WHITE = (255, 255, 255, 255)
DARK = (0x46, 0x46, 0x46, 255)
GREY = (0x53, 0x53, 0x53, 255)
BLUE = (0x2E, 0x7D, 0xD6, 255)
ORANGE = (0xF0, 0x9A, 0x24, 255)
GREEN = (0x2F, 0xB3, 0x3C, 255)
RED = (0xD8, 0x2E, 0x2E, 255)
YELLOW = (0xF5, 0xD0, 0x2A, 255)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(4))


def rounded(c, x0, y0, x1, y1, r, colour):
    for y in range(max(0, int(y0)), min(c.height, int(math.ceil(y1)))):
        for x in range(max(0, int(x0)), min(c.width, int(math.ceil(x1)))):
            k = rounded_coverage(x, y, x0, y0, x1, y1, r)
            if k:
                c.blend(x, y, colour[:3] + (round(colour[3] * k),))


def frame(c, x0, y0, x1, y1, colour):
    c.rect(x0, y0, x1, y0 + 1, colour)
    c.rect(x0, y1 - 1, x1, y1, colour)
    c.rect(x0, y0, x0 + 1, y1, colour)
    c.rect(x1 - 1, y0, x1, y1, colour)


def thick_line(c, x0, y0, x1, y1, w, colour):
    dx, dy = x1 - x0, y1 - y0
    n = math.hypot(dx, dy) or 1
    ox, oy = -dy / n * w / 2, dx / n * w / 2
    c.polygon([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)], colour)


# ---- 16 x 16 pictures

def icon_page():
    c = Canvas(16, 16)
    c.polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)], WHITE)
    frame(c, 3, 1, 14, 16, DARK)
    c.polygon([(10, 1), (13.5, 4.5), (10, 4.5)], (0xBB, 0xBB, 0xBB, 255))
    for y in (7, 9, 11):
        c.rect(5, y, 11, y + 1, (0x9A, 0xB8, 0xDE, 255))
    return c


def icon_folder(star):
    c = Canvas(16, 16)
    rounded(c, 1, 3, 7, 6, 1, (0xD9, 0x9A, 0x1E, 255))
    rounded(c, 1, 5, 15, 14, 1.5, ORANGE)
    c.rect(2, 6, 14, 7, (0xF8, 0xC8, 0x6A, 255))
    if star:
        pts = []
        for k in range(10):
            r = 4.2 if k % 2 == 0 else 1.8
            a = -math.pi / 2 + k * math.pi / 5
            pts.append((11.5 + r * math.cos(a), 5 + r * math.sin(a)))
        c.polygon(pts, YELLOW)
    return c


def icon_disk():
    c = Canvas(16, 16)
    rounded(c, 1, 1, 15, 15, 1.5, BLUE)
    c.rect(4, 1, 12, 6, (0xEE, 0xEE, 0xEE, 255))
    c.rect(9, 2, 11, 5, BLUE)
    c.rect(3, 9, 13, 15, WHITE)
    return c


def icon_grid_pencil():
    c = Canvas(16, 16)
    c.rect(1, 2, 12, 13, WHITE)
    frame(c, 1, 2, 12, 13, DARK)
    for k in (5, 9):
        c.rect(1, k, 12, k + 1, (0x99, 0x99, 0x99, 255))
        c.rect(k - 1, 2, k, 13, (0x99, 0x99, 0x99, 255))
    thick_line(c, 7, 14, 14.5, 6.5, 3, ORANGE)
    c.polygon([(5.5, 15.5), (6, 12.5), (8.5, 15)], DARK)
    return c


def icon_cross():
    c = Canvas(16, 16)
    thick_line(c, 3, 3, 13, 13, 3.2, RED)
    thick_line(c, 13, 3, 3, 13, 3.2, RED)
    return c


def icon_play():
    c = Canvas(16, 16)
    c.polygon([(4, 2), (14, 8), (4, 14)], GREEN)
    return c


def icon_pause():
    c = Canvas(16, 16)
    rounded(c, 3, 2, 7, 14, 1, BLUE)
    rounded(c, 9, 2, 13, 14, 1, BLUE)
    return c


def icon_help():
    c = Canvas(16, 16)
    c.circle(8, 8, 7, BLUE)
    # The question mark: an arc, its stem and the dot.
    for k in range(15):
        a = math.pi * (1.0 + k / 10)
        x, y = 8 + 2.6 * math.cos(a), 6 + 2.6 * math.sin(a)
        c.circle(x, y, 0.9, WHITE)
    thick_line(c, 9.9, 7.5, 8, 9.6, 1.8, WHITE)
    c.rect(7, 9, 9, 11, WHITE)
    c.circle(8, 12.6, 1.1, WHITE)
    return c


def icon_exit():
    c = Canvas(16, 16)
    c.rect(2, 1, 10, 15, (0x8A, 0x8A, 0x8A, 255))
    c.rect(3, 2, 9, 14, (0x30, 0x30, 0x30, 255))
    thick_line(c, 6, 8, 12, 8, 2.4, GREEN)
    c.polygon([(11, 4), (15.5, 8), (11, 12)], GREEN)
    return c


def icon_monitors(screen):
    c = Canvas(16, 16)
    for x0, y0 in ((1, 2), (7, 6)):
        rounded(c, x0, y0, x0 + 8, y0 + 6, 1, DARK)
        c.rect(x0 + 1, y0 + 1, x0 + 7, y0 + 5, screen)
        c.rect(x0 + 3, y0 + 6, x0 + 5, y0 + 8, DARK)
    return c


def icon_state(running):
    c = Canvas(16, 16)
    c.circle(8, 8, 7, GREEN if running else RED)
    if running:
        thick_line(c, 4.2, 8.2, 7, 11, 2, WHITE)
        thick_line(c, 7, 11, 12, 5, 2, WHITE)
    else:
        c.rect(4, 7, 12, 9, WHITE)
    return c


# ---- artwork

def backdrop(w, h, top, bottom):
    c = Canvas(w, h)
    c.vgradient(0, 0, w, h, top, bottom)
    return c


def film_reel(c, cx, cy, r, colour):
    c.circle(cx, cy, r, colour)
    c.circle(cx, cy, r * 0.82, (0x22, 0x22, 0x22, 255))
    c.circle(cx, cy, r * 0.75, colour)
    for k in range(6):
        a = k * math.pi / 3
        c.circle(cx + r * 0.45 * math.cos(a), cy + r * 0.45 * math.sin(a), r * 0.17, (0x22, 0x22, 0x22, 255))
    c.circle(cx, cy, r * 0.1, (0x22, 0x22, 0x22, 255))


def splash():
    c = backdrop(306, 471, (0x5C, 0x5C, 0x5C, 255), (0x26, 0x26, 0x26, 255))
    film_reel(c, 153, 170, 80, (0xE8, 0xE8, 0xE8, 255))
    c.polygon([(132, 230), (180, 262), (132, 294)], GREEN)
    for k in range(7):
        rounded(c, 30 + k * 36, 330, 54 + k * 36, 346, 3, (0xEB, 0xEB, 0xEB, 255))
    c.rect(0, 440, 306, 471, (0x2E, 0x7D, 0xD6, 255))
    frame(c, 0, 0, 306, 471, DARK)
    return c


def about():
    c = backdrop(800, 320, (0xF4, 0xF4, 0xF4, 255), (0xDC, 0xDC, 0xDC, 255))
    c.rect(0, 0, 800, 96, (0x53, 0x53, 0x53, 255))
    c.rect(0, 96, 800, 100, (0x2E, 0x7D, 0xD6, 255))
    film_reel(c, 600, 200, 70, (0x8A, 0x8A, 0x8A, 255))
    c.polygon([(585, 250), (625, 276), (585, 302)], GREEN)
    return c


def watermark():
    """The library tree's background: a faint reel in the bottom-left corner."""
    c = Canvas(200, 210)
    film_reel(c, 80, 130, 70, (0xF0, 0xF0, 0xF0, 255))
    c.polygon([(66, 168), (104, 192), (66, 216)], (0xE4, 0xF2, 0xE4, 255))
    return c


def header_strip():
    c = Canvas(3, 19)
    c.vgradient(0, 0, 3, 19, (0xFA, 0xFA, 0xFA, 255), (0xC8, 0xC8, 0xC8, 255))
    return c


def info_frame():
    """A mount whose dark window lies exactly under the 120 x 90 thumbnail the
    pane shows 7 pixels in from the picture's top-left corner, 7 pixels of
    mount all round it, and its soft shadow in the rest of the picture."""
    c = Canvas(145, 115)
    for k, alpha in ((4, 0x14), (3, 0x1C), (2, 0x24)):
        rounded(c, k, k, 134 + k, 104 + k, 7, (0, 0, 0, alpha))
    rounded(c, 0, 0, 134, 104, 6, (0xB4, 0xB4, 0xB4, 255))
    rounded(c, 1, 1, 133, 103, 5, (0xFA, 0xFA, 0xFA, 255))
    c.rect(7, 7, 127, 97, (0x20, 0x20, 0x20, 255))
    return c


def bar_piece(w, rounded_side):
    c = Canvas(w, 64)
    c.vgradient(0, 0, w, 64, (0x3A, 0x3A, 0x3A, 255), (0x08, 0x08, 0x08, 255))
    c.rect(0, 0, w, 1, (0x60, 0x60, 0x60, 255))
    if rounded_side == "left":
        c.rect(0, 0, 1, 64, (0x60, 0x60, 0x60, 255))
    elif rounded_side == "right":
        c.rect(w - 1, 0, w, 64, (0x60, 0x60, 0x60, 255))
    return c


BUTTON_FACES = {
    "normal": ((0x6A, 0x6A, 0x6A, 255), (0x34, 0x34, 0x34, 255), WHITE),
    "hover": ((0x8E, 0x8E, 0x8E, 255), (0x48, 0x48, 0x48, 255), (0x9C, 0xF0, 0x6A, 255)),
    "down": ((0x2A, 0x2A, 0x2A, 255), (0x50, 0x50, 0x50, 255), (0x9C, 0xF0, 0x6A, 255)),
    "disabled": ((0x3A, 0x3A, 0x3A, 255), (0x2A, 0x2A, 0x2A, 255), (0x6A, 0x6A, 0x6A, 255)),
}


def player_button(w, glyph, state):
    top, bottom, mark = BUTTON_FACES[state]
    c = Canvas(w, 29)
    for y in range(29):
        col = mix(top, bottom, y / 28)
        for x in range(w):
            k = rounded_coverage(x, y, 0, 0, w, 29, 4)
            if k:
                c.blend(x, y, col[:3] + (round(255 * k),))
    cx = w / 2
    if glyph == "play":
        c.polygon([(cx - 4, 8), (cx + 6, 14.5), (cx - 4, 21)], mark)
    elif glyph == "pause":
        c.rect(int(cx - 5), 8, int(cx - 1), 21, mark)
        c.rect(int(cx + 1), 8, int(cx + 5), 21, mark)
    else:
        c.rect(int(cx - 5), 9, int(cx + 5), 20, mark)
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = {
        "tb-new": icon_page(), "tb-category": icon_folder(True), "tb-save": icon_disk(),
        "tb-edit": icon_grid_pencil(), "tb-delete": icon_cross(), "tb-start": icon_play(),
        "tb-stop": icon_pause(), "tb-help": icon_help(), "tb-exit": icon_exit(),
        "state-running": icon_state(True), "state-stopped": icon_state(False),
        "tray-0": icon_monitors((0x3A, 0x4E, 0x60, 255)), "tray-1": icon_monitors((0x9E, 0xE4, 0xFF, 255)),
        "splash": splash(), "about": about(), "header": header_strip(), "watermark": watermark(), "info-frame": info_frame(),
        "bar-left": bar_piece(15, "left"), "bar-middle": bar_piece(44, None), "bar-right": bar_piece(15, "right"),
    }
    for state in BUTTON_FACES:
        pictures["play-" + state] = player_button(29, "play", state)
        pictures["pause-" + state] = player_button(29, "pause", state)
        pictures["stop-" + state] = player_button(20, "stop", state)
    for name, canvas in pictures.items():
        canvas.save(os.path.join(OUT, name + ".png"))


if __name__ == "__main__":
    main()
