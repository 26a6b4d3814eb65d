#pragma once
// OccluderPenOverlay: marks, on the canvas, the objects an occluder clip
// lifts above the text. While EditorViewModel::penDrawClipID names a clip
// the overlay dims the canvas and takes every press: one freehand stroke
// (more than 6 points long) saves an outline at once; clicks collect a
// polygon, closed on the green start dot (within 14 points of the first of 3
// or more points), by a double click (a second click within 0.35 s and 10
// points of the last, once there are 2 points), or with the "Done — select
// object" button. Each outline becomes one occluder region (shape "stroke",
// segment mode "ai", at most about 300 points) appended to the clip, whose
// subjectUseAI becomes false; the clip is then selected alone and the pen
// stays on for the next object. Escape (the key monitor) ends it.
//
// When the clip is gone, or lies on a locked lane, when an outline would be
// saved, nothing is written, nothing is counted and the pen ends. Fewer than
// two points end it too.
//
// Points are view points; the canvas maps through CanvasFit with the empty
// canvas guard. Clicks are timed with OverlayEnv's clock.

#include "preview/CanvasFit.h"
#include "preview/CanvasLayer.h"
#include "preview/overlays/OverlayEnv.h"

#include "model/BlurRegion.h"

#include <QPointer>
#include <QPushButton>

#include <optional>
#include <vector>

namespace morvane {

namespace penRules {

// Points kept from an outline of n points: every k-th, k = floor(n / 300),
// when there are more than 300; all of them otherwise.
std::vector<QPointF> thinned(const std::vector<QPointF>& points);
// The region of an outline given in render pixels from the canvas's
// bottom-left corner (+y up) on a W x H canvas.
BlurRegion regionFromOutline(const std::vector<QPointF>& renderPoints, double W, double H);
// The hint above the canvas.
QString hint(size_t pointCount, int savedCount);

}  // namespace penRules

class OccluderPenOverlay final : public CanvasLayer {
    Q_OBJECT
public:
    static constexpr double closeRadius = 14;
    static constexpr int doubleClickMs = 350;

    explicit OccluderPenOverlay(OverlayEnv env, QObject* parent = nullptr);
    ~OccluderPenOverlay() override;

    bool isActive() const;
    const std::vector<QPointF>& points() const { return points_; }
    int savedCount() const { return savedCount_; }
    QString hintText() const { return penRules::hint(points_.size(), savedCount_); }
    QPushButton* doneButton() const { return done_; }

    bool hitTest(QPointF p) const override { return isActive(); }
    void paint(QPainter& p) override;
    void pointerPressed(const CanvasPointer& e) override;
    void pointerMoved(const CanvasPointer& e) override;
    void pointerReleased(const CanvasPointer& e) override;
    void hoverMoved(std::optional<QPointF> p) override;
    void canvasResized() override { layoutButton(); }

protected:
    void attached() override;

private:
    void endStroke(QPointF p);
    void commit();
    void resetState();
    void layoutButton();

    OverlayEnv env_;
    std::vector<QPointF> points_;
    int savedCount_ = 0;
    std::vector<QPointF> currentDrag_;
    std::optional<QPointF> hoverPoint_;
    struct LastClick {
        QPointF at;
        int64_t ms;
    };
    std::optional<LastClick> lastClick_;
    bool pressed_ = false;
    QPointer<QPushButton> done_;
};

}  // namespace morvane
