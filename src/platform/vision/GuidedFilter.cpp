/*
 * Smooths a float map while keeping the edges of a grey guide, by modelling the map around a pixel
 * as a line a * guide + b. guidedFilter() gets box means of the guide, its square, the map and
 * their product from meanOf(), solves for a and b, averages both and evaluates the line. Buffers
 * are overwritten in place, so the order of the passes matters.
 */
#include "platform/vision/GuidedFilter.h"

#include <opencv2/imgproc.hpp>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace morvane::vision {

namespace {

void meanOf(const cv::Mat& src, cv::Mat& dst, int radius) {
    cv::boxFilter(src, dst, CV_32F, cv::Size(2 * radius + 1, 2 * radius + 1), cv::Point(-1, -1), true,
                  cv::BORDER_REFLECT);
}

// 1 / v as the reference filter makes it for a pixel of a whole group of four.
inline float groupReciprocal(float v) {
#if defined(__SSE__)
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(v)));
#else
    return 1.0f / v;
#endif
}

}  // namespace

cv::Mat guidedFilter(const cv::Mat& guide, const cv::Mat& src, int radius, double eps) {
    // Written as !(eps >= 0) so that NaN is refused too; eps < 0 would let it through.
    if (guide.empty() || guide.type() != CV_8UC1 || src.type() != CV_32FC1 || src.size() != guide.size() || radius < 0 ||
        !(eps >= 0))
        return {};
    const int h = guide.rows, w = guide.cols;
    // For w = 10 this is 8: columns 8 and 9 are divided exactly.
    const int groups = (w / 4) * 4;  // pixels of a row in whole groups of four
    const float e = float(eps);

    cv::Mat I;
    guide.convertTo(I, CV_32F);
    cv::Mat meanI;
    meanOf(I, meanI, radius);
    // 1 / (var(I) + eps), from the mean of I * I.
    cv::Mat inv(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        const float* g = I.ptr<float>(y);
        float* d = inv.ptr<float>(y);
        for (int x = 0; x < w; ++x) d[x] = g[x] * g[x];
    }
    meanOf(inv, inv, radius);
    for (int y = 0; y < h; ++y) {
        const float* m = meanI.ptr<float>(y);
        float* d = inv.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            // Variance plus eps: mean square 10100, mean 100 and eps 121 give 10100 - (10000 -
            // 121) = 221. Regrouping the terms can change the float rounding.
            const float v = d[x] - (m[x] * m[x] - e);
            d[x] = x < groups ? groupReciprocal(v) : 1.0f / v;
        }
    }
    // a = cov(I, p) / (var(I) + eps), b = mean(p) - a * mean(I).
    cv::Mat meanP;
    meanOf(src, meanP, radius);
    cv::Mat a(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        const float* p = src.ptr<float>(y);
        const float* g = I.ptr<float>(y);
        float* d = a.ptr<float>(y);
        for (int x = 0; x < w; ++x) d[x] = p[x] * g[x];
    }
    meanOf(a, a, radius);
    cv::Mat b(h, w, CV_32F);
    for (int y = 0; y < h; ++y) {
        const float* mp = meanP.ptr<float>(y);
        const float* mi = meanI.ptr<float>(y);
        const float* iv = inv.ptr<float>(y);
        float* ay = a.ptr<float>(y);
        float* by = b.ptr<float>(y);
        for (int x = 0; x < w; ++x) {
            const float cov = ay[x] - mp[x] * mi[x];
            // The slope replaces the covariance here, and b on the next line needs the slope.
            ay[x] = iv[x] * cov;
            by[x] = mp[x] - ay[x] * mi[x];
        }
    }
    // q = mean(b) + mean(a) * I.
    meanOf(b, b, radius);
    // Averaged only now, since b was computed from the unaveraged a.
    meanOf(a, a, radius);
    for (int y = 0; y < h; ++y) {
        const float* ay = a.ptr<float>(y);
        const float* g = I.ptr<float>(y);
        float* by = b.ptr<float>(y);
        for (int x = 0; x < w; ++x) by[x] = by[x] + ay[x] * g[x];
    }
    return b;
}

}  // namespace morvane::vision
