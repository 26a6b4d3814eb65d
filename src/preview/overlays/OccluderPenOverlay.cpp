/*
 * Lets the user outline an object on the canvas and stores the outline as an occluder region on
 * the clip the editor names as its pen target. Press, move and release gather a drag in view
 * points; on release it is taken as a stroke, a closing click, a double click or a new vertex.
 * Vertices build up until a commit maps them to canvas coordinates, thins them and appends one
 * region. A successful commit leaves the pen on the same clip for the next object, while a refused
 * one ends pen mode.
 */
#include "preview/overlays/OccluderPenOverlay.h"

#include "editor/EditorViewModel.h"
#include "ui/theme/KorrinTheme.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace th = KorrinTheme;

namespace penRules {

// Keeps each k-th point, with k a whole number, so outlines under 600 points come back unchanged
// and longer ones shrink to between 300 and 599. For example, 1000 points give k = 3 and 334
// points.
std::vector<QPointF> thinned(const std::vector<QPointF>& points) {
    const size_t n = points.size();
    if (n <= 300) return points;
    const size_t k = n / 300;
    std::vector<QPointF> out;
    out.reserve(n / k + 1);
    for (size_t i = 0; i < n; i += k) out.push_back(points[i]);
    return out;
}

// Needs at least one point. The region is anchored at the mean of the points, not the middle of
// their bounds, and the path is stored relative to that mean. On a 200 x 100 canvas, (0,0),
// (90,0), (90,60) have mean (60,20), so the position is (-40,-30), the size 90 x 60 and the first
// path point (-60,-20).
BlurRegion regionFromOutline(const std::vector<QPointF>& pts, double W, double H) {
    double sx = 0, sy = 0;
    double minX = pts.front().x(), maxX = minX, minY = pts.front().y(), maxY = minY;
    for (const QPointF& p : pts) {
        sx += p.x();
        sy += p.y();
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    const double cx = sx / double(pts.size()), cy = sy / double(pts.size());
    BlurRegion r;
    r.id = QUuid::createUuid();
    r.style = QStringLiteral("blur");
    r.shape = QStringLiteral("stroke");
    r.intensity = 0.6;
    r.positionX = cx - W / 2;
    r.positionY = cy - H / 2;
    // A straight horizontal or vertical stroke has no extent on one axis; the floor of 24 keeps
    // the box from collapsing.
    r.width = std::max(maxX - minX, 24.0);
    r.height = std::max(maxY - minY, 24.0);
    r.enabled = true;
    r.segmentMode = QStringLiteral("ai");
    BlurRegion::PathPoints path;
    path.reserve(pts.size());
    for (const QPointF& p : pts) path.push_back({p.x() - cx, p.y() - cy});
    r.pathPoints = std::move(path);
    return r;
}

QString hint(size_t pointCount, int savedCount) {
    if (pointCount > 0) return QStringLiteral("Click points across the object \u2014 finish on the green start dot, or Done");
    if (savedCount > 0)
        return QString::number(savedCount) +
               QStringLiteral(" saved \u2014 stroke the next object, or press Esc to finish");
    return QStringLiteral("Draw across or circle around the object \u2014 it's detected automatically. Esc cancels");
}

}  // namespace penRules

namespace {
double distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }
}  // namespace

OccluderPenOverlay::OccluderPenOverlay(OverlayEnv env, QObject* parent) : CanvasLayer(parent), env_(std::move(env)) {
    connect(env_.editor, &EditorViewModel::penDrawClipIDChanged, this, [this] {
        resetState();
        // The count spans successive commits on one clip, so it restarts here and not in
        // resetState(), which commit() also calls.
        savedCount_ = 0;
        layoutButton();
        repaint();
    });
}

// The button's parent is the canvas widget, not this layer, so it would otherwise outlive the
// layer.
OccluderPenOverlay::~OccluderPenOverlay() { delete done_.data(); }

void OccluderPenOverlay::attached() {
    done_ = new QPushButton(QStringLiteral("Done \u2014 select object"), host()->widgetParent());
    done_->setCursor(Qt::ArrowCursor);
    done_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                        " padding: 5px 14px; font-weight: 600; }"
                                        "QPushButton:pressed { background: %2; }")
                             .arg(th::Colors::accent().name(), th::Colors::accent().darker(120).name()));
    connect(done_, &QPushButton::clicked, this, [this] {
        commit();
        repaint();
    });
    layoutButton();
}

bool OccluderPenOverlay::isActive() const { return env_.editor->penDrawClipID().has_value(); }

void OccluderPenOverlay::layoutButton() {
    // The constructor's connection can bring control here before attached() has created the
    // button.
    if (!done_) return;
    // Two points is also the least commit() accepts. Code that changes points_ has to call this
    // again to keep the button in step.
    const bool shown = isActive() && points_.size() >= 2;
    if (shown) {
        done_->adjustSize();
        const QSizeF size = canvasSize();
        done_->move(int((size.width() - done_->width()) / 2), int(size.height() - th::Spacing::lg - done_->height()));
        done_->raise();
    }
    done_->setVisible(shown);
}

// Leaves pressed_ alone, so a release still to come is handled even when the target clip changes
// mid-press.
void OccluderPenOverlay::resetState() {
    points_.clear();
    currentDrag_.clear();
    hoverPoint_.reset();
    lastClick_.reset();
}

// ---- Painting ----------------------------------------------------------------

void OccluderPenOverlay::paint(QPainter& p) {
    if (!isActive()) return;
    const QSizeF size = canvasSize();
    p.fillRect(QRectF(QPointF(), size), QColor::fromRgbF(0, 0, 0, 0.18f));
    const QColor accent = th::Colors::accent(), success = th::Colors::success();

    std::vector<QPointF> outline = points_;
    outline.insert(outline.end(), currentDrag_.begin(), currentDrag_.end());
    if (!outline.empty()) {
        QPainterPath path(outline.front());
        for (size_t i = 1; i < outline.size(); ++i) path.lineTo(outline[i]);
        p.setPen(QPen(accent, 2, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        if (hoverPoint_ && currentDrag_.empty()) {
            // Same condition as the closing test in endStroke(), so the band turns green and snaps
            // to the start where a click would finish the outline.
            const bool close = points_.size() >= 3 && distance(*hoverPoint_, points_.front()) < closeRadius;
            QColor c = close ? success : accent;
            if (!close) c.setAlphaF(0.55f);
            QPen band(c, 1.5, Qt::CustomDashLine);
            // Dash lengths are in units of the pen width; dividing by 1.5 gives dashes of 5 and
            // gaps of 4.
            band.setDashPattern({5 / 1.5, 4 / 1.5});
            p.setPen(band);
            p.drawLine(outline.back(), close ? points_.front() : *hoverPoint_);
        }
    }
    for (size_t i = 0; i < points_.size(); ++i) {
        const double d = i == 0 ? 11 : 7;
        const QColor fill = i == 0 && points_.size() >= 3 ? success : accent;
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawEllipse(points_[i], d / 2, d / 2);
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.9f), 1));
        p.setBrush(Qt::NoBrush);
        // The half-unit inset keeps the 1-wide ring inside the dot's edge.
        p.drawEllipse(points_[i], d / 2 - 0.5, d / 2 - 0.5);
    }

    // The hint, centred at the top.
    const QString text = hintText();
    const QFont font = th::Typography::caption();
    const QFontMetricsF fm(font);
    const double w = fm.horizontalAdvance(text) + 20, h = fm.height() + 10;
    const QRectF r((size.width() - w) / 2, th::Spacing::md, w, h);
    QPainterPath capsule;
    capsule.addRoundedRect(r, h / 2, h / 2);
    p.fillPath(capsule, QColor::fromRgbF(0, 0, 0, 0.55f));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text);
}

// ---- Input -------------------------------------------------------------------

void OccluderPenOverlay::hoverMoved(std::optional<QPointF> p) {
    hoverPoint_ = isActive() ? p : std::nullopt;
    repaint();
}

void OccluderPenOverlay::pointerPressed(const CanvasPointer& e) {
    if (!isActive()) return;
    pressed_ = true;
    currentDrag_.push_back(e.pos);
}

void OccluderPenOverlay::pointerMoved(const CanvasPointer& e) {
    if (!pressed_ || !isActive()) return;
    currentDrag_.push_back(e.pos);
    hoverPoint_ = e.pos;
    repaint();
}

void OccluderPenOverlay::pointerReleased(const CanvasPointer& e) {
    if (!pressed_) return;
    // Cleared before the active check, so a pen that ended mid-press does not leave the press
    // stuck.
    pressed_ = false;
    if (!isActive()) {
        currentDrag_.clear();
        return;
    }
    endStroke(e.pos);
    layoutButton();
    repaint();
}

void OccluderPenOverlay::endStroke(QPointF p) {
    double length = 0;
    for (size_t i = 1; i < currentDrag_.size(); ++i) length += distance(currentDrag_[i - 1], currentDrag_[i]);
    // Measures the distance travelled, not the gap between the ends, so a circle back to its start
    // is still a stroke. A press that jitters from (10,10) to (14,10) travels 4 and stays a click.
    const bool stroke = currentDrag_.size() >= 2 && length > 6;
    std::vector<QPointF> drag = std::move(currentDrag_);
    currentDrag_.clear();
    if (stroke) {
        // A stroke is joined to vertices clicked earlier and committed at once, without Done.
        points_.insert(points_.end(), drag.begin(), drag.end());
        lastClick_.reset();
        commit();
        return;
    }
    if (points_.size() >= 3 && distance(p, points_.front()) < closeRadius) {
        commit();
        return;
    }
    const int64_t now = env_.now();
    // The first click of the pair has already placed its vertex, so the second just finishes and
    // adds no duplicate.
    if (points_.size() >= 2 && lastClick_ && now - lastClick_->ms < doubleClickMs &&
        distance(p, lastClick_->at) < 10) {
        commit();
        return;
    }
    points_.push_back(p);
    lastClick_ = LastClick{p, now};
}

void OccluderPenOverlay::commit() {
    // Copied because resetState() empties points_ before the outline is converted.
    const std::vector<QPointF> pts = points_;
    const std::optional<QUuid> clipID = env_.editor->penDrawClipID();
    auto endPen = [this] {
        resetState();
        env_.editor->setPenDrawClipID(std::nullopt);
        layoutButton();
    };
    if (!clipID || pts.size() < 2) {
        endPen();
        return;
    }
    // The clip must still exist on a lane that takes edits.
    const auto loc = env_.editor->findClip(*clipID);
    if (!loc || env_.editor->timeline().tracks[size_t(loc->track)].locked) {
        endPen();
        return;
    }
    resetState();
    const Timeline& tl = env_.editor->timeline();
    const double W = double(tl.width), H = double(tl.height);
    const CanvasFit f = CanvasFit::of(W, H, canvasSize(), true);
    // Written as a negation so that a NaN scale is refused along with zero and negative ones,
    // ahead of the division below.
    if (!(f.s > 0)) {
        endPen();
        return;
    }
    std::vector<QPointF> render;
    render.reserve(pts.size());
    // Undoes the fit offset and scale, then flips y to point up. With s = 0.5, ox = 10, oy = 20
    // and H = 1080, view point (110,70) becomes (200,980).
    for (const QPointF& v : pts) render.emplace_back((v.x() - f.ox) / f.s, H - (v.y() - f.oy) / f.s);
    const BlurRegion region = penRules::regionFromOutline(penRules::thinned(render), W, H);
    if (!allFinite({region.positionX, region.positionY, region.width, region.height})) {
        endPen();
        return;
    }
    ++savedCount_;
    // Absent occluders count as an empty list, and the new region goes last, keeping the existing
    // ones.
    env_.editor->editClipAt(loc->track, loc->clip, [&](Clip& c) {
        std::vector<BlurRegion> list = c.occluders.value_or(std::vector<BlurRegion>{});
        list.push_back(region);
        c.occluders = std::move(list);
        c.subjectUseAI = false;
    });
    env_.editor->setSelectedClipIDs({*clipID});
    layoutButton();
}

}  // namespace morvane
