"""Screen grabs as plain RGB pixels: reading pixels and runs of colour,
cropping, scaling up for text recognition, and writing PNG files (zlib
only)."""

import struct
import zlib


def _chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


class Image:
    """width x height RGB pixels; origin is where the top-left pixel sits on
    the screen, so a part of a grab still speaks screen coordinates through
    at() and the screen_* helpers."""

    def __init__(self, rgb, width, height, origin=(0, 0)):
        self.rgb = rgb
        self.width = width
        self.height = height
        self.origin = origin

    @staticmethod
    def from_bgrx(raw, width, height, stride, origin=(0, 0)):
        if stride != width * 4:
            raw = b"".join(raw[r * stride:r * stride + width * 4] for r in range(height))
        out = bytearray(width * height * 3)
        out[0::3] = raw[2::4]
        out[1::3] = raw[1::4]
        out[2::3] = raw[0::4]
        return Image(bytes(out), width, height, origin)

    @staticmethod
    def load(path, origin=(0, 0)):
        """Reads a PNG this module wrote (8-bit RGB), to tune a finder on a
        saved grab without running the app."""
        with open(path, "rb") as f:
            data = f.read()
        pos, idat, width, height = 8, b"", 0, 0
        while pos < len(data):
            length, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = data[pos + 8:pos + 8 + length]
            if kind == b"IHDR":
                width, height, depth, colour = struct.unpack(">IIBB", body[:10])
                if depth != 8 or colour != 2:
                    raise ValueError("only 8-bit RGB PNG files are read")
            elif kind == b"IDAT":
                idat += body
            pos += 12 + length
        raw = zlib.decompress(idat)
        stride = width * 3
        out = bytearray(stride * height)
        prev = bytearray(stride)
        for y in range(height):
            kind = raw[y * (stride + 1)]
            line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
            if kind == 1:
                for i in range(3, stride):
                    line[i] = (line[i] + line[i - 3]) & 0xFF
            elif kind == 2:
                for i in range(stride):
                    line[i] = (line[i] + prev[i]) & 0xFF
            elif kind == 3:
                for i in range(stride):
                    left = line[i - 3] if i >= 3 else 0
                    line[i] = (line[i] + ((left + prev[i]) >> 1)) & 0xFF
            elif kind == 4:
                for i in range(stride):
                    a = line[i - 3] if i >= 3 else 0
                    b, c = prev[i], prev[i - 3] if i >= 3 else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                    line[i] = (line[i] + pred) & 0xFF
            out[y * stride:(y + 1) * stride] = line
            prev = line
        return Image(bytes(out), width, height, origin)

    # ---- pixels (coordinates inside the image) ---------------------------

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def at(self, sx, sy):
        """The pixel at screen point (sx, sy)."""
        return self.pixel(sx - self.origin[0], sy - self.origin[1])

    def row(self, y):
        """Row y as a list of (r, g, b)."""
        b = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
        return [(b[i], b[i + 1], b[i + 2]) for i in range(0, len(b), 3)]

    def column(self, x):
        return [self.pixel(x, y) for y in range(self.height)]

    def crop(self, x, y, w, h):
        """The part at (x, y, w, h) in this image's coordinates."""
        x, y = max(0, x), max(0, y)
        w, h = min(w, self.width - x), min(h, self.height - y)
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Image(b"".join(rows), w, h, (self.origin[0] + x, self.origin[1] + y))

    def screen_crop(self, sx, sy, w, h):
        return self.crop(sx - self.origin[0], sy - self.origin[1], w, h)

    def scaled(self, factor):
        """Scaled up by a whole factor, each pixel a factor x factor block
        (text recognition reads small screen text far better so)."""
        f = int(factor)
        rows = []
        for y in range(self.height):
            src = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
            line = b"".join(src[i:i + 3] * f for i in range(0, len(src), 3))
            rows.extend([line] * f)
        return Image(b"".join(rows), self.width * f, self.height * f, self.origin)

    def grey(self):
        """The same picture in grey levels (still stored as RGB)."""
        b = self.rgb
        levels = bytes((b[i] * 30 + b[i + 1] * 59 + b[i + 2] * 11) // 100 for i in range(0, len(b), 3))
        out = bytearray(len(b))
        out[0::3] = levels
        out[1::3] = levels
        out[2::3] = levels
        return Image(bytes(out), self.width, self.height, self.origin)

    def median_level(self):
        """The median of the first channel (of a grey picture: its level)."""
        levels = sorted(self.rgb[0::3])
        return levels[len(levels) // 2] if levels else 0

    def inverted(self):
        return Image(bytes(255 - v for v in self.rgb), self.width, self.height, self.origin)

    def count(self, predicate):
        """How many pixels satisfy predicate((r, g, b))."""
        n = 0
        b = self.rgb
        for i in range(0, len(b), 3):
            if predicate((b[i], b[i + 1], b[i + 2])):
                n += 1
        return n

    def distinct_colours(self, limit=100000):
        seen = set()
        b = self.rgb
        for i in range(0, len(b), 3):
            seen.add(b[i:i + 3])
            if len(seen) >= limit:
                break
        return len(seen)

    def changed_pixels(self, other, limit=None):
        """How many pixels differ from other (of the same size), counting
        up to limit."""
        if self.width != other.width or self.height != other.height:
            return self.width * self.height
        stride = self.width * 3
        n = 0
        for y in range(self.height):
            a = self.rgb[y * stride:(y + 1) * stride]
            b = other.rgb[y * stride:(y + 1) * stride]
            if a != b:
                n += sum(1 for i in range(0, stride, 3) if a[i:i + 3] != b[i:i + 3])
                if limit is not None and n >= limit:
                    return n
        return n

    def same_as(self, other):
        return self.width == other.width and self.height == other.height and self.rgb == other.rgb

    # ---- files -----------------------------------------------------------

    def png(self):
        raw = bytearray()
        stride = self.width * 3
        for y in range(self.height):
            raw.append(0)
            raw += self.rgb[y * stride:(y + 1) * stride]
        head = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", head) + _chunk(b"IDAT", zlib.compress(bytes(raw), 6))
                + _chunk(b"IEND", b""))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png())
        return path


def close(c1, c2, tol=12):
    """Whether two colours are within tol on every channel."""
    return all(abs(a - b) <= tol for a, b in zip(c1, c2))


def runs(values, predicate, min_length=1):
    """[start, end) index runs of consecutive values satisfying predicate."""
    out, start = [], None
    for i, v in enumerate(values):
        if predicate(v):
            if start is None:
                start = i
        elif start is not None:
            if i - start >= min_length:
                out.append((start, i))
            start = None
    if start is not None and len(values) - start >= min_length:
        out.append((start, len(values)))
    return out
