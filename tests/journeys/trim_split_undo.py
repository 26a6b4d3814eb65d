#!/usr/bin/env python3
"""Editing a clip by hand: click it, drag its tail handle in, move the
playhead into it on the ruler, Ctrl+B, then Ctrl+Z twice: the length is what
was dragged, the split makes two clips at the playhead, the first undo
brings back the one trimmed clip and the second its first length."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, media, steps, ui  # noqa: E402

# The editor makes an undo step once the timeline has been quiet this long;
# a person's next gesture comes later than that.
QUIET = 0.6


def main(j):
    media.make(j.media_dir, ["alpha.mp4"])
    j.start_app()
    steps.import_files(j, j.media_dir, ["alpha.mp4"])
    g, lanes, cells = steps.screen(j, cells=1)
    tl = j.timeline()
    v1 = lanes[steps.track_index(tl, "V1")]
    j.drag(*cells[0].centre, v1.header_right + 80, v1.mid)

    def v1_clips():
        return sorted((c for c in j.timeline()["tracks"][v1.index]["clips"]), key=lambda c: c["start_frame"])
    clip = j.wait_for(lambda: v1_clips() and v1_clips()[0], 10, "the dragged clip on V1")
    start, length = clip["start_frame"], clip["duration_frames"]
    g = j.wait_still()
    spans = ui.clip_spans(g, v1)
    j.check(len(spans) == 1, "V1 shows %s; expected one clip" % spans)
    x0, x1 = spans[0]
    ppf = (x1 - x0) / length
    time.sleep(QUIET)

    # Select it.
    j.click((x0 + x1) // 2, v1.mid)
    j.shot("selected")

    # The tail handle, dragged in by ten frames' worth of pixels.
    pull = round(10 * ppf)
    j.drag(x1 - 2, v1.mid, x1 - 2 - pull, v1.mid, steps=16)
    trimmed = j.wait_for(lambda: v1_clips()[0]["duration_frames"] != length and v1_clips()[0], 5,
                         "the clip's length to change after dragging its tail handle")
    j.check(trimmed["start_frame"] == start, "the tail trim moved the clip's start from %d to %d" %
            (start, trimmed["start_frame"]))
    j.check(abs(trimmed["duration_frames"] - (length - 10)) <= 1,
            "after dragging the tail in by %d px (10 frames) the clip is %d frames long; expected %d" %
            (pull, trimmed["duration_frames"], length - 10))
    g = j.wait_still()
    spans = ui.clip_spans(g, v1)
    j.check(len(spans) == 1 and abs((spans[0][1] - spans[0][0]) - trimmed["duration_frames"] * ppf) <= 2,
            "on screen the trimmed clip spans %s; expected %.0f px" % (spans, trimmed["duration_frames"] * ppf))
    j.shot("trimmed")
    time.sleep(QUIET)

    # The playhead into the clip by a click on the ruler, then Ctrl+B.
    cut = start + 20
    ruler_y = lanes[0].top - 10
    j.click(v1.header_right + round(cut * ppf), ruler_y)
    j.wait_for(lambda: abs(ui.playhead_x(j.grab(), lanes) - (v1.header_right + cut * ppf)) <= 2, 5,
               "the playhead under the click on the ruler")
    time.sleep(QUIET)
    j.key("ctrl+b")
    parts = j.wait_for(lambda: len(v1_clips()) == 2 and v1_clips(), 5, "two clips on V1 after Ctrl+B")
    at = parts[1]["start_frame"]
    j.check(abs(at - cut) <= 1, "the split is at frame %d; the playhead was put at %d" % (at, cut))
    j.check(parts[0]["start_frame"] == start and parts[0]["end_frame"] == at and
            parts[1]["end_frame"] == start + trimmed["duration_frames"],
            "the split parts are %s; expected [%d, %d) and [%d, %d)" %
            ([(p["start_frame"], p["end_frame"]) for p in parts], start, at, at, start + trimmed["duration_frames"]))
    j.wait_still()
    j.shot("split")
    time.sleep(QUIET)

    # Undo: the split goes, then the trim.
    j.key("ctrl+z")
    whole = j.wait_for(lambda: len(v1_clips()) == 1 and v1_clips()[0], 5, "one clip on V1 after Ctrl+Z")
    j.check((whole["start_frame"], whole["duration_frames"]) == (start, trimmed["duration_frames"]),
            "the first Ctrl+Z left [%d, +%d); expected the trimmed clip [%d, +%d)" %
            (whole["start_frame"], whole["duration_frames"], start, trimmed["duration_frames"]))
    j.shot("split-undone")
    time.sleep(QUIET)
    j.key("ctrl+z")
    first = j.wait_for(lambda: v1_clips() and v1_clips()[0]["duration_frames"] == length and v1_clips()[0], 5,
                       "the clip's first length after the second Ctrl+Z")
    j.check(first["start_frame"] == start and len(v1_clips()) == 1, "the second Ctrl+Z left %s" % v1_clips())
    g = j.wait_still()
    spans = ui.clip_spans(g, v1)
    j.check(len(spans) == 1 and abs((spans[0][1] - spans[0][0]) - length * ppf) <= 2,
            "after both undos V1 shows %s; expected one clip of %.0f px" % (spans, length * ppf))
    j.shot("trim-undone")


if __name__ == "__main__":
    Journey.main("trim_split_undo", main)
