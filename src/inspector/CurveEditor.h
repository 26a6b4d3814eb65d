#pragma once
// CurveEditor: the colour tab's five-point tone curve over a grid.
//
// Point i (0...4) is the curve's output at the input i / 4; output 0 is drawn
// at the bottom edge and 1 at the top. Each point has a 12-pixel round handle
// of its own; pressing a handle starts a drag at once and the press and every
// movement report the value under the pointer's height, clamped to 0...1.
// Horizontal movement is ignored and the points are independent: a point may
// pass above or below its neighbours, so the curve need not rise. Where
// handles overlap, the later one (drawn on top) takes the press.
//
// The editor knows nothing of clips: its owner hands it the stored outputs
// with setValues() and writes what pointEdited() reports. It takes whatever
// size it is given (the colour tab gives it the column's width and 120
// pixels). GUI thread only.

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <array>
#include <optional>

namespace morvane {

namespace curve {

inline constexpr int kPoints = 5;
inline constexpr double kHandle = 12;
using Values = std::array<double, kPoints>;

// The input of point i: 0, 0.25, 0.5, 0.75, 1.
double inputOf(int index);
// Where point i with output v is drawn in an editor of `size`.
QPointF pointPosition(int index, double value, QSizeF size);
// The output for a pointer `y` pixels from the top of an editor `height`
// tall, clamped to 0...1; a height of 0 or less gives 0.
double valueAt(double y, double height);
// The handle a press at `pointer` lands on (the topmost one containing it),
// or none.
std::optional<int> handleAt(QPointF pointer, const Values& values, QSizeF size);

}  // namespace curve

class CurveEditor : public QWidget {
    Q_OBJECT
public:
    explicit CurveEditor(QWidget* parent = nullptr);

    const curve::Values& values() const { return values_; }
    // The stored outputs to show; repaints only when they differ.
    void setValues(const curve::Values& values);
    // The handle being dragged, if any.
    std::optional<int> draggedHandle() const { return dragged_; }

    QSize sizeHint() const override { return {240, 120}; }

signals:
    // The user moved handle `index` to `value` (already clamped).
    void pointEdited(int index, double value);
    void dragFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    curve::Values values_{0, 0.25, 0.5, 0.75, 1};
    std::optional<int> dragged_;
};

}  // namespace morvane
