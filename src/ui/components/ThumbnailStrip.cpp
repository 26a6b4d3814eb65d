/*
 * Paints a row of equally wide shaded tiles by stretching two prepared pictures, one for even and
 * one for odd tiles. The static paint function insets the bounds, derives the tile count, narrows
 * the index range to the visible part and then asks for the pictures. Those come from a small
 * in-memory array first, then from QPixmapCache, and are rendered when both miss. The widget form
 * adds a colour and hands its paint event to the same function.
 */
#include "ui/components/ThumbnailStrip.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>
#include <array>
#include <cmath>

namespace morvane {

namespace {

// Width of the cached tile picture; tiles are drawn from it stretched.
constexpr int kTileSourceWidth = 48;

// The shaded tile for one colour, parity and height in device pixels, from
// the pixmap cache.
QPixmap cachedTile(const QColor& color, int parity, int heightPx, qreal dpr) {
    // Everything that changes the pixels is part of the key. The tile's width on screen is not,
    // because drawing stretches the picture.
    const QString key = QStringLiteral("morvane.tile.%1.%2.%3.%4")
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(parity)
                            .arg(heightPx)
                            .arg(dpr);
    QPixmap pix;
    if (QPixmapCache::find(key, &pix)) return pix;
    const int widthPx = int(std::ceil(kTileSourceWidth * dpr));
    // A pixmap with a height of 0 is null and cannot be painted on, so one row is the least.
    pix = QPixmap(widthPx, std::max(1, heightPx));
    pix.setDevicePixelRatio(dpr);
    pix.fill(Qt::transparent);
    {
        QPainter p(&pix);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r(0, 0, widthPx / dpr, pix.height() / dpr);
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        QColor top = color;
        top.setAlphaF(float(color.alphaF() * ThumbnailStrip::topOpacity(parity)));
        QColor bottom = color;
        bottom.setAlphaF(float(color.alphaF() * ThumbnailStrip::bottomOpacity));
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(r, ThumbnailStrip::tileRadius, ThumbnailStrip::tileRadius);
    }
    QPixmapCache::insert(key, pix);
    return pix;
}

// The same, the last few asked for found without writing out the cache key:
// a paint asks for two per clip strip, for a thousand strips. GUI thread.
QPixmap tilePicture(const QColor& color, int parity, int heightPx, qreal dpr) {
    struct Recent {
        QRgb rgba = 0;
        int parity = -1, heightPx = 0;
        qreal dpr = 0;
        QPixmap picture;
    };
    static auto* recent = new std::array<Recent, 8>;  // never destroyed: no pixmap outlives the application
    // Slots are refilled in turn: the ninth new tile replaces the first, however recently that one
    // was used.
    static size_t next = 0;
    const QRgb rgba = color.rgba();
    for (const Recent& r : *recent)
        if (r.parity == parity && r.rgba == rgba && r.heightPx == heightPx && r.dpr == dpr) return r.picture;
    QPixmap pix = cachedTile(color, parity, heightPx, dpr);
    (*recent)[next++ % recent->size()] = Recent{rgba, parity, heightPx, dpr, pix};
    return pix;
}

}  // namespace

int ThumbnailStrip::tileCount(double width) {
    // Written as a negation so that NaN takes this branch too, along with zero and negative
    // widths.
    if (!(width > 0)) return 1;
    const double n = std::floor(width / tilePitch);
    // The cap keeps the conversion to int in range. A width of 100 gives floor(2.5) = 2 tiles, a
    // width of 30 gives 1.
    return n < 1 ? 1 : (n > 1e7 ? 10'000'000 : int(n));
}

QRectF ThumbnailStrip::tileRect(int i, int n, const QRectF& area) {
    const double w = std::max(0.0, (area.width() - tileGap * (n - 1)) / n);
    return {area.left() + i * (w + tileGap), area.top(), w, area.height()};
}

void ThumbnailStrip::paint(QPainter& painter, const QRectF& bounds, const QColor& color, const QRectF& visible) {
    const QRectF area(bounds.left() + inset, bounds.top(), bounds.width() - 2 * inset, bounds.height() - inset);
    if (area.width() <= 0 || area.height() <= 0) return;
    const int n = tileCount(area.width());
    // The step between left edges must equal the one in tileRect(), or the range below would miss
    // tiles. Two tiles over 100 are (100 - 1) / 2 = 49.5 wide, so the step is 50.5.
    const double pitch = (area.width() - tileGap * (n - 1)) / n + tileGap;
    int first = 0;
    int last = n - 1;
    if (!visible.isEmpty()) {
        if (visible.bottom() < area.top() || visible.top() > area.bottom()) return;
        // Rounding outwards may take in a tile that is just out of sight, but never drops one that
        // is partly visible.
        first = std::max(0, int(std::floor((visible.left() - area.left()) / pitch)));
        last = std::min(n - 1, int(std::ceil((visible.right() - area.left()) / pitch)));
    }
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int heightPx = int(std::ceil(area.height() * dpr));
    const QPixmap even = tilePicture(color, 0, heightPx, dpr);
    // A single tile has index 0 and is even, so no odd picture is made for it.
    const QPixmap odd = n > 1 ? tilePicture(color, 1, heightPx, dpr) : even;
    const QRectF source(0, 0, even.width(), even.height());
    for (int i = first; i <= last; ++i) painter.drawPixmap(tileRect(i, n, area), i % 2 == 0 ? even : odd, source);
}

ThumbnailStrip::ThumbnailStrip(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ThumbnailStrip::setColor(QColor color) {
    if (color == color_) return;
    color_ = color;
    update();
}

void ThumbnailStrip::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    paint(p, QRectF(rect()), color_, QRectF(event->rect()));
}

}  // namespace morvane
