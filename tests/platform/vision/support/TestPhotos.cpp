/*
 * Loads photographs from the source tree's cache and provides a ground-truth mask with an overlap
 * score for judging segmentations. The truth is filled on the outline's own 512 x 512 grid and
 * only then scaled, so the polygon's coordinates never need converting.
 */
#include "support/TestPhotos.h"

#include "support/Fixtures.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace morvane::test {

cv::Mat testPhoto(const QString& fileName) {
    const QString path = sourceDir() + QStringLiteral("/.cache/test-photos/") + fileName;
    return cv::imread(path.toStdString(), cv::IMREAD_COLOR);
}

// The list is not closed; filling joins the last point to the first along the bottom edge.
// Coordinates of 512 lie one past the last pixel and are clipped.
std::vector<cv::Point> astronautOutline() {
    return {{20, 512},  {22, 450},  {25, 400},  {27, 350},  {35, 315},  {50, 275},  {65, 245},  {90, 215},
            {112, 198}, {115, 185}, {130, 165}, {150, 152}, {170, 148}, {185, 148}, {180, 132}, {172, 118},
            {160, 108}, {154, 95},  {153, 75},  {158, 58},  {168, 40},  {185, 25},  {205, 17},  {225, 15},
            {245, 17},  {265, 25},  {285, 40},  {297, 60},  {300, 85},  {295, 105}, {285, 118}, {280, 132},
            {275, 145}, {280, 165}, {295, 190}, {305, 220}, {310, 235}, {335, 255}, {350, 275}, {357, 300},
            {365, 330}, {365, 350}, {400, 345}, {440, 350}, {470, 370}, {490, 400}, {500, 440}, {507, 470},
            {512, 480}, {512, 512}};
}

cv::Mat astronautTruth(cv::Size size) {
    cv::Mat m(512, 512, CV_8UC1, cv::Scalar(0));
    std::vector<std::vector<cv::Point>> polys{astronautOutline()};
    cv::fillPoly(m, polys, cv::Scalar(255), cv::LINE_8);
    // Linear scaling leaves grey values along the edge, which maskIoU settles by its cut at 127.
    if (size != m.size()) cv::resize(m, m, size, 0, 0, cv::INTER_LINEAR);
    return m;
}

double maskIoU(const cv::Mat& a, const cv::Mat& b) {
    const cv::Mat x = a > 127, y = b > 127;
    const double inter = cv::countNonZero(x & y), uni = cv::countNonZero(x | y);
    return uni > 0 ? inter / uni : 0;
}

}  // namespace morvane::test
