#pragma once
// Caption geometry shared by caption placement: where the footage really
// shows on the canvas, and how many lines a caption wraps to.

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <vector>

namespace morvane {

struct Clip;
struct TextOverlay;

namespace CaptionLayout {

// A caption's font size and text-box width, canvas pixels.
struct Style {
    double fontSize = 48;
    double boxWidth = 1728;
};

// The rectangle (canvas pixels, origin at the bottom-left corner, +y up) that
// a picture of `naturalSize` covers on a canvas of `frameSize`: aspect-fitted,
// scaled and moved by the clip's transform, cut to the canvas. The whole
// canvas when the natural size is not positive; centred and unscaled without
// a clip.
QRectF footageRect(QSizeF frameSize, QSizeF naturalSize, const Clip* clip);
// The same rectangle before the cut to the canvas: where the whole picture
// lies (it may reach past the canvas). The canvas when the natural size is
// not positive. Rotation, flips and crop are not taken into account.
QRectF pictureRect(QSizeF frameSize, QSizeF naturalSize, const Clip* clip);

// A piece of a caption: its text and its frames on the timeline.
struct Chunk {
    QString text;
    int64_t start = 0;
    int64_t duration = 0;
    bool operator==(const Chunk&) const = default;
};

// Cuts a caption into pieces of at most two lines (2 x characters per line,
// characters per line as for estimatedLines) in reading order, covering
// [start, start + duration) with time shared out by length; every piece lasts
// at least one frame. Words are cut at spaces and line feeds only; a piece
// may end early after a word ending in one of ",.;:!?…–—" once it holds a
// line's worth. A caption that fits stays whole (trimmed), even when empty.
std::vector<Chunk> chunk(const QString& text, int64_t start, int64_t duration, const Style& style);

// Estimated line count: characters per line = max(8, floor(box / (size x 0.58))),
// lines = max(1, ceil(characters / per line)); characters are grapheme clusters.
int estimatedLines(const QString& text, const Style& style);

// The font size of a caption over footage that shows at `footage`: an 18th
// of its width, at most `maxSize` and at least 22.
double captionFontSize(const QRectF& footage, double maxSize);
// Places and styles the text `t` of a caption reading `text` at `fontSize`
// over `footage` on a canvas of `canvas`: a box 0.9 of the footage's width
// (at least 120), centred on it, its first line just under the footage's top;
// fading in and out over 0.3 s, with a shadow unless it has another effect.
void placeCaption(TextOverlay& t, const QString& text, double fontSize, const QRectF& footage, QSizeF canvas);

}  // namespace CaptionLayout
}  // namespace morvane
