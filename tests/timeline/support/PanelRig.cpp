/*
 * Puts a timeline view on screen and turns points on its canvas into real mouse events. The
 * locating methods ask the canvas for its laid-out geometry, and the pointer methods send such
 * points to the viewport, with held_ carrying the pressed buttons from press through move to
 * release.
 */
#include "support/PanelRig.h"

#include <QApplication>

namespace morvane::test {

PanelRig::PanelRig(const Timeline& tl, QSize size) {
    rig.load(tl);
    view = std::make_unique<TimelineView>(*rig, *library);
    view->resize(size);
    view->show();
    (void)QTest::qWaitForWindowExposed(view.get());
}

PanelRig::~PanelRig() { view.reset(); }

QPointF PanelRig::centreOf(const QUuid& id) { return canvas().clipRect(id).center(); }
QPointF PanelRig::leadingHandle(const QUuid& id) {
    const QRectF r = canvas().clipRect(id);
    return {r.left() + 3, r.center().y()};
}
QPointF PanelRig::trailingHandle(const QUuid& id) {
    const QRectF r = canvas().clipRect(id);
    return {r.right() - 3, r.center().y()};
}
QPointF PanelRig::at(int lane, double frame) {
    const double top = canvas().laneTopY(lane);
    // The point sits h / 2 below the lane's top: 16 pixels for an audio track, 20 for other kinds.
    const double h = editor().timeline().tracks[size_t(lane)].kind == Track::Kind::audio ? 32 : 40;
    return {canvas().xForFrame(frame), top + h / 2};
}

namespace {
void send(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons,
          Qt::KeyboardModifiers m) {
    QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, m);
    QApplication::sendEvent(w, &e);
}
}  // namespace

void PanelRig::press(QPointF p, Qt::KeyboardModifiers m, Qt::MouseButton b) {
    held_ |= b;
    send(viewport(), QEvent::MouseButtonPress, p, b, held_, m);
}
void PanelRig::move(QPointF p, Qt::KeyboardModifiers m) { send(viewport(), QEvent::MouseMove, p, Qt::NoButton, held_, m); }
void PanelRig::release(QPointF p, Qt::KeyboardModifiers m, Qt::MouseButton b) {
    // The button leaves held_ before the event goes out, since Qt's buttons() on a release no
    // longer includes the button that caused it.
    held_ &= ~Qt::MouseButtons(b);
    send(viewport(), QEvent::MouseButtonRelease, p, b, held_, m);
}
void PanelRig::click(QPointF p, Qt::KeyboardModifiers m) {
    press(p, m);
    release(p, m);
}
void PanelRig::drag(QPointF from, QPointF to, int steps) {
    press(from);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (double(i) / steps));
    release(to);
}

}  // namespace morvane::test
