/*
 * Draws the outlines and resize handles of the blur regions on clips under the playhead, and lets
 * the pointer select, move and resize them. The target decides whether a clip's masks or its
 * occluders are edited. Painting and hit testing both go through the same freshly derived shapes,
 * so what can be grabbed follows the current timeline, selection, playhead and gesture state. A
 * press remembers a shape, and the first movement past a small threshold fixes the region's box at
 * the playhead. Later movement changes preview values held here, and the release writes the final
 * box to the clip.
 */
#include "preview/overlays/MaskEditOverlay.h"

#include "editor/EditorViewModel.h"
#include "ui/theme/KorrinTheme.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace th = KorrinTheme;

namespace {

// Returns null for indices out of range, so a clip position remembered at press time can be looked
// up again later in the gesture. The pointer refers into the timeline, so look it up afresh after
// an edit.
const Clip* clipAt(const Timeline& tl, int t, int c) {
    if (t < 0 || size_t(t) >= tl.tracks.size()) return nullptr;
    const Track& track = tl.tracks[size_t(t)];
    if (c < 0 || size_t(c) >= track.clips.size()) return nullptr;
    return &track.clips[size_t(c)];
}

// Takes a null list so the result of regions() can be passed straight in. The result points into
// that list and must not be kept across mutateRegions().
const BlurRegion* findRegion(const std::vector<BlurRegion>* list, const QUuid& id) {
    if (!list) return nullptr;
    for (const BlurRegion& r : *list)
        if (r.id == id) return &r;
    return nullptr;
}

QPainterPath circle(QPointF c, double r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

}  // namespace

// The position in this array is the handle number, and each entry gives the side it pulls in view
// directions, with y = -1 at the top. Handle 2 is (1, -1), the top right corner; a 0 leaves that
// axis unchanged by the drag.
const std::array<QPoint, 8>& MaskEditOverlay::handleOffsets() {
    static const std::array<QPoint, 8> offsets = {QPoint(-1, -1), QPoint(0, -1), QPoint(1, -1), QPoint(-1, 0),
                                                  QPoint(1, 0),   QPoint(-1, 1), QPoint(0, 1),  QPoint(1, 1)};
    return offsets;
}

MaskEditOverlay::MaskEditOverlay(OverlayEnv env, Target target, QObject* parent)
    : CanvasLayer(parent), env_(std::move(env)), target_(target) {}

CanvasFit MaskEditOverlay::fit() const {
    const Timeline& tl = env_.editor->timeline();
    return CanvasFit::of(double(tl.width), double(tl.height), canvasSize());
}

const std::vector<BlurRegion>* MaskEditOverlay::regions(int t, int c) const {
    const Clip* clip = clipAt(env_.editor->timeline(), t, c);
    if (!clip) return nullptr;
    if (target_ == Target::censor) return &clip->masks;
    return clip->occluders ? &*clip->occluders : nullptr;
}

// The one path by which this code writes regions.
void MaskEditOverlay::mutateRegions(int t, int c, const std::function<void(std::vector<BlurRegion>&)>& body) {
    env_.editor->editClipAt(t, c, [&](Clip& clip) {
        if (target_ == Target::censor) {
            body(clip.masks);
        } else {
            // The body works on a copy that then replaces the stored list, so pointers from
            // regions() don't survive the call. A clip without occluders ends up with a list, even
            // if the body adds nothing.
            std::vector<BlurRegion> list = clip.occluders.value_or(std::vector<BlurRegion>{});
            body(list);
            clip.occluders = std::move(list);
        }
    });
}

std::vector<MaskEditOverlay::ClipEntry> MaskEditOverlay::interactiveClips() const {
    std::vector<ClipEntry> out;
    const QSet<QUuid>& selection = env_.editor->selectedClipIDs();
    // One element of the unordered set stands for the selection. With several clips selected, just
    // one of them gets visible outlines and handles.
    const std::optional<QUuid> sel = selection.isEmpty() ? std::nullopt : std::optional<QUuid>(*selection.constBegin());
    const int64_t p = env_.editor->playheadFrame();
    const Timeline& tl = env_.editor->timeline();
    for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
        const Track& track = tl.tracks[ti];
        if (track.locked || track.hidden) continue;
        for (size_t ci = 0; ci < track.clips.size(); ++ci) {
            const Clip& c = track.clips[ci];
            // The end is exclusive: a clip starting at frame 100 and lasting 50 covers frames 100
            // to 149.
            if (!(c.startFrame <= p && p < c.startFrame + c.durationFrames)) continue;
            const bool empty = target_ == Target::censor ? c.masks.empty() : (!c.occluders || c.occluders->empty());
            if (empty) continue;
            // Besides the selected clip, censor mode admits video clips without media. They are
            // marked unselected, so they can be clicked or dragged but show no outline.
            if (sel && c.id == *sel)
                out.push_back({int(ti), int(ci), c.id, true});
            else if (target_ == Target::censor && c.kind == TrackKind::video && !c.mediaID)
                out.push_back({int(ti), int(ci), c.id, false});
        }
    }
    // Puts lane 0 last, so its regions are drawn on top and found first by shapeAt().
    std::reverse(out.begin(), out.end());
    return out;
}

// Builds the list bottom to top, each region's body followed by its handles. Both paint() and
// shapeAt() rely on this order.
std::vector<MaskEditOverlay::Shape> MaskEditOverlay::shapes() const {
    std::vector<Shape> out;
    const CanvasFit f = fit();
    if (!f.drawable()) return out;
    const int64_t p = env_.editor->playheadFrame();
    const QColor base = target_ == Target::occluder ? th::Colors::accent() : th::Colors::warning();
    for (const ClipEntry& e : interactiveClips()) {
        const std::vector<BlurRegion>* list = regions(e.t, e.c);
        if (!list) continue;
        const Clip* clip = clipAt(env_.editor->timeline(), e.t, e.c);
        const int64_t start = clip ? clip->startFrame : 0;
        for (const BlurRegion& R : *list) {
            // Tracked values are resolved at the frame counted from the clip's start, not at the
            // timeline frame.
            const BlurRegion r = R.resolved(p - start);
            const bool hasLive = resizeLive_ && resizeLive_->id == R.id;
            const bool moving = dragStart_ && dragStart_->id == R.id;
            const double x = hasLive ? resizeLive_->x : r.positionX, y = hasLive ? resizeLive_->y : r.positionY;
            const double w = hasLive ? resizeLive_->w : r.width, h = hasLive ? resizeLive_->h : r.height;
            // A move is previewed as an offset in view points, while a resize replaces the box in
            // canvas units. Neither preview touches the stored region.
            const QPointF centre = f.toView(x, y) + (moving ? dragOffset_ : QPointF());
            if (!allFinite({centre.x(), centre.y(), w, h})) continue;
            QColor outline = base;
            // An alpha of 0 hides an unselected clip's outline but leaves its path in place for
            // hit testing. Disabled regions of the selected clip are drawn fainter.
            outline.setAlphaF(!e.isSelected ? 0.0f : (r.enabled ? 0.9f : 0.35f));
            Shape shape{e, R.id, {}, false, outline, -1, {}, 3};
            const bool pen = R.pathPoints && R.pathPoints->size() >= 3;
            if (pen) {
                // Pen points are offsets from the centre with y pointing up, stored for the
                // region's stored size. If that width is 100 and the resolved width is 150, a
                // point at 20 is placed at 30. Stored sizes of 1 or less use a factor of 1, which
                // avoids dividing by zero.
                const double sx = R.width > 1 ? r.width / R.width : 1, sy = R.height > 1 ? r.height / R.height : 1;
                bool first = true;
                for (const auto& pt : *R.pathPoints) {
                    if (pt.size() < 2) continue;
                    const QPointF v(centre.x() + pt[0] * sx * f.s, centre.y() - pt[1] * sy * f.s);
                    if (first) shape.path.moveTo(v);
                    else shape.path.lineTo(v);
                    first = false;
                }
                shape.path.closeSubpath();
                shape.path.setFillRule(Qt::WindingFill);
                shape.penDrawn = true;
                out.push_back(shape);
                continue;
            }
            // Small boxes are shown at least 16 view points wide and high so they can still be
            // grabbed: a width of 20 at scale 0.5 would be 10 and becomes 16. The stored size is
            // unaffected.
            const double wv = std::max(w * f.s, 16.0), hv = std::max(h * f.s, 16.0);
            const double radius = R.shape == QLatin1String("ellipse") ? std::min(wv, hv) / 2 : 3;
            shape.shown = QRectF(centre.x() - wv / 2, centre.y() - hv / 2, wv, hv);
            shape.radius = radius;
            shape.path.addRoundedRect(shape.shown, radius, radius);
            out.push_back(shape);
            // Any region that has path points gets no resize handles, even with too few points to
            // be drawn as a pen outline.
            if (!e.isSelected || R.pathPoints) continue;
            for (int i = 0; i < 8; ++i) {
                const QPoint d = handleOffsets()[size_t(i)];
                Shape handle = shape;
                handle.handle = i;
                handle.path = circle(centre + QPointF(d.x() * wv / 2, d.y() * hv / 2), 4.5);
                handle.outline.setAlphaF(1);
                out.push_back(handle);
            }
        }
    }
    return out;
}

// Searches from the top down, so a handle wins over the body it overlaps.
std::optional<MaskEditOverlay::Shape> MaskEditOverlay::shapeAt(QPointF p) const {
    const auto all = shapes();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (it->path.contains(p)) return *it;
    return std::nullopt;
}

bool MaskEditOverlay::hitTest(QPointF p) const { return shapeAt(p).has_value(); }

void MaskEditOverlay::paint(QPainter& p) {
    for (const Shape& s : shapes()) {
        if (s.handle >= 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(s.outline);
            p.drawPath(s.path);
            p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
            p.setBrush(Qt::NoBrush);
            // Insets by half the pen width, so the white ring stays within the handle's disc.
            const QRectF r = s.path.boundingRect().adjusted(0.5, 0.5, -0.5, -0.5);
            p.drawEllipse(r);
            continue;
        }
        if (s.outline.alphaF() <= 0) continue;
        QPen pen(s.outline, 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        // Qt counts dash lengths in pen widths; dividing by 1.5 gives dashes of 5 and gaps of 4
        // view points.
        pen.setDashPattern({5 / 1.5, 4 / 1.5});
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (s.penDrawn) {
            p.drawPath(s.path);
        } else {
            const QRectF in = s.shown.adjusted(0.75, 0.75, -0.75, -0.75);
            const double radius = std::max(0.0, std::min(s.radius - 0.75, std::min(in.width(), in.height()) / 2));
            p.drawRoundedRect(in, radius, radius);
        }
    }
}

// ---- Gestures ----------------------------------------------------------------

std::optional<MaskEditOverlay::Rect> MaskEditOverlay::beginGesture(const ClipEntry& e, const QUuid& id) {
    // Turns the region into a fixed box as seen at the playhead and returns that box as the
    // gesture's starting point. Returns nothing if the region is gone. This already writes to the
    // clip, before the release.
    const BlurRegion* found = findRegion(regions(e.t, e.c), id);
    if (!found) return std::nullopt;
    const Clip* clip = clipAt(env_.editor->timeline(), e.t, e.c);
    const int64_t local = env_.editor->playheadFrame() - (clip ? clip->startFrame : 0);
    // Copied because the edit below may replace the list that found points into.
    const BlurRegion stored = *found;
    const BlurRegion shown = stored.resolved(local);
    mutateRegions(e.t, e.c, [&](std::vector<BlurRegion>& list) {
        for (BlurRegion& r : list) {
            if (r.id != id) continue;
            if (r.isTracked() && allFinite({shown.positionX, shown.positionY, shown.width, shown.height})) {
                // Keep the outline of a pen region as it was drawn at this size.
                if (r.pathPoints) {
                    // Must run before the width and height are overwritten, since the ratio needs
                    // the old size. With a width going from 100 to 150, a point at 20 becomes 30;
                    // shapes() then scales by 1 and the outline stays where it was.
                    const double sx = r.width > 1 ? shown.width / r.width : 1;
                    const double sy = r.height > 1 ? shown.height / r.height : 1;
                    for (auto& pt : *r.pathPoints)
                        if (pt.size() >= 2) {
                            pt[0] *= sx;
                            pt[1] *= sy;
                        }
                }
                r.positionX = shown.positionX;
                r.positionY = shown.positionY;
                r.width = shown.width;
                r.height = shown.height;
            }
            // Without this, the tracked path could go on overriding the position and size the
            // gesture writes.
            r.trackedPath.reset();
            return;
        }
    });
    const BlurRegion* now = findRegion(regions(e.t, e.c), id);
    if (!now) return std::nullopt;
    return Rect{id, now->positionX, now->positionY, now->width, now->height};
}

void MaskEditOverlay::pointerPressed(const CanvasPointer& e) {
    pressed_ = shapeAt(e.pos);
    pressAt_ = e.pos;
    dragging_ = false;
}

void MaskEditOverlay::pointerMoved(const CanvasPointer& e) {
    if (!pressed_) return;
    const QPointF tr = e.pos - pressAt_;
    const Shape& s = *pressed_;
    if (!dragging_) {
        // Below 2 view points on a body, or 1 on a handle, the press still counts as a click. The
        // distance is measured from the press, so the shape catches up fully once the drag starts.
        if (std::hypot(tr.x(), tr.y()) < (s.handle < 0 ? 2 : 1)) return;
        dragging_ = true;
        live_ = env_.holdLiveEdit();
    }
    const double scale = fit().s;
    if (s.handle < 0) {
        if (!dragStart_ || dragStart_->id != s.regionID) {
            // Checked before the selection changes, so dragging a region that has vanished doesn't
            // select its clip.
            if (!findRegion(regions(s.entry.t, s.entry.c), s.regionID)) return;
            if (const Clip* clip = clipAt(env_.editor->timeline(), s.entry.t, s.entry.c))
                if (!env_.editor->selectedClipIDs().contains(clip->id)) env_.editor->setSelectedClipIDs({clip->id});
            dragStart_ = beginGesture(s.entry, s.regionID);
            if (!dragStart_) return;
        }
        dragOffset_ = tr;
    } else {
        if (!resizeStart_ || resizeStart_->id != s.regionID) {
            resizeStart_ = beginGesture(s.entry, s.regionID);
            if (!resizeStart_) return;
        }
        const Rect st = *resizeStart_;
        const QPoint d = handleOffsets()[size_t(s.handle)];
        Rect live = st;
        if (d.x() != 0) {
            // The opposite edge stays put because the centre moves by half the growth. At scale
            // 0.5, pulling the right handle 30 view points takes a width of 100 to 160 and shifts
            // x by 30. The minimum of 24 is applied first, so the centre follows the clamped size.
            live.w = std::max(st.w + d.x() * tr.x() / scale, 24.0);
            live.x = st.x + (live.w - st.w) * d.x() / 2;
        }
        if (d.y() != 0) {
            live.h = std::max(st.h + d.y() * tr.y() / scale, 24.0);
            // The sign is opposite to x because view y grows downwards and canvas y upwards: a
            // bottom handle pulled down lowers the centre.
            live.y = st.y - (live.h - st.h) * d.y() / 2;
        }
        if (allFinite({live.x, live.y, live.w, live.h})) resizeLive_ = live;
    }
    repaint();
}

void MaskEditOverlay::pointerReleased(const CanvasPointer& e) {
    if (!pressed_) return;
    const Shape s = *pressed_;
    pressed_.reset();
    const bool dragged = dragging_;
    dragging_ = false;
    if (!dragged) {
        // A click selects the clip if the pointer is still inside the pressed body; a click on a
        // handle changes nothing.
        if (s.handle < 0 && s.path.contains(e.pos)) env_.editor->setSelectedClipIDs({s.entry.clipID});
        repaint();
        return;
    }
    const QPointF tr = e.pos - pressAt_;
    const double scale = fit().s;
    if (s.handle < 0) {
        if (dragStart_) {
            const Rect st = *dragStart_;
            // The move is computed from the release position and the box fixed at the start, not
            // from the last preview offset.
            const double x = st.x + tr.x() / scale, y = st.y - tr.y() / scale;
            if (allFinite({x, y}))
                mutateRegions(s.entry.t, s.entry.c, [&](std::vector<BlurRegion>& list) {
                    for (BlurRegion& r : list)
                        if (r.id == st.id) {
                            r.positionX = x;
                            r.positionY = y;
                            return;
                        }
                });
        }
        dragStart_.reset();
        dragOffset_ = QPointF();
    } else {
        // A resize commits the last box previewed by pointerMoved(); if none was valid, no size is
        // written.
        if (resizeLive_ && resizeLive_->id == s.regionID) {
            const Rect live = *resizeLive_;
            mutateRegions(s.entry.t, s.entry.c, [&](std::vector<BlurRegion>& list) {
                for (BlurRegion& r : list)
                    if (r.id == live.id) {
                        r.width = live.w;
                        r.height = live.h;
                        r.positionX = live.x;
                        r.positionY = live.y;
                        return;
                    }
            });
        }
        resizeStart_.reset();
        resizeLive_.reset();
    }
    // Released after the final write, so the commit still falls within the live edit begun by the
    // drag.
    live_.release();
    repaint();
}

}  // namespace morvane
