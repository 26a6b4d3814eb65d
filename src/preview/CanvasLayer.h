#pragma once
// CanvasLayer: one layer of the preview's canvas stack that is drawn and hit
// tested by the canvas itself rather than being a widget of its own.
//
// Stacked full-size widgets cannot let a click fall through to a sibling
// below, while the canvas's layers take input only on their own shapes. So
// the canvas (ViewerCanvas) owns its layers in order, bottom to top, paints
// them in that order and dispatches the pointer:
//
//  - a press (or the second press of a double click) goes to the uppermost
//    layer whose hitTest() answers true at that point; that layer keeps the
//    pointer (moves and the release) until the button is released, even when
//    what it drew under the pointer has gone meanwhile;
//  - while no button is down, hover goes to the uppermost layer hit, and a
//    layer that was hovered before hears hoverMoved(nullopt) when the
//    pointer leaves it; when the pointer rests, that layer's toolTipAt()
//    is shown.
//
// Points are the canvas's own view points (origin top-left, +y down). Each
// layer maps them with CanvasFit over host()->canvasSize(). paint() only
// paints. Layers that need the keyboard place real child widgets on
// host()->widgetParent() and keep them above the painted layers.
//
// GUI thread only.

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

namespace morvane {

struct CanvasPointer {
    QPointF pos;
    Qt::KeyboardModifiers modifiers;
};

// What a layer shows as a tooltip at a point, and the area it holds for.
struct CanvasToolTip {
    QString text;
    QRectF area;
};

class CanvasHost {
public:
    virtual ~CanvasHost() = default;
    virtual QSizeF canvasSize() const = 0;
    // Asks for the painted layers to be drawn again.
    virtual void requestRepaint() = 0;
    // The widget focus widgets are placed on (raised above the painted layers).
    virtual QWidget* widgetParent() = 0;
};

class CanvasLayer : public QObject {
    Q_OBJECT
public:
    explicit CanvasLayer(QObject* parent = nullptr) : QObject(parent) {}
    ~CanvasLayer() override = default;

    void attach(CanvasHost* host) {
        host_ = host;
        attached();
    }
    CanvasHost* host() const { return host_; }

    // Whether a press at `p` is this layer's.
    virtual bool hitTest(QPointF p) const = 0;
    virtual void paint(QPainter&) {}
    virtual void pointerPressed(const CanvasPointer&) {}
    virtual void pointerMoved(const CanvasPointer&) {}
    virtual void pointerReleased(const CanvasPointer&) {}
    // The second press of a double click; by default a press like any other.
    virtual void pointerDoubleClicked(const CanvasPointer& e) { pointerPressed(e); }
    // The pointer over this layer while no button is down; nullopt when it left.
    virtual void hoverMoved(std::optional<QPointF>) {}
    // The canvas changed size; child widgets follow.
    virtual void canvasResized() {}
    // The tooltip of what this layer drew at `p` (asked of the uppermost
    // layer hit there, while the pointer rests); none by default.
    virtual std::optional<CanvasToolTip> toolTipAt(QPointF) const { return std::nullopt; }

protected:
    virtual void attached() {}
    void repaint() const {
        if (host_) host_->requestRepaint();
    }
    QSizeF canvasSize() const { return host_ ? host_->canvasSize() : QSizeF(); }

private:
    CanvasHost* host_ = nullptr;
};

}  // namespace morvane
