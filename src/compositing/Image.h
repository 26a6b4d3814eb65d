#pragma once
// Image: the positioned picture that effects and the frame compositor pass
// around.
//
// Coordinates are canvas coordinates: the origin is the bottom-left corner of
// the render canvas, x grows to the right and y grows upward, one unit per
// output pixel; the canvas itself is the rectangle (0, 0, W, H). An Image is a
// block of pixels placed at `extent` in that space. Pixel (column c, row r)
// covers x in [extent.x + c, extent.x + c + 1) and
// y in [extent.y + extent.h - 1 - r, extent.y + extent.h - r): row 0 is the
// top row, as in memory.
//
// Pixels are CV_32FC4 in R, G, B, A order, premultiplied by alpha, components
// in 0..1 as they are encoded (sRGB values, no colour management).

#include <opencv2/core.hpp>

#include <cmath>

namespace morvane {

struct RectF {
    double x = 0, y = 0, w = 0, h = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + w; }
    double maxY() const { return y + h; }
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
    bool isEmpty() const { return !(w > 0) || !(h > 0); }
    friend bool operator==(const RectF&, const RectF&) = default;
};

struct Image {
    cv::Mat pixels;   // CV_32FC4, RGBA premultiplied
    RectF extent;     // where the pixels sit in canvas space

    bool empty() const { return pixels.empty(); }
    int width() const { return pixels.cols; }
    int height() const { return pixels.rows; }

    // A transparent image covering `r` (rounded outward to whole pixels).
    static Image transparent(const RectF& r) {
        Image im;
        const double x0 = std::floor(r.x), y0 = std::floor(r.y);
        const int w = std::max(0, int(std::ceil(r.maxX()) - x0));
        const int h = std::max(0, int(std::ceil(r.maxY()) - y0));
        im.pixels = cv::Mat(h, w, CV_32FC4, cv::Scalar(0, 0, 0, 0));
        im.extent = RectF{x0, y0, double(w), double(h)};
        return im;
    }
    // A canvas-sized image filled with one premultiplied colour.
    static Image filled(int w, int h, cv::Scalar rgbaPremultiplied) {
        Image im;
        im.pixels = cv::Mat(h, w, CV_32FC4, rgbaPremultiplied);
        im.extent = RectF{0, 0, double(w), double(h)};
        return im;
    }
};

}  // namespace morvane
