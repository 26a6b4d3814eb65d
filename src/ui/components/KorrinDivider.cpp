/*
 * Fixes one side at a single pixel and leaves the other free to grow, so the fill in paintEvent
 * covers whatever length the layout hands out.
 */
#include "ui/components/KorrinDivider.h"

#include <QPainter>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

KorrinDivider::KorrinDivider(bool vertical, QWidget* parent) : QWidget(parent), vertical_(vertical) {
    if (vertical) {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void KorrinDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), KorrinTheme::Colors::divider());
}

}  // namespace morvane
