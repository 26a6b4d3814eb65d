// The effect catalogue: names, sliders and defaults, the reserved keys,
// and the two helpers of the time-based recipes.

#include "compositing/effects/EffectRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

using namespace morvane;
using Params = EffectRegistry::Params;

namespace {

// allocatePixels takes rows before columns, hence h before w. Red rises along the columns, green
// along the rows, and blue steps through elevenths (column 1 of row 0 gives 7/11, column 2 gives
// 3/11), so moving the picture by a pixel in either direction changes it. Alpha is 1 throughout.
Image gradient(int w, int h) {
    Image im{Image::allocatePixels(h, w), RectF{0, 0, double(w), double(h)}};
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            im.pixels.at<cv::Vec4f>(r, c) = cv::Vec4f(float(c) / w, float(r) / h, float((c * 7 + r * 3) % 11) / 11, 1);
    return im;
}

// True only for equal extents and a largest channel difference of exactly 0, with no tolerance.
// The size check has to come first, because absdiff throws on matrices of different sizes.
bool samePicture(const Image& a, const Image& b) {
    if (!(a.extent == b.extent) || a.pixels.size() != b.pixels.size()) return false;
    cv::Mat diff;
    cv::absdiff(a.pixels, b.pixels, diff);
    double maxv = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &maxv);
    return maxv == 0;
}

}  // namespace

TEST(EffectRegistry, CatalogueNamesAreTheStoredVocabulary) {
    // Names are stored in projects and used by tools: spelling and order matter.
    const QStringList menu = {"Exposure", "Brightness", "Saturation", "Contrast", "Blur", "Glow", "Vignette",
                              "Sharpen", "Sepia", "Invert", "ColorTemperature", "Shake", "Spin Jitter", "Glitch",
                              "VHS", "Flash", "Zoom Blur", "Film Grain", "Mirror", "Pulse", "Wobble", "Slide Up",
                              "Slide Down", "Slide Left", "Slide Right", "Zoom In", "Zoom Out", "Flip In",
                              "Spin In", "Fade In"};
    EXPECT_EQ(EffectRegistry::allTypes(), menu);
    const QStringList& anim = EffectRegistry::animationTypes();
    // Shake stands at index 11 of the 30 names, which leaves 19. The ASSERT stops the test before
    // front() and back() could touch an empty list.
    ASSERT_EQ(anim.size(), 19);
    EXPECT_EQ(anim.front(), "Shake");
    EXPECT_EQ(anim.back(), "Fade In");
    // The animation grid is the tail of the menu from "Shake" on, in order.
    EXPECT_EQ(anim, menu.mid(menu.indexOf("Shake")));

    const auto& table = EffectRegistry::sliderTable();
    EXPECT_EQ(table.size(), 30u);
    size_t total = 0;
    for (const auto& [type, list] : table) {
        EXPECT_TRUE(menu.contains(type)) << type.toStdString();
        total += list.size();
        // The set is new for each effect: a key may recur across effects, as intensity does in
        // Glow and Spin Jitter, but not within one.
        std::set<QString> keys;
        for (const auto& s : list) {
            EXPECT_TRUE(keys.insert(s.key).second) << "duplicate key " << s.key.toStdString();
            EXPECT_LE(s.rangeMin, s.defaultValue) << type.toStdString() << " " << s.key.toStdString();
            EXPECT_GE(s.rangeMax, s.defaultValue) << type.toStdString() << " " << s.key.toStdString();
            // Keys with a leading underscore are written at render time over the stored ones, so a
            // slider of that kind would lose its value.
            EXPECT_FALSE(s.key.startsWith('_')) << "reserved keys are not sliders";
        }
    }
    EXPECT_EQ(total, 39u);
    // at() throws for an absent key, so these lines also require that effects without sliders
    // still have an entry.
    EXPECT_TRUE(table.at("Invert").empty());
    EXPECT_TRUE(table.at("Mirror").empty());
    const auto& wobble = table.at("Wobble");
    ASSERT_EQ(wobble.size(), 2u);
    EXPECT_EQ(wobble[0].label, QString::fromUtf8("Angle (°)"));
    EXPECT_EQ(table.at("ColorTemperature")[0], (EffectRegistry::ParamSpec{"temperature", "Temp (K)", 2000, 10000,
                                                                          6500, "%.0f"}));
}

TEST(EffectRegistry, LookupIsExactAndEveryMenuNameRenders) {
    const EffectRegistry reg;
    struct Case { const char* name; bool present; };
    const Case cases[] = {{"Blur", true}, {"blur", false}, {" Blur", false}, {"Blur ", false},
                          {"", false},    {"Zoom Blur", true}, {"ZoomBlur", false}, {"Fade In", true}};
    for (const Case& c : cases) EXPECT_EQ(reg.apply(c.name) != nullptr, c.present) << c.name;
    for (const QString& t : EffectRegistry::allTypes()) EXPECT_NE(reg.apply(t), nullptr) << t.toStdString();
    // Copies share the one table.
    const EffectRegistry copy = reg;
    EXPECT_EQ(copy.apply("Glow"), reg.apply("Glow"));
}

TEST(EffectRegistry, DefaultParamsFollowTheSpecs) {
    struct Case { const char* type; Params want; };
    const Case cases[] = {
        {"Spin Jitter", {{"duration", 1.0}, {"jitter_duration", 0.6}, {"intensity", 16}}},
        {"Glow", {{"radius", 12}, {"intensity", 0.7}}},
        {"Zoom Blur", {{"amount", 12}, {"frequency", 2}}},
        {"Fade In", {{"duration", 0.6}}},
        {"Invert", {}},
        {"Mirror", {}},
        {"Nope", {}},
        {"blur", {}},
    };
    // An unknown name yields an empty map and no error, just as Invert and Mirror do, so an empty
    // result cannot tell the two cases apart.
    for (const Case& c : cases) EXPECT_EQ(EffectRegistry::defaultParams(c.type), c.want) << c.type;
}

TEST(EffectRegistry, EmptyParamsRenderLikeTheDefaults) {
    // Every recipe's fallback for a missing key must equal its slider default.
    const EffectRegistry reg;
    const Image in = gradient(48, 27);
    for (const QString& type : EffectRegistry::allTypes()) {
        // With the default durations, 0.13 and 0.45 fall inside the 0.6 second intros, and 1.3 is
        // past them but within the jitter that follows Spin Jitter's one-second spin.
        for (double sec : {0.0, 0.13, 0.45, 1.3}) {
            const Params reserved = {{"_sec", sec}, {"_t", sec / 4}, {"_w", 48}, {"_h", 27}};
            Params defaults = EffectRegistry::defaultParams(type);
            for (const auto& [k, v] : reserved) defaults[k] = v;
            const Image a = reg.apply(type)(in, reserved);
            const Image b = reg.apply(type)(in, defaults);
            EXPECT_TRUE(samePicture(a, b)) << type.toStdString() << " at " << sec;
        }
    }
}

TEST(EffectRegistry, RenderWritesTheReservedKeysOverTheEntrysOwn) {
    const EffectRegistry reg;
    const Image in = Image::solid(RectF{0, 0, 4, 4}, cv::Vec4f(0, 0, 0, 1));
    // A stored "_sec" of 0.5 would be outside the flash; the compositor's 0 is
    // inside it.
    Effect flash = Effect::make("Flash", true, {{"_sec", 0.5}, {"intensity", 1.0}});
    // Frame 10 of a clip that starts at 10 gives _sec 0, which must win over the stored 0.5 for
    // the black input to come out white.
    const Params reserved = EffectRegistry::reservedParams(10, 10, 100, 30, 4, 4);
    const auto out = reg.render(flash, in, reserved);
    ASSERT_TRUE(out.has_value());
    EXPECT_FLOAT_EQ(out->pixelAt(1, 1)[0], 1.f);

    flash.enabled = false;
    // A disabled entry and an unknown name both give an empty optional, not a copy of the input,
    // so callers must test the result.
    EXPECT_FALSE(reg.render(flash, in, reserved).has_value());
    EXPECT_FALSE(reg.render(Effect::make("flash", true), in, reserved).has_value());
}

TEST(EffectRegistry, ReservedParamsCountTimelineTime) {
    struct Case { long long frame, start, duration; double fps; double sec, t; };
    const Case cases[] = {
        {40, 10, 60, 30, 1.0, 0.5},
        {40, 10, 60, 0, 1.0, 0.5},     // no frame rate: 30 is used
        {40, 10, 60, -5, 1.0, 0.5},
        {10, 10, 0, 24, 0.0, 0.0},     // a clip shorter than a frame has t = 0
        {70, 10, 120, 60, 1.0, 0.5},
    };
    // _sec is (frame - start) / fps and _t is (frame - start) / duration: frame 70 from start 10
    // at 60 fps gives 60 / 60 = 1 second and 60 / 120 = 0.5.
    for (const Case& c : cases) {
        const Params p = EffectRegistry::reservedParams(c.frame, c.start, c.duration, c.fps, 1280, 720);
        EXPECT_DOUBLE_EQ(p.at("_sec"), c.sec);
        EXPECT_DOUBLE_EQ(p.at("_t"), c.t);
        EXPECT_DOUBLE_EQ(p.at("_w"), 1280);
        EXPECT_DOUBLE_EQ(p.at("_h"), 720);
    }
}

TEST(EffectRegistry, IntroProgressEasesOutOverTheDuration) {
    struct Case { Params params; double want; };
    const Case cases[] = {
        {{}, 1.0},                                    // no time: at rest
        {{{"_sec", 0.3}}, 1 - 0.125},                 // default duration 0.6: u = 0.5
        {{{"_sec", 0.0}}, 0.0},
        {{{"_sec", -2.0}}, 0.0},
        {{{"_sec", 0.6}}, 1.0},
        {{{"_sec", 9.0}}, 1.0},
        {{{"_sec", 0.01}, {"duration", 0}}, 1 - std::pow(1 - 0.2, 3)},  // duration at least 0.05
        {{{"_sec", 0.5}, {"duration", 2}}, 1 - std::pow(0.75, 3)},
    };
    // Progress is 1 - (1 - u)^3 with u = _sec / duration held to 0..1. For _sec 0.01 and duration
    // 0, the duration is raised to 0.05, so u = 0.2 and the result is 1 - 0.512 = 0.488.
    for (const Case& c : cases) EXPECT_NEAR(EffectRegistry::introProgress(c.params), c.want, 1e-12);
}

TEST(EffectRegistry, CenteredPivotsAtTheCanvasCentre) {
    struct Case {
        Params params;
        double angle, sx, sy;
        double px, py, wantX, wantY;
    };
    const double q = 1.5707963267948966;
    const Case cases[] = {
        {{}, 0, 2, 2, 960, 540, 960, 540},                       // default 1920 x 1080 centre is fixed
        {{}, 0, 2, 2, 970, 540, 980, 540},
        {{{"_w", 1080}, {"_h", 1920}}, 0, 3, 3, 540, 960, 540, 960},
        {{{"_w", 1080}, {"_h", 1920}}, 0, 3, 3, 541, 960, 543, 960},
        {{}, q, 1, 1, 1060, 540, 960, 640},                      // counter-clockwise in y-up space
        {{{"_w", 100}, {"_h", 100}}, q, 2, 1, 60, 50, 50, 70},   // scaled first, then turned
        {{{"_w", 100}, {"_h", 100}}, 0, -1, 1, 0, 0, 100, 0},    // mirrored about the centre line
    };
    for (const Case& c : cases) {
        double x, y;
        // In the 100 x 100 quarter-turn row, (60, 50) lies 10 right of the centre; scaling makes
        // that 20 and the turn points it up, giving (50, 70). Turning first would give (50, 60),
        // so this row pins the order.
        EffectRegistry::centeredMap(c.params, c.angle, c.sx, c.sy).map(c.px, c.py, x, y);
        EXPECT_NEAR(x, c.wantX, 1e-9);
        EXPECT_NEAR(y, c.wantY, 1e-9);
    }
    // A clip image in the corner of the canvas swings around the canvas centre.
    const Image corner = Image::solid(RectF{0, 0, 10, 10}, cv::Vec4f(1, 1, 1, 1));
    // The square's centre is 45 units from the canvas centre on each axis; halving that puts it at
    // 50 - 22.5 = 27.5.
    const Image out = EffectRegistry::centered(corner, {{"_w", 100}, {"_h", 100}}, 0, 0.5, 0.5);
    EXPECT_NEAR(out.extent.midX(), 27.5, 1.0);
    EXPECT_NEAR(out.extent.midY(), 27.5, 1.0);
    // The identity leaves the very same image.
    const Image same = EffectRegistry::centered(corner, {}, 0, 1, 1);
    // Compares buffer addresses, not values: an identity map must neither copy nor resample.
    EXPECT_EQ(same.pixels.data, corner.pixels.data);
}

TEST(EffectRegistry, RenderFunctionsGiveTheSamePixelsFromManyThreadsAtOnce) {
    // Render threads call the recipes concurrently: no recipe may keep state
    // between calls or race on its statics (noise field, tables, buffer pool).
    const EffectRegistry reg;
    const Image in = gradient(96, 54);
    const QStringList& types = EffectRegistry::allTypes();
    // Each effect gets its own time, from 0.05 to 2.08 seconds, and the same one in every thread,
    // so the expected image can be found by index.
    auto paramsFor = [](int i) {
        const double t = 0.05 + 0.07 * i;
        return Params{{"_sec", t}, {"_t", 0}, {"_w", 96}, {"_h", 54}};
    };
    std::vector<Image> expected;
    for (int i = 0; i < types.size(); ++i) expected.push_back(reg.apply(types[i])(in, paramsFor(i)));
    // One counter per thread, so the increments need no lock, and the gtest checks can run on the
    // main thread after the joins.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round)
                for (int k = 0; k < types.size(); ++k) {
                    // Thread t starts 5 effects further on (thread 3 at index 15), so different
                    // recipes overlap in time while each thread still covers the whole list in a
                    // round.
                    const int i = (k + t * 5) % int(types.size());
                    if (!samePicture(reg.apply(types[i])(in, paramsFor(i)), expected[size_t(i)])) ++mismatches[size_t(t)];
                }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}
