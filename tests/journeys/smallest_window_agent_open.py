#!/usr/bin/env python3
"""The window at its smallest (1200 x 700) with the agent panel open: every
panel keeps its controls inside the window. The grab shows the agent
header's server label and the send button whole, the preview's two
timecodes whole, and the tab rows of the library and the inspector."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey  # noqa: E402
from agent_key_and_turn import title_bar_buttons  # noqa: E402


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
    g = j.wait_still()
    buttons = title_bar_buttons(g)
    j.check(len(buttons) >= 2, "no agent toggle beside the export button in the title bar")
    j.click(*buttons[1])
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


if __name__ == "__main__":
    Journey.main("smallest_window_agent_open", main, size=(1200, 700))
