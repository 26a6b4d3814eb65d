"""Finding the parts of Morvane's window in a grab, the way a person finds
them: by their shapes and colours on the screen (lanes are bands of one
colour under each other, library cells are picture blocks in a grid, the
preview's canvas is the big black area), not by asking the widgets. Each
finder takes a grab (journeylib.image.Image of the whole screen) and gives
screen coordinates.
"""

from .image import close, runs


def _same(c1, c2, tol=4):
    return close(c1, c2, tol)


def _bands(values, min_length, tol=4):
    """[start, end, colour] runs of one colour (within tol) at least
    min_length long."""
    out = []
    start = 0
    for i in range(1, len(values) + 1):
        if i == len(values) or not _same(values[i], values[start], tol):
            if i - start >= min_length:
                out.append((start, i, values[start]))
            start = i
    return out


def _differs(c, bg, tol=24):
    return abs(c[0] - bg[0]) + abs(c[1] - bg[1]) + abs(c[2] - bg[2]) > tol


class Lane:
    """One timeline lane on screen: its rows top..bottom (exclusive), the
    header column's right edge and the lanes' right edge."""

    def __init__(self, index, top, bottom, header_right, right, background):
        self.index = index
        self.top = top
        self.bottom = bottom
        self.header_right = header_right
        self.right = right
        self.background = background

    @property
    def mid(self):
        return (self.top + self.bottom) // 2

    @property
    def height(self):
        return self.bottom - self.top

    def __repr__(self):
        return "Lane(%d, y %d-%d, x %d-%d)" % (self.index, self.top, self.bottom, self.header_right, self.right)


def lanes(g):
    """The timeline's lanes, top to bottom: bands of the header column's
    colour at least 24 px high, one under the other with a thin separator
    between them, in the lower half of the screen."""
    x = 2
    col = g.column(x - g.origin[0])
    half = g.height // 2
    bands = [(s + half, e + half, c) for s, e, c in _bands(col[half:], 24)]
    # The longest chain of bands of one colour with gaps of at most 3 px.
    best = []
    for i in range(len(bands)):
        chain = [bands[i]]
        for b in bands[i + 1:]:
            if b[0] - chain[-1][1] <= 3 and _same(b[2], chain[0][2]):
                chain.append(b)
            else:
                break
        if len(chain) > len(best):
            best = chain
    out = []
    for i, (top, bottom, header) in enumerate(best):
        row = g.row((top + bottom) // 2 - g.origin[1])
        # The header ends where its colour is seen for the last time (its
        # name and switches sit inside it).
        hx = max(cx for cx in range(min(600, len(row))) if _same(row[cx], header, 1)) + 1
        counts = {}
        for c in row[hx + 4:]:
            counts[c] = counts.get(c, 0) + 1
        lane_bg = max(counts, key=counts.get)
        rx = max(cx for cx in range(len(row)) if _same(row[cx], lane_bg, 2))
        out.append(Lane(i, top, bottom, hx, rx + 1, lane_bg))
    return out


def clip_spans(g, lane, min_width=6, gap=2):
    """[x0, x1) spans on the lane that are not its background: its clips
    (the playhead and the 1 px grid lines are too thin to count). Spans
    closer than gap px are taken as one (a clip's own tile lines), so clips
    that touch read as one span."""
    ys = [lane.top + 5, lane.mid, lane.bottom - 5]
    rows = [g.row(y - g.origin[1]) for y in ys]
    marks = [any(_differs(r[x], lane.background) for r in rows) for x in range(len(rows[0]))]
    for x in range(0, lane.header_right + 2):
        marks[x] = False
    for x in range(lane.right, len(marks)):
        marks[x] = False
    # The playhead's line (and its soft edges) hides what is under it: the
    # lane reads there as on either side, and where a clip starts or ends
    # under it, the edge is at the line (it stands on a frame's boundary).
    red = [x for x in range(lane.header_right, lane.right) if _playhead_red(rows[1][x])]
    if red:
        a, b = max(lane.header_right + 1, red[0] - 3), min(lane.right - 2, red[-1] + 3)
        left, right = marks[a - 1], marks[b + 1]
        for x in range(a, b + 1):
            marks[x] = left if x < red[0] else right
    spans = runs(marks, lambda m: m, 1)
    merged = []
    for s, e in spans:
        if merged and s - merged[-1][1] <= gap:
            merged[-1] = (merged[-1][0], e)
        else:
            merged.append((s, e))
    return [(s, e) for s, e in merged if e - s >= min_width]


def _playhead_red(c):
    return c[0] > 180 and c[1] < 110 and c[2] < 110


def playhead_x(g, lanes_):
    """The playhead's x: the red column crossing every lane."""
    lane = lanes_[0]
    row = g.row(lane.mid - g.origin[1])
    for x in range(lane.header_right, lane.right):
        if _playhead_red(row[x]):
            return x
    return None


class Box:
    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h

    @property
    def centre(self):
        return self.x + self.w // 2, self.y + self.h // 2

    def __iter__(self):
        return iter((self.x, self.y, self.w, self.h))

    def __repr__(self):
        return "Box(%d, %d, %d, %d)" % (self.x, self.y, self.w, self.h)


def library_cells(g, region):
    """The picture blocks of the library grid inside region (x, y, w, h),
    in reading order: rows holding a run of at least 40 px off the panel's
    background, grouped into bands at least 40 px high, cut into cells at
    the background between them."""
    rx, ry, rw, rh = region
    part = g.screen_crop(rx, ry, rw, rh)
    bg = part.pixel(part.width - 4, part.height - 4)
    block_rows = []
    for y in range(part.height):
        row = part.row(y)
        block_rows.append(bool(runs(row, lambda c: _differs(c, bg, 30), 40)))
    cells = []
    for top, bottom in runs(block_rows, lambda b: b, 40):
        # The row a quarter down the picture avoids the duration badge.
        row = part.row(top + (bottom - top) // 4)
        for x0, x1 in runs(row, lambda c: _differs(c, bg, 30), 40):
            cells.append(Box(rx + x0, ry + top, x1 - x0, bottom - top))
    return cells


def black_area(g, y, x0=0, x1=None):
    """The longest run of black pixels on row y between x0 and x1: the
    preview's canvas while it shows no picture."""
    row = g.row(y - g.origin[1])
    x1 = len(row) if x1 is None else x1
    best = (0, 0)
    for s, e in runs(row[x0:x1], lambda c: c[0] < 8 and c[1] < 8 and c[2] < 8, 10):
        if e - s > best[1] - best[0]:
            best = (s + x0, e + x0)
    return best


def _upper_bottom(lanes_):
    """The bottom of the upper panels (library, preview, inspector): well
    above the timeline's toolbar and ruler."""
    return lanes_[0].top - 100


def preview_box(g, lanes_):
    """The preview's black area (while no picture shows): the longest black
    run across the middle of the upper panels, and as far up and down from
    its centre as black goes (the canvas's thin border does not stop it)."""
    mid = _upper_bottom(lanes_) // 2
    x0, x1 = black_area(g, mid)
    cx = (x0 + x1) // 2
    col = g.column(cx - g.origin[0])

    def black(c):
        return c[0] < 8 and c[1] < 8 and c[2] < 8

    def reach(step):
        y, gap = mid, 0
        while 0 <= y + step < len(col) and gap <= 3:
            y += step
            gap = 0 if black(col[y]) else gap + 1
        return y - step * gap
    top, bottom = reach(-1), reach(1)
    return Box(x0, top, x1 - x0, bottom - top + 1)


def library_region(g, lanes_):
    """The library panel's part of the screen: from the left edge to the
    preview, above the timeline."""
    bottom = _upper_bottom(lanes_)
    x0, _ = black_area(g, bottom // 2)
    return (0, 0, max(1, x0 - 2), bottom)


def title_bar_buttons(g):
    """The title bar's buttons at the right, right to left (export, agent
    toggle): clusters of marks along the row through the logo's middle."""
    logo = [y for y in range(0, 120) if max(g.pixel(20, y)) - min(g.pixel(20, y)) > 60]
    mid = (logo[0] + logo[-1]) // 2
    row = g.row(mid)
    bg = row[g.width - 2]
    marks = [x for x in range(g.width - 120, g.width) if sum(abs(a - b) for a, b in zip(row[x], bg)) > 40]
    clusters = []
    for x in reversed(marks):
        if clusters and clusters[-1][0] - x <= 3:
            clusters[-1][0] = x
        else:
            clusters.append([x, x])
    return [((a + b) // 2, mid) for a, b in clusters]


def library_tabs(g, lib):
    """The centres of the library's six tabs: the selected (first) tab is a
    box of the muted accent (blue over the panel's grey) near the top of the
    panel, the rest follow at its width, 2 px apart."""
    x0, y0, w, h = lib

    def tinted(c):
        return c[2] - c[0] >= 15

    col = g.column(x0 + 12)
    for top, bottom in runs(col[y0:y0 + 250], tinted, 20):
        y = y0 + (top + bottom) // 2
        row = g.row(y)
        for left, right in runs(row[x0:x0 + w], tinted, 20):
            width = right - left
            return [(x0 + left + i * (width + 2) + width // 2, y) for i in range(6)]
    return None
