#pragma once
// Real mouse events for the preview canvas, at fractional view points, and a
// preview panel over an engine rig whose canvas is drawn at a known scale.

#include "preview/CanvasFit.h"
#include "preview/PreviewView.h"
#include "support/PreviewFixtures.h"

#include <QMouseEvent>
#include <QWidget>

namespace morvane::test {

class CanvasDriver {
public:
    explicit CanvasDriver(QWidget* canvas) : canvas_(canvas) {}
    void press(QPointF p, Qt::KeyboardModifiers m = {});
    void doubleClick(QPointF p, Qt::KeyboardModifiers m = {});
    void move(QPointF p, Qt::KeyboardModifiers m = {});
    void release(QPointF p, Qt::KeyboardModifiers m = {});
    void hover(QPointF p);
    void click(QPointF p, Qt::KeyboardModifiers m = {});
    // Press at `from`, `steps` moves along the line to `to`, release there.
    void drag(QPointF from, QPointF to, int steps = 6, Qt::KeyboardModifiers m = {});

private:
    void send(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers m);
    QWidget* canvas_;
    bool down_ = false;
};

// A preview panel on an engine rig with the canvas at 50 % (s = 0.5, no
// offset) and the overlays on the rig's manual clock.
struct CanvasRig {
    explicit CanvasRig(const Timeline& tl, int percent = 50);
    EngineRig rig;
    std::unique_ptr<PreviewView> view;
    CanvasDriver mouse;
    EditorViewModel& editor() { return *rig.editor; }
    ViewerCanvas* canvas() { return view->viewerCanvas(); }
    CanvasFit fit();
    // The view point of a model point.
    QPointF at(double x, double y) { return fit().toView(x, y); }
    const Clip& clip(int t, int c) { return editor().timeline().tracks[size_t(t)].clips[size_t(c)]; }
};

}  // namespace morvane::test
