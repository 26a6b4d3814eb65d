#pragma once
// Clips with burned-in subtitles, rendered by the test: moving footage
// (drifting gradient and shapes) with white, dark-outlined lines drawn in a
// bundled font (Noto Sans Bold, else the system's Noto Sans) or Noto Sans CJK, encoded as
// H.264 by the media engine. Reused from the build tree while the recipe is
// the same.
#include <QRectF>
#include <QString>

#include <vector>

namespace morvane::test::ai {

struct Caption {
    QString text;
    double start = 0, end = 0;   // seconds
    double centerY = 0.12;       // of the picture, from the bottom
    int pixelSize = 56;
    bool cjk = false;
};

struct TextClip {
    int width = 1280, height = 720, fps = 30;
    double seconds = 4;
    int rotation = 0;            // stored rotated by this many degrees (presentation upright)
    std::vector<Caption> captions;
};

// The clip's file; empty (and a test failure) when it cannot be made.
QString renderTextClip(const QString& name, const TextClip& clip);

// Where a caption's text lands in the picture (normalised, bottom-left origin).
QRectF captionBox(const TextClip& clip, const Caption& caption);

}  // namespace morvane::test::ai
