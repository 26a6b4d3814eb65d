/*
 * Draws the timeline of lanes, clips, ruler and playhead in a scroll area and turns mouse, menu
 * and drop input into calls on the editor. Timeline changes go through one coalesced layout step,
 * which rebuilds the lane tops and per-lane clip index, then the scroll ranges, before painting or
 * hit testing reads them. Painting has two levels: a still image of lanes, headers and ruler,
 * redrawn only when marked stale, and the playhead, marquee and snap guide laid over it on each
 * paint. A mouse press picks a gesture, moves update its preview state, and the release commits it
 * to the editor. Gestures remember ids, so a layout in mid-gesture can find the pressed clip or
 * lane again or cancel.
 */
#include "timeline/TimelineCanvas.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "timeline/TimelineDrop.h"
#include "tools/OutsideEdit.h"
#include "timeline/TimelineView.h"
#include "ui/CoalescedUpdate.h"
#include "ui/TimecodeFormatter.h"
#include "ui/components/KorrinDropArea.h"
#include "ui/components/ThumbnailStrip.h"
#include "ui/components/WaveformPreview.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

namespace morvane {

namespace C = KorrinTheme::Colors;
using namespace timeline;

namespace {

// The full width of the playhead's grab zone in pixels, so a press up to 6 on either side of the
// line's centre takes the playhead.
constexpr double kPlayheadHitWidth = 12;
// Used both by hitTest for the grab zones and by paintClip for the drawn handles; keeping one
// constant keeps what is seen and what can be grabbed equal.
constexpr double kTrimHandleWidth = 6;
constexpr double kClickSlopClip = 3;    // a clip press moving less is a click
constexpr double kClickSlopTrim = 2;
constexpr double kClickSlopLane = 4;    // at most this on both axes is a click

// Scales the alpha the colour already has rather than replacing it: a colour at 0.5 passed with
// 0.5 comes out at 0.25.
QColor withAlpha(QColor c, double a) {
    c.setAlphaF(float(c.alphaF() * a));
    return c;
}

// Chosen by the lane's kind, not the clip's own, so a clip is coloured after the lane it lies on.
QColor kindFill(Track::Kind kind) {
    switch (kind) {
    case Track::Kind::audio: return C::clipAudio();
    case Track::Kind::text: return C::clipText();
    case Track::Kind::video: break;
    }
    return C::clipVideo();
}

QColor kindAccent(Track::Kind kind) {
    switch (kind) {
    case Track::Kind::audio: return C::clipAudioAccent();
    case Track::Kind::text: return C::clipText();
    case Track::Kind::video: break;
    }
    return C::clipVideoAccent();
}

// The first match wins: a label colour that parses, then the accent for a clip placed behind the
// subject, then the lane kind's fill. A label that cannot be parsed falls through as if there were
// none.
QColor clipFill(const Clip& clip, Track::Kind laneKind) {
    if (clip.labelColor)
        if (auto c = colorFromHexRGB(*clip.labelColor)) return *c;
    if (clip.behindSubject.value_or(false)) return C::accent();
    return kindFill(laneKind);
}

double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

}  // namespace

// The outlines of narrow clips on one lane, stroked together: a clip's
// outline keeps to its body's columns, which no later clip's body or strips
// reach while clips follow one another, so drawing the outlines after the
// bodies gives the same pixels. A clip that could reach them (it starts
// inside an outline still to be drawn, or draws over its neighbours: a
// detailed, selected or moving one) has them drawn first.
struct TimelineCanvas::OutlineBatch {
    // Outlines waiting to be stroked. Each was built by paintClip as the body less one pixel on
    // the right and bottom, which is where an aliased one-pixel pen lands on the body's last
    // column and row.
    std::vector<QRectF> rects;
    // A body from x 10 to 20 gives an outline ending at 19, so lastColumn is 19. A next clip that
    // rounds to 20 leaves the batch waiting, while one that rounds to 19 forces a flush first.
    int lastColumn = std::numeric_limits<int>::min();  // rightmost column an outline may touch
    // The lane's background rows (drawn once for every lane of its height
    // and fill, see paintLanes), when the lane was drawn from them; and
    // those rows with a narrow clip's body over them, by the clip's fill.
    LaneRows* lane = nullptr;
    // The viewport y at which the lane's kept rows begin; paintClip subtracts it to turn a
    // position in the viewport into a row of the kept image.
    double rowsTop = 0;
    // Tells paintClip whether the pixels under a new body are still plain lane background. Unlike
    // lastColumn it also counts shadows, borders and already flushed clips, and it is reset for
    // each lane and not by flush.
    int lastTouched = std::numeric_limits<int>::min();  // rightmost column any clip of the lane may have drawn
    void add(const QRectF& outline) {
        rects.push_back(outline);
        lastColumn = std::max(lastColumn, int(std::floor(outline.right())));
    }
    // Strokes with whatever opacity the painter has at the time, so it must run before the lane's
    // opacity is reset or a clip changes it. It leaves its own pen, an empty brush and
    // antialiasing off behind, and resets lastColumn so the next clip starts a new batch.
    void flush(QPainter& p) {
        if (rects.empty()) return;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0, 0, 0, 89), 1));
        p.drawRects(rects.data(), int(rects.size()));
        rects.clear();
        lastColumn = std::numeric_limits<int>::min();
    }
};

namespace {

// The pixels an aliased fill of `r` covers, as the raster engine rounds them.
QRect pixelsFilled(const QRectF& r) {
    // Each edge is rounded and the last pixel is one before the rounded far edge: a span from 10.4
    // to 12.6 rounds to 10 and 13 and covers columns 10, 11 and 12. The min and max keep the
    // result ordered when a rectangle has a negative width or height.
    const int x1 = qRound(r.left()), y1 = qRound(r.top()), x2 = qRound(r.right()), y2 = qRound(r.bottom());
    return QRect(QPoint(std::min(x1, x2), std::min(y1, y2)), QPoint(std::max(x1, x2) - 1, std::max(y1, y2) - 1));
}

}  // namespace

// What clip painting needs and is costly to make again: the small font with its metrics, the four
// clip icons rendered for one device pixel ratio, and the text measurements. ink() replaces the
// whole object when the ratio changes, which drops the measurements as well.
struct TimelineCanvas::ClipInk {
    QFont font = KorrinTheme::Typography::micro();
    // Built from font, so it has to stay declared after it; members are initialised in declaration
    // order.
    QFontMetricsF metrics{font};
    qreal dpr = 1;
    QPixmap video, audio, text, behind;
    // Widths of clip names, keyed by the whole name: bounded by the
    // characters the keys hold (a name too long to be worth keeping is
    // measured every time) and emptied when the document is replaced.
    static constexpr qsizetype kNameCharsLimit = qsizetype(1) << 20;
    // 4096 characters. Longer names are measured on each call and never stored, so one of them
    // cannot push out the many short ones.
    static constexpr qsizetype kLongestNameKept = qsizetype(4) << 10;
    mutable QHash<QString, double> nameWidths;
    mutable qsizetype nameChars = 0;
    // Returns the advance of the whole string in the clip font, measured once per distinct text.
    // The mutable members let it fill the cache during const painting.
    double width(const QString& s) const {
        auto it = nameWidths.constFind(s);
        if (it != nameWidths.constEnd()) return *it;
        const double w = metrics.horizontalAdvance(s);
        if (s.size() > kLongestNameKept) return w;
        // The cache is emptied as a whole rather than entry by entry, when it holds 20000 names or
        // when this name would take the total past 1,048,576 characters. The check comes before
        // the insert, so the new name survives the clearing.
        if (nameWidths.size() >= 20000 || nameChars + s.size() > kNameCharsLimit) forgetNames();
        nameWidths.insert(s, w);
        nameChars += s.size();
        return w;
    }
    void forgetNames() const {
        nameWidths.clear();
        // The count has to be zeroed along with the hash, since width() compares it with the
        // limit; a leftover total would make the cache clear itself far too early.
        nameChars = 0;
        headerNames.clear();
    }
    // Lane names fitted to the header column, per name, for metrics of one
    // device resolution; a few dozen names at most.
    mutable QHash<QString, QString> headerNames;
    // The resolution the stored header names were fitted for; -1 matches no real device, so the
    // first call sets it.
    mutable int headerDpi = -1;
    const QString& headerName(const QFontMetricsF& fm, int dpi, const QString& name) const {
        // A change of resolution makes the old fittings wrong, because the same text takes another
        // width there. The size limit only stops the hash from growing with every renamed lane.
        if (dpi != headerDpi || headerNames.size() > 256) {
            headerNames.clear();
            headerDpi = dpi;
        }
        auto it = headerNames.constFind(name);
        // The 26 must match the width of the text rectangle in paintHeaders. The returned
        // reference points into the hash, so use it before the next call that may insert or clear.
        if (it == headerNames.constEnd()) it = headerNames.insert(name, fm.elidedText(name, Qt::ElideRight, 26));
        return *it;
    }
};

const TimelineCanvas::ClipInk& TimelineCanvas::ink() const {
    // Made on first use and again when the window moves to a screen of another pixel ratio, as the
    // icon pixmaps are rendered for one ratio only. References handed out earlier are dead after
    // such a change, so callers should hold one only within a paint.
    const qreal dpr = devicePixelRatioF();
    if (!ink_ || ink_->dpr != dpr) {
        auto made = std::make_unique<ClipInk>();
        made->dpr = dpr;
        const QColor white(255, 255, 255, 230);
        made->video = Icons::render(QStringLiteral("play.rectangle"), 9, white, dpr);
        made->audio = Icons::render(QStringLiteral("waveform"), 9, white, dpr);
        made->text = Icons::render(QStringLiteral("textformat"), 9, white, dpr);
        made->behind = Icons::render(QStringLiteral("person.and.background.dotted"), 9, white, dpr);
        // Const painting code reaches this, so the cached object is put in place through a
        // const_cast; it changes no state of the timeline.
        const_cast<TimelineCanvas*>(this)->ink_ = std::move(made);
    }
    return *ink_;
}

TimelineCanvas::TimelineCanvas(EditorViewModel& editor, MediaLibrary& library, QWidget* parent)
    : QAbstractScrollArea(parent), editor_(editor), library_(library) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setMouseTracking(true);
    viewport()->setAcceptDrops(true);
    viewport()->setAutoFillBackground(false);
    // Tells Qt not to clear the viewport before a paint. In return each paint has to cover every
    // pixel it was asked for, which is why paintCanvasOver fills the background even when there is
    // no layer image.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::ClickFocus);

    // The scroll bar holds the working offset and the editor gets a copy. The comparison avoids a
    // needless write when the value is already there.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        const double x = std::max(0, v);
        if (editor_.scrollOffsetX() != x) editor_.setScrollOffsetX(x);
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        const double y = std::max(0, v);
        if (editor_.scrollOffset() != y) editor_.setScrollOffset(y);
        // Remembers whether the view rests on its lower end, so that updateScrollRanges can keep
        // it there when lanes are added or the viewport changes height.
        anchoredBottom_ = v >= verticalScrollBar()->maximum();
    });

    // Changes made by outside edits (tool calls) are drawn at most once per
    // display frame; the window's own at once.
    auto repaint = [this] {
        if (outsideEdit::running())
            redrawPaced();
        else
            redrawAll();
    };
    // The marquee and the snap guide are drawn over the still layer, which stays.
    auto repaintOverlays = [this] { viewport()->update(); };
    // Under a stream of tool calls the lanes are laid out once per turn of
    // the event loop; every viewport event catches up first (viewportEvent).
    // What the calls changed is drawn at most once per display frame: the
    // turns come far faster than a screen shows them.
    layout_ = new CoalescedUpdate("timeline.layout", [this] {
        // Taken before rebuildIndex, which refills laneIDs_; afterwards the old set would be gone
        // and no lane could be recognised as new. The reveal comes after updateScrollRanges,
        // because the scroll bar would refuse a value beyond its old range.
        const QSet<QUuid> lanesBefore = laneIDs_;
        rebuildIndex();
        updateScrollRanges();
        revealNewLane(lanesBefore);
        // Reads and clears the flag in one go. If any change gathered since the last layout came
        // from an outside edit, the whole batch is drawn at the paced rate.
        if (std::exchange(outsideChange_, false))
            redrawPaced();
        else
            redrawAll();
    }, this);
    connect(&editor_, &EditorViewModel::timelineChanged, this, [this] {
        // Noted at the moment of the change, since the layout may run later, when the outside edit
        // is no longer in progress.
        if (outsideEdit::running()) outsideChange_ = true;
    });
    connect(&editor_, &EditorViewModel::timelineChanged, layout_, &CoalescedUpdate::request);
    // One shot, started by redrawPaced for the rest of a frame interval. Its timeout only asks for
    // a paint; the stale flag was set when the redraw was requested.
    pacedRedraw_.setSingleShot(true);
    connect(&pacedRedraw_, &QTimer::timeout, this, [this] { viewport()->update(); });
    // Nothing measured for a closed document stays.
    connect(&editor_, &EditorViewModel::documentReplaced, this, [this] {
        if (ink_) ink_->forgetNames();
    });
    // A zoom alters the content width but neither lane tops nor clip order, so the scroll ranges
    // are computed again and the index is left as it is.
    connect(&editor_, &EditorViewModel::pixelsPerFrameChanged, this, [this] {
        updateScrollRanges();
        redrawAll();
    });
    connect(&editor_, &EditorViewModel::playheadFrameChanged, this, &TimelineCanvas::onPlayheadMoved);
    // Selection borders and handles are part of the still layer, so a change of selection has to
    // mark it stale and not merely repaint the overlays.
    connect(&editor_, &EditorViewModel::selectedClipIDsChanged, this, repaint);
    connect(&editor_, &EditorViewModel::snapGuideFrameChanged, this, repaintOverlays);
    partingEase_.setDuration(120);
    partingEase_.setEasingCurve(QEasingCurve::OutCubic);
    partingEase_.setStartValue(0.0);
    partingEase_.setEndValue(1.0);
    connect(&partingEase_, &QVariantAnimation::valueChanged, this, repaint);
    // Clips slide from the offsets of the previous indicator to those of the new one over 120 ms.
    // Both ends are kept because drawnParting computes the two offsets and blends them; stopping
    // first makes the animation start again from 0 when the marker moves in mid-slide.
    connect(&editor_, &EditorViewModel::insertIndicatorChanged, this, [this] {
        partingFrom_ = partingTo_;
        partingTo_ = editor_.insertIndicator();
        partingEase_.stop();
        partingEase_.start();
        redrawAll();
    });
    connect(&editor_, &EditorViewModel::marqueeRectChanged, this, repaintOverlays);
    connect(&editor_, &EditorViewModel::groupDragDeltaChanged, this, repaint);
    connect(&editor_, &EditorViewModel::showWaveformsChanged, this, repaint);
    connect(&library_, &MediaLibrary::waveformsChanged, this, repaint);
    connect(&library_, &MediaLibrary::assetsChanged, this, repaint);

    // The first layout is done directly, so tops_ is filled before the scroll ranges read its last
    // entry.
    rebuildIndex();
    updateScrollRanges();
    notifiedPlayhead_ = editor_.playheadFrame();
}

TimelineCanvas::~TimelineCanvas() = default;

// ---- Layout -----------------------------------------------------------------------------

void TimelineCanvas::rebuildIndex() {
    // Derives everything that depends only on the timeline's content. tops_ has one entry more
    // than there are lanes; the last one is the height of all lanes together, and other methods
    // rely on it being there.
    const Timeline& tl = editor_.timeline();
    tops_ = laneTops(tl);
    endFrame_ = tl.durationFrames();
    laneIDs_.clear();
    for (const Track& t : tl.tracks) laneIDs_.insert(t.id);
    laneIndex_.assign(tl.tracks.size(), {});
    for (size_t i = 0; i < tl.tracks.size(); ++i) {
        const auto& clips = tl.tracks[i].clips;
        LaneIndex& li = laneIndex_[i];
        li.byStart.resize(clips.size());
        for (size_t k = 0; k < clips.size(); ++k) li.byStart[k] = uint32_t(k);
        // Sorts indexes and leaves the clips themselves in place. The sort is stable so that clips
        // starting on the same frame keep their list order.
        std::stable_sort(li.byStart.begin(), li.byStart.end(),
                         [&](uint32_t a, uint32_t b) { return clips[a].startFrame < clips[b].startFrame; });
        li.maxEnd.resize(clips.size());
        // maxEnd[k] is the latest end among the first k+1 clips by start, so it never decreases
        // and can be searched by halving. Clips 0-100, 10-20 and 30-40 give 100, 100, 100: for a
        // view from frame 50 the search starts at the first clip and does not miss the long one.
        int64_t m = std::numeric_limits<int64_t>::min();
        for (size_t k = 0; k < clips.size(); ++k) {
            m = std::max(m, clips[li.byStart[k]].endFrame());
            li.maxEnd[k] = m;
        }
    }
    // Last, because a marquee in progress is replayed against the new lane tops.
    recheckGesture();
}

void TimelineCanvas::recheckGesture() {
    const Timeline& tl = editor_.timeline();
    // Brings the gesture in progress in line with a changed timeline. Lane numbers may have
    // shifted and clips may be gone, so the pressed clip or lane is looked up by its id, and the
    // gesture is dropped when that id no longer exists.
    switch (gesture_) {
    case Gesture::none:
    case Gesture::scrub:
    case Gesture::playhead: return;
    case Gesture::clipPress:
    case Gesture::clipDrag:
    case Gesture::trim: {
        const auto loc = editor_.findClip(pressClip_);
        if (!loc) return cancelGesture();
        pressLane_ = loc->track;
        // The copy is refreshed as well, so the next move measures from the clip's present start
        // and length and not from those at the press.
        pressClipValue_ = tl.tracks[size_t(loc->track)].clips[size_t(loc->clip)];
        return;
    }
    case Gesture::header:
    case Gesture::lanePress:
    case Gesture::marquee:
        for (size_t i = 0; i < tl.tracks.size(); ++i)
            if (tl.tracks[i].id == pressTrack_) {
                pressLane_ = int(i);
                // The rectangle and the selected clips are derived again for the last pointer
                // position, as the clips under a resting pointer may have changed.
                if (gesture_ == Gesture::marquee) marqueeMoved(lastPointer_);
                return;
            }
        return cancelGesture();
    }
}

void TimelineCanvas::cancelGesture() {
    // Ends the gesture without committing anything. The mouse button may still be down: later
    // moves then act as plain hovering, and the release finds no gesture to finish.
    gesture_ = Gesture::none;
    pressLane_ = -1;
    pressTrack_ = QUuid();
    pressClip_ = QUuid();
    draggedClip_ = QUuid();
    dragDelta_ = {};
    snapDragStart_.reset();
    trimPreview_.reset();
    marqueeStart_.reset();
    // Each shared value is cleared only when it is set, so that a cancel does not announce changes
    // that did not happen.
    if (editor_.marqueeRect()) editor_.setMarqueeRect(std::nullopt);
    if (editor_.snapGuideFrame()) editor_.setSnapGuideFrame(std::nullopt);
    if (editor_.insertIndicator()) editor_.setInsertIndicator(std::nullopt);
    if (editor_.groupDragDelta()) editor_.setGroupDragDelta(std::nullopt);
    viewport()->unsetCursor();
}

void TimelineCanvas::updateScrollRanges() {
    // The range is the part of the content that does not fit: content 1500 wide in a viewport of
    // 1000 scrolls from 0 to 500, and content that fits gives 0.
    const double contentW = kHeaderWidth + timeline::lanesWidth(endFrame_, editor_.pixelsPerFrame(), viewport()->width());
    const double contentH = kRulerHeight + tops_.back();
    // Below the largest 32-bit int (2,147,483,647), so the conversion of a very long, closely
    // zoomed timeline cannot overflow.
    constexpr double kMaxRange = 2'000'000'000.0;
    const int hMax = int(std::clamp(std::ceil(contentW - viewport()->width()), 0.0, kMaxRange));
    const int vMax = int(std::clamp(std::ceil(contentH - viewport()->height()), 0.0, kMaxRange));
    // Saved first because setRange may clamp the value, and the valueChanged handler then rewrites
    // anchoredBottom_. A view that was not at the bottom but gets clamped to a smaller maximum
    // would otherwise count as anchored from then on.
    const bool keepBottom = anchoredBottom_;
    horizontalScrollBar()->setRange(0, hMax);
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setRange(0, vMax);
    verticalScrollBar()->setPageStep(std::max(1, viewport()->height()));
    verticalScrollBar()->setSingleStep(20);
    // Follows the end when the range grows: a view resting at 200 of 200 moves to 300 when the
    // maximum becomes 300.
    if (keepBottom) verticalScrollBar()->setValue(vMax);
    anchoredBottom_ = keepBottom;
}

double TimelineCanvas::scrollX() const { return horizontalScrollBar()->value(); }
double TimelineCanvas::scrollY() const { return verticalScrollBar()->value(); }

// Maps a frame to viewport x. Frame 0 lies at the right edge of the header column when unscrolled;
// at 2 pixels per frame and a scroll of 100, frame 80 is 60 pixels to the right of that edge.
double TimelineCanvas::xForFrame(double frame) const { return kHeaderWidth - scrollX() + frame * editor_.pixelsPerFrame(); }

double TimelineCanvas::laneTopY(int lane) const {
    // Clamped to tops_, whose last entry is the end of the last lane. Passing lane + 1 is
    // therefore valid for the last lane too, and revealLane uses that to find a lane's lower edge.
    const size_t i = size_t(std::clamp<int>(lane, 0, int(tops_.size()) - 1));
    return kRulerHeight - scrollY() + tops_[i];
}

QPointF TimelineCanvas::laneAreaPoint(QPointF v) const {
    // From viewport to lane coordinates, where x 0 is frame 0 and y 0 the start of the lane area.
    // Marquee rectangles and pressContent_ are in these coordinates; a point 50 right of the
    // header column with a scroll of 200 has x 250.
    return {v.x() + scrollX() - kHeaderWidth, v.y() + scrollY() - kRulerHeight};
}

QRectF TimelineCanvas::clipRect(const QUuid& clipID) const {
    const auto loc = editor_.findClip(clipID);
    // An unknown clip gives an empty rectangle.
    if (!loc) return {};
    const Track& track = editor_.timeline().tracks[loc->track];
    const Clip& clip = track.clips[loc->clip];
    const double ppf = editor_.pixelsPerFrame();
    const ClipGeometry g = clipGeometry(ppf, clip.durationFrames, std::nullopt);
    // Uses the final offset of the insert indicator and not the eased one, so the rectangle does
    // not change while clips are still sliding. Trim and drag previews are left out as well.
    const double x = xForFrame(double(clip.startFrame)) + partingOffset(clip, loc->track, editor_.insertIndicator());
    return {x, laneTopY(loc->track), g.width, laneHeight(track.kind)};
}

int TimelineCanvas::dropLaneAt(double viewportY) const {
    const int n = int(tops_.size()) - 1;
    // With no lanes there is nothing to clamp to, and -1 says so; setDropLane takes the same value
    // for no highlight.
    if (n <= 0) return -1;
    const int lane = laneAtY(tops_, viewportY + scrollY() - kRulerHeight);
    // Points off the lanes go to an end lane instead of being refused, so a drop in the empty
    // space still has a lane to aim at.
    return std::clamp(lane, 0, n - 1);
}

std::vector<TimelineCanvas::HeaderButton> TimelineCanvas::headerButtons(const Track& t) const {
    using F = HeaderButton::Flag;
    // The position in this list is the button's identity: hit testing, tool tips, painting and
    // toggleHeaderFlag build the list again and index into it. Audio and video lanes get three
    // buttons and text lanes two, so the same index can mean different flags on different lanes.
    std::vector<HeaderButton> b;
    b.push_back({F::hidden, t.hidden ? "eye.slash" : "eye", t.hidden ? tr("Show track") : tr("Hide track"), t.hidden,
                 !t.hidden});
    if (t.kind == Track::Kind::audio) {
        b.push_back({F::muted, t.muted ? "speaker.slash" : "speaker.wave.2", t.muted ? tr("Unmute") : tr("Mute"),
                     t.muted, !t.muted});
        // Both states follow the same flag here, so a solo button that is off has neither and is
        // drawn in the disabled ink, while the other buttons keep the secondary ink in their
        // normal state.
        b.push_back({F::solo, t.solo ? "s.circle.fill" : "s.circle", t.solo ? tr("Unsolo") : tr("Solo"), t.solo, t.solo});
    }
    if (t.kind == Track::Kind::video)
        b.push_back({F::muted, t.muted ? "speaker.slash" : "speaker.wave.2",
                     t.muted ? tr("Unmute clip audio") : tr("Mute clip audio"), t.muted, !t.muted});
    if (t.kind != Track::Kind::audio)
        b.push_back({F::locked, t.locked ? "lock.fill" : "lock", t.locked ? tr("Unlock track") : tr("Lock track"),
                     t.locked, !t.locked});
    return b;
}

QRectF TimelineCanvas::headerButtonRect(int lane, int button) const {
    const Timeline& tl = editor_.timeline();
    // A lane or button that does not exist gives an empty rectangle, which contains no point, so a
    // stale index simply hits nothing.
    if (lane < 0 || size_t(lane) >= tl.tracks.size()) return {};
    const int count = int(headerButtons(tl.tracks[size_t(lane)]).size());
    if (button < 0 || button >= count) return {};
    return headerButtonRectIn(laneTopY(lane), laneHeight(tl.tracks[size_t(lane)].kind), count, button);
}

QRectF TimelineCanvas::headerButtonRectIn(double laneTop, double laneH, int count, int button) {
    const double right = kHeaderWidth - KorrinTheme::Spacing::sm;
    // Lays 18-pixel buttons from the right with 2 pixels between them. With three buttons they
    // start 58, 38 and 18 pixels left of the right margin, so the last button stays in place
    // however many there are.
    const double x = right - (count - button) * 18 - (count - 1 - button) * 2;
    return {x, laneTop + (laneH - 18) / 2, 18, 18};
}

TimelineCanvas::Hit TimelineCanvas::hitTest(QPointF v) const {
    Hit hit;
    const Timeline& tl = editor_.timeline();
    // The areas are tested in the order they cover each other: ruler band, header column,
    // playhead, then lanes and clips. Scrolled content lies beneath the first two, so a point
    // there must not reach a clip.
    if (v.y() < kRulerHeight) {
        hit.kind = v.x() < kHeaderWidth ? Hit::Kind::corner : Hit::Kind::ruler;
        return hit;
    }
    const QPointF a = laneAreaPoint(v);
    const int lane = laneAtY(tops_, a.y());
    const bool onLane = lane >= 0 && size_t(lane) < tl.tracks.size();
    if (v.x() < kHeaderWidth) {
        hit.kind = Hit::Kind::header;
        // Below the last lane the header column is still a header hit, but with lane -1 and no
        // button.
        hit.lane = onLane ? lane : -1;
        if (onLane) {
            const int n = int(headerButtons(tl.tracks[size_t(lane)]).size());
            for (int b = 0; b < n; ++b)
                if (headerButtonRect(lane, b).contains(v)) hit.headerButton = b;
        }
        return hit;
    }
    const double ppf = editor_.pixelsPerFrame();
    // The line is 1.5 pixels wide and starts at the frame's x, so 0.75 puts the grab zone around
    // its middle. It is tested before the clips, so the playhead can be taken even where it
    // crosses one.
    const double playX = ppf * double(editor_.playheadFrame()) + 0.75;
    if (std::fabs(a.x() - playX) <= kPlayheadHitWidth / 2) {
        hit.kind = Hit::Kind::playhead;
        return hit;
    }
    if (!onLane) return hit;
    hit.lane = lane;
    hit.kind = Hit::Kind::lane;
    const Track& track = tl.tracks[size_t(lane)];
    if (track.locked) return hit;  // its clips take no clicks
    const double laneY = a.y() - tops_[size_t(lane)];
    const double h = laneHeight(track.kind);
    // Later clips draw above earlier ones: test from the end of the list.
    for (size_t k = track.clips.size(); k-- > 0;) {
        const Clip& clip = track.clips[k];
        const ClipGeometry g = clipGeometry(ppf, clip.durationFrames, std::nullopt);
        // Has to include the parting offset, or the clips that moved aside for an insert marker
        // would be hit where they no longer are.
        const double x0 = ppf * double(clip.startFrame) + partingOffset(clip, lane, editor_.insertIndicator());
        const double lx = a.x() - x0;
        if (lx < 0 || lx > g.width) continue;
        hit.clipID = clip.id;
        // The top and bottom 3 pixels of the lane belong to the clip body even at its ends, which
        // leaves a very narrow clip some place where it can be grabbed and moved.
        const bool inHandleBand = laneY >= 3 && laneY <= h - 3;
        // The leading edge is asked first and wins where the two zones overlap. On a clip 8 pixels
        // wide, x 5 trims the start and x 7 the end, and there is no body between them inside the
        // band.
        if (inHandleBand && lx <= kTrimHandleWidth)
            hit.kind = Hit::Kind::trimLeading;
        else if (inHandleBand && lx >= g.width - kTrimHandleWidth)
            hit.kind = Hit::Kind::trimTrailing;
        else
            hit.kind = Hit::Kind::clip;
        return hit;
    }
    return hit;
}

double TimelineCanvas::drawnParting(const Clip& clip, int lane) const {
    const double to = partingOffset(clip, lane, editor_.insertIndicator());
    // Blends the old and the new offset while the ease runs: from 0 to 40 at progress 0.5 the clip
    // is drawn 20 pixels aside.
    if (partingEase_.state() != QAbstractAnimation::Running) return to;
    const double from = partingOffset(clip, lane, partingFrom_);
    return from + (to - from) * partingEase_.currentValue().toDouble();
}

const MediaAsset* TimelineCanvas::assetFor(const Clip& clip) const {
    return clip.mediaID ? library_.asset(*clip.mediaID) : nullptr;
}

std::optional<PeakRange> TimelineCanvas::peaksFor(const Clip& clip, std::span<const float>* peaks) const {
    // Returns nothing when waveforms are switched off, the clip has no media, its peaks are
    // missing or empty, or the asset is unknown. Only a full result sets the output span.
    if (!editor_.showWaveforms() || !clip.mediaID) return std::nullopt;
    const auto& all = library_.waveforms();
    const auto it = all.find(*clip.mediaID);
    if (it == all.end() || it->second.empty()) return std::nullopt;
    const MediaAsset* asset = library_.asset(*clip.mediaID);
    if (!asset) return std::nullopt;
    const auto range = waveformSlice(it->second.size(), asset->durationFrames, clip);
    // A view into the peaks and not a copy, so it should be used within the paint that asked for
    // it.
    if (range) *peaks = std::span<const float>(it->second).subspan(range->lo, range->hi - range->lo);
    return range;
}

QPixmap TimelineCanvas::symbol(const QString& name, int size, const QColor& color) const {
    const qreal dpr = devicePixelRatioF();
    // Colour and pixel ratio are part of the key, so an active and an inactive button, or two
    // screens of different scale, never share a pixmap.
    const SymbolKey key{name, size, color.rgba(), dpr};
    auto it = symbols_.find(key);
    if (it == symbols_.end()) it = symbols_.insert(key, Icons::render(name, size, color, dpr));
    return *it;
}

// ---- Painting ---------------------------------------------------------------------------

void TimelineCanvas::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    paintCanvas(p, event->region());
}

void TimelineCanvas::redrawAll() {
    // For changes to anything drawn in the still layer. The flag only marks it; the layer is
    // painted again by the next paint event, so several calls in a row cost one redraw.
    lanesStale_ = true;
    viewport()->update();
}

void TimelineCanvas::redrawPaced() {
    lanesStale_ = true;
    // Measured from the last time the layer was drawn, and a layer never drawn counts as due. If 5
    // ms have passed, the timer is set for the remaining kFrameMs - 5; while it runs, further
    // requests join it and do not push it back.
    const qint64 since = layerDrawn_.isValid() ? layerDrawn_.elapsed() : kFrameMs;
    if (since >= kFrameMs)
        viewport()->update();
    else if (!pacedRedraw_.isActive())
        pacedRedraw_.start(int(kFrameMs - since));
}

void TimelineCanvas::discardLaneLayer() { lanesStale_ = true; }

void TimelineCanvas::changeEvent(QEvent* e) {
    // Palette, style and font changes alter the pixels of the layer without any change in the
    // timeline, so nothing else would mark it stale.
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::StyleChange || e->type() == QEvent::FontChange)
        lanesStale_ = true;
    QAbstractScrollArea::changeEvent(e);
}

void TimelineCanvas::ensureLaneLayer() {
    const qreal dpr = devicePixelRatioF();
    const QSize size = viewport()->size();
    // The layer is kept as long as nothing marked it stale and it still has the viewport's size in
    // device pixels and its pixel ratio.
    if (!lanesStale_ && lanes_.devicePixelRatio() == dpr && lanes_.size() == size * dpr) return;
    // Opaque, so a paint copies it rather than blending it.
    if (lanes_.size() != size * dpr) lanes_ = QImage(size * dpr, QImage::Format_RGB32);
    lanes_.setDevicePixelRatio(dpr);
    lanesStale_ = false;
    // Starts the interval redrawPaced measures from, so it counts actual redraws and not requests.
    layerDrawn_.start();
    // A viewport with no area gives a null image, which cannot be painted on; paintCanvasOver then
    // fills with the plain background.
    if (lanes_.isNull()) return;
    QPainter lp(&lanes_);
    // The full viewport is painted, not just the exposed part, because later paints copy other
    // parts from this image without drawing them again.
    paintStill(lp, QRect(QPoint(0, 0), size));
}

void TimelineCanvas::paintStill(QPainter& p, const QRect& exposed) {
    // The order matters: lanes scroll beneath the header column, and both lie beneath the ruler
    // band, which paints last and covers the corner.
    p.fillRect(exposed, C::timelineBackground());
    paintLanes(p, exposed);
    paintHeaders(p, exposed);
    paintRuler(p, exposed);
}

void TimelineCanvas::paintCanvas(QPainter& p, const QRegion& exposed) {
    // A playhead move asks for two thin strips that may lie far apart: each
    // is painted on its own, not the span between them. A region of many
    // pieces is painted as its bounding rectangle.
    const QRect view = viewport()->rect();
    if (exposed.rectCount() > 4) {
        if (const QRect r = exposed.boundingRect() & view; !r.isEmpty()) paintCanvasOver(p, r);
        return;
    }
    for (const QRect& piece : exposed)
        if (const QRect r = piece & view; !r.isEmpty()) paintCanvasOver(p, r);
}

void TimelineCanvas::paintCanvasOver(QPainter& p, const QRect& exposed) {
    // Brings the layer up to date first, then copies the exposed part and draws the overlays on
    // top. A playhead move leaves the layer valid, so it costs a small copy and a few fills.
    ensureLaneLayer();
    p.save();
    p.setClipRect(exposed);
    if (lanes_.isNull()) {
        p.fillRect(exposed, C::timelineBackground());
    } else {
        const qreal dpr = lanes_.devicePixelRatio();
        // The source rectangle is in device pixels while the target is in widget points: at a
        // ratio of 2, the piece at x 10 with width 14 is read from x 20 with width 28.
        p.drawImage(QRectF(exposed), lanes_,
                    QRectF(exposed.x() * dpr, exposed.y() * dpr, exposed.width() * dpr, exposed.height() * dpr));
    }
    paintOverlays(p, exposed);
    p.restore();
}

void TimelineCanvas::paintCanvasDirect(QPainter& p, const QRect& exposed) {
    // Afresh: without the lane rows kept from earlier paints.
    std::map<std::tuple<int, QRgb, double>, LaneRows> kept;
    // The kept rows are set aside for this paint and swapped back at the end, so neither the
    // result here nor the cache for later paints depends on the other.
    std::swap(kept, laneRows_);
    p.save();
    p.setClipRect(exposed);
    paintStill(p, exposed);
    paintOverlays(p, exposed);
    p.restore();
    std::swap(kept, laneRows_);
}

void TimelineCanvas::paintOverlays(QPainter& p, const QRect&) {
    // Over the layer: the playhead line on the lanes only (the header column
    // and the ruler band cover it), then the marquee and snap guide below
    // the ruler band, then the playhead head on the ruler.
    const double w = std::max(0, viewport()->width()), h = std::max(0, viewport()->height());
    p.save();
    p.setClipRect(QRectF(kHeaderWidth, kRulerHeight, w - kHeaderWidth, h - kRulerHeight), Qt::IntersectClip);
    paintPlayheadLine(p);
    p.restore();
    // Both are usually absent, and the clip set-up is skipped then.
    if (editor_.snapGuideFrame() || editor_.marqueeRect()) {
        p.save();
        p.setClipRect(QRectF(0, kRulerHeight, w, h - kRulerHeight), Qt::IntersectClip);
        paintMarqueeAndGuide(p);
        p.restore();
    }
    paintPlayheadHead(p);
}

void TimelineCanvas::paintLanes(QPainter& p, const QRect& exposed) {
    const Timeline& tl = editor_.timeline();
    const double ppf = editor_.pixelsPerFrame();
    const double sx = scrollX();
    const double originX = kHeaderWidth - sx;  // viewport x of frame 0
    const double width = timeline::lanesWidth(endFrame_, ppf, viewport()->width());
    const QRectF lanesClip(kHeaderWidth, kRulerHeight, std::max(0, viewport()->width()) - kHeaderWidth,
                           std::max(0, viewport()->height()) - kRulerHeight);
    const QRectF visible = QRectF(exposed).intersected(lanesClip);
    if (visible.isEmpty()) return;
    p.save();
    p.setClipRect(visible, Qt::IntersectClip);

    // Frames in view, with a little margin for parting offsets and small clips.
    const double fromFrame = (visible.left() - originX - 16) / ppf;
    const double toFrame = (visible.right() - originX + 16) / ppf;

    const auto& selection = editor_.selectedClipIDs();
    const bool groupMoving = editor_.groupDragDelta().has_value() && selection.size() > 1;
    // Clips in motion are collected while the lanes are drawn and painted after all of them, since
    // a dragged clip may lie over lanes further down that would otherwise cover it.
    std::vector<std::pair<int, const Clip*>> floating;
    OutlineBatch outlines;

    // The lanes in view, and their backgrounds: the lane's fill and one
    // line per second of timeline time, which reaches one device row into
    // the separator below the lane. Lanes and their clips keep to their own
    // rows, so every background can go first.
    size_t firstLane = tl.tracks.size(), endLane = 0;
    for (size_t i = 0; i < tl.tracks.size(); ++i) {
        const double top = laneTopY(int(i));
        const double h = laneHeight(tl.tracks[i].kind);
        if (top > visible.bottom() || top + h < visible.top()) continue;
        firstLane = std::min(firstLane, i);
        endLane = i + 1;
    }
    // Pixels per second: at 2 pixels per frame and 30 frames per second there is a line every 60.
    // A zero or non-finite step draws no grid, which also keeps the loop below from running
    // without end.
    const double step = ppf * tl.fps;
    const bool grid = step > 0 && std::isfinite(step);
    const double gridLeft = std::max(visible.left(), originX);
    const double gridRight = std::min(visible.right(), originX + width);
    std::vector<double> gridXs;  // x of each line
    if (grid && step > 1.0) {
        // Starts at the line on or just left of the view: with 130 pixels scrolled off and a step
        // of 60, k is 2 and the line lies 120 from the origin. Computing each x from k avoids the
        // drift that adding up steps would build.
        for (double k = std::max(0.0, std::floor((gridLeft - originX) / step));; ++k) {
            const double x = originX + k * step;
            if (x > gridRight || x >= originX + width) break;
            gridXs.push_back(x);
        }
    }
    auto background = [&](QPainter& q, double top, double h, const QColor& fill, const QRectF& area) {
        q.fillRect(QRectF(originX, top, width, h).intersected(area), fill);
        if (!grid) return;
        // With lines one pixel apart or closer, every column would hold one, so the area is filled
        // in a single call.
        if (step <= 1.0) {
            if (gridRight > gridLeft) q.fillRect(QRectF(gridLeft, top, gridRight - gridLeft, h), C::hairline());
            return;
        }
        std::vector<QLineF> lines;
        lines.reserve(gridXs.size());
        for (double x : gridXs) lines.emplace_back(QPointF(x + 0.5, top), QPointF(x + 0.5, top + h));
        q.setPen(QPen(C::hairline(), 1));
        q.drawLines(lines.data(), int(lines.size()));
    };
    auto* target = dynamic_cast<QImage*>(p.device());
    // Copying whole rows only gives the right pixels when one unit is one pixel, nothing is
    // transformed or faded, and drawing is plain source-over. Otherwise each lane's background is
    // drawn directly.
    const bool shared = target && target->devicePixelRatio() == 1 && p.deviceTransform().isIdentity() &&
                        p.opacity() == 1 && p.compositionMode() == QPainter::CompositionMode_SourceOver;
    if (shared) {
        // Every lane of one height and fill looks alike: its rows and the
        // separator row below are drawn once, over the view's background, in
        // the target's own format (so every pixel is blended as it would be
        // there), and copied to each such lane. They are kept from paint to
        // paint while what they show stays the same (an edit of the clips
        // changes none of it; a scroll or a zoom does).
        const LaneRows::Look look{viewport()->width(), originX,   width,   step, visible.left(), visible.right(),
                                  target->format(),    C::timelineBackground().rgba(), C::hairline().rgba()};
        // Rows made for another scroll, zoom, width or colour are dropped before any are looked
        // up, together with the clip bodies kept inside them, so the cache holds rows of a single
        // look.
        for (auto it = laneRows_.begin(); it != laneRows_.end();)
            it = it->second.look == look ? std::next(it) : laneRows_.erase(it);
        for (size_t i = firstLane; i < endLane; ++i) {
            const double top = laneTopY(int(i));
            const double h = laneHeight(tl.tracks[i].kind);
            const QColor fill = int(i) == dropLane_ ? C::accentMuted() : C::trackBackground();
            // The fraction of the lane's top is part of the key, because a lane starting at y 10.5
            // rounds its rows differently from one starting at 10.
            LaneRows& kept = laneRows_[{int(h), fill.rgba(), top - std::floor(top)}];
            QImage& rows = kept.rows;
            if (rows.isNull()) {
                kept.look = look;
                // One row more than the lane's height, for the grid lines' last row in the
                // separator.
                rows = QImage(std::max(1, viewport()->width()), int(h) + 1, target->format());
                rows.fill(C::timelineBackground());
                QPainter q(&rows);
                q.translate(0, -top);
                const QRectF area(visible.left(), top, visible.width(), h + 1);
                q.setClipRect(area);
                background(q, top, h, fill, area);
            }
            p.drawImage(QPointF(0, top), rows);
        }
    } else {
        for (size_t i = firstLane; i < endLane; ++i)
            background(p, laneTopY(int(i)), laneHeight(tl.tracks[i].kind),
                       int(i) == dropLane_ ? C::accentMuted() : C::trackBackground(), visible);
    }

    for (size_t i = firstLane; i < endLane; ++i) {
        const Track& track = tl.tracks[i];
        const double top = laneTopY(int(i));
        const double h = laneHeight(track.kind);
        const QRectF laneRect(originX, top, width, h);

        // Clips that meet the view.
        const LaneIndex& li = laneIndex_[i];
        const auto& clips = track.clips;
        // The first place by start order at which some clip so far ends after the view's left
        // edge; everything before it ends too early. Shorter clips that follow may still end
        // before the view and are skipped one by one.
        auto first = std::upper_bound(li.maxEnd.begin(), li.maxEnd.end(), int64_t(std::floor(fromFrame)));
        const size_t k0 = size_t(first - li.maxEnd.begin());
        // Set for the clips only; the lane background was drawn earlier at full strength.
        if (track.hidden) p.setOpacity(0.4);
        const QColor laneFill = int(i) == dropLane_ ? C::accentMuted() : C::trackBackground();
        const auto kept = shared ? laneRows_.find({int(h), laneFill.rgba(), top - std::floor(top)}) : laneRows_.end();
        // A hidden lane draws its clips at 0.4, and bodies kept at full opacity would not match,
        // so it gets no kept rows.
        outlines.lane = kept == laneRows_.end() || track.hidden ? nullptr : &kept->second;
        outlines.rowsTop = top;
        outlines.lastTouched = std::numeric_limits<int>::min();
        for (size_t k = k0; k < li.byStart.size(); ++k) {
            const Clip& clip = clips[li.byStart[k]];
            // Clips come in order of start, so the first one starting beyond the view ends the
            // search.
            if (double(clip.startFrame) > toFrame) break;
            if (double(clip.endFrame()) < fromFrame) continue;
            // The clip being dragged or trimmed, or any selected clip during a group drag, is left
            // out of its lane's normal pass.
            const bool moving = clip.id == draggedClip_ || (groupMoving && selection.contains(clip.id));
            if (moving) {
                floating.emplace_back(int(i), &clip);
                continue;
            }
            const QPointF origin(originX + ppf * double(clip.startFrame) + drawnParting(clip, int(i)), top);
            paintClip(p, clip, int(i), origin, h, exposed, &outlines);
        }
        // Before the opacity is reset, so that the outlines of a hidden lane are faded like its
        // bodies.
        outlines.flush(p);
        p.setOpacity(1);

        // Insert marker.
        if (const auto& ind = editor_.insertIndicator(); ind && ind->trackIndex == int64_t(i)) {
            const QRectF bar(originX + ppf * double(ind->frame) - 1.5, top, 3, h);
            p.setPen(Qt::NoPen);
            p.setBrush(withAlpha(C::accent(), 0.25));
            p.drawRoundedRect(bar.adjusted(-3, 0, 3, 0), 3, 3);
            p.setBrush(C::accent());
            p.drawRoundedRect(bar, 1.5, 1.5);
        }
        // Lock shade.
        if (track.locked) {
            p.fillRect(laneRect.intersected(visible), QColor(0, 0, 0, 46));
            const QPixmap lock = symbol(QStringLiteral("lock.fill"), 10, C::textTertiary());
            p.drawPixmap(QPointF(std::max(originX, double(kHeaderWidth)) + KorrinTheme::Spacing::sm, top + (h - 10) / 2), lock);
        }
    }

    // Moving clips draw above every lane.
    for (const auto& [lane, clip] : floating) {
        const Track& track = tl.tracks[size_t(lane)];
        // Moving clips take no parting offset, since they are what the others make room for.
        // paintClip itself adds the drag offset.
        const QPointF origin(originX + ppf * double(clip->startFrame), laneTopY(lane));
        if (track.hidden) p.setOpacity(0.4);
        // The null rectangle turns off the visibility test, and without an outline batch the
        // border is drawn at once.
        paintClip(p, *clip, lane, origin, laneHeight(track.kind), QRect());
        p.setOpacity(1);
    }
    p.restore();
}

void TimelineCanvas::paintClip(QPainter& p, const Clip& clip, int lane, QPointF origin, double laneH, const QRect& exposed,
                               OutlineBatch* outlines) {
    const Timeline& tl = editor_.timeline();
    const Track::Kind kind = tl.tracks[size_t(lane)].kind;
    const double ppf = editor_.pixelsPerFrame();
    const bool selected = editor_.selectedClipIDs().contains(clip.id);
    const bool single = clip.id == draggedClip_;
    std::optional<QSizeF> group;
    // A group offset applies only to selected clips when more than one is selected. A clip dragged
    // alone uses dragDelta_, and the trim preview belongs to the one clip being trimmed.
    if (selected && editor_.selectedClipIDs().size() > 1) group = editor_.groupDragDelta();
    const auto trim = single ? trimPreview_ : std::nullopt;
    const ClipGeometry g = clipGeometry(ppf, clip.durationFrames, trim);
    const double dx = group ? group->width() : (single ? dragDelta_.x() : 0);
    const double dy = group ? group->height() : (single ? dragDelta_.y() : 0);
    // The body stands 2 pixels inside the lane at top and bottom. A leading trim moves the left
    // edge through g.shift, while the drag offset moves the whole rectangle.
    const QRectF r(origin.x() + g.shift + dx, origin.y() + 2 + dy, g.width, laneH - 4);
    // The margins cover what is drawn outside the body, such as the shadow below it, so a clip is
    // not skipped while only that part is exposed.
    if (!exposed.isNull() && !r.adjusted(-2, -2, 2, 3).intersects(QRectF(exposed))) return;
    // Narrow clips (a whole long timeline in view) draw square corners: at
    // that size the rounding does not show and costs most of the paint.
    const bool detailed = r.width() >= 40;
    // Only plain, narrow, unmoved clips may wait for the common stroke; any other clip has the
    // waiting outlines drawn before its own body.
    const bool batched = outlines && !detailed && !selected && !group && !single;
    if (outlines && (!batched || qRound(r.left()) <= outlines->lastColumn)) outlines->flush(p);

    const double opacity = p.opacity();
    // Clips being moved let the lanes show through. Multiplying keeps the fading of a hidden lane:
    // 0.4 becomes 0.34. Trimming leaves the clip at its lane's opacity.
    if (group || (single && gesture_ == Gesture::clipDrag)) p.setOpacity(opacity * 0.85);
    const QColor fill = clipFill(clip, kind);
    const double radius = KorrinTheme::Radius::xs;

    // Shadow (the clip shadow's offset below the body), then the body.
    const auto shadow = KorrinTheme::Shadow::clip();
    p.fillRect(QRectF(r.left() + radius, r.bottom(), r.width() - 2 * radius, shadow.y), shadow.color);
    QLinearGradient body(r.topLeft(), r.bottomLeft());
    body.setColorAt(0, withAlpha(fill, 0.9));
    body.setColorAt(1, withAlpha(fill, 0.65));
    if (detailed) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(body);
        p.drawRoundedRect(r, radius, radius);
        p.setRenderHint(QPainter::Antialiasing, false);
    } else if (const QRect px = pixelsFilled(r);
               batched && outlines->lane && px.left() > outlines->lastTouched && p.opacity() == 1 &&
               !p.testRenderHint(QPainter::Antialiasing)) {
        // The lane's rows are all that is under the body: its pixels are
        // those rows with the body drawn over them, made once for the whole
        // width and copied.
        QImage& over = outlines->lane->bodies[fill.rgba()];
        if (over.isNull()) {
            over = outlines->lane->rows.copy();
            QPainter q(&over);
            q.translate(0, -outlines->rowsTop);
            q.fillRect(QRectF(0, r.top(), over.width(), r.height()), body);
        }
        // The same columns are taken from the kept image, with the lane's top subtracted from the
        // row, so grid lines under a translucent body stay where they were.
        p.drawImage(px.topLeft(), over, px.translated(0, -qRound(outlines->rowsTop)));
    } else {
        p.fillRect(r, body);
    }
    if (outlines)
        outlines->lastTouched = std::max(outlines->lastTouched, batched ? qRound(r.right()) - 1 : int(std::ceil(r.right())) + 2);

    // Accent strip: the top 3 pixels, stepping in at the rounded corners.
    const QColor accent = kindAccent(kind);
    p.fillRect(QRectF(r.left() + 2, r.top(), r.width() - 4, 1), accent);
    p.fillRect(QRectF(r.left() + 0.75, r.top() + 1, r.width() - 1.5, 2), accent);

    // Below the 3 accent pixels come 16 for the header row, and the rest is the body. A lane 60
    // high gives a clip of 56 and a body of 37; a very low lane gives a body of height 0, never a
    // negative one.
    const QRectF inner = r.adjusted(0, 3, 0, 0);
    const QRectF bodyRect(inner.left(), inner.top() + 16, inner.width(), std::max(0.0, inner.height() - 16));
    const QRectF visibleBody = exposed.isNull() ? QRectF() : QRectF(exposed).intersected(bodyRect);

    // Header row: icon, name, speed badge.
    if (r.width() > 14) {
        // Every item is fitted to the row, so the row needs no clip of its own.
        const ClipInk& k = ink();
        const QColor textInk(255, 255, 255, 230);
        const QPixmap& icon = clip.behindSubject.value_or(false) ? k.behind
                              : kind == Track::Kind::audio        ? k.audio
                              : kind == Track::Kind::text         ? k.text
                                                                  : k.video;
        double x = inner.left() + 6;
        const double midY = inner.top() + 8;
        p.drawPixmap(QPointF(x, midY - 4.5), icon);
        x += 9 + 4;
        // A badge is at least 8 wide and ends 2 inside; where it has no room
        // there is none for the name either (the name leaves room for it).
        const bool badgeFits = clip.speed != 1 && inner.right() - 2 - x >= 8;
        const QString badge = badgeFits ? speedBadge(clip.speed) : QString();
        const double badgeW = badge.isEmpty() ? 0 : k.width(badge) + 8;
        // The badge's width and a gap are taken off first, so a long name is shortened and does
        // not push the badge out.
        const double nameRoom = inner.right() - 6 - x - (badge.isEmpty() ? 0 : badgeW + 4);
        if (nameRoom > 6 || !badge.isEmpty()) p.setFont(k.font);
        if (nameRoom > 6) {
            p.setPen(textInk);
            // A name of megabytes (a caption's text) is measured only as far
            // as a clip could ever show it.
            const QString shown = windowText::elided(clip.name);
            const double full = k.width(shown);
            const QString name = full <= nameRoom ? shown : k.metrics.elidedText(shown, Qt::ElideRight, nameRoom);
            p.drawText(QRectF(x, inner.top(), nameRoom, 16), Qt::AlignLeft | Qt::AlignVCenter, name);
            // Moves past the text actually drawn, so the badge follows right after a short name
            // and is not set against the clip's end.
            x += std::min(nameRoom, full <= nameRoom ? full : k.metrics.horizontalAdvance(name)) + 4;
        }
        // Checked again with the measured width: 8 pixels were enough to consider a badge, but the
        // finished one may be wider than the room left, and is then not drawn.
        if (!badge.isEmpty() && x + badgeW <= inner.right() - 2) {
            const QRectF b(x, midY - (k.metrics.height() + 2) / 2, badgeW, k.metrics.height() + 2);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 115));
            p.drawRoundedRect(b, 3, 3);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setPen(Qt::white);
            p.drawText(b, Qt::AlignCenter, badge);
        }
    }

    // Body: the sound, or tiles with the sound laid over their bottom.
    std::span<const float> peaks;
    const auto slice = peaksFor(clip, &peaks);
    if (kind == Track::Kind::audio) {
        WaveformPreview::paint(p, bodyRect, C::clipAudioAccent(), slice ? peaks : std::span<const float>{}, visibleBody);
    } else {
        ThumbnailStrip::paint(p, bodyRect, fill, visibleBody);
        // The overlay needs a clip that is itself video and not a frozen frame, with peaks
        // available; other clips on these lanes show only the tiles.
        if (clip.kind == Track::Kind::video && !clip.isFreeze && slice && !peaks.empty()) {
            const bool muted = tl.tracks[size_t(lane)].muted;
            const double before = p.opacity();
            // The sound of a muted lane stays visible but faint. The factor is applied to the
            // present opacity, which is put back afterwards so that the border is not faded too.
            p.setOpacity(before * (muted ? 0.25 : 0.75));
            const QRectF overlay(bodyRect.left(), bodyRect.bottom() - 13, bodyRect.width(), 13);
            WaveformPreview::paint(p, overlay, Qt::white, peaks,
                                   exposed.isNull() ? QRectF() : QRectF(exposed).intersected(overlay));
            p.setOpacity(before);
        }
    }

    // Border and trim handles.
    p.setRenderHint(QPainter::Antialiasing, detailed);
    p.setBrush(Qt::NoBrush);
    const double corner = detailed ? radius : 0;
    if (selected) {
        p.setPen(QPen(C::textPrimary(), 1.5));
        p.drawRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), corner, corner);
        // The handles of a selected clip show; they sit on the laid-out frame.
        const QRectF laid(origin.x(), origin.y() + 2, clipGeometry(ppf, clip.durationFrames, std::nullopt).width,
                          laneH - 4);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 89));
        p.drawRect(QRectF(laid.left(), laid.top() + 3, kTrimHandleWidth, laid.height() - 6));
        p.drawRect(QRectF(laid.right() - kTrimHandleWidth, laid.top() + 3, kTrimHandleWidth, laid.height() - 6));
    } else {
        if (batched) {
            outlines->add(r.adjusted(0, 0, -1, -1));
        } else {
            p.setPen(QPen(QColor(0, 0, 0, 89), 1));
            if (detailed)
                p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
            else
                p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    // Puts back the opacity found on entry; the caller sets the fading of a hidden lane once for
    // all its clips.
    p.setOpacity(opacity);
}

void TimelineCanvas::paintPlayheadLine(QPainter& p) {
    const double x = xForFrame(double(editor_.playheadFrame()));
    const double h = viewport()->height();
    // Three fills from wide and faint to narrow and solid make the glow. They reach from 2.5 left
    // of the line to 4 right of it, and onPlayheadMoved has to repaint at least that much.
    p.fillRect(QRectF(x - 2.5, 0, 6.5, h), withAlpha(C::playheadShadow(), 0.35));
    p.fillRect(QRectF(x - 1, 0, 3.5, h), withAlpha(C::playheadShadow(), 0.6));
    p.fillRect(QRectF(x, 0, 1.5, h), C::playhead());
}

void TimelineCanvas::paintMarqueeAndGuide(QPainter& p) {
    const double h = viewport()->height();
    if (const auto& g = editor_.snapGuideFrame()) {
        const double x = xForFrame(double(*g)) - 0.75;
        p.fillRect(QRectF(x - 2, kRulerHeight, 5.5, h), withAlpha(C::accent(), 0.3));
        p.fillRect(QRectF(x, kRulerHeight, 1.5, h), C::accent());
    }
    if (const auto& m = editor_.marqueeRect()) {
        // The rectangle is kept in lane coordinates and turned back into viewport ones here, the
        // reverse of laneAreaPoint, so it stays on the content when the view is scrolled.
        const QRectF r(m->left() + kHeaderWidth - scrollX(), m->top() + kRulerHeight - scrollY(), m->width(), m->height());
        p.fillRect(r, QColor(255, 255, 255, 15));
        QPen pen(QColor::fromRgbF(0.72f, 0.72f, 0.72f, 0.9f), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setDashPattern({4, 3});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
    }
}

void TimelineCanvas::paintHeaders(QPainter& p, const QRect& exposed) {
    if (exposed.left() >= kHeaderWidth) return;
    const Timeline& tl = editor_.timeline();
    p.save();
    p.setClipRect(QRectF(0, kRulerHeight, kHeaderWidth, viewport()->height()), Qt::IntersectClip);
    // The whole column is filled, including the space below the last lane, because lanes scrolled
    // sideways may lie beneath it.
    p.fillRect(QRectF(0, kRulerHeight, kHeaderWidth, viewport()->height()), C::timelineBackground());
    p.setFont(KorrinTheme::Typography::captionMedium());
    const QFontMetricsF fm(p.font());
    const ClipInk& k = ink();
    const int dpi = p.device() ? p.device()->logicalDpiY() : 0;
    for (size_t i = 0; i < tl.tracks.size(); ++i) {
        const Track& track = tl.tracks[i];
        const double top = laneTopY(int(i));
        const double h = laneHeight(track.kind);
        if (top > exposed.bottom() || top + h < exposed.top()) continue;
        p.fillRect(QRectF(0, top, kHeaderWidth, h), C::trackHeader());
        p.setPen(C::textPrimary());
        p.drawText(QRectF(KorrinTheme::Spacing::sm, top, 26, h), Qt::AlignLeft | Qt::AlignVCenter,
                   k.headerName(fm, dpi, windowText::elided(track.name)));
        const auto buttons = headerButtons(track);
        for (size_t b = 0; b < buttons.size(); ++b) {
            const QRectF br = headerButtonRectIn(top, h, int(buttons.size()), int(b));
            p.setRenderHint(QPainter::Antialiasing, true);
            p.setPen(Qt::NoPen);
            p.setBrush(buttons[b].active ? C::accentMuted() : withAlpha(C::controlBackground(), 0.5));
            p.drawRoundedRect(br, KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
            p.setRenderHint(QPainter::Antialiasing, false);
            const QColor ink = buttons[b].active      ? C::accent()
                               : buttons[b].highlight ? C::textSecondary()
                                                      : C::textDisabled();
            // A 10-pixel symbol in an 18-pixel button leaves 4 on each side.
            p.drawPixmap(br.topLeft() + QPointF(4, 4), symbol(buttons[b].symbol, 10, ink));
        }
    }
    p.restore();
}

void TimelineCanvas::paintRuler(QPainter& p, const QRect& exposed) {
    if (exposed.top() >= kRulerHeight) return;
    const Timeline& tl = editor_.timeline();
    const double ppf = editor_.pixelsPerFrame();
    const double w = viewport()->width();
    p.save();
    p.setClipRect(QRectF(0, 0, w, kRulerHeight), Qt::IntersectClip);
    const double originX = kHeaderWidth - scrollX();
    const double rulerW = timeline::lanesWidth(endFrame_, ppf, viewport()->width());
    p.fillRect(QRectF(0, 0, w, kRulerHeight), C::rulerBackground());

    const double step = rulerTickStep(ppf, tl.fps);
    if (step > 0) {
        const double interval = rulerIntervalSeconds(ppf, tl.fps);
        // Start a little left of the view so the label of a major tick just off screen still shows.
        int64_t i = std::max<int64_t>(0, int64_t(std::floor((exposed.left() - originX - 120) / step)));
        p.setFont(KorrinTheme::Typography::micro());
        std::vector<QLineF> minor, major;
        for (;; ++i) {
            const double x = originX + double(i) * step;
            if (x >= std::min(w, double(exposed.right()) + 1) || double(i) * step >= rulerW) break;
            // Counted from the start of the timeline and not from the first tick drawn, so
            // scrolling does not change which ticks carry a label.
            const bool isMajor = i % 5 == 0;
            const double len = isMajor ? 14 : 7;
            (isMajor ? major : minor).emplace_back(QPointF(x + 0.5, kRulerHeight - len), QPointF(x + 0.5, kRulerHeight));
            if (isMajor) {
                p.setPen(C::textSecondary());
                p.drawText(QPointF(x + 4, 4 + QFontMetricsF(p.font()).ascent()),
                           TimecodeFormatter::format(rulerTickFrame(i, interval, tl.fps), tl.fps));
            }
        }
        // Lines are gathered by kind and drawn in two calls, which saves changing the pen at each
        // tick.
        p.setPen(QPen(C::textTertiary(), 1));
        p.drawLines(minor.data(), int(minor.size()));
        p.setPen(QPen(C::textSecondary(), 1));
        p.drawLines(major.data(), int(major.size()));
    }
    p.fillRect(QRectF(0, kRulerHeight - 1, w, 1), C::divider());

    // Corner block over the header column.
    p.fillRect(QRectF(0, 0, kHeaderWidth, kRulerHeight), C::rulerBackground());
    p.fillRect(QRectF(0, kRulerHeight - 1, kHeaderWidth, 1), C::divider());
    p.restore();
}

void TimelineCanvas::paintPlayheadHead(QPainter& p) {
    // A triangle pointing down, under the corner block when scrolled past it.
    const double hx = xForFrame(double(editor_.playheadFrame())) - 5 + 0.75;
    if (hx + 10 < kHeaderWidth) return;
    p.save();
    p.setClipRect(QRectF(kHeaderWidth, 0, std::max(0, viewport()->width()) - kHeaderWidth, kRulerHeight),
                  Qt::IntersectClip);
    const QPointF tri[3] = {{hx + 5, kRulerHeight}, {hx, kRulerHeight - 8}, {hx + 10, kRulerHeight - 8}};
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(C::playhead());
    p.drawPolygon(tri, 3);
    p.restore();
}

void TimelineCanvas::onPlayheadMoved() {
    // Only the strips of the old and the new position: line, glow and ruler head.
    QRegion region;
    // The old strip has to be repainted to remove the line and the new one to show it.
    // notifiedPlayhead_ holds the last position handled, because the signal comes when the editor
    // has already moved on.
    for (int64_t f : {notifiedPlayhead_, editor_.playheadFrame()}) {
        const double x = xForFrame(double(f));
        // The head reaches furthest, from 4.25 left to 5.75 right of x. Starting at the floor of x
        // - 6 with 14 columns covers that for any fraction of x.
        region += QRect(int(std::floor(x - 6)), 0, 14, viewport()->height());
    }
    notifiedPlayhead_ = editor_.playheadFrame();
    lastPlayheadRepaint_ = region;
    // A whole repaint already waiting for its frame draws the playhead where
    // it is now.
    if (!pacedRedraw_.isActive()) viewport()->update(region);
}

// ---- Scrolling --------------------------------------------------------------------------

void TimelineCanvas::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    updateScrollRanges();
}

// The layer image is made for one scroll position in viewport coordinates, so each scroll redraws
// it and does not shift the old pixels.
void TimelineCanvas::scrollContentsBy(int, int) { redrawAll(); }

void TimelineCanvas::wheelEvent(QWheelEvent* e) {
    // Devices that report pixels are followed exactly; others report eighths of a degree. One
    // notch of 120 gives 15 degrees, and 15 * 20 / 15 is 20 pixels.
    QPoint delta = e->pixelDelta();
    if (delta.isNull()) {
        delta = e->angleDelta() / 8 * 20 / 15;  // one notch: 20 pixels
        // Shift turns an ordinary wheel sideways. Pixel deltas already carry both directions and
        // are left alone.
        if (e->modifiers() & Qt::ShiftModifier) delta = QPoint(delta.y(), delta.x());
    }
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    e->accept();
}

// ---- Pointer ------------------------------------------------------------------------------

void TimelineCanvas::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const QPointF v = e->position();
    // Records the press in several forms: the viewport point for distances, the lane point and the
    // lane-relative y for the marquee, and the lane's id so that recheckGesture can find the lane
    // after an edit.
    pressPoint_ = v;
    pressContent_ = laneAreaPoint(v);
    pressButton_ = e->button();
    lastPointer_ = v;
    const Hit hit = hitTest(v);
    pressLane_ = hit.lane;
    const bool onLane = hit.lane >= 0 && size_t(hit.lane) < editor_.timeline().tracks.size();
    pressTrack_ = onLane ? editor_.timeline().tracks[size_t(hit.lane)].id : QUuid();
    pressLaneY_ = onLane ? pressContent_.y() - tops_[size_t(hit.lane)] : 0;
    switch (hit.kind) {
    case Hit::Kind::ruler:
        gesture_ = Gesture::scrub;
        scrubTo(v.x());
        break;
    case Hit::Kind::playhead:
        gesture_ = Gesture::playhead;
        // Drags of the playhead are measured from this frame, so a grab a few pixels beside the
        // line does not make it jump.
        playheadAtPress_ = editor_.playheadFrame();
        break;
    case Hit::Kind::header:
        // A press on the header beside the buttons starts nothing.
        gesture_ = hit.headerButton >= 0 ? Gesture::header : Gesture::none;
        pressHeaderButton_ = hit.headerButton;
        break;
    case Hit::Kind::clip:
    case Hit::Kind::trimLeading:
    case Hit::Kind::trimTrailing: {
        const Clip* clip = editor_.clip(hit.clipID);
        if (!clip) {
            gesture_ = Gesture::none;
            break;
        }
        pressClip_ = hit.clipID;
        // A copy, because the drag calculations need the clip as it was laid out and a pointer
        // into the timeline may not outlast an edit.
        pressClipValue_ = *clip;
        if (hit.kind == Hit::Kind::clip) {
            gesture_ = Gesture::clipPress;
        } else {
            gesture_ = Gesture::trim;
            trimEdge_ = hit.kind == Hit::Kind::trimLeading ? TrimEdge::leading : TrimEdge::trailing;
            const MediaAsset* asset = assetFor(*clip);
            // What limits a trim is worked out once here and used by each move and by the release,
            // so both clamp alike.
            trimSource_.stillSource = isStillSource(*clip, asset);
            trimSource_.assetDuration = asset ? std::optional<int64_t>(asset->durationFrames) : std::nullopt;
            // An empty preview at the release means the pointer never passed the threshold, and
            // the press then counts as a click.
            trimPreview_.reset();
        }
        break;
    }
    case Hit::Kind::lane:
        gesture_ = Gesture::lanePress;
        // laneReleased tells a click from a marquee by whether this is set.
        marqueeStart_.reset();
        break;
    case Hit::Kind::corner:
    case Hit::Kind::nothing:
        gesture_ = Gesture::none;
        break;
    }
    e->accept();
}

void TimelineCanvas::mouseMoveEvent(QMouseEvent* e) {
    const QPointF v = e->position();
    const QPointF t = v - pressPoint_;
    lastPointer_ = v;
    switch (gesture_) {
    // Without a pressed gesture a move only updates the cursor, which shows where an edge can be
    // trimmed.
    case Gesture::none: {
        const Hit hit = hitTest(v);
        const bool edge = hit.kind == Hit::Kind::trimLeading || hit.kind == Hit::Kind::trimTrailing;
        if (edge)
            viewport()->setCursor(Qt::SizeHorCursor);
        else
            viewport()->unsetCursor();
        break;
    }
    case Gesture::scrub: scrubTo(v.x()); break;
    case Gesture::playhead:
        // Computed from the frame at the press and the whole distance moved, so rounding does not
        // add up over many small moves.
        editor_.setPlayheadFrame(playheadDragFrame(playheadAtPress_, t.x(), editor_.pixelsPerFrame(), endFrame_));
        break;
    case Gesture::clipPress:
        // Once past the threshold the gesture stays a drag even if the pointer returns. The full
        // distance since the press is handed on, so the clip catches up with the pointer at once.
        if (distance(v, pressPoint_) >= kClickSlopClip) {
            gesture_ = Gesture::clipDrag;
            beginClipDrag();
            clipDragMoved(t);
        }
        break;
    case Gesture::clipDrag: clipDragMoved(t); break;
    case Gesture::trim:
        // After a preview exists the threshold no longer applies, so the edge can be brought back
        // to within 2 pixels of where it began.
        if (trimPreview_ || distance(v, pressPoint_) >= kClickSlopTrim) trimMoved(t.x());
        break;
    case Gesture::lanePress:
        if (std::fabs(t.x()) > kClickSlopLane || std::fabs(t.y()) > kClickSlopLane) {
            gesture_ = Gesture::marquee;
            // The y is relative to the pressed lane and not to the content, so the anchor stays
            // with the lane when lanes are added or removed above it.
            marqueeStart_ = QPointF(pressContent_.x(), pressLaneY_);
            timelineEndTextEditing(&editor_);
            marqueeMoved(v);
        }
        break;
    case Gesture::marquee: marqueeMoved(v); break;
    case Gesture::header: break;
    }
    e->accept();
}

void TimelineCanvas::mouseReleaseEvent(QMouseEvent* e) {
    // Only the button that began the gesture ends it.
    if (e->button() != pressButton_) {
        QAbstractScrollArea::mouseReleaseEvent(e);
        return;
    }
    const QPointF v = e->position();
    const Gesture g = gesture_;
    // Cleared before the result is committed, so a layout brought on by the edits below finds no
    // gesture to follow or cancel. The handlers work from the saved kind.
    gesture_ = Gesture::none;
    pressButton_ = Qt::NoButton;
    switch (g) {
    // The press point is passed and not the release point, so a blade cuts where the button went
    // down even if the hand slipped a pixel or two.
    case Gesture::clipPress: clipClicked(pressPoint_, e->modifiers()); break;
    case Gesture::clipDrag: clipDragEnded(v - pressPoint_); break;
    case Gesture::trim:
        // A press on an edge that never moved 2 pixels is a click on the clip.
        if (trimPreview_)
            trimEnded(v.x() - pressPoint_.x());
        else
            clipClicked(pressPoint_, e->modifiers());
        break;
    case Gesture::lanePress:
    case Gesture::marquee: laneReleased(v); break;
    case Gesture::header: {
        // As with ordinary buttons, the pointer must be released over the same button of the same
        // lane; moving off it first calls the toggle off.
        const Hit hit = hitTest(v);
        if (hit.kind == Hit::Kind::header && hit.lane == pressLane_ && hit.headerButton == pressHeaderButton_)
            toggleHeaderFlag(pressLane_, pressHeaderButton_);
        break;
    }
    default: break;
    }
    // Clears what is left of the preview for every way a gesture can end, including those whose
    // handler returned early.
    draggedClip_ = QUuid();
    trimPreview_.reset();
    dragDelta_ = {};
    snapDragStart_.reset();
    redrawAll();
    e->accept();
}

void TimelineCanvas::scrubTo(double viewportX) {
    // Ends an open text edit before the playhead moves.
    timelineEndTextEditing(&editor_);
    const double x = viewportX + scrollX() - kHeaderWidth;
    editor_.setPlayheadFrame(frameAtX(x, editor_.pixelsPerFrame(), endFrame_));
}

void TimelineCanvas::toggleHeaderFlag(int lane, int button) {
    const Timeline& tl = editor_.timeline();
    if (lane < 0 || size_t(lane) >= tl.tracks.size()) return;
    const auto buttons = headerButtons(tl.tracks[size_t(lane)]);
    if (button < 0 || size_t(button) >= buttons.size()) return;
    const auto flag = buttons[size_t(button)].flag;
    // The id and the flag are read before the mutation, and the lane is found again inside it, so
    // the change does not depend on references into the timeline being edited.
    const QUuid id = tl.tracks[size_t(lane)].id;
    editor_.mutateTimeline([&](Timeline& t) {
        for (size_t i = 0; i < t.tracks.size(); ++i) {
            if (t.tracks[i].id != id) continue;
            Track& track = t.tracks.mut(i);
            switch (flag) {
            case HeaderButton::Flag::hidden: track.hidden = !track.hidden; break;
            case HeaderButton::Flag::muted: track.muted = !track.muted; break;
            case HeaderButton::Flag::solo: track.solo = !track.solo; break;
            case HeaderButton::Flag::locked: track.locked = !track.locked; break;
            }
            return;
        }
    });
}

// ---- Clip click and drag --------------------------------------------------------------

void TimelineCanvas::clipClicked(QPointF v, Qt::KeyboardModifiers modifiers) {
    timelineEndTextEditing(&editor_);
    const Clip* clip = editor_.clip(pressClip_);
    if (!clip) return;
    const double ppf = editor_.pixelsPerFrame();
    if (editor_.toolMode() == EditorViewModel::ToolMode::blade) {
        const double x0 = xForFrame(double(clip->startFrame)) + partingOffset(*clip, pressLane_, editor_.insertIndicator());
        // At 2 pixels per frame a click 15 pixels into the clip cuts after 7 whole frames. A click
        // in the first frame would give 0, a cut at the clip's own start, so at least 1 is used.
        const int64_t into = std::max<int64_t>(1, frames::truncate((v.x() - x0) / ppf));
        // The split works at the playhead, so the playhead is first moved to the clicked frame,
        // and it stays there.
        editor_.setPlayheadFrame(frames::add(clip->startFrame, into));
        editor_.splitAtPlayhead();
        return;
    }
    // A click on one clip of a group stands for the whole group, with or without Shift.
    const QSet<QUuid> group = editor_.selectionExpandingGroup(clip->id);
    if (modifiers & Qt::ShiftModifier) {
        QSet<QUuid> sel = editor_.selectedClipIDs();
        // The clicked clip decides the direction for its whole group: if it was selected they all
        // leave the selection, otherwise they all join it.
        if (sel.contains(clip->id))
            sel.subtract(group);
        else
            sel.unite(group);
        editor_.setSelectedClipIDs(sel);
        return;
    }
    editor_.setSelectedClipIDs(group);
}

void TimelineCanvas::beginClipDrag() {
    timelineEndTextEditing(&editor_);
    // Dragging an unselected clip selects it with its group first. Dragging one that is already
    // selected leaves the selection alone, so several clips can be moved together.
    if (!editor_.selectedClipIDs().contains(pressClip_))
        editor_.setSelectedClipIDs(editor_.selectionExpandingGroup(pressClip_));
    // Clips that move may not be snap targets, or the drag would stick to its own edges. The
    // targets are gathered once for the whole drag.
    QSet<QUuid> excluding{pressClip_};
    if (editor_.selectedClipIDs().size() >= 2) excluding.unite(editor_.selectedClipIDs());
    snapIndex_ = SnapIndex(snapTargetFrames(editor_.timeline(), excluding, editor_.playheadFrame()));
    draggedClip_ = pressClip_;
}

void TimelineCanvas::clipDragMoved(QPointF t) {
    const double ppf = editor_.pixelsPerFrame();
    const Clip& clip = pressClipValue_;
    const auto& selection = editor_.selectedClipIDs();
    std::optional<int64_t> guide;
    if (selection.size() < 2) {
        // A lone clip follows the pointer freely, and snapping below only replaces the horizontal
        // part.
        dragDelta_ = t;
        snapDragStart_.reset();
        if (editor_.snapEnabled()) {
            const double proposed = t.x() / ppf + double(clip.startFrame);
            // Either end may snap. At 2 pixels per frame a 50-frame clip from frame 100 moved 20
            // pixels proposes 110 and 160; a target at 162 caught by the end gives start 112, an
            // offset of 24 pixels and a guide at 162.
            const double edges[2] = {proposed, proposed + double(clip.durationFrames)};
            if (const auto snap = snapIndex_.best(edges, snapThresholdFrames(ppf))) {
                const double start = snap->edge == 0 ? snap->target : snap->target - double(clip.durationFrames);
                // A snap that would put the start before frame 0 is ignored, and no guide is shown
                // for it.
                if (start >= 0) {
                    dragDelta_.setX(ppf * (start - double(clip.startFrame)));
                    // The snapped frame is stored and not worked out again from pixels at the
                    // release, so the clip lands exactly on its target.
                    snapDragStart_ = frames::roundHalfAway(start);
                    guide = frames::roundHalfAway(snap->target);
                }
            }
        }
        if (editor_.snapGuideFrame() != guide) editor_.setSnapGuideFrame(guide);
        // The insert marker follows the unsnapped pointer position, so snapping to a nearby edge
        // does not decide whether a cut is offered.
        const int64_t proposedStart = frames::add(clip.startFrame, frames::roundHalfAway(t.x() / ppf));
        const int lane = targetTrackIndex(editor_.timeline(), pressLane_, t.y());
        std::optional<EditorViewModel::InsertIndicator> marker;
        if (lane >= 0) {
            const int64_t p = std::max<int64_t>(0, proposedStart);
            const int64_t dist = editor_.snapThreshold();
            const bool wanted = wantsRippleInsert(clip, editor_.timeline(), lane, p, dist, [&] {
                return editor_.resolvedStart(lane, clip.id, p, clip.durationFrames);
            });
            // The marker needs both the wish to insert and a cut close enough. Without either it
            // is cleared below, and the clips that had parted close up again.
            if (wanted)
                if (const auto cut = nearestCut(editor_.timeline(), lane, clip.id, p, dist))
                    marker = EditorViewModel::InsertIndicator{lane, *cut, clip.id};
        }
        if (editor_.insertIndicator() != marker) editor_.setInsertIndicator(marker);
        redrawAll();
        return;
    }
    // Group drag: the selection moves together.
    snapDragStart_.reset();
    double dx = t.x();
    if (editor_.snapEnabled()) {
        // The moved clips snap as one block by its earliest start and latest end, whatever lanes
        // they are on.
        std::optional<int64_t> minStart, maxEnd;
        for (const Track& track : editor_.timeline().tracks)
            for (const Clip& c : track.clips)
                if (selection.contains(c.id)) {
                    minStart = std::min(minStart.value_or(c.startFrame), c.startFrame);
                    maxEnd = std::max(maxEnd.value_or(c.endFrame()), c.endFrame());
                }
        if (minStart) {
            const double edges[2] = {t.x() / ppf + double(*minStart), t.x() / ppf + double(*maxEnd)};
            if (const auto snap = snapIndex_.best(edges, snapThresholdFrames(ppf))) {
                const double delta = snap->target - double(snap->edge == 0 ? *minStart : *maxEnd);
                if (double(*minStart) + delta >= 0) {
                    // Stored for the pressed clip although the block's edge did the snapping. With
                    // a block from 100 to 300, a target of 310 and the pressed clip at 150, the
                    // delta is 10 and the stored start is 160.
                    snapDragStart_ = frames::roundHalfAway(double(clip.startFrame) + delta);
                    guide = frames::roundHalfAway(snap->target);
                    dx = ppf * delta;
                }
            }
        }
    }
    if (editor_.snapGuideFrame() != guide) editor_.setSnapGuideFrame(guide);
    // The offset is shared through the editor, whose change signal marks the layer stale, so no
    // redraw is asked for here.
    editor_.setGroupDragDelta(QSizeF(dx, t.y()));
}

void TimelineCanvas::clipDragEnded(QPointF t) {
    const Clip clip = pressClipValue_;
    const double ppf = editor_.pixelsPerFrame();
    // A snapped drag uses the exact frame distance, for instance 112 - 100 = 12, and an unsnapped
    // one rounds the pixels to whole frames.
    const int64_t delta = snapDragStart_ ? frames::sub(*snapDragStart_, clip.startFrame)
                                         : frames::roundHalfAway(t.x() / ppf);
    const int target = targetTrackIndex(editor_.timeline(), pressLane_, t.y());
    // All preview state is cleared before the edit, so the clips are not drawn with both the new
    // position and the old drag offset.
    draggedClip_ = QUuid();
    dragDelta_ = {};
    snapDragStart_.reset();
    editor_.setInsertIndicator(std::nullopt);
    editor_.setSnapGuideFrame(std::nullopt);
    // Read before it is cleared, because the plan for the drop depends on whether the selection
    // moved as a group.
    const bool groupDrag = editor_.groupDragDelta().has_value();
    if (groupDrag) editor_.setGroupDragDelta(std::nullopt);

    // The lane may have changed under the drag (another edit); find the clip again.
    const auto loc = editor_.findClip(clip.id);
    if (!loc) return;
    const int ownLane = loc->track;
    DragEnd end;
    end.clip = &clip;
    end.ownLane = ownLane;
    end.targetLane = target;
    end.delta = delta;
    end.groupDrag = groupDrag;
    end.selectionCount = int(editor_.selectedClipIDs().size());
    // Ripple inserts are worked out for a clip dropped alone, with the start held at frame 0 or
    // later.
    if (target >= 0 && !(groupDrag && end.selectionCount > 1)) {
        const int64_t start = std::max<int64_t>(0, frames::add(clip.startFrame, delta));
        end.rippleWanted = wantsRippleInsert(clip, editor_.timeline(), target, start, editor_.snapThreshold(), [&] {
            return editor_.resolvedStart(target, clip.id, start, clip.durationFrames);
        });
    }
    runClipDrop(clip, ownLane, planClipDrop(end));
}

bool TimelineCanvas::attemptCrossTrackMove(const Clip& clip, int ownLane, int target, int64_t start) {
    // The wanted lane comes first. Only blur layers, occluder layers and text clips go on to
    // search; for other clips a refusal here is final and the next planned step is tried.
    if (editor_.moveClip(clip.id, target, start)) return true;
    if (!clip.isBlurLayer() && !clip.isOccluderLayer() && clip.kind != Track::Kind::text) return false;
    // The search goes on in the direction of the drag, away from the clip's own lane: from lane 3
    // to a refused lane 1 it tries lane 0.
    const int dir = ownLane < target ? 1 : -1;
    const int n = int(editor_.timeline().tracks.size());
    for (int i = target + dir; i >= 0 && i < n && i != ownLane; i += dir)
        if (editor_.moveClip(clip.id, i, start)) return true;
    return false;
}

void TimelineCanvas::runClipDrop(const Clip& clip, int ownLane, const std::vector<DropStep>& steps) {
    using Op = DropStep::Op;
    // The steps are alternatives in order of preference and not a sequence to carry out in full:
    // the first that succeeds ends the drop. A group move and a plain placement end it whatever
    // they achieve.
    for (const DropStep& s : steps) {
        switch (s.op) {
        case Op::groupMove: editor_.moveSelectedClips(editor_.selectedClipIDs(), s.delta, s.laneDelta); return;
        case Op::newTopLane:
            if (editor_.moveClipToNewTopTrack(clip.id, s.start)) return;
            break;
        case Op::moveToLane:
            if (editor_.moveClip(clip.id, s.lane, s.start)) return;
            break;
        case Op::rippleMove:
            if (editor_.moveClipRipple(clip.id, s.lane, s.start)) return;
            break;
        case Op::crossLaneMove:
            if (attemptCrossTrackMove(clip, ownLane, s.lane, s.start)) return;
            break;
        case Op::place: editor_.placeClip(clip.id, s.start); return;
        }
    }
}

// ---- Trimming ---------------------------------------------------------------------------

void TimelineCanvas::trimMoved(double tx) {
    // Done on the first move past the threshold. The clip's own edges are left out of the targets,
    // and naming it as the dragged clip is what makes paintClip apply the trim preview to it.
    if (!trimPreview_) {
        snapIndex_ = SnapIndex(snapTargetFrames(editor_.timeline(), {pressClip_}, editor_.playheadFrame()));
        draggedClip_ = pressClip_;
    }
    viewport()->setCursor(Qt::SizeHorCursor);
    const Clip& clip = pressClipValue_;
    const double ppf = editor_.pixelsPerFrame();
    double px = tx;
    std::optional<int64_t> guide;
    if (editor_.snapEnabled()) {
        // Only the edge being trimmed can snap, so a single position is offered and not both ends.
        const double e = double(trimEdge_ == TrimEdge::leading ? clip.startFrame : clip.endFrame());
        const double edges[1] = {tx / ppf + e};
        if (const auto snap = snapIndex_.best(edges, snapThresholdFrames(ppf))) {
            px = ppf * (snap->target - e);
            guide = frames::roundHalfAway(snap->target);
        }
    }
    // Clamped after snapping, so a snap cannot take the trim past what the clip and its source
    // allow.
    const double clamped = clampTrim(trimEdge_, px, ppf, clip, trimSource_);
    trimPreview_ = std::pair{trimEdge_, clamped};
    // If the limit kept the edge from reaching the target, the guide would mark a place the edge
    // is not at. With a snap at 20 pixels and a limit of 12 they differ by 8, and the guide is
    // dropped.
    if (guide && std::fabs(clamped - px) > 0.5) guide.reset();
    if (editor_.snapGuideFrame() != guide) editor_.setSnapGuideFrame(guide);
    redrawAll();
}

void TimelineCanvas::trimEnded(double tx) {
    const Clip clip = pressClipValue_;
    const double ppf = editor_.pixelsPerFrame();
    // The last preview is committed, snap included, so the result is what was shown and not a new
    // reading of the pointer.
    const double d = trimPreview_ ? trimPreview_->second : clampTrim(trimEdge_, tx, ppf, clip, trimSource_);
    trimPreview_.reset();
    draggedClip_ = QUuid();
    editor_.setSnapGuideFrame(std::nullopt);
    // Halves round away from zero: -7 pixels at 2 per frame is -3.5 and trims by -4. A result of 0
    // makes no edit.
    const int64_t n = frames::roundHalfAway(d / ppf);
    if (n == 0) return;
    // The edge not being dragged is passed as 0 and stays where it is.
    editor_.trimClip(clip.id, trimEdge_ == TrimEdge::leading ? n : 0, trimEdge_ == TrimEdge::trailing ? n : 0,
                     trimSource_.stillSource);
}

// ---- Lanes ------------------------------------------------------------------------------

void TimelineCanvas::marqueeMoved(QPointF v) {
    if (!marqueeStart_) return;
    // Read again on each move, because the anchor's y is relative to the lane and the lane's top
    // may have changed since the press.
    const double laneTop = pressLane_ >= 0 ? tops_[size_t(pressLane_)] : 0;
    const QPointF a = laneAreaPoint(v);
    const QPointF current(a.x(), a.y() - laneTop);
    editor_.setMarqueeRect(marqueeRect(*marqueeStart_, current, laneTop, tops_.back()));
    // The selection is replaced by what the rectangle touches now, widened to whole groups, so
    // clips it has left drop out again. It is written only when it differs, as each change redraws
    // the lanes.
    const QSet<QUuid> sel =
        editor_.expandingGroups(marqueeHits(editor_.timeline(), *marqueeStart_, current, laneTop, editor_.pixelsPerFrame()));
    if (sel != editor_.selectedClipIDs()) editor_.setSelectedClipIDs(sel);
}

void TimelineCanvas::laneReleased(QPointF v) {
    // No marquee was begun, so this was a click on empty lane space: it moves the playhead there
    // and clears the selection. After a marquee the selection it made is kept.
    if (!marqueeStart_) {
        timelineEndTextEditing(&editor_);
        const double x = laneAreaPoint(v).x();
        editor_.setPlayheadFrame(frameAtX(x, editor_.pixelsPerFrame(), editor_.timeline().durationFrames()));
        editor_.setSelectedClipIDs({});
    }
    marqueeStart_.reset();
    editor_.setMarqueeRect(std::nullopt);
}

// ---- Menus ------------------------------------------------------------------------------

QMenu* TimelineCanvas::makeLaneMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* paste = menu->addAction(tr("Paste at Playhead"), this, [this] { editor_.pasteAtPlayhead(); });
    paste->setEnabled(!editor_.clipClipboard().empty());
    return menu;
}

QMenu* TimelineCanvas::makeClipMenu(const QUuid& clipID, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The targets are fixed when the menu opens, so its actions apply to the same clips even if
    // the selection changes while it is open.
    const QSet<QUuid> targets = clipMenuTargets(editor_.selectedClipIDs(), clipID,
                                                [this](const QUuid& id) { return editor_.selectionExpandingGroup(id); });
    // The actions hold a guarded pointer, which turns null if the editor is destroyed before one
    // of them runs.
    QPointer<EditorViewModel> ed = &editor_;
    menu->addAction(tr("Copy"), this, [ed, targets] {
        if (!ed) return;
        ed->setSelectedClipIDs(targets);
        ed->copySelected();
    });
    menu->addAction(tr("Cut"), this, [ed, targets] {
        if (!ed) return;
        ed->setSelectedClipIDs(targets);
        // The copy has to come first, as the clips are gone from the timeline after the delete.
        // Both act on the selection, which is why it is set to the targets beforehand.
        ed->copySelected();
        ed->deleteSelected();
    });
    QAction* paste = menu->addAction(tr("Paste at Playhead"), this, [ed] {
        if (ed) ed->pasteAtPlayhead();
    });
    paste->setEnabled(!editor_.clipClipboard().empty());
    menu->addSeparator();
    QAction* group = menu->addAction(tr("Group %1 Clips").arg(targets.size()), this, [ed, targets] {
        if (ed) ed->groupClips(targets);
    });
    // A group needs at least two clips; for a single one the entry is shown but disabled.
    group->setEnabled(targets.size() >= 2);
    QAction* ungroup = menu->addAction(tr("Ungroup"), this, [ed, targets] {
        if (!ed) return;
        ed->ungroupClips(targets);
        ed->setSelectedClipIDs(targets);
    });
    ungroup->setEnabled(anyGrouped(editor_.timeline(), targets));
    menu->addSeparator();
    QMenu* colors = menu->addMenu(tr("Color Label"));
    for (const LabelColor& c : clipLabelPalette()) {
        const QString hex = QString::fromLatin1(c.hex);
        QPixmap swatch(12, 12);
        swatch.fill(colorFromHexRGB(hex).value_or(Qt::gray));
        colors->addAction(QIcon(swatch), QString::fromLatin1(c.name), this, [ed, targets, hex] {
            if (!ed) return;
            ed->setLabelColor(hex, targets);
            ed->setSelectedClipIDs(targets);
        });
    }
    colors->addSeparator();
    colors->addAction(tr("None"), this, [ed, targets] {
        if (!ed) return;
        ed->setLabelColor(std::nullopt, targets);
        ed->setSelectedClipIDs(targets);
    });
    menu->addSeparator();
    menu->addAction(tr("Delete"), this, [ed, targets] {
        if (ed) ed->removeClips(QList<QUuid>(targets.begin(), targets.end()), false);
    });
    return menu;
}

void TimelineCanvas::contextMenuEvent(QContextMenuEvent* e) {
    // The event's position is in the viewport, as for the mouse events. Locked lanes report no
    // clips, so a right click on one of their clips opens the lane menu.
    const Hit hit = hitTest(e->pos());
    QMenu* menu = nullptr;
    if (hit.kind == Hit::Kind::clip || hit.kind == Hit::Kind::trimLeading || hit.kind == Hit::Kind::trimTrailing)
        menu = makeClipMenu(hit.clipID, this);
    else if (hit.kind == Hit::Kind::lane)
        menu = makeLaneMenu(this);
    if (!menu) return;
    // popup returns at once and does not wait for a choice, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
    e->accept();
}

// ---- Tooltips ---------------------------------------------------------------------------

bool TimelineCanvas::viewportEvent(QEvent* e) {
    // Paints, clicks, drags and tool tips read the index: a layout still due
    // goes first (none while the constructor sets the viewport up).
    if (layout_) layout_->flush();
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const Hit hit = hitTest(help->pos());
        if (hit.kind == Hit::Kind::header && hit.headerButton >= 0) {
            // The lane index can be used unchecked, because hitTest reports a header button only
            // for a lane that exists.
            const auto buttons = headerButtons(editor_.timeline().tracks[size_t(hit.lane)]);
            QToolTip::showText(help->globalPos(), buttons[size_t(hit.headerButton)].help, viewport(),
                               headerButtonRect(hit.lane, hit.headerButton).toAlignedRect());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// ---- Drops ------------------------------------------------------------------------------

void TimelineCanvas::setDropLane(int lane) {
    // Drag events arrive with every small movement; returning early keeps them from redrawing the
    // layer while the lane stays the same.
    if (dropLane_ == lane) return;
    dropLane_ = lane;
    redrawAll();
}

void TimelineCanvas::dragEnterEvent(QDragEnterEvent* e) {
    const QMimeData* m = e->mimeData();
    // Only a quick look at the offered types: a drag with neither links nor text is refused on
    // entry. The content is read at the drop, which may still refuse it.
    if (!m || (!m->hasUrls() && !m->hasText())) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    setDropLane(dropLaneAt(e->position().y()));
}

void TimelineCanvas::dragMoveEvent(QDragMoveEvent* e) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
    setDropLane(dropLaneAt(e->position().y()));
}

void TimelineCanvas::dragLeaveEvent(QDragLeaveEvent* e) {
    setDropLane(-1);
    e->accept();
}

void TimelineCanvas::dropEvent(QDropEvent* e) {
    // The highlight is taken off first, so that it also goes when the drop is refused below.
    setDropLane(-1);
    QList<QUrl> files;
    std::optional<QString> text;
    if (!KorrinDropArea::readDrop(e->mimeData(), &files, &text)) {
        e->ignore();
        return;
    }
    e->setDropAction(Qt::CopyAction);
    e->accept();
    const int lane = dropLaneAt(e->position().y());
    // Unlike scrubbing, no end frame is passed here.
    const int64_t frame = frameAtX(laneAreaPoint(e->position()).x(), editor_.pixelsPerFrame());
    TimelineDrop::handle(editor_, library_, lane, frame, files, text, this, [this] {
        revealSelectedLane();
        emit dropHandled();
    });
}

void TimelineCanvas::revealSelectedLane() {
    // A drop selects what it placed, and the user looks for it next.
    if (layout_) layout_->flush();
    if (const std::optional<int> lane = topSelectedLane()) revealLane(*lane);
}

void TimelineCanvas::revealNewLane(const QSet<QUuid>& lanesBefore) {
    // A lane made for a clip just placed (a title's text lane, a video lane
    // for a drop on the preview when the others are taken) is often at the
    // top, where the view does not reach while it keeps its bottom: the
    // topmost new lane is scrolled into view.
    if (lanesBefore.isEmpty()) return;
    const auto& tracks = editor_.timeline().tracks;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (!lanesBefore.contains(tracks[i].id)) {
            revealLane(int(i));
            return;
        }
}

std::optional<int> TimelineCanvas::topSelectedLane() const {
    std::optional<int> lane;
    for (const QUuid& id : editor_.selectedClipIDs())
        if (const auto loc = editor_.findClip(id); loc && (!lane || int(loc->track) < *lane)) lane = int(loc->track);
    return lane;
}

void TimelineCanvas::revealLane(int lane) {
    const double top = laneTopY(lane);
    // The next lane's top less the gap is this lane's lower edge, so the gap below it does not
    // count as something to reveal.
    const double bottom = laneTopY(lane + 1) - kLaneGap;
    int value = verticalScrollBar()->value();
    // Scrolls by just enough: a lane whose top is 10 pixels above the ruler's lower edge moves the
    // view by 10, and one already fully in view does not move it. The top is checked first, so a
    // lane cut off at both ends shows its beginning.
    if (top < kRulerHeight)
        value -= int(std::ceil(kRulerHeight - top));
    else if (bottom > viewport()->height())
        value += int(std::ceil(bottom - viewport()->height()));
    verticalScrollBar()->setValue(value);
}

}  // namespace morvane
