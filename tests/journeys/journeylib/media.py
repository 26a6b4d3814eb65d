"""Small media files made with ffmpeg for a journey to import: each kind the
library knows, with lengths that read apart on the cells."""

import os
import subprocess

# name -> (ffmpeg input arguments, output arguments, kind, seconds)
_RECIPES = {
    "alpha.mp4": (["-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=2"],
                  ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"], "video", 2),
    "bravo.mov": (["-f", "lavfi", "-i", "smptebars=size=640x360:rate=30:duration=3"],
                  ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"], "video", 3),
    "tone.wav": (["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"],
                 ["-c:a", "pcm_s16le"], "audio", 4),
    "still.png": (["-f", "lavfi", "-i", "testsrc=size=640x360:rate=1:duration=1"],
                  ["-frames:v", "1"], "image", None),
}


def make(folder, names=None):
    """Writes the named files (all four by default) into folder and gives
    their paths in the order asked."""
    names = names or list(_RECIPES)
    paths = []
    for name in names:
        inputs, outputs, _, _ = _RECIPES[name]
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y"] + inputs + outputs + [path],
                           check=True, timeout=60)
        paths.append(path)
    return paths


def kind(name):
    return _RECIPES[name][2]


def seconds(name):
    return _RECIPES[name][3]
