// The mask engine through a scripted segmenter: cache, fingerprints,
// temporal smoothing, fading, person threshold, analysis size, deferral
// while playing, region shapes, strengths and the edge gate.

#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/MaskEngine.h"
#include "platform/vision/Segmenter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

using namespace morvane;
using ops::Rgba;

namespace {

// Answers what the test scripts: a uniform instance of soft value `soft`
// (or none), a uniform person map of value `person` (or none). Records the
// input sizes, can hold every call until released and can run out of memory
// once.
class ScriptedSegmenter : public vision::Segmenter {
public:
    std::optional<int> soft;
    std::optional<int> person;
    std::function<cv::Mat(cv::Size)> labelsFor;  // default: all label 1
    std::atomic<int> calls{0};
    std::mutex lock;
    std::vector<cv::Size> inputs;
    bool hold = false;
    std::condition_variable released;
    std::atomic<bool> failNext{false};  // the next call throws std::bad_alloc

    void release() {
        std::lock_guard<std::mutex> g(lock);
        hold = false;
        released.notify_all();
    }

    std::optional<vision::InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        {
            std::unique_lock<std::mutex> g(lock);
            released.wait(g, [this] { return !hold; });
            inputs.push_back(bgr.size());
        }
        ++calls;
        if (failNext.exchange(false)) throw std::bad_alloc();
        if (!soft) return std::nullopt;
        vision::InstanceObservation obs;
        obs.labels = labelsFor ? labelsFor(bgr.size()) : cv::Mat(bgr.size(), CV_8UC1, cv::Scalar(1));
        obs.instanceCount = 1;
        obs.inputSize = bgr.size();
        return obs;
    }
    std::optional<cv::Mat> scaledMask(const vision::InstanceObservation& obs, const std::vector<int>& which) override {
        cv::Mat m = vision::softMaskFromLabels(obs.labels, which, obs.inputSize, 0);
        m.setTo(*soft, m > 0);
        return m;
    }
    std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, vision::PersonQuality) override {
        if (!person) return std::nullopt;
        return cv::Mat(bgr.rows / 2 + 1, bgr.cols / 2 + 1, CV_8UC1, cv::Scalar(*person));
    }
};

class MaskEngine : public ::testing::Test {
protected:
    void SetUp() override {
        seg = std::make_shared<ScriptedSegmenter>();
        vision::setDefaultSegmenter(seg);
        masks::resetStreams();
        PreviewContextSlot::setLivePlaybackHint(false);
        prefix = QStringLiteral("occlip") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    void TearDown() override {
        seg->release();
        masks::drainMaskQueue();
        PreviewContextSlot::setLivePlaybackHint(false);
        vision::setDefaultSegmenter(nullptr);
    }
    QString key(int frame) const { return prefix + QLatin1Char('-') + QString::number(frame); }
    static Image picture(int w = 64, int h = 36) { return ops::solid(RectF{0, 0, double(w), double(h)}, Rgba(0.5f, 0.4f, 0.3f, 1)); }
    static float centre(const Image& m) {
        return m.pixels.at<Rgba>(m.height() / 2, m.width() / 2)[0] * 255.0f;
    }

    std::shared_ptr<ScriptedSegmenter> seg;
    QString prefix;
};

}  // namespace

TEST_F(MaskEngine, AKeyIsComputedOnceAndAnEmptyResultIsRemembered) {
    EXPECT_FALSE(masks::subjectMask(picture(), key(1), 7).has_value());
    EXPECT_FALSE(masks::subjectMask(picture(), key(1), 7).has_value());
    EXPECT_EQ(seg->calls, 1) << "the remembered empty result is not computed again";

    seg->soft = 255;
    const auto a = masks::subjectMask(picture(), key(2), 7);
    ASSERT_TRUE(a.has_value());
    masks::subjectMask(picture(), key(2), 7);
    EXPECT_EQ(seg->calls, 2);
    EXPECT_EQ(a->extent, (RectF{0, 0, 64, 36}));
    EXPECT_NEAR(centre(*a), 255, 0.5);
}

TEST_F(MaskEngine, AChangedFingerprintComputesAfreshButPreloadsServeAnyFingerprint) {
    seg->soft = 255;
    masks::subjectMask(picture(), key(1), 1);
    masks::subjectMask(picture(), key(1), 2);  // the clip moved: not the stale mask
    EXPECT_EQ(seg->calls, 2);

    masks::MaskImage pre;
    pre.bytes = cv::Mat(9, 16, CV_8UC1, cv::Scalar(77));
    pre.extent = RectF{0, 0, 64, 36};
    masks::preloadMask(pre, key(5));
    const auto m = masks::subjectMask(picture(), key(5), 12345);
    ASSERT_TRUE(m.has_value());
    EXPECT_NEAR(centre(*m), 77, 0.5);
    EXPECT_EQ(seg->calls, 2);
}

// A stored mask handed out again (frame after frame while playing) is the
// same picture as its bytes scaled afresh, and one stored in its place under
// the same key shows its own bytes, never the picture remembered before.
TEST_F(MaskEngine, AStoredMaskHandedOutAgainIsItsOwnPictureEveryTime) {
    const struct {
        const char* what;
        int value;
        RectF extent;
    } stored[] = {
        {"first", 77, RectF{0, 0, 64, 36}},
        {"replaced by another", 200, RectF{0, 0, 64, 36}},
        {"replaced by one placed elsewhere", 120, RectF{8, 4, 48, 27}},
        {"the first again", 77, RectF{0, 0, 64, 36}},
    };
    for (const auto& s : stored) {
        SCOPED_TRACE(s.what);
        masks::MaskImage pre;
        pre.bytes = cv::Mat(9, 16, CV_8UC1, cv::Scalar(s.value));
        pre.bytes.at<uint8_t>(2, 3) = uint8_t(255 - s.value);  // not uniform: the scaling shows
        pre.extent = s.extent;
        masks::preloadMask(pre, key(5));
        const Image want = pre.toImage();
        for (int round = 0; round < 3; ++round) {
            const auto m = masks::subjectMask(picture(), key(5), 99);
            ASSERT_TRUE(m.has_value());
            ASSERT_EQ(m->extent, want.extent);
            ASSERT_EQ(m->pixels.size(), want.pixels.size());
            EXPECT_EQ(cv::norm(m->pixels, want.pixels, cv::NORM_INF), 0) << "round " << round;
        }
    }
    EXPECT_EQ(seg->calls, 0);
}

TEST_F(MaskEngine, SuccessiveMasksOfAStreamAreMixedByTheirMeanChange) {
    seg->soft = 255;
    masks::subjectMask(picture(), key(1), 0);
    seg->soft = 0;  // an instance whose mask is empty: a matte of 0
    const auto m = masks::subjectMask(picture(), key(2), 0);
    ASSERT_TRUE(m.has_value());
    // change r = 255 -> t = 0.95: 0.05 x 255 + 0.95 x 0
    EXPECT_NEAR(centre(*m), 12.75, 1);
}

TEST_F(MaskEngine, TheMixingWeightGrowsByAnEighthPerLevelOfMeanChange) {
    // A white frame, then one with a dark square of `side` pixels in the
    // middle of 256 x 144: the mean change is 255 side^2 / 36864 levels, and
    // the square's centre keeps (1 - t) of the white, t = min(0.45 + r / 8, 0.95).
    struct Case {
        int side;
        double t;
    } cases[] = {{12, 0.575}, {17, 0.70}, {21, 0.825}, {25, 0.95}};
    int frame = 1;
    for (const Case& c : cases) {
        masks::resetStreams();
        seg->soft = 255;
        seg->labelsFor = nullptr;
        masks::subjectMask(picture(256, 144), key(frame++), 0);
        seg->labelsFor = [side = c.side](cv::Size s) {
            cv::Mat l(s, CV_8UC1, cv::Scalar(1));
            l(cv::Rect(s.width / 2 - side / 2, s.height / 2 - side / 2, side, side)).setTo(0);
            return l;
        };
        const auto m = masks::subjectMask(picture(256, 144), key(frame++), 0);
        ASSERT_TRUE(m.has_value()) << c.side;
        EXPECT_NEAR(centre(*m), 255 * (1 - c.t), 2) << "square of " << c.side;
    }
}

TEST_F(MaskEngine, WithoutAMatteTheStreamsLastMaskFadesByNinetyTwoPercent) {
    seg->soft = 255;
    masks::subjectMask(picture(), key(1), 0);
    seg->soft.reset();
    const auto f1 = masks::subjectMask(picture(), key(2), 0);
    const auto f2 = masks::subjectMask(picture(), key(3), 0);
    ASSERT_TRUE(f1 && f2);
    EXPECT_NEAR(centre(*f1), 234.6, 1);
    EXPECT_NEAR(centre(*f2), 215.8, 1.5);
}

TEST_F(MaskEngine, APersonMapCountsOnlyAboveHalfBrightness) {
    struct Case {
        int person;
        bool mask;
    } cases[] = {{127, false}, {128, true}, {200, true}};
    int frame = 1;
    for (const Case& c : cases) {
        masks::resetStreams();
        seg->person = c.person;
        const auto m = masks::subjectMask(picture(), key(frame++), 0);
        EXPECT_EQ(m.has_value(), c.mask) << c.person;
        if (m) EXPECT_NEAR(centre(*m), masks::boostByte(uint8_t(c.person)), 1) << c.person;
    }
    EXPECT_EQ(masks::boostByte(46), 0);
    EXPECT_EQ(masks::boostByte(141), 255);
}

TEST_F(MaskEngine, ALargePictureIsAnalysedAtMost1024WideAndItsMaskCoversThePicture) {
    seg->soft = 255;
    const auto m = masks::subjectMask(picture(3840, 2160), key(1), 0);
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(seg->inputs.size(), 1u);
    EXPECT_EQ(seg->inputs[0], cv::Size(1024, 576));
    EXPECT_EQ(m->extent, (RectF{0, 0, 3840, 2160}));
}

TEST_F(MaskEngine, DuringPlaybackAMissingMaskShowsTheStreamsLastAndAtMostThreeWait) {
    seg->soft = 255;
    masks::subjectMask(picture(), key(1), 0);  // the stream's last mask
    PreviewContextSlot::setLivePlaybackHint(true);
    seg->hold = true;
    for (int f = 2; f <= 5; ++f) {
        const auto m = masks::subjectMask(picture(), key(f), 0);
        ASSERT_TRUE(m.has_value()) << "the last mask is shown at once";
        EXPECT_NEAR(centre(*m), 255, 0.5);
    }
    EXPECT_EQ(masks::pendingMaskCount(), 3u);
    seg->release();
    masks::drainMaskQueue();
    EXPECT_EQ(masks::pendingMaskCount(), 0u);
    EXPECT_TRUE(masks::SubjectMaskCache::shared().findAny(key(2)));
    EXPECT_TRUE(masks::SubjectMaskCache::shared().findAny(key(4)));
    EXPECT_FALSE(masks::SubjectMaskCache::shared().findAny(key(5))) << "the fourth request was dropped";

    // A stream without a last mask is computed on the spot even while playing.
    const QString other = QStringLiteral("bt") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + "-1";
    const int before = seg->calls;
    EXPECT_TRUE(masks::subjectMask(picture(), other, 0).has_value());
    EXPECT_EQ(seg->calls, before + 1);

    // A render job other than the preview gets the mask of its own frame at
    // once, even while the preview plays and the stream has a last mask.
    seg->soft = 0;
    {
        masks::ImmediateMasks exportJob;
        const auto m = masks::subjectMask(picture(), key(9), 0);
        ASSERT_TRUE(m.has_value());
        EXPECT_LT(centre(*m), 40) << "computed now, not the white last mask";
        EXPECT_EQ(masks::pendingMaskCount(), 0u);
    }
    EXPECT_TRUE(masks::ImmediateMasks::deferralAllowed()) << "the scope ends with its object";
}

TEST_F(MaskEngine, AMaskAskedForWithinARectangleIsTheWholeMasksPictureThere) {
    // A stored mask at the analysis size with detail in both directions (an
    // off-by-one row or column, or a flipped axis, shows), scaled up to a
    // 1920 x 1080 canvas.
    masks::MaskImage stored;
    stored.bytes = cv::Mat(576, 1024, CV_8UC1);
    for (int r = 0; r < stored.bytes.rows; ++r)
        for (int c = 0; c < stored.bytes.cols; ++c) stored.bytes.at<uint8_t>(r, c) = uint8_t((c * 7 + r * r * 3) % 256);
    stored.extent = RectF{0, 0, 1920, 1080};
    masks::preloadMask(stored, key(1));
    const auto whole = masks::subjectMask(picture(), key(1), 0);
    ASSERT_TRUE(whole.has_value());
    ASSERT_EQ(whole->extent, stored.extent);
    struct Case {
        const char* name;
        RectF within;
    } cases[] = {
        {"a title's box", RectF{310, 600, 1280, 300}},
        {"fractional edges", RectF{10.5, 20.25, 99.5, 50.75}},
        {"the top right corner", RectF{1800, 1000, 120, 80}},
        {"partly off the canvas", RectF{-50, -40, 300, 200}},
        {"the whole canvas", RectF{0, 0, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const auto part = masks::subjectMask(picture(), key(1), 0, c.within);
        ASSERT_TRUE(part.has_value()) << c.name;
        const RectF expected = ops::intersect(c.within.integral(), stored.extent);
        EXPECT_EQ(part->extent, expected) << c.name;
        double worst = 0;
        for (int r = 0; r < part->height(); ++r)
            for (int k = 0; k < part->width(); ++k) {
                const int x = int(part->extent.x) + k, yUp = int(part->extent.maxY()) - 1 - r;
                const float w = whole->pixels.at<Rgba>(int(whole->extent.maxY()) - 1 - yUp, x)[0];
                worst = std::max(worst, double(std::abs(part->pixels.at<Rgba>(r, k)[0] - w)));
            }
        EXPECT_LE(worst, 1e-6) << c.name << ": the same samples as the whole picture's";
    }
    EXPECT_TRUE(masks::subjectMask(picture(), key(1), 0, RectF{3000, 0, 10, 10})->empty()) << "off the mask";
}

TEST_F(MaskEngine, DuringPlaybackThePictureIsMadeOnlyForARequestTheQueueTakes) {
    seg->soft = 255;
    masks::subjectMask(picture(3840, 2160), key(1), 0);  // the stream's last mask
    PreviewContextSlot::setLivePlaybackHint(true);
    seg->hold = true;
    int made = 0;
    const std::function<Image()> make = [&made] {
        ++made;
        return picture(3840, 2160);
    };
    for (int f = 2; f <= 6; ++f) ASSERT_TRUE(masks::subjectMask(make, key(f), 0).has_value());
    EXPECT_EQ(made, 3) << "three taken; the picture of a dropped request is never made";
    // A key already waiting is not queued again, nor its picture made.
    masks::subjectMask(make, key(3), 0);
    EXPECT_EQ(made, 3);
    seg->release();
    masks::drainMaskQueue();
    for (size_t i = 1; i < seg->inputs.size(); ++i) EXPECT_EQ(seg->inputs[i], cv::Size(1024, 576)) << i;
    const auto m = masks::SubjectMaskCache::shared().findAny(key(2));
    ASSERT_TRUE(m && m->image);
    EXPECT_EQ(m->image->extent, (RectF{0, 0, 3840, 2160})) << "the queued mask covers the whole picture";
}

TEST_F(MaskEngine, DuringPlaybackARequestThatFailsIsLoggedAndItsKeyIsTakenAgain) {
    // Out of memory while the render thread makes the queue's picture, or
    // while the queue segments it: the frame shows the stream's last mask,
    // the key leaves the queue, and the key's next request computes its mask.
    struct Case {
        const char* name;
        bool pictureFails;  // else the segmenter fails in the background
    } cases[] = {
        {"the picture cannot be made", true},
        {"the segmenter runs out of memory", false},
    };
    seg->soft = 255;
    masks::subjectMask(picture(), key(1), 0);  // the stream's last mask
    PreviewContextSlot::setLivePlaybackHint(true);
    int frame = 2;
    for (const Case& c : cases) {
        const QString k = key(frame++);
        test::LogCapture log;
        const std::function<Image()> failing = []() -> Image { throw std::bad_alloc(); };
        const std::function<Image()> making = [] { return picture(); };
        seg->failNext = !c.pictureFails;
        std::optional<Image> shown;
        EXPECT_NO_THROW(shown = masks::subjectMask(c.pictureFails ? failing : making, k, 0)) << c.name;
        EXPECT_TRUE(shown && std::abs(centre(*shown) - 255) < 0.5) << c.name << ": the stream's last mask is shown";
        masks::drainMaskQueue();
        EXPECT_EQ(masks::pendingMaskCount(), 0u) << c.name;
        EXPECT_FALSE(masks::SubjectMaskCache::shared().findAny(k)) << c.name;
        EXPECT_TRUE(log.anyStartsWith("Korrin: background mask for " + k)) << c.name;

        masks::subjectMask(making, k, 0);
        masks::drainMaskQueue();
        const auto m = masks::SubjectMaskCache::shared().findAny(k);
        EXPECT_TRUE(m && m->image) << c.name << ": the next request computes the mask";
    }
}

TEST_F(MaskEngine, CacheIsBoundedByBytesAndCount) {
    auto& cache = masks::SubjectMaskCache::shared();
    cache.clear();
    cache.setLimits(4000, 10 * (64 + 100));
    for (int i = 0; i < 20; ++i) {
        masks::MaskImage m;
        m.bytes = cv::Mat(10, 10, CV_8UC1, cv::Scalar(i));
        m.extent = RectF{0, 0, 10, 10};
        masks::preloadMask(m, key(i));
    }
    EXPECT_EQ(cache.count(), 10u);
    EXPECT_FALSE(cache.findAny(key(0))) << "oldest out first";
    EXPECT_TRUE(cache.findAny(key(19)));
    cache.setLimits(3, masks::SubjectMaskCache::kDefaultByteLimit);
    EXPECT_EQ(cache.count(), 3u);
    cache.setLimits(masks::SubjectMaskCache::kDefaultCountLimit, masks::SubjectMaskCache::kDefaultByteLimit);
}

TEST(MaskKeys, StreamPrefixKeepsTheFirstEightDigitsOfTheId) {
    const QUuid id = QUuid::fromString(QStringLiteral("{1a2b3c4d-0000-4000-8000-00000000abcd}"));
    const QString u = id.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(masks::streamPrefix("occlip" + u + "-12"), QStringLiteral("occlip1A2B3C4D"));
    EXPECT_EQ(masks::streamPrefix("occlip" + u + "-999"), QStringLiteral("occlip1A2B3C4D"));
    EXPECT_EQ(masks::streamPrefix(u + "-3"), QStringLiteral("1A2B3C4D"));
}

namespace {
float at(const Image& m, double x, double y) {
    const int c = int(x - m.extent.x), r = int(m.extent.maxY() - 1 - y);
    if (c < 0 || r < 0 || c >= m.width() || r >= m.height()) return 0;
    return m.pixels.at<Rgba>(r, c)[0];
}
}  // namespace

TEST(RegionMask, StrengthIsOccludeOpacityClamped) {
    struct Case {
        std::optional<double> o;
        float centre;
    } cases[] = {{std::nullopt, 1}, {0.4, 0.4f}, {1.5, 1}, {-2, 0}, {NAN, 0}, {0.9995, 1}};
    for (const Case& c : cases) {
        BlurRegion r;
        r.segmentMode = QStringLiteral("shape");
        r.width = 40;
        r.height = 30;
        r.occludeOpacity = c.o;
        const Image m = masks::regionMask(r, QSizeF(100, 60), Image{}, QStringLiteral("rgX-1"), 0);
        EXPECT_NEAR(at(m, 50, 30), c.centre, 1e-3) << (c.o ? *c.o : -99);
    }
}

TEST(RegionMask, ShapesFollowRectangleEllipseAndDrawnPaths) {
    const QSizeF size(200, 120);
    BlurRegion rect;
    rect.width = 60;
    rect.height = 40;
    Image m = masks::regionShapeMask(rect, size);
    EXPECT_NEAR(at(m, 100, 60), 1, 1e-3);
    EXPECT_NEAR(at(m, 100 - 30, 60), 0.57, 0.05) << "soft edge at the rectangle's side (pixel centre 0.5 inside)";
    EXPECT_NEAR(at(m, 100 - 45, 60), 0, 1e-3);

    BlurRegion one = rect;
    one.pathPoints = BlurRegion::PathPoints{{5, 5}};  // a single point: still the rectangle
    m = masks::regionShapeMask(one, size);
    EXPECT_NEAR(at(m, 100 + 15, 60 + 8), 1, 1e-3);
    EXPECT_NEAR(at(m, 100 + 40, 60), 0, 1e-3);

    BlurRegion tri = rect;
    tri.shape = QStringLiteral("stroke");
    tri.pathPoints = BlurRegion::PathPoints{{-60, -40}, {60, -40}, {0, 40}};
    m = masks::regionShapeMask(tri, size);
    EXPECT_NEAR(at(m, 100, 50), 1, 1e-3) << "inside the closed loop";
    EXPECT_GT(at(m, 100, 60 - 40), 0.95) << "on the outline: a filled edge alone would give one half";
    EXPECT_NEAR(at(m, 100 - 60, 60 + 30), 0, 1e-3) << "outside both";
    EXPECT_NEAR(at(m, 70, 30), 1, 1e-3) << "near the base, which lies below (y up)";
    EXPECT_NEAR(at(m, 70, 90), 0, 1e-3) << "beside the apex, which lies above";

    // The pen's width is the larger of 0.012 W and 10 pixels: a point 9
    // pixels off a drawn line is outside a 10-pixel pen, inside a 24-pixel one.
    struct Pen {
        double W;
        bool reaches;
    } pens[] = {{200, false}, {800, false}, {2000, true}};
    for (const Pen& pen : pens) {
        BlurRegion line = rect;
        line.shape = QStringLiteral("stroke");
        line.pathPoints = BlurRegion::PathPoints{{-50, 0}, {50, 0}};
        const QSizeF canvas(pen.W, 120);
        const Image s = masks::regionShapeMask(line, canvas);
        EXPECT_GT(at(s, pen.W / 2, 60), 0.95) << pen.W;
        if (pen.reaches) EXPECT_GT(at(s, pen.W / 2, 60 + 9), 0.85) << pen.W;
        else EXPECT_LT(at(s, pen.W / 2, 60 + 9), 0.1) << pen.W;
        EXPECT_GT(at(s, pen.W / 2 + 50 + 2, 60), 0.8) << pen.W << ": a round cap past the line's end";
    }

    BlurRegion ell = rect;
    ell.shape = QStringLiteral("ellipse");
    m = masks::regionShapeMask(ell, size);
    EXPECT_NEAR(at(m, 100, 60), 1, 1e-3);
    EXPECT_NEAR(at(m, 100 + 30, 60), 0, 1e-3) << "past the stretched rim";
    EXPECT_NEAR(at(m, 100 + 29, 60), 0.21, 0.03) << "between 92 % and the rim";
    EXPECT_NEAR(at(m, 100 + 27, 60), 1, 0.05) << "inside 92 %";
}

TEST(RegionMask, EdgeGateKeepsPixelsDarkerOrBrighterThanTheRegionsAverage) {
    // Left half luminance 0.3, right half 0.7: the region's average is 0.5.
    Image layer = ops::solid(RectF{0, 0, 200, 100}, Rgba(0.3f, 0.3f, 0.3f, 1));
    ops::overInPlace(layer, ops::solid(RectF{100, 0, 100, 100}, Rgba(0.7f, 0.7f, 0.7f, 1)));
    struct Case {
        std::optional<QString> mode;
        std::optional<bool> edgeAware, edgeInvert;
        float left, right;
    } cases[] = {
        {QStringLiteral("darker"), {}, {}, 1, 0},
        {QStringLiteral("brighter"), {}, {}, 0, 1},
        {QStringLiteral("Ai"), {}, {}, 1, 0},  // not "ai": the gate, darker
        {std::nullopt, true, std::nullopt, 1, 0},
        {std::nullopt, true, true, 0, 1},
        {std::nullopt, std::nullopt, std::nullopt, 1, 1},  // plain shape
    };
    for (const Case& c : cases) {
        BlurRegion r;
        r.segmentMode = c.mode;
        r.edgeAware = c.edgeAware;
        r.edgeInvert = c.edgeInvert;
        r.width = 160;
        r.height = 80;
        const Image m = masks::regionMask(r, QSizeF(200, 100), layer, QStringLiteral("rgY-1"), 0);
        EXPECT_NEAR(at(m, 60, 50), c.left, 1e-2) << (c.mode ? c.mode->toStdString() : "derived");
        EXPECT_NEAR(at(m, 140, 50), c.right, 1e-2) << (c.mode ? c.mode->toStdString() : "derived");
    }
    // A pixel right at the average L gives 7 x 0.03 L: 0.084 for L = 0.4
    // (102 / 255, exact in the one-byte average).
    Image flat = ops::solid(RectF{0, 0, 200, 100}, Rgba(0.4f, 0.4f, 0.4f, 1));
    BlurRegion r;
    r.segmentMode = QStringLiteral("darker");
    r.width = 160;
    r.height = 80;
    EXPECT_NEAR(at(masks::regionMask(r, QSizeF(200, 100), flat, QStringLiteral("rgZ-1"), 0), 100, 50), 0.084, 0.005);
    // A region off the canvas gives its plain shape.
    r.positionX = 500;
    const Image off = masks::regionMask(r, QSizeF(200, 100), flat, QStringLiteral("rgZ-2"), 0);
    EXPECT_NEAR(at(off, 100, 50), 0, 1e-6);
}

TEST_F(MaskEngine, AiRegionLooksAtItsNeighbourhoodAndKeepsTheSubjectInsideItsShape) {
    seg->soft = 255;
    BlurRegion r;
    r.segmentMode = QStringLiteral("ai");
    r.width = 300;
    r.height = 200;
    const Image layer = picture(1000, 600);
    const QString rg = QStringLiteral("rg") + r.id.toString(QUuid::WithoutBraces).toUpper() + "-4";
    const Image m = masks::regionMask(r, QSizeF(1000, 600), layer, rg, 0);
    ASSERT_FALSE(seg->inputs.empty());
    EXPECT_EQ(seg->inputs.back(), cv::Size(348, 232));
    EXPECT_NEAR(at(m, 500, 300), 1, 1e-2);
    EXPECT_NEAR(at(m, 500 + 170, 300), 0, 1e-3) << "outside the shape, inside the neighbourhood";
    // No subject: the edge gate on a flat picture, about 0.105 of the shape.
    seg->soft.reset();
    masks::resetStreams();
    const Image g = masks::regionMask(r, QSizeF(1000, 600), layer,
                                      QStringLiteral("rg") + r.id.toString(QUuid::WithoutBraces).toUpper() + "-5", 0);
    EXPECT_LT(at(g, 500, 300), 0.2);
}

TEST_F(MaskEngine, PenDrawnAiRegionFollowsTheInstanceUnderItsStrokeAndFadesWhenLost) {
    // Label 1 fills the left half of the picture, label 2 the right.
    seg->soft = 255;
    seg->labelsFor = [](cv::Size s) {
        cv::Mat l(s, CV_8UC1, cv::Scalar(2));
        l(cv::Rect(0, 0, s.width / 2, s.height)).setTo(1);
        return l;
    };
    BlurRegion r;
    r.segmentMode = QStringLiteral("ai");
    r.shape = QStringLiteral("stroke");
    r.positionX = -50;
    r.width = 40;
    r.height = 40;
    r.pathPoints = BlurRegion::PathPoints{{-15, -15}, {15, -15}, {15, 15}, {-15, 15}};
    const QSizeF size(200, 100);
    const QString id = r.id.toString(QUuid::WithoutBraces).toUpper();
    const Image m1 = masks::regionMask(r, size, picture(200, 100), "rg" + id + "-1", 0);
    EXPECT_NEAR(at(m1, 20, 50), 1, 0.02) << "the whole left instance, beyond the stroke";
    EXPECT_NEAR(at(m1, 180, 50), 0, 0.02);
    EXPECT_TRUE(masks::SubjectMaskCache::shared().findAny("obj" + id + "-1"));
    // The object disappears: the last object mask at 92 %.
    seg->soft.reset();
    const Image m2 = masks::regionMask(r, size, picture(200, 100), "rg" + id + "-2", 0);
    EXPECT_NEAR(at(m2, 20, 50), 0.92, 0.02);

    // While the preview plays, a missing frame shows the region's last object
    // mask at once and is computed in the background; a render job of its
    // own computes it on the spot.
    seg->soft = 255;
    PreviewContextSlot::setLivePlaybackHint(true);
    const Image m3 = masks::regionMask(r, size, picture(200, 100), "rg" + id + "-3", 0);
    EXPECT_NEAR(at(m3, 20, 50), 0.92, 0.02) << "the last object mask";
    masks::drainMaskQueue();
    EXPECT_TRUE(masks::SubjectMaskCache::shared().findAny("obj" + id + "-3")) << "computed in the background";
    seg->soft.reset();  // the object is lost in frame 4
    {
        masks::ImmediateMasks exportJob;
        const Image m4 = masks::regionMask(r, size, picture(200, 100), "rg" + id + "-4", 0);
        EXPECT_NEAR(at(m4, 20, 50), 0.92, 0.02) << "frame 4 itself (faded), not the last mask";
        EXPECT_EQ(masks::pendingMaskCount(), 0u);
    }
    PreviewContextSlot::setLivePlaybackHint(false);
}

TEST_F(MaskEngine, PenDrawnAiRegionPicksTheInstanceOnItsSideOfTheCanvas) {
    // Two instances split the 200 x 100 picture; the stroke is drawn over one
    // of them. Asymmetric placements catch a flipped axis between the seed
    // (y up) and the label map (rows top first).
    struct Case {
        const char* name;
        bool splitRows;  // top/bottom halves instead of left/right
        double x, y;     // region centre from the canvas centre, +y up
        double inX, inY, outX, outY;
    } cases[] = {
        {"left", false, -50, 0, 20, 50, 180, 50},
        {"right", false, 50, 0, 180, 50, 20, 50},
        {"upper", true, 0, 25, 100, 90, 100, 10},
        {"lower", true, 0, -25, 100, 10, 100, 90},
    };
    for (const Case& c : cases) {
        masks::resetStreams();
        seg->soft = 255;
        seg->labelsFor = [rows = c.splitRows](cv::Size s) {
            cv::Mat l(s, CV_8UC1, cv::Scalar(2));
            if (rows) l(cv::Rect(0, 0, s.width, s.height / 2)).setTo(1);
            else l(cv::Rect(0, 0, s.width / 2, s.height)).setTo(1);
            return l;
        };
        BlurRegion r;
        r.segmentMode = QStringLiteral("ai");
        r.shape = QStringLiteral("stroke");
        r.positionX = c.x;
        r.positionY = c.y;
        r.width = 30;
        r.height = 30;
        r.pathPoints = BlurRegion::PathPoints{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
        const QString id = r.id.toString(QUuid::WithoutBraces).toUpper();
        const Image m = masks::regionMask(r, QSizeF(200, 100), picture(200, 100), "rg" + id + "-1", 0);
        EXPECT_NEAR(at(m, c.inX, c.inY), 1, 0.02) << c.name;
        EXPECT_NEAR(at(m, c.outX, c.outY), 0, 0.02) << c.name;
    }
}
