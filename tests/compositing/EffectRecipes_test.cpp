// The render recipes: pixels on tiny canvases against values worked out by
// hand from the formulas, and the time behaviour of the animated ones.

#include "compositing/effects/EffectRegistry.h"
#include "compositing/effects/Filters.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <tuple>

using namespace morvane;
using Params = EffectRegistry::Params;

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Vec4f px(double r, double g, double b, double a) { return cv::Vec4f(float(r), float(g), float(b), float(a)); }

Image solid(int w, int h, cv::Vec4f c) { return Image::solid(RectF{0, 0, double(w), double(h)}, c); }

// Opaque picture with a different colour in every pixel.
Image gradient(int w, int h, RectF at = {}) {
    if (at.isEmpty()) at = RectF{0, 0, double(w), double(h)};
    Image im{Image::allocatePixels(h, w), at};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            im.pixels.at<cv::Vec4f>(r, c) =
                cv::Vec4f(float(c + 1) / (w + 1), float(r + 1) / (h + 1), float((c * 7 + r * 3) % 11) / 11, 1);
    return im;
}

double maxDiff(const Image& a, const Image& b) {
    if (a.pixels.size() != b.pixels.size()) return 1e9;
    cv::Mat d;
    cv::absdiff(a.pixels, b.pixels, d);
    double m = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &m);
    return m;
}

bool identical(const Image& a, const Image& b) { return a.extent == b.extent && maxDiff(a, b) == 0; }

Image run(const char* type, const Image& in, Params params) {
    static const EffectRegistry reg;
    return reg.apply(type)(in, params);
}

Params at(double sec, double w, double h, Params extra = {}) {
    extra["_sec"] = sec;
    extra["_t"] = 0;
    extra["_w"] = w;
    extra["_h"] = h;
    return extra;
}

// Alpha-weighted centroid in canvas coordinates.
void centroid(const Image& im, double& cx, double& cy) {
    double sx = 0, sy = 0, sa = 0;
    for (int r = 0; r < im.height(); ++r)
        for (int c = 0; c < im.width(); ++c) {
            const double a = im.pixels.at<cv::Vec4f>(r, c)[3];
            sx += a * (im.extent.x + c + 0.5);
            sy += a * (im.extent.maxY() - r - 0.5);
            sa += a;
        }
    cx = sa > 0 ? sx / sa : 0;
    cy = sa > 0 ? sy / sa : 0;
}

void expectPixel(const cv::Vec4f& got, const cv::Vec4f& want, double tol, const std::string& what) {
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], want[i], tol) << what << " component " << i;
}

}  // namespace

TEST(EffectRecipes, ColourLooksMatchTheirFormulas) {
    const double L = 0.2125 * 0.2 + 0.7154 * 0.5 + 0.0721 * 0.9;  // luma of (0.2, 0.5, 0.9)
    struct Case {
        const char* what;
        const char* type;
        Params params;
        cv::Vec4f in, want;
    };
    const Case cases[] = {
        {"exposure +1 EV doubles", "Exposure", {{"ev", 1}}, px(0.2, 0.3, 0.4, 1), px(0.4, 0.6, 0.8, 1)},
        {"exposure default", "Exposure", {}, px(0.2, 0.3, 0.4, 1),
         px(0.2 * M_SQRT2, 0.3 * M_SQRT2, 0.4 * M_SQRT2, 1)},
        {"brightness on unpremultiplied colour", "Brightness", {}, px(0.1, 0.2, 0.3, 0.5),
         px(0.15, 0.25, 0.35, 0.5)},
        {"brightness -0.2", "Brightness", {{"value", -0.2}}, px(0.3, 0.5, 0.9, 1), px(0.1, 0.3, 0.7, 1)},
        {"contrast about mid grey", "Contrast", {}, px(0.2, 0.5, 0.9, 1), px(0.14, 0.5, 0.98, 1)},
        // Colour is not clamped between effects (a float working space).
        {"contrast on half alpha", "Contrast", {{"value", 2}}, px(0.1, 0.25, 0.4, 0.5), px(-0.05, 0.25, 0.55, 0.5)},
        {"saturation 0 is luma grey", "Saturation", {{"value", 0}}, px(0.2, 0.5, 0.9, 1), px(L, L, L, 1)},
        {"saturation default", "Saturation", {}, px(0.2, 0.5, 0.9, 1),
         px(L + 1.3 * (0.2 - L), L + 1.3 * (0.5 - L), L + 1.3 * (0.9 - L), 1)},
        {"sepia full", "Sepia", {}, px(0.2, 0.5, 0.9, 1), px(0.6332, 0.564, 0.4393, 1)},
        {"sepia half", "Sepia", {{"intensity", 0.5}}, px(0.2, 0.5, 0.9, 1),
         px(0.5 * 0.2 + 0.5 * 0.6332, 0.5 * 0.5 + 0.5 * 0.564, 0.5 * 0.9 + 0.5 * 0.4393, 1)},
        {"sepia keeps colour within alpha", "Sepia", {}, px(1, 1, 1, 1), px(1, 1, 0.937, 1)},
        {"invert on unpremultiplied colour", "Invert", {}, px(0.1, 0.2, 0.3, 0.5), px(0.4, 0.3, 0.2, 0.5)},
        {"equal temperatures change nothing", "ColorTemperature", {{"temperature", 5000}, {"targetTemperature", 5000}},
         px(0.2, 0.5, 0.9, 1), px(0.2, 0.5, 0.9, 1)},
        {"fade in at half its duration", "Fade In", {{"_sec", 0.3}}, px(0.2, 0.4, 0.6, 0.8),
         px(0.2 * 0.875, 0.4 * 0.875, 0.6 * 0.875, 0.8 * 0.875)},
        {"flash at the start of its period", "Flash", {{"_sec", 0}}, px(0.2, 0.5, 0.9, 1), px(0.84, 0.9, 0.98, 1)},
        {"flash intensity above 1 acts as 1", "Flash", {{"_sec", 0}, {"intensity", 1.5}}, px(0.2, 0.5, 0.9, 1),
         px(1, 1, 1, 1)},
        {"flash a tenth into a 1 Hz period", "Flash", {{"_sec", 0.1}}, px(0, 0, 0, 1), px(0.4, 0.4, 0.4, 1)},
        {"flash over after a fifth of the period", "Flash", {{"_sec", 0.2}}, px(0.2, 0.5, 0.9, 1),
         px(0.2, 0.5, 0.9, 1)},
        {"flash at 4 Hz, a fifth of its period", "Flash", {{"_sec", 0.05}, {"frequency", 4}}, px(0.2, 0.5, 0.9, 1),
         px(0.2, 0.5, 0.9, 1)},
        {"flash intensity -1 acts as 0", "Flash", {{"_sec", 0}, {"intensity", -1}}, px(0.2, 0.5, 0.9, 1),
         px(0.2, 0.5, 0.9, 1)},
        {"flash frequency 0 acts as 0.1", "Flash", {{"_sec", 1.0}, {"frequency", 0}}, px(0, 0, 0, 1),
         px(0.4, 0.4, 0.4, 1)},
    };
    for (bool wide : {true, false}) {  // both vector paths
        fx::allowWideVectors(wide);
        for (const Case& c : cases) {
            const Image out = run(c.type, solid(9, 6, c.in), c.params);  // odd width: a lone last pixel
            EXPECT_EQ(out.extent, (RectF{0, 0, 9, 6})) << c.what;
            for (auto [x, y] : {std::pair{0.5, 0.5}, std::pair{4.5, 3.5}, std::pair{8.5, 5.5}})
                expectPixel(out.pixelAt(x, y), c.want, 2e-4, std::string(c.what) + (wide ? " (wide)" : ""));
        }
    }
    fx::allowWideVectors(true);
}

TEST(EffectRecipes, TemperatureShiftWarmsAndKeepsGreysOrdered) {
    const Image greys = [] {
        Image im{Image::allocatePixels(1, 3), RectF{0, 0, 3, 1}};
        for (int c = 0; c < 3; ++c) im.pixels.at<cv::Vec4f>(0, c) = px(0.25 * (c + 1), 0.25 * (c + 1), 0.25 * (c + 1), 1);
        return im;
    }();
    const Image out = run("ColorTemperature", greys, {});  // 6500 K seen as 5500 K
    for (int c = 0; c < 3; ++c) {
        const cv::Vec4f p = out.pixels.at<cv::Vec4f>(0, c);
        EXPECT_GT(p[0], p[2]) << "warmer: more red than blue";
        EXPECT_GT(p[1], p[2]);
        EXPECT_NEAR(p[0] / p[2], out.pixels.at<cv::Vec4f>(0, 0)[0] / out.pixels.at<cv::Vec4f>(0, 0)[2], 1e-4)
            << "a linear map: the same cast at every level";
    }
    // The other way round cools.
    const Image cool = run("ColorTemperature", greys, {{"temperature", 4000}, {"targetTemperature", 8000}});
    EXPECT_LT(cool.pixels.at<cv::Vec4f>(0, 1)[0], cool.pixels.at<cv::Vec4f>(0, 1)[2]);
}

TEST(EffectRecipes, VignetteDarkensTowardTheCornersByTheCos4Law) {
    for (bool wide : {true, false}) {
        fx::allowWideVectors(wide);
        // 9 x 6 (odd width: a lone last pixel), centre (4.5, 3), half diagonal^2
        // = (81 + 36) / 4.
        const Image in = solid(9, 6, px(0.8, 0.6, 0.4, 1));
        const Image out = run("Vignette", in, {});
        const double half2 = (81.0 + 36.0) / 4;
        // factor = cos^4 with tan^2 = d^2 / 1.5^2, d the distance over the half diagonal.
        auto factor = [&](double dx, double dy) {
            const double c2 = 1 / (1 + (dx * dx + dy * dy) / half2 / 2.25);
            return c2 * c2;
        };
        const double f = factor(4, 2.5);  // corner pixel centre (0.5, 0.5)
        expectPixel(out.pixelAt(0.5, 0.5), px(0.8 * f, 0.6 * f, 0.4 * f, 1), 1e-4, "corner");
        const double fr = factor(4, 2.5);  // the opposite corner, the row's last pixel
        expectPixel(out.pixelAt(8.5, 5.5), px(0.8 * fr, 0.6 * fr, 0.4 * fr, 1), 1e-4, "last pixel");
        const double fc = factor(0, 0.5);
        expectPixel(out.pixelAt(4.5, 3.5), px(0.8 * fc, 0.6 * fc, 0.4 * fc, 1), 1e-4, "next to the centre");
        // Intensity 2 doubles the loss and clamps at black.
        const Image strong = run("Vignette", in, {{"intensity", 2}, {"radius", 0.5}});
        EXPECT_FLOAT_EQ(strong.pixelAt(0.5, 0.5)[0], 0.f);
        EXPECT_FLOAT_EQ(strong.pixelAt(0.5, 0.5)[3], 1.f);
    }
    fx::allowWideVectors(true);
}

TEST(EffectRecipes, MirrorShowsTheLeftHalfOnTheRight) {
    for (int w : {8, 5, 2}) {
        const Image in = gradient(w, 3, RectF{10, 20, double(w), 3});
        const Image out = run("Mirror", in, {});
        ASSERT_EQ(out.extent, in.extent) << w;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < w; ++c) {
                const int src = c < (w + 1) / 2 ? c : w - 1 - c;
                EXPECT_EQ(out.pixels.at<cv::Vec4f>(r, c), in.pixels.at<cv::Vec4f>(r, src)) << w << " " << c;
            }
    }
    const Image thin = gradient(1, 4);
    EXPECT_TRUE(identical(run("Mirror", thin, {}), thin));
}

TEST(EffectRecipes, BlurMatchesAGaussianWithClampedEdges) {
    // A sharp pattern against OpenCV's exact Gaussian with repeated edges, for
    // a small radius (computed directly) and larger ones (computed reduced).
    cv::Mat pattern(96, 128, CV_32FC4);
    for (int r = 0; r < 96; ++r)
        for (int c = 0; c < 128; ++c) {
            const float v = ((r / 12 + c / 16) % 2) ? 0.9f : 0.1f;
            pattern.at<cv::Vec4f>(r, c) = cv::Vec4f(v, 1 - v, float(c) / 128, 1);
        }
    const Image in{pattern, RectF{0, 0, 128, 96}};
    for (bool wide : {true, false}) {
        fx::allowWideVectors(wide);
        for (double radius : {1.5, 6.0, 10.0, 20.0}) {
            const Image out = run("Blur", in, {{"radius", radius}});
            EXPECT_EQ(out.extent, in.extent);
            cv::Mat ref;
            cv::GaussianBlur(pattern, ref, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
            EXPECT_LT(maxDiff(out, Image{ref, in.extent}), 0.01) << radius << (wide ? " wide" : "");
        }
    }
    fx::allowWideVectors(true);
    // Clamped edges: a flat picture stays flat right up to its border.
    const Image flat = solid(64, 36, px(0.3, 0.6, 0.9, 1));
    EXPECT_LT(maxDiff(run("Blur", flat, {}), flat), 1e-5);
    EXPECT_TRUE(identical(run("Blur", in, {{"radius", 0}}), in));
}

TEST(EffectRecipes, GlowAddsABlurredCopyOverThePicture) {
    // A white square on a clear canvas: the glow spills outside the square.
    Image in = Image::transparent(RectF{0, 0, 64, 36});
    in.pixels(cv::Rect(24, 10, 16, 16)).setTo(cv::Scalar(1, 1, 1, 1));
    const Image out = run("Glow", in, {{"radius", 4}});
    EXPECT_EQ(out.extent, in.extent);
    expectPixel(out.pixelAt(32, 18), px(1, 1, 1, 1), 1e-3, "inside stays white");
    const cv::Vec4f outside = out.pixelAt(22, 18);  // 2 px left of the square
    EXPECT_GT(outside[3], 0.1f);
    EXPECT_LT(outside[3], 0.7f);
    EXPECT_FLOAT_EQ(outside[0], outside[3]) << "white glow";
    // Over a flat opaque picture the glow is the picture itself.
    const Image flat = solid(64, 36, px(0.2, 0.4, 0.6, 1));
    EXPECT_LT(maxDiff(run("Glow", flat, {}), flat), 1e-5);
    // Both vector paths agree.
    fx::allowWideVectors(false);
    const Image narrow = run("Glow", in, {{"radius", 9}});
    fx::allowWideVectors(true);
    EXPECT_LT(maxDiff(narrow, run("Glow", in, {{"radius", 9}})), 1e-5);
}

TEST(EffectRecipes, GlowIsTheScaledBlurOverThePictureOnEveryShape) {
    // The glow enlarges its reduced blur and lays it over the picture in one
    // step; it must equal doing the two apart. Odd widths and heights leave
    // partial vector steps; the deviations pick different reductions.
    struct Case { int w, h; double sigma, intensity; };
    const Case cases[] = {{67, 37, 9, 0.7}, {101, 50, 12, 0.4}, {75, 41, 20, 1.0}, {33, 19, 3, 0.7}};
    for (const Case& k : cases) {
        Image in = Image::transparent(RectF{0, 0, double(k.w), double(k.h)});
        for (int r = 0; r < k.h; ++r)
            for (int c = 0; c < k.w; ++c) {
                const float a = float((r * 3 + c * 5) % 4) / 3;  // includes clear pixels
                in.pixels.at<cv::Vec4f>(r, c) = cv::Vec4f(a * float(c) / k.w, a * float(r) / k.h, a * 0.5f, a);
            }
        for (bool wide : {false, true}) {
            fx::allowWideVectors(wide);
            const Image blurred = fx::gaussianBlurClamped(in, k.sigma);
            Image want = in.clone();
            for (int r = 0; r < k.h; ++r)
                for (int c = 0; c < k.w; ++c) {
                    const cv::Vec4f g = blurred.pixels.at<cv::Vec4f>(r, c) * float(k.intensity);
                    want.pixels.at<cv::Vec4f>(r, c) = g + in.pixels.at<cv::Vec4f>(r, c) * (1 - g[3]);
                }
            EXPECT_LT(maxDiff(fx::glowOver(in, k.sigma, k.intensity), want), 1e-5)
                << k.w << "x" << k.h << " sigma " << k.sigma << (wide ? " wide" : " narrow");
        }
        fx::allowWideVectors(true);
    }
}

TEST(EffectRecipes, SharpenSteepensEdgesOnly) {
    Image in = solid(32, 8, px(0.2, 0.2, 0.2, 1));
    in.pixels(cv::Rect(16, 0, 16, 8)).setTo(cv::Scalar(0.8, 0.8, 0.8, 1));
    const Image out = run("Sharpen", in, {});
    EXPECT_GT(out.pixelAt(16.5, 4)[0], 0.8f + 0.01f) << "overshoot on the bright side";
    EXPECT_LT(out.pixelAt(15.5, 4)[0], 0.2f - 0.01f) << "undershoot on the dark side";
    EXPECT_NEAR(out.pixelAt(2.5, 4)[0], 0.2f, 1e-5) << "flat areas untouched";
    EXPECT_NEAR(out.pixelAt(29.5, 4)[0], 0.8f, 1e-5);
    EXPECT_FLOAT_EQ(out.pixelAt(16.5, 4)[3], 1.f);
}

TEST(EffectRecipes, SharpenIsUnsharpMaskingOfLumaOnEveryVectorPath) {
    // rgb + sharpness (Y - G(Y)), G the 11-tap Gaussian of deviation 1.69 with
    // repeated edges, worked out with OpenCV on a busy picture (odd width).
    const Image in = gradient(37, 23);
    cv::Mat Y(23, 37, CV_32F);
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 37; ++c) {
            const cv::Vec4f p = in.pixels.at<cv::Vec4f>(r, c);
            Y.at<float>(r, c) = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        }
    cv::Mat G;
    cv::GaussianBlur(Y, G, cv::Size(11, 11), 1.69, 1.69, cv::BORDER_REPLICATE);
    for (bool wide : {false, true}) {
        fx::allowWideVectors(wide);
        const Image out = run("Sharpen", in, {{"value", 1.5}});
        double worst = 0;
        for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 37; ++c) {
                const float det = 1.5f * (Y.at<float>(r, c) - G.at<float>(r, c));
                const cv::Vec4f p = in.pixels.at<cv::Vec4f>(r, c), q = out.pixels.at<cv::Vec4f>(r, c);
                for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::abs(q[k] - (p[k] + det))));
                worst = std::max(worst, double(std::abs(q[3] - p[3])));
            }
        EXPECT_LT(worst, 1e-5) << (wide ? "wide" : "narrow");
    }
    fx::allowWideVectors(true);
}

TEST(EffectRecipes, SharpenHoldsOnPicturesOfEveryShape) {
    // Rows are worked in small groups and columns in vector-wide steps:
    // pictures shorter than the kernel, heights that leave a partial group,
    // widths that leave a partial step, and a single pixel.
    const std::pair<int, int> shapes[] = {{1, 1}, {9, 2}, {64, 4}, {40, 13}, {17, 5}, {3, 30}, {130, 9}};
    for (auto [w, h] : shapes) {
        Image in{Image::allocatePixels(h, w), RectF{0, 0, double(w), double(h)}};
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                in.pixels.at<cv::Vec4f>(r, c) =
                    cv::Vec4f(float((c * 13 + r * 7) % 17) / 17, float((c * 5 + r * 11) % 13) / 13,
                              float(r % 3) / 3, 0.5f + 0.5f * float(c % 2));
        cv::Mat Y(h, w, CV_32F);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const cv::Vec4f p = in.pixels.at<cv::Vec4f>(r, c);
                Y.at<float>(r, c) = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            }
        cv::Mat G;
        cv::GaussianBlur(Y, G, cv::Size(11, 11), 1.69, 1.69, cv::BORDER_REPLICATE);
        for (bool wide : {false, true}) {
            fx::allowWideVectors(wide);
            const Image out = fx::sharpenLuminance(in, 0.8);
            double worst = 0;
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c) {
                    const float det = 0.8f * (Y.at<float>(r, c) - G.at<float>(r, c));
                    const cv::Vec4f p = in.pixels.at<cv::Vec4f>(r, c), q = out.pixels.at<cv::Vec4f>(r, c);
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, double(std::abs(q[k] - (p[k] + det))));
                    worst = std::max(worst, double(std::abs(q[3] - p[3])));
                }
            EXPECT_LT(worst, 1e-5) << w << "x" << h << (wide ? " wide" : " narrow");
        }
        fx::allowWideVectors(true);
    }
}

TEST(EffectRecipes, MovesFollowTheirFormulas) {
    const double W = 128, H = 72;
    // A clip image placed off-centre on a 128 x 72 canvas.
    const Image clip = solid(32, 18, px(1, 1, 1, 1));
    double x0, y0;
    centroid(clip, x0, y0);  // (16, 9)
    const double phi0 = 0;
    const double shakeDx = 12 * (0.6 * std::sin(phi0) + 0.4 * std::sin(1.3));
    const double shakeDy = 12 * (0.6 * std::cos(0.7) + 0.4 * std::sin(2.1));
    const double t = 0.05, phi = t * 2 * kPi * 8;
    const double shakeDx2 = 12 * (0.6 * std::sin(phi) + 0.4 * std::sin(1.7 * phi + 1.3));
    const double shakeDy2 = 12 * (0.6 * std::cos(0.9 * phi + 0.7) + 0.4 * std::sin(2.3 * phi + 2.1));
    // Scale s about the canvas centre (64, 36).
    auto scaled = [&](double s, double& x, double& y) {
        x = 64 + s * (x0 - 64);
        y = 36 + s * (y0 - 36);
    };
    double zx, zy, ox, oy, sx, sy;
    scaled(0.2, zx, zy);               // Zoom In at its start
    scaled(1.8 - 0.8 * 0.875, ox, oy);  // Zoom Out halfway (P = 0.875)
    scaled(-0.3, sx, sy);              // Spin In at its start: half a turn at 30 %
    struct Case {
        const char* type;
        Params params;
        double wantX, wantY;
        double tol;  // resampled scalings place a small box only to a fraction of a pixel
    };
    const Case cases[] = {
        {"Shake", at(0, W, H), x0 + shakeDx, y0 + shakeDy, 0.02},
        {"Shake", at(t, W, H), x0 + shakeDx2, y0 + shakeDy2, 0.02},
        {"Slide Up", at(0.3, W, H), x0, y0 - 0.125 * H, 0.02},
        {"Slide Down", at(0.3, W, H), x0, y0 + 0.125 * H, 0.02},
        {"Slide Left", at(0.3, W, H), x0 + 0.125 * W, y0, 0.02},
        {"Slide Right", at(0.3, W, H), x0 - 0.125 * W, y0, 0.02},
        {"Slide Right", at(0, W, H), x0 - W, y0, 0.02},
        {"Zoom In", at(0, W, H), zx, zy, 0.25},
        {"Zoom Out", at(0.3, W, H), ox, oy, 0.25},
        {"Spin In", at(0, W, H), sx, sy, 0.25},
        {"Flip In", at(0, W, H), W - x0, y0, 0.02},  // mirrored about the canvas's vertical centre line
    };
    for (const Case& c : cases) {
        const Image out = run(c.type, clip, c.params);
        double cx, cy;
        centroid(out, cx, cy);
        EXPECT_NEAR(cx, c.wantX, c.tol) << c.type << " at " << c.params.at("_sec");
        EXPECT_NEAR(cy, c.wantY, c.tol) << c.type << " at " << c.params.at("_sec");
    }
    // Slides without canvas keys use 1920 x 1080.
    const Image far = run("Slide Up", clip, {{"_sec", 0}});
    EXPECT_NEAR(far.extent.y, -1080, 1e-9);
}

TEST(EffectRecipes, AnimationsAtRestLeaveTheClipAlone) {
    const Image in = gradient(16, 9);
    struct Case { const char* type; Params params; };
    const Case cases[] = {
        // Entry animations without "_sec" render at 1 s: done with the default duration.
        {"Slide Up", {{"_w", 16}, {"_h", 9}}}, {"Slide Down", {}}, {"Slide Left", {}}, {"Slide Right", {}},
        {"Zoom In", {}}, {"Zoom Out", {}}, {"Flip In", {}}, {"Spin In", {}}, {"Fade In", {}},
        // Periodic moves at t = 0 (sines at zero).
        {"Pulse", at(0, 16, 9)}, {"Wobble", at(0, 16, 9)},
        // The spin starts at angle 0 and scale 1, and is over after both phases.
        {"Spin Jitter", at(0, 16, 9)}, {"Spin Jitter", at(1.6, 16, 9)},
        {"Spin Jitter", at(0.35, 16, 9, {{"duration", 0.1}, {"jitter_duration", 0.05}})},
        // Strength 0 and the still moments of the disturbances.
        {"Glitch", at(0.5, 16, 9, {{"intensity", 0}})}, {"VHS", at(0.5, 16, 9, {{"intensity", -3}})},
        {"Film Grain", at(0.5, 16, 9, {{"intensity", 0}})},
        {"Zoom Blur", at(0, 16, 9, {{"amount", 0.5}, {"frequency", 0}})},
        {"Zoom Blur", at(0.375, 16, 9)},  // the pulse at its low point
    };
    for (const Case& c : cases) EXPECT_TRUE(identical(run(c.type, in, c.params), in)) << c.type;
}

TEST(EffectRecipes, SpinJitterClampsItsDurations) {
    const Image in = gradient(40, 30);
    struct Case { Params a, b; bool same; };
    const Case cases[] = {
        // A duration of 0 acts as 0.2 (still spinning at 0.1 s, jittering at 0.25 s).
        {at(0.1, 40, 30, {{"duration", 0}}), at(0.1, 40, 30, {{"duration", 0.2}}), true},
        {at(0.25, 40, 30, {{"duration", 0}}), at(0.25, 40, 30, {{"duration", 0.2}}), true},
        // A jitter duration of 0 acts as 0.1.
        {at(1.05, 40, 30, {{"jitter_duration", 0}}), at(1.05, 40, 30, {{"jitter_duration", 0.1}}), true},
        // Within one jitter pose the shake still fades.
        {at(1.01, 40, 30), at(1.06, 40, 30), false},
    };
    for (const Case& c : cases) {
        const Image a = run("Spin Jitter", in, c.a), b = run("Spin Jitter", in, c.b);
        EXPECT_FALSE(identical(a, in));
        EXPECT_EQ(identical(a, b), c.same) << c.a.at("_sec");
    }
    EXPECT_TRUE(identical(run("Spin Jitter", in, at(1.15, 40, 30, {{"jitter_duration", 0}})), in));
}

TEST(EffectRecipes, ZoomBlurSmearsAwayFromTheCentreAndPulses) {
    // Thin bright lines through the centre and near a corner.
    Image in = solid(96, 64, px(0, 0, 0, 1));
    in.pixels.col(48).setTo(cv::Scalar(1, 1, 1, 1));   // vertical line through the centre
    in.pixels.row(4).setTo(cv::Scalar(1, 1, 1, 1));    // horizontal line near the top
    const Params steady = at(0, 96, 64, {{"amount", 20}, {"frequency", 0}});
    const Image out = run("Zoom Blur", in, steady);
    EXPECT_EQ(out.extent, in.extent);
    // A radial line (through the centre) keeps its light where it lies...
    EXPECT_GT(out.pixelAt(48.5, 10)[0], 0.6f);
    // ...a line across the rays is dimmed, and its light reaches the points
    // beyond it, whose streaks toward the centre cross it.
    EXPECT_LT(out.pixelAt(20.5, 59.5)[0], 0.6f);
    EXPECT_GT(out.pixelAt(20.5, 61.5)[0], 0.02f);
    EXPECT_FLOAT_EQ(out.pixelAt(20.5, 55.5)[0], 0.f);
    // Frequency 0 keeps the full amount at every moment.
    EXPECT_TRUE(identical(run("Zoom Blur", in, at(0.3, 96, 64, {{"amount", 20}, {"frequency", 0}})), out));
    // The default pulse at t = 0 blurs with half the amount: 6.
    EXPECT_TRUE(identical(run("Zoom Blur", in, at(0, 96, 64)),
                          run("Zoom Blur", in, at(0, 96, 64, {{"amount", 6}, {"frequency", 0}}))));
    // A flat picture stays flat.
    const Image flat = solid(96, 64, px(0.5, 0.25, 0.125, 1));
    EXPECT_LT(maxDiff(run("Zoom Blur", flat, steady), flat), 1e-5);
}

TEST(EffectRecipes, ZoomBlurIsTheMeanAlongTheStreakTowardTheCentre) {
    // Against a direct evaluation of the definition: the mean of the clamped
    // picture over the segment from each point toward the centre, of length
    // amount x r / R. A picture with fast variation in both directions shows
    // any row or column taken from the wrong place.
    const int w = 400, h = 300;
    Image in{Image::allocatePixels(h, w), RectF{0, 0, double(w), double(h)}};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const float a = float(0.5 + 0.4 * std::sin(r * 0.4)), b = float(0.5 + 0.4 * std::cos(c * 0.3));
            in.pixels.at<cv::Vec4f>(r, c) = cv::Vec4f(a, b, a * b, 1);
        }
    const double amount = 20, cu = w / 2.0 - 0.5, cv = h / 2.0 - 0.5;  // centre in pixel-centre units
    const double k = amount / (0.5 * std::hypot(w, h));
    auto sampleAt = [&](double u, double v) {  // bilinear, edges clamped
        u = std::clamp(u, 0.0, w - 1.0), v = std::clamp(v, 0.0, h - 1.0);
        const int x = std::min(int(u), w - 2), y = std::min(int(v), h - 2);
        const double fx = u - x, fy = v - y;
        const cv::Vec4f p00 = in.pixels.at<cv::Vec4f>(y, x), p01 = in.pixels.at<cv::Vec4f>(y, x + 1);
        const cv::Vec4f p10 = in.pixels.at<cv::Vec4f>(y + 1, x), p11 = in.pixels.at<cv::Vec4f>(y + 1, x + 1);
        return (p00 * (1 - fx) + p01 * fx) * (1 - fy) + (p10 * (1 - fx) + p11 * fx) * fy;
    };
    const Image out = run("Zoom Blur", in, at(0, w, h, {{"amount", amount}, {"frequency", 0}}));
    double worst = 0;
    for (int r = 0; r < h; r += 3)
        for (int c = 0; c < w; c += 3) {
            cv::Vec4f sum(0, 0, 0, 0);
            constexpr int kSamples = 96;
            for (int i = 0; i < kSamples; ++i) {
                const double s = 1 - k * (i + 0.5) / kSamples;
                sum += sampleAt(cu + (c - cu) * s, cv + (r - cv) * s);
            }
            sum *= 1.f / kSamples;
            const cv::Vec4f got = out.pixels.at<cv::Vec4f>(r, c);
            for (int q = 0; q < 4; ++q) worst = std::max(worst, double(std::abs(got[q] - sum[q])));
        }
    EXPECT_LT(worst, 0.03);
}

TEST(EffectRecipes, ZoomBlurStreamedEqualsItsPassesOnWholePictures) {
    // The zoom blur keeps only a few rows of each pass at a time. Done the
    // slow way, each pass is a whole picture: (P + P scaled about the centre
    // by q) / 2 with clamped bilinear taps. Tall pictures, centres off the
    // middle and long streaks make the passes reach far, so a row dropped
    // from a pass too early shows.
    struct Case { int w, h; double cx, cy, amount; };
    const Case cases[] = {{640, 360, 320, 180, 12}, {120, 500, 30, 400, 40},
                          {333, 97, 166.5, 48.5, 7}, {64, 9, 10, 2, 100}};
    for (const Case& k : cases) {
        Image in{Image::allocatePixels(k.h, k.w), RectF{0, 0, double(k.w), double(k.h)}};
        for (int r = 0; r < k.h; ++r)
            for (int c = 0; c < k.w; ++c) {
                const float a = float(0.5 + 0.4 * std::sin(r * 0.7)), b = float(0.5 + 0.4 * std::cos(c * 0.9));
                in.pixels.at<cv::Vec4f>(r, c) = cv::Vec4f(a, b, float((r * 5 + c * 3) % 7) / 7, 1);
            }
        // 2^n copies, at most two pixels apart along the longest streak, by
        // successive squarings of the step g.
        const double R = 0.5 * std::hypot(k.w, k.h);
        const double minScale = std::max(0.05, 1 - k.amount / R);
        int n = 1;
        while (n < 6 && (1 << n) < k.amount / 2 + 1) ++n;
        const double g = std::pow(minScale, 1.0 / ((1 << n) - 1));
        Image want = in.clone();
        for (int j = 0; j < n; ++j) {
            const double q = std::pow(g, double(1 << j));
            cv::Mat scaled(k.h, k.w, CV_32FC4);
            want.resampleInto(scaled, want.extent, AffineMap{q, 0, 0, q, k.cx * (1 - q), k.cy * (1 - q)},
                              Image::Edge::clamp);
            cv::Mat next = (want.pixels + scaled) * 0.5;
            want.pixels = next;
        }
        for (bool wide : {false, true}) {
            fx::allowWideVectors(wide);
            const Image got = fx::zoomBlurClamped(in, k.cx, k.cy, k.amount);
            EXPECT_LT(maxDiff(got, want), 1e-4) << k.w << "x" << k.h << (wide ? " wide" : " narrow");
        }
        fx::allowWideVectors(true);
    }
}

TEST(EffectRecipes, ZoomBlurGivesTheSamePixelsOnEveryVectorPath) {
    // The wide-vector kernel and the portable one must agree, odd widths and
    // pulled-in edges included.
    for (auto [w, h, amount] :
         {std::tuple{97, 63, 20.0}, std::tuple{8, 6, 40.0}, std::tuple{301, 17, 3.0}, std::tuple{1203, 11, 12.0}}) {
        const Image in = gradient(w, h);
        const Params p = at(0, w, h, {{"amount", amount}, {"frequency", 0}});
        fx::allowWideVectors(false);
        const Image narrow = run("Zoom Blur", in, p);
        fx::allowWideVectors(true);
        const Image wide = run("Zoom Blur", in, p);
        EXPECT_LT(maxDiff(narrow, wide), 1e-5) << w << "x" << h;
        EXPECT_GT(maxDiff(wide, in), 1e-3) << w << "x" << h;
    }
}

TEST(EffectRecipes, GlitchSplitsChannelsOnGlitchingStepsOnly) {
    // A white bar on black; find one step that glitches and one that does not
    // at intensity 0.6 and 12 steps per second.
    Image in = solid(120, 80, px(0, 0, 0, 1));
    in.pixels.colRange(50, 70).setTo(cv::Scalar(1, 1, 1, 1));
    int glitchStep = -1, calmStep = -1;
    for (int k = 0; k < 200; ++k) {
        const bool glitches = fx::hash01(k * 127.1 + 311.7) < 0.2 + 0.6 * 0.6;
        if (glitches && glitchStep < 0) glitchStep = k;
        if (!glitches && calmStep < 0) calmStep = k;
    }
    ASSERT_GE(glitchStep, 0);
    ASSERT_GE(calmStep, 0);
    EXPECT_TRUE(identical(run("Glitch", in, at((calmStep + 0.5) / 12, 120, 80)), in));

    const Image a = run("Glitch", in, at((glitchStep + 0.2) / 12, 120, 80));
    const Image b = run("Glitch", in, at((glitchStep + 0.8) / 12, 120, 80));
    EXPECT_TRUE(identical(a, b)) << "one pattern per step";
    EXPECT_EQ(a.extent, in.extent);
    // Rows outside the torn bands: green in place, red and blue shifted
    // sideways by up to 24 * 0.6 pixels.
    int calmRows = 0, tornRows = 0;
    for (int r = 0; r < 80; ++r) {
        double g = 0, red = 0, gw = 0, rw = 0;
        for (int c = 0; c < 120; ++c) {
            const cv::Vec4f p = a.pixels.at<cv::Vec4f>(r, c);
            g += p[1] * c, gw += p[1];
            red += p[0] * c, rw += p[0];
        }
        const double gc = g / gw, rc = red / rw;
        if (std::abs(gc - 59.5) < 1e-3) {
            ++calmRows;
            EXPECT_LE(std::abs(rc - 59.5), 24 * 0.6 + 0.5);
        } else {
            ++tornRows;
        }
    }
    EXPECT_GT(calmRows, 40);
    EXPECT_GT(tornRows, 0) << "at least one band";
    EXPECT_LE(tornRows, 3 * 8 + 3) << "at most three bands of at most a tenth of the height";
}

TEST(EffectRecipes, NoiseLooksAreFixedWithinAStepAndChangeBetweenSteps) {
    const Image in = solid(64, 36, px(0.5, 0.5, 0.5, 1));
    struct Case { const char* type; double t1, t2, t3; };  // t1, t2 in one step; t3 in the next
    const Case cases[] = {{"Film Grain", 0.0, 0.04, 0.042}, {"VHS", 0.0, 0.03, 0.034}};
    for (const Case& c : cases) {
        const Image a = run(c.type, in, at(c.t1, 64, 36));
        const Image b = run(c.type, in, at(c.t2, 64, 36));
        const Image d = run(c.type, in, at(c.t3, 64, 36));
        EXPECT_EQ(a.extent, in.extent) << c.type;
        EXPECT_GT(maxDiff(a, in), 0.01) << c.type;
        EXPECT_LT(maxDiff(a, in), 0.5) << c.type;
        EXPECT_GT(maxDiff(a, d), 0.005) << c.type << " changes with the next step";
        if (std::string(c.type) == "Film Grain") {
            EXPECT_TRUE(identical(a, b)) << c.type;
        }
    }
    // Film grain's layer: grey noise at 0.14 x intensity, so no pixel moves
    // further than that from the input.
    const Image g = run("Film Grain", in, at(0, 64, 36, {{"intensity", 1}}));
    EXPECT_LE(maxDiff(g, in), 0.14 * 1.0 + 1e-6);
}

TEST(EffectRecipes, DegenerateInputsAndWildParametersNeverFail) {
    // Empty and one-pixel pictures, and parameters far outside the sliders
    // (tools may write any number): every recipe returns promptly with a
    // bounded picture.
    const Image empty;
    const Image dot = solid(1, 1, px(0.5, 0.5, 0.5, 1));
    const Image clip = gradient(16, 9);
    for (const QString& type : EffectRegistry::allTypes()) {
        const std::string n = type.toStdString();
        EXPECT_TRUE(run(n.c_str(), empty, at(0.3, 64, 36)).empty()) << n;
        EXPECT_FALSE(run(n.c_str(), dot, at(0.3, 64, 36)).empty()) << n;
        Params wild = at(0.3, 64, 36);
        for (const auto& slider : EffectRegistry::sliderTable().at(type)) wild[slider.key] = 1e6;
        const Image big = run(n.c_str(), clip, wild);
        EXPECT_LE(big.width(), 3 * 64 + 2) << n;
        EXPECT_LE(big.height(), 3 * 36 + 2) << n;
        for (const auto& slider : EffectRegistry::sliderTable().at(type)) wild[slider.key] = -1e6;
        EXPECT_LE(run(n.c_str(), clip, wild).width(), 3 * 64 + 2) << n;
    }
}

TEST(EffectRecipes, EveryTypeWithDefaultsReturnsAPictureThatChangesWhereItShould) {
    // A picture in the corner of a 64 x 36 canvas, each effect at a moment
    // where it acts.
    const Image in = gradient(40, 24, RectF{4, 6, 40, 24});
    int glitchStep = 0;
    while (!(fx::hash01(glitchStep * 127.1 + 311.7) < 0.56)) ++glitchStep;
    const QStringList keepsExtent = {"Exposure", "Brightness", "Saturation", "Contrast", "Blur", "Glow",
                                     "Vignette", "Sharpen", "Sepia", "Invert", "ColorTemperature", "Glitch",
                                     "VHS", "Flash", "Zoom Blur", "Film Grain", "Mirror", "Fade In"};
    for (const QString& type : EffectRegistry::allTypes()) {
        double t = 0.2;
        if (type == "Glitch") t = (glitchStep + 0.5) / 12;
        if (type == "Flash") t = 0.05;
        if (type == "Zoom Blur") t = 0.125;
        Params p = EffectRegistry::defaultParams(type);
        for (const auto& [k, v] : at(t, 64, 36)) p[k] = v;
        const Image out = run(type.toUtf8().constData(), in, p);
        ASSERT_FALSE(out.empty()) << type.toStdString();
        EXPECT_TRUE(out.onWholePixelGrid()) << type.toStdString();
        if (keepsExtent.contains(type)) {
            EXPECT_EQ(out.extent, in.extent) << type.toStdString();
            EXPECT_GT(maxDiff(out, in), 0.005) << type.toStdString() << " changes the pixels";
        } else {
            EXPECT_FALSE(out.extent == in.extent && maxDiff(out, in) == 0) << type.toStdString() << " moves";
        }
        // Inputs are never written.
        EXPECT_TRUE(identical(in, gradient(40, 24, RectF{4, 6, 40, 24}))) << type.toStdString();
    }
}

TEST(EffectRecipes, AskedForTheCanvasAloneEveryTypeGivesTheSamePixelsThereAndNoneBeyond) {
    // Pictures covering the 64 x 36 canvas and lying partly off it; every
    // type at moments where it moves or changes the picture.
    const double W = 64, H = 36;
    int glitchStep = 0;
    while (!(fx::hash01(glitchStep * 127.1 + 311.7) < 0.56)) ++glitchStep;
    const RectF canvas{0, 0, W, H};
    for (const Image& in : {gradient(64, 36), gradient(50, 30, RectF{30, -9, 50, 30})})
        for (const QString& type : EffectRegistry::allTypes())
            for (double t : {0.05, 0.2, 0.5, 1.1, (glitchStep + 0.5) / 12}) {
                const std::string n = type.toStdString();
                Params whole = EffectRegistry::defaultParams(type);
                for (const auto& [k, v] : at(t, W, H)) whole[k] = v;
                Params shown = whole;
                shown[EffectRegistry::canvasOnlyKey()] = 1;
                const Image a = run(n.c_str(), in, whole), b = run(n.c_str(), in, shown);
                // A picture that moved stops at the canvas's edge; the others
                // keep their place.
                if (!b.empty() && !(a.extent == in.extent)) {
                    EXPECT_EQ(b.extent.intersected(canvas), b.extent) << n << " at " << t;
                }
                double worst = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const cv::Vec4f pa = a.pixelAt(x + 0.5, y + 0.5), pb = b.pixelAt(x + 0.5, y + 0.5);
                        for (int k = 0; k < 4; ++k) worst = std::max(worst, double(std::abs(pa[k] - pb[k])));
                    }
                EXPECT_LE(worst, 1e-5) << n << " at " << t;  // the resampling's rounding
            }
}

namespace {

// The largest difference between a and b over the pixels of r (whole
// numbers), transparent where an image has none.
double worstWithin(const Image& a, const Image& b, const RectF& r) {
    double worst = 0;
    for (double y = r.y; y < r.maxY(); ++y)
        for (double x = r.x; x < r.maxX(); ++x) {
            const cv::Vec4f pa = a.pixelAt(x + 0.5, y + 0.5), pb = b.pixelAt(x + 0.5, y + 0.5);
            for (int k = 0; k < 4; ++k) worst = std::max(worst, double(std::abs(pa[k] - pb[k])));
        }
    return worst;
}

}  // namespace

TEST(EffectRecipes, AnEffectGivenOnlyTheRegionItReadsMakesTheSamePixelsWhereTheyAreNeeded) {
    // Whatever region inputRegion names for a result over `needed`, the
    // input cropped to it, told the whole extent it is a part of, gives the
    // same result there: a type that reads beyond its region, or takes its
    // shape from the part instead of the whole, fails here. The pictures are
    // large enough for the blurs' reach to leave parts of them out, and lie
    // off the pixel grid of their reduced blurs (columns and rows not
    // multiples of the reduction).
    const double W = 64, H = 36;
    const RectF canvas{0, 0, W, H};
    int parts = 0;
    for (const Image& in : {gradient(64, 36), gradient(90, 60, RectF{-13, -11, 90, 60}),
                            gradient(301, 203, RectF{-117, -83, 301, 203})})
        for (const RectF& needed : {canvas, RectF{5, 7, 20, 11}, RectF{-61, -50, 37, 29}})
            for (const QString& type : EffectRegistry::allTypes())
                for (double t : {0.05, 0.2, 0.5, 1.1}) {
                    const std::string n = type.toStdString();
                    Params p = EffectRegistry::defaultParams(type);
                    for (const auto& [k, v] : at(t, W, H)) p[k] = v;
                    if (type == "Blur" || type == "Glow") p["radius"] = t < 0.3 ? 3.0 : 17.0;
                    EffectRegistry::setWholeExtent(p, in.extent);
                    const auto region = EffectRegistry::inputRegion(type, p, needed);
                    ASSERT_TRUE(region) << n;
                    const Image part = in.cropped(*region);
                    if (part.empty() || part.extent == in.extent) continue;
                    ++parts;
                    const Image a = run(n.c_str(), in, p), b = run(n.c_str(), part, p);
                    // The moves resample from another corner (the rounding
                    // of their walk); everything else is exact.
                    const bool moves = !(EffectRegistry::outputExtent(type, p, in.extent) == in.extent);
                    EXPECT_LE(worstWithin(a, b, needed.intersected(a.extent)), moves ? 1e-5 : 0.0) << n << " at " << t;
                }
    EXPECT_GT(parts, 300);
    // The mirror's and the zoom blur's reads depend on the whole picture.
    for (const char* type : {"Mirror", "Zoom Blur"})
        EXPECT_FALSE(EffectRegistry::inputRegion(type, at(0.2, W, H), canvas)) << type;
}

TEST(EffectRecipes, AnEnlargingMoveInsideAStackMakesOnlyWhatTheRestOfTheStackReads) {
    // A move followed by others, planned as the compositor plans a stack
    // (each effect told the whole extent of its input and the region the
    // rest read of its result, the last asked for the canvas alone), against
    // the same stack with every move made whole: the canvases agree, and
    // every picture that moved stays within the region told.
    const double W = 64, H = 36;
    const RectF canvas{0, 0, W, H};
    const std::vector<std::vector<const char*>> stacks = {
        {"Spin Jitter", "Shake"},          {"Spin In", "Sepia", "Wobble"}, {"Zoom Out", "Pulse"},
        {"Spin Jitter", "Zoom In"},        {"Flip In", "Slide Left"},      {"Shake", "Fade In", "Spin Jitter"},
        {"Spin In", "Exposure", "Flash"},  {"Spin Jitter", "Blur"},        {"Wobble", "Vignette"},
        {"Spin In", "Glow", "Shake"},      {"Zoom Out", "Sharpen"},        {"Pulse", "VHS"},
        {"Spin Jitter", "Film Grain"},     {"Spin In", "Glitch"},          {"Wobble", "Mirror"},
        {"Zoom Out", "Zoom Blur"},         {"Spin Jitter", "Blur", "Wobble", "Vignette"},
        {"Zoom In", "Mirror", "Spin In", "Sharpen"},
    };
    int glitchStep = 0;
    while (!(fx::hash01(glitchStep * 127.1 + 311.7) < 0.56)) ++glitchStep;
    int told = 0;
    for (const Image& in : {gradient(64, 36), gradient(50, 30, RectF{30, -9, 50, 30})})
        for (const auto& stack : stacks)
            for (double t : {0.05, 0.2, 0.5, 1.1, (glitchStep + 0.5) / 12}) {
                std::string name;
                std::vector<QString> types;
                for (const char* type : stack) name += std::string(type) + " ", types.push_back(type);
                std::vector<Params> ps;
                for (const char* type : stack) {
                    Params p = EffectRegistry::defaultParams(type);
                    for (const auto& [k, v] : at(t, W, H)) p[k] = v;
                    ps.push_back(p);
                }
                ps.back()[EffectRegistry::canvasOnlyKey()] = 1;
                std::vector<Params> planned = ps;
                std::vector<Params*> refs;
                for (Params& p : planned) refs.push_back(&p);
                EffectRegistry::planStack(types, refs, in.extent, canvas);
                for (size_t i = 0; i + 1 < stack.size(); ++i) ASSERT_TRUE(EffectRegistry::regionRead(planned[i])) << name;
                Image a = in, b = in;
                for (size_t i = 0; i < stack.size(); ++i) {
                    a = run(stack[i], a, ps[i]);
                    const Image before = b;
                    b = run(stack[i], b, planned[i]);
                    // A picture that moved (one at rest is passed on as it is).
                    const auto r = EffectRegistry::regionRead(planned[i]);
                    if (r && !b.empty() && !(b.extent == before.extent)) {
                        EXPECT_EQ(b.extent.intersected(r->integral()), b.extent) << name << "effect " << i << " at " << t;
                        told += b.extent.w * b.extent.h < a.extent.w * a.extent.h;
                    }
                }
                EXPECT_LE(worstWithin(a, b, canvas), 1e-5) << name << "at " << t;
            }
    EXPECT_GT(told, 50);  // pictures made smaller than whole
}

TEST(EffectRecipes, LooksOverTheWholePictureKeepAnOpaquePictureOpaque) {
    // Colour looks, blurs and the disturbances darken, tint or smear the
    // picture; none may make a part of it see-through, or the lanes below
    // would show through the clip.
    const Image in = gradient(70, 40, RectF{-7, 3, 70, 40});
    const char* types[] = {"Exposure", "Brightness", "Saturation", "Contrast", "Blur",       "Glow",
                           "Vignette", "Sharpen",    "Sepia",      "Invert",   "ColorTemperature", "Glitch",
                           "VHS",      "Flash",      "Zoom Blur",  "Film Grain", "Mirror"};
    for (const char* type : types)
        for (double sec : {0.0, 0.05, 0.2, 0.7, 1.3, 2.9})
            for (double strength : {0.5, 1.0}) {
                Params p = at(sec, 64, 36, {{"intensity", strength}});
                const Image out = run(type, in, p);
                ASSERT_EQ(out.extent, in.extent) << type;
                std::vector<cv::Mat> planes;
                cv::split(out.pixels, planes);
                double lo = 0, hi = 0;
                cv::minMaxLoc(planes[3], &lo, &hi);
                EXPECT_NEAR(lo, 1.0, 1e-5) << type << " at " << sec << " strength " << strength;
                EXPECT_NEAR(hi, 1.0, 1e-5) << type << " at " << sec << " strength " << strength;
            }
}

namespace {

cv::Vec4f overPx(cv::Vec4f top, cv::Vec4f bottom) { return top + bottom * (1 - top[3]); }
cv::Vec4f clamp01(cv::Vec4f v) {
    for (int i = 0; i < 4; ++i) v[i] = std::clamp(v[i], 0.f, 1.f);
    return v;
}
// Row r of m sampled at column position u (pixel centres at whole u),
// linearly, transparent beyond the row's ends.
cv::Vec4f rowSample(const cv::Mat& m, int r, double u) {
    const int a = int(std::floor(u));
    const float f = float(u - a);
    cv::Vec4f v(0, 0, 0, 0);
    if (a >= 0 && a < m.cols) v += m.at<cv::Vec4f>(r, a) * (1 - f);
    if (a + 1 >= 0 && a + 1 < m.cols) v += m.at<cv::Vec4f>(r, a + 1) * f;
    return v;
}

// "Glitch" evaluated pixel by pixel from its definition: the red and blue
// channel images moved sideways and added to the green one, then each torn
// band cut from the current picture, moved and laid over it.
cv::Mat glitchByDefinition(const Image& in, double I, double t, double R) {
    const RectF E = in.extent;
    const int w = in.width(), h = in.height();
    const double seed = std::floor(t * R) * 127.1, shift = 24 * I;
    const double rs = shift * 2 * (fx::hash01(seed + 623.4) - 0.5), bs = shift * 2 * (fx::hash01(seed + 935.1) - 0.5);
    cv::Mat C(h, w, CV_32FC4);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            cv::Vec4f red = rowSample(in.pixels, r, c - rs), blue = rowSample(in.pixels, r, c - bs);
            cv::Vec4f green = in.pixels.at<cv::Vec4f>(r, c);
            red[1] = red[2] = 0, blue[0] = blue[1] = 0, green[0] = green[2] = 0;
            C.at<cv::Vec4f>(r, c) = clamp01(clamp01(red + green) + blue);
        }
    const int n = int(fx::hash01(seed + 1246.8) * 2.99);
    for (int i = 0; i <= n; ++i) {
        const double bandH = E.h * (0.02 + 0.08 * fx::hash01(seed + (i + 5) * 311.7));
        const double y = E.minY() + fx::hash01(seed + (i + 9) * 311.7) * (E.h - bandH);
        const double dx = shift * 6 * (fx::hash01(seed + (i + 13) * 311.7) - 0.5);
        const cv::Mat prev = C.clone();
        for (int r = 0; r < h; ++r) {
            const double yc = E.maxY() - r - 0.5;
            if (yc < y || yc >= y + bandH) continue;
            for (int c = 0; c < w; ++c) C.at<cv::Vec4f>(r, c) = overPx(rowSample(prev, r, c - dx), prev.at<cv::Vec4f>(r, c));
        }
    }
    return C;
}

// "VHS" evaluated pixel by pixel, layer by layer: washed colour, scan lines
// (black at 0.2 I, period 4 about y = 150), the noise field at 0.06 I moved
// 30 times per second, the tracking bar and the vignette (0.8 I, 1.6).
cv::Mat vhsByDefinition(const Image& in, double I, double t) {
    const RectF E = in.extent;
    const double s = 1 - 0.35 * I, k = 1 + 0.05 * I;
    const long long k30 = (long long)std::floor(30 * t);
    const long long ndx = (long long)std::fmod(k30 * 97.0, 512), ndy = (long long)std::fmod(k30 * 53.0, 512);
    const double barH = 0.05 * E.h, bar0 = E.maxY() - barH - (0.25 * t - std::floor(0.25 * t)) * (E.h - barH);
    const double R = 0.5 * std::hypot(E.w, E.h);
    cv::Mat out(in.height(), in.width(), CV_32FC4);
    for (int r = 0; r < in.height(); ++r)
        for (int c = 0; c < in.width(); ++c) {
            const double X = E.x + c + 0.5, Y = E.maxY() - r - 0.5;
            const cv::Vec4f p = in.pixels.at<cv::Vec4f>(r, c);  // opaque
            const double L = 0.2125 * p[0] + 0.7154 * p[1] + 0.0721 * p[2];
            cv::Vec4f v(0, 0, 0, 1);
            for (int q = 0; q < 3; ++q) v[q] = float(k * (L + s * (p[q] - L) - 0.5) + 0.5);
            v = overPx(cv::Vec4f(0, 0, 0, float(0.2 * I * (0.5 + 0.5 * std::cos(kPi * (Y - 150) / 2)))), v);
            const float* n = fx::noiseRow((long long)std::floor(Y) - ndy) + 4 * (((long long)std::floor(X) - ndx) & 511);
            const double na = n[3] * 0.06 * I, grey = (0.2125 * n[0] + 0.7154 * n[1] + 0.0721 * n[2]) * na;
            v = overPx(cv::Vec4f(float(grey), float(grey), float(grey), float(na)), v);
            const double cover = std::clamp(std::min(Y + 0.5, bar0 + barH) - std::max(Y - 0.5, bar0), 0.0, 1.0);
            v = overPx(cv::Vec4f(1, 1, 1, 1) * float(0.05 * I * cover), v);
            const double c2 = 1 / (1 + (std::pow(X - E.midX(), 2) + std::pow(Y - E.midY(), 2)) / (R * R * 1.6 * 1.6));
            const double f = std::max(0.0, 1 - 0.8 * I * (1 - c2 * c2));
            for (int q = 0; q < 3; ++q) v[q] *= float(f);
            out.at<cv::Vec4f>(r, c) = v;
        }
    return out;
}

// "Film Grain" evaluated pixel by pixel: the noise field moved 24 times per
// second, made grey with contrast 2, at alpha 0.14 I over the picture.
cv::Mat grainByDefinition(const Image& in, double I, double t) {
    const RectF E = in.extent;
    const double k = std::floor(24 * t);
    const long long ndx = (long long)std::fmod(131 * k, 512), ndy = (long long)std::fmod(71 * k, 512);
    cv::Mat out(in.height(), in.width(), CV_32FC4);
    for (int r = 0; r < in.height(); ++r)
        for (int c = 0; c < in.width(); ++c) {
            const double X = E.x + c + 0.5, Y = E.maxY() - r - 0.5;
            const float* n = fx::noiseRow((long long)std::floor(Y) - ndy) + 4 * (((long long)std::floor(X) - ndx) & 511);
            const double grey = (0.2125 * n[0] + 0.7154 * n[1] + 0.0721 * n[2] - 0.5) * 2 + 0.5;
            const float a = float(n[3] * 0.14 * I);
            out.at<cv::Vec4f>(r, c) = overPx(cv::Vec4f(float(grey * a), float(grey * a), float(grey * a), a), in.pixels.at<cv::Vec4f>(r, c));
        }
    return out;
}

}  // namespace

TEST(EffectRecipes, DisturbancesMatchAPixelByPixelEvaluationOfTheirDefinition) {
    // Busy opaque pictures off the canvas origin (negative x, so the noise
    // field and the bands are addressed with canvas coordinates, not rows).
    struct Case { const char* type; double intensity, sec; };
    std::vector<Case> cases;
    // Glitching steps at several intensities and both speeds.
    for (int k = 0, found = 0; k < 400 && found < 12; ++k) {
        const double I = 0.3 + 0.7 * fx::hash01(k * 3.3);
        if (fx::hash01(k * 127.1 + 311.7) < 0.2 + 0.6 * I) cases.push_back({"Glitch", I, (k + 0.3) / 12}), ++found;
    }
    for (double sec : {0.0, 0.37, 1.9, 3.3})
        for (double I : {0.25, 0.7, 1.0}) cases.push_back({"VHS", I, sec}), cases.push_back({"Film Grain", I, sec});
    // Pictures narrower and wider than the noise field's 512 columns, and the
    // wide and the portable row loops.
    for (const Image& in : {gradient(61, 47, RectF{-7, 5, 61, 47}), gradient(1100, 9, RectF{-300, 2, 1100, 9})})
        for (bool wide : {true, false}) {
            fx::allowWideVectors(wide);
            for (const Case& c : cases) {
                const Image out = run(c.type, in, at(c.sec, 64, 56, {{"intensity", c.intensity}}));
                ASSERT_EQ(out.extent, in.extent) << c.type;
                const std::string type = c.type;
                const cv::Mat want = type == "Glitch" ? glitchByDefinition(in, c.intensity, c.sec, 12)
                                     : type == "VHS"  ? vhsByDefinition(in, c.intensity, c.sec)
                                                      : grainByDefinition(in, c.intensity, c.sec);
                EXPECT_LT(maxDiff(out, Image{want, in.extent}), 1e-4)
                    << c.type << " I " << c.intensity << " at " << c.sec << " on " << in.width() << " columns"
                    << (wide ? " (wide)" : "");
            }
        }
    fx::allowWideVectors(true);
}
