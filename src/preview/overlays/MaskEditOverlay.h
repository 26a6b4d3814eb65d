#pragma once
// MaskEditOverlay: moving and resizing the regions of the clips under the
// playhead on the canvas. One instance edits one kind of region: `censor`
// a clip's censor regions (Clip::masks), `occluder` its occluder regions
// (Clip::occluders, absent counting as empty).
//
// Shown: the selected clip's regions with outlines (warning colour for
// censor, accent for occluder; 0.35 opacity when disabled) and, for boxes
// without pen points, eight resize handles; with `censor`, also the regions
// of unselected censor layers, invisible yet clickable. Regions lie on
// locked or hidden lanes are never shown. Pen-drawn regions (3 or more path
// points) are hit on the inside of their outline and have no handles.
//
// A tap on a region selects its clip alone. A move (2 points before it
// starts) and a resize (1 point; never below 24 render pixels, the opposite
// edge staying put) follow the pointer in view state and write the clip
// once at the end. A tracked region is frozen where it is shown at its first
// change: the rectangle resolved at the playhead (and a pen outline scaled
// as shown) becomes the region's own, its keyframes are dropped, and the
// gesture works from there, so the region lands where the user drops it.
//
// Every write reads the clip at (lane, clip) afresh and writes the whole
// clip back through EditorViewModel::editClipAt; a stale index or a region
// gone meanwhile writes nothing that changes it.

#include "preview/CanvasFit.h"
#include "preview/CanvasLayer.h"
#include "preview/overlays/OverlayEnv.h"

#include "model/Timeline.h"

#include <QPainterPath>
#include <QUuid>

#include <array>
#include <optional>
#include <vector>

namespace morvane {

class MaskEditOverlay final : public CanvasLayer {
    Q_OBJECT
public:
    enum class Target { censor, occluder };

    MaskEditOverlay(OverlayEnv env, Target target, QObject* parent = nullptr);
    Target target() const { return target_; }

    // Handle directions (dx, dy), view orientation: dy -1 is the top edge.
    static const std::array<QPoint, 8>& handleOffsets();

    bool hitTest(QPointF p) const override;
    void paint(QPainter& p) override;
    void pointerPressed(const CanvasPointer& e) override;
    void pointerMoved(const CanvasPointer& e) override;
    void pointerReleased(const CanvasPointer& e) override;

private:
    struct ClipEntry {
        int t = 0, c = 0;
        QUuid clipID;
        bool isSelected = false;
    };
    struct Shape {
        ClipEntry entry;
        QUuid regionID;
        QPainterPath path;     // view points, moved with a running move
        bool penDrawn = false;
        QColor outline;
        int handle = -1;       // index into handleOffsets(), -1: the region itself
        QRectF shown;          // box regions: the shown rectangle
        double radius = 3;     // box regions: corner radius
    };
    struct Rect {
        QUuid id;
        double x, y, w, h;
    };

    CanvasFit fit() const;
    std::vector<ClipEntry> interactiveClips() const;
    const std::vector<BlurRegion>* regions(int t, int c) const;
    void mutateRegions(int t, int c, const std::function<void(std::vector<BlurRegion>&)>& body);
    std::vector<Shape> shapes() const;  // bottom to top
    std::optional<Shape> shapeAt(QPointF p) const;
    // Freezes a tracked region where it is shown; answers its stored rectangle.
    std::optional<Rect> beginGesture(const ClipEntry& e, const QUuid& regionID);

    OverlayEnv env_;
    Target target_;
    std::optional<Rect> dragStart_;
    QPointF dragOffset_;
    std::optional<Rect> resizeStart_;
    std::optional<Rect> resizeLive_;

    std::optional<Shape> pressed_;
    QPointF pressAt_;
    bool dragging_ = false;
    PlaybackEngine::LiveEditHold live_;
};

}  // namespace morvane
