#pragma once
// The guided filter (He, Sun and Tang) that sharpens the person maps along
// the picture's edges: a single-channel float map filtered under an 8-bit
// grey guide of its size, with a square box of side 2 * radius + 1 and the
// regularisation `eps` in grey levels squared.
//
// It computes what OpenCV's contributed guided filter
// (cv::ximgproc::guidedFilter) computes for these inputs, step for step in
// single precision, with the same box filter and border (reflected), and the
// division made the same way: the processor's approximate reciprocal for each
// whole group of four pixels of a row, an exact division for the rest of the
// row (so the maps match the ones made with it, to a unit or two in the last
// place). That module is not linked because loading it took a fifth of a
// second at every start (it pulls in OpenCV's image codecs and their
// libraries).
//
// Thread safety: a pure function.

#include <opencv2/core.hpp>

namespace morvane::vision {

// `guide` CV_8UC1, `src` CV_32FC1 of the same size, radius >= 0, eps >= 0;
// returns a CV_32FC1 map of that size (an empty one for other input).
cv::Mat guidedFilter(const cv::Mat& guide, const cv::Mat& src, int radius, double eps);

}  // namespace morvane::vision
