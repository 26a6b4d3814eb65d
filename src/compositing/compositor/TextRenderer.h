#pragma once
// Text layers of the frame compositor: one TextOverlay becomes a picture
// placed on the W x H canvas, with its font, colour, optional background box,
// text effect, entry animation at the given moment and opacity.
//
// Letters are laid out with QTextLayout and drawn with QPainter into a QImage
// (safe on render threads). The drawn letters, with their box and static
// effect, are kept in a small process-wide cache keyed by everything they
// depend on, so an overlay whose inputs did not change is not drawn again;
// placement, animation and the time-driven effects are applied per frame.

#include "compositing/Image.h"
#include "model/TextOverlay.h"

#include <QFont>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace morvane::text {

// Largest sizes taken from the document before any bitmap is made.
constexpr double kMaxFontSize = 2048;
constexpr int kMaxTextBitmapSide = 4096;
// No wider than a bitmap can be, so a wrapped line is laid out centred in
// the box that is actually drawn.
constexpr double kMaxBoxWidth = kMaxTextBitmapSide;
// The most characters of one text laid out: a longer text is laid out only
// as far as its picture can show it (lines that start past the bitmap's
// bottom, letters of an unwrapped line well past its right edge are left
// out), and never beyond this many characters.
constexpr qsizetype kMaxShownCharacters = 32768;

// The overlay's picture on the canvas, or nothing (the typewriter shows no
// character yet, or nothing could be drawn).
std::optional<Image> renderText(const TextOverlay& overlay, QSizeF renderSize, double secondsIntoClip,
                                double clipSeconds);

// The size of the letters as renderText lays them out, in canvas pixels
// (`font` as FontResolver gives it for the overlay): without a wrap width the
// widest line by the lines' height; with one (above 0) the width exactly by
// the wrapped height rounded up; no side larger than the bitmap can be. The
// canvas overlays size their hit boxes with it, so a box matches the drawn
// text.
QSizeF measureText(const QString& text, const QFont& font, std::optional<double> wrapWidth);

// The text laid out word-wrapped and centred in a box `width` wide, extent
// (0, 0, width, height of the text); nothing when no bitmap can be made.
std::optional<Image> wrappedTextImage(const QString& text, const QFont& font, const QColor& colour,
                                      double width);

// A canvas-sized black card at `backdropOpacity` with the glyphs cut out.
Image videoFillLayer(const Image& glyphs, double backdropOpacity, QSizeF renderSize);

struct CinematicPhase {
    double push = 1;
    double exit = 0;
};
CinematicPhase cinematicPhase(double clock, double total);

double easeOutBounce(double x);

// How many times letters were drawn since process start (the cache's misses).
uint64_t rasterizationCount();
// How many characters were laid out since process start (measures and draws).
uint64_t laidOutCharacters();
// Empties the drawn-letters cache.
void clearTextCache();
// Bytes of drawn letters the cache holds, and its bound (least recently used out first).
size_t textCacheBytes();
size_t textCacheLimit();

}  // namespace morvane::text
