/*
 * Stacks painted layers over child widgets and routes the mouse to them. A transparent child
 * surface paints the layers in list order, while hit tests walk the same list backwards, so the
 * layer painted last answers first. A left press or double-click makes the hit layer the owner,
 * which then receives the moves until the left button is released; hover and tooltips rest during
 * that time.
 */
#include "preview/ViewerCanvas.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace morvane {

// Paints the layers; transparent for the mouse, so the canvas gets the events.
class ViewerCanvas::Surface : public QWidget {
public:
    explicit Surface(ViewerCanvas* canvas) : QWidget(canvas), canvas_(canvas) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        for (CanvasLayer* layer : canvas_->layers_) {
            // Saved and restored around the layer, so a pen or transform it leaves set does not
            // reach the next one.
            p.save();
            layer->paint(p);
            p.restore();
        }
    }

private:
    ViewerCanvas* canvas_;
};

ViewerCanvas::ViewerCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    surface_ = new Surface(this);
    surface_->setGeometry(rect());
}

ViewerCanvas::~ViewerCanvas() {
    owner_ = hovered_ = nullptr;
    for (CanvasLayer* l : layers_) delete l;
    layers_.clear();
}

void ViewerCanvas::addWidgetLayer(QWidget* w) {
    w->setParent(this);
    w->setGeometry(rect());
    w->show();
    // Placed directly beneath the surface, so a widget added later lies above the earlier ones but
    // still below the painted layers.
    w->stackUnder(surface_);
    widgetLayers_.push_back(w);
}

CanvasLayer* ViewerCanvas::addLayer(std::unique_ptr<CanvasLayer> layer) {
    CanvasLayer* l = layer.release();
    layers_.push_back(l);
    l->attach(this);
    requestRepaint();
    return l;
}

void ViewerCanvas::requestRepaint() { surface_->update(); }

void ViewerCanvas::resizeEvent(QResizeEvent*) {
    for (QWidget* w : widgetLayers_)
        if (w) w->setGeometry(rect());
    surface_->setGeometry(rect());
    for (CanvasLayer* l : layers_) l->canvasResized();
}

CanvasLayer* ViewerCanvas::layerAt(QPointF p) const {
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it)
        if ((*it)->hitTest(p)) return *it;
    return nullptr;
}

void ViewerCanvas::updateHover(std::optional<QPointF> p) {
    CanvasLayer* now = p ? layerAt(*p) : nullptr;
    // The layer losing the pointer is told first, with no position, before the new one hears of
    // it.
    if (hovered_ && hovered_ != now) hovered_->hoverMoved(std::nullopt);
    hovered_ = now;
    if (now) now->hoverMoved(p);
}

bool ViewerCanvas::event(QEvent* e) {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    const auto* help = static_cast<QHelpEvent*>(e);
    const CanvasLayer* layer = owner_ ? nullptr : layerAt(help->pos());
    const std::optional<CanvasToolTip> tip = layer ? layer->toolTipAt(help->pos()) : std::nullopt;
    if (tip && !tip->text.isEmpty()) {
        QToolTip::showText(help->globalPos(), tip->text, this, tip->area.toAlignedRect());
    } else {
        QToolTip::hideText();
        e->ignore();
    }
    return true;
}

void ViewerCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || owner_) return;
    const QPointF p = e->position();
    owner_ = layerAt(p);
    if (owner_) owner_->pointerPressed({p, e->modifiers()});
    requestRepaint();
}

void ViewerCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || owner_) return;
    const QPointF p = e->position();
    // Qt sends this event in place of the second press, so ownership must be taken here too, or
    // the release that follows would reach no layer.
    owner_ = layerAt(p);
    if (owner_) owner_->pointerDoubleClicked({p, e->modifiers()});
    requestRepaint();
}

void ViewerCanvas::mouseMoveEvent(QMouseEvent* e) {
    const QPointF p = e->position();
    if (owner_) {
        owner_->pointerMoved({p, e->modifiers()});
    } else if (e->buttons() == Qt::NoButton) {
        updateHover(p);
    }
    requestRepaint();
}

void ViewerCanvas::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    CanvasLayer* owner = owner_;
    // Cleared before the call, so the layer already sees no pointer owner while it handles the
    // release. Hover stood still during the drag and is worked out afresh afterwards.
    owner_ = nullptr;
    if (owner) owner->pointerReleased({e->position(), e->modifiers()});
    updateHover(e->position());
    requestRepaint();
}

void ViewerCanvas::leaveEvent(QEvent*) {
    if (!owner_) updateHover(std::nullopt);
}

}  // namespace morvane
