#!/usr/bin/env python3
"""A title as a new user makes one: the "Title" preset dragged from the
library's text tab onto a lane (on its way, over the library, the content
area shows its drop tint); in the preview a double click on the text
opens it in place, "Hello" is typed and Return pressed. The clip's text is
"Hello", and while it is typed the whole word shows in the field, its first
letter too; the next key goes to the window again, not into a field."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, ui  # noqa: E402
from journeylib.image import runs  # noqa: E402
from journeylib.xinput import LEFT  # noqa: E402


def white_ink_span(g, box):
    """First and last columns (screen x) inside box holding white text; a
    lone thin column at the right end (the text caret) does not count."""
    x, y, w, h = box
    part = g.screen_crop(x, y, w, h)
    cols = [any(min(part.pixel(cx, cy)) > 200 for cy in range(part.height)) for cx in range(part.width)]
    spans = runs(cols, lambda c: c)
    if len(spans) > 1 and spans[-1][1] - spans[-1][0] <= 2 and spans[-1][0] - spans[-2][1] >= 1:
        spans = spans[:-1]
    return (x + spans[0][0], x + spans[-1][1] - 1) if spans else None


def handles_beside(g, box):
    """Whether the width handles stand beside box (a selected text that is
    not being edited): a run of accent at its middle row just outside it."""
    x, y, w, h = box
    row = g.row(y + h // 2)
    return bool(runs(row[max(0, x - 24):x], accent, 4)) and bool(runs(row[x + w:x + w + 24], accent, 4))


def inset(box, d):
    x, y, w, h = box
    return (x + d, y + d, w - 2 * d, h - 2 * d)


def accent(c):
    """The accent blue of outlines and handles, also where it is blended
    over black at an edge."""
    return c[2] >= 90 and c[2] - c[0] >= 40


def field_box(g, preview):
    """The in-place text field: its outline's top edge is the widest run of
    accent on a row of the preview; its bottom edge the next accent row
    below the middle of that run."""
    px, py, pw, ph = preview
    best = None
    for y in range(py, py + ph):
        row = g.row(y)
        for x0, x1 in runs(row[px:px + pw], accent, 30):
            if not best or x1 - x0 > best[1] - best[0]:
                best = (x0 + px, x1 + px, y)
    if not best:
        return None
    x0, x1, top = best
    col = g.column((x0 + x1) // 2)
    below = [y for y in range(top + 10, min(py + ph, len(col))) if accent(col[y])]
    if not below:
        return None
    # The rounded corners: the sides stand a few pixels out of the edge's run.
    return (x0 - 4, top, x1 - x0 + 8, below[0] - top + 1)


def text_clips(j):
    return [(t, c) for t in j.timeline()["tracks"] for c in t["clips"] if c.get("kind") == "text"]


def main(j):
    j.start_app()
    g = j.grab()
    lanes = ui.lanes(g)
    lib = ui.library_region(g, lanes)
    preview = tuple(ui.preview_box(g, lanes))      # black while nothing is on the timeline
    tabs = j.wait_for(lambda: ui.library_tabs(j.grab(), lib), 20, "the library's tab strip")
    j.click(*tabs[2])                                  # the text tab
    g = j.wait_still(region=lib)
    found = j.wait_for(lambda: j.find_text("Title", region=lib), 20, "the \"Title\" preset's tile")
    tx, ty, tw, th = found[0]
    j.shot("text-tab")

    # Onto V1 near its start; the clip comes under the playhead. While the
    # drag passes over the library, the page's margin beside the tiles
    # takes the drop tint.
    v1 = lanes[1]
    spot = (lib[0] + 3, ty + th // 2)
    plain = j.grab().pixel(*spot)
    j.x.move(tx + tw // 2, ty + th // 2)
    j.x.button(LEFT, True)
    j.x.glide(tx + tw // 2 + 6, ty + th // 2 + 6, steps=3)
    j.x.glide(tx + tw // 2 + 40, ty + th // 2 + 30, steps=8)
    tinted = j.wait_for(lambda: (lambda c: c if c != plain else None)(j.grab().pixel(*spot)), 20,
                        "the library's drop tint while the preset is dragged over it")
    j.shot("dragging-over-the-library")
    j.check(tinted[2] - tinted[0] > plain[2] - plain[0], "the library's background turns %s, not the blue drop "
            "tint, while a preset is dragged over it" % (tinted,))
    j.x.glide(v1.header_right + 30, v1.mid, steps=24)
    time.sleep(0.15)
    j.x.button(LEFT, False)
    clips = j.wait_for(lambda: text_clips(j), 20, "a text clip on the timeline after the drop")
    j.check(len(clips) == 1, "the drop made %d text clips; expected one" % len(clips))
    track, clip = clips[0]
    j.log("dropped: %s on %s at frame %s" % (clip.get("name"), track["name"], clip["start_frame"]))
    j.check(clip["texts"] and clip["texts"][0]["content"] == "Title",
            "the dropped clip's text is %r; expected \"Title\"" % clip["texts"])

    # The text in the preview, found by its word (a click on the empty
    # canvas first puts away the selection's handles beside it), opened
    # with a double click.
    j.click(preview[0] + 20, preview[1] + 20)
    j.wait_still(region=preview)
    words = j.wait_for(lambda: j.find_text("Title", region=preview), 20, "\"Title\" in the preview")
    wx, wy, ww, wh = words[0]
    j.shot("title-in-preview")
    j.double_click(wx + ww // 2, wy + wh // 2)
    # The field opens with the word selected: typing replaces it.
    j.wait_still(region=preview)
    j.type("Hello")
    j.wait_for(lambda: text_clips(j)[0][1]["texts"][0]["content"] == "Hello", 20,
               "the clip's text to read \"Hello\" while it is typed")
    j.wait_still(region=preview)
    g = j.shot("hello-typed")
    field = field_box(g, preview)
    j.check(field, "no in-place text field (its accent outline) in the preview while typing")
    typed = white_ink_span(g, inset(field, 2))
    j.check(typed, "nothing of \"Hello\" shows in the in-place field")
    read = " ".join(j.read_text(inset(field, 2), grab=g, psm=7))
    j.log("field %s, ink %s, read %r" % (field, typed, read))
    j.check(not handles_beside(g, field), "the text shows its width handles while it is being edited")

    j.key("Return")

    # Edited no more, the text is selected: its outline with the handles.
    def selected_box():
        g2 = j.grab()
        b = field_box(g2, preview)
        return b if b and handles_beside(g2, b) else None
    box = j.wait_for(selected_box, 20, "the field to close after Return (the selected text with its handles)")
    clip = text_clips(j)[0][1]
    j.check(clip["texts"][0]["content"] == "Hello", "after Return the clip's text is %r; expected \"Hello\""
            % clip["texts"][0]["content"])
    # The picture draws the committed word: the field showed all of it.
    j.wait_still(region=preview)
    g = j.shot("hello-committed")
    drawn = white_ink_span(g, inset(field_box(g, preview), 2))
    j.log("selected %s, drawn ink %s" % (box, drawn))
    j.check(drawn, "\"Hello\" is not drawn in the preview after Return")
    j.check(read.startswith("Hello"), "the in-place field reads %r while \"Hello\" is typed (see the hello-typed grab)"
            % read)
    j.check(typed[1] - typed[0] >= drawn[1] - drawn[0] - 2,
            "the in-place field shows %d px of \"Hello\" where the picture draws it %d px wide: its first letters "
            "are cut off (see the hello-typed grab)" % (typed[1] - typed[0] + 1, drawn[1] - drawn[0] + 1))

    # Typing done, the keys go to the window again: a letter pressed now is
    # not typed into the library's search field (its placeholder stays).
    j.key("x")
    g = j.wait_still()
    j.shot("key-after-typing")
    j.check(j.find_text("Search media", region=(lib[0], lib[1], lib[2], 200), grab=g),
            "a key pressed after Return went into the library's search field (see the key-after-typing grab)")


if __name__ == "__main__":
    Journey.main("title_preset_typed_in_place", main)
