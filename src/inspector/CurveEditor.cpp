/*
 * Turns five stored outputs into pixels and pointer heights back into outputs, and draws and edits
 * them. Painting and hit testing both go through pointPosition, so a handle is grabbed exactly
 * where it is drawn. The mouse handlers never write values_: they emit pointEdited, and the
 * picture changes only once setValues brings the new outputs back. A press sets dragged_, moves
 * read it and the left button's release clears it.
 */
#include "inspector/CurveEditor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace curve {

double inputOf(int index) { return index / 4.0; }

// Widget y grows downward, hence 1 - value: point 1 at 0.25 in a 240 x 120 editor lies at (60,
// 90).
QPointF pointPosition(int index, double value, QSizeF size) {
    return {inputOf(index) * size.width(), (1 - value) * size.height()};
}

double valueAt(double y, double height) {
    // Written as a negated test so that a NaN height also ends here instead of reaching the
    // division.
    if (!(height > 0)) return 0;
    const double v = 1 - y / height;
    // std::clamp would let NaN through, so a NaN pointer height is caught first.
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}

std::optional<int> handleAt(QPointF pointer, const Values& values, QSizeF size) {
    // Runs against the painting order, so the handle drawn last is found first.
    for (int i = kPoints - 1; i >= 0; --i) {
        const QPointF d = pointer - pointPosition(i, values[i], size);
        if (std::hypot(d.x(), d.y()) <= kHandle / 2) return i;
    }
    return std::nullopt;
}

}  // namespace curve

CurveEditor::CurveEditor(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(120);
}

void CurveEditor::setValues(const curve::Values& values) {
    if (values == values_) return;
    values_ = values;
    update();
}

void CurveEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, w, h), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    // The clip also trims the end handles: points 0 and 4 are centred on the side edges, so only
    // their inner halves show.
    p.setClipPath(clip);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.35f));

    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    for (int k = 1; k <= 3; ++k) {
        p.drawLine(QPointF(w * k / 4, 0), QPointF(w * k / 4, h));
        p.drawLine(QPointF(0, h * k / 4), QPointF(w, h * k / 4));
    }
    QPen dashed(QColor::fromRgbF(1, 1, 1, 0.15f), 1);
    dashed.setDashPattern({3, 3});
    p.setPen(dashed);
    p.drawLine(QPointF(0, h), QPointF(w, 0));

    QPainterPath line;
    for (int i = 0; i < curve::kPoints; ++i) {
        const QPointF pt = curve::pointPosition(i, values_[i], size());
        if (i == 0)
            line.moveTo(pt);
        else
            line.lineTo(pt);
    }
    p.setPen(QPen(KorrinTheme::Colors::accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);

    p.setPen(QPen(KorrinTheme::Colors::accent(), 1.5));
    p.setBrush(Qt::white);
    for (int i = 0; i < curve::kPoints; ++i)
        p.drawEllipse(curve::pointPosition(i, values_[i], size()), curve::kHandle / 2, curve::kHandle / 2);
}

void CurveEditor::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragged_ = curve::handleAt(e->position(), values_, size());
    if (!dragged_) return e->ignore();
    // The value comes from the pointer, not the handle's centre, so a press off centre already
    // moves the point: 3 pixels above a handle at 0.25 in a height of 120 reports 0.275.
    emit pointEdited(*dragged_, curve::valueAt(e->position().y(), height()));
}

void CurveEditor::mouseMoveEvent(QMouseEvent* e) {
    if (!dragged_) return QWidget::mouseMoveEvent(e);
    emit pointEdited(*dragged_, curve::valueAt(e->position().y(), height()));
}

void CurveEditor::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragged_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    // Cleared before the signal, so a slot that asks draggedHandle() already finds none.
    dragged_.reset();
    emit dragFinished();
}

}  // namespace morvane
