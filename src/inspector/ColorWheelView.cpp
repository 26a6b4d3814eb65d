/*
 * Draws a hue disc with a puck and turns left-button drags into a point inside the unit circle, x
 * to the right and y upwards. The functions in the wheel namespace work in coordinates local to
 * the wheel's square, so the mouse handlers subtract its top-left corner and painting adds it. A
 * drag does not move the puck by itself: the widget emits valueEdited, and the owner answers with
 * setValue. dragFinished closes each drag that an accepted press began.
 */
#include "inspector/ColorWheelView.h"

#include <QConicalGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

namespace wheel {

// The largest centred circle that fits: a 100 by 60 area gives centre (50, 30) and radius 30.
Disc discOf(QSizeF size) {
    const double d = std::min(size.width(), size.height());
    return Disc{QPointF(size.width() / 2, size.height() / 2), d / 2};
}

// In a 100 by 100 square, (100, 50) gives (1, 0) and (50, 0) gives (0, 1). Points beyond the rim
// are scaled back onto it with their direction kept: (150, 50) is first (2, 0), then (1, 0).
QPointF valueAt(QPointF pointer, QSizeF size) {
    const Disc disc = discOf(size);
    // Written as a negation so that a NaN radius is refused along with zero and negative ones,
    // before the divisions below.
    if (!(disc.radius > 0)) return {};
    double x = (pointer.x() - disc.centre.x()) / disc.radius;
    // Widget y grows downwards, so the sign is flipped to make up positive.
    double y = -(pointer.y() - disc.centre.y()) / disc.radius;
    const double len = std::hypot(x, y);
    if (len > 1) {
        x /= len;
        y /= len;
    }
    return {x, y};
}

std::optional<QPointF> pressAt(QPointF pointer, QSizeF size) {
    const Disc disc = discOf(size);
    const QPointF d = pointer - disc.centre;
    // The corners of the square do not count: in a 100 by 100 square, (5, 5) lies about 64 from
    // the centre, beyond the radius of 50. The rim itself still counts.
    if (!(disc.radius > 0) || std::hypot(d.x(), d.y()) > disc.radius) return std::nullopt;
    return valueAt(pointer, size);
}

// Inverse of valueAt inside the unit circle: (0.5, 0.5) in a 100 by 100 square lands at (75, 25).
// Nothing is clamped, so a longer value puts the puck outside the disc.
QPointF puckCentre(QPointF value, QSizeF size) {
    const Disc disc = discOf(size);
    return {disc.centre.x() + disc.radius * value.x(), disc.centre.y() - disc.radius * value.y()};
}

}  // namespace wheel

namespace {
int captionHeight() { return QFontMetrics(KorrinTheme::Typography::micro()).height(); }
}  // namespace

ColorWheelView::ColorWheelView(const QString& label, QWidget* parent) : QWidget(parent), label_(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    setAccessibleName(label);
}

void ColorWheelView::setValue(QPointF value) {
    if (value == value_) return;
    value_ = value;
    update();
}

// Painting and hit testing both use this rectangle, so the puck and the pointer agree. In a widget
// narrower than the wheel the left edge becomes negative.
QRectF ColorWheelView::wheelRect() const {
    // Whole pixels, so the wheel's centre sits on a pixel boundary.
    return QRectF(std::floor((width() - wheel::kSide) / 2.0), 0, wheel::kSide, wheel::kSide);
}

QSize ColorWheelView::sizeHint() const {
    return QSize(int(wheel::kSide), int(wheel::kSide + wheel::kCaptionGap) + captionHeight());
}

QSize ColorWheelView::minimumSizeHint() const { return sizeHint(); }

void ColorWheelView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square = wheelRect();
    const wheel::Disc disc = wheel::discOf(square.size());
    const QPointF c = square.topLeft() + disc.centre;
    const double r = disc.radius;
    const QRectF discRect(c.x() - r, c.y() - r, 2 * r, 2 * r);

    // Hue: red at the right, then yellow, green, cyan, blue and purple going
    // clockwise on screen. The conical gradient runs counter-clockwise from
    // its start angle, so the stops are laid out in reverse.
    QConicalGradient hue(c, 0);
    const QColor colors[] = {QColor(255, 0, 0),   QColor(255, 255, 0), QColor(0, 255, 0), QColor(0, 255, 255),
                             QColor(0, 0, 255),   KorrinTheme::Colors::systemPurple()};
    // Yellow (i = 1) goes to 1 - 1/6, which is 300 degrees counter-clockwise and so 60 degrees
    // clockwise from red. Red sits at both 0 and 1 to close the circle without a seam.
    for (int i = 0; i < 6; ++i) hue.setColorAt(i == 0 ? 0.0 : 1.0 - i / 6.0, colors[i]);
    hue.setColorAt(1.0, colors[0]);
    p.setPen(Qt::NoPen);
    p.setBrush(hue);
    p.drawEllipse(discRect);

    // Grey covers the centre almost fully and fades to nothing at the rim, so the hue grows
    // stronger with distance.
    QRadialGradient wash(c, r);
    wash.setColorAt(0, QColor::fromRgbF(0.56f, 0.56f, 0.58f, 0.9f));
    wash.setColorAt(1, QColor::fromRgbF(0.56f, 0.56f, 0.58f, 0.0f));
    p.setBrush(wash);
    p.drawEllipse(discRect);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.15f), 1));
    p.drawEllipse(discRect.adjusted(0.5, 0.5, -0.5, -0.5));

    const QPointF puck = square.topLeft() + wheel::puckCentre(value_, square.size());
    p.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.6f), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(puck, wheel::kPuck / 2, wheel::kPuck / 2);

    p.setFont(KorrinTheme::Typography::micro());
    p.setPen(KorrinTheme::Colors::textSecondary());
    const QRectF caption(0, square.bottom() + wheel::kCaptionGap, width(), captionHeight());
    p.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, label_);
}

void ColorWheelView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    const QRectF square = wheelRect();
    const auto v = wheel::pressAt(e->position() - square.topLeft(), square.size());
    // Ignoring the event passes the press on to the parent, and dragging_ stays false, so later
    // moves do nothing here.
    if (!v) return e->ignore();
    dragging_ = true;
    // The press already reports a value, so a click without movement edits too.
    emit valueEdited(*v);
}

void ColorWheelView::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return QWidget::mouseMoveEvent(e);
    const QRectF square = wheelRect();
    // No hit test here: once a drag has begun the pointer may leave the disc, and valueAt keeps
    // the result on the rim.
    emit valueEdited(wheel::valueAt(e->position() - square.topLeft(), square.size()));
}

void ColorWheelView::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing another button does not end the drag; only the left one does.
    if (!dragging_ || e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    dragging_ = false;
    emit dragFinished();
}

}  // namespace morvane
