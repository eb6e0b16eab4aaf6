"""Draws the pictures of velmora's library: the tree's node pictures (16 x 16:
two monitors for the top node, a folder, a sun),
the copy box's spinner (31 frames of 32 x 32 side by side), the screen frame
behind the new-video dialog's large preview and its six number badges.

Run: python3 resources/tools/library_pictures.py
Writes resources/pictures/library/*.png."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pngkit import Canvas, rounded_coverage  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pictures", "library")


def rgba(hex_rgb, a=255):
    return ((hex_rgb >> 16) & 0xFF, (hex_rgb >> 8) & 0xFF, hex_rgb & 0xFF, a)


def rounded(c, x0, y0, x1, y1, r, colour):
    for y in range(max(0, int(y0)), min(c.height, int(y1) + 1)):
        for x in range(max(0, int(x0)), min(c.width, int(x1) + 1)):
            cov = rounded_coverage(x, y, x0, y0, x1, y1, r)
            if cov:
                c.blend(x, y, colour[:3] + (round(colour[3] * cov),))


def tree_root():
    """Two monitors, the back one dimmer: the whole library as it is shared."""
    c = Canvas(16, 16)
    for x0, y0, screen in ((1, 1, 0x7FA6CC), (6, 5, 0x3C76B5)):
        rounded(c, x0, y0, x0 + 9, y0 + 7, 1.2, rgba(0x4A4A4A))
        c.rect(x0 + 1, y0 + 1, x0 + 8, y0 + 6, rgba(screen))
        c.rect(x0 + 1, y0 + 1, x0 + 8, y0 + 3, rgba(0xFFFFFF, 90))
        c.rect(x0 + 4, y0 + 7, x0 + 5, y0 + 9, rgba(0x4A4A4A))
        c.rect(x0 + 2, y0 + 9, x0 + 7, y0 + 10, rgba(0x4A4A4A))
    return c


def tree_category():
    """A folder."""
    c = Canvas(16, 16)
    rounded(c, 1, 3, 8, 7, 1.2, rgba(0xD9962B))
    rounded(c, 1, 5, 15, 14, 1.5, rgba(0xF2B646))
    c.rect(2, 6, 14, 7, rgba(0xFFFFFF, 110))
    return c


def tree_item():
    """A sun: eight rays around a disc, lit like the folder."""
    c = Canvas(16, 16)
    for k in range(8):
        a = k * math.pi / 4
        ux, uy = math.cos(a), math.sin(a)
        vx, vy = -uy, ux
        inner, outer = 5.0, 7.9
        c.polygon([(8 + ux * inner + vx, 8 + uy * inner + vy), (8 + ux * outer + vx, 8 + uy * outer + vy),
                   (8 + ux * outer - vx, 8 + uy * outer - vy), (8 + ux * inner - vx, 8 + uy * inner - vy)],
                  rgba(0xD9962B))
    c.circle(8, 8, 4.3, rgba(0xD9962B))
    c.circle(8, 8, 3.5, rgba(0xF2B646))
    c.circle(7.2, 7.2, 1.6, rgba(0xFFFFFF, 110))
    return c


FRAMES = 31


def spinner():
    """Twelve grey dots on a ring; a dark dot circles once over the frames."""
    c = Canvas(32 * FRAMES, 32, rgba(0xFFFFFF))
    for f in range(FRAMES):
        head = f * 12.0 / FRAMES
        for d in range(12):
            a = d * 2 * math.pi / 12 - math.pi / 2
            cx = f * 32 + 16 + 11 * math.cos(a)
            cy = 16 + 11 * math.sin(a)
            behind = (head - d) % 12
            t = max(0.0, 1.0 - behind / 4.0)
            shade = round(0xD8 - (0xD8 - 0x46) * t)
            c.circle(cx, cy, 2.6, (shade, shade, shade, 255))
    return c


def screen():
    """A monitor whose screen is the area of the large preview (312 x 195 at
    94, 29 of the 500 x 281 picture)."""
    c = Canvas(500, 281)
    rounded(c, 78, 14, 422, 240, 8, rgba(0x2A2A2A))
    rounded(c, 80, 16, 420, 238, 7, rgba(0x3D3D3D))
    c.rect(94, 29, 406, 224, rgba(0x000000))
    c.rect(82, 18, 418, 19, rgba(0xFFFFFF, 40))
    c.circle(250, 231, 2.5, rgba(0x69BDFF))
    c.polygon([(232, 240), (268, 240), (276, 262), (224, 262)], rgba(0x2E2E2E))
    rounded(c, 196, 260, 304, 270, 4, rgba(0x262626))
    return c


DIGITS = {
    1: ["..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."],
    2: [".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"],
    3: ["####.", "....#", "....#", ".###.", "....#", "....#", "####."],
    4: ["...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."],
    5: ["#####", "#....", "####.", "....#", "....#", "#...#", ".###."],
    6: [".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."],
}


def badge(n):
    """Transparent but for a round-cornered tag with the digit, top left."""
    c = Canvas(65, 49)
    rounded(c, 0, 0, 14, 17, 3, rgba(0x007BB7, 230))
    for row, line in enumerate(DIGITS[n]):
        for col, ch in enumerate(line):
            if ch == "#":
                c.rect(2 + col * 2, 2 + row * 2, 4 + col * 2, 4 + row * 2, rgba(0xFFFFFF))
    return c


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = {
        "tree-root": tree_root(),
        "tree-category": tree_category(),
        "tree-item": tree_item(),
        "spinner": spinner(),
        "screen": screen(),
    }
    for n in range(1, 7):
        pictures["badge-%d" % n] = badge(n)
    for name, canvas in pictures.items():
        canvas.save(os.path.join(OUT, name + ".png"))


if __name__ == "__main__":
    main()
