#pragma once
// The real photographs the segmentation tests use (scripts/setup.sh fetches
// them from a Debian package into .cache/test-photos; not committed), and a
// hand-drawn outline of the person in one of them.

#include <QString>

#include <opencv2/core.hpp>

#include <vector>

namespace morvane::test {

// The photograph as 8-bit BGR, or an empty picture when it is not there.
cv::Mat testPhoto(const QString& fileName);

// The outline, traced by hand, of the astronaut in astronaut.png (512 x 512):
// hair, face, the suit with its neck ring, and the helmet she holds in front
// of her (it stands in front of the background like the rest of her).
std::vector<cv::Point> astronautOutline();

// The outline filled: 255 inside, 0 outside, at `size` (scaled from 512 x 512).
cv::Mat astronautTruth(cv::Size size = cv::Size(512, 512));

// Intersection over union of two masks thresholded at one half.
double maskIoU(const cv::Mat& a, const cv::Mat& b);

}  // namespace morvane::test

// Skips when the photographs were not fetched on a developer machine; under
// CI, where setup always fetches them, their absence is a failure.
#define MORVANE_REQUIRE_PHOTO(var, file)                                                                  \
    const cv::Mat var = ::morvane::test::testPhoto(QString::fromUtf8(file));                                 \
    if (var.empty()) {                                                                                    \
        if (!qEnvironmentVariableIsEmpty("CI")) FAIL() << file << " is missing; scripts/setup.sh fetches it"; \
        GTEST_SKIP() << file << " is missing; run scripts/install-test-photos.sh to fetch it";            \
    }
