// Blend modes and censor regions against their formulas on tiny pictures.

#include "compositing/compositor/Grading.h"
#include "compositing/compositor/ImageOps.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvane;
using ops::Rgba;

namespace {

Image solidOn(double w, double h, double r, double g, double b, double a = 1) {
    return ops::solid(RectF{0, 0, w, h}, ops::premultiplied(r, g, b, a));
}

Rgba pixel(const Image& im, int x, int yUp) {
    const int row = int(im.extent.maxY()) - 1 - yUp;
    return im.pixels.at<Rgba>(row, x - int(im.extent.x));
}

// A sparse layer (most pixels clear, as text is) over `extent`.
Image sparseLayer(const RectF& extent) {
    Image layer = ops::solid(extent, Rgba(0, 0, 0, 0));
    for (int j = 0; j < layer.pixels.rows; ++j)
        for (int i = 0; i < layer.pixels.cols; ++i)
            if ((i * 7 + j * 3) % 5 == 0) {
                const float a = float((i + 2 * j) % 9 + 1) / 9.0f;
                layer.pixels.ptr<Rgba>(j)[i] = Rgba(0.3f * a, 0.9f * a, 0.6f * a, a);
            }
    return layer;
}

// A graded mask over `extent` whose level strays outside [0, 1].
Image gradedMask(const RectF& extent) {
    Image mask = ops::solid(extent, Rgba(0, 0, 0, 1));
    for (int j = 0; j < mask.pixels.rows; ++j)
        for (int i = 0; i < mask.pixels.cols; ++i)
            mask.pixels.ptr<Rgba>(j)[i][0] = float((i * 5 + j * 11) % 13) / 10.0f - 0.1f;
    return mask;
}

}  // namespace

TEST(BlendModes, EachModeFollowsItsSeparableFormula) {
    // Opaque colours: top t = (0.8, 0.4, 0.2), bottom b = (0.5, 0.6, 0.9).
    const double t[3] = {0.8, 0.4, 0.2}, b[3] = {0.5, 0.6, 0.9};
    struct Case {
        QString mode;
        std::function<double(double, double)> f;
    } cases[] = {
        {"normal", [](double s, double) { return s; }},
        {"multiply", [](double s, double d) { return s * d; }},
        {"screen", [](double s, double d) { return s + d - s * d; }},
        {"overlay", [](double s, double d) { return d <= 0.5 ? 2 * s * d : 1 - 2 * (1 - d) * (1 - s); }},
        {"darken", [](double s, double d) { return std::min(s, d); }},
        {"lighten", [](double s, double d) { return std::max(s, d); }},
        {"add", [](double s, double d) { return std::min(1.0, s + d); }},
        {"Multiply", [](double s, double) { return s; }},   // names are exact: this one is normal
        {"dissolve", [](double s, double) { return s; }},   // unknown: normal
    };
    for (const Case& c : cases) {
        Image bottom = solidOn(4, 4, b[0], b[1], b[2]);
        grading::blendInPlace(bottom, solidOn(4, 4, t[0], t[1], t[2]), c.mode);
        const Rgba p = pixel(bottom, 1, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], c.f(t[k], b[k]), 1e-5) << c.mode.toStdString() << " channel " << k;
        EXPECT_NEAR(p[3], 1, 1e-6);
    }
}

TEST(BlendModes, HalfTransparentTopMixesByItsAlpha) {
    Image bottom = solidOn(2, 2, 0, 0, 1);
    grading::blendInPlace(bottom, solidOn(2, 2, 1, 0, 0, 0.25), QStringLiteral("normal"));
    const Rgba p = pixel(bottom, 0, 0);
    EXPECT_NEAR(p[0], 0.25, 1e-6);
    EXPECT_NEAR(p[2], 0.75, 1e-6);
    // The clip's opacity is applied to the top layer first.
    Image b2 = solidOn(2, 2, 0, 0, 1);
    grading::blendInPlace(b2, solidOn(2, 2, 1, 0, 0), QStringLiteral("multiply"), 0.5);
    EXPECT_NEAR(pixel(b2, 0, 0)[2], 0.5, 1e-6);  // multiply 0 x 1 = 0, half strength
}

TEST(CensorRegion, SizeIsAtLeastEightAndCentredOnTheCanvasCentrePlusPosition) {
    struct Case {
        double x, y, w, h;
        RectF rect;
    } cases[] = {{0, 0, 2, 2, {28, 14, 8, 8}},
                 {10, -5, 20, 6, {32, 9, 20, 8}},
                 {0, 0, 420, 260, {-178, -112, 420, 260}}};
    for (const Case& c : cases) {
        BlurRegion r;
        r.positionX = c.x;
        r.positionY = c.y;
        r.width = c.w;
        r.height = c.h;
        EXPECT_EQ(grading::regionRect(r, QSizeF(64, 36)), c.rect);
    }
    // Black fills exactly that rectangle; the edges stay untouched.
    BlurRegion r;
    r.style = QStringLiteral("black");
    r.width = 2;
    r.height = 2;
    const Image out = grading::applyBlurRegion(r, solidOn(64, 36, 1, 1, 1), QSizeF(64, 36));
    EXPECT_NEAR(pixel(out, 28, 14)[0], 0, 1e-6);
    EXPECT_NEAR(pixel(out, 35, 21)[0], 0, 1e-6);
    EXPECT_NEAR(pixel(out, 27, 14)[0], 1, 1e-6);
    EXPECT_NEAR(pixel(out, 36, 21)[0], 1, 1e-6);
}

TEST(CensorRegion, PixelateCellsFollowIntensityAndRepeatEdgeColoursAtTheBorder) {
    // A horizontal ramp: a cell's colour is the mean of its columns, so the
    // cell width shows in where the colour steps.
    Image ramp = ops::solid(RectF{0, 0, 200, 40}, Rgba(0, 0, 0, 1));
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 40; ++y) ramp.pixels.at<Rgba>(y, x) = Rgba(x / 200.0f, 0, 0, 1);
    struct Case {
        double intensity;
        int cell;
    } cases[] = {{0, 10}, {1, 80}, {1.7, 80}, {0.5, 45}};
    for (const Case& c : cases) {
        BlurRegion r;
        r.style = QStringLiteral("pixelate");
        r.intensity = c.intensity;
        r.width = 200;
        r.height = 40;
        const Image out = grading::applyBlurRegion(r, ramp, QSizeF(200, 40));
        // Cells are aligned on the centre x = 100: the cell right of it spans
        // [100, 100 + cell) and has one colour.
        EXPECT_FLOAT_EQ(pixel(out, 100, 20)[0], pixel(out, 100 + c.cell - 1, 20)[0]) << c.intensity;
        EXPECT_NE(pixel(out, 100 + c.cell - 1, 20)[0], pixel(out, std::min(199, 100 + c.cell), 20)[0]) << c.intensity;
    }
    // A region over the corner of a white picture: border cells show white,
    // not the black outside the picture.
    BlurRegion r;
    r.style = QStringLiteral("pixelate");
    r.intensity = 1;
    r.positionX = -32;
    r.positionY = -18;
    r.width = 40;
    r.height = 40;
    const Image out = grading::applyBlurRegion(r, solidOn(64, 36, 1, 1, 1), QSizeF(64, 36));
    EXPECT_NEAR(pixel(out, 0, 0)[0], 1, 1e-5);
    EXPECT_NEAR(pixel(out, 10, 10)[0], 1, 1e-5);
}

TEST(CensorRegion, BlurOfAUniformPictureKeepsItsColourUpToTheFrameEdge) {
    BlurRegion r;
    r.style = QStringLiteral("blur");
    r.intensity = 1;
    r.positionX = -20;
    r.width = 40;
    r.height = 40;
    const Image out = grading::applyBlurRegion(r, solidOn(64, 36, 0.3, 0.6, 0.9), QSizeF(64, 36));
    for (int x : {0, 5, 20})
        for (int y : {0, 18, 35}) {
            const Rgba p = pixel(out, x, y);
            EXPECT_NEAR(p[0], 0.3, 1e-3);
            EXPECT_NEAR(p[2], 0.9, 1e-3);
        }
}

TEST(CensorRegion, BlurRadiusFollowsIntensityClampedAndNotANumberCountsAsFull) {
    // A black | white step at x = 200: a Gaussian of deviation s turns it
    // into the normal distribution's curve, so the radius shows in the
    // grey at a known distance from the edge.
    Image step = solidOn(400, 20, 0, 0, 0);
    ops::overInPlace(step, ops::solid(RectF{200, 0, 200, 20}, Rgba(1, 1, 1, 1)));
    struct Case {
        double intensity, radius;
    } cases[] = {{0, 6}, {1, 50}, {0.5, 28}, {1.7, 50}, {-3, 6}, {std::nan(""), 50}};
    for (const Case& c : cases) {
        BlurRegion r;
        r.style = QStringLiteral("blur");
        r.intensity = c.intensity;
        r.width = 400;
        r.height = 20;
        const Image out = grading::applyBlurRegion(r, step, QSizeF(400, 20));
        for (double d : {c.radius / 2, c.radius}) {
            const int x = 200 + int(std::lround(d));  // pixel centre at 200 + d + 0.5
            const double expected = 0.5 * std::erfc(-(d + 0.5) / (c.radius * std::sqrt(2.0)));
            EXPECT_NEAR(pixel(out, x, 10)[0], expected, 0.03) << c.intensity << " at " << d;
        }
    }
}

TEST(CensorRegion, EllipseIsFullInsideEightyTwoPercentAndFadesToNothingAtItsRim) {
    // A 400 x 100 ellipse: radii 41 and 50 before the (4, 1) stretch.
    BlurRegion r;
    r.style = QStringLiteral("black");
    r.shape = QStringLiteral("ellipse");
    r.width = 400;
    r.height = 100;
    const Image out = grading::applyBlurRegion(r, solidOn(500, 200, 1, 1, 1), QSizeF(500, 200));
    // centre (250, 100)
    EXPECT_NEAR(pixel(out, 250, 100)[0], 0, 1e-6);
    EXPECT_NEAR(pixel(out, 250 + 160, 100)[0], 0, 1e-6);   // 0.8 of the half width: inside 82 %
    EXPECT_NEAR(pixel(out, 250, 100 + 45)[0], 0.5, 0.08);  // between 41 and 50: half way
    EXPECT_NEAR(pixel(out, 250 + 199, 100)[0], 1, 0.02);   // at the rim: picture
    EXPECT_NEAR(pixel(out, 250, 100 + 49)[0], 1, 0.08);
    EXPECT_NEAR(pixel(out, 40, 100)[0], 1, 1e-6);          // outside the rectangle
}

TEST(CensorRegion, MaskPreviewIsARedVeilOnlyWhereTheMaskIsWhite) {
    Image mask = ops::solid(RectF{0, 0, 10, 10}, Rgba(0, 0, 0, 1));
    ops::overInPlace(mask, ops::solid(RectF{0, 0, 5, 10}, Rgba(1, 1, 1, 1)));
    const Image tint = grading::maskPreviewTint(mask, QSizeF(10, 10));
    const Rgba on = pixel(tint, 2, 5), off = pixel(tint, 7, 5);
    EXPECT_NEAR(on[3], 0.38, 1e-6);
    EXPECT_NEAR(on[0], 0.38, 1e-6);
    EXPECT_NEAR(on[1], 0.15 * 0.38, 1e-6);
    EXPECT_NEAR(off[3], 0, 1e-6);
}

// Cutting a mask out of a layer in place gives, pixel for pixel, the layer
// blended with the mask against nothing, wherever both cover the area; the
// rest of the layer is left alone.
TEST(MaskCut, InPlaceCutEqualsTheMaskBlendInsideTheLayerAndTheArea) {
    struct Case {
        const char* what;
        RectF layer, mask, area;
    };
    const Case cases[] = {
        {"all the same", {0, 0, 24, 16}, {0, 0, 24, 16}, {0, 0, 24, 16}},
        {"mask covers part of the layer", {0, 0, 24, 16}, {5, 3, 10, 7}, {0, 0, 24, 16}},
        {"layer reaches past the area", {-6, -4, 36, 26}, {0, 0, 24, 16}, {0, 0, 24, 16}},
        {"layer inside the area, mask off centre", {4, 2, 12, 9}, {8, -3, 30, 10}, {0, 0, 24, 16}},
        {"layer off the area", {30, 0, 5, 5}, {0, 0, 24, 16}, {0, 0, 24, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image layer = sparseLayer(c.layer);
        Image mask = gradedMask(c.mask);

        const Image want = ops::blendWithMask(Image{}, layer, mask, c.area);
        const Image before = Image{layer.pixels.clone(), layer.extent};
        Image got = layer;
        ops::cutByMaskInPlace(got, mask, c.area);
        ASSERT_EQ(got.extent, c.layer);
        for (int j = 0; j < got.pixels.rows; ++j)
            for (int i = 0; i < got.pixels.cols; ++i) {
                const int X = int(c.layer.x) + i, Y = int(c.layer.maxY()) - 1 - j;
                const Rgba g = got.pixels.ptr<Rgba>(j)[i];
                Rgba w = before.pixels.ptr<Rgba>(j)[i];
                if (X >= c.area.x && X < c.area.maxX() && Y >= c.area.y && Y < c.area.maxY())
                    w = pixel(want, X, Y);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(g[k], w[k]) << "pixel (" << X << ", " << Y << ") component " << k;
            }
        // The layer handed in shared its pixels; it keeps them unchanged.
        for (int j = 0; j < layer.pixels.rows; ++j)
            for (int i = 0; i < layer.pixels.cols; ++i)
                for (int k = 0; k < 4; ++k) ASSERT_EQ(layer.pixels.ptr<Rgba>(j)[i][k], before.pixels.ptr<Rgba>(j)[i][k]);
    }
}

// Laying a layer over the canvas with a mask cut out of it in the same pass
// gives, bit for bit, the cut made on a copy followed by the plain over; the
// layer itself (which may be the drawn-letters cache's) is left alone.
TEST(MaskCut, CutWhileLayingOverEqualsCuttingACopyThenLayingItOver) {
    struct Case {
        const char* what;
        RectF layer, mask;
    };
    const Case cases[] = {
        {"all the same", {0, 0, 24, 16}, {0, 0, 24, 16}},
        {"mask covers part of the layer", {0, 0, 24, 16}, {5, 3, 10, 7}},
        {"layer reaches past the canvas", {-6, -4, 36, 26}, {0, 0, 24, 16}},
        {"layer inside, mask off centre", {4, 2, 12, 9}, {8, -3, 30, 10}},
        {"layer off the canvas", {30, 0, 5, 5}, {0, 0, 24, 16}},
        {"no mask over the layer", {2, 2, 10, 10}, {14, 0, 6, 6}},
    };
    const RectF canvasRect{0, 0, 24, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Image layer = sparseLayer(c.layer);
        Image mask = gradedMask(c.mask);
        Image canvas = ops::solid(canvasRect, Rgba(0, 0, 0, 1));
        for (int j = 0; j < canvas.pixels.rows; ++j)
            for (int i = 0; i < canvas.pixels.cols; ++i)
                canvas.pixels.ptr<Rgba>(j)[i] = Rgba(float(i) / 24, float(j) / 16, 0.5f, 1);
        const Image before = Image{layer.pixels.clone(), layer.extent};

        Image want = Image{canvas.pixels.clone(), canvas.extent};
        Image cut = Image{layer.pixels.clone(), layer.extent};
        ops::cutByMaskInPlace(cut, mask, canvasRect);
        ops::overInPlace(want, cut);
        Image got = Image{canvas.pixels.clone(), canvas.extent};
        ops::overCutInPlace(got, layer, mask);
        for (int j = 0; j < got.pixels.rows; ++j)
            for (int i = 0; i < got.pixels.cols; ++i)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(got.pixels.ptr<Rgba>(j)[i][k], want.pixels.ptr<Rgba>(j)[i][k])
                        << "pixel (" << i << ", row " << j << ") component " << k;
        for (int j = 0; j < layer.pixels.rows; ++j)
            for (int i = 0; i < layer.pixels.cols; ++i)
                for (int k = 0; k < 4; ++k) ASSERT_EQ(layer.pixels.ptr<Rgba>(j)[i][k], before.pixels.ptr<Rgba>(j)[i][k]);
    }
}

// A grey mask resampled as level and coverage gives the very pixels of the
// four-channel picture resampled the same way.
TEST(MaskCut, GreyResamplingEqualsResamplingTheGreyPicture) {
    cv::Mat grey(37, 53, CV_8UC1);
    for (int r = 0; r < grey.rows; ++r)
        for (int c = 0; c < grey.cols; ++c) grey.at<uint8_t>(r, c) = uint8_t((c * 29 + r * r * 7) % 256);
    const Image four = ops::fromGrey8(grey.ptr<uint8_t>(0), grey.cols, grey.rows);
    struct Case {
        const char* what;
        ops::Affine t;
        RectF clip;
    };
    const Case cases[] = {
        {"analysis size up to the canvas", ops::Affine::scaling(1920.0 / 53, 1080.0 / 37), {}},
        {"scaled, moved by a fraction, clipped",
         ops::Affine::scaling(3.7, 2.9).then(ops::Affine::translation(10.25, -4.5)), RectF{20, 10, 90, 60}},
        {"turned", ops::Affine::rotation(0.4).then(ops::Affine::translation(30, 5)), {}},
        {"flipped", ops::Affine::scaling(-2, 1.5).then(ops::Affine::translation(120, 0)), {}},
        {"whole pixels only", ops::Affine::translation(7, -3), RectF{0, 0, 40, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image want = ops::transformed(four, c.t, c.clip);
        const Image got = ops::transformedGrey8(grey, c.t, c.clip);
        ASSERT_EQ(got.extent, want.extent);
        ASSERT_EQ(got.pixels.size(), want.pixels.size());
        for (int j = 0; j < got.pixels.rows; ++j)
            for (int i = 0; i < got.pixels.cols; ++i)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(got.pixels.ptr<Rgba>(j)[i][k], want.pixels.ptr<Rgba>(j)[i][k])
                        << "pixel (" << i << ", row " << j << ") component " << k;
    }
}

TEST(CensorRegion, AMaskPreviewVeilOverPartOfTheCanvasHasTheWholeVeilsPixels) {
    Image mask = ops::solid(RectF{0, 0, 40, 30}, Rgba(0, 0, 0, 1));
    for (int j = 0; j < mask.pixels.rows; ++j)
        for (int i = 0; i < mask.pixels.cols; ++i) mask.pixels.ptr<Rgba>(j)[i][0] = float((i * 3 + j * 7) % 11) / 10.0f;
    const Image whole = grading::maskPreviewTint(mask, QSizeF(40, 30));
    for (const RectF& within : {RectF{5, 3, 20, 11}, RectF{30, 20, 30, 30}, RectF{0, 0, 40, 30}}) {
        const Image part = grading::maskPreviewTint(mask, QSizeF(40, 30), within);
        ASSERT_EQ(part.extent, ops::intersect(within, whole.extent));
        for (int j = 0; j < part.pixels.rows; ++j)
            for (int i = 0; i < part.pixels.cols; ++i) {
                const double x = part.extent.x + i + 0.5, y = part.extent.maxY() - j - 0.5;
                for (int k = 0; k < 4; ++k) ASSERT_EQ(part.pixels.ptr<Rgba>(j)[i][k], pixel(whole, x, y)[k]);
            }
    }
}
