#pragma once
// A timeline panel on screen (offscreen platform) over an editor on a manual
// clock and an empty library, with mouse helpers that send real events to
// the canvas's viewport.

#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <memory>

#include "compositing/MediaLibrary.h"
#include "support/EditorFixtures.h"
#include "timeline/TimelineCanvas.h"
#include "timeline/TimelineView.h"

namespace morvane::test {

struct PanelRig {
    Rig rig;
    std::unique_ptr<MediaLibrary> library = std::make_unique<MediaLibrary>();
    std::unique_ptr<TimelineView> view;

    explicit PanelRig(const Timeline& tl, QSize size = {1200, 330});
    ~PanelRig();
    EditorViewModel& editor() { return *rig; }
    TimelineCanvas& canvas() { return *view->canvas(); }
    QWidget* viewport() { return view->canvas()->viewport(); }

    // Centre of a clip as laid out, and its edges' trim points.
    QPointF centreOf(const QUuid& id);
    QPointF leadingHandle(const QUuid& id);
    QPointF trailingHandle(const QUuid& id);
    // A point on lane `lane` at frame `frame`.
    QPointF at(int lane, double frame);

    void press(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton);
    void move(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier);
    void release(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier, Qt::MouseButton b = Qt::LeftButton);
    void click(QPointF p, Qt::KeyboardModifiers m = Qt::NoModifier);
    // Press, move in `steps` even steps, release.
    void drag(QPointF from, QPointF to, int steps = 6);

private:
    Qt::MouseButtons held_ = Qt::NoButton;
};

}  // namespace morvane::test
