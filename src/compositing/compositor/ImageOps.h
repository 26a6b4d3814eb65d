#pragma once
// Pixel operations on positioned images (compositing/Image.h) used by the
// frame compositor, the text renderer and the mask engine.
//
// Every operation works in canvas coordinates (origin bottom-left, +y up) on
// premultiplied RGBA float pixels. Results are always placed on the whole
// pixel grid; an operation never modifies its inputs unless its name says
// "InPlace", and then it first detaches the pixels it writes when they are
// shared with another Image.

#include "compositing/Image.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace morvane::ops {

// An affine map in the CoreGraphics convention:
// x' = a x + c y + tx, y' = b x + d y + ty.
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static Affine translation(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    static Affine scaling(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static Affine rotation(double radians);

    // This map followed by `next`.
    Affine then(const Affine& next) const;
    Affine inverted() const;
    void map(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + tx;
        oy = b * x + d * y + ty;
    }
    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    bool isTranslation() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

// Premultiplied RGBA colour.
using Rgba = cv::Vec4f;
inline Rgba premultiplied(double r, double g, double b, double a) {
    return Rgba(float(r * a), float(g * a), float(b * a), float(a));
}

// A colour matrix applied to unpremultiplied colour, as r' = R . (r,g,b,a) +
// bias.r and so on; alpha' is clamped to 0..1.
struct ColorMatrix {
    std::array<float, 4> r{1, 0, 0, 0}, g{0, 1, 0, 0}, b{0, 0, 1, 0}, a{0, 0, 0, 1};
    std::array<float, 4> bias{0, 0, 0, 0};
    static ColorMatrix channelScale(double sr, double sg, double sb, double sa = 1);
    static ColorMatrix alphaScale(double k) { return channelScale(1, 1, 1, k); }
};

// The rectangle rounded to whole pixels (edges to the nearest integer).
RectF snapped(const RectF& r);
RectF intersect(const RectF& a, const RectF& b);
RectF unite(const RectF& a, const RectF& b);
RectF inset(const RectF& r, double dx, double dy);

// Makes `im` own its pixels so that it can be written without touching other
// images sharing them.
void detach(Image& im);

Image solid(const RectF& rect, Rgba colour);
Image crop(const Image& im, const RectF& rect);
Image translated(const Image& im, double dx, double dy);
// The image resampled through `t` (bilinear, transparent outside). When
// `clip` is not empty the result is limited to it.
Image transformed(const Image& im, const Affine& t, const RectF& clip = {});
// A per-channel colour function on unpremultiplied values in closed form:
// v -> c0 + c1 curve(tint v), each of the three steps optional. The curve
// takes x clamped to 0..1, segment k = min(3, floor(4 x)) and t = 4 x - k,
// and gives A[k] + t (B[k] + t (C[k] + t D[k])).
struct ColorSteps {
    bool tint = false, curve = false, wheels = false;
    float tintK[3] = {1, 1, 1};
    float A[4] = {0, 0, 0, 0}, B[4] = {0, 0, 0, 0}, C[4] = {0, 0, 0, 0}, D[4] = {0, 0, 0, 0};
    float c0[3] = {0, 0, 0}, c1[3] = {1, 1, 1};
    float apply(int channel, float v) const;
};

// The same functions as tables: `byte` for opaque pixels (input c / 255),
// `fine` for the rest (input v in 0..1 at 4096 steps, linearly
// interpolated); `steps` in closed form for the resampling path.
struct ChannelTables {
    float byte[3][256];
    float fine[3][4097];
    ColorSteps steps;
};

// Fills `dst` (CV_32FC4 premultiplied RGBA, allocated by the caller) with
// bilinear samples of the premultiplied BGRA 8-bit picture `bgra`: dst pixel
// (i, j) reads the source at (m[0] i + m[1] j + m[2], m[3] i + m[4] j + m[5])
// in pixel indices (pixel centres on whole numbers), neighbours outside the
// picture counting as transparent. With `steps`, the colour function is
// applied on the way; with `rows`, that pass then runs on each finished run
// of a row (columns and rows of `dst`) before it is stored.
void resampleBgra(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps,
                  const PixelRowFn* rows = nullptr);
// The same samples laid over `dst` as they are made, each run of a row
// through overRow(run, dst row, n, fade) instead of stored.
void resampleBgraOver(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps,
                      const PixelRowFn* rows, float fade);
// Opaque BGRA bytes of n premultiplied RGBA float pixels over black, with
// wide vectors; false (nothing written) where the processor has none.
bool bgra8RowWide(const float* rgba, uint8_t* bgra, int n);
// Source-over of n premultiplied RGBA float pixels `top` (each scaled by
// `fade` first) onto `dst`, with wide vectors where the processor has them
// (the same pixels either way).
void overRow(const float* top, float* dst, int n, float fade = 1);
// Whether the kernels above may use wide vectors where the processor has
// them (on by default; off runs the portable code, for comparing the two).
void allowWideKernels(bool allowed);

// Makes a row pass for the extent an image will have.
using PixelRowsFor = std::function<PixelRowFn(const RectF& extent)>;

// A premultiplied BGRA 8-bit picture whose extent starts at (0, 0), resampled
// through `t` and converted to an Image, limited to `clip` when not empty.
// With `tables`, each channel also goes through its colour function in the
// same pass; with `rows`, the pass it makes for the result's extent then
// runs on every row as the row is made (the same pixels as running it over
// the finished image).
Image transformedBgra(const cv::Mat& bgra, const Affine& t, const RectF& clip = {},
                      const ChannelTables* tables = nullptr, const PixelRowsFor* rows = nullptr);
// transformedBgra(bgra, t, clip, tables, rows) laid over `bottom` with
// overRow at `fade`, without making the layer: the pixels blendInPlace gives
// for it in the normal mode. False (nothing done) where that path does not
// serve: a whole-pixel move, or a layer reaching beyond `bottom`.
bool overTransformedBgra(Image& bottom, const cv::Mat& bgra, const Affine& t, const RectF& clip,
                         const ChannelTables* tables, const PixelRowsFor* rows, float fade);
// The same conversion of a BGRA picture into an existing premultiplied
// RGBA float buffer of the same size.
void bgraToRgba(const cv::Mat& bgra, cv::Mat& rgba, const ChannelTables* tables = nullptr);
// Opaque 8-bit BGRA of the image over `bounds`, written into `out` (which
// must have the bounds' size, CV_8UC4).
void renderBgraInto(const Image& im, const RectF& bounds, cv::Mat& out);

void colorMatrixInPlace(Image& im, const ColorMatrix& m);
Image colorMatrix(const Image& im, const ColorMatrix& m);
// Clamps every component to 0..1 (colour after unpremultiplying).
Image clamped01(const Image& im);

// Source-over of `top` onto `bottom`; the result covers both extents.
Image over(const Image& top, const Image& bottom);
// Source-over of `top` onto `bottom`, limited to bottom's extent.
void overInPlace(Image& bottom, const Image& top);

// Gaussian blur with standard deviation `radius`, transparent outside the
// input; the result grows by three deviations on every side.
Image blurred(const Image& im, double radius);
// Gaussian blur of the input clamped to its extent (edge pixels repeat
// outwards), computed only over `region`.
Image blurredClamped(const Image& im, double radius, const RectF& region);
// The rectangle of the input blurredClamped reads over `region` (the input
// clamped to its extent; empty for an empty region).
RectF blurredClampedReads(double radius, const RectF& region);
// Each pixel the maximum of a disc of `radius` around it; grows the extent.
Image dilated(const Image& im, double radius);
// Pixellation of the input clamped to its extent: cells of `cell` pixels on a
// grid through (cx, cy), each the mean of its cell; computed over `region`.
Image pixellatedClamped(const Image& im, double cell, double cx, double cy, const RectF& region);
// The rectangle of the input pixellatedClamped reads over `region`: the
// cells meeting it (empty for an empty region).
RectF pixellatedClampedReads(double cell, double cx, double cy, const RectF& region);

// A radial gradient around (cx, cy) from colour0 inside radius r0 to colour1
// at r1 and beyond, stretched by (sx, sy) about the centre, over `region`.
Image radialGradient(double cx, double cy, double r0, double r1, Rgba colour0, Rgba colour1, double sx,
                     double sy, const RectF& region);
// A Gaussian spot: colour0 at the centre fading to colour1 at radius r,
// stretched by (sx, sy), over `region`.
Image gaussianGradient(double cx, double cy, double r, Rgba colour0, Rgba colour1, double sx, double sy,
                       const RectF& region);

// input where the mask's red is 1, background where it is 0, over `rect`.
Image blendWithMask(const Image& input, const Image& background, const Image& mask, const RectF& rect);
// Same, weighted by the mask's alpha.
Image blendWithAlphaMask(const Image& input, const Image& background, const Image& mask, const RectF& rect);
// The layer with the mask's red cut out of it, in place, over `rect`: the
// pixels of blendWithMask(Image{}, layer, mask, rect) inside `rect` and the
// layer's extent (outside them the layer is left as it is).
void cutByMaskInPlace(Image& layer, const Image& mask, const RectF& rect);
// `top` with the mask's red cut out of it laid over `bottom`, in one pass
// that leaves `top` as it is: bit for bit cutByMaskInPlace on a copy of
// `top` followed by overInPlace(bottom, copy).
void overCutInPlace(Image& bottom, const Image& top, const Image& mask);
// Per-component maximum; the union of the extents.
Image maximum(const Image& a, const Image& b);
// Per-component product; transparent where either is absent.
Image multiply(const Image& a, const Image& b);
// Per-component absolute difference of colour (alpha: union).
Image difference(const Image& a, const Image& b);
// (1 - t) a + t b over a's extent.
Image dissolve(const Image& a, const Image& b, double t);

// Mean and maximum of the premultiplied components over `rect` (pixels
// outside the image count as transparent black).
Rgba areaAverage(const Image& im, const RectF& rect);
Rgba areaMaximum(const Image& im, const RectF& rect);

// The image's red component over `bounds` as bytes, rows top first (the
// 8-bit single-channel rendering of a mask).
std::vector<uint8_t> renderR8(const Image& im, const RectF& bounds);
// An opaque grey picture of w x h bytes (rows top first) at (0, 0).
Image fromGrey8(const uint8_t* bytes, int w, int h);
// transformed(fromGrey8(bytes…), t, clip), the same pixels, resampling only
// the grey level and the coverage (two channels instead of four).
Image transformedGrey8(const cv::Mat& grey, const Affine& t, const RectF& clip = {});
// A scaled copy (about the origin).
Image scaled(const Image& im, double sx, double sy, const RectF& clip = {});

// Opaque 8-bit BGRA of the image over `bounds` (black where transparent).
cv::Mat renderBgra(const Image& im, const RectF& bounds);
// An 8-bit BGR picture of the image over `bounds`, for the segmenter.
cv::Mat renderBgr(const Image& im, const RectF& bounds);

}  // namespace morvane::ops
