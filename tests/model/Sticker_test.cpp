// Shape stickers: outlines laid out with y up, pictures with the figure's top
// at the top, and the pixels the figures cover at the media library's size.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>

#include "model/stickers/ShapeRenderer.h"

using morvane::ShapePreset;
namespace SR = morvane::ShapeRenderer;

namespace {

int alphaAt(const QImage& img, int x, int y) { return qAlpha(img.pixel(x, y)); }

QImage decoded(ShapePreset p, double size) {
    const auto png = SR::pngData(p, size);
    if (!png) return QImage();
    QImage img;
    img.loadFromData(*png, "PNG");
    return img;
}

}  // namespace

// The outlines themselves, in a unit rectangle with y growing upward.
TEST(Sticker, OutlinesAreLaidOutWithYUp) {
    struct Probe {
        ShapePreset preset;
        double x, y;
        bool inside;
    };
    const Probe probes[] = {
        {ShapePreset::triangle, 0.5, 0.95, true},    // apex at the top
        {ShapePreset::triangle, 0.1, 0.9, false},
        {ShapePreset::triangle, 0.05, 0.02, true},   // base along the bottom
        {ShapePreset::heart, 0.5, 0.05, true},       // tip at the bottom
        {ShapePreset::heart, 0.5, 0.8, false},       // notch between the lobes
        {ShapePreset::heart, 0.25, 0.85, true},
        {ShapePreset::heart, 0.1, 0.1, false},
        {ShapePreset::star, 0.5, 0.95, true},        // one point up
        {ShapePreset::star, 0.5, 0.1, false},        // between the two lower points
        {ShapePreset::arrowRight, 0.95, 0.5, true},  // points right
        {ShapePreset::arrowRight, 0.05, 0.5, true},
        {ShapePreset::arrowRight, 0.05, 0.2, false},
        {ShapePreset::arrowRight, 0.6, 0.2, true},   // head
        {ShapePreset::ring, 0.5, 0.5, false},        // even-odd hole
        {ShapePreset::ring, 0.5, 0.1, true},
        {ShapePreset::roundedSquare, 0.01, 0.01, false},
        {ShapePreset::roundedSquare, 0.5, 0.01, true},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(morvane::rawValue(p.preset).toStdString() + " at " + std::to_string(p.x) + "," +
                     std::to_string(p.y));
        const QPainterPath path = SR::bezierPath(p.preset, QRectF(0, 0, 1, 1));
        EXPECT_EQ(path.contains(QPointF(p.x, p.y)), p.inside);
    }
    EXPECT_EQ(SR::bezierPath(ShapePreset::ring, QRectF(0, 0, 1, 1)).fillRule(), Qt::OddEvenFill);
    EXPECT_EQ(SR::bezierPath(ShapePreset::star, QRectF(0, 0, 1, 1)).fillRule(), Qt::WindingFill);
}

TEST(Sticker, StarCornersLieOnTheirRadii) {
    // 512: the square 40.96…471.04, centre 256, R = 215.04, r = 86.016.
    const QRectF box(40.96, 40.96, 430.08, 430.08);
    const QPainterPath star = SR::bezierPath(ShapePreset::star, box);
    ASSERT_EQ(star.elementCount(), 11);  // ten corners and the closing line
    const double R = 215.04;
    const QPointF top = star.elementAt(0);
    EXPECT_NEAR(top.x(), 256.0, 1e-9);
    EXPECT_NEAR(top.y(), 471.04, 1e-9);
    double lowestOuter = 1e9, lowestInner = 1e9;
    for (int k = 0; k < 10; ++k) {
        const QPointF c = star.elementAt(k);
        const double radius = std::hypot(c.x() - 256.0, c.y() - 256.0);
        EXPECT_NEAR(radius, k % 2 == 0 ? R : 0.4 * R, 1e-9) << "corner " << k;
        (k % 2 == 0 ? lowestOuter : lowestInner) = std::min(k % 2 == 0 ? lowestOuter : lowestInner, c.y());
    }
    EXPECT_NEAR(256.0 - lowestOuter, 0.809017 * R, 1e-3);
    EXPECT_NEAR(256.0 - lowestInner, 0.4 * R, 1e-9);
}

// Pixel probes at the media library's 512: image rows run top to bottom, so
// the figure's top (y = 471.04 in drawing coordinates) is row 40.96.
TEST(Sticker, PicturePixelsAtSize512) {
    enum Cover { clear, solid };
    struct Probe {
        ShapePreset preset;
        int x, y;  // image pixel, row 0 at the top
        Cover cover;
    };
    const Probe probes[] = {
        {ShapePreset::square, 41, 41, solid},      {ShapePreset::square, 470, 470, solid},
        {ShapePreset::square, 39, 256, clear},     {ShapePreset::square, 256, 472, clear},
        {ShapePreset::circle, 256, 256, solid},    {ShapePreset::circle, 60, 60, clear},
        {ShapePreset::circle, 256, 45, solid},     {ShapePreset::ring, 256, 256, clear},
        {ShapePreset::ring, 256, 60, solid},       {ShapePreset::ring, 256, 452, solid},
        {ShapePreset::ring, 256, 115, clear},      {ShapePreset::roundedSquare, 44, 44, clear},
        {ShapePreset::roundedSquare, 256, 44, solid},
        // Triangle: apex at the top, base at the bottom.
        {ShapePreset::triangle, 256, 60, solid},   {ShapePreset::triangle, 60, 60, clear},
        {ShapePreset::triangle, 60, 465, solid},   {ShapePreset::triangle, 452, 465, solid},
        // Star: top point near row 41, nothing between the two lower points.
        {ShapePreset::star, 255, 52, solid},       {ShapePreset::star, 256, 256, solid},
        {ShapePreset::star, 256, 400, clear},      {ShapePreset::star, 256, 30, clear},
        // Heart: lobes at the top, tip at the bottom middle.
        {ShapePreset::heart, 140, 100, solid},     {ShapePreset::heart, 372, 100, solid},
        {ShapePreset::heart, 256, 150, clear},     {ShapePreset::heart, 256, 462, solid},
        {ShapePreset::heart, 60, 440, clear},
        // Arrow: shaft on the left at mid-height, point at the right edge.
        {ShapePreset::arrowRight, 45, 256, solid}, {ShapePreset::arrowRight, 45, 100, clear},
        {ShapePreset::arrowRight, 466, 256, solid}, {ShapePreset::arrowRight, 300, 130, solid},
        {ShapePreset::arrowRight, 300, 115, clear}, {ShapePreset::arrowRight, 200, 185, clear},
    };
    for (const ShapePreset preset : morvane::allCases<ShapePreset>()) {
        const QImage img = decoded(preset, 512);
        ASSERT_EQ(img.size(), QSize(512, 512)) << morvane::rawValue(preset).toStdString();
        ASSERT_TRUE(img.hasAlphaChannel());
        // The frame outside the shrunk square is transparent for every figure.
        for (int i = 0; i < 512; ++i)
            for (int edge : {0, 39, 472, 511}) {
                ASSERT_EQ(alphaAt(img, i, edge), 0);
                ASSERT_EQ(alphaAt(img, edge, i), 0);
            }
        for (const Probe& p : probes) {
            if (p.preset != preset) continue;
            SCOPED_TRACE(morvane::rawValue(preset).toStdString() + " pixel " + std::to_string(p.x) + "," +
                         std::to_string(p.y));
            const QRgb px = img.pixel(p.x, p.y);
            if (p.cover == solid) {
                EXPECT_EQ(qAlpha(px), 255);
                EXPECT_EQ(qRed(px), 255);  // white
                EXPECT_EQ(qGreen(px), 255);
                EXPECT_EQ(qBlue(px), 255);
            } else {
                EXPECT_EQ(qAlpha(px), 0);
            }
        }
    }
}

TEST(Sticker, SquareCoversItsBoxExactly) {
    const QImage img = decoded(ShapePreset::square, 512);
    ASSERT_FALSE(img.isNull());
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const int a = alphaAt(img, x, y);
            const bool inner = x >= 41 && x <= 470 && y >= 41 && y <= 470;
            const bool rim = !inner && x >= 40 && x <= 471 && y >= 40 && y <= 471;
            const bool corner = (x == 40 || x == 471) && (y == 40 || y == 471);  // 0.04 x 0.04 covered
            if (inner) ASSERT_EQ(a, 255) << x << "," << y;
            else if (corner) ASSERT_LT(a, 8) << x << "," << y;
            else if (rim) ASSERT_TRUE(a > 0 && a < 128) << x << "," << y << " alpha " << a;
            else ASSERT_EQ(a, 0) << x << "," << y;
        }
    }
}

TEST(Sticker, SizesThatGiveNoPicture) {
    struct Case {
        double size;
        int side;  // 0: no picture
    };
    const Case cases[] = {
        {512, 512}, {100.9, 100}, {1, 1}, {0.99, 0}, {0, 0}, {-5, 0},
        {std::nan(""), 0}, {INFINITY, 0}, {1e9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto png = SR::pngData(ShapePreset::circle, c.size);
        if (c.side == 0) {
            EXPECT_FALSE(png);
            continue;
        }
        ASSERT_TRUE(png);
        EXPECT_TRUE(png->startsWith("\x89PNG\r\n\x1a\n"));
        EXPECT_EQ(decoded(ShapePreset::circle, c.size).size(), QSize(c.side, c.side));
    }
}
