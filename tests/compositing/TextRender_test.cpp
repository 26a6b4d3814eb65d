// Text layers: placement, typewriter, box, wrapping, effects and their timing,
// the video fill, size caps and the drawn-letters cache.

#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/TextRenderer.h"
#include "model/fonts/FontResolver.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvane;
using ops::Rgba;

namespace {

const QSizeF kCanvas(640, 360);

TextOverlay overlay(const QString& text) {
    TextOverlay o = TextOverlay::withContent(text);
    o.fontName = QStringLiteral("DejaVu Sans");
    o.fontSize = 40;
    return o;
}

Image rendered(const TextOverlay& o, double t = 10, double clip = 100) {
    std::optional<Image> im = text::renderText(o, kCanvas, t, clip);
    EXPECT_TRUE(im.has_value());
    return im.value_or(Image{});
}

Rgba pixel(const Image& im, int x, int yUp) {
    const int row = int(im.extent.maxY()) - 1 - yUp;
    return im.pixels.at<Rgba>(row, x - int(im.extent.x));
}

// The bounding box of pixels whose alpha exceeds 0.5.
RectF inkBounds(const Image& im) {
    int x0 = 1 << 30, x1 = -(1 << 30), y0 = 1 << 30, y1 = -(1 << 30);
    for (int r = 0; r < im.height(); ++r)
        for (int c = 0; c < im.width(); ++c)
            if (im.pixels.at<Rgba>(r, c)[3] > 0.5f) {
                const int x = int(im.extent.x) + c, y = int(im.extent.maxY()) - 1 - r;
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x1 < x0) return {};
    return RectF{double(x0), double(y0), double(x1 - x0 + 1), double(y1 - y0 + 1)};
}

}  // namespace

TEST(TextRender, TheImageIsCentredOnTheCanvasCentrePlusPositionWithYUp) {
    struct Case {
        double x, y;
    } cases[] = {{0, 0}, {0, 100}, {-150, -60}};
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("Hi"));
        o.positionX = c.x;
        o.positionY = c.y;
        const Image im = rendered(o);
        EXPECT_NEAR(im.extent.midX(), 320 + c.x, 0.5) << c.x << "," << c.y;
        EXPECT_NEAR(im.extent.midY(), 180 + c.y, 0.5) << c.x << "," << c.y;
    }
}

TEST(TextRender, TypewriterShowsTheFirstCeilingOfProgressTimesCountCharacters) {
    TextOverlay o = overlay(QStringLiteral("Hello"));
    o.animation = QStringLiteral("typewriter");
    o.animationDuration = 1;
    EXPECT_FALSE(text::renderText(o, kCanvas, 0, 10).has_value()) << "progress 0 draws nothing";
    const Image half = rendered(o, 0.5);  // 2.5 letters -> 3
    const Image hel = rendered(overlay(QStringLiteral("Hel")));
    EXPECT_EQ(half.extent.w, hel.extent.w);
    // An accented letter and an emoji count once each.
    TextOverlay u = overlay(QString::fromUtf8("e\u0301\u00e9x"));
    u.animation = QStringLiteral("typewriter");
    EXPECT_EQ(rendered(u, 0.3).extent.w, rendered(overlay(QString::fromUtf8("e\u0301"))).extent.w);
    // A duration of 0 counts as 0.1 s: finished after 0.1 s.
    o.animationDuration = 0;
    EXPECT_EQ(rendered(o, 0.1).extent.w, rendered(overlay(QStringLiteral("Hello"))).extent.w);
    // A progress that is not a number counts as finished.
    o.animationDuration = std::nan("");
    EXPECT_EQ(rendered(o, 0.05).extent.w, rendered(overlay(QStringLiteral("Hello"))).extent.w);
}

TEST(TextRender, BackgroundBoxOnlyAboveOnePercentAndGrowsByItsMargins) {
    const Image plain = rendered(overlay(QStringLiteral("Box")));
    struct Case {
        std::optional<double> bg;
        bool box;
    } cases[] = {{std::nullopt, false}, {0.01, false}, {0.02, true}, {1, true}};
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("Box"));
        o.bgOpacity = c.bg;
        o.bgColorG = 1;  // red and blue missing count as 0
        const Image im = rendered(o);
        if (!c.box) {
            EXPECT_EQ(im.extent.w, plain.extent.w);
            continue;
        }
        // px = 0.35 fs = 14, py = 0.18 fs = 7.2 on each side.
        EXPECT_NEAR(im.extent.w, plain.extent.w + 28, 2.01);  // edges snap outward to whole pixels
        EXPECT_NEAR(im.extent.h, plain.extent.h + 14.4, 2.01);
        const Rgba corner = pixel(im, int(im.extent.x + im.extent.w / 2), int(im.extent.y) + 2);
        EXPECT_NEAR(corner[1], *c.bg, 0.02);
        EXPECT_NEAR(corner[0], 0, 1e-6);
        // Corners rounded with radius 0.16 fs = 6.4: the very corner is clear,
        // a radius in along both sides is box.
        const int x0 = int(im.extent.x), y0 = int(im.extent.y);
        EXPECT_LT(pixel(im, x0, y0)[3], 0.3 * *c.bg);
        EXPECT_LT(pixel(im, int(im.extent.maxX()) - 1, int(im.extent.maxY()) - 1)[3], 0.3 * *c.bg);
        EXPECT_NEAR(pixel(im, x0 + 7, y0 + 7)[3], *c.bg, 0.02);
    }
    // Spaces are part of the line: a trailing space widens the picture, and a
    // text of spaces alone still shows its box.
    EXPECT_GT(rendered(overlay(QStringLiteral("Box "))).extent.w, plain.extent.w + 5);
    TextOverlay spaces = overlay(QStringLiteral("  "));
    spaces.bgOpacity = 1;
    const Image spaced = rendered(spaces);
    EXPECT_GT(spaced.extent.w, 28 + 10);
    EXPECT_NEAR(pixel(spaced, int(spaced.extent.midX()), int(spaced.extent.midY()))[3], 1, 1e-6);
}

TEST(TextRender, WrapsOnlyAboveSixteenPixelsAndThenTheImageIsTheBoxWide) {
    TextOverlay o = overlay(QStringLiteral("one two three"));
    const double unwrapped = rendered(o).extent.w;
    o.boxWidth = 16;
    EXPECT_EQ(rendered(o).extent.w, unwrapped);
    o.boxWidth = 17;
    EXPECT_EQ(rendered(o).extent.w, 17);
    o.boxWidth = 300;
    const Image wide = rendered(o);
    EXPECT_EQ(wide.extent.w, 300);
    EXPECT_NEAR(inkBounds(wide).midX(), wide.extent.midX(), 3) << "lines are centred in the box";
    EXPECT_LT(inkBounds(wide).w, 280) << "the line is shorter than the box";
    o.boxWidth = 120;
    EXPECT_GT(rendered(o).extent.h, wide.extent.h) << "a narrow box breaks into more lines";
    // A word wider than the box breaks inside the word instead of running
    // out of the box, so no letter is cut off.
    TextOverlay word = overlay(QStringLiteral("WWWWWWWW"));
    const Image oneLine = rendered(word);
    word.boxWidth = oneLine.extent.w / 2;
    const Image broken = rendered(word);
    EXPECT_GE(broken.extent.h, 2 * oneLine.extent.h - 1) << "two lines at least";
    const RectF ink = inkBounds(broken);
    EXPECT_GT(ink.x, broken.extent.x) << "ink starts inside the box";
    EXPECT_LT(ink.maxX(), broken.extent.maxX()) << "ink ends inside the box";
}

TEST(TextRender, OutlineIsBlackOnLightTextAndWhiteOnDarkText) {
    struct Case {
        double r, g, b;
        float expected;
    } cases[] = {{1, 1, 1, 0}, {0, 0, 0.6, 1}};
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("I"));
        o.fontSize = 80;
        o.colorR = c.r;
        o.colorG = c.g;
        o.colorB = c.b;
        o.effect = QStringLiteral("outline");
        const Image im = rendered(o);
        // Just left of the letter's ink lies the thickened outline.
        const RectF ink = inkBounds(rendered([&] {
            TextOverlay p = o;
            p.effect.reset();
            return p;
        }()));
        const Rgba px = pixel(im, int(ink.x) - 2, int(ink.midY()));
        ASSERT_GT(px[3], 0.5f);
        EXPECT_NEAR(px[0] / px[3], c.expected, 0.05);
    }
}

TEST(TextRender, GlowReachesTwoAndAHalfRadiiAndBrightensTheHalo) {
    struct Case {
        double fontSize, radius;  // max(0.22 fs, 3)
    } cases[] = {{40, 8.8}, {10, 3}};
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("I"));
        o.fontSize = c.fontSize;
        const Image plain = rendered(o);
        o.effect = QStringLiteral("glow");
        const Image im = rendered(o);
        EXPECT_NEAR(im.extent.w, plain.extent.w + 5 * c.radius, 2.01) << c.fontSize;
        EXPECT_NEAR(im.extent.h, plain.extent.h + 5 * c.radius, 2.01) << c.fontSize;
        // The halo keeps the text's colour (white) where it is faint.
        const Rgba halo = pixel(im, int(inkBounds(im).x) - 2, int(im.extent.midY()));
        ASSERT_GT(halo[3], 0.01f) << c.fontSize;
        EXPECT_NEAR(halo[0] / halo[3], 1, 0.02) << c.fontSize;
    }
}

TEST(TextRender, ShadowSitsRightAndBelowSoTheLettersMoveLeftAndUp) {
    TextOverlay o = overlay(QStringLiteral("I"));
    o.fontSize = 100;
    const RectF plain = inkBounds(rendered(o));
    o.effect = QStringLiteral("shadow");
    const Image im = rendered(o);
    // The letters themselves (opaque white) now lie 0.07 fs = 7 px left and up.
    int x0 = 1 << 30;
    for (int r = 0; r < im.height(); ++r)
        for (int c = 0; c < im.width(); ++c) {
            const Rgba p = im.pixels.at<Rgba>(r, c);
            if (p[3] > 0.95f && p[0] > 0.95f) x0 = std::min(x0, int(im.extent.x) + c);
        }
    EXPECT_NEAR(x0, plain.x - 7, 1.5);
}

TEST(TextRender, TimeDrivenEffectsFollowTheClipClock) {
    // On an opaque white box, so that every pixel of the picture shows what
    // the effect does to the colour.
    TextOverlay base = overlay(QStringLiteral("I"));
    base.bgOpacity = 1;
    base.bgColorR = base.bgColorG = base.bgColorB = 1;
    const Image still = rendered(base, 10);
    const RectF stillInk = inkBounds(still);
    auto maxAlphaAndColour = [&](const Image& im) {
        Rgba best(0, 0, 0, 0);
        for (int r = 0; r < im.height(); ++r)
            for (int c = 0; c < im.width(); ++c)
                if (im.pixels.at<Rgba>(r, c)[3] > best[3]) best = im.pixels.at<Rgba>(r, c);
        return best;
    };
    auto maxRed = [](const Image& im) {
        float best = 0;
        for (int r = 0; r < im.height(); ++r)
            for (int c = 0; c < im.width(); ++c) best = std::max(best, im.pixels.at<Rgba>(r, c)[0]);
        return best;
    };
    struct Case {
        const char* effect;
        double t;
        std::function<void(const Image&)> check;
    } cases[] = {
        // The hue turns once every 3 s at saturation 0.85, brightness 1.
        {"rainbow", 0, [&](const Image& im) {
             const Rgba p = maxAlphaAndColour(im);
             EXPECT_NEAR(p[0] / p[3], 1, 0.01);
             EXPECT_NEAR(p[1] / p[3], 0.15, 0.01);
         }},
        {"rainbow", 4, [&](const Image& im) {  // a third of the way round: green
             const Rgba p = maxAlphaAndColour(im);
             EXPECT_NEAR(p[0] / p[3], 0.15, 0.01);
             EXPECT_NEAR(p[1] / p[3], 1, 0.01);
             EXPECT_NEAR(p[2] / p[3], 0.15, 0.01);
         }},
        // Deep in a flicker dip the letters drop to a fifth; else they breathe
        // between 0.86 and 1.
        {"flicker", 0.436, [&](const Image& im) { EXPECT_NEAR(maxAlphaAndColour(im)[3], 0.2, 0.01); }},
        {"flicker", 2, [&](const Image& im) {
             EXPECT_NEAR(maxAlphaAndColour(im)[3], 0.93 + 0.07 * std::sin(26.0), 0.01);
         }},
        // Floating 0.16 fs up at a quarter of its 2.4 s period.
        {"float", 0.6, [&](const Image& im) { EXPECT_NEAR(inkBounds(im).y, stillInk.y + 0.16 * 40, 1.01); }},
        // The shimmer's band sweeps every 2.2 s: over the middle at half its
        // period (90 % undimmed there), far to the left at its start, where the
        // letters are dimmed to 72 %.
        {"shimmer", 1.1, [&](const Image& im) { EXPECT_NEAR(maxRed(im), 0.9 + 0.1 * 0.72, 0.01); }},
        {"shimmer", 0, [&](const Image& im) { EXPECT_NEAR(maxRed(im), 0.72, 0.01); }},
        // Pulsing 5 % larger at a quarter of its 1.6 s period.
        {"pulse", 0.4, [&](const Image& im) { EXPECT_NEAR(im.extent.h, still.extent.h * 1.05, 2.01); }},
    };
    for (const Case& c : cases) {
        TextOverlay o = base;
        o.effect = QString::fromLatin1(c.effect);
        SCOPED_TRACE(std::string(c.effect) + " at " + std::to_string(c.t));
        c.check(rendered(o, c.t));
    }
}

TEST(TextRender, CinematicPhaseAndBounceEasing) {
    struct Case {
        double clock, total, push, exit;
    } cases[] = {
        {1, 0.2, 1 + 0.12 * 0.2, 0},        // short clip never exits
        {-1, 0.2, 1, 0},
        {10, INFINITY, 1.12, 0},
        {8.8, 10, 1.12, 0},                  // hold 8.8 s, exit over the last 1.2 s
        {9.4, 10, 1.12, 0.5},
        {10, 10, 1.12, 1},
        {1.7, 2, 1.12, 0.5},                 // 2 s: exit over the last 0.6 s
        {0.7, 2, 1 + 0.12 * 0.5, 0},
    };
    for (const Case& c : cases) {
        const text::CinematicPhase p = text::cinematicPhase(c.clock, c.total);
        EXPECT_NEAR(p.push, c.push, 1e-9) << c.clock << "/" << c.total;
        EXPECT_NEAR(p.exit, c.exit, 1e-9) << c.clock << "/" << c.total;
    }
    const double bounce[][2] = {{0, 0}, {0.2, 7.5625 * 0.04}, {0.5, 7.5625 * std::pow(0.5 - 1.5 / 2.75, 2) + 0.75}, {1, 1}};
    for (const auto& b : bounce) EXPECT_NEAR(text::easeOutBounce(b[0]), b[1], 1e-9) << b[0];
}

TEST(TextRender, EntryAnimationsShapeTheImageWhileRunningAndNotAfter) {
    const Image still = rendered(overlay(QStringLiteral("Wide text")));
    struct Case {
        const char* name;
        double t;  // progress with a 1 s duration
        std::function<void(const Image&)> check;
    } cases[] = {
        {"block keeps the left part", 0.2,
         [&](const Image& im) {
             EXPECT_EQ(im.extent.x, still.extent.x);
             EXPECT_LT(im.extent.w, still.extent.w);
         }},
        {"wipe keeps the right part", 0.2,
         [&](const Image& im) {
             EXPECT_EQ(im.extent.maxX(), still.extent.maxX());
             EXPECT_LT(im.extent.w, still.extent.w);
         }},
        {"rise starts low", 0.1, [&](const Image& im) { EXPECT_LT(im.extent.midY(), still.extent.midY() - 5); }},
        {"skate starts left", 0.1, [&](const Image& im) { EXPECT_LT(im.extent.midX(), still.extent.midX() - 50); }},
        {"fade is faint", 0.1,
         [&](const Image& im) {
             const RectF ink = inkBounds(still);
             float mx = 0;
             for (int r = 0; r < im.height(); ++r)
                 for (int c = 0; c < im.width(); ++c) mx = std::max(mx, im.pixels.at<Rgba>(r, c)[3]);
             EXPECT_NEAR(mx, 1 - std::pow(0.9, 3), 0.02);
             EXPECT_FALSE(ink.isEmpty());
         }},
        {"bounce falls from above", 0.1,
         [&](const Image& im) { EXPECT_GT(im.extent.midY(), still.extent.midY() + still.extent.h); }},
        {"merge starts wide", 0.1,
         [&](const Image& im) {
             EXPECT_GT(im.extent.w, 1.5 * still.extent.w);
             EXPECT_NEAR(im.extent.midX(), still.extent.midX(), 1.01);
         }},
        {"roll rises inside its own box", 0.1,
         [&](const Image& im) {
             EXPECT_LE(im.extent.maxY(), still.extent.maxY());
             EXPECT_LT(inkBounds(im).maxY(), inkBounds(still).maxY() - 10);
         }},
        {"tumble starts turned clockwise and to the left", 0.4,
         [&](const Image& im) {
             // Clockwise in the y-up canvas: the start of the line is lifted,
             // its end lowered.
             const RectF ink = inkBounds(im);
             auto meanY = [&](double x0, double x1) {
                 double sum = 0, n = 0;
                 for (int r = 0; r < im.height(); ++r)
                     for (int c = 0; c < im.width(); ++c) {
                         const double x = im.extent.x + c;
                         if (x < x0 || x >= x1 || im.pixels.at<Rgba>(r, c)[3] < 0.5f) continue;
                         sum += im.extent.maxY() - 1 - r;
                         ++n;
                     }
                 return n > 0 ? sum / n : 0.0;
             };
             EXPECT_GT(meanY(ink.x, ink.x + ink.w / 4), meanY(ink.maxX() - ink.w / 4, ink.maxX()) + 10);
             EXPECT_LT(im.extent.midX(), still.extent.midX() - 8);
         }},
    };
    const char* names[] = {"block", "wipe", "rise", "skate", "fade", "bounce", "merge", "roll", "tumble"};
    int i = 0;
    for (const Case& c : cases) {
        TextOverlay o = overlay(QStringLiteral("Wide text"));
        o.animation = QString::fromLatin1(names[i++]);
        o.animationDuration = 1;
        c.check(rendered(o, c.t));
        const Image done = rendered(o, 1.0);
        EXPECT_EQ(done.extent, still.extent) << c.name << " after the animation";
    }
    TextOverlay bogus = overlay(QStringLiteral("Wide text"));
    bogus.animation = QStringLiteral("Fade");  // names are exact
    EXPECT_EQ(rendered(bogus, 0.1).extent, still.extent);
}

TEST(TextRender, VideoFillCutsTheGlyphsOutOfABlackCard) {
    Image glyphs = ops::solid(RectF{0, 0, 10, 10}, Rgba(0, 0, 0, 0));
    ops::overInPlace(glyphs, ops::solid(RectF{2, 2, 3, 3}, Rgba(0.2f, 0.5f, 0.1f, 1)));
    struct Case {
        double backdrop, alpha;
    } cases[] = {{1, 1}, {0.4, 0.4}, {1.7, 1}, {-1, 0}};
    for (const Case& c : cases) {
        const Image card = text::videoFillLayer(glyphs, c.backdrop, QSizeF(10, 10));
        EXPECT_EQ(card.extent, (RectF{0, 0, 10, 10}));
        EXPECT_NEAR(pixel(card, 8, 8)[3], c.alpha, 1e-6) << c.backdrop;
        EXPECT_NEAR(pixel(card, 8, 8)[0], 0, 1e-6);
        EXPECT_NEAR(pixel(card, 3, 3)[3], 0, 1e-6) << "a hole where the glyph is";
    }
}

TEST(TextRender, HugeSizesFromTheDocumentAreCappedBeforeDrawing) {
    TextOverlay o = overlay(QStringLiteral("X"));
    o.fontSize = 1e9;
    o.boxWidth = 1e12;
    const std::optional<Image> im = text::renderText(o, kCanvas, 10, 100);
    ASSERT_TRUE(im.has_value());
    EXPECT_LE(im->extent.w, text::kMaxTextBitmapSide);
    EXPECT_LE(im->extent.h, text::kMaxTextBitmapSide);
    // A box wider than the largest bitmap still keeps its centred line in
    // the middle of the picture rather than cutting it at the bitmap's edge.
    TextOverlay wide = overlay(QStringLiteral("X"));
    wide.boxWidth = text::kMaxTextBitmapSide * 1.5;
    const Image boxed = rendered(wide);
    EXPECT_LE(boxed.extent.w, text::kMaxTextBitmapSide);
    const RectF ink = inkBounds(boxed);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_NEAR(ink.midX(), boxed.extent.midX(), 20);
}

TEST(TextRender, AnUnchangedOverlayIsNotDrawnAgain) {
    text::clearTextCache();
    TextOverlay o = overlay(QStringLiteral("Cached"));
    o.effect = QStringLiteral("glow");
    const uint64_t before = text::rasterizationCount();
    rendered(o, 1);
    rendered(o, 2);  // a new time: placement only
    o.positionX = 50;  // a move: placement only
    rendered(o, 3);
    EXPECT_EQ(text::rasterizationCount() - before, 1u);
    o.content = QStringLiteral("Changed");
    rendered(o, 3);
    o.colorR = 0.5;
    rendered(o, 3);
    EXPECT_EQ(text::rasterizationCount() - before, 3u);
}

TEST(TextRender, DraggedOverlayIsLeftOutOfTheFrameAndTheOthersStay) {
    Clip clip = Clip::make(std::nullopt, QStringLiteral("t"), TrackKind::text, 0, 100);
    TextOverlay left = overlay(QStringLiteral("L"));
    left.positionX = -200;
    TextOverlay right = overlay(QStringLiteral("R"));
    right.positionX = 200;
    clip.texts = {left, right};
    CompositorContext ctx;
    ctx.renderSize = kCanvas;
    ctx.clipsByTrack[1] = {clip};
    ctx.videoTrackOrder = {1};
    ctx.draggingTextID = right.id;
    QImage black(640, 360, QImage::Format_ARGB32_Premultiplied);
    black.fill(0xff000000);
    const Image out = KorrinVideoCompositor::renderCanvas(&ctx, 1, QSize(640, 360), {1}, {{1, black}});
    auto inkIn = [&](int x0, int x1) {
        float mx = 0;
        for (int x = x0; x < x1; ++x)
            for (int y = 150; y < 210; ++y) mx = std::max(mx, pixel(out, x, y)[0]);
        return mx;
    };
    EXPECT_GT(inkIn(100, 140), 0.5f);
    EXPECT_LT(inkIn(500, 540), 0.01f);
}

namespace {

// The largest difference between two pictures over `r` (transparent
// outside each).
float largestDifference(const Image& a, const Image& b, const RectF& r) {
    float worst = 0;
    for (int y = int(r.y); y < int(r.maxY()); ++y)
        for (int x = int(r.x); x < int(r.maxX()); ++x) {
            const cv::Vec4f pa = a.pixelAt(x + 0.5, y + 0.5), pb = b.pixelAt(x + 0.5, y + 0.5);
            for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(pa[c] - pb[c]));
        }
    return worst;
}

}  // namespace

// A picture larger than the canvas is drawn only as far as it reaches the
// canvas: what shows is what the whole picture shows there, for every static
// effect, the box, wrapped and unwrapped letters, and the entry animations
// and live effects that move, scale, turn or crop it. The reference is the
// whole picture on the same canvas: drawn first for a canvas large enough to
// hold it, it is in the drawn-letters cache (whose key does not hold the
// canvas or the place), so the same overlay then uses it whole.
TEST(TextRender, APictureLargerThanTheCanvasShowsWhatTheWholeOneShows) {
    struct Case {
        const char* name;
        const char* effect;
        const char* animation;
        double progress;  // of the entry animation, 0.5 s long
        bool box, wrapped;
        double size;
        // Blurs sum in another order near a part's edges, and the resampler
        // rounds positions to 1/32 pixel from the picture's corner, which a
        // part has elsewhere; a misplaced part differs by whole letters.
        float tolerance;
    };
    const Case cases[] = {
        {"plain", "none", "none", 1, false, false, 120, 0},
        {"box", "none", "none", 1, true, false, 120, 0},
        {"wrapped, box", "none", "none", 1, true, true, 60, 0},
        {"outline", "outline", "none", 1, false, false, 120, 0},
        {"glow", "glow", "none", 1, false, false, 30, 1e-4f},
        {"shadow", "shadow", "none", 1, true, false, 100, 1e-4f},
        {"rainbow", "rainbow", "none", 1, false, false, 120, 0},
        {"pulse", "pulse", "none", 1, false, false, 120, 0.04f},
        {"float", "float", "none", 1, false, true, 60, 0},
        {"cinematic", "cinematic", "none", 1, false, false, 120, 0.04f},
        {"block", "none", "block", 0.5, false, false, 120, 0},
        {"wipe", "none", "wipe", 0.5, false, false, 120, 0},
        {"burst", "none", "burst", 0.5, false, false, 120, 0.04f},
        {"pop", "none", "pop", 0.3, false, false, 120, 0.04f},
        {"stomp", "none", "stomp", 0.5, false, false, 120, 0.04f},
        {"breathe", "none", "breathe", 0.5, false, true, 60, 0.04f},
        {"roll", "none", "roll", 0.5, false, true, 60, 0},
        {"rise", "none", "rise", 0.5, false, true, 60, 0},
        {"bounce", "none", "bounce", 0.3, false, true, 60, 0},
        {"spin", "none", "spin", 0.6, false, false, 120, 0.04f},
        {"shake", "none", "shake", 0.4, false, false, 120, 0},
        {"merge", "none", "merge", 0.5, false, false, 120, 0.04f},
    };
    const QString words = QStringLiteral("Memory that only grows is memory that is never given back to anyone");
    const RectF canvas{0, 0, kCanvas.width(), kCanvas.height()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay o = overlay(words + (c.wrapped ? QStringLiteral(" ") + words + QStringLiteral(" ") + words : QString()));
        o.fontSize = c.size;
        o.effect = QString::fromLatin1(c.effect);
        o.animation = QString::fromLatin1(c.animation);
        o.animationDuration = 0.5;
        o.positionX = -70;  // the centre at (250, 140)
        o.positionY = -40;
        if (c.box) {
            o.bgColorR = 0.2;
            o.bgOpacity = 0.8;
        }
        if (c.wrapped) o.boxWidth = 420;
        const double t = 0.5 * c.progress;

        text::clearTextCache();
        ASSERT_TRUE(text::renderText(o, QSizeF(8192, 8192), t, 4).has_value());
        const uint64_t drawn = text::rasterizationCount();
        const size_t wholeBytes = text::textCacheBytes();
        const std::optional<Image> whole = text::renderText(o, kCanvas, t, 4);
        ASSERT_EQ(text::rasterizationCount(), drawn);  // the reference used the whole picture
        text::clearTextCache();
        const std::optional<Image> part = text::renderText(o, kCanvas, t, 4);
        ASSERT_TRUE(whole && part);

        ASSERT_FALSE(inkBounds(ops::crop(*whole, canvas)).isEmpty());  // the case shows something
        EXPECT_LE(largestDifference(*whole, *part, canvas), c.tolerance);
        // Drawn and kept only as far as the canvas and what the effects read
        // around it.
        EXPECT_LT(text::textCacheBytes(), wholeBytes);
    }
}

// A megabyte of letters at 300 pt (lines of 64, so the whole picture would
// be the largest bitmap, 4096 x 4096 floats, 256 MiB) costs about a canvas
// of pixels, and is drawn once while nothing changes; moving it draws the
// newly reached part.
TEST(TextRender, AMegabyteOfTextIsDrawnOnlyAsFarAsTheCanvas) {
    text::clearTextCache();
    QString body(1 << 20, QLatin1Char('x'));
    for (int i = 0; i < body.size(); i += 97) body[i] = QLatin1Char(char('a' + i % 26));
    for (int i = 64; i < body.size(); i += 65) body[i] = QLatin1Char('\n');
    TextOverlay o = overlay(body);
    o.fontSize = 300;
    const QSizeF canvas(960, 540);
    const uint64_t before = text::rasterizationCount();
    const std::optional<Image> im = text::renderText(o, canvas, 1, 10);
    ASSERT_TRUE(im.has_value());
    EXPECT_LE(im->width(), 960 + 16);
    EXPECT_LE(im->height(), 540 + 16);
    ASSERT_FALSE(inkBounds(ops::crop(*im, RectF{0, 0, 960, 540})).isEmpty());
    ASSERT_TRUE(text::renderText(o, canvas, 2, 10).has_value());
    EXPECT_EQ(text::rasterizationCount() - before, 1u);
    o.positionX = -1000;  // more of the line comes in from the right
    ASSERT_TRUE(text::renderText(o, canvas, 2, 10).has_value());
    EXPECT_EQ(text::rasterizationCount() - before, 2u);
}

// A caption of a million characters once took minutes to lay out (a long
// wrapped word costs the square of its length) on every change. A long text
// is laid out only as far as its picture can show it: the work is bounded
// whatever its length, and the picture and its measure are those of a short
// text holding everything the picture shows (its first part, or each of its
// lines cut well past the picture's right edge), which is laid out whole.
TEST(TextRender, ALongTextIsLaidOutOnlyAsFarAsItsPictureCanShowIt) {
    const auto letters = [](qsizetype n, int spaceEvery, int lineEvery) {
        QString s(n, QLatin1Char('x'));
        for (qsizetype i = 0; i < n; ++i) {
            if (lineEvery && i % lineEvery == lineEvery - 1) s[i] = QLatin1Char('\n');
            else if (spaceEvery && i % spaceEvery == spaceEvery - 1) s[i] = QLatin1Char(' ');
            else s[i] = QLatin1Char(char('a' + (i * 7) % 26));
        }
        return s;
    };
    const auto linesCut = [](const QString& text, qsizetype keep) {
        QStringList lines = text.split(QLatin1Char('\n'));
        for (QString& l : lines) l.truncate(keep);
        return lines.join(QLatin1Char('\n'));
    };
    struct Case {
        const char* name;
        QString text;
        double size;
        std::optional<double> box;
        QString shown;  // empty: the picture shows more than the bound lets be laid out
    };
    const qsizetype n = 200000;
    const QString word = letters(n, 0, 0), words = letters(n, 7, 0), shortLines = letters(n, 7, 31),
                  longLines = letters(n, 0, 5000);
    const Case cases[] = {
        {"one long word, wrapped as a caption", word, 48, 1728, word.left(16000)},
        {"words, wrapped", words, 40, 600, words.left(16000)},
        {"one long line", words, 40, std::nullopt, words.left(16000)},
        {"many short lines", shortLines, 40, std::nullopt, shortLines.left(16000)},
        {"lines far wider than the picture", longLines, 40, std::nullopt, linesCut(longLines, 400)},
        {"tiny letters, wrapped", word, 2, 4000, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextOverlay o = overlay(c.text);
        o.fontSize = c.size;
        o.boxWidth = c.box;
        const QFont font = FontResolver::font(o.fontName, o.fontWeight, o.fontSize);
        text::clearTextCache();
        const uint64_t before = text::laidOutCharacters();
        const QSizeF measured = text::measureText(c.text, font, c.box);
        // The picture's top left corner on the canvas (+y up).
        o.positionX = measured.width() / 2 - 300;
        o.positionY = 160 - measured.height() / 2;
        const std::optional<Image> picture = text::renderText(o, kCanvas, 10, 100);
        ASSERT_TRUE(picture.has_value());
        EXPECT_LE(text::laidOutCharacters() - before, uint64_t(4 * text::kMaxShownCharacters))
            << "a measure and a draw, each within twice the bound";
        if (c.shown.isEmpty()) continue;
        ASSERT_LE(c.shown.size(), 16384) << "short enough to be laid out whole";
        TextOverlay shown = o;
        shown.content = c.shown;
        EXPECT_EQ(text::measureText(shown.content, font, c.box), measured);
        text::clearTextCache();
        const std::optional<Image> reference = text::renderText(shown, kCanvas, 10, 100);
        ASSERT_TRUE(reference.has_value());
        const RectF canvas{0, 0, kCanvas.width(), kCanvas.height()};
        ASSERT_FALSE(inkBounds(ops::crop(*reference, canvas)).isEmpty());  // the case shows something
        EXPECT_EQ(picture->extent, reference->extent);
        EXPECT_EQ(largestDifference(*picture, *reference, canvas), 0.f);
    }
}
