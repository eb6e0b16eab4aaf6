"""A tiny RGBA canvas and PNG writer on the standard library only, for the
scripts that draw the programs' pictures (python3 resources/tools/<script>.py)."""
import struct
import zlib


class Canvas:
    def __init__(self, width, height, fill=(0, 0, 0, 0)):
        self.width = width
        self.height = height
        self.px = [list(fill) for _ in range(width * height)]

    def get(self, x, y):
        return tuple(self.px[y * self.width + x])

    def set(self, x, y, rgba):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.px[y * self.width + x] = list(rgba)

    def blend(self, x, y, rgba):
        """Draws rgba over the pixel (source-over)."""
        if not (0 <= x < self.width and 0 <= y < self.height):
            return
        d = self.px[y * self.width + x]
        sa = rgba[3] / 255.0
        da = d[3] / 255.0
        oa = sa + da * (1 - sa)
        if oa <= 0:
            self.px[y * self.width + x] = [0, 0, 0, 0]
            return
        out = [round((rgba[i] * sa + d[i] * da * (1 - sa)) / oa) for i in range(3)]
        self.px[y * self.width + x] = out + [round(oa * 255)]

    def rect(self, x0, y0, x1, y1, rgba):
        """Fills the half-open rectangle [x0, x1) x [y0, y1)."""
        for y in range(max(0, y0), min(self.height, y1)):
            for x in range(max(0, x0), min(self.width, x1)):
                self.blend(x, y, rgba)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        h = max(1, y1 - y0 - 1)
        for y in range(y0, y1):
            t = (y - y0) / h
            c = tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(4))
            self.rect(x0, y, x1, y + 1, c)

    def circle(self, cx, cy, r, rgba):
        """A filled, anti-aliased disc (4x4 supersampling)."""
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        dx = x + (sx + 0.5) / 4 - cx
                        dy = y + (sy + 0.5) / 4 - cy
                        if dx * dx + dy * dy <= r * r:
                            hits += 1
                if hits:
                    self.blend(x, y, rgba[:3] + (round(rgba[3] * hits / 16),))

    def polygon(self, points, rgba):
        """A filled, anti-aliased polygon (4x4 supersampling, even-odd rule)."""
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        for y in range(int(min(ys)) - 1, int(max(ys)) + 2):
            for x in range(int(min(xs)) - 1, int(max(xs)) + 2):
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if _inside(points, x + (sx + 0.5) / 4, y + (sy + 0.5) / 4):
                            hits += 1
                if hits:
                    self.blend(x, y, rgba[:3] + (round(rgba[3] * hits / 16),))

    def save(self, path):
        raw = bytearray()
        for y in range(self.height):
            raw.append(0)
            for x in range(self.width):
                raw.extend(bytes(self.px[y * self.width + x]))

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))


def _inside(points, x, y):
    inside = False
    n = len(points)
    for i in range(n):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % n]
        if (y0 > y) != (y1 > y):
            if x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
                inside = not inside
    return inside


def rounded_coverage(x, y, x0, y0, x1, y1, r):
    """Share (0..1) of pixel (x, y) inside the rounded rectangle
    [x0, x1) x [y0, y1) with corner radius r (4 x 4 samples)."""
    hits = 0
    for sy in range(4):
        for sx in range(4):
            px, py = x + (sx + 0.5) / 4, y + (sy + 0.5) / 4
            if not (x0 <= px < x1 and y0 <= py < y1):
                continue
            cx = min(max(px, x0 + r), x1 - r)
            cy = min(max(py, y0 + r), y1 - r)
            if (px - cx) ** 2 + (py - cy) ** 2 <= r * r:
                hits += 1
    return hits / 16
