// The person maps' edge filter gives what OpenCV's contributed guided filter
// gives for the same inputs: random and picture-like guides, widths in and
// out of whole groups of four, the radii the maps use.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>

#include <cmath>
#include <random>

#include "platform/vision/GuidedFilter.h"

using morvane::vision::guidedFilter;

TEST(GuidedFilter, MatchesTheReferenceFilter) {
    struct Case {
        int width, height, radius;
        bool smooth;  // a blurred, picture-like guide and a soft edge, else noise
    };
    const Case cases[] = {
        {1, 1, 2, false},    {3, 7, 2, false},    {4, 4, 3, true},     {19, 48, 5, true},   {60, 22, 2, false},
        {64, 34, 4, true},   {219, 104, 2, true}, {256, 144, 2, true}, {382, 512, 5, true}, {512, 288, 5, false},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " r" + std::to_string(c.radius));
        cv::Mat guide(c.height, c.width, CV_8UC1), map(c.height, c.width, CV_32FC1);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                guide.at<uchar>(y, x) = c.smooth ? uchar(128 + 100 * std::sin(x * 0.05) * std::cos(y * 0.07)) : uchar(rng() % 256);
                map.at<float>(y, x) = c.smooth ? float(1.0 / (1.0 + std::exp(-(x - c.width / 2.0) * 0.2)))
                                               : float(rng() % 1000) / 1000.f;
            }
        if (c.smooth) cv::GaussianBlur(guide, guide, cv::Size(5, 5), 2);
        cv::Mat reference;
        cv::ximgproc::guidedFilter(guide, map, reference, c.radius, 121.0, -1);
        const cv::Mat ours = guidedFilter(guide, map, c.radius, 121.0);
        ASSERT_EQ(ours.type(), CV_32FC1);
        ASSERT_EQ(ours.size(), reference.size());
        EXPECT_LE(cv::norm(ours, reference, cv::NORM_INF), 2e-6);
        // Nearly every value is the reference's to the last bit.
        EXPECT_GE(cv::countNonZero(ours == reference), int(0.9 * ours.total()));
    }
}

TEST(GuidedFilter, InputItCannotFilterGivesNothing) {
    const cv::Mat guide(8, 8, CV_8UC1, cv::Scalar(40)), map(8, 8, CV_32FC1, cv::Scalar(0.5));
    EXPECT_TRUE(guidedFilter(cv::Mat(), map, 2, 1).empty());
    EXPECT_TRUE(guidedFilter(guide, cv::Mat(8, 9, CV_32FC1, cv::Scalar(0)), 2, 1).empty());
    EXPECT_TRUE(guidedFilter(cv::Mat(8, 8, CV_32FC1), map, 2, 1).empty());
    EXPECT_TRUE(guidedFilter(guide, cv::Mat(8, 8, CV_8UC1), 2, 1).empty());
    EXPECT_TRUE(guidedFilter(guide, map, -1, 1).empty());
    EXPECT_TRUE(guidedFilter(guide, map, 2, std::nan("")).empty());
    // A flat map stays flat.
    const cv::Mat flat = guidedFilter(guide, map, 2, 121);
    EXPECT_LE(cv::norm(flat, map, cv::NORM_INF), 1e-6);
}
