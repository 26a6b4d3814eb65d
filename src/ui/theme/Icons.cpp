/*
 * Finds the compiled-in SVG for a symbol name and paints it as a tinted pixmap. Every lookup goes
 * through pathFor, which registers the resources before it hands out its first path.
 */
#include "ui/theme/Icons.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

// Kept outside the namespace because Q_INIT_RESOURCE only works at global scope.
static void initIconResources() { Q_INIT_RESOURCE(morvane_icons); }

namespace morvane::Icons {

static QString pathFor(const QString& name) {
    static const bool once = (initIconResources(), true);
    (void)once;
    return QStringLiteral(":/icons/%1.svg").arg(name);
}

bool has(const QString& systemName) { return QFile::exists(pathFor(systemName)); }

QString path(const QString& systemName) { return pathFor(systemName); }

QPixmap render(const QString& systemName, int size, const QBrush& brush, qreal dpr) {
    const QString path = has(systemName) ? pathFor(systemName) : pathFor(QStringLiteral("questionmark.square"));
    const int px = qMax(1, qRound(size * dpr));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QSvgRenderer svg(path);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, px, px));
    // The SVG gives the shape; the brush gives the colour.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QBrush b = brush;
    if (b.gradient()) {
        // Painting happens in device pixels, so a gradient laid out in logical ones is scaled: at
        // ratio 2, a stop at 16 lands at 32.
        QTransform t;
        t.scale(dpr, dpr);
        b.setTransform(t);
    }
    p.fillRect(QRectF(0, 0, px, px), b);
    p.end();
    pm.setDevicePixelRatio(dpr);
    return pm;
}

}  // namespace morvane::Icons
