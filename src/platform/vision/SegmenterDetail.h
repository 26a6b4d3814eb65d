#pragma once
// Pieces of the classical segmenter that the learned one reuses: the working
// copy and the face and people detectors (each thread keeps its own
// detectors, so these may be called from any thread).

#include "platform/vision/Segmenter.h"

#include <opencv2/core.hpp>

#include <optional>

#include <vector>

namespace morvane::vision::detail {

// `bgr` scaled down so its longer side is at most `longSide` (a copy when it
// is already small enough); `scale` receives the factor applied.
cv::Mat workCopy(const cv::Mat& bgr, int longSide, double& scale);
// Frontal faces in a BGR working copy, in its pixels.
std::vector<cv::Rect> detectFaces(const cv::Mat& work);
// Faces seen from the side (either side), in its pixels.
std::vector<cv::Rect> detectProfileFaces(const cv::Mat& work);
// Standing people (HOG) in a BGR working copy, in its pixels; none in a
// copy smaller than the 64 x 128 detector window.
std::vector<cv::Rect> detectPeople(const cv::Mat& work);

// The connected parts of a 0/255 foreground map as instances, largest
// first (label 1), parts under 0.3 % of the map dropped, at most 255; nothing
// when no part is left. `inputSize` is the size of the picture analysed.
std::optional<InstanceObservation> instancesFromForeground(const cv::Mat& fg, cv::Size inputSize);

}  // namespace morvane::vision::detail
