/*
 * Turns a preset shape into an outline, the outline into a transparent square image, and the image
 * into PNG bytes. bezierPath() builds the outline in y-up coordinates, image() fills it through a
 * transform that flips it, and pngData() encodes the result. A null image is the one failure
 * signal between the last two, so a refused size and a failed allocation both end as an absent
 * result.
 */
#include "model/stickers/ShapeRenderer.h"

#include <QBuffer>
#include <QPainter>
#include <QTransform>

#include <cmath>
#include <numbers>

namespace morvane::ShapeRenderer {

namespace {

// A point given as fractions of the rectangle, y upward.
QPointF at(const QRectF& r, double fx, double fy) {
    return {r.x() + fx * r.width(), r.y() + fy * r.height()};
}

// Corners are fractions of `r`, in drawing order; the closing edge is added here, so the first
// corner must not be repeated.
void addPolygon(QPainterPath& path, const QRectF& r, std::initializer_list<std::pair<double, double>> corners) {
    bool first = true;
    for (const auto& [fx, fy] : corners) {
        if (first) path.moveTo(at(r, fx, fy));
        else path.lineTo(at(r, fx, fy));
        first = false;
    }
    path.closeSubpath();
}

}  // namespace

QPainterPath bezierPath(ShapePreset preset, const QRectF& r) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const double w = r.width();
    const double h = r.height();
    switch (preset) {
    case ShapePreset::square:
        path.addRect(r);
        break;
    case ShapePreset::roundedSquare:
        path.addRoundedRect(r, 0.18 * w, 0.18 * h, Qt::AbsoluteSize);
        break;
    case ShapePreset::circle:
        path.addEllipse(r);
        break;
    // Both ellipses run the same way round, so the winding rule would fill the middle; even-odd
    // turns the inner one into a hole, 0.68 of the outer width.
    case ShapePreset::ring:
        path.addEllipse(r);
        path.addEllipse(r.adjusted(0.16 * w, 0.16 * h, -0.16 * w, -0.16 * h));
        path.setFillRule(Qt::OddEvenFill);
        break;
    case ShapePreset::triangle:
        addPolygon(path, r, {{0.5, 1.0}, {0.0, 0.0}, {1.0, 0.0}});
        break;
    case ShapePreset::star: {
        const QPointF c = r.center();
        // The shorter side sets the radius, so the star keeps its proportions in an oblong. In a
        // 100 x 60 rectangle the outer radius is 30 and the inner 12.
        const double outer = 0.5 * std::min(w, h);
        const double inner = 0.4 * outer;
        for (int k = 0; k < 10; ++k) {
            // Ten vertices, 36 degrees apart, alternate between outer and inner radius. The first
            // is at 90 degrees, which is straight up because y grows upward.
            const double angle = (90.0 + 36.0 * k) * std::numbers::pi / 180.0;
            const double radius = (k % 2 == 0) ? outer : inner;
            const QPointF p(c.x() + radius * std::cos(angle), c.y() + radius * std::sin(angle));
            if (k == 0) path.moveTo(p);
            else path.lineTo(p);
        }
        path.closeSubpath();
        break;
    }
    case ShapePreset::heart:
        // Each curve: control point 1, control point 2, end point.
        path.moveTo(at(r, 0.5, 0.65));
        path.cubicTo(at(r, 0.35, 1.0), at(r, 0.0, 1.0), at(r, 0.0, 0.65));    // left lobe
        path.cubicTo(at(r, 0.0, 0.35), at(r, 0.25, 0.2), at(r, 0.5, 0.0));    // left side to tip
        path.cubicTo(at(r, 0.75, 0.2), at(r, 1.0, 0.35), at(r, 1.0, 0.65));   // tip to right side
        path.cubicTo(at(r, 1.0, 1.0), at(r, 0.65, 1.0), at(r, 0.5, 0.65));    // right lobe
        path.closeSubpath();
        break;
    case ShapePreset::arrowRight:
        addPolygon(path, r,
                   {{0.0, 0.35}, {0.55, 0.35}, {0.55, 0.15}, {1.0, 0.5}, {0.55, 0.85}, {0.55, 0.65}, {0.0, 0.65}});
        break;
    }
    return path;
}

QImage image(ShapePreset preset, double size) {
    // NaN and infinity must be refused before the cast to int. The upper bound allows for
    // truncation: 8192.9 passes and becomes 8192, 8193 does not.
    if (!std::isfinite(size) || size < 1.0 || size >= kMaxSize + 1.0) return QImage();
    const int side = static_cast<int>(size);  // truncated
    QImage img(side, side, QImage::Format_RGBA8888_Premultiplied);
    if (img.isNull()) return QImage();
    img.fill(Qt::transparent);

    const double s = side;
    // The margin follows the truncated side: a size of 100.7 gives side 100, inset 8 and a box 84
    // wide.
    const double inset = 0.08 * s;
    const QRectF box(inset, inset, s - 2.0 * inset, s - 2.0 * inset);

    QPainter painter(&img);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // Outlines are y-up; the image's rows run top to bottom.
    painter.setTransform(QTransform(1.0, 0.0, 0.0, -1.0, 0.0, s));
    // The transform maps y to s - y: with side 100, the box's upper edge at y = 92 lands 8 pixels
    // below the top.
    painter.drawPath(bezierPath(preset, box));
    painter.end();
    return img;
}

std::optional<QByteArray> pngData(ShapePreset preset, double size) {
    const QImage img = image(preset, size);
    if (img.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly)) return std::nullopt;
    if (!img.save(&buffer, "PNG")) return std::nullopt;
    return bytes;
}

}  // namespace morvane::ShapeRenderer
