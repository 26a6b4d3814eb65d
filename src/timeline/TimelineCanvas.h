#pragma once
// TimelineCanvas: the scrolling lane area of the timeline panel.
//
// One QAbstractScrollArea whose viewport paints everything with QPainter:
// the lanes with their time grid, clips, insert marker and lock shade; the
// playhead line; the marquee; the snap guide; the track header column pinned
// at the left; the ruler band pinned at the top with the playhead head and
// the corner block. The content is virtual: the scroll bars' ranges stand for
// a content of (148 + lanes width) x max(28 + lanes, viewport) pixels, which
// may be far wider than a widget can be. It starts at the bottom-left corner
// and keeps the bottom in view when the lanes change height; the wheel and a
// touchpad scroll both axes. Scroll offsets go to the editor's
// setScrollOffset / setScrollOffsetX only when they change.
//
// Gestures (all edits go through EditorViewModel; one gesture = one edit):
//   ruler: press and drag scrub the playhead to the pointer;
//   playhead line (12 px wide): drag moves it relative to where it was;
//   header buttons: toggle hidden, muted, solo, locked;
//   clip: click selects (its group), Shift toggles the group, the blade cuts;
//     a drag of 3 px or more moves it (or the selection) with snapping,
//     across lanes and into ripple inserts; its 6-px edges trim;
//     a right click opens the clip menu;
//   empty lane: click moves the playhead and clears the selection; a drag of
//     more than 4 px draws a marquee that selects; a right click opens the
//     lane menu;
//   drops of files and payload texts anywhere over the lanes (TimelineDrop).
// Live feedback is published in the editor's fields (snapGuideFrame,
// insertIndicator, groupDragDelta, marqueeRect) and cleared before the
// gesture's operation runs.
//
// Repaints follow the editor's per-field signals: a playhead move repaints
// only the old and new playhead strips (line and ruler head), each on its
// own; the marquee and snap guide repaint the viewport over the still
// layer as it is; every other change repaints the viewport and marks the
// still layer stale (changes made by outside edits, such as a stream of tool
// calls, at most once per display frame of 16 ms: any paint before then
// draws the layer anew all the same). The still layer is an opaque image at the viewport's
// size of everything but the playhead, marquee and guide (background, lanes
// with their grid, clips, insert marker and lock shade, the header column,
// the ruler band), drawn anew at the first paint after it went stale;
// paints copy the exposed part of it and draw the playhead, marquee and
// guide over it, so a playhead tick costs two thin copies whatever the
// clips. Drawing the layer
// culls to the view: only clips, ticks, bars and tiles that meet it are
// drawn, found through a per-lane index sorted by start that is rebuilt
// when the timeline changes (while tool calls stream in, once per turn of the
// event loop, and always before the viewport handles an event). Painting reads the library's caches
// (waveforms, assets) and never decodes.
//
// The view keeps its bottom lanes in view as the lanes change, except that
// the lane of what was just placed shows: a new lane (a title's text lane or
// a video lane made at the top) and, after a drop, the lane of the topmost
// selected clip are scrolled into view.
//
// GUI thread only.

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>
#include <QUuid>

#include <memory>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "timeline/TimelineMath.h"

class QMenu;

namespace morvane {

class CoalescedUpdate;
class EditorViewModel;
class MediaLibrary;

class TimelineCanvas : public QAbstractScrollArea {
    Q_OBJECT
public:
    TimelineCanvas(EditorViewModel& editor, MediaLibrary& library, QWidget* parent = nullptr);
    ~TimelineCanvas() override;

    EditorViewModel& editor() const { return editor_; }

    // ---- Geometry in viewport coordinates (for the panel, tests and benchmarks) ----
    // x of frame `frame` on the lanes.
    double xForFrame(double frame) const;
    // Top of lane `lane` (its index may be one past the last lane: the lanes' bottom).
    double laneTopY(int lane) const;
    // The laid-out rectangle of a clip (start, width and lane; no drag offset); empty when not found.
    QRectF clipRect(const QUuid& clipID) const;
    // The rectangle of a header toggle of lane `lane`: 0 hide, then the kind's buttons left to right.
    QRectF headerButtonRect(int lane, int button) const;
    // The same for a lane at `laneTop` of height `laneH` with `count` buttons.
    static QRectF headerButtonRectIn(double laneTop, double laneH, int count, int button);
    // Viewport pixels the last playhead move asked to repaint (for checks that a tick stays small).
    const QRegion& lastPlayheadRepaint() const { return lastPlayheadRepaint_; }

    // Paints the canvas for `exposed` (viewport coordinates) as a paint event
    // would, rectangle by rectangle of the region: a copy of the still layer
    // (drawn anew first when stale) with the playhead, marquee and snap guide
    // over it.
    void paintCanvas(QPainter& painter, const QRegion& exposed);
    // The same picture drawn directly for `exposed`, without the still layer
    // (what the layer is made of, with nothing kept from earlier paints; a
    // reference for checks and benchmarks).
    void paintCanvasDirect(QPainter& painter, const QRect& exposed);
    // Marks the still layer stale, as any change but a playhead, marquee or
    // guide move does: the next paint draws it anew.
    void discardLaneLayer();

    // The clip and lane menus as a right click opens them (the caller owns the menu).
    QMenu* makeClipMenu(const QUuid& clipID, QWidget* parent = nullptr);
    QMenu* makeLaneMenu(QWidget* parent = nullptr);

    // The lane a viewport y falls in, held to the existing lanes (-1 without lanes).
    int dropLaneAt(double viewportY) const;

signals:
    // After every file of a drop has been imported and placed (or skipped).
    void dropHandled();

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void contextMenuEvent(QContextMenuEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dragLeaveEvent(QDragLeaveEvent*) override;
    void dropEvent(QDropEvent*) override;
    bool viewportEvent(QEvent*) override;

private:
    // Scrolls the lane of the topmost selected clip into view (after a drop).
    void revealSelectedLane();
    // Scrolls the topmost lane not among lanesBefore (just made) into view.
    void revealNewLane(const QSet<QUuid>& lanesBefore);
    std::optional<int> topSelectedLane() const;
    void revealLane(int lane);
    enum class Gesture { none, scrub, playhead, header, clipPress, clipDrag, trim, lanePress, marquee };
    struct Hit {
        enum class Kind { nothing, corner, ruler, header, playhead, clip, trimLeading, trimTrailing, lane };
        Kind kind = Kind::nothing;
        int lane = -1;
        int headerButton = -1;
        QUuid clipID;
    };
    // Per lane: clip indices by start, with the running largest end, for culling.
    struct LaneIndex {
        std::vector<uint32_t> byStart;
        std::vector<int64_t> maxEnd;
    };
    struct HeaderButton {
        enum class Flag { hidden, muted, solo, locked } flag;
        QString symbol;
        QString help;
        bool active;
        bool highlight;
    };

    void rebuildIndex();
    void updateScrollRanges();
    void onPlayheadMoved();
    double scrollX() const;
    double scrollY() const;
    QPointF laneAreaPoint(QPointF viewportPoint) const;
    Hit hitTest(QPointF viewportPoint) const;
    std::vector<HeaderButton> headerButtons(const Track& track) const;
    QPixmap symbol(const QString& name, int size, const QColor& color) const;
    const MediaAsset* assetFor(const Clip& clip) const;
    std::optional<timeline::PeakRange> peaksFor(const Clip& clip, std::span<const float>* peaks) const;

    // Paint passes.
    void redrawAll();
    // redrawAll() for changes of outside edits: at most once per kFrameMs
    // after the layer was last drawn.
    void redrawPaced();
    void ensureLaneLayer();
    void paintCanvasOver(QPainter& p, const QRect& exposed);
    void paintOverlays(QPainter& p, const QRect& exposed);
    void paintStill(QPainter& p, const QRect& exposed);
    void paintPlayheadHead(QPainter& p);
    void paintLanes(QPainter& p, const QRect& exposed);
    struct OutlineBatch;
    void paintClip(QPainter& p, const Clip& clip, int lane, QPointF origin, double laneH, const QRect& exposed,
                   OutlineBatch* outlines = nullptr);
    void paintPlayheadLine(QPainter& p);
    void paintMarqueeAndGuide(QPainter& p);
    void paintHeaders(QPainter& p, const QRect& exposed);
    void paintRuler(QPainter& p, const QRect& exposed);

    // Gesture steps.
    void scrubTo(double viewportX);
    void beginClipDrag();
    void clipDragMoved(QPointF translation);
    void clipDragEnded(QPointF translation);
    void clipClicked(QPointF viewportPoint, Qt::KeyboardModifiers modifiers);
    void trimMoved(double tx);
    void trimEnded(double tx);
    void marqueeMoved(QPointF viewportPoint);
    void laneReleased(QPointF viewportPoint);
    bool attemptCrossTrackMove(const Clip& clip, int ownLane, int target, int64_t start);
    void runClipDrop(const Clip& clip, int ownLane, const std::vector<timeline::DropStep>& steps);
    void toggleHeaderFlag(int lane, int button);
    void setDropLane(int lane);
    // A held gesture after the timeline changed under it (a tool call, undo,
    // New Project): it follows its clip or lane to where they now are, or
    // ends, its live feedback cleared, when they are gone.
    void recheckGesture();
    void cancelGesture();

    EditorViewModel& editor_;
    MediaLibrary& library_;

    // Cached layout of the current timeline.
    std::vector<double> tops_;
    QSet<QUuid> laneIDs_;  // the lanes of the last layout
    std::vector<LaneIndex> laneIndex_;
    CoalescedUpdate* layout_ = nullptr;  // "timeline.layout": index, ranges and still layer after an edit
    int64_t endFrame_ = 0;
    bool anchoredBottom_ = true;

    // Gesture state.
    Gesture gesture_ = Gesture::none;
    QPointF pressPoint_;        // viewport
    QPointF pressContent_;      // lane-area point of the press
    QPointF lastPointer_;       // viewport, the latest press or move
    Qt::MouseButton pressButton_ = Qt::NoButton;
    int pressLane_ = -1;
    QUuid pressTrack_;          // the lane of the press, by id
    double pressLaneY_ = 0;     // y of the press within that lane
    int pressHeaderButton_ = -1;
    QUuid pressClip_;
    Clip pressClipValue_;
    int64_t playheadAtPress_ = 0;
    timeline::TrimEdge trimEdge_ = timeline::TrimEdge::leading;
    timeline::TrimSource trimSource_;
    timeline::SnapIndex snapIndex_;
    // Single-clip drag drawing state.
    QUuid draggedClip_;
    QPointF dragDelta_;
    std::optional<int64_t> snapDragStart_;
    std::optional<std::pair<timeline::TrimEdge, double>> trimPreview_;
    std::optional<QPointF> marqueeStart_;  // lane coordinates of the press lane

    // Clips part around the insert marker with a 0.12 s ease-out: the
    // drawing goes from the offsets of the previous marker to the current one.
    double drawnParting(const Clip& clip, int lane) const;
    std::optional<EditorViewModel::InsertIndicator> partingFrom_;
    std::optional<EditorViewModel::InsertIndicator> partingTo_;
    QVariantAnimation partingEase_;

    QImage lanes_;           // the still layer, device pixels
    // The rows of lanes of one height, fill and fraction of a pixel at the
    // top, drawn from paint to paint while their look holds; with the bodies
    // of narrow clips of each fill over them.
    struct LaneRows {
        struct Look {
            int viewWidth;
            double originX, width, step, left, right;
            QImage::Format format;
            QRgb background, grid;
            bool operator==(const Look&) const = default;
        } look{};
        QImage rows;
        std::map<QRgb, QImage> bodies;
    };
    std::map<std::tuple<int, QRgb, double>, LaneRows> laneRows_;
    bool lanesStale_ = true;
    static constexpr qint64 kFrameMs = 16;
    QElapsedTimer layerDrawn_;  // since the still layer was last drawn
    QTimer pacedRedraw_;
    bool outsideChange_ = false;  // the timeline changed under an outside edit since the last layout
    int dropLane_ = -1;  // lane under a hovering drag
    QRegion lastPlayheadRepaint_;
    int64_t notifiedPlayhead_ = 0;  // the playhead the last repaint request drew
    struct SymbolKey {
        QString name;
        int size;
        QRgb rgba;
        qreal dpr;
        friend bool operator==(const SymbolKey&, const SymbolKey&) = default;
        friend size_t qHash(const SymbolKey& k, size_t seed = 0) { return qHashMulti(seed, k.name, k.size, k.rgba, k.dpr); }
    };
    mutable QHash<SymbolKey, QPixmap> symbols_;
    // Paint resources made once: the clip header font and its metrics, the
    // header icons and each name's width.
    struct ClipInk;
    std::unique_ptr<ClipInk> ink_;
    const ClipInk& ink() const;
};

}  // namespace morvane
