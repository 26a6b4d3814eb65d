#!/usr/bin/env python3
"""The library's text, effects, shapes and blur tabs, opened one after the
other: each page shows the same panel background as the media tab, and a
tile picked up and held over its own page tints the page with the drop
tint, as the media tab does for a file (shapes are added by a click and
are not dragged). Let go over the library, the tile adds nothing, and the
tint goes."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, ui  # noqa: E402
from journeylib.image import close  # noqa: E402
from journeylib.xinput import LEFT  # noqa: E402

TABS = [(2, "text", True), (3, "effects", True), (4, "shapes", False), (5, "blur", True)]


def main(j):
    j.start_app()
    g = j.grab()
    lanes = ui.lanes(g)
    lib = ui.library_region(g, lanes)
    tabs = j.wait_for(lambda: ui.library_tabs(j.grab(), lib), 20, "the library's tab strip")
    media_tab = j.wait_still(region=lib)            # the media tab, empty, is shown first
    j.save(media_tab, "media-tab")

    for index, name, draggable in TABS:
        j.click(*tabs[index])
        cells = j.wait_for(lambda: (lambda c: c if len(c) >= 2 else None)(ui.library_cells(j.wait_still(region=lib), lib)),
                           20, "the %s tab's tiles" % name)
        g = j.shot("%s-tab" % name)
        # Between the first two tiles only the page's background shows.
        a, b = cells[0], cells[1]
        spot = ((a.x + a.w + b.x) // 2, a.y + a.h // 2)
        plain = media_tab.pixel(*spot)
        j.check(close(g.pixel(*spot), plain, 3), "the %s tab's page is painted %s between its tiles where the media tab "
                "shows the panel's %s (see the %s-tab grab)" % (name, g.pixel(*spot), plain, name))
        if not draggable:
            continue

        # Pick the first tile up and hold it well below the spot, over the
        # page (the dragged picture stays clear of the spot).
        ax, ay = a.centre
        j.x.move(ax, ay)
        j.x.button(LEFT, True)
        j.x.glide(ax + 6, ay + 6, steps=3)
        j.x.glide(spot[0], min(spot[1] + 150, lib[1] + lib[3] - 20), steps=10)
        seen = j.wait_for(lambda: (lambda c: c if not close(c, plain, 3) else None)(j.grab().pixel(*spot)), 20,
                          "the drop tint on the %s tab while its tile is held over the page" % name)
        j.shot("%s-dragging" % name)
        j.check(seen[2] - seen[0] > plain[2] - plain[0], "the %s tab's page turns %s, not the blue drop tint, while "
                "its tile is held over it" % (name, seen))
        j.x.button(LEFT, False)
        j.wait_for(lambda: close(j.grab().pixel(*spot), plain, 3), 20,
                   "the drop tint gone from the %s tab once the tile is let go" % name)

    j.check(not j.media()["media"], "tiles let go over the library put %s in it" % j.media()["media"])
    j.check(all(not t["clips"] for t in j.timeline()["tracks"]), "tiles let go over the library put clips on the timeline")


if __name__ == "__main__":
    Journey.main("drag_over_every_library_tab", main)
