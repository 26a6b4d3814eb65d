// The subject analyzer's per-frame routines through a scripted segmenter:
// frame segmentation sizes, the whole-frame threshold, object picking and
// following, the neighbourhood fallback, seeds, the change measure and the
// temporal smoothing written into the cache.

#include "compositing/compositor/ImageOps.h"
#include "compositing/compositor/MaskEngine.h"
#include "compositing/compositor/SubjectMaskFrames.h"
#include "platform/vision/Segmenter.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <mutex>

using namespace morvane;
namespace sm = morvane::subjectmask;

namespace {

// Label maps and masks exactly as scripted; records input sizes.
class ScriptedSegmenter : public vision::Segmenter {
public:
    std::function<cv::Mat(cv::Size)> labels;  // none: no observation
    // When unset, the mask keeps the values that softMaskFromLabels gave it.
    std::optional<int> soft;                  // value of a chosen instance's mask
    // Fills the whole person mask with this value; when unset, there is no person result.
    std::optional<int> person;
    // Guards the list of inputs alone. The scripted answers are read without it, so a test has to
    // set them between analyzer calls, not during one.
    std::mutex lock;
    std::vector<cv::Size> inputs;

    std::optional<vision::InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        {
            std::lock_guard<std::mutex> g(lock);
            inputs.push_back(bgr.size());
        }
        if (!labels) return std::nullopt;
        vision::InstanceObservation obs;
        obs.labels = labels(bgr.size());
        double mx = 0;
        cv::minMaxLoc(obs.labels, nullptr, &mx);
        // The count is the highest label in the map, not the number of distinct labels: a map
        // holding 1 and 3 would report 3.
        obs.instanceCount = int(mx);
        obs.inputSize = bgr.size();
        return obs;
    }
    std::optional<cv::Mat> scaledMask(const vision::InstanceObservation& obs, const std::vector<int>& which) override {
        cv::Mat m = vision::softMaskFromLabels(obs.labels, which, obs.inputSize, 0);
        // Overwrites the pixels inside the chosen instances and leaves the background at 0, so a
        // test can set the exact strength that reaches the analyzer's threshold.
        if (soft) m.setTo(*soft, m > 0);
        return m;
    }
    std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, vision::PersonQuality) override {
        if (!person) return std::nullopt;
        return cv::Mat(bgr.rows, bgr.cols, CV_8UC1, cv::Scalar(*person));
    }
};

class MaskAnalyzer : public ::testing::Test {
protected:
    // The analyzer reaches the segmenter through the process-wide default, not through an
    // argument. The fixture keeps a pointer to the same object, so a test can change its script
    // after this point.
    void SetUp() override {
        seg = std::make_shared<ScriptedSegmenter>();
        vision::setDefaultSegmenter(seg);
    }
    // Without this the scripted segmenter would stay the default for the tests that run later.
    void TearDown() override { vision::setDefaultSegmenter(nullptr); }
    std::shared_ptr<ScriptedSegmenter> seg;
};

// Values above 127 do not fit a signed char, so the byte is stored by its bit pattern and has to
// be read back through uint8_t.
QByteArray filled(int n, int v) { return QByteArray(n, char(uint8_t(v))); }

// Gives the same evenly coloured, opaque picture for whatever time is asked. The size is captured
// by value, so the decoder can outlive this call.
sm::FrameDecoder decoderOf(int w, int h) {
    return [w, h](double) -> std::optional<QImage> {
        QImage im(w, h, QImage::Format_ARGB32_Premultiplied);
        im.fill(qRgb(90, 120, 60));
        return im;
    };
}

// A label map of lw x lh with the first `n1` pixels (row-major) label 1, the
// next `n2` label 2, the rest 0.
cv::Mat runs(int lw, int lh, int n1, int n2 = 0) {
    cv::Mat l(lh, lw, CV_8UC1, cv::Scalar(0));
    // Plain indexing across rows works because a newly allocated matrix has no gaps between them.
    // Runs longer than the map are cut at its end; runs(20, 10, 31) fills row 0 and 11 pixels of
    // row 1.
    for (int i = 0; i < n1 + n2 && i < lw * lh; ++i) l.data[i] = i < n1 ? 1 : 2;
    return l;
}

// Builds by hand the parts of a frame analysis that object picking reads, without decoding a
// picture. The label vector is a copy, while the observation shares the caller's matrix, which has
// to be 8-bit and without gaps between rows.
sm::FrameSeg segWith(const std::shared_ptr<ScriptedSegmenter>& s, cv::Mat labels) {
    sm::FrameSeg f;
    f.lw = labels.cols;
    f.lh = labels.rows;
    f.labels.assign(labels.data, labels.data + labels.total());
    vision::InstanceObservation obs;
    obs.labels = labels;
    // Fixed at two even when the map has no label 2, so an instance without pixels is among the
    // candidates.
    obs.instanceCount = 2;
    obs.inputSize = labels.size();
    f.obs = obs;
    f.handler = s;
    return f;
}

// Marks the first n pixels, the same order in which runs() lays out its labels, so the overlap can
// be counted directly: 90 seeds over a label of 31 pixels overlap in 31. n must not exceed lw *
// lh.
sm::ObjectTrackState seededFirst(int lw, int lh, int n) {
    sm::ObjectTrackState t;
    t.width = lw;
    t.height = lh;
    t.seed.assign(size_t(lw * lh), 0);
    for (int i = 0; i < n; ++i) t.seed[size_t(i)] = 255;
    return t;
}

}  // namespace

TEST_F(MaskAnalyzer, FramesAreFittedAndAnalysedAtMost768OnTheLongerSide) {
    seg->labels = [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(1)); };
    seg->soft = 255;
    // The scale is 768 over the longer side and never enlarges: 768 / 1920 = 0.4 turns 1080 into
    // 432, while 640 x 360 stays as it is.
    struct Case {
        int renderW, renderH;
        double down;
        cv::Size input;
    } cases[] = {{1920, 1080, 0.4, {768, 432}}, {768, 432, 1, {768, 432}}, {640, 360, 1, {640, 360}}};
    for (const Case& c : cases) {
        // The list grows with each segmentation, so it is emptied for front() to be this case's
        // first input.
        seg->inputs.clear();
        const auto f = sm::analyzeFrame(decoderOf(320, 180), 1.0, c.renderW, c.renderH, true, true);
        ASSERT_TRUE(f.has_value());
        EXPECT_DOUBLE_EQ(f->down, c.down);
        EXPECT_EQ(seg->inputs.front(), c.input);
        ASSERT_TRUE(f->fitted.has_value());
        // Two sizes live side by side: the fitted picture keeps the full render size, while the
        // labels and the whole-frame mask have the reduced analysis size.
        EXPECT_EQ(f->fitted->cols, c.renderW);
        EXPECT_EQ(f->lw, c.input.width);
        ASSERT_TRUE(f->fullBytes.has_value());
        EXPECT_EQ(f->fullBytes->second, QSizeF(c.input.width, c.input.height));
    }
    // A decoder that yields no picture gives no frame at all, unlike a frame in which nothing was
    // found.
    EXPECT_FALSE(sm::analyzeFrame([](double) { return std::optional<QImage>(); }, 0, 64, 36, true, true));
    // Regions not asked for: no labels kept.
    const auto noRegions = sm::analyzeFrame(decoderOf(64, 36), 0, 64, 36, true, false);
    EXPECT_EQ(noRegions->lw, 0);
    EXPECT_FALSE(noRegions->obs.has_value());
}

TEST_F(MaskAnalyzer, WholeFrameMaskNeedsAByteAbove25AndAPersonAbove128) {
    // The values sit on both sides of each limit. Both comparisons are strict: an instance mask
    // needs a boosted byte above 25, a person mask one above 128.
    struct Case {
        std::optional<int> soft, person;
        bool mask;
    } cases[] = {
        {55, std::nullopt, false},   // boosts to 25
        {56, std::nullopt, true},    // boosts to 27
        {std::nullopt, 128, false},  // 128 is not enough
        {std::nullopt, 129, true},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Without a soft value the segmenter reports no instances, which leaves the outcome to the
        // person mask.
        seg->labels = c.soft ? std::function<cv::Mat(cv::Size)>([](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(1)); })
                             : nullptr;
        seg->soft = c.soft;
        seg->person = c.person;
        const auto f = sm::analyzeFrame(decoderOf(64, 36), 0, 64, 36, true, false);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->fullBytes.has_value(), c.mask) << (c.soft ? *c.soft : -1) << "/" << (c.person ? *c.person : -1);
    }
    EXPECT_EQ(sm::personPeak(cv::Mat(3, 3, CV_8UC1, cv::Scalar(129))), 129);
    // An empty matrix has no maximum to look up, so the peak is defined as 0.
    EXPECT_EQ(sm::personPeak(cv::Mat()), 0);
}

TEST_F(MaskAnalyzer, AnObjectIsTakenOnlyWithEnoughOverlapOfItsSeed) {
    // Each pair of rows brackets a limit. A stroke needs more than a third of its seed covered,
    // since 30 of 90 fails; a rectangle needs more than 8 of 100. A further label joins once it
    // has 30 % of the best one's overlap, so 30 joins 100 and 29 does not.
    struct Case {
        const char* name;
        QString shape;
        int seedPixels, label1, label2;
        bool taken;
        std::vector<int> chosen;
    } cases[] = {
        {"stroke 90 seeds, 31 covered", "stroke", 90, 31, 0, true, {1}},
        {"stroke 90 seeds, 30 covered", "stroke", 90, 30, 0, false, {}},
        {"rect 100 seeds, 9 covered", "rect", 100, 9, 0, true, {1}},
        {"rect 100 seeds, 8 covered", "rect", 100, 8, 0, false, {}},
        {"100 and 30 both chosen", "rect", 200, 100, 30, true, {1, 2}},
        {"100 and 29: only the first", "rect", 200, 100, 29, true, {1}},
    };
    for (const Case& c : cases) {
        const int lw = 20, lh = 10;
        sm::FrameSeg f = segWith(seg, runs(lw, lh, c.label1, c.label2));
        sm::ObjectTrackState t = seededFirst(lw, lh, c.seedPixels);
        BlurRegion r;
        r.shape = c.shape;
        // Besides returning a mask, this call replaces the seed in t with the mask it found, which
        // is how an object is followed from one frame to the next.
        const auto m = sm::pickObjectMask(f, r, QSizeF(200, 100), t);
        EXPECT_EQ(m.has_value(), c.taken) << c.name;
        if (!m) continue;
        // The mask has the label map's size, not the 200 x 100 canvas size that was passed in.
        EXPECT_EQ(m->second, QSizeF(lw, lh));
        // The mask and the new seed cover exactly the chosen labels.
        for (int i = 0; i < lw * lh; ++i) {
            const int label = f.labels[size_t(i)];
            // Checks every pixel, so a label wrongly added and a label wrongly left out both fail,
            // in the mask as well as in the seed.
            const bool in = std::find(c.chosen.begin(), c.chosen.end(), label) != c.chosen.end();
            ASSERT_EQ(uint8_t(m->first[i]), in ? 255 : 0) << c.name << " pixel " << i;
            ASSERT_EQ(t.seed[size_t(i)], in ? 255 : 0) << c.name << " seed " << i;
        }
    }
}

TEST_F(MaskAnalyzer, EqualOverlapPicksTheLowerLabelAndAnUnusableSeedIsRebuiltFromTheRegion) {
    const int lw = 20, lh = 10;
    sm::FrameSeg f = segWith(seg, runs(lw, lh, 50, 50));
    sm::ObjectTrackState t = seededFirst(lw, lh, 100);
    BlurRegion r;
    const auto m = sm::pickObjectMask(f, r, QSizeF(200, 100), t);
    ASSERT_TRUE(m.has_value());  // both have 50 >= 15: both chosen, best is 1
    EXPECT_EQ(uint8_t(m->first[0]), 255);
    // Pixel 60 belongs to label 2, whose run covers 50 to 99, so this shows that the second label
    // was kept too.
    EXPECT_EQ(uint8_t(m->first[60]), 255);

    // An empty seed (no byte above 64) is replaced by the region's outline:
    // a 100 x 50 rectangle in the middle of a 200 x 100 canvas.
    sm::ObjectTrackState empty = seededFirst(lw, lh, 0);
    BlurRegion mid;
    mid.width = 100;
    mid.height = 50;
    cv::Mat centreLabel(lh, lw, CV_8UC1, cv::Scalar(0));
    // One label pixel spans 10 canvas units, so the region covers columns 5 to 14 and rows 2.5 to
    // 7.5. This rectangle lies within it, which gives the rebuilt seed something to overlap.
    centreLabel(cv::Rect(5, 3, 10, 4)).setTo(1);
    sm::FrameSeg g = segWith(seg, centreLabel);
    EXPECT_TRUE(sm::pickObjectMask(g, mid, QSizeF(200, 100), empty).has_value());
    EXPECT_EQ(empty.width, lw);

    // A region outside the canvas seeds nothing and finds nothing.
    BlurRegion away = mid;
    // Far beyond the right edge of a canvas 200 wide, so the outline drawn from the region has no
    // pixels.
    away.positionX = 5000;
    sm::ObjectTrackState fresh;
    EXPECT_FALSE(sm::pickObjectMask(g, away, QSizeF(200, 100), fresh).has_value());
    EXPECT_EQ(fresh.width, lw) << "the region seed is stored even when nothing is found";
    // Without an observation the state is left alone.
    sm::FrameSeg none;
    sm::ObjectTrackState untouched;
    EXPECT_FALSE(sm::pickObjectMask(none, mid, QSizeF(200, 100), untouched).has_value());
    // Width 0 is the starting state. Unlike the case above, where a frame was analysed but held no
    // match, nothing is stored here.
    EXPECT_EQ(untouched.width, 0);
}

TEST_F(MaskAnalyzer, SeedsFromStoredBytesAreResampledOrZero) {
    // Rows run one after another, so indices 1 and 3 of a 2 x 2 mask form its right column.
    QByteArray two(4, 0);
    two[1] = char(255);
    two[3] = char(255);  // right column white
    const std::vector<uint8_t> s = sm::seedFromBytes(two, QSizeF(2, 2), 4, 4);
    ASSERT_EQ(s.size(), 16u);
    // Enlarging 2 x 2 to 4 x 4 may soften the edge between the columns, so the outer pixels are
    // held to bounds and not to exact values.
    EXPECT_LT(s[0], 64);
    EXPECT_GT(s[3], 200);
    // A 3 x 2 mask would need 6 bytes and there are 4. The answer is still a full seed of the
    // requested size, all zero, so a caller can index it without a special case.
    EXPECT_EQ(sm::seedFromBytes(two, QSizeF(3, 2), 4, 4), std::vector<uint8_t>(16, 0)) << "length mismatch";
    EXPECT_EQ(sm::seedFromBytes(two, QSizeF(0, 0), 4, 4), std::vector<uint8_t>(16, 0));
}

TEST_F(MaskAnalyzer, FallbackSegmentsTheNeighbourhoodAndKeepsTheRegionsOutline) {
    // The segmenter claims its whole input, so a zero in the result has to come from the
    // analyzer's own limits.
    seg->labels = [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(1)); };
    seg->soft = 255;
    cv::Mat fitted(360, 640, CV_8UC4, cv::Scalar(40, 80, 120, 255));
    BlurRegion r;
    r.width = 200;
    r.height = 100;
    const auto m = sm::cropFallbackBytes(fitted, r, QSizeF(640, 360), 1);
    ASSERT_TRUE(m.has_value());
    // The margins are 16 on the left and right and 8 above and below: 200 + 32 = 232 and 100 + 16
    // = 116.
    EXPECT_EQ(seg->inputs.back(), cv::Size(232, 116)) << "the region grown by 8 % on each side";
    EXPECT_EQ(m->second, QSizeF(640, 360));
    EXPECT_EQ(uint8_t(m->first[180 * 640 + 320]), 255);
    // Column 450 is past the region, which spans 220 to 420, and also past the enlarged crop,
    // which ends at 436.
    EXPECT_EQ(uint8_t(m->first[180 * 640 + 320 + 130]), 0) << "outside the region's outline";
    // Analysis size.
    const auto small = sm::cropFallbackBytes(fitted, r, QSizeF(640, 360), 0.5);
    ASSERT_TRUE(small.has_value());
    // The last argument scales the result: half of 640 x 360.
    EXPECT_EQ(small->second, QSizeF(320, 180));
    // An empty neighbourhood, or nothing found: nothing.
    r.positionX = 4000;
    // The region lies off the canvas, so there is no picture left to segment.
    EXPECT_FALSE(sm::cropFallbackBytes(fitted, r, QSizeF(640, 360), 1).has_value());
    r.positionX = 0;
    seg->labels = nullptr;
    EXPECT_FALSE(sm::cropFallbackBytes(fitted, r, QSizeF(640, 360), 1).has_value());
}

// An empty input gives 0 and not a division by zero. The last case needs unsigned bytes: read as
// signed chars, 0 and 255 would differ by 1 and not by 255. Its explicit length of 2 is needed
// because the text starts with a zero byte.
TEST(MaskChange, MeanAbsoluteDifferenceOverTheCommonLength) {
    struct Case {
        QByteArray a, b;
        float d;
    } cases[] = {
        {QByteArray(), filled(4, 9), 0},
        {filled(4, 10), filled(4, 14), 4},
        {filled(4, 200), filled(2, 100), 100},  // shorter length
        {QByteArray("\x00\xff", 2), QByteArray("\xff\x00", 2), 255},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(sm::meanAbsDiff(c.a, c.b), c.d);
}

TEST(MaskSmoothing, AStreamWithGapsIsSmoothedForwardAndBackwardIntoTheCache) {
    // The cache is shared by the whole process, so a fresh prefix keeps entries of other tests and
    // earlier runs in this process from matching.
    const QString prefix = QStringLiteral("bt") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const int P = 8 * 4;
    // [A, -, -, B] with A = 200, B = 100: mean change 100 -> weight 0.95.
    std::vector<std::optional<QByteArray>> stream{filled(P, 200), std::nullopt, std::nullopt, filled(P, 100)};
    // A gap holds the last value of its pass. Forward gives 200, 200, 200 and then 0.95 * 100 +
    // 0.05 * 200 = 105; backward gives 195, 100, 100, 100. The stored mask is the mean of the two
    // passes. Gaps are written as well, hence four entries.
    const int written = sm::smoothAndPreload(stream, QSizeF(8, 4), RectF{0, 0, 64, 32}, prefix, {10, 11, 12, 13});
    EXPECT_EQ(written, 4);
    const int expected[4] = {198, 150, 150, 103};  // (200 + 195) / 2, (200 + 100) / 2, (105 + 100) / 2
    for (int i = 0; i < 4; ++i) {
        // The key is the prefix, a dash and the frame number from the last argument, not the
        // position in the stream.
        auto box = masks::SubjectMaskCache::shared().findAny(prefix + "-" + QString::number(10 + i));
        ASSERT_TRUE(box && box->image) << i;
        EXPECT_TRUE(box->preloaded);
        // The entry carries the canvas extent, although its bytes are just an 8 x 4 grid.
        EXPECT_EQ(box->image->extent, (RectF{0, 0, 64, 32}));
        EXPECT_NEAR(box->image->bytes.at<uint8_t>(2, 4), expected[i], 1) << i;
    }
    // Nearly equal masks mix more slowly: a change of 2 gives weight 0.7.
    std::vector<std::optional<QByteArray>> slow{filled(P, 100), filled(P, 98)};
    sm::smoothAndPreload(slow, QSizeF(8, 4), RectF{0, 0, 64, 32}, prefix + "s", {0, 1});
    auto first = masks::SubjectMaskCache::shared().findAny(prefix + "s-0");
    ASSERT_TRUE(first && first->image);
    // Forward starts at 100. Backward starts at 98 and moves 0.7 of the way to 100, giving 99.4,
    // so the mean is 99.7.
    EXPECT_NEAR(first->image->bytes.at<uint8_t>(1, 1), (100 + (98 + 0.7 * 2)) / 2, 1);

    // A mask size of zero writes nothing, even though the stream holds valid bytes.
    EXPECT_EQ(sm::smoothAndPreload(stream, QSizeF(0, 0), RectF{0, 0, 64, 32}, prefix, {0, 1, 2, 3}), 0);
    // Five bytes cannot fill an 8 x 4 mask of 32, and the gap after them then has no value to take
    // over.
    std::vector<std::optional<QByteArray>> wrong{filled(5, 1), std::nullopt};
    EXPECT_EQ(sm::smoothAndPreload(wrong, QSizeF(8, 4), RectF{0, 0, 64, 32}, prefix + "w", {0, 1}), 0);
}

TEST_F(MaskAnalyzer, SeedsAndFallbacksLieWhereTheRegionIsWithYUp) {
    // A 40 x 20 region in one corner of a 200 x 100 canvas; rows of the byte
    // masks run top first, so a region above the centre fills the first rows.
    seg->labels = [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(1)); };
    seg->soft = 255;
    const cv::Mat fitted(100, 200, CV_8UC4, cv::Scalar(40, 80, 120, 255));
    struct Case {
        const char* name;
        double x, y;
        // Positions count from the canvas centre with y upwards, so (-60, 30) lies at column 100 -
        // 60 = 40 and row 50 - 30 = 20. The 40 x 20 region then covers columns 20 to 60 and rows
        // 10 to 30.
        int col, row;  // a pixel of the 200 x 100 grid inside the region
    } cases[] = {
        {"upper left", -60, 30, 40, 20},
        {"upper right", 60, 30, 160, 20},
        {"lower left", -60, -30, 40, 80},
        {"lower right", 60, -30, 160, 80},
    };
    for (const Case& c : cases) {
        BlurRegion r;
        r.positionX = c.x;
        r.positionY = c.y;
        r.width = 40;
        r.height = 20;
        // Row 20 mirrors to 79 and column 40 to 159, both well outside the region, so a flipped
        // axis shows up as a filled pixel where 0 is expected.
        const int mirrorRow = 99 - c.row, mirrorCol = 199 - c.col;
        const std::vector<uint8_t> seed = sm::rasterizeSeed(r, QSizeF(200, 100), 200, 100);
        ASSERT_EQ(seed.size(), 20000u);
        EXPECT_GT(seed[size_t(c.row * 200 + c.col)], 200) << c.name;
        EXPECT_EQ(seed[size_t(mirrorRow * 200 + c.col)], 0) << c.name << ": flipped vertically";
        EXPECT_EQ(seed[size_t(c.row * 200 + mirrorCol)], 0) << c.name << ": flipped horizontally";

        // The fallback draws its outline separately from the seed, so the same orientation is
        // checked on its result.
        const auto m = sm::cropFallbackBytes(fitted, r, QSizeF(200, 100), 1);
        ASSERT_TRUE(m.has_value()) << c.name;
        EXPECT_EQ(uint8_t(m->first[c.row * 200 + c.col]), 255) << c.name;
        EXPECT_EQ(uint8_t(m->first[mirrorRow * 200 + c.col]), 0) << c.name << ": flipped vertically";
    }
}

TEST_F(MaskAnalyzer, CanvasSizesTheCompositorWouldNotDrawAreRefusedBeforeAnyBitmap) {
    seg->labels = [](cv::Size s) { return cv::Mat(s, CV_8UC1, cv::Scalar(1)); };
    seg->soft = 255;
    // The list covers too many pixels, one huge side, NaN, infinity, a side just beyond the limit
    // and zero. NaN needs its own case because each ordered comparison with it is false, so a test
    // of the form "larger than the limit" lets it through.
    struct Case {
        double w, h;
    } cases[] = {{16384, 16384}, {1e9, 1080}, {1920, NAN}, {INFINITY, 1080}, {9000, 100}, {0, 1080}};
    BlurRegion r;
    // The region is larger than any drawable canvas, so an empty answer below comes from the
    // canvas size and not from a region that misses it.
    r.width = 1e9;
    r.height = 1e9;
    const cv::Mat fitted(36, 64, CV_8UC4, cv::Scalar(40, 80, 120, 255));
    for (const Case& c : cases) {
        EXPECT_FALSE(sm::analyzeFrame(decoderOf(64, 36), 0, c.w, c.h, true, true).has_value()) << c.w << "x" << c.h;
        // A refusal still gives a seed of the requested 8 x 4 size, filled with zeros.
        EXPECT_EQ(sm::rasterizeSeed(r, QSizeF(c.w, c.h), 8, 4), std::vector<uint8_t>(32, 0)) << c.w << "x" << c.h;
        EXPECT_FALSE(sm::cropFallbackBytes(fitted, r, QSizeF(c.w, c.h), 1).has_value()) << c.w << "x" << c.h;
        // The bytes match the 8 x 4 mask size, which leaves the canvas extent as the sole reason
        // to refuse.
        std::vector<std::optional<QByteArray>> one{filled(32, 200)};
        EXPECT_EQ(sm::smoothAndPreload(one, QSizeF(8, 4), RectF{0, 0, c.w, c.h}, QStringLiteral("btHUGE"), {0}), 0)
            << c.w << "x" << c.h;
    }
    // A canvas at the longest side drawn is still analysed.
    EXPECT_TRUE(sm::analyzeFrame(decoderOf(64, 36), 0, 8192, 64, true, false).has_value());
}

namespace {
// Sees every bright pixel of its input as instance 1 and as a person.
class BrightSegmenter : public vision::Segmenter {
public:
    std::optional<vision::InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        vision::InstanceObservation obs;
        cv::Mat grey;
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        // The comparison yields 0 or 255, and dividing by 255 turns that into the labels 0 and 1.
        obs.labels = (grey > 128) / 255;
        obs.instanceCount = 1;
        obs.inputSize = bgr.size();
        return obs;
    }
    std::optional<cv::Mat> scaledMask(const vision::InstanceObservation& obs, const std::vector<int>& which) override {
        return vision::softMaskFromLabels(obs.labels, which, obs.inputSize, 0);
    }
    // No person result is offered, so a whole-frame mask in this test has to come from the
    // labelled instance.
    std::optional<cv::Mat> personSegmentation(const cv::Mat&, vision::PersonQuality) override { return std::nullopt; }
};
}  // namespace

TEST(MaskAnalyzerGeometry, TheFittedFrameKeepsThePicturesOrientationAndBars) {
    vision::setDefaultSegmenter(std::make_shared<BrightSegmenter>());
    // A 64 x 36 source whose top-left quarter alone is white.
    const sm::FrameDecoder decode = [](double) -> std::optional<QImage> {
        QImage im(64, 36, QImage::Format_ARGB32_Premultiplied);
        im.fill(qRgb(0, 0, 0));
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 32; ++x) im.setPixel(x, y, qRgb(255, 255, 255));
        return im;
    };
    // Points are x first, then y. In the last case the 64 x 36 picture keeps its size on a canvas
    // 72 high, leaving (72 - 36) / 2 = 18 rows on each side; its white quarter covers rows 18 to
    // 35, so (8, 22) is bright and (8, 2) lies in the bar.
    struct Case {
        double renderW, renderH;
        cv::Point bright, dark1, dark2;  // pixels of the canvas, rows top first
    } cases[] = {
        {64, 36, {8, 4}, {56, 4}, {8, 32}},
        {128, 72, {16, 8}, {112, 8}, {16, 64}},
        {64, 72, {8, 22}, {8, 2}, {56, 22}},  // bars of 18 rows above and below
    };
    for (const Case& c : cases) {
        // These canvases stay below the analysis limit of 768, so the labels have the same grid as
        // the fitted picture and one point can index both.
        const auto f = sm::analyzeFrame(decode, 0, c.renderW, c.renderH, true, true);
        ASSERT_TRUE(f && f->fitted && f->fullBytes);
        const auto px = [&](cv::Point p) { return f->fitted->at<cv::Vec4b>(p.y, p.x)[0]; };
        EXPECT_EQ(px(c.bright), 255) << c.renderW << "x" << c.renderH;
        EXPECT_EQ(px(c.dark1), 0);
        EXPECT_EQ(px(c.dark2), 0);
        const auto lab = [&](cv::Point p) { return f->labels[size_t(p.y * f->lw + p.x)]; };
        EXPECT_EQ(lab(c.bright), 1);
        EXPECT_EQ(lab(c.dark1), 0);
        EXPECT_EQ(lab(c.dark2), 0);
        EXPECT_EQ(uint8_t(f->fullBytes->first[c.bright.y * f->lw + c.bright.x]), 255);
    }
    vision::setDefaultSegmenter(nullptr);
}

namespace {
// Breaks the segmenter's rules in one scripted way.
class MisbehavingSegmenter : public vision::Segmenter {
public:
    // The first two faults concern instance masks, the next two the person mask and the last the
    // label map's element type.
    enum Fault { emptyMask, floatMask, emptyPerson, colourPerson, wideLabels } fault;
    explicit MisbehavingSegmenter(Fault f) : fault(f) {}
    std::optional<vision::InstanceObservation> foregroundInstances(const cv::Mat& bgr) override {
        // Reporting no instances makes the analyzer fall back on the person mask, where these two
        // faults lie.
        if (fault == emptyPerson || fault == colourPerson) return std::nullopt;
        vision::InstanceObservation obs;
        obs.labels = cv::Mat(bgr.size(), fault == wideLabels ? CV_32SC1 : CV_8UC1, cv::Scalar(1));
        obs.instanceCount = 1;
        obs.inputSize = bgr.size();
        return obs;
    }
    std::optional<cv::Mat> scaledMask(const vision::InstanceObservation& obs, const std::vector<int>&) override {
        // An optional that holds an empty matrix differs from no result: the caller sees a value
        // and has to check what is inside.
        if (fault == emptyMask) return cv::Mat();
        // Wrong in both type and size: floats, and 33 x 19 for a 64 x 36 input. The wide-label
        // fault also ends up here if its labels are accepted.
        return cv::Mat(obs.inputSize.height / 2 + 1, obs.inputSize.width / 2 + 1, CV_32FC1, cv::Scalar(1));
    }
    std::optional<cv::Mat> personSegmentation(const cv::Mat& bgr, vision::PersonQuality) override {
        // The size is right but there are three channels, so a check of the dimensions alone would
        // not catch it.
        if (fault == colourPerson) return cv::Mat(bgr.size(), CV_8UC3, cv::Scalar(255, 255, 255));
        return cv::Mat();
    }
};
}  // namespace

TEST(MaskAnalyzerRobustness, ResultsOfTheWrongShapeCountAsNoResult) {
    using F = MisbehavingSegmenter;
    for (F::Fault fault : {F::emptyMask, F::floatMask, F::emptyPerson, F::colourPerson, F::wideLabels}) {
        vision::setDefaultSegmenter(std::make_shared<F>(fault));
        masks::resetStreams();
        const Image picture = ops::solid(RectF{0, 0, 64, 36}, ops::Rgba(0.5f, 0.4f, 0.3f, 1));
        // A new identifier in each round keeps a mask stored under an earlier fault's key from
        // answering for this one.
        const QString key = "occlip" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + "-1";
        EXPECT_FALSE(masks::subjectMask(picture, key, 0).has_value()) << int(fault);

        const auto f = sm::analyzeFrame(decoderOf(64, 36), 0, 64, 36, true, true);
        // A bad segmenter result costs the mask, not the frame: the fitted picture is still needed
        // by the steps below.
        ASSERT_TRUE(f.has_value()) << int(fault);
        EXPECT_FALSE(f->fullBytes.has_value()) << int(fault);
        // An observation may be kept or dropped, but if it is kept the label vector has to fill
        // the grid that lw and lh announce, because pixels are looked up as y * lw + x.
        if (f->obs) EXPECT_EQ(f->lw * f->lh, int(f->labels.size()));
        BlurRegion r;
        r.width = 40;
        r.height = 20;
        sm::ObjectTrackState t;
        EXPECT_FALSE(sm::pickObjectMask(*f, r, QSizeF(64, 36), t).has_value()) << int(fault);
        EXPECT_FALSE(sm::cropFallbackBytes(*f->fitted, r, QSizeF(64, 36), 1).has_value()) << int(fault);

        r.segmentMode = QStringLiteral("ai");
        r.pathPoints = BlurRegion::PathPoints{{-10, -5}, {10, -5}, {0, 5}};
        const QString rg = "rg" + r.id.toString(QUuid::WithoutBraces).toUpper() + "-1";
        // Asks just that the faulty result does not end in an exception; whether a mask comes back
        // is left open.
        EXPECT_NO_THROW(masks::regionMask(r, QSizeF(64, 36), picture, rg, 0)) << int(fault);
    }
    vision::setDefaultSegmenter(nullptr);
}
