#pragma once
// ColorWheelView: one colour-wheel offset of the colour tab, shown as a puck
// on a hue wheel, with its caption underneath.
//
// The value is a point (x, y), x to the right and y upward, with the wheel's
// rim at distance 1 from the centre. The view knows nothing of clips: its
// owner hands it the stored value with setValue() whenever the document
// changes and writes what valueEdited() reports. A press inside the wheel's
// disc starts a drag at once (a click already moves the puck); the press and
// every movement report the pointer's point, pinned to the rim when it lies
// outside; the drag goes on when the pointer leaves the disc. A press in a
// corner of the wheel square, outside the disc, does nothing.
//
// The drawing does not clamp: a stored point outside the unit disc (set by a
// tool, say) is drawn where it falls, past the rim if need be.
//
// Layout: a 72 x 72 wheel square centred in the width it is given, 4 pixels,
// then the caption in the micro type. GUI thread only.

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <optional>

namespace morvane {

namespace wheel {

inline constexpr double kSide = 72;      // the wheel square
inline constexpr double kPuck = 10;      // puck diameter
inline constexpr double kCaptionGap = 4;

// The disc of a wheel square of `size`: diameter min(w, h), centred.
struct Disc {
    QPointF centre;
    double radius = 0;
};
Disc discOf(QSizeF size);

// The value under a pointer at `pointer` (wheel-square coordinates, y down),
// pinned to the rim when farther than the radius. A degenerate square gives
// the centre.
QPointF valueAt(QPointF pointer, QSizeF size);
// The value a press at `pointer` gives, or none when the press falls outside
// the disc (the square's corners).
std::optional<QPointF> pressAt(QPointF pointer, QSizeF size);
// Where the puck's centre is drawn for `value`; not clamped.
QPointF puckCentre(QPointF value, QSizeF size);

}  // namespace wheel

class ColorWheelView : public QWidget {
    Q_OBJECT
public:
    explicit ColorWheelView(const QString& label, QWidget* parent = nullptr);

    QString label() const { return label_; }
    QPointF value() const { return value_; }
    // The stored value to show; repaints only when it differs.
    void setValue(QPointF value);
    bool isDragging() const { return dragging_; }

    // The wheel square inside this widget.
    QRectF wheelRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The point the user pressed or dragged to (already pinned to the rim).
    void valueEdited(QPointF value);
    // A drag ended (the button went up).
    void dragFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString label_;
    QPointF value_;
    bool dragging_ = false;
};

}  // namespace morvane
