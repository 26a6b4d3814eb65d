#!/usr/bin/env python3
"""The editor's first step: imported files dragged from the library onto the
timeline and the preview. A video cell dropped on V1, another on the preview,
the sound cell on A1: three clips of those files, where they were dropped.
More drops on the preview, with the video lanes taken, make a new lane
at the top, and the "Title" preset dropped on a lane makes a text lane above
it: the timeline scrolls each into view with its clip."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, steps, ui  # noqa: E402

FILES = ["alpha.mp4", "bravo.mov", "tone.wav"]


def frame_at(x, lane, ppf):
    return round((x - lane.header_right) / ppf)


def accent(c):
    return c[2] > 200 and c[1] > 120 and c[0] < 150


def main(j):
    media.make(j.media_dir, FILES)
    j.start_app()
    assets = steps.import_files(j, j.media_dir, FILES)
    frames = {a["name"]: a["duration_frames"] for a in assets}
    g, lanes, cells = steps.screen(j, cells=3)
    tl = j.timeline()
    names = [t["name"] for t in tl["tracks"]]
    j.check(len(lanes) == len(names), "%d lanes on screen for the tracks %s" % (len(lanes), names))
    v1 = lanes[steps.track_index(tl, "V1")]
    a1 = lanes[steps.track_index(tl, "A1")]
    # The preview is black while nothing is under the playhead.
    box = ui.preview_box(g, lanes)
    j.shot("before")

    # 1. alpha onto V1, a good way into the lane.
    drop = (v1.header_right + 160, v1.mid)
    hover = {}
    j.drag(*cells[0].centre, *drop, over=lambda: hover.update(v1=j.shot("over-v1")))
    # While the drag hovers, the lane under it is tinted.
    tint = hover["v1"].at(v1.right - 20, v1.mid)
    j.check(tint != v1.background, "V1 shows no drop tint while a cell is dragged over it (%s)" % (tint,))

    def placed(name):
        found = steps.clips_named(j.timeline(), name)
        return found[0] if found else None
    j.wait_for(lambda: placed("alpha.mp4"), 10, "a clip of alpha.mp4 after dragging its cell onto V1")
    track, alpha = placed("alpha.mp4")
    j.check(names[track] == "V1", "alpha.mp4 was dropped on V1 but landed on %s" % names[track])
    g = j.wait_still()
    spans = ui.clip_spans(g, v1)
    j.check(len(spans) == 1, "V1 shows %d clips after the drop: %s" % (len(spans), spans))
    x0, x1 = spans[0]
    ppf = (x1 - x0) / alpha["duration_frames"]
    j.check(abs(x0 - drop[0]) <= 2, "the clip starts at x %d on screen; it was dropped at x %d" % (x0, drop[0]))
    j.check(abs(alpha["start_frame"] - frame_at(drop[0], v1, ppf)) <= 1,
            "alpha.mp4 starts at frame %d; the drop point is frame %d" % (alpha["start_frame"], frame_at(drop[0], v1, ppf)))
    j.check(alpha["duration_frames"] == frames["alpha.mp4"], "the clip is %d frames; the file %d" %
            (alpha["duration_frames"], frames["alpha.mp4"]))
    j.shot("alpha-on-v1")

    # 2. bravo onto the preview: a clip at the playhead, which the drop on
    # V1 moved to its frame.
    j.drag(*cells[1].centre, *box.centre, over=lambda: hover.update(preview=j.shot("over-preview")))
    # ... and the preview shows its accent outline.
    outline = hover["preview"].screen_crop(box.x, box.y, box.w, 20).count(accent)
    j.check(outline > 100, "the preview shows no drop outline while a cell is dragged over it")
    j.wait_for(lambda: placed("bravo.mov"), 10, "a clip of bravo.mov after dragging its cell onto the preview")
    track, bravo = placed("bravo.mov")
    j.check(tl["tracks"][track]["kind"] == "video", "bravo.mov landed on the %s lane %s" %
            (tl["tracks"][track]["kind"], names[track]))
    j.check(bravo["start_frame"] == alpha["start_frame"],
            "bravo.mov starts at frame %d; the playhead was at %d" % (bravo["start_frame"], alpha["start_frame"]))

    # 3. tone onto A1, later than alpha.
    drop = (a1.header_right + 400, a1.mid)
    j.drag(*cells[2].centre, *drop)
    j.wait_for(lambda: placed("tone.wav"), 10, "a clip of tone.wav after dragging its cell onto A1")
    track, tone = placed("tone.wav")
    j.check(names[track] == "A1", "tone.wav was dropped on A1 but landed on %s" % names[track])
    j.check(abs(tone["start_frame"] - frame_at(drop[0], a1, ppf)) <= 1,
            "tone.wav starts at frame %d; the drop point is frame %d" % (tone["start_frame"], frame_at(drop[0], a1, ppf)))

    g = j.wait_still()
    j.shot("three-clips")
    j.check(len(ui.clip_spans(g, a1)) == 1, "A1 shows no clip after the drop")
    # The playhead is over alpha and bravo: the preview shows a picture.
    picture = g.screen_crop(*box)
    j.check(picture.distinct_colours(200) > 50, "the preview stays black with two video clips at the playhead")
    total = sum(len(t["clips"]) for t in j.timeline()["tracks"])
    j.check(total == 3, "the timeline holds %d clips; expected the three dropped" % total)

    # 4. alpha onto the preview twice more: the first fills V1 at the
    # playhead (the drop on A1 moved it past alpha's end), then V1 and V2
    # are taken there, so the second makes a new video lane at the top, and
    # the timeline shows it.
    before = {t["id"] for t in j.timeline()["tracks"]}
    for n in (2, 3):
        j.drag(*cells[0].centre, *box.centre)
        j.wait_for(lambda: len(steps.clips_named(j.timeline(), "alpha.mp4")) == n, 10,
                   "clip %d of alpha.mp4 after dragging its cell onto the preview" % n)
    tl = j.timeline()
    made = [t for t in tl["tracks"] if t["id"] not in before]
    j.check(len(made) == 1 and made[0]["index"] == 0, "the drop made the lanes %s; expected one new lane at the top" %
            [t["name"] for t in made])
    newest = [c for c in tl["tracks"][0]["clips"] if c["name"] == "alpha.mp4"]
    j.check(newest, "no alpha.mp4 clip on the new lane %s" % made[0]["name"])
    shown = top_lane_shows(j, g, ppf, newest[0]["start_frame"], "the new lane %s" % made[0]["name"])
    j.shot("new-lane-in-view")

    # 5. The "Title" preset onto the top lane: a text clip on a new text
    # lane above it, scrolled into view too.
    region = ui.library_region(g, lanes)
    tab = j.find_text("Aa", region=(region[0], region[1], region[2], 160))
    j.check(tab, "no text tab (\"Aa\") in the library's tab strip")
    j.click(*ui.Box(*tab[0]).centre)
    title = j.wait_for(lambda: j.find_text("Title", region=region), 20, "the \"Title\" preset tile")[0]
    j.drag(*ui.Box(*title).centre, shown.header_right + 600, shown.mid)
    j.wait_for(lambda: steps.clips_named(j.timeline(), "Title"), 10, "a Title clip after dropping the preset")
    tl = j.timeline()
    track, text = steps.clips_named(tl, "Title")[0]
    j.check(tl["tracks"][track]["kind"] == "text" and track == 0,
            "the Title clip landed on %s (index %d); expected a new text lane at the top" %
            (tl["tracks"][track]["name"], track))
    top_lane_shows(j, g, ppf, text["start_frame"], "the new text lane")
    j.shot("title-lane-in-view")


def top_lane_shows(j, g, ppf, start_frame, what):
    """The top lane on screen shows a clip starting at start_frame (the view
    is scrolled to the top lane); gives that lane."""
    def shown():
        g = j.wait_still()
        lanes = ui.lanes(g)
        if not lanes:
            return None
        top = lanes[0]
        x = top.header_right + round(start_frame * ppf)
        return top if any(abs(x0 - x) <= 3 for x0, _ in ui.clip_spans(g, top)) else None
    try:
        return j.wait_for(shown, 5, "%s at the top of the timeline with its clip" % what)
    except Exception:
        g = j.grab()
        lanes = ui.lanes(g)
        j.check(False, "the timeline does not show %s with its clip at frame %d: the top lane on screen shows %s" %
                (what, start_frame, ui.clip_spans(g, lanes[0]) if lanes else "nothing"))


if __name__ == "__main__":
    Journey.main("drag_cells_to_lanes", main)
