#!/usr/bin/env python3
"""The window at its smallest (1200 x 700) with the agent panel open: every
panel keeps its controls inside the window. The grab shows the agent
header's server label and the send button whole, the preview's two
timecodes whole, and the tab rows of the library and the inspector. A clip
clicked in the small preview shows its action bar inside the preview, and
the bar's Rotate 90° button turns the picture."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, steps, ui  # noqa: E402
from journeylib.image import runs  # noqa: E402


def blobs(g, y0, y1, x0, x1, differs):
    """[x0, x1] spans of columns in x0..x1 holding a pixel of rows y0..y1
    for which differs(pixel) holds, left to right."""
    spans = []
    for x in range(x0, x1):
        if any(differs(g.pixel(x, y)) for y in range(y0, y1)):
            if spans and spans[-1][1] >= x - 2:
                spans[-1][1] = x
            else:
                spans.append([x, x])
    return spans


def main(j):
    j.start_app()
    buttons = steps.open_agent_panel(j)
    g = j.wait_still()
    g = j.shot("agent-open")
    width, height = j.size

    # The agent header: "MCP :" and the port, whole, left of the key button,
    # which keeps its margin to the window's edge.
    header = (width - 300, buttons[0][1] + 20, 300, 40)
    found = j.find_text("MCP", region=header)
    j.check(found, "no server label in the agent panel's header (see the agent-open grab)")
    x, y, w, h = found[0]
    bg = g.pixel(x - 6, y + h // 2)
    marks = blobs(g, y - 2, y + h + 2, x, width, lambda c: sum(abs(a - b) for a, b in zip(c, bg)) > 40)
    j.check(len(marks) >= 2 and marks[-1][1] < width - 6,
            "the header's key button is cut by the window's edge: marks %s of %d" % (marks, width))
    label = (x - 4, y - 4, marks[-1][0] - 2 - (x - 4), h + 8)
    line = " ".join(j.read_text(label, grab=g, psm=7, chars="MCP:0123456789 "))
    # (Small digits may read one for another, the colon as a digit: all the
    # port's digits must be there.)
    digits = re.sub(r"[^0-9]", "", line.partition("MCP")[2])
    j.check(len(digits) >= len(str(j.port)),
            "the header's server label reads %r: not all the digits of the port %d" % (line, j.port))

    # The send button: the last mark right of the composer (found by its
    # placeholder), a round button about 22 px across with room to the edge.
    composer = j.find_text("Add an API key", region=(width - 420, 60, 420, height - 60))
    j.check(composer, "no composer in the agent panel (see the agent-open grab)")
    cx, cy, cw, ch = composer[0]
    row = (cy - 12, cy + ch + 12)
    bg = g.pixel(cx - 4, cy - 12)
    marks = blobs(g, row[0], row[1], cx + cw, width, lambda c: sum(abs(a - b) for a, b in zip(c, bg)) > 40)
    j.check(marks, "no send button right of the composer (see the agent-open grab)")
    x0, x1 = marks[-1]
    j.check(18 <= x1 - x0 + 1 <= 26 and x1 < width - 6,
            "the send button is cut by the window's edge: its mark spans x %d-%d of %d" % (x0, x1, width))

    # The preview's timecodes, in the transport bar just above the timeline
    # panel (its "Timeline" label): two of them, each with all its digits
    # (small digits may read one for another; a cut one is short).
    label = j.find_text("Timeline", region=(0, height // 2, 200, height // 2))
    j.check(label, "no timeline panel under the preview (see the agent-open grab)")
    band = (0, label[0][1] - 64, width, 50)
    line = " ".join(j.read_text(band, grab=g, chars="0123456789: ", psm=6))
    times = re.findall(r"(?<![\d:])\d\d:\d\d:\d\d:\d\d(?![\d:])", line)
    j.check(len(times) == 2, "the preview's transport bar reads %r: not two whole timecodes" % line)

    # A clip under the playhead (set up through the tool server), clicked in
    # the preview: its action bar shows inside the preview, whole, and its
    # fourth button turns the picture a quarter (a 16:9 picture then shows
    # 9/16 as wide).
    lanes = ui.lanes(g)
    preview = ui.preview_box(g, lanes)
    path = media.make(j.media_dir, ["alpha.mp4"])[0]
    asset = j.tool("import_media", url=path)["asset"]
    j.tool("add_clips", media_ids=[asset["id"]], track_index=1, start_frame=0)
    centre = preview.centre
    j.wait_for(lambda: max(j.grab(centre[0] - 2, centre[1] - 2, 4, 4).pixel(1, 1)) > 40, 20,
               "the clip's picture in the preview")
    bare = j.wait_still(region=tuple(preview))
    full = lit_width(bare)
    j.click(*centre)
    j.wait_for(lambda: j.grab(*preview).changed_pixels(bare, 200) >= 200, 10, "the clip's handles in the preview")
    g = j.shot("clip-selected")
    shown = g.screen_crop(*preview)
    buttons = action_buttons(shown, bare)
    j.check(len(buttons) == 5, "no action bar with its five buttons in the preview %s (%d button marks: %s; see "
            "the clip-selected grab)" % (preview, len(buttons), buttons))
    top = min(b[1] for b in buttons) - 7
    bottom = max(b[3] for b in buttons) + 7
    j.check(preview.y <= top and bottom <= preview.y + preview.h,
            "the action bar (y %d-%d) runs outside the preview (y %d-%d)" % (top, bottom, preview.y, preview.y + preview.h))
    x0, y0, x1, y1 = buttons[3]
    j.click((x0 + x1) // 2, (y0 + y1) // 2)
    turned = j.wait_for(lambda: abs(lit_width(j.grab(*preview)) / full - 9 / 16) < 0.04, 10,
                        "the picture turned a quarter (%d px wide) after the action bar's fourth button" % (full * 9 // 16))
    j.check(turned, "the picture did not turn")
    j.shot("clip-turned")


def lit_width(g):
    """The picture's width across the middle of a grab of the preview: the
    longest run of what is not black there (a handle beside it is apart)."""
    spans = []
    for x0, x1 in runs(g.row(g.height // 2), lambda c: max(c) > 40, 1):
        if spans and x0 - spans[-1][1] <= 2:
            spans[-1][1] = x1
        else:
            spans.append([x0, x1])
    return max((x1 - x0 for x0, x1 in spans), default=0)


def action_buttons(g, bare):
    """The action bar's buttons in a grab of the preview (screen boxes x0,
    y0, x1, y1, left to right): bright, grey marks that were not there
    before the clip was selected, five in a row 24 px apart."""
    def mark(x, y):
        c, was = g.pixel(x, y), bare.pixel(x, y)
        return min(c) > 170 and max(c) - min(c) < 40 and sum(abs(a - b) for a, b in zip(c, was)) > 60
    rows = [y for y in range(g.height) if any(mark(x, y) for x in range(g.width))]
    bands = []
    for y in rows:
        if bands and y - bands[-1][1] <= 2:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    for y0, y1 in bands:
        if not 8 <= y1 - y0 + 1 <= 18:
            continue
        cols = []
        for x in range(g.width):
            if any(mark(x, y) for y in range(y0, y1 + 1)):
                if cols and x - cols[-1][1] <= 3:
                    cols[-1][1] = x
                else:
                    cols.append([x, x])
        centres = [(a + b) / 2 for a, b in cols]
        for i in range(len(cols) - 4):
            if all(abs(centres[i + k + 1] - centres[i + k] - 24) <= 2 for k in range(4)):
                ox, oy = g.origin
                return [(ox + a, oy + y0, ox + b, oy + y1) for a, b in cols[i:i + 5]]
    return []


if __name__ == "__main__":
    Journey.main("smallest_window_agent_open", main, size=(1200, 700))
