#pragma once
// Drawing pieces the media panel's tiles share: rounded blocks, their
// diagonal gradients, inner borders, symbols and the loading spinner.
// Painting only; nothing here looks anything up but the icon set.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>

class QPainter;

namespace morvane::TilePainting {

QPainterPath roundedPath(const QRectF& rect, double radius);
// Fills `path` with `color` from opacity `fromAlpha` at the rectangle's
// top-left corner to `toAlpha` at its bottom-right corner.
void fillDiagonalGradient(QPainter& p, const QPainterPath& path, const QRectF& rect, const QColor& color,
                          double fromAlpha, double toAlpha);
// A border of `width` drawn inside the rounded rectangle's edge.
void strokeInside(QPainter& p, const QRectF& rect, double radius, const QColor& color, double width);
// The icon set's symbol `name`, `size` pixels square, centred on `centre`.
void drawSymbol(QPainter& p, const QString& name, QPointF centre, int size, const QColor& color);
// A small still progress ring (three quarters of a circle) of `radius`.
void drawSpinner(QPainter& p, QPointF centre, double radius);
// `color` with its opacity multiplied by `alpha`.
QColor withAlpha(QColor color, double alpha);

}  // namespace morvane::TilePainting
