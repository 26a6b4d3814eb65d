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
// in 0..1 as they are encoded (sRGB values, no colour management). Values
// outside 0..1 may occur between operations (a float working space); the
// 8-bit conversions clamp.
//
// Images are treated as immutable once made: several Images may share one
// pixel buffer (cv::Mat is reference counted), and no operation here writes
// into the pixels of its arguments. Results of the operations below sit on
// the whole pixel grid of the canvas unless their comment says otherwise.

#include <opencv2/core.hpp>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>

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

    bool contains(double px, double py) const { return px >= x && px < x + w && py >= y && py < y + h; }
    // The common part; an empty rectangle (w = h = 0) when they do not meet.
    RectF intersected(const RectF& o) const {
        const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (!(x1 > x0) || !(y1 > y0)) return RectF{};
        return RectF{x0, y0, x1 - x0, y1 - y0};
    }
    // The smallest rectangle holding both; an empty side counts as absent.
    RectF united(const RectF& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return RectF{x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
    }
    // Edges moved outward to whole numbers.
    RectF integral() const {
        const double x0 = std::floor(x + 1e-9), y0 = std::floor(y + 1e-9);
        const double x1 = std::ceil(maxX() - 1e-9), y1 = std::ceil(maxY() - 1e-9);
        return RectF{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
    }
};

// An affine map of canvas points in the CoreGraphics convention:
// x' = a x + c y + tx, y' = b x + d y + ty.
struct AffineMap {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineMap translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static AffineMap scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineMap rotation(double radians) {
        const double cs = std::cos(radians), sn = std::sin(radians);
        return {cs, sn, -sn, cs, 0, 0};
    }
    // This map followed by `next`.
    AffineMap then(const AffineMap& n) const {
        return {n.a * a + n.c * b, n.b * a + n.d * b, n.a * c + n.c * d,
                n.b * c + n.d * d, n.a * tx + n.c * ty + n.tx, n.b * tx + n.d * ty + n.ty};
    }
    AffineMap inverted() const {
        const double det = a * d - b * c;
        if (det == 0) return {0, 0, 0, 0, 0, 0};
        const double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
        return {ia, ib, ic, id, -(ia * tx + ic * ty), -(ib * tx + id * ty)};
    }
    void map(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    bool isIdentity() const { return isTranslation() && tx == 0 && ty == 0; }
    friend bool operator==(const AffineMap&, const AffineMap&) = default;
};

// A per-pixel pass over runs of rows: filters the n pixels from column `col`
// of pixel row `row` of the image it was made for, reading `src` and writing
// `dst` (which may be the same memory). Passes whose result at a pixel
// depends only on that pixel and where it sits take this form, so that they
// can run on each row while the row is still in the cache.
using PixelRowFn = std::function<void(const float* src, float* dst, int n, int col, int row)>;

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
        im.pixels = allocateTransparent(h, w);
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
    // One premultiplied colour over `r` (rounded outward to whole pixels).
    static Image solid(const RectF& r, cv::Vec4f rgbaPremultiplied);

    // A CV_32FC4 buffer of rows x cols with undefined contents. Large buffers
    // come from a process-wide pool and go back to it when the last Mat
    // sharing them is released, so a frame's intermediate images do not pay
    // for fresh pages every frame; frame-sized ones are on huge pages where
    // the system offers them. Thread-safe.
    static cv::Mat allocatePixels(int rows, int cols);
    // The same, cleared to transparent.
    static cv::Mat allocateTransparent(int rows, int cols);
    // A pooled buffer of any OpenCV type (for single-channel planes and the
    // like).
    static cv::Mat allocateBuffer(int rows, int cols, int type);
    // Bytes the pool keeps idle for reuse, its bound, and a release of all
    // of them to the system (when work stops or a document closes).
    static size_t pooledBytes();
    static size_t pooledLimit();
    static void releasePooledBuffers();

    // --- conversions -------------------------------------------------------
    // Any QImage format (converted through ARGB32_Premultiplied); the image's
    // bottom-left corner goes to (x, y).
    static Image fromQImage(const QImage& image, double x = 0, double y = 0);
    // ARGB32_Premultiplied, components clamped to 0..1 (colour to alpha).
    QImage toQImage() const;
    // 8-bit BGRA (CV_8UC4; straight alpha unless `premultiplied`), placed with
    // its bottom-left corner at (x, y). A CV_8UC3 BGR picture is taken as
    // opaque.
    static Image fromBgra8(const cv::Mat& bgra, double x = 0, double y = 0, bool premultiplied = false);
    cv::Mat toBgra8(bool premultiplied = false) const;

    // --- geometry ----------------------------------------------------------
    // A deep copy owning its pixels.
    Image clone() const { return Image{pixels.clone(), extent}; }
    // True when the extent's corners are whole numbers (within 1e-6).
    bool onWholePixelGrid() const;
    // The part of the image inside `r`, whose edges are rounded to this
    // image's pixel boundaries; shares the pixels. Empty when they do not meet.
    Image cropped(const RectF& r) const;
    // The same pixels moved; no resampling, so the extent may leave the whole
    // pixel grid.
    Image translatedExactly(double dx, double dy) const {
        return Image{pixels, RectF{extent.x + dx, extent.y + dy, extent.w, extent.h}};
    }
    // The image mapped through `m` (canvas to canvas) and resampled
    // bilinearly onto the whole pixel grid, transparent outside. Whole-pixel
    // translations and flips are exact copies. When `clip` is not empty the
    // result is limited to it.
    Image transformed(const AffineMap& m, const RectF& clip = {}) const;
    // The extent transformed(m, clip) gives an image at `extent` (empty
    // where it gives none), without making it.
    static RectF transformedExtent(const RectF& extent, const AffineMap& m, const RectF& clip = {});
    // The image resampled onto the whole pixel grid (a no-op when it is on it).
    Image snappedToGrid() const;

    // --- compositing -------------------------------------------------------
    // Source-over of `top` on `bottom`; the result covers both extents and
    // sits on bottom's pixel grid (top is resampled when its grid differs).
    static Image sourceOver(const Image& top, const Image& bottom);
    // Porter-Duff "plus": component-wise sum limited to 1 (additive
    // brightening); covers both extents, on b's grid.
    static Image addition(const Image& a, const Image& b);

    // --- sampling ----------------------------------------------------------
    // The pixel covering canvas point (x, y); transparent outside.
    cv::Vec4f pixelAt(double x, double y) const;
    // Bilinear sample at canvas point (x, y) (pixel centres at half-integers
    // of the image's grid), transparent outside.
    cv::Vec4f sample(double x, double y) const;

    // What a sample beyond the image's edge reads.
    enum class Edge {
        transparent,  // clear pixels all around
        clamp,        // the edge pixels repeated outward (clamp to extent)
    };
    // Fills every pixel of `dst` (CV_32FC4, placed at `dstExtent`) with the
    // bilinear sample of this image at dstToSrc(centre of that pixel).
    void resampleInto(cv::Mat& dst, const RectF& dstExtent, const AffineMap& dstToSrc,
                      Edge edge = Edge::transparent) const;
    // Whether resampling may use 256-bit vectors where the processor has
    // them (on by default; both give the same pixels). For tests comparing
    // the two; not for use while frames render.
    static void allowWideResampling(bool allowed);
};

}  // namespace morvane
