/*
 * Stateless drawing helpers for the tiles, apart from the rendered symbols, which are shared
 * through Qt's global pixmap cache. The stroke and spinner helpers restore the painter they are
 * given.
 */
#include "mediapanel/TilePainting.h"

#include "ui/theme/Icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPixmapCache>

namespace morvane::TilePainting {

QColor withAlpha(QColor color, double alpha) {
    // Multiplies the alpha instead of replacing it: a colour at 0.5 with a factor of 0.5 ends at
    // 0.25.
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

void fillDiagonalGradient(QPainter& p, const QPainterPath& path, const QRectF& rect, const QColor& color,
                          double fromAlpha, double toAlpha) {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, withAlpha(color, fromAlpha));
    g.setColorAt(1, withAlpha(color, toAlpha));
    p.fillPath(path, g);
}

void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width) {
    // A pen straddles its path, so the path moves in by half the width. With width 1 and radius 6
    // it uses a radius of 5.5, and the stroke's outer edge falls on the rectangle.
    const double h = width / 2;
    p.save();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(color, width));
    p.drawRoundedRect(rect.adjusted(h, h, -h, -h), std::max(0.0, radius - h), std::max(0.0, radius - h));
    p.restore();
}

void drawSymbol(QPainter& p, const QString& name, QPointF centre, int size, const QColor& color) {
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // The key must name everything that alters the rendered pixels, or one tile would receive
    // another's symbol.
    const QString key = QStringLiteral("morvane.tile/%1/%2/%3/%4").arg(name).arg(size).arg(color.rgba()).arg(dpr);
    QPixmap pm;
    if (!QPixmapCache::find(key, &pm)) {
        pm = Icons::render(name, size, color, dpr);
        QPixmapCache::insert(key, pm);
    }
    p.drawPixmap(QPointF(centre.x() - size / 2.0, centre.y() - size / 2.0), pm);
}

void drawSpinner(QPainter& p, QPointF centre, double radius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.25f), 2));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.8f), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree: from twelve o'clock, 270 degrees clockwise, ending
    // at nine.
    p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 90 * 16, -270 * 16);
    p.restore();
}

}  // namespace morvane::TilePainting
