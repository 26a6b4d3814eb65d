"""Reading text off a grab with the tesseract program (installed for the
app's own on-screen text recognition): how a journey finds a label on the
screen, as a person does, instead of knowing its coordinates."""

import os
import subprocess
import tempfile

# Screen text is read scaled up; small text reads best at one scale or the
# other, so a search tries both.
_SCALES = (2, 3)


def _prepare(img, flip=False, scale=2):
    # Grey, dark text on light (the dark theme's light text is inverted) and
    # scaled up: so it reads as printed text does. flip reads the other
    # polarity, for text on a highlight of the opposite brightness.
    g = img.grey()
    if (g.median_level() < 128) != flip:
        g = g.inverted()
    return g.scaled(scale)


def _tsv(img, psm, chars=None, flip=False, scale=2):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "crop.png")
        _prepare(img, flip, scale).save(path)
        extra = ["-c", "tessedit_char_whitelist=" + chars] if chars else []
        out = subprocess.run(["tesseract", path, "-", "--psm", str(psm), "-l", "eng"] + extra + ["tsv"],
                             capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    words = []
    for line in out.stdout.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) < 12 or not cols[11].strip():
            continue
        left, top, width, height = (int(c) for c in cols[6:10])
        conf = float(cols[10])
        words.append({"text": cols[11].strip(), "conf": conf,
                      "box": (img.origin[0] + left // scale, img.origin[1] + top // scale,
                              max(1, width // scale), max(1, height // scale)),
                      "line": (int(cols[2]), int(cols[3]), int(cols[4]))})
    return words


def words(img, psm=11):
    """Every word read in img: dicts of text, confidence and screen box."""
    return _tsv(img, psm)


def read(img, psm=6, chars=None):
    """The text of img as lines; chars limits what may be read (digits and
    a colon for a time, say)."""
    best = []
    for flip in (False, True):
        lines = {}
        for w in _tsv(img, psm, chars, flip, scale=3):
            lines.setdefault(w["line"], []).append(w["text"])
        text = [" ".join(v) for _, v in sorted(lines.items())]
        if len("".join(text)) > len("".join(best)):
            best = text
    return best


def find(img, text, psm=11):
    """Screen boxes where the words of text appear one after another
    (case-insensitive), most confident first."""
    def norm(word):
        return word.lower().strip(".,:;'\"")
    want = [norm(w) for w in text.split()]
    for scale in _SCALES:
        for flip in (False, True):
            found = _find(_tsv(img, psm, flip=flip, scale=scale), want, norm)
            if found:
                return found
    return []


def _find(ws, want, norm):
    found = []
    for i in range(len(ws) - len(want) + 1):
        seq = ws[i:i + len(want)]
        if [norm(w["text"]) for w in seq] == want:
            x0 = min(w["box"][0] for w in seq)
            y0 = min(w["box"][1] for w in seq)
            x1 = max(w["box"][0] + w["box"][2] for w in seq)
            y1 = max(w["box"][1] + w["box"][3] for w in seq)
            found.append((min(w["conf"] for w in seq), (x0, y0, x1 - x0, y1 - y0)))
    found.sort(key=lambda f: -f[0])
    return [b for _, b in found]
