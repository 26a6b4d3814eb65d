#!/usr/bin/env python3
"""A source file deleted after its import, as a user tidying their folders
does while the program runs: the preview says which clip has no media,
inspect_timeline lists it, and an export from the tools on this new account
(no Videos folder yet) fails at once naming the file. Its alert shows over
the window while the tool server keeps answering, and no movie is written."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from journeylib import Journey  # noqa: E402


def make_clip(folder):
    path = os.path.join(folder, "beach.mp4")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc2=size=640x360:rate=30:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", path], check=True, timeout=60)
    return path


# Where the preview's badges and the alert show in the 1440 x 900 window.
BADGES = (300, 95, 820, 80)
MIDDLE = (420, 240, 600, 320)


def ended_status(j):
    s = j.tool("get_export_status")
    return s if not s["running"] else None


def main(j):
    clip = make_clip(j.media_dir)
    j.start_app()
    asset = j.tool("import_media", url=clip)["asset"]
    j.tool("add_clips", media_ids=[asset["id"]], start_frame=0)
    j.wait_for(lambda: any(t["clips"] for t in j.timeline()["tracks"]), 10, "the clip on the timeline")
    g = j.wait_still()
    j.shot("with-media")
    j.check(not j.find_text("No media", region=BADGES, grab=g),
            "a media warning before anything was deleted (see with-media)")

    os.remove(clip)
    found = j.wait_for(lambda: j.find_text("No media", region=BADGES), 20, "the preview to say the clip has no media")
    j.shot("media-gone")
    x, y, w, h = found[0]
    line = " ".join(j.read_text((max(0, x - 30), max(0, y - 8), 700, h + 16)))
    j.check("beach.mp4" in line and "not found" in line,
            "the preview's warning reads %r; it should name beach.mp4 and say it was not found" % line)

    inspected = j.tool("inspect_timeline", frames=[30])
    j.check(inspected.get("ok") is True, "inspect_timeline answered %r" % inspected)
    missing = inspected.get("missing_media", [])
    j.check([m.get("file") for m in missing] == [clip] and missing[0].get("problem") == "was not found",
            "inspect_timeline's missing_media is %r" % missing)

    # The default path on an account without a Videos folder.
    started = j.tool("export_project")
    j.check(started.get("ok") is True, "export_project answered %r" % started)
    j.check(os.path.isdir(os.path.join(j.home, "Videos")), "no Videos folder was made for the default path")
    status = j.wait_for(lambda: ended_status(j), 10, "the export to end")
    j.check("beach.mp4 was not found" in status.get("status", ""),
            "get_export_status after the end is %r; it should name the missing file" % status)

    # The alert over the window; the tool server answers while it is up.
    j.wait_for(lambda: j.find_text("Export Failed", region=MIDDLE), 20, "the \"Export Failed\" alert")
    j.shot("alert")
    j.check(j.tool("get_media").get("media"), "the tool server did not answer while the alert was up")
    j.check(j.tool("export_project", cancel=True) == {"error": "no export is running", "ok": False},
            "an export still counts as running while the alert is up")
    j.key("Return")
    j.wait_for(lambda: not j.find_text("Export Failed", region=MIDDLE), 20, "the alert to close")
    j.shot("alert-dismissed")
    videos = os.path.join(j.home, "Videos")
    j.check(os.listdir(videos) == [], "the Videos folder holds %r after the failed export" % os.listdir(videos))


if __name__ == "__main__":
    Journey.main("missing_media_named", main)
