// The classical segmenter on synthetic pictures: a clear foreground object is
// found as an instance whose mask covers it, a flat picture has none, and no
// person is seen where there is none.

#include "platform/vision/Segmenter.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using namespace morvane::vision;

namespace {

// Textured grey background with a saturated disc of radius r at (cx, cy).
cv::Mat discScene(cv::Size size, cv::Point c, int r) {
    cv::Mat im(size, CV_8UC3);
    // The fixed seed gives the same noise on every run, so the overlap threshold below meets
    // identical pictures each time.
    cv::RNG rng(3);
    rng.fill(im, cv::RNG::UNIFORM, cv::Scalar(70, 70, 70), cv::Scalar(100, 100, 100));
    // A kernel size of (0, 0) makes OpenCV derive it from the sigma. The blur comes before the
    // disc is drawn, so only the background is smoothed and the disc keeps its sharp edge.
    cv::GaussianBlur(im, im, cv::Size(0, 0), 1.5);
    cv::circle(im, c, r, cv::Scalar(20, 40, 230), cv::FILLED, cv::LINE_AA);
    return im;
}

// Counts every non-zero pixel, so soft masks have to be thresholded by the caller first. Two empty
// masks score 0 rather than dividing by zero.
double iou(const cv::Mat& a, const cv::Mat& b) {
    const double inter = cv::countNonZero(a & b), uni = cv::countNonZero(a | b);
    return uni > 0 ? inter / uni : 0;
}

}  // namespace

TEST(SegmenterClassical, FindsAClearObjectAsAnInstanceCoveringIt) {
    auto seg = makeClassicalSegmenter();
    struct Case {
        cv::Size size;
        cv::Point centre;
        int radius;
    } cases[] = {{{320, 180}, {160, 90}, 45}, {{640, 360}, {200, 200}, 80}, {{1280, 720}, {900, 300}, 150}};
    for (const Case& c : cases) {
        const cv::Mat scene = discScene(c.size, c.centre, c.radius);
        const auto obs = seg->foregroundInstances(scene);
        ASSERT_TRUE(obs.has_value()) << c.size;
        ASSERT_GE(obs->instanceCount, 1);
        EXPECT_EQ(obs->inputSize, c.size);
        // The label map covers the whole picture (callers scale seeds by the
        // ratio of the two sizes) with labels 0..instanceCount.
        ASSERT_EQ(obs->labels.type(), CV_8UC1);
        // The tolerance leaves room for a smaller label map whose sides were rounded: 100 x 56 for
        // a 320 x 180 picture gives 1.786 against 1.778 and passes.
        EXPECT_NEAR(double(obs->labels.cols) / obs->labels.rows, double(c.size.width) / c.size.height, 0.02);
        double top = 0;
        cv::minMaxLoc(obs->labels, nullptr, &top);
        EXPECT_LE(int(top), obs->instanceCount);
        // Labels are stored in 8 bits with 0 as background, which leaves 255 values for instances.
        EXPECT_LE(obs->instanceCount, 255);
        // Label at the disc's centre, on the label map's own grid.
        const int lx = c.centre.x * obs->labels.cols / c.size.width, ly = c.centre.y * obs->labels.rows / c.size.height;
        const int label = obs->labels.at<uint8_t>(ly, lx);
        // Label 0 is background. Asserted, because the mask below is asked for by this label.
        ASSERT_GT(label, 0) << c.size;
        const auto mask = seg->scaledMask(*obs, {label});
        ASSERT_TRUE(mask.has_value());
        ASSERT_EQ(mask->size(), c.size);
        ASSERT_EQ(mask->type(), CV_8UC1);
        cv::Mat truth(c.size, CV_8UC1, cv::Scalar(0));
        cv::circle(truth, c.centre, c.radius, cv::Scalar(255), cv::FILLED);
        // The soft mask is cut at one half before it is compared. For a concentric disc the score
        // is the ratio of the squared radii: against radius 45, a found radius of 38 scores 0.71
        // and passes, while 37 scores 0.68 and fails.
        EXPECT_GT(iou(*mask > 127, truth > 0), 0.7) << c.size;
    }
}

TEST(SegmenterClassical, FlatPicturesHaveNoForegroundAndNoPerson) {
    auto seg = makeClassicalSegmenter();
    for (const cv::Scalar& colour : {cv::Scalar(0, 0, 0), cv::Scalar(128, 128, 128), cv::Scalar(255, 255, 255)}) {
        const cv::Mat flat(180, 320, CV_8UC3, colour);
        EXPECT_FALSE(seg->foregroundInstances(flat).has_value());
        // The two calls report "nothing there" differently: foreground instances give no value,
        // while the person segmentation still returns a map, whose largest value must be 0.
        const auto person = seg->personSegmentation(flat, PersonQuality::accurate);
        ASSERT_TRUE(person.has_value());
        double mx = 0;
        cv::minMaxLoc(*person, nullptr, &mx);
        EXPECT_EQ(mx, 0);
    }
    EXPECT_FALSE(seg->foregroundInstances(cv::Mat()).has_value());
}

TEST(SegmenterClassical, SoftMaskOfChosenLabelsIsScaledToTheInput) {
    cv::Mat labels(4, 4, CV_8UC1, cv::Scalar(0));
    // Label 1 fills the two left columns, label 2 the upper right quarter, and the lower right
    // quarter stays background.
    labels(cv::Rect(0, 0, 2, 4)).setTo(1);
    labels(cv::Rect(2, 0, 2, 2)).setTo(2);
    const cv::Mat m = softMaskFromLabels(labels, {2}, cv::Size(40, 40), 0);
    ASSERT_EQ(m.size(), cv::Size(40, 40));
    // Each label cell becomes 10 x 10 pixels, and at() takes the row first. (5, 35) falls in cell
    // (0, 3) with the chosen label 2, (5, 5) in label 1, which was not chosen, and (35, 35) in
    // background. The points sit mid-cell, away from any blending at the borders.
    EXPECT_EQ(m.at<uint8_t>(5, 35), 255);
    EXPECT_EQ(m.at<uint8_t>(5, 5), 0);
    EXPECT_EQ(m.at<uint8_t>(35, 35), 0);
    EXPECT_EQ(cv::countNonZero(softMaskFromLabels(labels, {}, cv::Size(8, 8), 0)), 0);
}

TEST(SegmenterClassical, TheProcessWideSegmenterCanBeReplacedAndRestored) {
    // Gives no answer to any call; the test only compares which object is returned.
    struct Null : Segmenter {
        std::optional<InstanceObservation> foregroundInstances(const cv::Mat&) override { return std::nullopt; }
        std::optional<cv::Mat> scaledMask(const InstanceObservation&, const std::vector<int>&) override { return std::nullopt; }
        std::optional<cv::Mat> personSegmentation(const cv::Mat&, PersonQuality) override { return std::nullopt; }
    };
    auto mine = std::make_shared<Null>();
    setDefaultSegmenter(mine);
    EXPECT_EQ(defaultSegmenter(), mine);
    // Passing null must bring back a working segmenter rather than store the null. It also keeps
    // the stub from staying in place for later tests in the same process.
    setDefaultSegmenter(nullptr);
    EXPECT_NE(defaultSegmenter(), mine);
    EXPECT_NE(defaultSegmenter(), nullptr);
}

TEST(SegmenterClassical, ThinPicturesGiveAnAnswerNotAnError) {
    auto seg = makeClassicalSegmenter();
    // Shrinking such pictures by their long side can round the short one to zero: 1000 x 1 at half
    // size would be half a row high.
    for (cv::Size s : {cv::Size(1000, 1), cv::Size(1, 1000), cv::Size(900, 2), cv::Size(3, 1400)}) {
        cv::Mat im(s, CV_8UC3);
        cv::RNG(7).fill(im, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0), cv::Scalar(255, 255, 255));
        EXPECT_NO_THROW({
            const auto obs = seg->foregroundInstances(im);
            if (obs) EXPECT_EQ(obs->inputSize, s);
            for (PersonQuality q : {PersonQuality::balanced, PersonQuality::accurate}) {
                const auto map = seg->personSegmentation(im, q);
                // Whether noise counts as foreground is left open above, but a person map has to
                // exist and hold at least one pixel. The assertion also guards the dereferences
                // that follow.
                ASSERT_TRUE(map.has_value()) << s;
                EXPECT_GE(map->rows, 1);
                EXPECT_GE(map->cols, 1);
            }
        }) << s;
    }
}
