#!/usr/bin/env python3
"""Exporting as a person does: the title bar's export button, 720p and
"Export…" in the sheet, a name typed into the save dialog, then "Run in
Background". The toast in the corner shows the export going on: two grabs a
few percent apart show its bar longer and its percentage higher, both inside
the toast's box, and the Cancel seen there stops it, the toast saying so. A
second, short export seen to its end gives a movie of the timeline's length
and size."""

import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey, ocr, ui  # noqa: E402
from journeylib.session import JourneyFailed  # noqa: E402
from journeylib.image import close  # noqa: E402

# The export the toast follows is long enough to go on for seconds on a fast
# machine; the one probed afterwards is short.
LONG_SECONDS = 90
SECONDS = 4
# The toast's progress bar, in pixels.
BAR = 160


def make_clip(folder):
    path = os.path.join(folder, "long.mp4")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=320x180:rate=30:duration=%d" % LONG_SECONDS, "-c:v", "libx264", "-preset",
                    "ultrafast", "-pix_fmt", "yuv420p", path], check=True, timeout=60)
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


def export_through_sheet(j, movie, label):
    """The title bar's export button, 720p in the sheet, "Export…", the
    movie's path typed into the save dialog: the sheet then renders. Gives
    the sheet's box."""
    g = j.wait_still()
    j.click(*ui.title_bar_buttons(g)[0])
    sheet = j.wait_window("Export")
    j.shot(label + "-sheet")
    found = j.find_text("Timeline size", region=sheet)
    if found:  # (the sheet keeps the last choice)
        x, y, w, h = found[0]
        j.click(x + w // 2, y + h // 2)
        menu = j.wait_for(lambda: j.find_text("720p", region=(x - 20, y - 20, 260, 140)), 10,
                          "the resolution menu's 720p item")
        mx, my, mw, mh = menu[0]
        j.click(mx + mw // 2, my + mh // 2)
    g = j.wait_still(region=sheet)
    j.check(j.find_text("720p", region=sheet), "the sheet does not show 720p chosen (see the %s-sheet grab)" % label)
    # "Export…" is the sheet's one accent-filled button.
    j.click(*accent_button(g, sheet))
    j.wait_window("Export Movie")
    j.key("ctrl+a")
    j.type(movie)
    j.shot(label + "-save-dialog")
    j.key("Return")
    j.wait_window_gone("Export Movie")
    return sheet


def main(j):
    clip = make_clip(j.media_dir)
    j.start_app()
    # The timeline to export: one long clip (set up through the tool server;
    # the journey is about exporting it).
    asset = j.tool("import_media", url=clip)["asset"]
    clip_id = j.tool("add_clips", media_ids=[asset["id"]], start_frame=0)["added_clip_ids"][0]
    j.wait_for(lambda: any(t["clips"] for t in j.timeline()["tracks"]), 10, "the clip on the timeline")
    g = j.wait_still()
    j.shot("timeline")
    # The corner where the toast will show, as it is without it.
    corner = (j.size[0] - 460, j.size[1] - 120, 460, 120)
    bare = g.screen_crop(*corner)

    # 1. A long export sent to the background: the toast follows it.
    long_movie = os.path.join(j.media_dir, "Long Export.mp4")
    sheet = export_through_sheet(j, long_movie, "long")
    found = j.wait_for(lambda: j.find_text("Run in Background", region=sheet), 10,
                       "\"Run in Background\" on the sheet while it renders")
    j.shot("rendering")
    x, y, w, h = found[0]
    j.click(x + w // 2, y + h // 2)
    j.wait_window_gone("Export", timeout=30)
    # Two looks at the toast: the first once it shows whole, the second once
    # the export has moved on by a few percent (a few pixels of bar), however
    # slowly a busy machine exports.
    first = toast_look(j, corner, bare, "first")
    second = toast_look(j, corner, bare, "second", after=first["percent"] + 4)
    for t, which in ((first, "first"), (second, "second")):
        j.check(t["outside"] == 0, "the %s toast grab shows %d pixels of the bar, the percentage or Cancel outside "
                "the toast's box" % (which, t["outside"]))
        # The percentage is cut to a whole number; the fill runs inside the
        # bar's 1-pixel frame, its rounded ends not counted.
        low, high = t["percent"] / 100 * (BAR - 2) - 4, (t["percent"] + 1) / 100 * (BAR - 2) + 2
        j.check(low <= t["fill"] <= high, "the %s toast grab reads %d%% but its bar is filled %d of %d px"
                % (which, t["percent"], t["fill"], BAR))
    j.check(second["percent"] > first["percent"],
            "the percentage did not rise: %d%% then %d%%" % (first["percent"], second["percent"]))
    j.check(second["fill"] > first["fill"], "the bar did not grow: %d then %d px" % (first["fill"], second["fill"]))
    # The Cancel one sees in the toast stops the export, and the toast says
    # so. That line stays a few seconds only, so the corner is grabbed over
    # and over until the export has ended and the toast has changed, and the
    # grabs are read afterwards.
    cx, cy = second["cancel"]
    j.click(corner[0] + cx, corner[1] + cy)
    grabs, status = watch_after_cancel(j, corner)
    j.check(status == "Export cancelled", "after Cancel in the toast the export ended with %r" % status)
    seen = next((g for g in grabs if ocr.find(g, "Export cancelled")), None)
    for n, g in enumerate(grabs[:3] if seen is None else [seen]):
        j.save(g, "cancelled" if seen else "after-cancel-%d" % n)
    j.check(seen, "\"Export cancelled\" is not read in any of the %d grabs of the toast once the export had "
            "ended (the last ones saved as after-cancel-N)" % len(grabs))
    j.check(not os.path.exists(long_movie), "the cancelled export left a movie behind")

    # 2. A short export, seen to its end on the sheet: the movie probes right.
    j.tool("set_clip_properties", clip_id=clip_id, duration_frames=SECONDS * 30)
    movie = os.path.join(j.media_dir, "Journey Export.mp4")
    sheet = export_through_sheet(j, movie, "short")
    j.wait_for(lambda: j.find_text("Share Your Video", region=sheet), 120, "the sheet's share page after the export")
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


def luma(c):
    return (c[0] * 299 + c[1] * 587 + c[2] * 114) // 1000


def bluish(c):
    return c[2] >= 200 and c[2] - c[0] >= 50


class NotSeen(Exception):
    """What a grab of the corner lacks to be read as the toast."""


def toast(g, bare):
    """What the toast shows in a grab of the corner while an export runs:
    its Cancel (the rightmost blue word), its box (found from there by its
    edge, a line lighter than both sides), the bar's fill (the longest run
    of blue along one row left of the percentage), the percentage it reads,
    and how many pixels of bar, text or Cancel lie outside the box (blue or
    bright where the corner without the toast was not). Raises NotSeen,
    saying what is missing, while the toast is not there or still easing
    in (its Cancel not yet in the accent's full colour)."""
    def blue(c):
        return bluish(c) or close(c, ACCENT, 60)
    columns = [x for x in range(g.width) if any(blue(g.pixel(x, y)) for y in range(g.height))]
    if not columns:
        raise NotSeen("no toast in the corner")
    word = [columns[-1], columns[-1]]
    for x in reversed(columns[:-1]):
        if word[0] - x > 10:
            break
        word[0] = x
    rows = [y for y in range(g.height) if any(blue(g.pixel(x, y)) for x in range(word[0], word[1] + 1))]
    cy = (rows[0] + rows[-1]) // 2
    if not any(close(g.pixel(x, y), ACCENT, 8) for x in range(word[0], word[1] + 1) for y in rows):
        raise NotSeen("the toast's Cancel is not in the accent's colour yet (easing in)")

    def lighter(c, *others):
        return all(luma(c) >= luma(o) + 6 for o in others)

    def upright(x, y):
        """A line at column x lighter than both sides, nine rows long."""
        return all(lighter(g.pixel(x, v), g.pixel(x - 1, v), g.pixel(x + 1, v)) for v in range(y - 4, y + 5))

    def level(x, y):
        """A line at row y lighter than above and below, nine columns long."""
        return all(lighter(g.pixel(u, y), g.pixel(u, y - 1), g.pixel(u, y + 1)) for u in range(x - 4, x + 5))

    def first(candidates, test):
        return next((c for c in candidates if test(c)), None)
    right = first(range(word[1] + 1, g.width - 1), lambda x: upright(x, cy))
    if right is None:
        raise NotSeen("no right edge of the toast's box")
    top = first(range(cy - 1, 0, -1), lambda y: level(right - 8, y))
    bottom = first(range(cy + 1, g.height - 1), lambda y: level(right - 8, y))
    if top is None or bottom is None:
        raise NotSeen("no top or bottom edge of the toast's box")
    # (The left edge along the rows above the bar and the text.)
    left = first(range(word[0] - 1, 4, -1), lambda x: upright(x, top + 7))
    if left is None:
        raise NotSeen("no left edge of the toast's box")
    box = (left, top, right, bottom)

    fill = 0
    for y in range(top + 1, bottom):
        run = 0
        for x in range(left + 1, word[0] - 45):
            run = run + 1 if bluish(g.pixel(x, y)) else 0
            fill = max(fill, run)
    outside = 0
    for y in range(g.height):
        for x in range(g.width):
            c = g.pixel(x, y)
            if (bluish(c) or luma(c) > 150) and c != bare.pixel(x, y) and \
                    not (box[0] < x < box[2] and box[1] < y < box[3]):
                outside += 1
    text = " ".join(ocr.read(g.crop(left + 1, top + 1, right - left - 1, bottom - top - 1), psm=7,
                             chars="0123456789%Cancel "))
    m = re.search(r"(\d+)%", text)
    if not m:
        raise NotSeen("no percentage read in the toast: %r" % text)
    cancel = ((word[0] + word[1]) // 2, cy)
    return {"fill": fill, "percent": int(m.group(1)), "outside": outside, "box": box, "cancel": cancel}


def export_status(j):
    """get_export_status; fails once the export is no longer running."""
    status = j.tool("get_export_status")
    j.check(status.get("running"), "the export ended before the toast was seen: %r" % status)
    return status


def toast_look(j, corner, bare, which, after=None):
    """The toast read off a grab of the corner (saved as toast-<which>):
    the first grab that shows it whole, taken once the export has reached
    after percent (asked of get_export_status while waiting, which is
    cheap; the percentage checked is the one read in the grab)."""
    if after is not None:
        j.wait_for(lambda: export_status(j).get("progress", 0) * 100 >= after, 120,
                   "the export to reach %d%%" % after, interval=0.2)
    last = {}

    def look():
        g = j.grab(*corner)
        last["grab"] = g
        try:
            return g, toast(g, bare)
        except NotSeen as e:
            last["problem"] = str(e)
            export_status(j)
            return None
    try:
        g, t = j.wait_for(look, 30, "the toast shown whole with its percentage", interval=0.05)
    except JourneyFailed as e:
        if "grab" in last:
            j.save(last["grab"], "toast-" + which)
        raise JourneyFailed("%s; the last grab (toast-%s): %s" % (e, which, last.get("problem")))
    j.save(g, "toast-" + which)
    j.log("the %s toast reads %d%%, its bar %d px" % (which, t["percent"], t["fill"]))
    return t


def watch_after_cancel(j, corner, linger=4.0, timeout=60):
    """Grabs of the corner taken one after another once a press on Cancel
    has ended the export, until it has been over for linger seconds (its
    outcome line holds five) or the outcome line has gone: the grabs that
    differ from the one before, newest first, and the outcome
    get_export_status reported."""
    grabs, outcome, ended = [], None, None
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        status = j.tool("get_export_status")
        if not status.get("running"):
            if not status.get("status") and outcome is not None:
                break
            ended = ended or time.monotonic()
            outcome = status.get("status") or outcome
            g = j.grab(*corner)
            if not grabs or not g.same_as(grabs[-1]):
                grabs.append(g)
            if time.monotonic() - ended > linger:
                break
    j.check(ended is not None, "the export still runs %d s after Cancel was pressed in its toast" % timeout)
    return list(reversed(grabs)), outcome


if __name__ == "__main__":
    Journey.main("export_in_background", main)
