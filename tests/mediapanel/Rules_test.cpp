// The media panel's rules as tables: the tab strip, search, duration labels,
// the mosaic and patch shapes, and the animation card's poses.
#include <gtest/gtest.h>

#include <cmath>

#include "compositing/effects/EffectRegistry.h"
#include "mediapanel/AnimationGlyph.h"
#include "mediapanel/MediaPanelRules.h"
#include "ui/theme/Icons.h"

using namespace morvane;

// The table is in strip order and is compared by index, so moving a tab fails here just like
// renaming one.
TEST(MediaPanelRules, TabStripInOrderWithTooltipsHintsAndDrawnSymbols) {
    struct Case {
        MediaTab tab;
        const char* raw;
        const char* tooltip;
        const char* hint;
    } cases[] = {
        {MediaTab::media, "media", "Media", "Drop files here or click + to import"},
        {MediaTab::audio, "audio", "Audio", "Drop audio files here (.mp3, .wav, .m4a…)"},
        {MediaTab::text, "text", "Text", ""},
        {MediaTab::effects, "effects", "Effects", ""},
        {MediaTab::shapes, "shapes", "Shapes", ""},
        {MediaTab::blur, "blur", "Blur", ""},
    };
    // Must hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(mediaTabs().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(mediaTabs()[i].tab, c.tab) << c.raw;
        EXPECT_EQ(mediaTabs()[i].rawValue, c.raw);
        EXPECT_EQ(mediaTabTooltip(c.tab), c.tooltip);
        // Only the first two tabs have a hint. The other four expect an empty string.
        EXPECT_EQ(mediaTabInfo(c.tab).emptyHint, QString::fromUtf8(c.hint)) << c.raw;
        // A symbol name is just a string, so this catches one for which there is no icon.
        EXPECT_TRUE(Icons::has(mediaTabInfo(c.tab).symbol)) << mediaTabInfo(c.tab).symbol.toStdString();
    }
}

// Blanks are cut from the ends of the query only, and what remains must occur in the name as
// typed. So " mp4 " finds Interview.mp4, while "slideleft" and the double blank in "lower  third"
// find nothing. A blank query shows everything.
TEST(MediaPanelRules, SearchIgnoresCaseAndSurroundingBlanks) {
    struct Case {
        const char* name;
        const char* query;
        bool shown;
    } cases[] = {
        {"Interview.mp4", "", true},          {"Interview.mp4", "   ", true},    {"Interview.mp4", "view", true},
        {"Interview.mp4", "INTER", true},     {"Interview.mp4", " mp4 ", true},  {"Interview.mp4", "wav", false},
        {"Slide Left", "slide l", true},      {"Slide Left", "slideleft", false}, {"Mosaic Oval", "oval", true},
        {"Lower Third", "lower  third", false},
    };
    for (const auto& c : cases) EXPECT_EQ(matchesSearch(c.name, c.query), c.shown) << c.name << " / " << c.query;
}

TEST(MediaPanelRules, AnEmptyGridSaysWhetherTheLibraryIsEmptyOrNothingMatches) {
    const QString media = "Drop files here or click + to import";
    const QString audio = QString::fromUtf8("Drop audio files here (.mp3, .wav, .m4a…)");
    // Longer than the message allows: the last row expects 40 of the 50 characters, followed by an
    // ellipsis.
    const QString long50 = QString(50, QChar('x'));
    struct Case {
        MediaTab tab;
        // Decides the text together with the query. Without items, or with a blank query, the
        // tab's import hint is shown; only items plus a real query give the "matches" message,
        // which quotes the query without its outer blanks.
        bool hasItems;
        QString query, text, symbol;
    } cases[] = {
        {MediaTab::media, false, "", media, "square.and.arrow.down"},
        {MediaTab::media, false, "beach", media, "square.and.arrow.down"},
        {MediaTab::media, true, "", media, "square.and.arrow.down"},
        {MediaTab::media, true, "   ", media, "square.and.arrow.down"},
        {MediaTab::media, true, " beach ", QString::fromUtf8("No media matches “beach”"), "magnifyingglass"},
        {MediaTab::audio, false, "drum", audio, "square.and.arrow.down"},
        {MediaTab::audio, true, "drum", QString::fromUtf8("No audio matches “drum”"), "magnifyingglass"},
        {MediaTab::media, true, long50, QString::fromUtf8("No media matches “") + QString(40, QChar('x')) +
                                            QString::fromUtf8("…”"), "magnifyingglass"},
    };
    for (const Case& c : cases) {
        const EmptyGridText shown = emptyGridText(c.tab, c.hasItems, c.query);
        EXPECT_EQ(shown.text, c.text) << c.query.toStdString();
        EXPECT_EQ(shown.symbol, c.symbol) << c.query.toStdString();
        // Both possible symbols must exist as icons, or the empty grid would have a text without a
        // picture.
        EXPECT_TRUE(Icons::has(shown.symbol));
    }
}

// A length comes either from probing the file or from frames divided by the timeline's rate. The
// rows fix which source wins and how the result is rounded.
TEST(MediaPanelRules, DurationLabelsShowTheFilesOwnLength) {
    using K = MediaAsset::Kind;
    struct Case {
        const char* what;
        K kind;
        int64_t frames;
        // Length in seconds, if known. For video and audio it wins over the frames: 300 frames at
        // 60 would give 5 s, but the probed 10.0 prints 00:10. Stills do not use it, and neither
        // is a negative value used.
        std::optional<double> probed;
        // The timeline's rate, used for the fallback: 3000 frames at 25 are 120 s, so 02:00. A
        // rate of 0 is raised to 1, which turns 90 frames into 90 s and 01:30.
        double fps;
        const char* label;
    } cases[] = {
        {"450 frames at 30", K::video, 450, std::nullopt, 30, "00:15"},
        {"3,599 frames: 119.97 s cut to 119", K::video, 3599, std::nullopt, 30, "01:59"},
        {"5,430 frames", K::video, 5430, std::nullopt, 30, "03:01"},
        {"a 10 s file in a 60 fps timeline", K::video, 600, 10.0, 60, "00:10"},
        {"a 10 s file imported at 30, timeline now 60", K::video, 300, 10.0, 60, "00:10"},
        {"probed length wins over frames", K::audio, 9000, 61.9, 30, "01:01"},
        {"unprobed sound falls back to frames", K::audio, 3000, std::nullopt, 25, "02:00"},
        {"a still at 30 fps: 150 frames", K::image, 150, std::nullopt, 30, "00:05"},
        {"a still at 60 fps: 150 frames", K::image, 150, std::nullopt, 60, "00:02"},
        {"a still ignores any probe", K::image, 150, 0.04, 30, "00:05"},
        {"100 minutes print three digits", K::video, 180000, std::nullopt, 30, "100:00"},
        {"rate below 1 counts as 1", K::image, 90, std::nullopt, 0, "01:30"},
        {"nothing", K::video, 0, std::nullopt, 30, "00:00"},
        {"negative probe ignored", K::video, 60, -5.0, 30, "00:02"},
    };
    for (const auto& c : cases) {
        MediaAsset a;
        a.kind = c.kind;
        a.durationFrames = c.frames;
        // Two steps in one: assetSeconds chooses the source, then durationLabel cuts to whole
        // seconds. A still of 150 frames at 60 gives 2.5 s and prints 00:02.
        EXPECT_EQ(durationLabel(assetSeconds(a, c.probed, c.fps)), c.label) << c.what;
    }
    // Values that are no length at all print as zero, so the label stays readable for whatever it
    // is given.
    EXPECT_EQ(durationLabel(std::nan("")), "00:00");
    EXPECT_EQ(durationLabel(-3), "00:00");
}

// The levels follow a fixed pattern, so the patch looks the same each time it is drawn.
TEST(MediaPanelRules, MosaicLevelsRunFromPointTwoToPointSixEight) {
    struct Case {
        int row, column;
        // The rows fit 0.2 + 0.6 * (n % 5) / 5 with n = 7 * row + 13 * column. Row 2, column 3
        // gives n = 53, remainder 3 and level 0.56. The largest remainder is 4, which gives the
        // upper limit of 0.68.
        double level;
    } cases[] = {
        {0, 0, 0.2}, {0, 1, 0.56}, {1, 0, 0.44}, {1, 1, 0.2}, {2, 3, 0.2 + 0.6 * (53 % 5) / 5.0}, {6, 9, 0.2 + 0.6 * (159 % 5) / 5.0},
    };
    // The levels are computed fractions, so they are compared with a tiny tolerance instead of
    // exactly.
    for (const auto& c : cases) EXPECT_NEAR(mosaicLevel(c.row, c.column), c.level, 1e-12) << c.row << "," << c.column;
    // The patch's grid: 7 rows by 10 columns; no square outside 0.2...0.68.
    const MosaicGrid g = mosaicGrid(56, 36);
    EXPECT_EQ(g.rows, 7);
    EXPECT_EQ(g.columns, 10);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.columns; ++c) {
            EXPECT_GE(mosaicLevel(r, c), 0.2 - 1e-12);
            EXPECT_LE(mosaicLevel(r, c), 0.68 + 1e-12);
        }
    // With one side at zero there are no rows, even though the other side is 36, so a loop over
    // the grid does nothing.
    EXPECT_EQ(mosaicGrid(0, 36).rows, 0);
}

// Each style comes twice, first as a rectangle and then as an ellipse, and the order counts
// because the presets are compared by index.
TEST(MediaPanelRules, CensorPresetsAndTheirPatchCorners) {
    struct Case {
        BlurRegionStyle style;
        const char* shape;
        const char* name;
        // Depends on the shape only. The ellipse's 18 is half of the 36 used for the patch's grid
        // above, the rectangle's 4 just softens the corners.
        double radius;
    } cases[] = {
        {BlurRegionStyle::blur, "rect", "Blur", 4},          {BlurRegionStyle::blur, "ellipse", "Blur Oval", 18},
        {BlurRegionStyle::pixelate, "rect", "Mosaic", 4},    {BlurRegionStyle::pixelate, "ellipse", "Mosaic Oval", 18},
        {BlurRegionStyle::black, "rect", "Black Box", 4},    {BlurRegionStyle::black, "ellipse", "Black Oval", 18},
    };
    ASSERT_EQ(blurPresets().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(blurPresets()[i].style, cases[i].style) << cases[i].name;
        EXPECT_EQ(blurPresets()[i].shape, cases[i].shape);
        EXPECT_EQ(blurPresets()[i].name, cases[i].name);
        EXPECT_EQ(blurPatchCornerRadius(blurPresets()[i].shape), cases[i].radius) << cases[i].name;
    }
}

// The tooltip uses the sticker's display name, which can differ from the enum's: roundedSquare
// reads "Rounded" and arrowRight reads "Arrow".
TEST(MediaPanelRules, ShapeTilesNamesGlyphsAndTooltips) {
    struct Case {
        ShapePreset shape;
        const char* symbol;
        const char* tooltip;
    } cases[] = {
        {ShapePreset::square, "square.fill", "Add a Square sticker at the playhead"},
        {ShapePreset::roundedSquare, "app.fill", "Add a Rounded sticker at the playhead"},
        {ShapePreset::circle, "circle.fill", "Add a Circle sticker at the playhead"},
        {ShapePreset::ring, "circle", "Add a Ring sticker at the playhead"},
        {ShapePreset::triangle, "triangle.fill", "Add a Triangle sticker at the playhead"},
        {ShapePreset::star, "star.fill", "Add a Star sticker at the playhead"},
        {ShapePreset::heart, "heart.fill", "Add a Heart sticker at the playhead"},
        {ShapePreset::arrowRight, "arrow.right", "Add a Arrow sticker at the playhead"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shapeSymbol(c.shape), c.symbol);
        EXPECT_TRUE(Icons::has(shapeSymbol(c.shape))) << c.symbol;
        EXPECT_EQ(shapeTooltip(c.shape), c.tooltip);
    }
    // The effect name is put in as it is, between double quotes.
    EXPECT_EQ(animationTooltip("Slide Left"), "Click: apply \"Slide Left\" to the selected clip (or the clip at the playhead)");
}

// ---- The animation card ---------------------------------------------------------------------

namespace {

using AnimationGlyph::Pose;

// The two sides differ on purpose of the checks: a horizontal move scaled by the height would give
// 100 instead of 200 and fail.
constexpr double W = 200, H = 100;

// A pose with only the listed values away from rest.
Pose at(double dx = 0, double dy = 0, double sx = 1, double sy = 1, double rot = 0, double op = 1) {
    // The values are passed by position, so their order must match the fields of Pose. Called
    // without arguments, this is the rest pose.
    return Pose{dx, dy, sx, sy, rot, op};
}

// Compares field by field, and the text passed in tells which row failed, since each failure is
// reported from this helper. Rotation is in degrees and reaches the hundreds, so its tolerance is
// ten times wider.
void expectPose(const Pose& got, const Pose& want, const std::string& what) {
    EXPECT_NEAR(got.dx, want.dx, 1e-3) << what << " dx";
    EXPECT_NEAR(got.dy, want.dy, 1e-3) << what << " dy";
    EXPECT_NEAR(got.scaleX, want.scaleX, 1e-3) << what << " scaleX";
    EXPECT_NEAR(got.scaleY, want.scaleY, 1e-3) << what << " scaleY";
    EXPECT_NEAR(got.rotation, want.rotation, 1e-2) << what << " rotation";
    EXPECT_NEAR(got.opacity, want.opacity, 1e-3) << what << " opacity";
}

}  // namespace

// Worked by hand from the motion rules at c = 0, 0.3, 0.55 and 0.9 for a
// 200 x 100 area. At c = 0.3 the entry progress is p = 1 - (1 - 0.3/0.55)^3 =
// 0.906105..., q = 0.093895...; from 0.55 on p = 1.
TEST(AnimationGlyph, PosesAtFourMomentsForEveryType) {
    // Kept as formulas for full precision. Slide Left at 0.3 is then 200 * 0.093895 = 18.78 to the
    // right of its place, and Zoom In has a scale of 0.2 + 0.8 * 0.906105 = 0.9249.
    const double q3 = std::pow(1 - 0.3 / 0.55, 3), p3 = 1 - q3;
    struct Case {
        const char* type;
        // Position within one cycle, from 0 up to but not including 1.
        double c;
        // Many factors are sines or cosines of c. Mirror's rows fit cos(2 pi c), so 0.3 gives
        // cos(0.6 pi) = -0.309017. Pulse fits 1 + 0.15 * sin(4 pi c), and Wobble fits 8 * sin(3 pi
        // c) degrees. Unknown names, and known ones in the wrong case, expect the rest pose.
        Pose pose;
    } cases[] = {
        {"Shake", 0, at(0, 2 * std::cos(0.7))},
        {"Shake", 0.3, at(-2.853170, -2 * std::cos(0.7))},
        {"Shake", 0.55, at(2.853170, 2 * std::sin(0.7))},
        {"Shake", 0.9, at(1.763356, -2 * std::cos(0.7))},
        {"Spin Jitter", 0, at()},
        {"Spin Jitter", 0.3, at(0, 0, 1, 1, 360 * p3)},
        {"Spin Jitter", 0.9, at()},
        {"Glitch", 0, at()},  // noise(0, k) = 0
        {"VHS", 0, at(0, 0, 1, 1, 0, 0.75)},
        {"VHS", 0.3, at(1.902113, 0, 1, 1, 0, 0.75 - 0.25 * 0.587785)},
        {"VHS", 0.55, at(-0.618034, 0, 1, 1, 0, 0.75 - 0.25 * 0.809017)},
        {"VHS", 0.9, at(-1.175571, 0, 1, 1, 0, 0.75 - 0.25 * 0.951057)},
        {"Flash", 0, at(0, 0, 1.06, 1.06)},
        {"Flash", 0.3, at(0, 0, 1, 1, 0, 0.45)},
        {"Flash", 0.55, at(0, 0, 1.06, 1.06)},  // frac(1.1) = 0.1 < 0.12
        {"Flash", 0.9, at(0, 0, 1, 1, 0, 0.45)},
        {"Zoom Blur", 0, at()},
        {"Zoom Blur", 0.3, at()},  // sin(1.2 pi) < 0
        {"Zoom Blur", 0.55, at(0, 0, 1.146946, 1.146946, 0, 0.853054)},
        {"Film Grain", 0, at(-1, 0, 1, 1, 0, 0.8)},
        {"Mirror", 0, at()},
        {"Mirror", 0.3, at(0, 0, -0.309017)},
        {"Mirror", 0.55, at(0, 0, -0.951057)},
        {"Mirror", 0.9, at(0, 0, 0.809017)},
        {"Pulse", 0, at()},
        {"Pulse", 0.3, at(0, 0, 1 - 0.15 * 0.587785, 1 - 0.15 * 0.587785)},
        {"Pulse", 0.55, at(0, 0, 1 + 0.15 * 0.587785, 1 + 0.15 * 0.587785)},
        {"Pulse", 0.9, at(0, 0, 1 - 0.15 * 0.951057, 1 - 0.15 * 0.951057)},
        {"Wobble", 0, at()},
        {"Wobble", 0.3, at(0, 0, 1, 1, 8 * 0.309017)},
        {"Wobble", 0.55, at(0, 0, 1, 1, -8 * 0.891007)},
        {"Wobble", 0.9, at(0, 0, 1, 1, 8 * 0.809017)},
        {"Slide Up", 0, at(0, 0.8 * H)},
        {"Slide Up", 0.3, at(0, 0.8 * H * q3)},
        {"Slide Down", 0, at(0, -0.8 * H)},
        {"Slide Left", 0, at(W)},
        {"Slide Left", 0.3, at(W * q3)},
        {"Slide Right", 0, at(-W)},
        {"Zoom In", 0, at(0, 0, 0.2, 0.2)},
        {"Zoom In", 0.3, at(0, 0, 0.2 + 0.8 * p3, 0.2 + 0.8 * p3)},
        {"Zoom Out", 0, at(0, 0, 1.8, 1.8)},
        {"Flip In", 0, at(0, 0, -1)},
        {"Flip In", 0.3, at(0, 0, std::cos(3.141592653589793 * q3))},
        {"Spin In", 0, at(0, 0, 0.3, 0.3, -180)},
        {"Spin In", 0.3, at(0, 0, 0.3 + 0.7 * p3, 0.3 + 0.7 * p3, -180 * q3)},
        {"Fade In", 0, at(0, 0, 1, 1, 0, 0)},
        {"Fade In", 0.3, at(0, 0, 1, 1, 0, p3)},
        {"shake", 0.3, at()},      // names match exactly
        {"Slide left", 0, at()},
        {"Sparkle", 0.3, at()},
        {"", 0.3, at()},
    };
    for (const auto& c : cases)
        expectPose(AnimationGlyph::pose(c.type, c.c, W, H), c.pose, std::string(c.type) + " at " + std::to_string(c.c));

    // Every entry animation is at rest from 0.55 to the end of the cycle.
    for (const char* type : {"Slide Up", "Slide Down", "Slide Left", "Slide Right", "Zoom In", "Zoom Out", "Flip In",
                             "Spin In", "Fade In"})
        for (double c : {0.55, 0.7, 0.9, 0.999}) expectPose(AnimationGlyph::pose(type, c, W, H), at(), type);
}

// Scans the cycle in fine steps, because these limits apply between the four moments of the table
// above.
TEST(AnimationGlyph, LimitsOfFlipMirrorAndJitter) {
    // Both start at 1, the size of the scale at rest, and can only go down during the scan.
    double nearestFlip = 1, nearestMirror = 1;
    for (int i = 0; i < 20000; ++i) {
        const double c = i / 20000.0;
        const double flip = AnimationGlyph::pose("Flip In", c, W, H).scaleX;
        nearestFlip = std::min(nearestFlip, std::abs(flip));
        const double mirror = AnimationGlyph::pose("Mirror", c, W, H).scaleX;
        // A mirrored scale is kept away from zero, where the card would vanish. The second half of
        // the condition rejects -0.05: a value held at the limit has to be the positive one.
        EXPECT_FALSE(std::abs(mirror) < 0.05 || (std::abs(mirror) == 0.05 && mirror != 0.05)) << c;
        nearestMirror = std::min(nearestMirror, std::abs(mirror));
        // Spin Jitter turns until 0.55, shakes until 0.9 and then rests. This checks the middle
        // part.
        if (c >= 0.55 && c < 0.9) {
            const Pose j = AnimationGlyph::pose("Spin Jitter", c, W, H);
            // The strength falls evenly from 1 to 0. At c = 0.725 it is 0.5, which allows 8
            // sideways and 4 up or down in the 200 x 100 area.
            const double k = 1 - (c - 0.55) / 0.35;
            EXPECT_LE(std::abs(j.dx), 0.08 * W * k + 1e-9) << c;
            EXPECT_LE(std::abs(j.dy), 0.08 * H * k + 1e-9) << c;
            EXPECT_EQ(j.rotation, 0) << c;
        }
        const Pose g = AnimationGlyph::pose("Glitch", c, W, H);
        // Either no shift or one from -1.5 to 5. That is 10 * (n - 0.5) for n between 0.35 and 1.
        EXPECT_TRUE(g.dx == 0 || (g.dx >= 10 * (0.35 - 0.5) && g.dx <= 5)) << c;
        const Pose f = AnimationGlyph::pose("Film Grain", c, W, H);
        EXPECT_GE(f.opacity, 0.8);
        EXPECT_LE(f.opacity, 1.0);
    }
    // Equality in both directions: the scale never came nearer to zero than the limit, and the
    // scan did reach it.
    EXPECT_NEAR(nearestFlip, 0.04, 1e-9);
    EXPECT_NEAR(nearestMirror, 0.05, 1e-9);
    // Just below 0.9 the jitter has all but died out.
    const Pose late = AnimationGlyph::pose("Spin Jitter", 0.8999, W, H);
    // At 0.8999 the strength is about 0.0003, so the shift is at most about 0.005, well under the
    // 0.016 allowed here.
    EXPECT_LE(std::abs(late.dx), 0.08 * W * 0.001);
}

TEST(AnimationGlyph, EveryRegistryTypeMovesAndTheClockLoopsEveryOnePointEightSeconds) {
    // Takes the names from the registry instead of a list, so a newly added type without a motion
    // of its own fails here.
    for (const QString& type : EffectRegistry::animationTypes()) {
        bool moved = false;
        // Several types are at rest at c = 0, so one sample would not do. The search steps through
        // the cycle and ends at the first pose that differs from rest.
        for (double c = 0; c < 1 && !moved; c += 0.01) moved = !(AnimationGlyph::pose(type, c, W, H) == Pose{});
        EXPECT_TRUE(moved) << type.toStdString() << " never leaves the rest pose";
    }
    struct Case {
        int64_t ms;
        double cycle;
    } cases[] = {{0, 0}, {900, 0.5}, {1800, 0}, {2250, 0.25}, {1'800'000'000'450, 0.25}, {-450, 0.75}};
    // The time is taken modulo 1800 ms: 2250 leaves 450, a quarter of a cycle. The long time is a
    // billion whole cycles plus 450 ms, so it gives the same. A negative time wraps forward, so
    // -450 counts as 1350, or 0.75.
    for (const auto& c : cases) EXPECT_NEAR(AnimationGlyph::cycleAt(c.ms), c.cycle, 1e-12) << c.ms;
}
