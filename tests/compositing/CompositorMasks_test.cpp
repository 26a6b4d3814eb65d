// The mask steps of a frame through a scripted segmenter that sees the left
// half of any picture as the subject: the subject lifted over later layers,
// text behind a subject, occluder layers, the source-frame key of a sped-up
// clip and the mask preview.

#include "compositing/compositor/KorrinVideoCompositor.h"
#include "compositing/compositor/MaskEngine.h"
#include "platform/vision/Segmenter.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace morvane;

namespace {

// Tests build clips and hand them to the fixture's render, which gives every lane a track id and
// one flat source image, composites a single small frame and returns it for pixel checks. Since
// sources are flat and the scripted subject ends at x = 32, the colour at a sample point tells
// which layer won there. The sped-up clip test instead ignores the picture and looks in the shared
// mask cache that rendering fills. The segmenter is installed as a default before each test and
// removed after it.
constexpr int W = 64, H = 36;

class LeftHalfSegmenter : public vision::Segmenter {
public:
    std::optional<vision::InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        vision::InstanceObservation obs;
        obs.labels = cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(0));
        // Label 0 is background and 1 the single instance; on a 64-pixel-wide picture the integer
        // division marks columns 0 to 31.
        obs.labels(cv::Rect(0, 0, bgr.cols / 2, bgr.rows)).setTo(1);
        obs.instanceCount = 1;
        obs.inputSize = bgr.size();
        return obs;
    }
    std::optional<cv::Mat> scaledMask(const vision::InstanceObservation& obs, const std::vector<int>& which) override {
        return vision::softMaskFromLabels(obs.labels, which, obs.inputSize, 0);
    }
    // No person result is offered, so a subject in these tests can come only from the instance
    // labels above.
    std::optional<cv::Mat> personSegmentation(const cv::Mat&, vision::PersonQuality) override { return std::nullopt; }
};

QImage solid(QRgb c) {
    QImage im(W, H, QImage::Format_ARGB32_Premultiplied);
    // QRgb selects the fill overload that stores the raw pixel value, so callers must pass opaque
    // qRgb() colours; RED and BLUE below carry zero alpha.
    im.fill(c);
    return im;
}

// Rows count from the bottom here but from the top in QImage: yUp 18 reads row 36 - 1 - 18 = 17.
// Alpha is masked off so results compare equal to the alpha-free constants below.
QRgb at(const QImage& im, int x, int yUp) { return im.pixel(x, H - 1 - yUp) & 0xffffff; }

// Within a few levels of `c` in every channel (soft mask edges nearby).
bool near(QRgb a, QRgb c) {
    return std::abs(qRed(a) - qRed(c)) <= 6 && std::abs(qGreen(a) - qGreen(c)) <= 6 && std::abs(qBlue(a) - qBlue(c)) <= 6;
}

const QRgb RED = 0xff0000, BLUE = 0x0000ff, BLACK = 0;

class CompositorMasks : public ::testing::Test {
protected:
    void SetUp() override {
        vision::setDefaultSegmenter(std::make_shared<LeftHalfSegmenter>());
        masks::resetStreams();
        PreviewContextSlot::setLivePlaybackHint(false);
    }
    // Without this the scripted segmenter would stay the default for later tests in the same
    // process.
    void TearDown() override { vision::setDefaultSegmenter(nullptr); }

    // Lane order top first; each lane one clip and one source colour.
    QImage render(const std::vector<std::pair<Clip, QRgb>>& lanes, int64_t frame = 0,
                  std::optional<QUuid> preview = std::nullopt) {
        CompositorContext ctx;
        ctx.renderSize = QSizeF(W, H);
        ctx.maskPreviewClipID = preview;
        std::vector<int32_t> ids;
        std::map<int32_t, QImage> src;
        // Ids start at 1 and follow lane order; the same id must key the clip, the track order and
        // the source image.
        int32_t id = 1;
        for (const auto& [clip, colour] : lanes) {
            ctx.clipsByTrack[id] = {clip};
            ctx.videoTrackOrder.push_back(id);
            ids.push_back(id);
            src[id] = solid(colour);
            ++id;
        }
        // Frames become seconds at 30 per second, so frame 105 is rendered at 3.5 s.
        return KorrinVideoCompositor::renderFrame(&ctx, frame / 30.0, QSize(W, H), ids, src);
    }
    static Clip media() { return Clip::make(QUuid::createUuid(), QStringLiteral("m"), TrackKind::video, 0, 100); }
    static Clip occluder() { return Clip::make(std::nullopt, QStringLiteral("o"), TrackKind::video, 0, 100); }
    // x is the region's centre measured from the canvas centre: x 26 and width 16 give 32 + 26 =
    // 58, plus or minus 8. The height of 80 exceeds the canvas, so rows don't matter.
    static BlurRegion shapeRegion(double x, double w) {
        BlurRegion r;
        r.segmentMode = QStringLiteral("shape");
        r.positionX = x;
        r.width = w;
        r.height = 80;
        return r;
    }
};

}  // namespace

TEST_F(CompositorMasks, SubjectOnTopLiftsTheClipsSubjectOverLaterLayersUnlessSwitchedOff) {
    struct Case {
        const char* name;
        std::optional<bool> onTop, useAI;
        QRgb left, right;
    } cases[] = {
        {"subject on top, AI absent counts as on", true, std::nullopt, RED, BLUE},
        {"subject on top, AI on", true, true, RED, BLUE},
        {"subject on top, AI off, no regions", true, false, BLUE, BLUE},
        {"no subject on top", std::nullopt, std::nullopt, BLUE, BLUE},
    };
    for (const Case& c : cases) {
        // The red clip lies fully under opaque blue, so red in the output can only be its lifted
        // subject. The samples at x 10 and 54 sit well away from the mask edge at 32, which allows
        // exact comparison.
        Clip red = media();
        red.subjectOnTop = c.onTop;
        red.subjectUseAI = c.useAI;
        // Lane 0 (top): blue footage; lane 1: the red clip under it.
        const QImage out = render({{media(), qRgb(0, 0, 255)}, {red, qRgb(255, 0, 0)}});
        EXPECT_EQ(at(out, 10, 18), c.left) << c.name;
        EXPECT_EQ(at(out, 54, 18), c.right) << c.name;
    }
}

TEST_F(CompositorMasks, TextAndBlurClipsNeverLiftASubject) {
    Clip text = Clip::make(std::nullopt, QStringLiteral("t"), TrackKind::text, 0, 100);
    text.subjectOnTop = true;
    const QImage a = render({{media(), qRgb(0, 0, 255)}, {text, qRgb(255, 0, 0)}});
    EXPECT_EQ(at(a, 10, 18), BLUE);
    Clip blur = occluder();
    blur.masks = {BlurRegion{}};
    blur.subjectOnTop = true;
    // Both the blur clip's own source and the footage beneath it are red, so lifting either one
    // would show at the sample.
    const QImage b = render({{media(), qRgb(0, 0, 255)}, {blur, qRgb(255, 0, 0)}, {media(), qRgb(255, 0, 0)}});
    EXPECT_EQ(at(b, 10, 18), BLUE);
}

TEST_F(CompositorMasks, TheSubjectKeyOfASpedUpClipNamesItsSourceFrame) {
    Clip red = media();
    red.subjectOnTop = true;
    red.speed = 2;
    red.trimStartFrame = 10;
    red.startFrame = 100;
    // The returned picture is ignored; what matters is the mask this render leaves in the cache.
    render({{red, qRgb(255, 0, 0)}}, 105);
    // Frame 105 is 5 frames into the clip; at speed 2 that is 10 source frames, plus the trim of
    // 10 gives 20. The media id is freshly created, so another test's entry cannot match.
    const QString key = red.mediaID->toString(QUuid::WithoutBraces).toUpper() + "-20";
    EXPECT_TRUE(masks::SubjectMaskCache::shared().findAny(key));
}

TEST_F(CompositorMasks, TextBehindASubjectIsRemovedWhereTheSubjectBelowIs) {
    Clip text = Clip::make(std::nullopt, QStringLiteral("t"), TrackKind::text, 0, 100);
    // Full-block characters leave solid ink at the sample points, where ordinary letters could
    // have gaps.
    TextOverlay big = TextOverlay::withContent(QStringLiteral("\u2588\u2588\u2588\u2588\u2588\u2588"));
    big.fontName = QStringLiteral("DejaVu Sans");
    big.fontSize = 40;
    big.colorR = 0;
    big.colorG = 0;
    big.colorB = 1;
    text.texts = {big};
    text.behindSubject = true;
    const QImage out = render({{text, qRgb(0, 0, 0)}, {media(), qRgb(255, 0, 0)}});
    // The text (blue blocks across the middle) is cut where the left-half
    // subject of the red footage is.
    EXPECT_EQ(at(out, 12, 18), RED);
    EXPECT_EQ(at(out, 52, 18), BLUE);
    // With AI off there is no subject to cut around, so the text stays whole on the left too.
    text.subjectUseAI = false;
    const QImage off = render({{text, qRgb(0, 0, 0)}, {media(), qRgb(255, 0, 0)}});
    EXPECT_EQ(at(off, 12, 18), BLUE);
}

// An unset subjectUseAI counts as off for an occluder, unlike the subject-on-top case, where unset
// counts as on. The samples fall in the subject (8), between subject and region (40) and inside
// the region (58).
TEST_F(CompositorMasks, OccluderLayerLiftsItsRegionsAndTheSubjectOnlyWhenAskedTo) {
    // Lane 0: blue; lane 1: occluder with one region on the right quarter;
    // lane 2: red footage.
    struct Case {
        std::optional<bool> useAI;
        QRgb left, midRight, farRight;
    } cases[] = {{std::nullopt, BLUE, BLUE, RED}, {true, RED, BLUE, RED}, {false, BLUE, BLUE, RED}};
    for (const Case& c : cases) {
        Clip occ = occluder();
        occ.subjectUseAI = c.useAI;
        occ.occluders = std::vector<BlurRegion>{shapeRegion(26, 16)};  // x 50..66
        const QImage out = render({{media(), qRgb(0, 0, 255)}, {occ, qRgb(0, 0, 0)}, {media(), qRgb(255, 0, 0)}});
        EXPECT_TRUE(near(at(out, 8, 18), c.left)) << std::hex << at(out, 8, 18);
        EXPECT_TRUE(near(at(out, 40, 18), c.midRight)) << std::hex << at(out, 40, 18);
        EXPECT_TRUE(near(at(out, 58, 18), c.farRight)) << std::hex << at(out, 58, 18);
    }
    // An occluder with nothing to lift draws nothing at all.
    Clip empty = occluder();
    BlurRegion off = shapeRegion(26, 16);
    off.enabled = false;
    empty.occluders = std::vector<BlurRegion>{off};
    // The occluder's source is black, so black at the sample would mean its own image had been
    // drawn.
    const QImage out = render({{empty, qRgb(0, 0, 0)}, {media(), qRgb(255, 0, 0)}});
    EXPECT_EQ(at(out, 58, 18), RED);
}


TEST_F(CompositorMasks, MaskPreviewLaysARedVeilOverTheLiftedPieceOfThatClipOnly) {
    Clip occ = occluder();
    occ.occluders = std::vector<BlurRegion>{shapeRegion(24, 24)};
    // Black footage leaves the veil as the only possible source of red.
    const auto lanes = std::vector<std::pair<Clip, QRgb>>{{occ, qRgb(0, 0, 0)}, {media(), qRgb(0, 0, 0)}};
    const QImage veiled = render(lanes, 0, occ.id);
    // A preview id matching no clip must veil nothing.
    const QImage plain = render(lanes, 0, QUuid::createUuid());
    // The region spans x 44 to 68, and 0.38 * 255 = 96.9 rounds to 97.
    EXPECT_NEAR(qRed(veiled.pixel(58, 18)), 97, 2);  // 0.38 of full red over black
    EXPECT_EQ(at(veiled, 8, 18), BLACK);
    EXPECT_EQ(at(plain, 58, 18), BLACK);
}
