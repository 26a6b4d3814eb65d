// Frame rendering: geometry (fit, crop, transform, flips, rotation, y up),
// drawing order, clip choice, per-clip colour steps, effects, censor regions
// and the media engine adapter, on tiny canvases with hand-computed pixels.

#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/Grading.h"
#include "compositing/compositor/ImageOps.h"
#include "compositing/effects/EffectRegistry.h"
#include "compositing/effects/Filters.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRandomGenerator>

#include <atomic>
#include <cmath>
#include <thread>

using namespace morvane;

namespace {

constexpr int W = 64, H = 36;

// A 32 x 18 source with four coloured quadrants: top-left red, top-right
// green, bottom-left blue, bottom-right white. Any flipped or swapped axis
// moves a colour to the wrong corner.
QImage quadrants(int w = 32, int h = 18) {
    QImage im(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool left = x < w / 2, top = y < h / 2;
            QRgb c = left ? (top ? qRgb(255, 0, 0) : qRgb(0, 0, 255)) : (top ? qRgb(0, 255, 0) : qRgb(255, 255, 255));
            im.setPixel(x, y, c);
        }
    return im;
}

QImage solidImage(int w, int h, QRgb c) {
    QImage im(w, h, QImage::Format_ARGB32_Premultiplied);
    im.fill(c);
    return im;
}

// The output pixel at canvas coordinates (x, y), y counted upward from the
// bottom edge.
QRgb at(const QImage& im, int x, int yUp) { return im.pixel(x, im.height() - 1 - yUp) & 0xffffff; }

const QRgb RED = 0xff0000, GREEN = 0x00ff00, BLUE = 0x0000ff, WHITE = 0xffffff, BLACK = 0x000000;

CompositorContext contextWith(std::vector<Clip> clips, int32_t track = 1) {
    CompositorContext c;
    c.renderSize = QSizeF(W, H);
    c.fps = 30;
    c.clipsByTrack[track] = CowList<Clip>(std::move(clips));
    c.videoTrackOrder = {track};
    return c;
}

Clip mediaClip() {
    Clip c = Clip::make(QUuid::createUuid(), QStringLiteral("c"), TrackKind::video, 0, 100);
    return c;
}

// An 80 x 45 source: noise in red, ramps in green and blue.
QImage noisyRamps(quint32 seed, int greenStep, int blueStep) {
    QImage src(80, 45, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(seed);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x)
            src.setPixel(x, y, qRgb(int(rng.bounded(256)), (x * greenStep) % 256, (y * blueStep) % 256));
    return src;
}

// An enabled effect of `type`.
Effect enabled(const char* type, Effect::Params p = {}) { return Effect::make(QString::fromLatin1(type), true, p); }

// The largest difference of any channel of any pixel of two pictures of one size.
double worstDifference(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    double worst = 0;
    cv::minMaxLoc(diff.reshape(1), nullptr, &worst);
    return worst;
}

QImage renderOne(const CompositorContext& ctx, const QImage& source, double seconds = 0, int32_t track = 1) {
    return KorrinVideoCompositor::renderFrame(&ctx, seconds, QSize(W, H), {track}, {{track, source}});
}

struct Probe {
    int x, y;  // canvas, y up
    QRgb colour;
};

struct GeometryCase {
    const char* name;
    std::function<void(Clip&)> edit;
    std::vector<Probe> probes;
};

}  // namespace

// One table of geometry cases on the 64 x 36 canvas; the 32 x 18 source fits
// exactly (scale 2), so each quadrant covers 32 x 18 canvas pixels.
TEST(CompositorGeometry, TransformsPlaceTheQuadrantsWhereTheFormulasSay) {
    const std::vector<GeometryCase> cases{
        {"fit only", [](Clip&) {},
         {{8, 30, RED}, {56, 30, GREEN}, {8, 4, BLUE}, {56, 4, WHITE}}},
        {"flipH mirrors left and right", [](Clip& c) { c.flipH = true; },
         {{8, 30, GREEN}, {56, 30, RED}, {8, 4, WHITE}, {56, 4, BLUE}}},
        {"flipV mirrors top and bottom", [](Clip& c) { c.flipV = true; },
         {{8, 30, BLUE}, {56, 30, WHITE}, {8, 4, RED}, {56, 4, GREEN}}},
        {"positionY moves up (y up)", [](Clip& c) { c.positionY = 10; },
         // the picture now spans y 10..46: its lower half ends at y 28
         {{8, 5, BLACK}, {8, 12, BLUE}, {8, 30, RED}, {56, 20, WHITE}}},
        {"positionX moves right", [](Clip& c) { c.positionX = 16; },
         {{8, 30, BLACK}, {20, 30, RED}, {40, 30, RED}, {52, 4, WHITE}}},
        {"scale 0.5 about the centre", [](Clip& c) { c.scale = 0.5; },
         // picture covers x 16..48, y 9..27
         {{10, 18, BLACK}, {20, 24, RED}, {44, 24, GREEN}, {20, 12, BLUE}, {44, 12, WHITE}}},
        {"scaleX 0.5 squeezes only x", [](Clip& c) { c.scaleX = 0.5; },
         {{10, 30, BLACK}, {20, 30, RED}, {44, 30, GREEN}, {20, 4, BLUE}}},
        {"rotation 90 turns counter-clockwise", [](Clip& c) { c.rotation = 90; },
         // the 64 x 36 picture becomes 36 wide x 64 tall about (32, 18):
         // x 14..50; top-left quadrant goes to bottom-left
         {{6, 18, BLACK}, {58, 18, BLACK}, {20, 8, RED}, {44, 8, BLUE}, {20, 28, GREEN}, {44, 28, WHITE}}},
        {"flipH with scale 2 mirrors and doubles", [](Clip& c) { c.flipH = true; c.scale = 2; },
         {{8, 30, GREEN}, {56, 30, RED}, {8, 4, WHITE}, {56, 4, BLUE}}},
        {"cropLeft 0.5 keeps the right half, fitted", [](Clip& c) { c.cropLeft = 0.5; },
         // a 16 x 18 picture scaled by 2 to 32 x 36, centred: x 16..48
         {{8, 18, BLACK}, {24, 30, GREEN}, {40, 4, WHITE}, {56, 18, BLACK}}},
        {"cropBottom 0.5 keeps the top half", [](Clip& c) { c.cropBottom = 0.5; },
         // the top 32 x 9 fitted to 64 x 18 and centred: y 9..27
         {{8, 22, RED}, {56, 22, GREEN}, {8, 2, BLACK}}},
    };
    const QImage src = quadrants();
    for (const GeometryCase& gc : cases) {
        Clip c = mediaClip();
        gc.edit(c);
        const QImage out = renderOne(contextWith({c}), src);
        for (const Probe& p : gc.probes)
            EXPECT_EQ(at(out, p.x, p.y), p.colour)
                << gc.name << " at (" << p.x << ", " << p.y << "): got " << std::hex << at(out, p.x, p.y);
    }
}

TEST(CompositorGeometry, WideFrameOnTallCanvasIsScaledAndCentredVertically) {
    // 1920 x 1080 on 1080 x 1920, in miniature: 32 x 18 on 18 x 32 gives
    // scale 0.5625 and a 18 x 10.125 picture centred vertically.
    CompositorContext ctx = contextWith({mediaClip()});
    ctx.renderSize = QSizeF(18, 32);
    const QImage out = KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(18, 32), {1}, {{1, quadrants(32, 18)}});
    ASSERT_EQ(out.size(), QSize(18, 32));
    EXPECT_EQ(at(out, 9, 2), BLACK);
    EXPECT_EQ(at(out, 9, 29), BLACK);
    EXPECT_EQ(at(out, 2, 18), RED);
    EXPECT_EQ(at(out, 15, 13), WHITE);
}

TEST(CompositorFrame, OneClipFrameEqualsTheSourceFrameThroughTheEngineAdapter) {
    QImage src(W, H, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(7);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.setPixel(x, y, qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
    auto ctx = std::make_shared<const CompositorContext>(contextWith({mediaClip()}));
    KorrinVideoCompositor compositor(ctx);
    std::map<int32_t, media::VideoFrame> frames;
    frames[1] = media::VideoFrame{src, media::MediaTime(0, 30), media::MediaTime(1, 30)};
    media::VideoCompositionRequest request(media::MediaTime(10, 30), QSize(W, H), {1}, frames, nullptr);
    const media::RenderResult r = compositor.render(request);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.image.size(), src.size());
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_EQ(r.image.pixel(x, y), src.pixel(x, y)) << x << "," << y;
}

TEST(CompositorFrame, AClipSaidToShowItsPictureUnchangedRendersAsItsSource) {
    // An export hands the decoded picture on as it is where the compositor
    // says a frame shows it unchanged: every clip it says so of must render
    // as its source, and every clip that changes its picture must be named.
    QImage src(W, H, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(11);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) src.setPixel(x, y, qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
    struct Case {
        const char* name;
        std::function<void(Clip&)> edit;
        bool unchanged;
        bool drawnDifferently;  // the render shows the change (checked)
    };
    BlurRegion censor;
    censor.width = 20;
    censor.height = 10;
    TextOverlay title = TextOverlay::withContent(QStringLiteral("T"));
    const Case cases[] = {
        {"a fresh clip", [](Clip&) {}, true, false},
        {"timed and sounded otherwise",
         [](Clip& c) {
             c.trimStartFrame = 12;
             c.trimEndFrame = 4;
             c.speed = 2;
             c.isFreeze = true;
             c.volume = 0.3;
             c.pan = -0.5;
             c.fadeInFrames = 10;
             c.fadeOutFrames = 5;
             c.denoise = true;
             c.voiceEnhance = true;
             c.groupID = QUuid::createUuid();
             c.labelColor = QStringLiteral("FF8800");
             c.subjectUseAI = true;
         },
         true, false},
        {"opacity", [](Clip& c) { c.opacity = 0.5; }, false, true},
        {"scale", [](Clip& c) { c.scale = 1.2; }, false, true},
        {"scale x", [](Clip& c) { c.scaleX = 0.8; }, false, true},
        {"position", [](Clip& c) { c.positionX = 3; }, false, true},
        {"rotation", [](Clip& c) { c.rotation = 10; }, false, true},
        {"flip", [](Clip& c) { c.flipH = true; }, false, true},
        {"tint", [](Clip& c) { c.tintG = 0.5; }, false, true},
        {"crop", [](Clip& c) { c.cropLeft = 0.25; }, false, true},
        {"tone curve", [](Clip& c) { c.curve2 = 0.7; }, false, true},
        {"colour wheel", [](Clip& c) { c.highlightsX = 0.5; }, false, true},
        {"blend mode", [](Clip& c) { c.blendMode = QStringLiteral("multiply"); }, false, true},
        {"effect", [](Clip& c) { c.effects = {enabled("Invert")}; }, false, true},
        {"censor region", [&](Clip& c) { c.masks = {censor}; }, false, true},
        {"text overlay", [&](Clip& c) { c.texts = {title}; }, false, true},
        {"subject on top", [](Clip& c) { c.subjectOnTop = true; }, false, false},
        {"occluders", [&](Clip& c) { c.occluders = std::vector<BlurRegion>{censor}; }, false, false},
        {"no media", [](Clip& c) { c.mediaID.reset(); }, false, false},
        {"text kind", [](Clip& c) { c.kind = TrackKind::text; }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Clip clip = mediaClip();
        k.edit(clip);
        EXPECT_EQ(KorrinVideoCompositor::showsPictureUnchanged(clip), k.unchanged);
        CompositorContext context = contextWith({clip});
        context.effectRegistry = effectLookup(EffectRegistry());
        auto ctx = std::make_shared<const CompositorContext>(std::move(context));
        const KorrinVideoCompositor compositor(ctx);
        const media::MediaTime t(10, 30);
        EXPECT_EQ(compositor.showsSourceUnchanged(t, 1, src.size(), src.size()), k.unchanged);
        const QImage out = renderOne(*ctx, src, t.seconds());
        ASSERT_EQ(out.size(), src.size());
        const cv::Mat a(H, W, CV_8UC4, const_cast<uchar*>(out.constBits()), size_t(out.bytesPerLine()));
        const cv::Mat b(H, W, CV_8UC4, const_cast<uchar*>(src.constBits()), size_t(src.bytesPerLine()));
        if (k.unchanged) EXPECT_EQ(worstDifference(a, b), 0);
        if (k.drawnDifferently) EXPECT_GT(worstDifference(a, b), 8);
    }

    // Where the picture is not the lane's media as it is at the canvas's size.
    Clip clip = mediaClip();
    CompositorContext base = contextWith({clip});
    const media::MediaTime t(10, 30);
    EXPECT_TRUE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(base))
                    .showsSourceUnchanged(t, 1, src.size(), src.size()));
    EXPECT_FALSE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(base))
                     .showsSourceUnchanged(t, 1, QSize(W / 2, H / 2), src.size()))
        << "a smaller picture is fitted";
    EXPECT_FALSE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(base))
                     .showsSourceUnchanged(media::MediaTime(100, 30), 1, src.size(), src.size()))
        << "no clip at that time";
    EXPECT_FALSE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(base))
                     .showsSourceUnchanged(t, 2, src.size(), src.size()))
        << "another lane";
    CompositorContext still = base;
    still.imagesByMediaID.insert(*clip.mediaID, solidImage(W, H, qRgb(9, 9, 9)));
    EXPECT_FALSE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(still))
                     .showsSourceUnchanged(t, 1, src.size(), src.size()))
        << "a still takes the picture's place";
    CompositorContext previewed = base;
    previewed.maskPreviewClipID = clip.id;
    EXPECT_FALSE(KorrinVideoCompositor(std::make_shared<const CompositorContext>(previewed))
                     .showsSourceUnchanged(t, 1, src.size(), src.size()))
        << "a mask is previewed";
    EXPECT_FALSE(KorrinVideoCompositor().showsSourceUnchanged(t, 1, src.size(), src.size()))
        << "the preview's context may change under it";
}

TEST(CompositorFrame, DrawingOrderPutsLaneZeroOnTopAndUnknownTracksAboveAll) {
    CompositorContext ctx;
    ctx.renderSize = QSizeF(W, H);
    ctx.videoTrackOrder = {5, 3};
    const std::map<int32_t, QImage> src{{3, solidImage(W, H, qRgb(255, 0, 0))},
                                        {5, solidImage(W, H, qRgb(0, 255, 0))},
                                        {9, solidImage(W, H, qRgb(0, 0, 255))}};
    struct Case {
        std::vector<int32_t> ids;
        QRgb top;
    } cases[] = {{{3, 5, 9}, BLUE}, {{3, 5}, GREEN}, {{5, 3}, GREEN}, {{3}, RED}};
    for (const Case& c : cases) {
        std::map<int32_t, QImage> s;
        for (int32_t id : c.ids) s[id] = src.at(id);
        EXPECT_EQ(at(KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(W, H), c.ids, s), 30, 18), c.top);
    }
    // Without a context the request order decides: the last id is drawn last.
    EXPECT_EQ(at(KorrinVideoCompositor::renderFrame(nullptr, 0, QSize(W, H), {9, 3}, {{9, src.at(9)}, {3, src.at(3)}}), 3, 3),
              RED);
}

TEST(CompositorFrame, FrameNumberMapsEveryFrameStartBackToItsFrame) {
    // Frame n of the composition starts at n / R, R the whole-number rate.
    for (double fps : {24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0}) {
        const double R = std::round(fps);
        for (int n = 0; n < 5000; ++n)
            ASSERT_EQ(KorrinVideoCompositor::frameNumber(n / R, fps), n) << n << " at " << fps;
    }
    struct Case {
        double t, fps;
        int64_t frame;
    } cases[] = {{123.0 / 30.0, 30, 123}, {1.0, 29.97, 30}, {0.999, 30, 30}, {0.98, 30, 29},
                 {NAN, 30, 0}, {INFINITY, 30, 0}, {1.0, 0, 30}};  // a rate of 0 counts as 30
    for (const Case& c : cases) EXPECT_EQ(KorrinVideoCompositor::frameNumber(c.t, c.fps), c.frame) << c.t;
}

TEST(CompositorFrame, TheClipCoveringTheFrameIsDrawnAndAClipEndsBeforeItsEndFrame) {
    Clip a = mediaClip();
    a.startFrame = 0;
    a.durationFrames = 10;
    a.tintG = 0;
    a.tintB = 0;  // red
    Clip b = mediaClip();
    b.startFrame = 10;
    b.durationFrames = 10;
    b.tintR = 0;
    b.tintB = 0;  // green
    const CompositorContext ctx = contextWith({a, b});
    const QImage white = solidImage(W, H, qRgb(255, 255, 255));
    EXPECT_EQ(at(renderOne(ctx, white, 9.0 / 30), 5, 5), RED);
    EXPECT_EQ(at(renderOne(ctx, white, 10.0 / 30), 5, 5), GREEN);
    // Past both clips the frame is drawn fitted and unchanged.
    EXPECT_EQ(at(renderOne(ctx, white, 20.0 / 30), 5, 5), WHITE);
}

TEST(CompositorFrame, TintAndOpacityFollowTheirFormulas) {
    const QImage src = solidImage(W, H, qRgb(204, 102, 50));  // 0.8, 0.4, 0.196
    struct Case {
        const char* name;
        std::function<void(Clip&)> edit;
        int r, g, b;
    } cases[] = {
        {"tint halves red", [](Clip& c) { c.tintR = 0.5; }, 102, 102, 50},
        {"opacity 0.5 over black", [](Clip& c) { c.opacity = 0.5; }, 102, 51, 25},
        {"opacity above 1 changes nothing", [](Clip& c) { c.opacity = 1.5; }, 204, 102, 50},
        {"tint and opacity", [](Clip& c) { c.tintB = 0; c.opacity = 0.25; }, 51, 26, 0},
    };
    for (const Case& c : cases) {
        Clip clip = mediaClip();
        c.edit(clip);
        const QColor px(renderOne(contextWith({clip}), src).pixel(10, 10));
        EXPECT_NEAR(px.red(), c.r, 1) << c.name;
        EXPECT_NEAR(px.green(), c.g, 1) << c.name;
        EXPECT_NEAR(px.blue(), c.b, 1) << c.name;
    }
}

TEST(CompositorFrame, EffectsGetTheClipClockAndUnknownTypesAreSkipped) {
    std::vector<std::map<QString, double>> seen;
    CompositorContext ctx;
    Clip clip = mediaClip();
    clip.startFrame = 10;
    clip.durationFrames = 40;
    clip.effects = {Effect::make(QStringLiteral("Probe"), true, {{QStringLiteral("_t"), 5}, {QStringLiteral("k"), 2}}),
                    Effect::make(QStringLiteral("Unknown"), true), Effect::make(QStringLiteral("Probe"), false)};
    ctx = contextWith({clip});
    ctx.effectRegistry = [&seen](const QString& type) -> EffectRenderFn {
        if (type != QLatin1String("Probe")) return {};
        return [&seen](const Image& in, const std::map<QString, double>& p) {
            seen.push_back(p);
            return in;
        };
    };
    renderOne(ctx, solidImage(W, H, qRgb(1, 2, 3)), 30.0 / 30);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_DOUBLE_EQ(seen[0].at(QStringLiteral("_t")), 20.0 / 40);
    EXPECT_DOUBLE_EQ(seen[0].at(QStringLiteral("_sec")), 20.0 / 30);
    EXPECT_DOUBLE_EQ(seen[0].at(QStringLiteral("_w")), W);
    EXPECT_DOUBLE_EQ(seen[0].at(QStringLiteral("_h")), H);
    EXPECT_DOUBLE_EQ(seen[0].at(QStringLiteral("k")), 2);
}

TEST(CompositorFrame, TrackedCensorRegionOfAMediaClipFollowsItsKeyframes) {
    Clip clip = mediaClip();
    BlurRegion r;
    r.style = QStringLiteral("black");
    r.width = 8;
    r.height = 8;
    r.trackedPath = BlurRegion::TrackedPath{{0, {-20, 0, 8, 8}}, {10, {20, 0, 8, 8}}};
    clip.masks = {r};
    const CompositorContext ctx = contextWith({clip});
    const QImage white = solidImage(W, H, qRgb(255, 255, 255));
    const QImage f0 = renderOne(ctx, white, 0);
    const QImage f10 = renderOne(ctx, white, 10.0 / 30);
    EXPECT_EQ(at(f0, 12, 18), BLACK);   // centre 32 - 20
    EXPECT_EQ(at(f0, 52, 18), WHITE);
    EXPECT_EQ(at(f10, 52, 18), BLACK);  // centre 32 + 20
    EXPECT_EQ(at(f10, 12, 18), WHITE);
}

TEST(CompositorFrame, BlurLayerOpacityMixesTheCensoredCanvas) {
    // Bottom lane: white; lane 0: a blur layer blacking out the middle.
    Clip base = mediaClip();
    Clip layer = Clip::make(std::nullopt, QStringLiteral("censor"), TrackKind::video, 0, 100);
    BlurRegion r;
    r.style = QStringLiteral("black");
    r.width = 20;
    r.height = 10;
    layer.masks = {r};
    struct Case {
        double opacity;
        int grey;
    } cases[] = {{1, 0}, {0.5, 128}, {0, 255}, {1.5, 0}};
    for (const Case& c : cases) {
        layer.opacity = c.opacity;
        CompositorContext ctx;
        ctx.renderSize = QSizeF(W, H);
        ctx.clipsByTrack[1] = {layer};
        ctx.clipsByTrack[2] = {base};
        ctx.videoTrackOrder = {1, 2};
        const QImage white = solidImage(W, H, qRgb(255, 255, 255));
        const QImage out = KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(W, H), {1, 2}, {{1, white}, {2, white}});
        EXPECT_NEAR(qRed(out.pixel(32, 18)), c.grey, 1) << c.opacity;
        EXPECT_EQ(at(out, 2, 2), WHITE) << c.opacity;
    }
}

TEST(CompositorFrame, OccluderMasksAreJoinedByMaximumSoAWeakerLaterRegionKeepsTheStrongerOne) {
    // Lane 2 (bottom): red footage. Lane 1: an occluder layer with two
    // overlapping shape regions, the second at 40 %. Lane 0: blue footage
    // drawn over it, so only the lifted piece shows red.
    Clip red = mediaClip();
    Clip occ = Clip::make(std::nullopt, QStringLiteral("occ"), TrackKind::video, 0, 100);
    BlurRegion a;
    a.segmentMode = QStringLiteral("shape");
    // A spans x -4..44, B 28..76; both run past the canvas top and bottom,
    // and the probes sit at least four blur radii from any soft edge.
    a.positionX = -12;
    a.width = 48;
    a.height = 60;
    BlurRegion b = a;
    b.id = QUuid::createUuid();
    b.positionX = 20;
    b.occludeOpacity = 0.4;
    occ.occluders = std::vector<BlurRegion>{a, b};
    Clip blue = mediaClip();
    CompositorContext ctx;
    ctx.renderSize = QSizeF(W, H);
    ctx.clipsByTrack = {{1, {blue}}, {2, {occ}}, {3, {red}}};
    ctx.videoTrackOrder = {1, 2, 3};
    const QImage out = KorrinVideoCompositor::renderFrame(
        &ctx, 0, QSize(W, H), {1, 2, 3},
        {{1, solidImage(W, H, qRgb(0, 0, 255))}, {2, solidImage(W, H, qRgb(0, 0, 0))}, {3, solidImage(W, H, qRgb(255, 0, 0))}});
    // In the overlap (x = 32) the first region lifts the red fully.
    EXPECT_EQ(at(out, 32, 18), RED);
    // Where only the weak region lies, 40 % red over blue.
    const QColor weak(out.pixel(60, H - 1 - 18));
    EXPECT_NEAR(weak.red(), 102, 2);
    EXPECT_NEAR(weak.blue(), 153, 2);
    // Outside both (none here but the weak one and A), blue over the left edge is red.
    EXPECT_EQ(at(out, 8, 18), RED);
}

TEST(CompositorContextSlot, SnapshotsNeverChangeAndRenderJobsKeepTheirOwnContext) {
    PreviewContextSlot slot;
    EXPECT_TRUE(slot.isEmpty());
    slot.update([](CompositorContext& c) { c.fps = 99; });
    EXPECT_TRUE(slot.isEmpty()) << "an update of an empty slot does nothing";
    CompositorContext first;
    first.fps = 25;
    slot.install(first);
    const CompositorContextPtr snap = slot.snapshot();
    slot.update([](CompositorContext& c) { c.fps = 50; });
    EXPECT_EQ(snap->fps, 25);
    EXPECT_EQ(slot.snapshot()->fps, 50);

    // An export's compositor draws with its own context whatever the
    // preview's slot holds.
    Clip clip = mediaClip();
    clip.tintR = 0;
    clip.tintG = 0;  // blue only
    auto exportContext = std::make_shared<const CompositorContext>(contextWith({clip}));
    CompositorContext preview = contextWith({mediaClip()});
    PreviewContextSlot::shared().install(preview);
    auto compositor = KorrinVideoCompositor::factoryFor(exportContext)();
    std::map<int32_t, media::VideoFrame> frames{{1, media::VideoFrame{solidImage(W, H, qRgb(255, 255, 255)), {}, {}}}};
    media::VideoCompositionRequest request(media::MediaTime(0, 30), QSize(W, H), {1}, frames, nullptr);
    const media::RenderResult r = compositor->render(request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.image.pixel(5, 5) & 0xffffff, BLUE);
    const media::RenderResult p = KorrinVideoCompositor::previewFactory()()->render(request);
    EXPECT_EQ(p.image.pixel(5, 5) & 0xffffff, WHITE);
}

TEST(CompositorFrame, OverlaysOfAMediaClipDoNotFadeOrMoveWithTheClip) {
    // A fully white block of text over a half-transparent, moved clip.
    for (const char* mode : {"normal", "screen"}) {
        Clip clip = mediaClip();
        clip.opacity = 0.5;
        clip.positionX = 20;
        clip.blendMode = QString::fromLatin1(mode);
        TextOverlay t = TextOverlay::withContent(QStringLiteral("\u2588"));
        t.fontName = QStringLiteral("DejaVu Sans");
        t.fontSize = 20;
        t.colorR = t.colorG = t.colorB = 1;
        clip.texts = {t};
        const QImage out = renderOne(contextWith({clip}), solidImage(W, H, qRgb(0, 0, 255)));
        EXPECT_EQ(at(out, 32, 18), WHITE) << mode << ": the text sits at the canvas centre, unfaded";
        EXPECT_EQ(qBlue(out.pixel(60, 18)), 128) << mode << ": the clip itself is at half opacity";
        EXPECT_EQ(at(out, 5, 18), BLACK) << mode << ": the clip moved right";
    }
}

TEST(CompositorContextSlot, FramesRenderedInParallelWithInstallsEachSeeOneWholeContext) {
    // Two complete contexts: one tints everything red, the other green, and
    // both carry a text overlay. A frame drawn while the other is installed
    // must come out wholly one or the other.
    auto make = [](bool red) {
        Clip c = mediaClip();
        (red ? c.tintG : c.tintR) = 0;
        c.tintB = 0;
        TextOverlay t = TextOverlay::withContent(QStringLiteral("x"));
        t.fontName = QStringLiteral("DejaVu Sans");
        t.fontSize = 12;
        t.positionX = 25;
        c.texts = {t};
        return contextWith({c});
    };
    PreviewContextSlot slot;
    slot.install(make(true));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, frames{0};
    std::vector<std::thread> renderers;
    const QImage white = solidImage(W, H, qRgb(255, 255, 255));
    for (int t = 0; t < 4; ++t)
        renderers.emplace_back([&] {
            while (!stop) {
                const CompositorContextPtr ctx = slot.snapshot();
                const QImage out = KorrinVideoCompositor::renderFrame(ctx.get(), 0, QSize(W, H), {1}, {{1, white}});
                const QRgb a = at(out, 2, 2), b = at(out, 40, 30);
                if (a != b || (a != RED && a != GREEN)) ++bad;
                ++frames;
            }
        });
    for (int i = 0; i < 200; ++i) slot.install(make(i % 2 == 0));
    while (frames < 200) std::this_thread::yield();
    stop = true;
    for (auto& th : renderers) th.join();
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(KorrinVideoCompositor::firstRenderLogged());
}

TEST(CompositorFrame, BlendModesSeeTheBlackCanvasWhereTheFirstLayerLeavesItUncovered) {
    // Bottom lane: red footage turned 45 degrees, leaving the canvas corners
    // black. Top lane: white footage blended by a mode.
    Clip turned = mediaClip();
    turned.rotation = 45;
    struct Case {
        const char* mode;
        QRgb corner, middle;
    } cases[] = {{"multiply", BLACK, RED}, {"screen", WHITE, WHITE}, {"darken", BLACK, RED}, {"lighten", WHITE, WHITE}};
    for (const Case& c : cases) {
        Clip top = mediaClip();
        top.blendMode = QString::fromLatin1(c.mode);
        CompositorContext ctx;
        ctx.renderSize = QSizeF(W, H);
        ctx.clipsByTrack = {{1, {top}}, {2, {turned}}};
        ctx.videoTrackOrder = {1, 2};
        const QImage out = KorrinVideoCompositor::renderFrame(
            &ctx, 0, QSize(W, H), {1, 2}, {{1, solidImage(W, H, qRgb(255, 255, 255))}, {2, solidImage(W, H, qRgb(255, 0, 0))}});
        EXPECT_EQ(at(out, 0, 0), c.corner) << c.mode;
        EXPECT_EQ(at(out, 32, 18), c.middle) << c.mode;
    }
}

TEST(CompositorFrame, CanvasSizesFromTheDocumentAreCappedBeforeAnyBitmap) {
    struct Case {
        QSizeF in;
        QSize out;
    } cases[] = {
        {{1920, 1080}, {1920, 1080}},
        {{0, -5}, {1, 1}},
        {{NAN, 100}, {1, 100}},
        {{1e9, 1e9}, {5760, 5760}},       // 8K UHD's pixel count
        {{16384, 1024}, {8192, 512}},     // longest side 8192, aspect kept
        {{7680, 4320}, {7680, 4320}},
    };
    for (const Case& c : cases) EXPECT_EQ(KorrinVideoCompositor::cappedCanvasSize(c.in), c.out) << c.in.width();
    CompositorContext ctx;
    ctx.renderSize = QSizeF(-3, 1e-9);
    EXPECT_EQ(KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(8, 8), {}, {}).size(), QSize(1, 1));
}

// A transformed source picture, sampled bilinearly with transparent pixels
// beyond its edge and graded on the way, against the same samples computed
// here from the definitions: the fast and the portable path, maps that
// shrink, enlarge, rotate, mirror and hang over the picture's edges, opaque,
// translucent and clear pixels.
TEST(CompositorResampling, TransformedSourceMatchesBilinearSamplesGradedAfterwards) {
    const int w = 23, h = 17;
    cv::Mat src(h, w, CV_8UC4);
    QRandomGenerator rng(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int kind = rng.bounded(6);
            const int a = kind == 0 ? 0 : kind == 1 ? int(rng.bounded(256)) : 255;
            uint8_t* p = src.ptr<uint8_t>(y) + 4 * x;
            for (int c = 0; c < 3; ++c) p[c] = uint8_t(rng.bounded(a + 1));  // premultiplied: colour <= alpha
            p[3] = uint8_t(a);
        }
    using ops::Affine;
    struct MapCase {
        const char* name;
        Affine t;
    } maps[] = {
        {"half-pixel shift", Affine::translation(3.5, 2.5)},
        {"shrink and rotate", Affine::translation(-11.5, -8.5).then(Affine::scaling(0.37, 0.41)).then(Affine::rotation(0.6)).then(Affine::translation(30, 20))},
        {"enlarge past the canvas", Affine::scaling(3.1, 2.7).then(Affine::translation(-4.25, -3.5))},
        {"mirror and turn", Affine::scaling(-1.3, 1.1).then(Affine::rotation(2.2)).then(Affine::translation(40, 30))},
    };
    Clip graded = Clip::make(QUuid::createUuid(), QStringLiteral("g"), TrackKind::video, 0, 10);
    graded.tintG = 0.7;
    graded.curve1 = 0.4;
    graded.curve3 = 0.6;
    graded.shadowsX = 0.3;
    graded.highlightsY = -0.5;
    graded.midtonesX = 0.2;
    const Clip plain = Clip::make(QUuid::createUuid(), QStringLiteral("p"), TrackKind::video, 0, 10);
    const RectF canvas{0, 0, 48, 36};

    // The grading of one unpremultiplied channel value.
    auto grade = [](const Clip& c, int ch, double v) {
        const double tint[3] = {c.tintR, c.tintG, c.tintB};
        v = grading::toneCurve(c, std::min(1.0, v * tint[ch]));
        const double sx = c.shadowsX, sy = c.shadowsY, mx = c.midtonesX, my = c.midtonesY, hx = c.highlightsX,
                     hy = c.highlightsY;
        const double c0[3] = {0.25 * sx + 0.125 * mx, 0.25 * sy + 0.125 * my, -0.125 * (sx + sy) - 0.0625 * (mx + my)};
        const double c1[3] = {1 + 0.25 * hx + 0.125 * mx, 1 + 0.25 * hy + 0.125 * my,
                              1 - 0.125 * (hx + hy) - 0.0625 * (mx + my)};
        return c0[ch] + c1[ch] * v;
    };
    // Source byte of channel c (0 = B ... 3 = A) at pixel (x, y), 0 outside.
    auto byteAt = [&](int x, int y, int c) -> double {
        if (x < 0 || y < 0 || x >= w || y >= h) return 0;
        return src.ptr<uint8_t>(y)[4 * x + c];
    };

    for (bool wide : {true, false}) {
        ops::allowWideKernels(wide);
        for (const MapCase& mc : maps) {
            for (const Clip* clip : {&plain, static_cast<const Clip*>(&graded)}) {
                const auto tables = grading::channelTables(*clip);
                const Image out = ops::transformedBgra(src, mc.t, canvas, tables.get());
                ASSERT_FALSE(out.empty()) << mc.name;
                const Affine inv = mc.t.inverted();
                double worst = 0;
                for (int r = 0; r < out.height(); ++r)
                    for (int c = 0; c < out.width(); ++c) {
                        double sx, sy;
                        inv.map(out.extent.x + c + 0.5, out.extent.maxY() - r - 0.5, sx, sy);
                        const double u = sx - 0.5, v = (h - sy) - 0.5;  // source pixel indices, row 0 on top
                        const int x0 = int(std::floor(u)), y0 = int(std::floor(v));
                        const double fx = u - x0, fy = v - y0;
                        double bgra[4];
                        for (int k = 0; k < 4; ++k)
                            bgra[k] = ((1 - fx) * (1 - fy) * byteAt(x0, y0, k) + fx * (1 - fy) * byteAt(x0 + 1, y0, k) +
                                       (1 - fx) * fy * byteAt(x0, y0 + 1, k) + fx * fy * byteAt(x0 + 1, y0 + 1, k)) /
                                      255;
                        const double a = bgra[3];
                        double want[4] = {bgra[2], bgra[1], bgra[0], a};
                        if (clip == &graded && a > 0)
                            for (int k = 0; k < 3; ++k) want[k] = grade(*clip, k, std::min(1.0, want[k] / a)) * a;
                        const cv::Vec4f got = out.pixels.at<cv::Vec4f>(r, c);
                        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(double(got[k]) - want[k]));
                    }
                EXPECT_LT(worst, 2e-4) << mc.name << (clip == &graded ? ", graded" : ", plain")
                                       << (wide ? ", wide vectors" : ", portable");
            }
        }
    }
    ops::allowWideKernels(true);
}

// The registry's per-pixel effects at the head of a clip's stack run inside
// the pass that makes the layer; the frame must be the one the effects give
// when each runs on the whole layer afterwards, bit for bit, whatever the
// placement path (resampled, whole-pixel, cropped) and vector width.
TEST(CompositorFrame, PerPixelEffectsInsideTheLayerPassGiveTheWholeLayerFrame) {
    const int cw = 700, ch = 41;  // more than one run of a row across, a partial band of rows
    QImage src(600, 35, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(5);
    for (int y = 0; y < src.height(); ++y)
        for (int x = 0; x < src.width(); ++x) {
            const int a = (x / 37 + y / 7) % 5 == 0 ? int(rng.bounded(256)) : 255;
            src.setPixel(x, y, qRgba(int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), a));
        }
    struct StackCase {
        const char* name;
        std::vector<Effect> effects;
    } stacks[] = {
        {"vignette", {enabled("Vignette", {{"intensity", 1.4}, {"radius", 0.8}})}},
        {"vignette without radius", {enabled("Vignette", {{"radius", 0}})}},
        {"colour looks in a row",
         {enabled("Exposure", {{"ev", -0.7}}), enabled("Brightness"), enabled("Saturation", {{"value", 1.8}}), enabled("Contrast"),
          enabled("Sepia", {{"intensity", 0.6}}), enabled("Invert"), enabled("ColorTemperature", {{"temperature", 3200}})}},
        {"per-pixel then a blur then per-pixel",
         {enabled("Saturation"), enabled("Vignette"), enabled("Blur", {{"radius", 3}}), enabled("Contrast", {{"value", 1.5}})}},
        {"a disabled one between", {enabled("Brightness"), Effect::make(QStringLiteral("Blur"), false), enabled("Vignette")}},
    };
    struct PlaceCase {
        const char* name;
        std::function<void(Clip&)> edit;
    } places[] = {
        {"turned and scaled", [](Clip& c) { c.rotation = 2; c.scale = 1.05; c.positionX = 13.3; }},
        {"whole-pixel", [](Clip&) {}},
        {"cropped and moved", [](Clip& c) { c.cropLeft = 0.1; c.cropTop = 0.2; c.positionY = -4.5; }},
    };
    for (bool wide : {true, false}) {
        ops::allowWideKernels(wide);
        fx::allowWideVectors(wide);
        for (const StackCase& sc : stacks)
            for (const PlaceCase& pc : places) {
                Clip clip = mediaClip();
                clip.curve2 = 0.6;
                clip.shadowsX = 0.2;
                clip.effects = sc.effects;
                pc.edit(clip);
                CompositorContext ctx = contextWith({clip});
                ctx.renderSize = QSizeF(cw, ch);
                ctx.effectRegistry = effectLookup(EffectRegistry());
                CompositorContext whole = ctx;
                const EffectLookup registry = ctx.effectRegistry;
                whole.effectRegistry = [registry](const QString& type) -> EffectRenderFn {
                    EffectRenderFn fn = registry(type);
                    if (!fn) return {};
                    return [fn](const Image& in, const std::map<QString, double>& p) { return fn(in, p); };
                };
                const Image a = KorrinVideoCompositor::renderCanvas(&ctx, 0, QSize(cw, ch), {1}, {{1, src}});
                const Image b = KorrinVideoCompositor::renderCanvas(&whole, 0, QSize(cw, ch), {1}, {{1, src}});
                ASSERT_EQ(a.pixels.size(), b.pixels.size()) << sc.name << ", " << pc.name;
                cv::Mat diff;
                cv::compare(a.pixels.reshape(1), b.pixels.reshape(1), diff, cv::CMP_NE);
                EXPECT_EQ(cv::countNonZero(diff), 0)
                    << sc.name << ", " << pc.name << (wide ? ", wide vectors" : ", portable");
            }
    }
    ops::allowWideKernels(true);
    fx::allowWideVectors(true);
}

// A layer over the canvas whose effects all run inside the pass that makes
// it is laid onto the canvas run by run instead of being made as a picture
// and blended: the frame must be the one blending the finished layer gives,
// bit for bit, for layers shrunk, turned, faded, cropped, mirrored, hanging
// over the canvas's edge or covering all of it, with either vector width.
TEST(CompositorFrame, ALayerLaidOverTheCanvasAsItIsMadeGivesTheBlendedLayersFrame) {
    const int cw = 700, ch = 41;
    QImage top(600, 35, QImage::Format_ARGB32_Premultiplied);
    QRandomGenerator rng(9);
    for (int y = 0; y < top.height(); ++y)
        for (int x = 0; x < top.width(); ++x) {
            const int a = (x / 23 + y / 5) % 4 == 0 ? int(rng.bounded(256)) : 255;
            top.setPixel(x, y, qRgba(int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), int(rng.bounded(a + 1)), a));
        }
    const QImage bottom = noisyRamps(4, 3, 7).scaled(600, 35);
    struct PlaceCase {
        const char* name;
        std::function<void(Clip&)> edit;
    } places[] = {
        {"shrunk and moved", [](Clip& c) { c.scale = 0.4; c.positionX = 130; c.positionY = 5.5; }},
        {"turned and faded", [](Clip& c) { c.rotation = 7; c.scale = 0.7; c.opacity = 0.55; }},
        {"cropped, mirrored, over the edge", [](Clip& c) { c.cropLeft = 0.15; c.flipH = true; c.scale = 0.8; c.positionX = 300; }},
        {"covering the whole canvas", [](Clip& c) { c.scale = 1.3; c.rotation = -3; }},
    };
    for (bool wide : {true, false}) {
        ops::allowWideKernels(wide);
        fx::allowWideVectors(wide);
        for (const PlaceCase& pc : places) {
            Clip base = mediaClip();
            base.rotation = 2;
            base.scale = 1.05;
            base.curve2 = 0.6;
            Clip layer = mediaClip();
            layer.highlightsY = -0.3;
            layer.tintR = 0.8;
            layer.effects = {enabled("Saturation", {{"value", 1.6}}), enabled("Vignette")};
            pc.edit(layer);
            CompositorContext ctx;
            ctx.renderSize = QSizeF(cw, ch);
            ctx.fps = 30;
            ctx.clipsByTrack[1] = {layer};
            ctx.clipsByTrack[2] = {base};
            ctx.videoTrackOrder = {1, 2};
            ctx.effectRegistry = effectLookup(EffectRegistry());
            // The same effects hidden from the registry's row forms: the
            // layer is made whole and blended.
            CompositorContext blended = ctx;
            const EffectLookup registry = ctx.effectRegistry;
            blended.effectRegistry = [registry](const QString& type) -> EffectRenderFn {
                EffectRenderFn fn = registry(type);
                if (!fn) return {};
                return [fn](const Image& in, const std::map<QString, double>& p) { return fn(in, p); };
            };
            const std::map<int32_t, QImage> sources{{1, top}, {2, bottom}};
            const Image a = KorrinVideoCompositor::renderCanvas(&ctx, 0, QSize(cw, ch), {1, 2}, sources);
            const Image b = KorrinVideoCompositor::renderCanvas(&blended, 0, QSize(cw, ch), {1, 2}, sources);
            ASSERT_EQ(a.pixels.size(), b.pixels.size()) << pc.name;
            cv::Mat diff;
            cv::compare(a.pixels.reshape(1), b.pixels.reshape(1), diff, cv::CMP_NE);
            EXPECT_EQ(cv::countNonZero(diff), 0) << pc.name << (wide ? ", wide vectors" : ", portable");
        }
    }
    ops::allowWideKernels(true);
    fx::allowWideVectors(true);
}

TEST(CompositorFrame, ATextClipOverFootageDrawsAsItDoesAlone) {
    // Alone, a text clip is drawn on a layer as large as the canvas; over
    // footage its layer keeps only its letters' box. Over opaque black the
    // two must give the same picture, whatever the clip's placement.
    const int w = 320, h = 180;
    struct Case {
        const char* name;
        std::function<void(Clip&)> edit;
    } cases[] = {
        {"centred", [](Clip&) {}},
        {"moved", [](Clip& c) { c.positionX = 37; c.positionY = -21; }},
        {"scaled and turned", [](Clip& c) { c.scale = 1.3; c.rotation = 17; }},
        {"flipped and stretched", [](Clip& c) { c.flipH = true; c.scaleY = 0.7; }},
        {"cropped", [](Clip& c) { c.cropLeft = 0.3; c.cropTop = 0.2; }},
        {"faded", [](Clip& c) { c.opacity = 0.6; }},
        {"two overlays", [](Clip& c) {
             TextOverlay o = c.texts.front();
             o.id = QUuid::createUuid();
             o.content = QStringLiteral("low");
             o.positionY = -60;
             c.texts.push_back(o);
         }},
    };
    for (const Case& c : cases) {
        Clip text = Clip::make(std::nullopt, QStringLiteral("t"), TrackKind::text, 0, 100);
        TextOverlay o = TextOverlay::withContent(QStringLiteral("Orbit"));
        o.fontName = QStringLiteral("DejaVu Sans");
        o.fontSize = 48;
        o.colorR = 1;
        o.colorG = 0.8;
        o.colorB = 0.2;
        o.positionX = 40;
        o.positionY = 30;
        text.texts = {o};
        c.edit(text);
        CompositorContext ctx;
        ctx.renderSize = QSizeF(w, h);
        ctx.fps = 30;
        ctx.clipsByTrack[1] = {text};
        ctx.videoTrackOrder = {1, 2};
        QImage none(w, h, QImage::Format_ARGB32_Premultiplied);
        none.fill(Qt::transparent);
        const QImage alone = KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(w, h), {1}, {{1, none}});
        const QImage over = KorrinVideoCompositor::renderFrame(&ctx, 0, QSize(w, h), {1, 2},
                                                               {{1, none}, {2, solidImage(w, h, qRgb(0, 0, 0))}});
        int lit = 0, differ = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                lit += (alone.pixel(x, y) & 0xffffff) != 0;
                differ += (alone.pixel(x, y) & 0xffffff) != (over.pixel(x, y) & 0xffffff);
            }
        EXPECT_GT(lit, 200) << c.name << ": the text shows";
        EXPECT_EQ(differ, 0) << c.name;
    }
}

// The last effect of a stack is asked for the canvas alone (the moves then
// make no pixels beyond it) unless a censor region or a lifted subject reads
// the layer after it. The frame is the one the whole moved picture gives,
// within the bilinear resampling's rounding.
TEST(CompositorFrame, TheLastEffectIsAskedForTheCanvasAloneWhenNothingAfterItLooksBeyond) {
    const int cw = 96, ch = 54;
    const QImage src = noisyRamps(11, 7, 11);
    BlurRegion edge;  // a blur at the canvas's left edge
    edge.width = 20;
    edge.height = 30;
    edge.positionX = -40;
    struct Case {
        const char* name;
        std::vector<Effect> effects;
        std::function<void(Clip&)> edit;
        std::vector<bool> asked;  // per effect that runs: was it asked for the canvas alone
    } cases[] = {
        {"a spin alone", {enabled("Spin Jitter")}, [](Clip&) {}, {true}},
        {"a zoom then a wobble", {enabled("Zoom Out"), enabled("Wobble")}, [](Clip&) {}, {false, true}},
        {"a spin then a zoom back in", {enabled("Spin In"), enabled("Zoom In")}, [](Clip&) {}, {false, true}},
        {"a look after a move", {enabled("Shake", {{"intensity", 30}}), enabled("Sepia"), enabled("Blur", {{"radius", 4}})},
         [](Clip&) {}, {false, false, true}},
        {"a spin under a censor region", {enabled("Spin In")}, [&edge](Clip& c) { c.masks = {edge}; }, {false}},
        {"a spin under a switched-off region", {enabled("Spin In")},
         [&edge](Clip& c) {
             c.masks = {edge};
             c.masks[0].enabled = false;
         },
         {true}},
        {"a spin with the subject lifted", {enabled("Spin In")},
         [](Clip& c) {
             c.subjectOnTop = true;
             c.subjectUseAI = false;
         },
         {false}},
    };
    for (const Case& c : cases) {
        Clip clip = mediaClip();
        clip.effects = c.effects;
        clip.rotation = 7;
        c.edit(clip);
        CompositorContext ctx = contextWith({clip});
        ctx.renderSize = QSizeF(cw, ch);
        const EffectLookup registry = effectLookup(EffectRegistry());
        std::vector<bool> asked;
        // The same registry, recording each call; `strip` takes the request
        // away, so the effect keeps its whole picture.
        auto probe = [&registry, &asked](bool strip) -> EffectLookup {
            return [&registry, &asked, strip](const QString& type) -> EffectRenderFn {
                EffectRenderFn fn = registry(type);
                return [fn, &asked, strip](const Image& in, const std::map<QString, double>& p) {
                    asked.push_back(p.count(EffectRegistry::canvasOnlyKey()) > 0);
                    if (!strip) return fn(in, p);
                    std::map<QString, double> whole = p;
                    whole.erase(EffectRegistry::canvasOnlyKey());
                    return fn(in, whole);
                };
            };
        };
        ctx.effectRegistry = probe(false);
        const double t = 0.2;  // every move of the table at work
        const Image a = KorrinVideoCompositor::renderCanvas(&ctx, t, QSize(cw, ch), {1}, {{1, src}});
        EXPECT_EQ(asked, c.asked) << c.name;
        ctx.effectRegistry = probe(true);
        const Image b = KorrinVideoCompositor::renderCanvas(&ctx, t, QSize(cw, ch), {1}, {{1, src}});
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << c.name;
        EXPECT_LE(worstDifference(a.pixels, b.pixels), 1e-5) << c.name;
    }
}

namespace {

// What the stack's first effect was told of the region read of it, per
// call, and the areas of the picture it made and of its whole picture.
std::vector<std::optional<RectF>> g_firstRegions;
std::vector<std::pair<double, double>> g_firstAreas;

Image recordedSpin(const Image& in, const std::map<QString, double>& p) {
    g_firstRegions.push_back(EffectRegistry::regionRead(p));
    const auto spin = EffectRegistry().apply("Spin Jitter");
    std::map<QString, double> whole = p;
    for (const char* k : {"_readX", "_readY", "_readW", "_readH", "_canvasOnly"}) whole.erase(QString::fromLatin1(k));
    const Image made = spin(in, p), all = spin(in, whole);
    g_firstAreas.push_back({made.extent.w * made.extent.h, all.extent.w * all.extent.h});
    return made;
}

}  // namespace

// An enlarging move in a stack is told the region the effects after it (and
// a censor region after the stack) read, and makes only that; the frame is
// the one its whole picture gives, within the bilinear resampling's
// rounding. After an effect whose reads are unknown (any function but the
// registry's), or with the subject lifted from the layer, it is told
// nothing.
TEST(CompositorFrame, AMoveInsideAStackMakesOnlyWhatTheEffectsAfterItRead) {
    const int cw = 96, ch = 54;
    const QImage src = noisyRamps(5, 5, 13);
    BlurRegion edge;  // a light blur at the canvas's left edge: it reads past it
    edge.width = 20;
    edge.height = 30;
    edge.positionX = -40;
    edge.intensity = 0.1;
    BlurRegion pixels = edge;  // a pixellation at its top
    pixels.style = QStringLiteral("pixelate");
    pixels.positionX = 0;
    pixels.positionY = 20;
    struct Case {
        const char* name;
        std::vector<Effect> effects;
        bool told;  // whether the spin is told a region
        std::function<void(Clip&)> edit = [](Clip&) {};
    } cases[] = {
        {"before a shake", {enabled("Spin Jitter"), enabled("Shake", {{"intensity", 30}})}, true},
        {"before a look and a zoom", {enabled("Spin Jitter"), enabled("Sepia"), enabled("Zoom Out")}, true},
        {"before a blur", {enabled("Spin Jitter"), enabled("Blur", {{"radius", 4}})}, true},
        {"before a glow", {enabled("Spin Jitter"), enabled("Glow", {{"radius", 5}})}, true},
        {"before a vignette and a wobble", {enabled("Spin Jitter"), enabled("Vignette"), enabled("Wobble")}, true},
        {"before a mirror and the grain", {enabled("Spin Jitter"), enabled("Mirror"), enabled("Film Grain")}, true},
        {"under a censor region", {enabled("Spin Jitter")}, true, [&edge](Clip& c) { c.masks = {edge}; }},
        {"before a zoom blur under two regions", {enabled("Spin Jitter"), enabled("Zoom Blur")}, true,
         [&edge, &pixels](Clip& c) { c.masks = {edge, pixels}; }},
        {"with the subject lifted", {enabled("Spin Jitter"), enabled("Shake")}, false,
         [](Clip& c) {
             c.subjectOnTop = true;
             c.subjectUseAI = false;
         }},
    };
    const EffectRegistry registry;
    for (const Case& c : cases) {
        Clip clip = mediaClip();
        clip.effects = c.effects;
        clip.rotation = 7;
        c.edit(clip);
        CompositorContext ctx = contextWith({clip});
        ctx.renderSize = QSizeF(cw, ch);
        // The registry's functions, the spin recorded.
        ctx.effectRegistry = [&registry](const QString& type) -> EffectRenderFn {
            return RegistryEffect{type, type == "Spin Jitter" ? recordedSpin : registry.apply(type)};
        };
        g_firstRegions.clear();
        g_firstAreas.clear();
        const double t = 0.5;  // halfway through the spin, turned and enlarged
        const Image a = KorrinVideoCompositor::renderCanvas(&ctx, t, QSize(cw, ch), {1}, {{1, src}});
        ASSERT_EQ(g_firstRegions.size(), 1u) << c.name;
        EXPECT_EQ(g_firstRegions[0].has_value(), c.told) << c.name;
        // Less than the whole turned picture (up to one canvas around).
        if (c.told) EXPECT_LT(g_firstAreas[0].first, 0.75 * g_firstAreas[0].second) << c.name;
        // The same functions unrecognised: nobody before the last effect is
        // told anything.
        ctx.effectRegistry = [&registry](const QString& type) -> EffectRenderFn {
            const EffectRegistry::RenderFn fn = type == "Spin Jitter" ? recordedSpin : registry.apply(type);
            return [fn](const Image& in, const std::map<QString, double>& p) { return fn(in, p); };
        };
        g_firstRegions.clear();
        const Image b = KorrinVideoCompositor::renderCanvas(&ctx, t, QSize(cw, ch), {1}, {{1, src}});
        ASSERT_EQ(g_firstRegions.size(), 1u) << c.name;
        EXPECT_EQ(g_firstRegions[0].has_value(), c.told && c.effects.size() == 1) << c.name;
        ASSERT_EQ(a.pixels.size(), b.pixels.size()) << c.name;
        EXPECT_LE(worstDifference(a.pixels, b.pixels), 1e-5) << c.name;
    }
}
