/*
 * Helpers for panel rows: one makes a label coloured through its palette, the other formats a
 * colour for style sheets.
 */
#include "ui/components/PlainLabel.h"

#include <QLabel>
#include <QPalette>

namespace morvane {

QString styleSheetRgba(const QColor& c) {
    // Opaque red comes out as rgba(255,0,0,1).
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

}  // namespace morvane
