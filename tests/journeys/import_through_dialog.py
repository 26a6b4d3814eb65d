#!/usr/bin/env python3
"""Importing media as a new user does: Ctrl+I, the path typed into the file
dialog (which starts in a folder that exists, its name field empty), four
files of every kind named in no particular order; the library shows four
cells in the order the dialog lists the files, each with its length on its
badge, whatever the order they were typed in. Once the dialog has closed,
keys go to the window again, not into the library's search field."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, ui  # noqa: E402

# As typed, and as the dialog lists them (by name).
TYPED = ["tone.wav", "still.png", "alpha.mp4", "bravo.mov"]
FILES = ["alpha.mp4", "bravo.mov", "still.png", "tone.wav"]
# Lengths at the timeline's 30 frames per second (a still gets five seconds).
FRAMES = {"alpha.mp4": 60, "bravo.mov": 90, "tone.wav": 120, "still.png": 150}
BADGES = ["00:02", "00:03", "00:05", "00:04"]


def open_import_dialog(j):
    """Ctrl+I, then waits for the dialog; gives the file-name field's box."""
    j.key("ctrl+i")
    dialog = j.wait_window("Import Media")
    found = j.find_text("File name:", region=dialog)
    j.check(found, "no \"File name:\" label in the import dialog")
    x, y, w, h = found[0]
    # The field follows its label on the same line: the band of its text.
    return (x + w + 20, y, 340, h)


def main(j):
    media.make(j.media_dir, FILES)
    j.start_app()
    j.shot("empty-library")

    field = open_import_dialog(j)
    dialog = j.shot("import-dialog")
    # An empty field shows its background and at most the caret.
    inside = dialog.screen_crop(*field)
    bg = inside.pixel(inside.width - 2, inside.height // 2)
    marks = inside.count(lambda c: sum(abs(a - b) for a, b in zip(c, bg)) > 60)
    j.check(marks < 150, "the import dialog's file-name field starts with text in it (%d pixels of it; "
            "see the import-dialog grab): it should start empty" % marks)

    # Into the folder first, then the four names in one go.
    j.type(j.media_dir + "/")
    j.key("Return")
    j.wait_still(quiet=0.3)
    j.type(" ".join('"%s"' % n for n in TYPED))
    j.shot("names-typed")
    j.key("Return")

    # Each item shows at once and gets its length once its file is read.
    def settled():
        assets = j.media()["media"]
        return len(assets) == 4 and all(a["duration_frames"] == FRAMES.get(a["name"]) for a in assets) and assets
    try:
        assets = j.wait_for(settled, 30, "four assets with their lengths in the library")
    except Exception:
        j.check(False, "the library holds %s; expected %s with the lengths %s" % (j.media()["media"], FILES, FRAMES))
    names = [a["name"] for a in assets]
    j.check(names == FILES, "the library holds %s, in that order; expected %s" % (names, FILES))
    for a in assets:
        j.check(a["kind"] == media.kind(a["name"]), "%s is a %s; expected %s" % (a["name"], a["kind"], media.kind(a["name"])))

    # Four cells in reading order, their pictures in (the videos and the
    # still colourful, the sound a waveform on green).
    def cells_drawn():
        g = j.grab()
        lanes = ui.lanes(g)
        cells = ui.library_cells(g, ui.library_region(g, lanes))
        if len(cells) != 4:
            return None
        colourful = [g.screen_crop(*c).distinct_colours(400) >= 200 for c in cells]
        return (g, cells) if all(colourful) else None
    g, cells = j.wait_for(cells_drawn, 30, "four library cells with their pictures")
    j.wait_still(quiet=0.5)
    g = j.shot("library")
    order = sorted(cells, key=lambda c: (c.y // 10, c.x))
    j.check(order == cells, "the cells are not in reading order: %s" % cells)
    for c, want, name in zip(cells, BADGES, FILES):
        # The badge sits in the picture's bottom-right corner.
        badge = (c.x + c.w - 44, c.y + c.h - 22, 44, 22)
        text = " ".join(j.read_text(badge, grab=g, chars="0123456789:", psm=7))
        j.check(want in text.split(), "the cell of %s reads %r on its badge; expected %r" % (name, text, want))

    # Space (play) and a letter right after importing: the window's
    # shortcuts take them; none lands in the search field, so the four
    # cells stay.
    j.key("space")
    j.key("x")
    g = j.wait_still()
    search = j.find_text("Search media", region=ui.library_region(g, ui.lanes(g)), grab=g)
    j.check(search, "after the import the search field lost its placeholder (something was typed into it; "
            "see the grab)")
    after = ui.library_cells(g, ui.library_region(g, ui.lanes(g)))
    j.shot("keys-after-import")
    j.check(len(after) == 4, "keys pressed after the import hid the cells: %d shown" % len(after))


if __name__ == "__main__":
    Journey.main("import_through_dialog", main)
