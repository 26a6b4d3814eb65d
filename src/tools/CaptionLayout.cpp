/*
 * Works out where a clip's picture lands on the canvas and how a caption is cut, sized and placed
 * over it. footageRect() builds on pictureRect() and cuts its result to the canvas, while chunk()
 * and estimatedLines() share one estimate of characters per line, so a piece within chunk()'s
 * limit is never estimated at more than two lines. The functions keep no state between calls;
 * placeCaption() alone writes to an argument, the overlay.
 */
#include "tools/CaptionLayout.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "model/Clip.h"
#include "model/TextOverlay.h"

namespace morvane::CaptionLayout {

QRectF pictureRect(QSizeF frameSize, QSizeF naturalSize, const Clip* clip) {
    const double W = frameSize.width(), H = frameSize.height();
    // Written as a negated comparison so that a NaN size leaves here too, along with zero and
    // negative ones, before the divisions below.
    if (!(naturalSize.width() > 0) || !(naturalSize.height() > 0)) return QRectF(0, 0, W, H);
    // The smaller ratio wins, so the whole picture fits: 1080 x 1080 on a 1920 x 1080 canvas gives
    // min(1, 1.78) = 1, leaving 420 pixels free on either side.
    const double fit = std::min(H / naturalSize.height(), W / naturalSize.width());
    double w = naturalSize.width() * fit, h = naturalSize.height() * fit;
    double cx = W / 2, cy = H / 2;
    if (clip) {
        w *= clip->scale * clip->scaleX;
        h *= clip->scale * clip->scaleY;
        cx += clip->positionX;
        cy += clip->positionY;
    }
    // A negative scale would give a negative extent; the rectangle must keep a positive size
    // around the same centre for the intersection in footageRect().
    w = std::abs(w);
    h = std::abs(h);
    return QRectF(cx - w / 2, cy - h / 2, w, h);
}

QRectF footageRect(QSizeF frameSize, QSizeF naturalSize, const Clip* clip) {
    const double W = frameSize.width(), H = frameSize.height();
    const QRectF canvas(0, 0, W, H);
    if (!(naturalSize.width() > 0) || !(naturalSize.height() > 0)) return canvas;
    const QRectF picture = pictureRect(frameSize, naturalSize, clip);
    const double cx = picture.center().x(), cy = picture.center().y();
    const QRectF cut = picture.intersected(canvas);
    // A picture wholly off the canvas becomes an empty rectangle at the canvas point nearest its
    // centre, so callers still get a usable position.
    return cut.isValid() ? cut : QRectF(std::clamp(cx, 0.0, W), std::clamp(cy, 0.0, H), 0, 0);
}

namespace {

// Characters as the user sees them (grapheme clusters), not UTF-16 units: an
// emoji or an accent written as a combining mark is one character.
int64_t characters(const QString& text) {
    int64_t count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

double charactersPerLine(const Style& style) {
    // With the default style this is 1728 / (48 x 0.58) = 62.07, floored to 62. A zero font size
    // gives infinity or NaN and falls back to 8; the cap of 1e9 keeps chunk()'s cast and doubling
    // within int64_t.
    const double perLineRaw = style.boxWidth / (style.fontSize * 0.58);
    return std::max(8.0, std::isfinite(perLineRaw) ? std::floor(std::min(perLineRaw, 1e9)) : 8.0);
}

bool endsInBreak(const QString& word) {
    static const QString kBreaks = QStringLiteral(",.;:!?\u2026\u2013\u2014");
    return !word.isEmpty() && kBreaks.contains(word.back());
}

}  // namespace

std::vector<Chunk> chunk(const QString& text, int64_t start, int64_t duration, const Style& style) {
    const int64_t cpl = int64_t(charactersPerLine(style));
    const int64_t limit = 2 * cpl;
    const QString trimmed = text.trimmed();
    if (characters(trimmed) <= limit) return {{trimmed, start, duration}};

    QStringList texts;
    QStringList current;
    int64_t running = 0;
    auto close = [&] {
        if (!current.isEmpty()) texts.push_back(current.join(u' '));
        current.clear();
        running = 0;
    };
    // Words end at spaces and line feeds; a line feed after a carriage
    // return is part of one character and separates nothing.
    QStringList words;
    qsizetype from = 0;
    // Runs one step past the last character so that the final word is pushed too; runs of
    // separators yield no empty words.
    for (qsizetype i = 0; i <= trimmed.size(); ++i) {
        const bool end = i == trimmed.size();
        if (!end && trimmed[i] != u' ' && !(trimmed[i] == u'\n' && (i == 0 || trimmed[i - 1] != u'\r'))) continue;
        if (i > from) words.push_back(trimmed.mid(from, i - from));
        from = i + 1;
    }
    for (const QString& word : words) {
        const int64_t n = characters(word);
        const int64_t add = current.isEmpty() ? n : n + 1;
        // The extra one in `add` is the joining space. A single word longer than the limit is not
        // split: it gets a piece of its own, which then exceeds the limit.
        if (!current.isEmpty() && running + add > limit) close();
        current.push_back(word);
        running += add;
        if (endsInBreak(word) && running >= cpl) close();
    }
    close();

    int64_t total = 0;
    std::vector<int64_t> lengths;
    for (const QString& t : texts) lengths.push_back(characters(t)), total += lengths.back();
    std::vector<Chunk> out;
    int64_t t = start;
    for (int i = 0; i < texts.size(); ++i) {
        // The last piece takes whatever is left, which absorbs the rounding: 100 frames over three
        // equal pieces become 33, 33 and 34.
        int64_t d = i + 1 == texts.size()
                        ? start + duration - t
                        : int64_t(std::round(double(duration) * double(lengths[i]) / double(std::max<int64_t>(total, 1))));
        d = std::max<int64_t>(d, 1);
        out.push_back({texts[i], t, d});
        t += d;
    }
    return out;
}

int estimatedLines(const QString& text, const Style& style) {
    const double perLine = charactersPerLine(style);
    const double chars = double(characters(text));
    const double lines = std::ceil(chars / perLine);
    // Empty text still counts as one line, and the upper bound keeps the conversion to int in
    // range. At 62 per line, 130 characters make 3 lines.
    return int(std::clamp(lines, 1.0, 1e6));
}

double captionFontSize(const QRectF& footage, double maxSize) {
    // The floor of 22 is applied last, so it wins even over a smaller `maxSize`.
    return std::max(std::min(footage.width() / 18.0, maxSize), 22.0);
}

void placeCaption(TextOverlay& t, const QString& text, double fontSize, const QRectF& footage, QSizeF canvas) {
    const double box = std::max(footage.width() * 0.9, 120.0);
    const int lines = std::max(estimatedLines(text, {fontSize, box}), 1);
    t.boxWidth = box;
    t.positionX = footage.center().x() - canvas.width() / 2;
    // Subtracting half the canvas turns corner-based coordinates into offsets from its centre. For
    // footage filling 1920 x 1080 and one line at size 48, positionY is -540 + 48.6 + 28.8 =
    // -462.6.
    t.positionY = footage.top() - canvas.height() / 2 + std::max(footage.height() * 0.045, 24.0) +
                  lines * fontSize * 1.2 / 2;
    t.animation = QStringLiteral("fade");
    t.animationDuration = 0.3;
    if (!t.effect || *t.effect == "none") t.effect = QStringLiteral("shadow");
}

}  // namespace morvane::CaptionLayout
