/*
 * Turns view points into mouse events sent straight to the canvas, and sets up the preview panel
 * that receives them. Clicks and drags are built from press, move and release, which share the
 * held-button state, so a move between press and release counts as a drag. Delivery is
 * synchronous, so a test can check the result after each call.
 */
#include "support/CanvasDriver.h"

#include <QCoreApplication>

namespace morvane::test {

void CanvasDriver::send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons,
                        Qt::KeyboardModifiers m) {
    QMouseEvent e(type, p, canvas_->mapToGlobal(p), button, buttons, m);
    QCoreApplication::sendEvent(canvas_, &e);
}

void CanvasDriver::press(QPointF p, Qt::KeyboardModifiers m) {
    down_ = true;
    send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton, m);
}
void CanvasDriver::doubleClick(QPointF p, Qt::KeyboardModifiers m) {
    down_ = true;
    send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton, m);
}
void CanvasDriver::move(QPointF p, Qt::KeyboardModifiers m) {
    send(QEvent::MouseMove, p, Qt::NoButton, down_ ? Qt::LeftButton : Qt::NoButton, m);
}
void CanvasDriver::release(QPointF p, Qt::KeyboardModifiers m) {
    down_ = false;
    send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton, m);
}
void CanvasDriver::hover(QPointF p) { move(p); }
void CanvasDriver::click(QPointF p, Qt::KeyboardModifiers m) {
    press(p, m);
    release(p, m);
}
// With 4 steps from x = 0 to 40 the moves land on 10, 20, 30 and 40, then the release repeats 40.
// With 0 steps no move is sent.
void CanvasDriver::drag(QPointF from, QPointF to, int steps, Qt::KeyboardModifiers m) {
    press(from, m);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (double(i) / steps), m);
    release(to, m);
}

// The driver starts with a null canvas because the view does not exist yet. It gets the real one
// last, once the panel is shown.
CanvasRig::CanvasRig(const Timeline& tl, int percent) : rig(tl), mouse(nullptr) {
    PreviewView::Options o;
    o.scheduler = rig.clock;
    o.nowMs = [clock = rig.clock] { return clock->now(); };
    view = std::make_unique<PreviewView>(*rig.editor, *rig.library, *rig.engine, o);
    view->setZoom(PreviewZoom::percentage(percent));
    view->resize(1400, 900);
    view->show();
    QCoreApplication::processEvents();
    mouse = CanvasDriver(view->viewerCanvas());
}

CanvasFit CanvasRig::fit() {
    const Timeline& tl = editor().timeline();
    return CanvasFit::of(double(tl.width), double(tl.height), canvas()->canvasSize());
}

}  // namespace morvane::test
