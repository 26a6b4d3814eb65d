/*
 * A checkable button that draws its own pill and knob from the checked, enabled and focus states;
 * the click handling and the toggled signal come from QAbstractButton.
 */
#include "ui/components/KorrinToggle.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

KorrinToggle::KorrinToggle(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

QColor KorrinToggle::trackColor() const {
    return isChecked() ? KorrinTheme::Colors::accent() : KorrinTheme::Colors::controlBackgroundHover();
}

void KorrinToggle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(0.5);
    // The half-pixel inset keeps the one-pixel focus outline, drawn along this same path, inside
    // the widget.
    const QRectF track(0.5, 0.5, kWidth - 1.0, kHeight - 1.0);
    QPainterPath path;
    path.addRoundedRect(track, track.height() / 2, track.height() / 2);
    p.fillPath(path, trackColor());
    const double d = kHeight - 4.0;
    // The knob is 14 - 4 = 10 pixels wide, so its left edge is at 26 - 2 - 10 = 14 when on and 2
    // when off.
    const double x = isChecked() ? kWidth - 2.0 - d : 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(x, 2.0, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(KorrinTheme::Colors::accent(), 1));
        p.drawPath(path);
    }
}

}  // namespace morvane
