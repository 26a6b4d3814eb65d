#pragma once
// The canvas fit rule shared by every layer of the preview canvas.
//
// The render canvas, W x H render pixels, is aspect-fitted and centred in a
// layer of gw x gh points: s = min(gw / W, gh / H), top-left corner at
// ox = (gw - s W) / 2, oy = (gh - s H) / 2. Model positions are render pixels
// from the canvas centre with +y up; view points have +y down.
//
// A canvas below 1 x 1 has nothing to draw (drawable() is false); the pen
// alone maps such a canvas anyway, dividing by max(W, 1) and max(H, 1).

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace morvane {

struct CanvasFit {
    double W = 0, H = 0;  // canvas, render pixels
    double s = 0;         // view points per render pixel
    double ox = 0, oy = 0;

    // The fit of a W x H canvas into a layer of `view` points. With
    // `guardEmpty` the scale divides by max(W, 1) and max(H, 1).
    static CanvasFit of(double W, double H, QSizeF view, bool guardEmpty = false) {
        CanvasFit f;
        f.W = W;
        f.H = H;
        const double dw = guardEmpty ? std::max(W, 1.0) : W, dh = guardEmpty ? std::max(H, 1.0) : H;
        if (dw > 0 && dh > 0) f.s = std::min(view.width() / dw, view.height() / dh);
        if (!std::isfinite(f.s) || f.s < 0) f.s = 0;
        f.ox = (view.width() - f.s * W) / 2;
        f.oy = (view.height() - f.s * H) / 2;
        return f;
    }

    // Whether the overlays draw anything: a canvas of at least 1 x 1 in a
    // layer that has an area.
    bool drawable() const { return W >= 1 && H >= 1 && s > 0; }
    // The view point of a model point.
    QPointF toView(double x, double y) const { return {ox + s * (W / 2 + x), oy + s * (H / 2 - y)}; }
    // The model point of a view point.
    QPointF toModel(QPointF v) const { return {(v.x() - ox) / s - W / 2, H / 2 - (v.y() - oy) / s}; }
    // A pointer movement in points as a model movement.
    QPointF toModelDelta(QPointF d) const { return {d.x() / s, -d.y() / s}; }
    // The drawn canvas in view points.
    QRectF canvasRect() const { return {ox, oy, s * W, s * H}; }
};

}  // namespace morvane
