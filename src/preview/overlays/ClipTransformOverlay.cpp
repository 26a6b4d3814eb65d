/*
 * Lets the user select, move, scale and turn clips directly on the preview canvas. The clips
 * visible at the playhead become boxes in view pixels, and the boxes become a cached list of items
 * with hit paths, which hit testing and painting share until a change of the editor or library
 * invalidates it. A press stores a copy of the item under the pointer; once the pointer has moved
 * far enough, a live edit is held and further moves write to the clips through the editor. Moves
 * and scales are computed from values captured at the gesture's start, so steps do not accumulate.
 * Separate instances serve the grab areas and the selection's frames, below and above the text.
 */
#include "preview/overlays/ClipTransformOverlay.h"

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace th = KorrinTheme;
using transformRules::Box;

namespace transformRules {

// Falls back to the canvas size when the clip has no media or its asset is not found. Both sides
// are at least 1, because callers divide by them.
QSizeF naturalSize(const Clip& clip, const AssetLookup& asset, double W, double H) {
    double w = W, h = H;
    if (clip.mediaID && asset) {
        if (const MediaAsset* a = asset(*clip.mediaID)) {
            w = double(a->naturalWidth);
            h = double(a->naturalHeight);
        }
    }
    return {std::max(w, 1.0), std::max(h, 1.0)};
}

// Boxes come out by rising track and clip index, an order deriveItems relies on to decide which
// clip a click meets first. Audio, hidden and locked tracks, text clips and blur layers get no
// box.
std::vector<Box> visibleBoxes(const Timeline& tl, const AssetLookup& asset, int64_t p, const CanvasFit& f) {
    std::vector<Box> out;
    if (!f.drawable()) return out;
    const double W = f.W, H = f.H, s = f.s;
    const QRectF canvas = f.canvasRect();
    for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
        const Track& track = tl.tracks[ti];
        if (track.kind == TrackKind::audio || track.hidden || track.locked) continue;
        for (size_t ci = 0; ci < track.clips.size(); ++ci) {
            const Clip& c = track.clips[ci];
            // The end is exclusive: a clip starting at frame 10 and lasting 5 frames is shown at
            // frames 10 to 14.
            if (!(c.startFrame <= p && p < c.startFrame + c.durationFrames)) continue;
            if (c.kind == TrackKind::text || c.isBlurLayer()) continue;
            const QSizeF nat = naturalSize(c, asset, W, H);
            // The scale at which the whole source fits inside the canvas; the clip's own scales
            // multiply it. A 1000 × 1000 source on a 1920 × 1080 canvas gets min(1.08, 1.92) =
            // 1.08, so it measures 1080 × 1080 before s turns that into view pixels.
            const double fitS = std::min(H / nat.height(), W / nat.width());
            const double w = s * fitS * nat.width() * c.scale * c.scaleX;
            const double h = s * fitS * nat.height() * c.scale * c.scaleY;
            Box b;
            b.clipID = c.id;
            b.trackIdx = int(ti);
            b.clipIdx = int(ci);
            b.center = f.toView(c.positionX, c.positionY);
            // Two view pixels are added on every side, so a clip that fits the canvas exactly
            // still counts as covering it despite rounding. A turned clip does not count, whatever
            // its size.
            const QRectF grown(b.center.x() - w / 2 - 2, b.center.y() - h / 2 - 2, w + 4, h + 4);
            b.coversCanvas = c.rotation == 0 && grown.contains(canvas);
            // At least 24 view pixels a side, so a tiny clip can still be grabbed; a negative
            // scale gives the same size as its positive value.
            b.size = QSizeF(std::isfinite(w) ? std::max(std::abs(w), 24.0) : 24.0,
                            std::isfinite(h) ? std::max(std::abs(h), 24.0) : 24.0);
            // The sign turns because a clip's rotation counts counter-clockwise, while
            // QTransform::rotate turns clockwise on a screen whose y axis points down.
            b.rotationDeg = std::isfinite(c.rotation) ? -c.rotation : 0;
            b.viewScale = s;
            out.push_back(b);
        }
    }
    return out;
}

// Unlike visibleBoxes, this looks at neither the playhead nor the track's hidden flag, so an edit
// also reaches selected clips that are not on the canvas at the moment. The index pairs hold only
// as long as the tracks and clips keep their places, which is why callers ask again for each edit.
std::vector<Target> selectedTargets(const Timeline& tl, const QSet<QUuid>& selection) {
    std::vector<Target> out;
    if (selection.isEmpty()) return out;
    for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
        const Track& track = tl.tracks[ti];
        if (track.kind == TrackKind::audio || track.locked) continue;
        for (size_t ci = 0; ci < track.clips.size(); ++ci) {
            const Clip& c = track.clips[ci];
            if (!selection.contains(c.id) || c.kind == TrackKind::text || c.isBlurLayer()) continue;
            out.push_back({int(ti), int(ci)});
        }
    }
    return out;
}

// The clip rotation that points the handle at loc, from -180 up to but not including 180. Straight
// above the centre gives 0, to the right -90, and to the left atan2 yields 180, so a is 270 and r
// goes from -270 to 90.
double rotationAt(QPointF center, QPointF loc) {
    const double a = qRadiansToDegrees(std::atan2(loc.y() - center.y(), loc.x() - center.x())) + 90;
    double r = -a;
    if (r < -180) r += 360;
    return r;
}

// Catches angles less than 3 degrees from a quarter turn: 87.5 becomes 90, while 87 stays. The
// targets lie 90 apart, so at most one can match.
double snapRotation(double r) {
    for (double target : {-180.0, -90.0, 0.0, 90.0, 180.0})
        if (std::abs(r - target) < 3) r = target;
    return r;
}

// Results above 180 wrap round to the negative side: 90 gives 180, and 100 gives 190, which
// becomes -170.
double quarterTurn(double rotation) {
    double r = rotation + 90;
    while (r > 180) r -= 360;
    return r;
}

// The clip scale, on top of the fitted size, at which the picture fills the canvas both ways. A
// 1080 × 1080 source on a 1920 × 1080 canvas fits at 1, so the result is max(1920 / 1080, 1),
// about 1.78, and the picture runs over at top and bottom.
double coverScale(double W, double H, double natW, double natH) {
    const double fitS = std::min(H / natH, W / natW);
    return std::max(W / (fitS * natW), H / (fitS * natH));
}

// Dividing by the view scale turns view pixels back into canvas pixels: 480 across at a scale of
// 0.25 reads as 1920.
QString sizeBadgeText(QSizeF size, double s) {
    auto whole = [s](double v) { return (long long)std::llround(v / s); };
    return QString::asprintf("%lld \u00D7 %lld px", whole(size.width()), whole(size.height()));
}

}  // namespace transformRules

namespace {

constexpr double kHandleHit = 10;  // hit radius of a handle dot (20 across)

// Maps the box's own frame, with its origin at the centre, to the view. QTransform applies the
// last call first, so points are turned about the centre and then moved into place.
QTransform boxTransform(const Box& b) {
    QTransform t;
    t.translate(b.center.x(), b.center.y());
    t.rotate(b.rotationDeg);
    return t;
}

QPainterPath boxPath(const Box& b) {
    QPainterPath r;
    r.addRect(QRectF(-b.size.width() / 2, -b.size.height() / 2, b.size.width(), b.size.height()));
    return boxTransform(b).map(r);
}

// Corners 0 and 1 are top left and top right, 2 and 3 bottom left and bottom right, before the box
// is turned.
QPointF cornerOffset(const Box& b, int i) {
    const double w = b.size.width(), h = b.size.height();
    return {(i % 2 ? w / 2 : -w / 2), (i < 2 ? -h / 2 : h / 2)};
}

// The rotation handle's dot, in the box's own (unturned) frame.
QPointF rotationDotOffset(const Box& b) { return {0, -b.size.height() / 2 - 19 - 8}; }

QPainterPath circle(QPointF c, double r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

// Button numbers from 0 up to this count are cast to Action, so it has to change together with
// that enum.
constexpr int kActions = 5;
constexpr double kBarInset = 4;  // the action bar's least distance to the view's edges

// The action bar, its centre max(w, h)/2 + 26 below the box's (clear of the
// box however it is turned) when the whole bar fits in the view there;
// otherwise as far above when it fits there; otherwise (a clip as large as a
// small view, or moved out of it) moved the least way into the view, so its
// buttons are always there to press.
QRectF actionBarRect(const Box& b, QSizeF view) {
    // 3 + 5 × 22 + 4 × 2 + 3 = 124 wide, and 28 high: a 22-pixel button with 3 pixels of margin on
    // either side. The 24-pixel step in actionButtonRect is a button plus its 2-pixel gap.
    const double w = 3 + kActions * 22 + (kActions - 1) * 2 + 3, h = 28;
    const double reach = std::max(b.size.width(), b.size.height()) / 2 + 26;
    auto at = [&](double dy) { return QRectF(b.center.x() - w / 2, b.center.y() + dy - h / 2, w, h); };
    QRectF bar = at(reach);
    if (view.isEmpty()) return bar;
    const QRectF inside = QRectF(QPointF(0, 0), view).adjusted(kBarInset, kBarInset, -kBarInset, -kBarInset);
    if (const QRectF above = at(-reach); bar.bottom() > inside.bottom() && inside.contains(above)) bar = above;
    // std::clamp needs an upper bound no lower than the lower one. In a view narrower than the bar
    // the max makes both equal, and the bar lines up with the left inset; the next line does the
    // same for height.
    bar.moveLeft(std::clamp(bar.left(), inside.left(), std::max(inside.left(), inside.right() - w)));
    bar.moveTop(std::clamp(bar.top(), inside.top(), std::max(inside.top(), inside.bottom() - h)));
    return bar;
}
QRectF actionButtonRect(const QRectF& bar, int k) { return {bar.x() + 3 + k * 24, bar.y() + 3, 22, 22}; }

// The action bar's symbols, drawn once per device pixel ratio.
const QPixmap& actionIcon(ClipTransformOverlay::Action a, qreal dpr) {
    // The returned reference points into this hash, where a later insert may move the entries, so
    // it is meant for immediate use. The ratio is part of the key, so moving to a screen with
    // another one draws a new pixmap.
    static QHash<QString, QPixmap> cache;
    const QString key = QString::number(int(a)) + QLatin1Char('@') + QString::number(dpr);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, Icons::render(QString::fromLatin1(ClipTransformOverlay::actionSymbol(a)), 13,
                                             QColor::fromRgbF(1, 1, 1, 0.9f), dpr));
    return *it;
}

}  // namespace

const char* ClipTransformOverlay::actionSymbol(Action a) {
    switch (a) {
    case Action::fillFrame: return "arrow.up.left.and.arrow.down.right";
    case Action::flipH: return "trapezoid.and.line.vertical";
    case Action::flipV: return "trapezoid.and.line.horizontal";
    case Action::rotate90: return "rotate.right";
    case Action::reset: return "arrow.counterclockwise";
    }
    return "";
}

QString ClipTransformOverlay::actionHelp(Action a) {
    switch (a) {
    case Action::fillFrame: return QStringLiteral("Fill Frame \u2014 no side bars on export");
    case Action::flipH: return QStringLiteral("Flip Horizontal");
    case Action::flipV: return QStringLiteral("Flip Vertical");
    case Action::rotate90: return QStringLiteral("Rotate 90\u00B0");
    case Action::reset: return QStringLiteral("Reset Transform");
    }
    return {};
}

// The editor must exist, but the library may be null. Then no asset is found and the clips are
// measured as if they had the canvas's size.
ClipTransformOverlay::ClipTransformOverlay(OverlayEnv env, Layer layer, bool aboveText, QObject* parent)
    : CanvasLayer(parent), env_(std::move(env)), layer_(layer), aboveText_(aboveText) {
    connect(env_.editor, &EditorViewModel::stateChanged, this, [this] { invalidate(); });
    if (env_.library) connect(env_.library, &MediaLibrary::assetsChanged, this, [this] { invalidate(); });
}

CanvasFit ClipTransformOverlay::fit() const {
    const Timeline& tl = env_.editor->timeline();
    return CanvasFit::of(double(tl.width), double(tl.height), canvasSize());
}

std::vector<Box> ClipTransformOverlay::boxes() const {
    MediaLibrary* lib = env_.library;
    return transformRules::visibleBoxes(
        env_.editor->timeline(), [lib](const QUuid& id) { return lib ? lib->asset(id) : nullptr; },
        env_.editor->playheadFrame(), fit());
}

// Derived on the first request after an invalidation. The reference shows the current list and its
// contents are replaced by the next derivation, so code that triggers edits should work on a copy.
const std::vector<ClipTransformOverlay::Item>& ClipTransformOverlay::items() const {
    if (!itemsValid_) {
        items_ = deriveItems();
        itemsValid_ = true;
    }
    return items_;
}

// Items are listed from back to front: itemAt searches from the end, so whatever is pushed later
// wins where hit paths overlap.
std::vector<ClipTransformOverlay::Item> ClipTransformOverlay::deriveItems() const {
    std::vector<Item> out;
    const std::vector<Box> all = boxes();
    if (all.empty()) return out;
    const QSet<QUuid>& sel = env_.editor->selectedClipIDs();
    const bool editingText = env_.editor->editingTextID().has_value();
    auto grab = [&](const Box& b) { out.push_back({Kind::grab, b, 0, boxPath(b)}); };

    if (layer_ == Layer::base) {
        // Walked backwards so that boxes with lower track indices end up last in the list and are
        // found first by itemAt.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            // Selected clips belong to the other layer kind. Of the rest, the instance below the
            // text takes the boxes that cover the canvas and the one above takes the others, so a
            // full-size clip does not block clicks on the text lying over it.
            if (sel.contains(it->clipID) || it->coversCanvas == aboveText_) continue;
            if (aboveText_ && editingText) continue;
            grab(*it);
        }
        return out;
    }

    if (sel.isEmpty()) return out;
    // The handles belong to one clip, the first the set yields; QSet defines no order, so with
    // several clips selected it need not be the one selected first. If that clip has no box at the
    // playhead, no items are made at all.
    const QUuid primaryID = *sel.constBegin();
    const auto primary = std::find_if(all.begin(), all.end(), [&](const Box& b) { return b.clipID == primaryID; });
    if (primary == all.end()) return out;
    for (const Box& b : all)
        if (sel.contains(b.clipID) && b.coversCanvas != aboveText_) out.push_back({Kind::frame, b, 0, boxPath(b)});
    // Frames are split by coverage as in the base layer, but the handles are made by the instance
    // above the text alone, so even a canvas-filling clip keeps its handles within reach over
    // text.
    if (!aboveText_) return out;
    // Clips listed before the primary get grab areas over its frame, so they can still be picked
    // where the two overlap. The index is signed, so a primary at position 0 simply skips the
    // loop.
    for (auto i = primary - all.begin() - 1; i >= 0; --i) {
        const Box& b = all[size_t(i)];
        if (!b.coversCanvas && !editingText && !sel.contains(b.clipID)) grab(b);
    }
    const Box& b = *primary;
    const QTransform t = boxTransform(b);
    // Handles come after frames and grabs, and the action buttons after the handles, so a button
    // wins over a corner dot it happens to lie on.
    for (int i = 0; i < 4; ++i) out.push_back({Kind::corner, b, i, circle(t.map(cornerOffset(b, i)), kHandleHit)});
    {
        QPainterPath hit = circle(rotationDotOffset(b), kHandleHit);
        hit.addRect(QRectF(-3, -b.size.height() / 2 - 22, 6, 16));
        out.push_back({Kind::rotation, b, 0, t.map(hit)});
    }
    // The rectangle comes from the same function that paintHandles uses, so the hit areas match
    // the drawn buttons. It is not mapped through t, because the bar stays upright when the clip
    // is turned.
    const QRectF bar = actionBarRect(b, canvasSize());
    for (int k = 0; k < kActions; ++k) {
        QPainterPath hit;
        hit.addRect(actionButtonRect(bar, k));
        out.push_back({Kind::action, b, k, hit});
    }
    return out;
}

std::optional<ClipTransformOverlay::Item> ClipTransformOverlay::itemAt(QPointF p) const {
    const std::vector<Item>& all = items();
    // The bounding rectangle is a cheap first test before the exact path. The item is returned as
    // a copy and so outlives a new derivation of the list.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->hit.boundingRect().contains(p) && it->hit.contains(p)) return *it;
    return std::nullopt;
}

bool ClipTransformOverlay::hitTest(QPointF p) const { return itemAt(p).has_value(); }

std::optional<CanvasToolTip> ClipTransformOverlay::toolTipAt(QPointF p) const {
    const std::optional<Item> item = itemAt(p);
    if (!item || item->kind != Kind::action) return std::nullopt;
    return CanvasToolTip{actionHelp(Action(item->index)), item->hit.boundingRect()};
}

// ---- Painting ----------------------------------------------------------------

void ClipTransformOverlay::paint(QPainter& p) {
    const std::vector<Item> all = items();  // a copy: painting may not outlive a change
    for (const Item& item : all) {
        if (item.kind != Kind::frame) continue;
        QColor c = th::Colors::accent();
        c.setAlphaF(0.9f);
        QPen pen(c, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dashes in pen widths, so dividing by 1.5 gives dashes of 6 pixels and gaps of
        // 4.
        pen.setDashPattern({6 / 1.5, 4 / 1.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.save();
        p.setTransform(boxTransform(item.box), true);
        const QSizeF sz = item.box.size;
        // Drawn half a pen width inside, so the 1.5-pixel stroke ends at the box's edge.
        p.drawRect(QRectF(-sz.width() / 2 + 0.75, -sz.height() / 2 + 0.75, sz.width() - 1.5, sz.height() - 1.5));
        p.restore();
    }
    // A second pass, so the handles lie over all the frames. At most one rotation item exists, and
    // it stands for the primary box: paintHandles draws the corners and the action bar along with
    // it.
    for (const Item& item : all)
        if (item.kind == Kind::rotation) paintHandles(p, item.box);
}

void ClipTransformOverlay::paintHandles(QPainter& p, const Box& b) const {
    const QColor accent = th::Colors::accent();
    auto dot = [&](QPointF c) {
        p.setPen(QPen(accent, 1.5));
        p.setBrush(Qt::white);
        // Half the pen width is taken off, so the outlined dot has an outer radius of 5. Its hit
        // circle is twice as large.
        p.drawEllipse(c, 5 - 0.75, 5 - 0.75);
    };
    p.save();
    p.setTransform(boxTransform(b), true);
    for (int i = 0; i < 4; ++i) dot(cornerOffset(b, i));
    // The stem starts at the dot's lower edge, 22 above the box, and runs 16 down; the hit
    // rectangle in deriveItems spans the same stretch.
    p.fillRect(QRectF(-0.5, -b.size.height() / 2 - 19 - 8 + 5, 1, 16), accent);
    dot(rotationDotOffset(b));
    p.restore();

    // The action bar, not turned.
    const QRectF bar = actionBarRect(b, canvasSize());
    QPainterPath bg;
    bg.addRoundedRect(bar, th::Radius::sm, th::Radius::sm);
    p.fillPath(bg, QColor::fromRgbF(0, 0, 0, 0.65f));
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), th::Radius::sm, th::Radius::sm);
    for (int k = 0; k < kActions; ++k) {
        const QRectF r = actionButtonRect(bar, k);
        const QPixmap& icon = actionIcon(Action(k), p.device()->devicePixelRatioF());
        p.drawPixmap(QPointF(r.center().x() - 6.5, r.center().y() - 6.5), icon);
    }

    // Set while a move or a corner drag is under way. Turning a clip does not set it, so no size
    // is shown then.
    if (gestureStart_) {
        QFont f = th::Typography::micro();
        f.setFamily(QStringLiteral("monospace"));
        f.setStyleHint(QFont::Monospace);
        const QString text = transformRules::sizeBadgeText(b.size, b.viewScale);
        const QFontMetricsF fm(f);
        const double w = fm.horizontalAdvance(text) + 12, h = fm.height() + 4;
        // Measured from half the longer side, so the badge clears the box at any angle: for a 400
        // × 200 box its centre lies 244 pixels above the box's centre.
        const QPointF c = b.center + QPointF(0, -44 - std::max(b.size.width(), b.size.height()) / 2);
        const QRectF r(c.x() - w / 2, c.y() - h / 2, w, h);
        QPainterPath badge;
        badge.addRoundedRect(r, 3, 3);
        p.fillPath(badge, QColor::fromRgbF(0, 0, 0, 0.7f));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, text);
    }
}

// ---- Pointer -----------------------------------------------------------------

void ClipTransformOverlay::pointerPressed(const CanvasPointer& e) {
    // A copy, so the whole drag is measured against the box as it was at the press, although the
    // edits keep changing the real one. Nothing is edited or selected yet.
    pressed_ = itemAt(e.pos);
    pressAt_ = e.pos;
    dragging_ = false;
}

void ClipTransformOverlay::pointerMoved(const CanvasPointer& e) {
    if (!pressed_) return;
    // The total distance from the press, not the step since the last event.
    const QPointF d = e.pos - pressAt_;
    if (!dragging_) {
        // Shorter movements leave the press a click: 2 pixels for a box, 1 for a handle. A press
        // on an action button does not become a drag, however far the pointer goes.
        const double minDistance = pressed_->kind == Kind::grab || pressed_->kind == Kind::frame ? 2 : 1;
        if (pressed_->kind == Kind::action || std::hypot(d.x(), d.y()) < minDistance) return;
        dragging_ = true;
        // Taken once, when the drag begins, and kept until endGesture, so it spans every edit of
        // the drag.
        live_ = env_.holdLiveEdit();
    }
    switch (pressed_->kind) {
    case Kind::grab:
    case Kind::frame: moveChanged(*pressed_, d); break;
    case Kind::corner: scaleChanged(*pressed_, pressAt_, e.pos, e.modifiers.testFlag(Qt::ShiftModifier)); break;
    case Kind::rotation: rotateChanged(*pressed_, e.pos); break;
    case Kind::action: break;
    }
    repaint();
}

void ClipTransformOverlay::pointerReleased(const CanvasPointer& e) {
    if (!pressed_) return;
    // Copied out because pressed_ is cleared before the click or the drag's end is handled.
    const Item item = *pressed_;
    pressed_.reset();
    if (dragging_) {
        dragging_ = false;
        endGesture();
        return;
    }
    // A click counts if the button is released over the same item, so sliding off cancels it. A
    // click on a grab area replaces the selection; on a frame, corner or rotation handle it
    // changes nothing.
    if (item.kind == Kind::grab && item.hit.contains(e.pos)) {
        env_.editor->setSelectedClipIDs({item.box.clipID});
    } else if (item.kind == Kind::action && item.hit.contains(e.pos)) {
        // One hold spans the whole action, which may write several fields of several clips.
        live_ = env_.holdLiveEdit();
        runAction(item);
        live_.release();
    }
    repaint();
}

void ClipTransformOverlay::endGesture() {
    // Both start records must go, or the next drag would take this one's values as its origin.
    gestureStart_.reset();
    groupStart_.clear();
    live_.release();
    repaint();
}

// ---- Gestures ----------------------------------------------------------------

void ClipTransformOverlay::beginTransform(const Item& item, bool selectIfNeeded) {
    const Timeline& tl = env_.editor->timeline();
    // The indices date from the press, and the timeline may have changed since. If they no longer
    // fit, gestureStart_ stays empty and the caller gives up this step.
    if (item.box.trackIdx < 0 || size_t(item.box.trackIdx) >= tl.tracks.size()) return;
    const Track& track = tl.tracks[size_t(item.box.trackIdx)];
    if (item.box.clipIdx < 0 || size_t(item.box.clipIdx) >= track.clips.size()) return;
    const Clip& c = track.clips[size_t(item.box.clipIdx)];
    const Start start{c.positionX, c.positionY, c.scale, c.scaleX, c.scaleY};
    // The selection comes before captureGroupStart, which reads it; otherwise dragging an
    // unselected clip would capture the old selection and move that instead. A clip that is
    // already selected keeps its companions, so the group moves together.
    if (selectIfNeeded && !env_.editor->selectedClipIDs().contains(item.box.clipID))
        env_.editor->setSelectedClipIDs({item.box.clipID});
    gestureStart_ = start;
    captureGroupStart();
}

void ClipTransformOverlay::captureGroupStart() {
    groupStart_.clear();
    const Timeline& tl = env_.editor->timeline();
    for (const auto& t : transformRules::selectedTargets(tl, env_.editor->selectedClipIDs())) {
        const Clip& c = tl.tracks[size_t(t.t)].clips[size_t(t.c)];
        // Keyed by clip ID rather than by index, so the values are still found if clips change
        // places during the drag.
        groupStart_.insert(c.id, Start{c.positionX, c.positionY, c.scale, c.scaleX, c.scaleY});
    }
}

void ClipTransformOverlay::mutateGroup(const std::function<void(Clip&, const Start&)>& body) {
    const auto targets = transformRules::selectedTargets(env_.editor->timeline(), env_.editor->selectedClipIDs());
    for (const auto& t : targets) {
        const Clip& c = env_.editor->timeline().tracks[size_t(t.t)].clips[size_t(t.c)];
        const auto start = groupStart_.constFind(c.id);
        // A clip that joined the selection after the gesture began has no start values and is left
        // alone.
        if (start == groupStart_.constEnd()) continue;
        const Start st = *start;
        env_.editor->editClipAt(t.t, t.c, [&](Clip& clip) { body(clip, st); });
    }
}

void ClipTransformOverlay::forTargetsOrBox(const Box& box, const std::function<void(Clip&)>& body) {
    const auto targets = transformRules::selectedTargets(env_.editor->timeline(), env_.editor->selectedClipIDs());
    // When the selection holds no clip that can be edited, the change goes to the clip the handle
    // belongs to.
    if (targets.empty()) {
        env_.editor->editClipAt(box.trackIdx, box.clipIdx, body);
        return;
    }
    for (const auto& t : targets) env_.editor->editClipAt(t.t, t.c, body);
}

void ClipTransformOverlay::moveChanged(const Item& item, QPointF tr) {
    if (!gestureStart_) beginTransform(item, true);
    if (!gestureStart_) return;
    // View pixels become canvas units: 50 pixels at a view scale of 0.5 move the clip by 100.
    // Positions count upwards while the view's y grows downwards, hence the minus for y below.
    const double dx = tr.x() / item.box.viewScale, dy = tr.y() / item.box.viewScale;
    mutateGroup([dx, dy](Clip& c, const Start& st) {
        const double x = st.x + dx, y = st.y - dy;
        // A clip whose new position is not finite keeps its last one, while the others still move.
        if (!allFinite({x, y})) return;
        c.positionX = x;
        c.positionY = y;
    });
}

void ClipTransformOverlay::scaleChanged(const Item& item, QPointF start, QPointF now, bool uniform) {
    if (!gestureStart_) beginTransform(item, false);
    if (!gestureStart_) return;
    const QPointF c = item.box.center;
    auto clampScale = [](double v) { return std::min(std::max(v, 0.05), 8.0); };
    if (uniform) {
        const double l0 = std::hypot(start.x() - c.x(), start.y() - c.y());
        // A press within 4 pixels of the centre would make the ratio jump at the least movement.
        // Written as a negation, the test also turns away NaN.
        if (!(l0 > 4)) return;
        const double f = std::hypot(now.x() - c.x(), now.y() - c.y()) / l0;
        // With Shift, the common scale changes and scaleX and scaleY keep their ratio. Every clip
        // multiplies its own starting scale by f, so the clips of a group grow in proportion until
        // one meets the limits of 0.05 and 8.
        mutateGroup([&](Clip& clip, const Start& st) {
            const double v = clampScale(st.scale * f);
            if (allFinite({v})) clip.scale = v;
        });
        return;
    }
    // Turns the pointer's offset back into the box's own axes, so a corner drag follows the clip's
    // sides even when it is rotated. With the box turned 90 degrees clockwise, a pointer 10 below
    // the centre reads as 10 along the box's x axis.
    const double phi = qDegreesToRadians(-item.box.rotationDeg);
    auto axes = [&](QPointF q) {
        const double dx = q.x() - c.x(), dy = q.y() - c.y();
        return QPointF(std::cos(phi) * dx - std::sin(phi) * dy, std::sin(phi) * dx + std::cos(phi) * dy);
    };
    const QPointF a0 = axes(start), a1 = axes(now);
    mutateGroup([&](Clip& clip, const Start& st) {
        // The axes are scaled independently: pressed 100 from the centre and dragged to 150, a
        // scaleX of 1 becomes 1.5. An axis on which the press lay within 4 pixels of the centre is
        // left alone. The absolute value keeps a drag across the centre from mirroring the clip.
        if (std::abs(a0.x()) > 4) {
            const double v = clampScale(std::abs(a1.x() / a0.x()) * st.sx);
            if (allFinite({v})) clip.scaleX = v;
        }
        if (std::abs(a0.y()) > 4) {
            const double v = clampScale(std::abs(a1.y() / a0.y()) * st.sy);
            if (allFinite({v})) clip.scaleY = v;
        }
    });
}

void ClipTransformOverlay::rotateChanged(const Item& item, QPointF now) {
    // The angle is absolute, so all selected clips take the same rotation instead of turning by
    // the same amount. The centre from the press stays valid, since turning does not move the
    // clip. No start values are needed.
    const double r = transformRules::snapRotation(transformRules::rotationAt(item.box.center, now));
    if (!allFinite({r})) return;
    forTargetsOrBox(item.box, [r](Clip& c) { c.rotation = r; });
}

void ClipTransformOverlay::runAction(const Item& item) {
    switch (Action(item.index)) {
    case Action::fillFrame: fillFrame(item.box); break;
    // Toggled clip by clip, so a group with mixed states stays mixed.
    case Action::flipH: forTargetsOrBox(item.box, [](Clip& c) { c.flipH = !c.flipH; }); break;
    case Action::flipV: forTargetsOrBox(item.box, [](Clip& c) { c.flipV = !c.flipV; }); break;
    case Action::rotate90:
        forTargetsOrBox(item.box, [](Clip& c) {
            // Added to each clip's own rotation, unlike the drag handle, which gives the group one
            // common angle.
            const double r = transformRules::quarterTurn(c.rotation);
            if (allFinite({r})) c.rotation = r;
        });
        break;
    case Action::reset:
        forTargetsOrBox(item.box, [](Clip& c) {
            c.positionX = 0;
            c.positionY = 0;
            c.scale = 1;
            c.scaleX = 1;
            c.scaleY = 1;
            c.rotation = 0;
            c.flipH = false;
            c.flipV = false;
        });
        break;
    }
}

void ClipTransformOverlay::fillFrame(const Box& box) {
    const Timeline& tl0 = env_.editor->timeline();
    const double W = double(tl0.width), H = double(tl0.height);
    if (W < 1 || H < 1) return;
    auto targets = transformRules::selectedTargets(tl0, env_.editor->selectedClipIDs());
    if (targets.empty()) targets.push_back({box.trackIdx, box.clipIdx});
    MediaLibrary* lib = env_.library;
    const transformRules::AssetLookup lookup = [lib](const QUuid& id) { return lib ? lib->asset(id) : nullptr; };
    for (const auto& t : targets) {
        // Read again for every target, because the edits to the one before may have changed the
        // timeline; indices that no longer fit are skipped.
        const Timeline& tl = env_.editor->timeline();
        if (t.t < 0 || size_t(t.t) >= tl.tracks.size() || t.c < 0 ||
            size_t(t.c) >= tl.tracks[size_t(t.t)].clips.size())
            continue;
        const QSizeF nat = transformRules::naturalSize(tl.tracks[size_t(t.t)].clips[size_t(t.c)], lookup, W, H);
        const double cover = transformRules::coverScale(W, H, nat.width(), nat.height());
        if (!allFinite({cover})) continue;
        auto write = [&](auto fn) { env_.editor->editClipAt(t.t, t.c, fn); };
        write([](Clip& c) { c.positionX = 0; });
        write([](Clip& c) { c.positionY = 0; });
        // The cover scale assumes an unturned clip with both axis scales at 1, so those are reset
        // along with the position; flips are kept. A 1080 × 1920 clip on a 1920 × 1080 canvas fits
        // at 607.5 × 1080 and needs a scale of 1920 / 607.5, about 3.16.
        write([cover](Clip& c) { c.scale = cover; });
        write([](Clip& c) { c.scaleX = 1; });
        write([](Clip& c) { c.scaleY = 1; });
        write([](Clip& c) { c.rotation = 0; });
    }
}

}  // namespace morvane
