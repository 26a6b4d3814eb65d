#!/usr/bin/env python3
"""Keeping the work: a timeline built by hand, saved with Ctrl+S through the
save dialog (a key pressed then goes to the window, not into the library's
search field), the app quit with Ctrl+Q, started again and the file opened
with Ctrl+O: the same timeline, the same library, the same clips on
screen."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, steps, ui  # noqa: E402

FILES = ["alpha.mp4", "tone.wav"]


def name_field_text_pixels(j, dialog):
    """Pixels of text in the dialog's file-name field (0 when it is empty)."""
    found = j.find_text("File name:", region=dialog)
    j.check(found, "no \"File name:\" label in the dialog")
    x, y, w, h = found[0]
    inside = j.grab().screen_crop(x + w + 20, y, 340, h)
    bg = inside.pixel(inside.width - 2, inside.height // 2)
    return inside.count(lambda c: sum(abs(a - b) for a, b in zip(c, bg)) > 60)


def lane_spans(j):
    g = j.wait_still()
    return [ui.clip_spans(g, lane) for lane in ui.lanes(g)]


def same_spans(a, b, tol=3):
    """Lane by lane the same clips at the same places (the playhead's line
    may widen a span by its width)."""
    return len(a) == len(b) and all(
        len(la) == len(lb) and all(abs(x - y) <= tol for sa, sb in zip(la, lb) for x, y in zip(sa, sb))
        for la, lb in zip(a, b))


def main(j):
    media.make(j.media_dir, FILES)
    j.start_app()
    steps.import_files(j, j.media_dir, FILES)
    g, lanes, cells = steps.screen(j, cells=2)
    tl = j.timeline()
    v1 = lanes[steps.track_index(tl, "V1")]
    a1 = lanes[steps.track_index(tl, "A1")]
    j.drag(*cells[0].centre, v1.header_right + 60, v1.mid)
    j.wait_for(lambda: steps.clips_named(j.timeline(), "alpha.mp4"), 10, "alpha.mp4 on V1")
    j.drag(*cells[1].centre, a1.header_right + 300, a1.mid)
    j.wait_for(lambda: steps.clips_named(j.timeline(), "tone.wav"), 10, "tone.wav on A1")
    # The playhead back to the start on the ruler (an opened project starts
    # there), so no clip edge hides under its line.
    j.click(v1.header_right + 1, lanes[0].top - 10)
    j.wait_for(lambda: ui.playhead_x(j.grab(), lanes) <= v1.header_right + 2, 5, "the playhead at the start")
    before = j.timeline()
    library = j.media()["media"]
    spans = lane_spans(j)
    j.shot("built")

    # Ctrl+S: the save dialog proposes a name; the whole path is typed over it.
    path = os.path.join(j.home, "journey.morvane")
    j.key("ctrl+s")
    j.wait_window("Save Project")
    j.key("ctrl+a")
    j.type(path)
    j.key("Return")
    j.wait_window_gone("Save Project")
    j.wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 10, "the project file on disk")
    # A letter right after saving goes to the window, not into the library's
    # search field: its placeholder and both cells stay.
    j.key("x")
    g = j.wait_still()
    panel = ui.library_region(g, ui.lanes(g))
    j.shot("saved")
    j.check(j.find_text("Search media", region=panel, grab=g),
            "after the save the search field lost its placeholder (a key typed after the dialog went into it; "
            "see the saved grab)")
    j.check(len(ui.library_cells(g, panel)) == 2, "after the save and a key the library shows %d cells, not 2"
            % len(ui.library_cells(g, panel)))

    # Ctrl+Q ends the program (nothing is unsaved, so nothing is asked).
    j.key("ctrl+q")
    code = j.quit_app()
    j.check(code == 0, "the app ended with code %s after Ctrl+Q" % code)
    j.check_alive_and_quiet()

    # Started again: an empty timeline, then Ctrl+O and the path.
    j.start_app()
    j.check(all(not t["clips"] for t in j.timeline()["tracks"]), "a fresh start already holds clips")
    j.key("ctrl+o")
    dialog = j.wait_window("Open Project")
    j.shot("open-dialog")
    text = name_field_text_pixels(j, dialog)
    j.check(text < 150, "the open dialog's file-name field starts with text in it (%d pixels of it; see the "
            "open-dialog grab): it should start empty" % text)
    j.type(path)
    j.key("Return")
    j.wait_window_gone("Open Project")
    j.wait_for(lambda: j.timeline() == before, 15, "the opened timeline to equal the saved one")
    reopened = j.media()["media"]
    j.check([(a["name"], a["kind"], a["duration_frames"]) for a in reopened] ==
            [(a["name"], a["kind"], a["duration_frames"]) for a in library],
            "the library after opening is %s; saved was %s" % (reopened, library))
    j.wait_for(lambda: same_spans(lane_spans(j), spans), 10, "the clips on screen where they were before quitting")
    j.shot("reopened")


if __name__ == "__main__":
    Journey.main("save_quit_reopen", main)
