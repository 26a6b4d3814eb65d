#include "tools/CaptionLayout.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "model/Clip.h"

namespace morvane::CaptionLayout {

QRectF pictureRect(QSizeF frameSize, QSizeF naturalSize, const Clip* clip) {
    const double W = frameSize.width(), H = frameSize.height();
    if (!(naturalSize.width() > 0) || !(naturalSize.height() > 0)) return QRectF(0, 0, W, H);
    const double fit = std::min(H / naturalSize.height(), W / naturalSize.width());
    double w = naturalSize.width() * fit, h = naturalSize.height() * fit;
    double cx = W / 2, cy = H / 2;
    if (clip) {
        w *= clip->scale * clip->scaleX;
        h *= clip->scale * clip->scaleY;
        cx += clip->positionX;
        cy += clip->positionY;
    }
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
    return cut.isValid() ? cut : QRectF(std::clamp(cx, 0.0, W), std::clamp(cy, 0.0, H), 0, 0);
}

int estimatedLines(const QString& text, const Style& style) {
    const double perLineRaw = style.boxWidth / (style.fontSize * 0.58);
    const double perLine = std::max(8.0, std::isfinite(perLineRaw) ? std::floor(perLineRaw) : 8.0);
    // Characters as the user sees them (grapheme clusters), not UTF-16 units:
    // an emoji or an accent written as a combining mark is one character.
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() != -1) ++count;
    const double chars = double(count);
    const double lines = std::ceil(chars / perLine);
    return int(std::clamp(lines, 1.0, 1e6));
}

}  // namespace morvane::CaptionLayout
