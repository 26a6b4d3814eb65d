#!/usr/bin/env python3
"""Exporting as a person does: the title bar's export button, "Export…" in
the sheet, a name typed into the save dialog, then "Run in Background". The
toast in the corner shows the export going on: two grabs a second apart show
its bar longer and its percentage higher, both inside the toast's box. The
movie that comes out has the timeline's length and size."""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, ocr  # noqa: E402
from journeylib.image import close  # noqa: E402
from agent_key_and_turn import title_bar_buttons  # noqa: E402

SECONDS = 12
# The toast's progress bar, in pixels.
BAR = 160


def make_clip(folder):
    path = os.path.join(folder, "long.mp4")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=30:duration=%d" % SECONDS, "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", path], check=True, timeout=60)
    return path


ACCENT = (101, 191, 254)


def accent_button(g, region):
    """The middle of the accent-filled button in region (x, y, w, h): the
    rows where the accent runs at least 40 px."""
    x0, y0, w, h = region
    rows = []
    for y in range(y0, y0 + h):
        xs = [x for x in range(x0, x0 + w) if close(g.at(x, y), ACCENT, 20)]
        if len(xs) >= 40:
            rows.append((y, min(xs), max(xs)))
    if not rows:
        raise AssertionError("no accent-filled button in %s" % (region,))
    return (rows[0][1] + rows[0][2]) // 2, (rows[0][0] + rows[-1][0]) // 2


def main(j):
    clip = make_clip(j.media_dir)
    j.start_app()
    # The timeline to export: one long clip (set up through the tool server;
    # the journey is about exporting it).
    asset = j.tool("import_media", url=clip)["asset"]
    j.tool("add_clips", media_ids=[asset["id"]], start_frame=0)
    j.wait_for(lambda: any(t["clips"] for t in j.timeline()["tracks"]), 10, "the clip on the timeline")
    g = j.wait_still()
    j.shot("timeline")
    # The corner where the toast will show, as it is without it.
    corner = (j.size[0] - 460, j.size[1] - 120, 460, 120)
    bare = g.screen_crop(*corner)

    j.click(*title_bar_buttons(g)[0])
    sheet = j.wait_window("Export")
    g = j.shot("sheet")
    # 720p: the resolution menu, then its item.
    found = j.find_text("Timeline size", region=sheet)
    j.check(found, "no resolution menu reading \"Timeline size\" on the sheet")
    x, y, w, h = found[0]
    j.click(x + w // 2, y + h // 2)
    menu = j.wait_for(lambda: j.find_text("720p", region=(x - 20, y - 20, 260, 140)), 10, "the resolution menu's 720p item")
    mx, my, mw, mh = menu[0]
    j.click(mx + mw // 2, my + mh // 2)
    g = j.wait_still(region=sheet)
    j.shot("sheet-720p")
    # "Export…" is the sheet's one accent-filled button.
    j.click(*accent_button(g, sheet))
    dialog = j.wait_window("Export Movie")
    movie = os.path.join(j.media_dir, "Journey Export.mp4")
    j.key("ctrl+a")
    j.type(movie)
    j.shot("save-dialog")
    j.key("Return")
    j.wait_window_gone("Export Movie")
    g = j.wait_still(region=sheet)
    j.shot("rendering")
    found = j.find_text("Run in Background", region=sheet)
    j.check(found, "no \"Run in Background\" on the sheet while it renders (see the rendering grab)")
    x, y, w, h = found[0]
    j.click(x + w // 2, y + h // 2)
    j.wait_window_gone("Export")
    # Two looks at the toast in the corner, a second apart.
    first = toast(j, j.shot("toast-first", region=corner), bare)
    time.sleep(1.0)
    second = toast(j, j.shot("toast-second", region=corner), bare)
    for t, which in ((first, "first"), (second, "second")):
        j.check(t["outside"] == 0, "the %s toast grab shows %d pixels of the bar, the percentage or Cancel outside "
                "the toast's box" % (which, t["outside"]))
        # The percentage is cut to a whole number; the fill runs inside the
        # bar's 1-pixel frame, its rounded ends not counted.
        low, high = t["percent"] / 100 * (BAR - 2) - 4, (t["percent"] + 1) / 100 * (BAR - 2) + 2
        j.check(low <= t["fill"] <= high, "the %s toast grab reads %d%% but its bar is filled %d of %d px"
                % (which, t["percent"], t["fill"], BAR))
    j.check(second["percent"] > first["percent"],
            "the percentage did not rise in a second: %d%% then %d%%" % (first["percent"], second["percent"]))
    j.check(second["fill"] > first["fill"],
            "the bar did not grow in a second: %d then %d px" % (first["fill"], second["fill"]))

    # The movie: the timeline's length at 720p.
    j.wait_for(lambda: os.path.exists(movie) and not export_running(j), 120,
               "the export to finish")
    j.shot("exported")
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                                       "-show_format", "-count_frames", movie], check=True, capture_output=True,
                                      timeout=60).stdout)
    video = [s for s in probe["streams"] if s["codec_type"] == "video"]
    j.check(len(video) == 1, "the movie has %d video streams" % len(video))
    v = video[0]
    j.check(v["codec_name"] == "h264", "the movie's video is %s, not H.264" % v["codec_name"])
    j.check((v["width"], v["height"]) == (1280, 720), "the movie is %dx%d, not 1280x720" % (v["width"], v["height"]))
    j.check(int(v["nb_read_frames"]) == SECONDS * 30,
            "the movie has %s frames; the timeline has %d" % (v["nb_read_frames"], SECONDS * 30))
    j.check(abs(float(probe["format"]["duration"]) - SECONDS) < 0.1,
            "the movie lasts %s s; the timeline %d s" % (probe["format"]["duration"], SECONDS))


def export_running(j):
    """Whether the toast still shows a running export (its Cancel)."""
    g = j.grab(j.size[0] - 460, j.size[1] - 120, 460, 120)
    return bool(j.find_text("Cancel", grab=g))


def luma(c):
    return (c[0] * 299 + c[1] * 587 + c[2] * 114) // 1000


def bluish(c):
    return c[2] >= 200 and c[2] - c[0] >= 50


def toast(j, g, bare):
    """What the toast shows in a grab of the corner: its box (found by its
    edge, a line lighter than both sides), the bar's fill (the longest run
    of blue along one row), the percentage it reads, and how many pixels of
    bar, text or Cancel lie outside the box (blue or bright where the corner
    without the toast was not)."""
    best = (0, 0, 0)
    for y in range(g.height):
        run = start = 0
        for x in range(g.width + 1):
            if x < g.width and bluish(g.pixel(x, y)):
                if run == 0:
                    start = x
                run += 1
            else:
                if run > best[0]:
                    best = (run, y, start)
                run = 0
    fill, by, bx = best
    j.check(fill > 0, "no progress bar in the toast (see the toast grab)")

    def edge(values):
        """Index of the first line lighter than both its neighbours."""
        for i in range(1, len(values) - 1):
            if luma(values[i]) >= luma(values[i - 1]) + 10 and luma(values[i]) >= luma(values[i + 1]) + 10:
                return i
        return None
    row = g.row(by)
    left = edge(list(reversed(row[:bx])))
    right = edge(list(reversed(row)))
    col = g.column(bx + 1)
    top = edge(list(reversed(col[:by - 3])))
    bottom = edge(col[by + 3:])
    j.check(None not in (left, right, top, bottom), "no box edge around the toast's bar (see the toast grab)")
    box = (bx - 1 - left, by - 4 - top, g.width - 1 - right, by + 3 + bottom)
    outside = 0
    for y in range(g.height):
        for x in range(g.width):
            c = g.pixel(x, y)
            if (bluish(c) or luma(c) > 150) and c != bare.pixel(x, y) and \
                    not (box[0] < x < box[2] and box[1] < y < box[3]):
                outside += 1
    text = " ".join(ocr.read(g.crop(box[0] + 1, box[1] + 1, box[2] - box[0] - 1, box[3] - box[1] - 1), psm=7,
                             chars="0123456789%Cancel "))
    m = re.search(r"(\d+)%", text)
    j.check(m, "no percentage read in the toast: %r" % text)
    return {"fill": fill, "percent": int(m.group(1)), "outside": outside, "box": box}


if __name__ == "__main__":
    Journey.main("export_in_background", main)
