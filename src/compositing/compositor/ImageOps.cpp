#include "compositing/compositor/ImageOps.h"

#include "compositing/effects/Simd.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace morvane::ops {

namespace {

constexpr double kSnapEps = 1e-6;

inline float clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

RectF outward(double x0, double y0, double x1, double y1) {
    const double fx0 = std::floor(x0 + kSnapEps), fy0 = std::floor(y0 + kSnapEps);
    const double fx1 = std::ceil(x1 - kSnapEps), fy1 = std::ceil(y1 - kSnapEps);
    return RectF{fx0, fy0, std::max(0.0, fx1 - fx0), std::max(0.0, fy1 - fy0)};
}

void fill(cv::Mat& m, Rgba c) {
    for (int y = 0; y < m.rows; ++y) {
        Rgba* p = m.ptr<Rgba>(y);
        std::fill(p, p + m.cols, c);
    }
}

Image blank(const RectF& r) {
    Image im;
    im.extent = r;
    if (!r.isEmpty()) {
        im.pixels.create(int(r.h), int(r.w), CV_32FC4);
        fill(im.pixels, Rgba(0, 0, 0, 0));
    }
    return im;
}

// Row j of an image covers canvas y = extent.y + extent.h - 1 - j.
inline int rowOf(const Image& im, int Y) { return int(im.extent.y + im.extent.h) - 1 - Y; }

// n pixels of canvas row Y starting at canvas column X0, zeros outside the
// image. Returns a pointer into the image when the run lies inside it.
const Rgba* rowRun(const Image& im, int Y, int X0, int n, std::vector<Rgba>& scratch) {
    const int j = rowOf(im, Y);
    const int i0 = X0 - int(im.extent.x);
    if (!im.empty() && j >= 0 && j < im.pixels.rows && i0 >= 0 && i0 + n <= im.pixels.cols)
        return im.pixels.ptr<Rgba>(j) + i0;
    scratch.assign(size_t(n), Rgba(0, 0, 0, 0));
    if (im.empty() || j < 0 || j >= im.pixels.rows) return scratch.data();
    const Rgba* src = im.pixels.ptr<Rgba>(j);
    const int a = std::max(0, -i0), b = std::min(n, im.pixels.cols - i0);
    for (int k = a; k < b; ++k) scratch[size_t(k)] = src[i0 + k];
    return scratch.data();
}

// Canvas rows and columns of an integer rectangle.
struct Span {
    int x0, y0, w, h;
    explicit Span(const RectF& r) : x0(int(r.x)), y0(int(r.y)), w(int(r.w)), h(int(r.h)) {}
};

template <typename Fn>
Image combine(const Image& a, const Image& b, const RectF& rect, Fn fn) {
    const RectF r = snapped(rect);
    Image out = blank(r);
    if (r.isEmpty()) return out;
    Span s(r);
    std::vector<Rgba> sa, sb;
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        const Rgba* pa = rowRun(a, Y, s.x0, s.w, sa);
        const Rgba* pb = rowRun(b, Y, s.x0, s.w, sb);
        Rgba* d = out.pixels.ptr<Rgba>(jy);
        for (int i = 0; i < s.w; ++i) d[i] = fn(pa[i], pb[i]);
    }
    return out;
}

void bgraToRgbaF(const cv::Mat& src, cv::Mat& dst, const ChannelTables* tables = nullptr,
                 const PixelRowFn* rows = nullptr) {
    // A new picture comes from the frame pool: a frame-sized block from
    // the system would be mapped and faulted in afresh for every frame.
    if (dst.rows != src.rows || dst.cols != src.cols || dst.type() != CV_32FC4)
        dst = Image::allocatePixels(src.rows, src.cols);
    constexpr float k = 1.0f / 255.0f;
    if (rows) {
        // Row by row, each filtered while it is in the cache.
        for (int y = 0; y < src.rows; ++y) {
            cv::Mat d = dst.row(y);
            bgraToRgbaF(src.row(y), d, tables);
            (*rows)(d.ptr<float>(0), d.ptr<float>(0), src.cols, 0, y);
        }
        return;
    }
    if (!tables) {
        for (int y = 0; y < src.rows; ++y) {
            const uint8_t* s = src.ptr<uint8_t>(y);
            float* d = dst.ptr<float>(y);
            for (int x = 0; x < src.cols; ++x) {
                d[0] = s[2] * k;
                d[1] = s[1] * k;
                d[2] = s[0] * k;
                d[3] = s[3] * k;
                s += 4;
                d += 4;
            }
        }
        return;
    }
    const float* br = tables->byte[0];
    const float* bg = tables->byte[1];
    const float* bb = tables->byte[2];
    for (int y = 0; y < src.rows; ++y) {
        const uint8_t* s = src.ptr<uint8_t>(y);
        float* d = dst.ptr<float>(y);
        for (int x = 0; x < src.cols; ++x, s += 4, d += 4) {
            const uint8_t a = s[3];
            if (a == 255) {
                d[0] = br[s[2]];
                d[1] = bg[s[1]];
                d[2] = bb[s[0]];
                d[3] = 1;
            } else if (a == 0) {
                d[0] = d[1] = d[2] = d[3] = 0;
            } else {
                const float af = a * k, inv = 1.0f / float(a);
                const uint8_t c[3] = {s[2], s[1], s[0]};
                for (int ch = 0; ch < 3; ++ch) {
                    const float v = std::min(1.0f, c[ch] * inv) * 4096.0f;
                    const int i = std::min(4095, int(v));
                    const float t = v - float(i);
                    const float* f = tables->fine[ch];
                    d[ch] = (f[i] + (f[i + 1] - f[i]) * t) * af;
                }
                d[3] = af;
            }
        }
    }
}

// Pixel-to-pixel matrix for cv::warpAffine (destination pixel -> source
// pixel) of the canvas map `t` from an image at `src` to one at `dst`.
cv::Mat pixelMap(const Affine& t, const RectF& src, const RectF& dst) {
    const Affine P{1, 0, 0, -1, dst.x + 0.5, dst.y + dst.h - 0.5};
    const Affine Q{1, 0, 0, -1, -src.x - 0.5, src.y + src.h - 0.5};
    const Affine m = P.then(t.inverted()).then(Q);
    cv::Mat M(2, 3, CV_64F);
    M.at<double>(0, 0) = m.a;
    M.at<double>(0, 1) = m.c;
    M.at<double>(0, 2) = m.tx;
    M.at<double>(1, 0) = m.b;
    M.at<double>(1, 1) = m.d;
    M.at<double>(1, 2) = m.ty;
    return M;
}

RectF mappedBounds(const Affine& t, const RectF& e) {
    double xs[4], ys[4];
    t.map(e.minX(), e.minY(), xs[0], ys[0]);
    t.map(e.maxX(), e.minY(), xs[1], ys[1]);
    t.map(e.minX(), e.maxY(), xs[2], ys[2]);
    t.map(e.maxX(), e.maxY(), xs[3], ys[3]);
    return outward(*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4), *std::max_element(xs, xs + 4),
                   *std::max_element(ys, ys + 4));
}

bool isIntegral(double v) { return std::abs(v - std::round(v)) < 1e-9; }

// Blur of a padded float picture, downsampling for wide kernels.
void gaussian(cv::Mat& m, double sigma) {
    if (!(sigma > 0.01)) return;
    if (sigma > 8) {
        const double f = sigma / 4.0;
        cv::Mat small;
        const cv::Size ss(std::max(1, int(std::round(m.cols / f))), std::max(1, int(std::round(m.rows / f))));
        cv::resize(m, small, ss, 0, 0, cv::INTER_AREA);
        cv::GaussianBlur(small, small, cv::Size(0, 0), sigma / f, sigma / f, cv::BORDER_REPLICATE);
        cv::resize(small, m, m.size(), 0, 0, cv::INTER_LINEAR);
        return;
    }
    cv::GaussianBlur(m, m, cv::Size(0, 0), sigma, sigma, cv::BORDER_CONSTANT);
}

// The input clamped to its extent over `r` (edge pixels repeat outwards).
cv::Mat clampedSamples(const Image& im, const RectF& r) {
    Span s(r);
    if (im.empty()) return cv::Mat(s.h, s.w, CV_32FC4, cv::Scalar(0, 0, 0, 0));
    cv::Mat out = Image::allocatePixels(s.h, s.w);  // every pixel is written below
    // Columns i0 ... i1 - 1 of the output read the picture's own columns in
    // one run; those left and right of them repeat its edge pixels.
    const int shift = s.x0 - int(im.extent.x), last = im.pixels.cols - 1;
    const int i0 = std::clamp(-shift, 0, s.w), i1 = std::clamp(last + 1 - shift, i0, s.w);
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        const int j = std::clamp(rowOf(im, Y), 0, im.pixels.rows - 1);
        const Rgba* src = im.pixels.ptr<Rgba>(j);
        Rgba* d = out.ptr<Rgba>(jy);
        std::fill(d, d + i0, src[0]);
        if (i1 > i0) std::memcpy(static_cast<void*>(d + i0), src + (i0 + shift), size_t(i1 - i0) * sizeof(Rgba));
        std::fill(d + i1, d + s.w, src[last]);
    }
    return out;
}

}  // namespace

Affine Affine::rotation(double radians) {
    const double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

Affine Affine::then(const Affine& n) const {
    Affine r;
    r.a = a * n.a + b * n.c;
    r.b = a * n.b + b * n.d;
    r.c = c * n.a + d * n.c;
    r.d = c * n.b + d * n.d;
    r.tx = tx * n.a + ty * n.c + n.tx;
    r.ty = tx * n.b + ty * n.d + n.ty;
    return r;
}

Affine Affine::inverted() const {
    const double det = a * d - b * c;
    if (det == 0) return {};
    Affine r;
    r.a = d / det;
    r.b = -b / det;
    r.c = -c / det;
    r.d = a / det;
    r.tx = -(r.a * tx + r.c * ty);
    r.ty = -(r.b * tx + r.d * ty);
    return r;
}

ColorMatrix ColorMatrix::channelScale(double sr, double sg, double sb, double sa) {
    ColorMatrix m;
    m.r = {float(sr), 0, 0, 0};
    m.g = {0, float(sg), 0, 0};
    m.b = {0, 0, float(sb), 0};
    m.a = {0, 0, 0, float(sa)};
    return m;
}

RectF snapped(const RectF& r) {
    if (r.isEmpty()) return RectF{std::round(r.x), std::round(r.y), 0, 0};
    const double x0 = std::round(r.x), y0 = std::round(r.y);
    const double x1 = std::round(r.maxX()), y1 = std::round(r.maxY());
    return RectF{x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

RectF intersect(const RectF& a, const RectF& b) {
    const double x0 = std::max(a.minX(), b.minX()), y0 = std::max(a.minY(), b.minY());
    const double x1 = std::min(a.maxX(), b.maxX()), y1 = std::min(a.maxY(), b.maxY());
    if (x1 <= x0 || y1 <= y0) return RectF{x0, y0, 0, 0};
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

RectF unite(const RectF& a, const RectF& b) {
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX()), y1 = std::max(a.maxY(), b.maxY());
    return RectF{x0, y0, x1 - x0, y1 - y0};
}

RectF inset(const RectF& r, double dx, double dy) { return RectF{r.x + dx, r.y + dy, r.w - 2 * dx, r.h - 2 * dy}; }

void detach(Image& im) {
    if (im.empty()) return;
    if (!im.pixels.isContinuous() || (im.pixels.u && im.pixels.u->refcount > 1)) im.pixels = im.pixels.clone();
}

Image solid(const RectF& rect, Rgba colour) {
    const RectF r = snapped(rect);
    Image im;
    im.extent = r;
    if (!r.isEmpty()) {
        im.pixels.create(int(r.h), int(r.w), CV_32FC4);
        fill(im.pixels, colour);
    }
    return im;
}

Image crop(const Image& im, const RectF& rect) {
    const RectF r = intersect(snapped(rect), im.extent);
    Image out;
    out.extent = r;
    if (r.isEmpty() || im.empty()) {
        out.extent.w = out.extent.h = 0;
        return out;
    }
    const int i0 = int(r.x - im.extent.x);
    const int j0 = int(im.extent.y + im.extent.h - r.maxY());
    out.pixels = im.pixels(cv::Rect(i0, j0, int(r.w), int(r.h)));
    return out;
}

Image translated(const Image& im, double dx, double dy) {
    if (isIntegral(dx) && isIntegral(dy)) {
        Image out = im;
        out.extent.x += std::round(dx);
        out.extent.y += std::round(dy);
        return out;
    }
    return transformed(im, Affine::translation(dx, dy));
}

Image transformed(const Image& im, const Affine& t, const RectF& clip) {
    if (im.empty()) return im;
    if (t.isTranslation() && isIntegral(t.tx) && isIntegral(t.ty)) {
        Image out = translated(im, t.tx, t.ty);
        return clip.isEmpty() ? out : crop(out, clip);
    }
    RectF dst = mappedBounds(t, im.extent);
    if (!clip.isEmpty()) dst = intersect(dst, outward(clip.x, clip.y, clip.maxX(), clip.maxY()));
    Image out = blank(dst);
    if (dst.isEmpty()) return out;
    cv::warpAffine(im.pixels, out.pixels, pixelMap(t, im.extent, dst), out.pixels.size(),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    return out;
}

void bgraToRgba(const cv::Mat& bgra, cv::Mat& rgba, const ChannelTables* tables) { bgraToRgbaF(bgra, rgba, tables); }

namespace {

// What a BGRA picture placed by `t` covers, cut to `clip` when one is given.
RectF placedBounds(const RectF& src, const Affine& t, const RectF& clip) {
    const RectF dst = mappedBounds(t, src);
    return clip.isEmpty() ? dst : intersect(dst, outward(clip.x, clip.y, clip.maxX(), clip.maxY()));
}

// The resampling walk's map from the pixels of `dst` to those of `src`.
std::array<double, 6> walkMap(const Affine& t, const RectF& src, const RectF& dst) {
    const cv::Mat M = pixelMap(t, src, dst);
    return {M.at<double>(0, 0), M.at<double>(0, 1), M.at<double>(0, 2),
            M.at<double>(1, 0), M.at<double>(1, 1), M.at<double>(1, 2)};
}

}  // namespace

Image transformedBgra(const cv::Mat& bgra, const Affine& t, const RectF& clip, const ChannelTables* tables,
                      const PixelRowsFor* rowsFor) {
    Image out;
    if (bgra.empty()) return out;
    const RectF src{0, 0, double(bgra.cols), double(bgra.rows)};
    const RectF dst = placedBounds(src, t, clip);
    out.extent = dst;
    if (dst.isEmpty()) return out;
    const PixelRowFn rows = rowsFor && *rowsFor ? (*rowsFor)(dst) : PixelRowFn{};
    if (t.isTranslation() && isIntegral(t.tx) && isIntegral(t.ty)) {
        const int i0 = int(dst.x - std::round(t.tx));
        const int j0 = int((src.h + std::round(t.ty)) - dst.maxY());
        bgraToRgbaF(bgra(cv::Rect(i0, j0, int(dst.w), int(dst.h))), out.pixels, tables, rows ? &rows : nullptr);
        return out;
    }
    const std::array<double, 6> m = walkMap(t, src, dst);
    out.pixels = Image::allocatePixels(int(dst.h), int(dst.w));
    resampleBgra(bgra, m.data(), out.pixels, tables ? &tables->steps : nullptr, rows ? &rows : nullptr);
    return out;
}

bool overTransformedBgra(Image& bottom, const cv::Mat& bgra, const Affine& t, const RectF& clip,
                         const ChannelTables* tables, const PixelRowsFor* rowsFor, float fade) {
    if (bgra.empty() || bottom.empty()) return false;
    if (t.isTranslation() && isIntegral(t.tx) && isIntegral(t.ty)) return false;
    const RectF src{0, 0, double(bgra.cols), double(bgra.rows)};
    const RectF dst = placedBounds(src, t, clip);
    if (dst.isEmpty()) return true;
    if (unite(bottom.extent, dst) != bottom.extent) return false;
    const PixelRowFn rows = rowsFor && *rowsFor ? (*rowsFor)(dst) : PixelRowFn{};
    const std::array<double, 6> m = walkMap(t, src, dst);
    detach(bottom);
    cv::Mat under = bottom.pixels(cv::Rect(int(dst.x - bottom.extent.x), int(bottom.extent.maxY() - dst.maxY()),
                                           int(dst.w), int(dst.h)));
    resampleBgraOver(bgra, m.data(), under, tables ? &tables->steps : nullptr, rows ? &rows : nullptr, fade);
    return true;
}

void colorMatrixInPlace(Image& im, const ColorMatrix& m) {
    if (im.empty()) return;
    detach(im);
    const bool linear = m.bias == std::array<float, 4>{0, 0, 0, 0} && m.r[3] == 0 && m.g[3] == 0 && m.b[3] == 0 &&
                        m.a[0] == 0 && m.a[1] == 0 && m.a[2] == 0;
    const int n = im.pixels.rows * im.pixels.cols;
    Rgba* p = im.pixels.ptr<Rgba>(0);
    if (linear) {
        const float k = m.a[3];
        const bool diag = m.r[1] == 0 && m.r[2] == 0 && m.g[0] == 0 && m.g[2] == 0 && m.b[0] == 0 && m.b[1] == 0;
        for (int i = 0; i < n; ++i) {
            Rgba& c = p[i];
            const float a = c[3];
            const float na = clamp01(a * k);
            const float f = a > 0 ? na / a : 0;
            if (diag) {
                c[0] *= m.r[0] * f;
                c[1] *= m.g[1] * f;
                c[2] *= m.b[2] * f;
            } else {
                const float r = c[0], g = c[1], b = c[2];
                c[0] = (m.r[0] * r + m.r[1] * g + m.r[2] * b) * f;
                c[1] = (m.g[0] * r + m.g[1] * g + m.g[2] * b) * f;
                c[2] = (m.b[0] * r + m.b[1] * g + m.b[2] * b) * f;
            }
            c[3] = na;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        Rgba& c = p[i];
        const float a = c[3];
        const float inv = a > 0 ? 1.0f / a : 0;
        const float r = c[0] * inv, g = c[1] * inv, b = c[2] * inv;
        const float nr = m.r[0] * r + m.r[1] * g + m.r[2] * b + m.r[3] * a + m.bias[0];
        const float ng = m.g[0] * r + m.g[1] * g + m.g[2] * b + m.g[3] * a + m.bias[1];
        const float nb = m.b[0] * r + m.b[1] * g + m.b[2] * b + m.b[3] * a + m.bias[2];
        const float na = clamp01(m.a[0] * r + m.a[1] * g + m.a[2] * b + m.a[3] * a + m.bias[3]);
        c = Rgba(nr * na, ng * na, nb * na, na);
    }
}

Image colorMatrix(const Image& im, const ColorMatrix& m) {
    Image out = im;
    if (!out.empty()) out.pixels = im.pixels.clone();
    colorMatrixInPlace(out, m);
    return out;
}

Image clamped01(const Image& im) {
    Image out = im;
    if (out.empty()) return out;
    out.pixels = im.pixels.clone();
    const int n = out.pixels.rows * out.pixels.cols;
    Rgba* p = out.pixels.ptr<Rgba>(0);
    for (int i = 0; i < n; ++i) {
        Rgba& c = p[i];
        const float a = clamp01(c[3]);
        const float inv = c[3] > 0 ? 1.0f / c[3] : 0;
        c = Rgba(clamp01(c[0] * inv) * a, clamp01(c[1] * inv) * a, clamp01(c[2] * inv) * a, a);
    }
    return out;
}

void overInPlace(Image& bottom, const Image& top) {
    if (top.empty() || bottom.empty()) return;
    const RectF r = intersect(bottom.extent, top.extent);
    if (r.isEmpty()) return;
    detach(bottom);
    Span s(r);
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        const Rgba* t = top.pixels.ptr<Rgba>(rowOf(top, Y)) + (s.x0 - int(top.extent.x));
        Rgba* d = bottom.pixels.ptr<Rgba>(rowOf(bottom, Y)) + (s.x0 - int(bottom.extent.x));
        overRow(reinterpret_cast<const float*>(t), reinterpret_cast<float*>(d), s.w);
    }
}

Image over(const Image& top, const Image& bottom) {
    if (top.empty()) return bottom;
    if (bottom.empty()) return top;
    const RectF u = unite(top.extent, bottom.extent);
    if (u == bottom.extent) {
        Image out = bottom;
        out.pixels = bottom.pixels.clone();
        overInPlace(out, top);
        return out;
    }
    Image out = blank(u);
    overInPlace(out, bottom);
    overInPlace(out, top);
    return out;
}

Image blurred(const Image& im, double radius) {
    if (im.empty() || !(radius > 0.01)) return im;
    const int pad = int(std::ceil(3 * radius));
    Image out;
    cv::copyMakeBorder(im.pixels, out.pixels, pad, pad, pad, pad, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    out.extent = RectF{im.extent.x - pad, im.extent.y - pad, im.extent.w + 2 * pad, im.extent.h + 2 * pad};
    gaussian(out.pixels, radius);
    return out;
}

namespace {

// How blurredClamped works over a region: the padded samples `big` it
// reads, and for wide kernels the reduction factor f and the reduced size.
struct ClampedBlur {
    RectF r, big;
    int pad = 0, f = 1, sw = 0, sh = 0;
    ClampedBlur(double radius, const RectF& region) : r(snapped(region)) {
        pad = int(std::ceil(3 * std::max(radius, 0.0))) + 1;
        if (!(radius > 8)) {
            big = RectF{r.x - pad, r.y - pad, r.w + 2 * pad, r.h + 2 * pad};
            return;
        }
        // Wide kernels: the padded samples averaged over f x f cells (a
        // whole factor, so the reduction is a plain box mean).
        f = std::max(2, int(radius / 4));
        const int bw = int(r.w) + 2 * pad, bh = int(r.h) + 2 * pad;
        sw = (bw + f - 1) / f, sh = (bh + f - 1) / f;
        // Rows grow downward (towards lower y): the extra samples that make
        // the size a multiple of f go on the right and at the bottom.
        big = RectF{r.x - pad, r.y - pad - double(sh * f - bh), double(sw * f), double(sh * f)};
    }
};

}  // namespace

RectF blurredClampedReads(double radius, const RectF& region) {
    const ClampedBlur b(radius, region);
    return b.r.isEmpty() ? RectF{} : b.big;
}

Image blurredClamped(const Image& im, double radius, const RectF& region) {
    const RectF r = snapped(region);
    if (r.isEmpty() || im.empty()) return blank(r);
    const ClampedBlur plan(radius, region);
    const int pad = plan.pad;
    Image out;
    out.extent = r;
    if (!(radius > 8)) {
        const RectF big = plan.big;
        cv::Mat m = clampedSamples(im, big);
        if (radius > 0.01) cv::GaussianBlur(m, m, cv::Size(0, 0), radius, radius, cv::BORDER_REPLICATE);
        out.pixels = m(cv::Rect(pad, pad, int(r.w), int(r.h))).clone();
        return out;
    }
    // Wide kernels: the padded samples averaged over f x f cells, blurred
    // with sigma / f and sampled back bilinearly only over the region itself.
    const int f = plan.f, sw = plan.sw, sh = plan.sh;
    const RectF big = plan.big;
    // Inside the picture the samples are its own pixels: read them in place.
    const RectF e = im.extent;
    const bool inside = im.onWholePixelGrid() && big.x >= e.x && big.y >= e.y && big.maxX() <= e.maxX() &&
                        big.maxY() <= e.maxY();
    const cv::Mat m = inside ? im.pixels(cv::Rect(int(big.x - e.x), int(e.maxY() - big.maxY()), sw * f, sh * f))
                             : clampedSamples(im, big);
    cv::Mat small;
    cv::resize(m, small, cv::Size(sw, sh), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(0, 0), radius / f, radius / f, cv::BORDER_REPLICATE);
    const int w = int(r.w), h = int(r.h);
    // Pixel X of the padded samples sits at (X + 0.5) / f - 0.5 in `small`.
    auto tap = [f](int X, int n, int& i0, int& i1, float& t) {
        const double u = std::clamp((X + 0.5) / f - 0.5, 0.0, double(n - 1));
        i0 = int(u);
        i1 = std::min(i0 + 1, n - 1);
        t = float(u - i0);
    };
    std::vector<int> c0(static_cast<size_t>(w)), c1(static_cast<size_t>(w));
    std::vector<float> ct(static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) tap(pad + i, sw, c0[size_t(i)], c1[size_t(i)], ct[size_t(i)]);
    out.pixels = Image::allocatePixels(h, w);
    for (int j = 0; j < h; ++j) {
        int r0, r1;
        float rt;
        tap(pad + j, sh, r0, r1, rt);
        const Rgba* a = small.ptr<Rgba>(r0);
        const Rgba* b = small.ptr<Rgba>(r1);
        Rgba* d = out.pixels.ptr<Rgba>(j);
        for (int i = 0; i < w; ++i) {
            const size_t i0 = size_t(c0[size_t(i)]), i1 = size_t(c1[size_t(i)]);
            const Rgba top = a[i0] + (a[i1] - a[i0]) * ct[size_t(i)];
            const Rgba bottom = b[i0] + (b[i1] - b[i0]) * ct[size_t(i)];
            d[i] = top + (bottom - top) * rt;
        }
    }
    return out;
}

Image dilated(const Image& im, double radius) {
    if (im.empty() || !(radius > 0)) return im;
    const int rr = int(std::ceil(radius));
    Image out;
    cv::copyMakeBorder(im.pixels, out.pixels, rr, rr, rr, rr, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    out.extent = RectF{im.extent.x - rr, im.extent.y - rr, im.extent.w + 2 * rr, im.extent.h + 2 * rr};
    cv::Mat k(2 * rr + 1, 2 * rr + 1, CV_8U, cv::Scalar(0));
    for (int y = -rr; y <= rr; ++y)
        for (int x = -rr; x <= rr; ++x)
            if (x * x + y * y <= radius * radius + 1e-9) k.at<uint8_t>(y + rr, x + rr) = 1;
    cv::dilate(out.pixels, out.pixels, k, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
    return out;
}

RectF pixellatedClampedReads(double cell, double cx, double cy, const RectF& region) {
    const RectF r = snapped(region);
    if (r.isEmpty()) return RectF{};
    cell = std::max(1.0, cell);
    const double kx0 = std::floor((r.minX() - cx) / cell), kx1 = std::ceil((r.maxX() - cx) / cell);
    const double ky0 = std::floor((r.minY() - cy) / cell), ky1 = std::ceil((r.maxY() - cy) / cell);
    return outward(cx + kx0 * cell, cy + ky0 * cell, cx + kx1 * cell, cy + ky1 * cell);
}

Image pixellatedClamped(const Image& im, double cell, double cx, double cy, const RectF& region) {
    const RectF r = snapped(region);
    if (r.isEmpty() || im.empty()) return blank(r);
    cell = std::max(1.0, cell);
    // Cells on the grid through (cx, cy) that meet the region.
    const double kx0 = std::floor((r.minX() - cx) / cell), kx1 = std::ceil((r.maxX() - cx) / cell);
    const double ky0 = std::floor((r.minY() - cy) / cell), ky1 = std::ceil((r.maxY() - cy) / cell);
    const RectF cells = pixellatedClampedReads(cell, cx, cy, region);
    const cv::Mat samples = clampedSamples(im, cells);
    Image out = blank(r);
    Span sc(cells), sr(r);
    for (double ky = ky0; ky < ky1; ++ky) {
        for (double kx = kx0; kx < kx1; ++kx) {
            // Pixels whose centres fall in the cell.
            const int X0 = int(std::ceil(cx + kx * cell - 0.5)), X1 = int(std::ceil(cx + (kx + 1) * cell - 0.5));
            const int Y0 = int(std::ceil(cy + ky * cell - 0.5)), Y1 = int(std::ceil(cy + (ky + 1) * cell - 0.5));
            if (X1 <= X0 || Y1 <= Y0) continue;
            const int ci0 = std::max(0, X0 - sc.x0), ci1 = std::min(sc.w, X1 - sc.x0);
            const int cj0 = std::max(0, sc.y0 + sc.h - Y1), cj1 = std::min(sc.h, sc.y0 + sc.h - Y0);
            if (ci1 <= ci0 || cj1 <= cj0) continue;
            const cv::Scalar cellMean = cv::mean(samples(cv::Rect(ci0, cj0, ci1 - ci0, cj1 - cj0)));
            const Rgba c{float(cellMean[0]), float(cellMean[1]), float(cellMean[2]), float(cellMean[3])};
            const int oi0 = std::max(0, X0 - sr.x0), oi1 = std::min(sr.w, X1 - sr.x0);
            const int oj0 = std::max(0, sr.y0 + sr.h - Y1), oj1 = std::min(sr.h, sr.y0 + sr.h - Y0);
            for (int j = oj0; j < oj1; ++j) {
                Rgba* d = out.pixels.ptr<Rgba>(j);
                for (int i = oi0; i < oi1; ++i) d[i] = c;
            }
        }
    }
    return out;
}

Image radialGradient(double cx, double cy, double r0, double r1, Rgba c0, Rgba c1, double sx, double sy,
                     const RectF& region) {
    const RectF r = snapped(region);
    Image out = blank(r);
    if (r.isEmpty()) return out;
    Span s(r);
    const double span = r1 - r0;
    for (int jy = 0; jy < s.h; ++jy) {
        const double y = (s.y0 + s.h - 1 - jy + 0.5 - cy) / (sy == 0 ? 1 : sy);
        Rgba* d = out.pixels.ptr<Rgba>(jy);
        for (int i = 0; i < s.w; ++i) {
            const double x = (s.x0 + i + 0.5 - cx) / (sx == 0 ? 1 : sx);
            const double dist = std::sqrt(x * x + y * y);
            double t = span > 0 ? (dist - r0) / span : (dist >= r1 ? 1 : 0);
            t = std::clamp(t, 0.0, 1.0);
            d[i] = c0 + (c1 - c0) * float(t);
        }
    }
    return out;
}

Image gaussianGradient(double cx, double cy, double radius, Rgba c0, Rgba c1, double sx, double sy,
                       const RectF& region) {
    const RectF r = snapped(region);
    Image out = blank(r);
    if (r.isEmpty() || !(radius > 0)) return out;
    Span s(r);
    for (int jy = 0; jy < s.h; ++jy) {
        const double y = (s.y0 + s.h - 1 - jy + 0.5 - cy) / (sy == 0 ? 1 : sy);
        Rgba* d = out.pixels.ptr<Rgba>(jy);
        for (int i = 0; i < s.w; ++i) {
            const double x = (s.x0 + i + 0.5 - cx) / (sx == 0 ? 1 : sx);
            const double q = (x * x + y * y) / (radius * radius);
            const float w = float(std::exp(-4.5 * q));
            d[i] = c1 + (c0 - c1) * w;
        }
    }
    return out;
}

namespace {
template <int Channel>
Image blendWith(const Image& input, const Image& background, const Image& mask, const RectF& rect) {
    const RectF r = snapped(rect);
    Image out = blank(r);
    if (r.isEmpty()) return out;
    Span s(r);
    std::vector<Rgba> si, sb, sm;
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        const Rgba* pi = rowRun(input, Y, s.x0, s.w, si);
        const Rgba* pb = rowRun(background, Y, s.x0, s.w, sb);
        const Rgba* pm = rowRun(mask, Y, s.x0, s.w, sm);
        Rgba* d = out.pixels.ptr<Rgba>(jy);
        for (int i = 0; i < s.w; ++i) {
            const float m = clamp01(pm[i][Channel]);
            d[i] = pi[i] * m + pb[i] * (1 - m);
        }
    }
    return out;
}
}  // namespace

Image blendWithMask(const Image& input, const Image& background, const Image& mask, const RectF& rect) {
    return blendWith<0>(input, background, mask, rect);
}

Image blendWithAlphaMask(const Image& input, const Image& background, const Image& mask, const RectF& rect) {
    return blendWith<3>(input, background, mask, rect);
}

void cutByMaskInPlace(Image& layer, const Image& mask, const RectF& rect) {
    const RectF r = intersect(snapped(rect), layer.extent);
    if (r.isEmpty() || layer.empty()) return;
    detach(layer);
    Span s(r);
    std::vector<Rgba> sm;
    const int dx = s.x0 - int(layer.extent.x);
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        Rgba* d = layer.pixels.ptr<Rgba>(rowOf(layer, Y)) + dx;
        // Text and titles leave most of a frame empty: the mask is read only
        // where the row has something to cut.
        int first = 0;
        while (first < s.w && d[first][0] == 0 && d[first][1] == 0 && d[first][2] == 0 && d[first][3] == 0) ++first;
        if (first == s.w) continue;
        int last = s.w;
        while (last > first && d[last - 1][0] == 0 && d[last - 1][1] == 0 && d[last - 1][2] == 0 &&
               d[last - 1][3] == 0)
            --last;
        const Rgba* pm = rowRun(mask, Y, s.x0 + first, last - first, sm);
        for (int i = first; i < last; ++i) d[i] = d[i] * (1 - clamp01(pm[i - first][0]));
    }
}

void overCutInPlace(Image& bottom, const Image& top, const Image& mask) {
    if (top.empty() || bottom.empty()) return;
    const RectF r = intersect(bottom.extent, top.extent);
    if (r.isEmpty()) return;
    detach(bottom);
    Span s(r);
    std::vector<Rgba> sm, run;
    for (int jy = 0; jy < s.h; ++jy) {
        const int Y = s.y0 + s.h - 1 - jy;
        const Rgba* t = top.pixels.ptr<Rgba>(rowOf(top, Y)) + (s.x0 - int(top.extent.x));
        // Clear pixels leave the bottom as it is: only the run between the
        // row's first and last coloured pixel is cut and laid over.
        int first = 0;
        while (first < s.w && t[first][0] == 0 && t[first][1] == 0 && t[first][2] == 0 && t[first][3] == 0) ++first;
        if (first == s.w) continue;
        int last = s.w;
        while (last > first && t[last - 1][0] == 0 && t[last - 1][1] == 0 && t[last - 1][2] == 0 && t[last - 1][3] == 0)
            --last;
        const int n = last - first;
        const Rgba* pm = rowRun(mask, Y, s.x0 + first, n, sm);
        run.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            (simd::F4::load(&t[first + i][0]) * simd::F4::splat(1 - clamp01(pm[i][0]))).store(&run[size_t(i)][0]);
        Rgba* d = bottom.pixels.ptr<Rgba>(rowOf(bottom, Y)) + (s.x0 + first - int(bottom.extent.x));
        overRow(reinterpret_cast<const float*>(run.data()), reinterpret_cast<float*>(d), n);
    }
}

Image maximum(const Image& a, const Image& b) {
    return combine(a, b, unite(a.extent, b.extent), [](const Rgba& x, const Rgba& y) {
        return Rgba(std::max(x[0], y[0]), std::max(x[1], y[1]), std::max(x[2], y[2]), std::max(x[3], y[3]));
    });
}

Image multiply(const Image& a, const Image& b) {
    return combine(a, b, intersect(a.extent, b.extent), [](const Rgba& x, const Rgba& y) { return x.mul(y); });
}

Image difference(const Image& a, const Image& b) {
    return combine(a, b, unite(a.extent, b.extent), [](const Rgba& x, const Rgba& y) {
        return Rgba(std::abs(x[0] - y[0]), std::abs(x[1] - y[1]), std::abs(x[2] - y[2]),
                    x[3] + y[3] - x[3] * y[3]);
    });
}

Image dissolve(const Image& a, const Image& b, double t) {
    const float k = float(t);
    return combine(a, b, a.extent, [k](const Rgba& x, const Rgba& y) { return x * (1 - k) + y * k; });
}

Rgba areaAverage(const Image& im, const RectF& rect) {
    const RectF r = snapped(rect);
    if (r.isEmpty()) return Rgba(0, 0, 0, 0);
    const RectF in = intersect(r, im.extent);
    if (in.isEmpty() || im.empty()) return Rgba(0, 0, 0, 0);
    const Image c = crop(im, in);
    const cv::Scalar s = cv::sum(c.pixels);
    const double n = r.w * r.h;
    return Rgba(float(s[0] / n), float(s[1] / n), float(s[2] / n), float(s[3] / n));
}

Rgba areaMaximum(const Image& im, const RectF& rect) {
    const RectF in = intersect(snapped(rect), im.extent);
    if (in.isEmpty() || im.empty()) return Rgba(0, 0, 0, 0);
    const Image c = crop(im, in);
    std::vector<cv::Mat> ch;
    cv::split(c.pixels, ch);
    Rgba out;
    for (int k = 0; k < 4; ++k) {
        double mx = 0;
        cv::minMaxLoc(ch[size_t(k)], nullptr, &mx);
        out[k] = float(mx);
    }
    return out;
}

std::vector<uint8_t> renderR8(const Image& im, const RectF& bounds) {
    const RectF r = snapped(bounds);
    Span s(r);
    std::vector<uint8_t> out(size_t(std::max(0, s.w)) * size_t(std::max(0, s.h)), 0);
    if (r.isEmpty()) return out;
    std::vector<Rgba> scratch;
    for (int jy = 0; jy < s.h; ++jy) {
        const Rgba* p = rowRun(im, s.y0 + s.h - 1 - jy, s.x0, s.w, scratch);
        uint8_t* d = out.data() + size_t(jy) * size_t(s.w);
        for (int i = 0; i < s.w; ++i) d[i] = uint8_t(std::lround(clamp01(p[i][0]) * 255.0f));
    }
    return out;
}

Image fromGrey8(const uint8_t* bytes, int w, int h) {
    Image out = blank(RectF{0, 0, double(std::max(0, w)), double(std::max(0, h))});
    if (out.empty()) return out;
    constexpr float k = 1.0f / 255.0f;
    for (int j = 0; j < h; ++j) {
        const uint8_t* s = bytes + size_t(j) * size_t(w);
        Rgba* d = out.pixels.ptr<Rgba>(j);
        for (int i = 0; i < w; ++i) {
            const float v = s[i] * k;
            d[i] = Rgba(v, v, v, 1);
        }
    }
    return out;
}

Image transformedGrey8(const cv::Mat& grey, const Affine& t, const RectF& clip) {
    if (grey.empty() || grey.type() != CV_8UC1) return Image{};
    const RectF src{0, 0, double(grey.cols), double(grey.rows)};
    if (t.isTranslation() && isIntegral(t.tx) && isIntegral(t.ty)) {
        const cv::Mat cont = grey.isContinuous() ? grey : grey.clone();
        return transformed(fromGrey8(cont.ptr<uint8_t>(0), cont.cols, cont.rows), t, clip);
    }
    RectF dst = mappedBounds(t, src);
    if (!clip.isEmpty()) dst = intersect(dst, outward(clip.x, clip.y, clip.maxX(), clip.maxY()));
    if (dst.isEmpty()) return blank(dst);
    Image out{Image::allocatePixels(int(dst.h), int(dst.w)), dst};
    // Level and coverage side by side; every channel is resampled with the
    // same weights, so these are the four-channel picture's values.
    cv::Mat la(grey.rows, grey.cols, CV_32FC2);
    constexpr float k = 1.0f / 255.0f;
    for (int j = 0; j < grey.rows; ++j) {
        const uint8_t* g = grey.ptr<uint8_t>(j);
        cv::Vec2f* d = la.ptr<cv::Vec2f>(j);
        for (int i = 0; i < grey.cols; ++i) d[i] = cv::Vec2f(g[i] * k, 1);
    }
    cv::Mat warped;
    cv::warpAffine(la, warped, pixelMap(t, src, dst), out.pixels.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0, 0));
    for (int j = 0; j < warped.rows; ++j) {
        const cv::Vec2f* w = warped.ptr<cv::Vec2f>(j);
        Rgba* d = out.pixels.ptr<Rgba>(j);
        for (int i = 0; i < warped.cols; ++i) d[i] = Rgba(w[i][0], w[i][0], w[i][0], w[i][1]);
    }
    return out;
}

Image scaled(const Image& im, double sx, double sy, const RectF& clip) {
    if (sx == 1 && sy == 1) return clip.isEmpty() ? im : crop(im, clip);
    return transformed(im, Affine::scaling(sx, sy), clip);
}

cv::Mat renderBgra(const Image& im, const RectF& bounds) {
    const RectF r = snapped(bounds);
    cv::Mat out(std::max(0, int(r.h)), std::max(0, int(r.w)), CV_8UC4);
    renderBgraInto(im, r, out);
    return out;
}

void renderBgraInto(const Image& im, const RectF& bounds, cv::Mat& out) {
    const RectF r = snapped(bounds);
    Span s(r);
    if (r.isEmpty()) return;
    std::vector<Rgba> scratch;
    for (int jy = 0; jy < s.h; ++jy) {
        const Rgba* p = rowRun(im, s.y0 + s.h - 1 - jy, s.x0, s.w, scratch);
        uint8_t* d = out.ptr<uint8_t>(jy);
        if (bgra8RowWide(reinterpret_cast<const float*>(p), d, s.w)) continue;
        // Over opaque black: the premultiplied colour itself.
#if defined(__SSE2__)
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
        const float* fp = reinterpret_cast<const float*>(p);
        int i = 0;
        for (; i + 1 < s.w; i += 2, fp += 8, d += 8) {
            __m128 a = _mm_loadu_ps(fp), b = _mm_loadu_ps(fp + 4);
            a = _mm_mul_ps(_mm_min_ps(_mm_max_ps(a, zero), one), k255);
            b = _mm_mul_ps(_mm_min_ps(_mm_max_ps(b, zero), one), k255);
            a = _mm_shuffle_ps(a, a, _MM_SHUFFLE(3, 0, 1, 2));  // RGBA -> BGRA
            b = _mm_shuffle_ps(b, b, _MM_SHUFFLE(3, 0, 1, 2));
            const __m128i ia = _mm_cvtps_epi32(a), ib = _mm_cvtps_epi32(b);
            const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(ia, ib), _mm_setzero_si128());
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
            d[3] = 255;
            d[7] = 255;
        }
        for (; i < s.w; ++i, d += 4) {
#else
        for (int i = 0; i < s.w; ++i, d += 4) {
#endif
            d[0] = uint8_t(clamp01(p[i][2]) * 255.0f + 0.5f);
            d[1] = uint8_t(clamp01(p[i][1]) * 255.0f + 0.5f);
            d[2] = uint8_t(clamp01(p[i][0]) * 255.0f + 0.5f);
            d[3] = 255;
        }
    }
}

cv::Mat renderBgr(const Image& im, const RectF& bounds) {
    cv::Mat bgra = renderBgra(im, bounds), bgr;
    if (bgra.empty()) return bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    return bgr;
}

}  // namespace morvane::ops
