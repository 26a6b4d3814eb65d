#!/usr/bin/env python3
"""The window at the screen's common size (1440 x 900) with the agent panel
opened from the title bar: the preview's transport bar still shows both of
its timecodes whole, every digit of each."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, steps, ui  # noqa: E402


def main(j):
    j.start_app()
    buttons = steps.open_agent_panel(j)
    width, height = j.size
    j.wait_for(lambda: j.find_text("MCP", region=(width - 300, buttons[0][1] + 20, 300, 40)), 20,
               "the agent panel's header")
    g = j.wait_still()
    j.save(g, "agent-open")

    # The transport bar sits just above the timeline panel (its "Timeline"
    # label): the start timecode at the preview's left, the buttons in the
    # middle, the length at its right. Each half is read on its own; a
    # timecode cut at the panel's edge reads short on its outer side (the
    # buttons beside its inner side may read as a stray character).
    label = j.find_text("Timeline", region=(0, height // 2, 200, height // 2), grab=g)
    j.check(label, "no timeline panel under the preview (see the agent-open grab)")
    inspector = j.find_text("Inspector", region=(0, 0, width, 200), grab=g)
    j.check(inspector, "no inspector header (see the agent-open grab)")
    left = ui.library_region(g, ui.lanes(g))[2]
    right = inspector[0][0] - 12
    middle = (left + right) // 2
    top = label[0][1] - 64

    def read(x0, x1):
        return " ".join(j.read_text((x0, top, x1 - x0, 50), grab=g, chars="0123456789: ", psm=7))
    start, length = read(left, middle), read(middle, right)
    j.log("the transport bar reads %r | %r" % (start, length))
    code = r"\d\d:\d\d:\d\d:\d\d"
    j.check(re.search(r"(?<![\d:])" + code, start), "with the agent panel open the preview's start timecode reads %r: "
            "not whole (see the agent-open grab)" % start)
    j.check(re.search(code + r"(?![\d:])", length), "with the agent panel open the preview's length timecode reads "
            "%r: not whole (see the agent-open grab)" % length)

if __name__ == "__main__":
    Journey.main("timecodes_whole_agent_open", main)
