// Colour grading: the tone curve through its five points and the colour
// wheels' lift and gain.

#include "compositing/compositor/Grading.h"
#include "compositing/compositor/ImageOps.h"

#include <gtest/gtest.h>

using namespace morvane;
using ops::Rgba;

namespace {
Image grey(double v, double a = 1) { return ops::solid(RectF{0, 0, 3, 3}, ops::premultiplied(v, v, v, a)); }
// One pixel stands for the whole picture because grey() fills it evenly. The value stays
// premultiplied, so a caller has to divide by alpha when alpha is below 1.
Rgba first(const Image& im) { return im.pixels.at<Rgba>(0, 0); }
}  // namespace

TEST(GradeColor, NeutralClipReturnsThePictureItself) {
    const Image in = grey(0.3);
    const Image out = grading::applyColorGrading(in, Clip{});
    // Equal addresses ask for more than equal values: a copy holding the same pixels would fail
    // here.
    EXPECT_EQ(out.pixels.data, in.pixels.data) << "no pass over the pixels";
}

// Shadows add, highlights multiply and midtones do half of each. With shadowsX at 1, red becomes
// 0.5 + 0.25 and blue 0.5 - 0.125; with highlightsY at -1, green becomes 0.4 * 0.75 and blue 0.4 *
// 1.125.
TEST(GradeColor, WheelsLiftAndGainByTheirTable) {
    struct Case {
        const char* name;
        std::function<void(Clip&)> edit;
        double in;
        double r, g, b;
    } cases[] = {
        {"shadowsX 1 lifts red, lowers blue", [](Clip& c) { c.shadowsX = 1; }, 0.5, 0.75, 0.5, 0.375},
        {"shadowsY 1 lifts green", [](Clip& c) { c.shadowsY = 1; }, 0.5, 0.5, 0.75, 0.375},
        {"highlightsY -1 scales green and blue", [](Clip& c) { c.highlightsY = -1; }, 0.4, 0.4, 0.3, 0.45},
        {"midtonesX 1 acts half on lift and gain", [](Clip& c) { c.midtonesX = 1; }, 0.4, 0.125 + 1.125 * 0.4, 0.4,
         -0.0625 + 0.9375 * 0.4},
    };
    for (const Case& c : cases) {
        Clip clip;
        c.edit(clip);
        const Rgba p = first(grading::applyColorGrading(grey(c.in), clip));
        EXPECT_NEAR(p[0], c.r, 1e-5) << c.name;
        EXPECT_NEAR(p[1], c.g, 1e-5) << c.name;
        EXPECT_NEAR(p[2], c.b, 1e-5) << c.name;
    }
}

TEST(GradeColor, ToneCurvePassesThroughItsPointsAndWorksOnUnpremultipliedColour) {
    Clip clip;
    clip.curve0 = 0.1;
    clip.curve1 = 0.2;
    clip.curve2 = 0.7;
    clip.curve3 = 0.8;
    clip.curve4 = 0.9;
    const double points[5][2] = {{0, 0.1}, {0.25, 0.2}, {0.5, 0.7}, {0.75, 0.8}, {1, 0.9}};
    for (const auto& p : points) {
        EXPECT_NEAR(first(grading::applyColorGrading(grey(p[0]), clip))[0], p[1], 1e-5) << p[0];
        // Half transparent: the curve applies to the colour, alpha stays.
        const Rgba half = first(grading::applyColorGrading(grey(p[0], 0.5), clip));
        EXPECT_NEAR(half[3], 0.5, 1e-6);
        // At input 0.25 and alpha 0.5 the stored red is 0.125 and has to come out as 0.1, which is
        // 0.2 * 0.5. Running the curve on the stored 0.125 would read it at the wrong place.
        if (p[0] > 0) EXPECT_NEAR(half[0] / half[3], p[1], 1e-5) << p[0];
    }
    // Monotone points give a curve between its neighbours in each span.
    const double mid = first(grading::applyColorGrading(grey(0.625), clip))[0];
    // 0.625 lies midway between the inputs 0.5 and 0.75, so an interpolation that overshoots there
    // leaves these bounds.
    EXPECT_GT(mid, 0.7);
    EXPECT_LT(mid, 0.8);
}

TEST(GradeColor, TintIsAppliedBeforeTheCurve) {
    Clip clip;
    clip.tintR = 0.5;
    clip.curve2 = 0.9;  // 0.5 -> 0.9
    // White separates the two orders: curving first would leave red at 1 and the tint would then
    // give 0.5, not 0.9.
    const Rgba p = first(grading::applyTintAndGrading(grey(1), clip));
    EXPECT_NEAR(p[0], 0.9, 1e-5) << "tinted red 0.5 then curved";
    EXPECT_NEAR(p[1], 1, 1e-5);
}
