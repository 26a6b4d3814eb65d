#pragma once
// ClipTransformOverlay: selecting, moving, scaling and rotating the visual
// clips under the playhead on the canvas, with the primary selected clip's
// corner handles, rotation handle, action bar (Fill Frame, Flip Horizontal,
// Flip Vertical, Rotate 90°, Reset Transform) and, while a move or scale
// runs, its size badge.
//
// The preview places four instances, bottom to top:
//   base / below text     grab areas of unselected clips covering the canvas
//   handles / below text  dashed frames of selected covering clips
//   base / above text     grab areas of the other unselected clips
//                         (while no text is being edited)
//   handles / above text  dashed frames of the other selected clips, grab
//                         areas of clips on lanes above the primary's, and the
//                         primary's handle set
// so text on a covering clip stays clickable. Each instance keeps its own
// gesture state; a drag goes on until release even when the view it began
// on is no longer drawn (the canvas keeps the pointer with the layer).
//
// Nothing is kept between redraws: boxes, targets and the primary clip are
// derived from the live timeline, the selection and the playhead each time.
// Writes go through EditorViewModel::editClipAt, one access per target (Fill
// Frame: six per target), to the selected visual clips on unlocked lanes (a
// clip on a hidden lane moves with the rest; text clips, censor layers and
// locked lanes never change). A value that would not be finite is not
// written. The only other write is the selection: a click on a grab area,
// or the first change of a move on an unselected clip, selects that clip
// alone. Gestures hold the playback engine's live-edit mode.

#include "preview/CanvasFit.h"
#include "preview/CanvasLayer.h"
#include "preview/overlays/OverlayEnv.h"

#include "model/MediaAsset.h"
#include "model/Timeline.h"

#include <QHash>
#include <QPainterPath>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace morvane {

namespace transformRules {

struct Box {
    QUuid clipID;
    int trackIdx = 0;
    int clipIdx = 0;
    QPointF center;        // view points
    QSizeF size;           // view points, each at least 24
    double rotationDeg = 0;  // on screen, clockwise: -rotation
    double viewScale = 0;
    bool coversCanvas = false;
};

struct Target {
    int t = 0;
    int c = 0;
};

using AssetLookup = std::function<const MediaAsset*(const QUuid&)>;

// The boxes of the visual clips under `playhead`: lanes in order (audio,
// hidden and locked lanes skipped), clips in lane order, no text clips and
// no censor layers. None when the canvas is below 1 x 1.
std::vector<Box> visibleBoxes(const Timeline& tl, const AssetLookup& asset, int64_t playhead, const CanvasFit& fit);
// The selected clips that transforms apply to: lanes in order (audio and
// locked lanes skipped, hidden ones kept), no text clips, no censor layers.
std::vector<Target> selectedTargets(const Timeline& tl, const QSet<QUuid>& selection);
// The media's natural size for a clip (the canvas size without an asset),
// each side at least 1.
QSizeF naturalSize(const Clip& clip, const AssetLookup& asset, double W, double H);
// The pointer's angle around `center` as a model rotation in [-180, 180).
double rotationAt(QPointF center, QPointF location);
// Snaps within 3 degrees of -180, -90, 0, 90 and 180.
double snapRotation(double r);
// A quarter turn counter-clockwise, kept within (-180, 180].
double quarterTurn(double rotation);
// The scale at which media of natW x natH covers a W x H canvas.
double coverScale(double W, double H, double natW, double natH);
// "1920 × 1080 px" for a box of `size` points at fit scale `s`.
QString sizeBadgeText(QSizeF size, double s);

}  // namespace transformRules

class ClipTransformOverlay final : public CanvasLayer {
    Q_OBJECT
public:
    enum class Layer { base, handles };

    ClipTransformOverlay(OverlayEnv env, Layer layer, bool aboveText, QObject* parent = nullptr);

    Layer layer() const { return layer_; }
    bool aboveText() const { return aboveText_; }
    // Whether a move or scale gesture of this instance runs (the badge shows).
    bool gestureRunning() const { return gestureStart_.has_value(); }

    bool hitTest(QPointF p) const override;
    void canvasResized() override { invalidate(); }
    void paint(QPainter& p) override;
    void pointerPressed(const CanvasPointer& e) override;
    void pointerMoved(const CanvasPointer& e) override;
    void pointerReleased(const CanvasPointer& e) override;
    // An action button's help text.
    std::optional<CanvasToolTip> toolTipAt(QPointF p) const override;

    // The action bar's buttons, in order.
    enum class Action { fillFrame, flipH, flipV, rotate90, reset };
    static const char* actionSymbol(Action a);
    static QString actionHelp(Action a);

private:
    struct Start {
        double x, y, scale, sx, sy;
    };
    enum class Kind { grab, frame, corner, rotation, action };
    struct Item {
        Kind kind;
        transformRules::Box box;
        int index = 0;  // corner number or action
        QPainterPath hit;
    };

    CanvasFit fit() const;
    std::vector<transformRules::Box> boxes() const;
    // What this instance draws, bottom to top; derived again after any
    // change of the editor, the library or the canvas size.
    const std::vector<Item>& items() const;
    std::vector<Item> deriveItems() const;
    void invalidate() { itemsValid_ = false; }
    std::optional<Item> itemAt(QPointF p) const;

    void beginTransform(const Item& item, bool selectIfNeeded);
    void captureGroupStart();
    void mutateGroup(const std::function<void(Clip&, const Start&)>& body);
    void forTargetsOrBox(const transformRules::Box& box, const std::function<void(Clip&)>& body);
    void moveChanged(const Item& item, QPointF translation);
    void scaleChanged(const Item& item, QPointF start, QPointF now, bool uniform);
    void rotateChanged(const Item& item, QPointF now);
    void runAction(const Item& item);
    void fillFrame(const transformRules::Box& box);
    void endGesture();

    void paintHandles(QPainter& p, const transformRules::Box& box) const;

    OverlayEnv env_;
    Layer layer_;
    bool aboveText_;
    std::optional<Start> gestureStart_;
    QHash<QUuid, Start> groupStart_;

    // The press being handled.
    std::optional<Item> pressed_;
    QPointF pressAt_;
    bool dragging_ = false;
    PlaybackEngine::LiveEditHold live_;

    mutable std::vector<Item> items_;
    mutable bool itemsValid_ = false;
};

}  // namespace morvane
