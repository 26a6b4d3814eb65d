#!/usr/bin/env python3
"""Working down the inspector's transform tab of a selected clip with the
mouse wheel, as a person scrolls a long panel: ten notches over each slider
in turn scroll the panel and change no value (the clip as the tool server
reads it, and its picture in the preview, stay as they were); then 0.5
typed into Scale and Tab shows the clip at half its width, and the pointer
resting on the preview's Flip Horizontal button shows that name."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, ui  # noqa: E402
from journeylib.image import close, runs  # noqa: E402

# The transform tab of a video clip has twelve sliders: position X and Y,
# scale, stretch X and Y, rotation, speed, opacity and the four crop sides.
SLIDER_COUNT = 12


def the_clip(j):
    return j.timeline()["tracks"][1]["clips"][0]


def changes(before, now):
    return {k: (before.get(k), now.get(k)) for k in set(before) | set(now) if before.get(k) != now.get(k)}


def sliders(g, panel):
    """The sliders on screen in the panel (x, y, w, h), top to bottom, as
    rows of (x0, x1, y): a slider is a groove 3 px high running across its
    card, of colours that are neither the card's nor the page's."""
    x, y, w, h = panel
    part = g.screen_crop(x, y, w, h)
    page = part.pixel(4, h // 2)
    counts = {}
    for c in part.row(h // 2)[12:]:
        counts[c] = counts.get(c, 0) + 1
    card = max((c for c in counts if not close(c, page, 2)), key=counts.get, default=page)
    rows = []
    for yy in range(h):
        long = runs(part.row(yy), lambda c: not close(c, card, 6) and not close(c, page, 6), 200)
        rows.append(long[0] if long else None)
    out = []
    for top, bottom in runs(rows, lambda r: r is not None, 2):
        x0, x1 = rows[top]
        if bottom - top <= 6:
            out.append((x + x0, x + x1, y + (top + bottom) // 2))
    return out


def main(j):
    path = media.make(j.media_dir, ["alpha.mp4"])[0]
    j.start_app()
    g = j.grab()
    lanes = ui.lanes(g)
    preview = ui.preview_box(g, lanes)             # black while nothing is on the timeline
    left = preview.x + preview.w + 14
    panel = (left, preview.y + 40, g.width - left - 12, lanes[0].top - 100 - preview.y - 40)
    # The clip on V1 is set up through the tool server; the journey is the panel.
    asset = j.tool("import_media", url=path)
    asset_id = asset.get("asset", {}).get("id")
    j.check(asset_id, "import_media answered %r" % asset)
    j.tool("add_clips", media_ids=[asset_id], track_index=1, start_frame=0)

    spans = j.wait_for(lambda: ui.clip_spans(j.grab(), lanes[1]), 20, "the clip drawn on V1")
    j.click((spans[0][0] + spans[0][1]) // 2, lanes[1].mid)
    j.wait_for(lambda: j.find_text("Position X", region=panel), 20, "the transform tab of the selected clip")
    j.wait_still(region=panel)
    j.shot("transform-tab")
    before = the_clip(j)
    picture = j.grab(*preview)

    def picture_width():
        """The clip's picture across the middle of the preview: the run of
        what is not black there."""
        row = j.grab(*preview).row(preview.h // 2)
        lit = runs(row, lambda c: max(c) > 40, 1)
        return lit[-1][1] - lit[0][0] if lit else 0
    full = picture_width()

    def unchanged(what):
        """The clip and its picture as they were before the wheel."""
        j.check(not changes(before, the_clip(j)), "%s changed the clip: %s" % (what, changes(before, the_clip(j))))
        moved = j.wait_still(region=tuple(preview), quiet=0.2).changed_pixels(picture, 50)
        j.check(moved < 50, "%s changed the clip's picture in the preview (%d pixels)" % (what, moved))

    def turn(x, y, notches):
        """Turns the wheel; the panel after it (settled) and whether it moved."""
        was = j.grab(*panel)
        j.wheel(x, y, notches)
        now = j.wait_still(region=panel, quiet=0.2)
        return now, now.changed_pixels(was, 2000) >= 2000

    # The tab is longer than the panel: ten notches take it from one end to
    # the other. The sliders seen at the top and at the bottom, found with
    # turns over the page's margin, where there is no control.
    margin = (panel[0] + 4, panel[1] + panel[3] // 2)
    at_bottom, _ = turn(*margin, 20)
    bottom_sliders = sliders(at_bottom, panel)
    at_top, moved = turn(*margin, -20)
    j.check(moved, "twenty notches over the inspector's margin did not scroll it: the tab fits the panel")
    top_sliders = sliders(at_top, panel)
    j.log("sliders at the top %s, at the bottom %s" % ([s[2] for s in top_sliders], [s[2] for s in bottom_sliders]))
    j.check(len(top_sliders) + len(bottom_sliders) >= SLIDER_COUNT,
            "found %d + %d sliders at the top and the bottom of the tab; expected all %d"
            % (len(top_sliders), len(bottom_sliders), SLIDER_COUNT))

    # Each slider in turn: ten notches down over one seen at the top (the
    # panel goes to its bottom), ten up over one seen at the bottom.
    ends = {"top": (at_top, 10), "bottom": (at_bottom, -10)}
    queue = []
    for i in range(max(len(top_sliders), len(bottom_sliders))):
        queue += [("top", top_sliders[i])] if i < len(top_sliders) else []
        queue += [("bottom", bottom_sliders[i])] if i < len(bottom_sliders) else []
    where = "top"
    for end, (x0, x1, y) in queue:
        shown, notches = ends[end]
        if where != end:
            turn(*margin, 20 if end == "bottom" else -20)
        j.check(j.grab(*panel).changed_pixels(shown, 2000) < 2000, "the panel is not at its %s again" % end)
        _, moved = turn((x0 + x1) // 2, y, notches)
        what = "ten wheel notches over a slider (at y %d, seen at the %s of the tab)" % (y, end)
        unchanged(what)
        j.check(moved, "%s did not scroll the panel" % what)
        where = "bottom" if end == "top" else "top"
    j.shot("after-the-wheel")

    # Typed into Scale and Tab: the clip shows at half its width.
    if where != "top":
        turn(*margin, -20)
    caption = j.wait_for(lambda: j.find_text("Scale", region=panel), 20, "the Scale slider's caption")
    x, y, w, h = caption[0]
    # Its field ends where its slider does, on the caption's line.
    below = [s for s in sliders(j.grab(), panel) if y < s[2] < y + 40]
    j.check(below, "no slider under the Scale caption")
    j.click(below[0][1] - 16, y + h // 2)
    j.key("ctrl+a")
    j.type("0.5")
    j.key("Tab")
    half = j.wait_for(lambda: abs(picture_width() / full - 0.5) < 0.02, 20,
                      "the clip shown at half its width (%d px) after 0.5 and Tab in Scale" % (full // 2))
    j.wait_still(region=panel)
    j.shot("scale-typed")
    j.check(half and not changes(before, the_clip(j)), "typing the scale changed more than the scale: %s"
            % changes(before, the_clip(j)))

    # Under the half-size picture, the action bar: five buttons 24 px apart
    # around the picture's centre line; the second flips horizontally.
    g = j.grab()
    centre = preview.x + preview.w // 2
    flip_x = centre - 62 + 3 + 24 + 11
    col = g.column(flip_x)
    lit = [y for y in range(preview.y + preview.h // 2, preview.y + preview.h) if max(col[y]) > 40]
    bottom = next((y for y in lit if y + 1 not in lit), None)
    icons = [y for y in lit if bottom is not None and y > bottom + 8]
    j.check(icons, "no action bar under the selected clip in the preview")
    j.move(flip_x, icons[0] + 4)
    # A tooltip wakes after the pointer has rested a while; on a loaded
    # machine that takes seconds.
    j.wait_for(lambda: j.find_text("Flip Horizontal", region=(flip_x - 200, icons[0] - 60, 400, 140)), 20,
                     "the tooltip \"Flip Horizontal\" while the pointer rests on the action bar's second button")
    j.shot("action-tooltip")


if __name__ == "__main__":
    Journey.main("inspector_wheel_and_typed_scale", main)
