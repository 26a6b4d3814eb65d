#include "compositing/effects/Filters.h"

#include "compositing/effects/Simd.h"

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvane::fx {

using simd::F4;

namespace {

Image sameShape(const Image& im) { return Image{Image::allocatePixels(im.height(), im.width()), im.extent}; }

// An empty Mat that OpenCV functions will fill from the pixel pool.
cv::Mat pooledOutput() {
    cv::Mat m;
    m.allocator = Image::allocatePixels(1, 1).allocator;
    return m;
}

// A whole, continuous matrix (sub-matrices would let OpenCV's border handling
// read pixels outside the image).
cv::Mat isolated(const cv::Mat& m) {
    if (!m.isSubmatrix() && m.isContinuous()) return m;
    cv::Mat c = Image::allocateBuffer(m.rows, m.cols, m.type());
    m.copyTo(c);
    return c;
}

bool wideVectors();

#if defined(__x86_64__) && defined(__GNUC__)
// out = M rgb + t a per pixel (alpha kept), two pixels per step.
__attribute__((target("avx2,fma"))) void affineColorRowAvx2(const float* s, float* d, int w, const float* cr,
                                                            const float* cg, const float* cb, const float* ct,
                                                            bool clampToAlpha) {
    const __m256 vr = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(cr));
    const __m256 vg = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(cg));
    const __m256 vb = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(cb));
    const __m256 vt = _mm256_broadcast_ps(reinterpret_cast<const __m128*>(ct));
    const __m256 zero = _mm256_setzero_ps();
    const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0 && s != d;
    int c = 0;
    for (; c + 2 <= w; c += 2) {
        const __m256 p = _mm256_loadu_ps(s + 4 * c);
        __m256 o = _mm256_mul_ps(vt, _mm256_permute_ps(p, 0xFF));
        o = _mm256_fmadd_ps(vr, _mm256_permute_ps(p, 0x00), o);
        o = _mm256_fmadd_ps(vg, _mm256_permute_ps(p, 0x55), o);
        o = _mm256_fmadd_ps(vb, _mm256_permute_ps(p, 0xAA), o);
        if (clampToAlpha) o = _mm256_max_ps(zero, _mm256_min_ps(o, _mm256_permute_ps(p, 0xFF)));
        if (aligned) _mm256_stream_ps(d + 4 * c, o); else _mm256_storeu_ps(d + 4 * c, o);
    }
    for (; c < w; ++c) {
        const __m128 p = _mm_loadu_ps(s + 4 * c);
        __m128 o = _mm_mul_ps(_mm_loadu_ps(ct), _mm_permute_ps(p, 0xFF));
        o = _mm_fmadd_ps(_mm_loadu_ps(cr), _mm_permute_ps(p, 0x00), o);
        o = _mm_fmadd_ps(_mm_loadu_ps(cg), _mm_permute_ps(p, 0x55), o);
        o = _mm_fmadd_ps(_mm_loadu_ps(cb), _mm_permute_ps(p, 0xAA), o);
        if (clampToAlpha) o = _mm_max_ps(_mm_setzero_ps(), _mm_min_ps(o, _mm_permute_ps(p, 0xFF)));
        _mm_storeu_ps(d + 4 * c, o);
    }
}

// factor[c] = max(0, 1 - I (1 - cos^4)) with cos^2 = 1 / (1 + (dx2[c] + dy2) k).
__attribute__((target("avx2,fma"))) void vignetteFactorsAvx2(const float* dx2, float dy2, float k, float I,
                                                             float* factor, int w) {
    const __m256 one = _mm256_set1_ps(1.f), zero = _mm256_setzero_ps();
    const __m256 vk = _mm256_set1_ps(k), vdy = _mm256_set1_ps(dy2), vI = _mm256_set1_ps(I);
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        const __m256 c2 = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(dx2 + c), vdy), vk, one));
        const __m256 f = _mm256_max_ps(zero, _mm256_fnmadd_ps(vI, _mm256_fnmadd_ps(c2, c2, one), one));
        _mm256_storeu_ps(factor + c, f);
    }
    // The same fused steps as the lanes above, whatever the compiler would
    // contract: a pixel's factor must not depend on where its row starts.
    for (; c < w; ++c) {
        const float c2 = 1.f / std::fma(dx2[c] + dy2, k, 1.f);
        factor[c] = std::max(0.f, std::fma(-I, std::fma(-c2, c2, 1.f), 1.f));
    }
}

// Colour times f[c] per pixel (alpha kept), two pixels per step.
__attribute__((target("avx2,fma"))) void scaleRgbRowAvx2(const float* s, const float* f, float* d, int w) {
    const __m256 oneA = _mm256_setr_ps(0, 0, 0, 1, 0, 0, 0, 1);
    const __m256 rgb = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0 && s != d;
    int c = 0;
    // Eight factors at a time, spread over the four pairs of pixels they
    // scale.
    const __m256i pair0 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), pair1 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i pair2 = _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), pair3 = _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7);
    for (; c + 8 <= w; c += 8) {
        const __m256 f8 = _mm256_loadu_ps(f + c);
        const __m256 k0 = _mm256_blend_ps(_mm256_permutevar8x32_ps(f8, pair0), oneA, 0x88);
        const __m256 k1 = _mm256_blend_ps(_mm256_permutevar8x32_ps(f8, pair1), oneA, 0x88);
        const __m256 k2 = _mm256_blend_ps(_mm256_permutevar8x32_ps(f8, pair2), oneA, 0x88);
        const __m256 k3 = _mm256_blend_ps(_mm256_permutevar8x32_ps(f8, pair3), oneA, 0x88);
        const __m256 o0 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c), k0);
        const __m256 o1 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 8), k1);
        const __m256 o2 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 16), k2);
        const __m256 o3 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 24), k3);
        if (aligned) {
            _mm256_stream_ps(d + 4 * c, o0);
            _mm256_stream_ps(d + 4 * c + 8, o1);
            _mm256_stream_ps(d + 4 * c + 16, o2);
            _mm256_stream_ps(d + 4 * c + 24, o3);
        } else {
            _mm256_storeu_ps(d + 4 * c, o0);
            _mm256_storeu_ps(d + 4 * c + 8, o1);
            _mm256_storeu_ps(d + 4 * c + 16, o2);
            _mm256_storeu_ps(d + 4 * c + 24, o3);
        }
    }
    for (; c + 2 <= w; c += 2) {
        const __m256 k = _mm256_or_ps(
            _mm256_and_ps(_mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(f[c])), _mm_set1_ps(f[c + 1]), 1), rgb),
            oneA);
        const __m256 o = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c), k);
        if (aligned) _mm256_stream_ps(d + 4 * c, o); else _mm256_storeu_ps(d + 4 * c, o);
    }
    for (; c < w; ++c) simd::scaleRgb(F4::load(s + 4 * c), f[c]).store(d + 4 * c);
}
#endif

using simd::splatB;
using simd::splatG;
using simd::splatR;

}  // namespace

namespace {

// A store for whole-frame outputs: past the caches when writing another
// buffer, plain when filtering in place (the row is about to be read again).
inline void put(F4 p, float* d, bool stream) {
    if (stream) p.stream(d);
    else p.store(d);
}

}  // namespace

Image filteredByRows(const Image& im, const PixelRowFn& rows) { return filteredByRows(im, rows, PartOf::of(im, nullptr)); }

PartOf PartOf::of(const Image& part, const RectF* whole) {
    const RectF& e = part.extent;
    PartOf p{e, 0, 0, part.width(), part.height()};
    if (!whole || whole->isEmpty()) return p;
    const double dx = e.x - whole->x, dy = whole->maxY() - e.maxY();
    const auto isWhole = [](double v) { return std::abs(v - std::round(v)) < 1e-6; };
    if (!isWhole(dx) || !isWhole(dy) || !isWhole(whole->w) || !isWhole(whole->h)) return p;
    const int col = int(std::lround(dx)), row = int(std::lround(dy));
    const int cols = int(std::lround(whole->w)), rows = int(std::lround(whole->h));
    if (col < 0 || row < 0 || col + part.width() > cols || row + part.height() > rows) return p;
    return PartOf{*whole, col, row, cols, rows};
}

Image filteredByRows(const Image& im, const PixelRowFn& rows, const PartOf& part) {
    if (im.empty()) return im;
    Image out = sameShape(im);
    for (int r = 0; r < im.height(); ++r)
        rows(im.pixels.ptr<float>(r), out.pixels.ptr<float>(r), im.width(), part.col, part.row + r);
    simd::fence();
    return out;
}

PixelRowFn scaledComponentsRows(float kr, float kg, float kb, float ka) {
    const F4 k = F4::set(kr, kg, kb, ka);
    return [k](const float* s, float* d, int n, int, int) {
        const bool stream = s != d;
        for (int c = 0; c < n; ++c) put(F4::load(s + 4 * c) * k, d + 4 * c, stream);
    };
}

Image scaledComponents(const Image& im, float kr, float kg, float kb, float ka) {
    return filteredByRows(im, scaledComponentsRows(kr, kg, kb, ka));
}

PixelRowFn affineColorRows(const double m[9], const double t[3], bool clampToAlpha) {
    // Columns of M as vectors (alpha lane 0); the bias vector carries 1 in the
    // alpha lane so that alpha passes through.
    struct Vectors {
        alignas(16) float r[4], g[4], b[4], t[4];
    } v;
    const F4 cr = F4::set(float(m[0]), float(m[3]), float(m[6]), 0.f);
    const F4 cg = F4::set(float(m[1]), float(m[4]), float(m[7]), 0.f);
    const F4 cb = F4::set(float(m[2]), float(m[5]), float(m[8]), 0.f);
    const F4 ct = F4::set(float(t[0]), float(t[1]), float(t[2]), 1.f);
    cr.store(v.r), cg.store(v.g), cb.store(v.b), ct.store(v.t);
#if defined(__x86_64__) && defined(__GNUC__)
    if (wideVectors())
        return [v, clampToAlpha](const float* s, float* d, int n, int, int) {
            affineColorRowAvx2(s, d, n, v.r, v.g, v.b, v.t, clampToAlpha);
        };
#endif
    return [cr, cg, cb, ct, clampToAlpha](const float* s, float* d, int n, int, int) {
        const F4 zero = F4::zero();
        const bool stream = s != d;
        for (int c = 0; c < n; ++c) {
            const F4 p = F4::load(s + 4 * c);
            F4 o = cr * splatR(p) + cg * splatG(p) + cb * splatB(p) + ct * p.alpha();
            if (clampToAlpha) o = simd::max(zero, simd::min(o, p.alpha()));
            put(o, d + 4 * c, stream);
        }
    };
}

Image affineColor(const Image& im, const double m[9], const double t[3], bool clampToAlpha) {
    return filteredByRows(im, affineColorRows(m, t, clampToAlpha));
}

PixelRowFn exposureRows(double ev) {
    const float k = float(std::pow(2.0, ev));
    return scaledComponentsRows(k, k, k, 1.f);
}

Image exposureAdjust(const Image& im, double ev) { return filteredByRows(im, exposureRows(ev)); }

PixelRowFn colorControlsRows(double saturation, double brightness, double contrast) {
    // c' = k (L + s (c - L) + b - 0.5) + 0.5 on unpremultiplied colour, which
    // is c' = k S c + (k b + 0.5 - 0.5 k) with S the saturation matrix;
    // premultiplied: rgb' = k S rgb + (k b + 0.5 - 0.5 k) a.
    const double wr = 0.2125, wg = 0.7154, wb = 0.0721;
    const double s = saturation, k = contrast;
    const double S[9] = {wr + s * (1 - wr), wg * (1 - s),      wb * (1 - s),
                         wr * (1 - s),      wg + s * (1 - wg), wb * (1 - s),
                         wr * (1 - s),      wg * (1 - s),      wb + s * (1 - wb)};
    double M[9];
    for (int i = 0; i < 9; ++i) M[i] = k * S[i];
    const double b = k * brightness + 0.5 - 0.5 * k;
    const double T[3] = {b, b, b};
    return affineColorRows(M, T);
}

Image colorControls(const Image& im, double saturation, double brightness, double contrast) {
    return filteredByRows(im, colorControlsRows(saturation, brightness, contrast));
}

namespace {

// Reduction factor for a blur of deviation `sigma`: a power of two at most
// sigma / 2, so that the deviation left for the reduced picture stays near
// two pixels or more; 1 (no reduction) for small deviations or pictures.
int reductionFor(double sigma, int cols, int rows) {
    int f = 1;
    while (f < 32 && 2 * f <= sigma / 2) f *= 2;
    if (f > 1 && (cols < 4 * f || rows < 4 * f)) f = 1;
    return f;
}

#if defined(__x86_64__) && defined(__GNUC__)
// acc[i] = sum of rows[k][i] over k < count, for n floats: the rows are
// read side by side in one pass. Unless `ahead` is 0, the lines `ahead`
// floats past each row's (the next pass's rows) are asked for as it goes.
__attribute__((target("avx2,fma"))) void sumRowsAvx2(const float* const* rows, int count, float* acc, int n,
                                                     ptrdiff_t ahead) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        if (ahead)
            for (int k = 0; k < count; ++k) _mm_prefetch(reinterpret_cast<const char*>(rows[k] + i + ahead), _MM_HINT_T1);
        __m256 s0 = _mm256_loadu_ps(rows[0] + i), s1 = _mm256_loadu_ps(rows[0] + i + 8);
        for (int k = 1; k < count; ++k) {
            s0 = _mm256_add_ps(s0, _mm256_loadu_ps(rows[k] + i));
            s1 = _mm256_add_ps(s1, _mm256_loadu_ps(rows[k] + i + 8));
        }
        _mm256_storeu_ps(acc + i, s0);
        _mm256_storeu_ps(acc + i + 8, s1);
    }
    for (; i < n; ++i) {
        float t = rows[0][i];
        for (int k = 1; k < count; ++k) t += rows[k][i];
        acc[i] = t;
    }
}

// y[c] = 0.2126 r + 0.7152 g + 0.0722 b of pixel c, eight pixels per step.
// `next` (or null) is the row made after this one, asked for into the
// second-level cache as the row goes: the sharpening's other passes run
// between two rows' reads, and the hardware's prefetching falls behind.
__attribute__((target("avx2,fma"))) void lumaRowAvx2(const float* s, float* y, int w, const float* next) {
    const __m256 wt = _mm256_setr_ps(0.2126f, 0.7152f, 0.0722f, 0, 0.2126f, 0.7152f, 0.0722f, 0);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        if (next) {
            _mm_prefetch(reinterpret_cast<const char*>(next + 4 * c), _MM_HINT_T1);
            _mm_prefetch(reinterpret_cast<const char*>(next + 4 * c + 16), _MM_HINT_T1);
        }
        const __m256 m0 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c), wt);
        const __m256 m1 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 8), wt);
        const __m256 m2 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 16), wt);
        const __m256 m3 = _mm256_mul_ps(_mm256_loadu_ps(s + 4 * c + 24), wt);
        // Lane sums: (p0, p2, p4, p6 | p1, p3, p5, p7), then in pixel order.
        const __m256 h = _mm256_hadd_ps(_mm256_hadd_ps(m0, m1), _mm256_hadd_ps(m2, m3));
        _mm256_storeu_ps(y + c, _mm256_permutevar8x32_ps(h, order));
    }
    for (; c < w; ++c) y[c] = 0.2126f * s[4 * c] + 0.7152f * s[4 * c + 1] + 0.0722f * s[4 * c + 2];
}

#endif

// Block means of f x f pixels of the input clamped to its extent, with `pad`
// extra cells on every side (cells beyond the edges average the repeated
// edge pixels, so the reduced picture carries the clamp-to-extent border).
// A part of a larger picture (its first pixel at column `col` and row `row`
// of the whole) is cut into the cells of the whole picture's grid: cell 0
// of the result is the whole's cell col / f - pad across and row / f - pad
// down.
cv::Mat reduceClamped(const cv::Mat& src, int f, int pad, int col, int row) {
    const int w = src.cols, h = src.rows;
    const int cx0 = col / f, cy0 = row / f;
    const int cw = (col + w + f - 1) / f - cx0 + 2 * pad, ch = (row + h + f - 1) / f - cy0 + 2 * pad;
    cv::Mat dst = Image::allocatePixels(ch, cw);
    // Per cell row: the f source rows summed column by column, then f
    // columns summed per cell.
    std::vector<float> colSum(size_t(4) * w);
    const F4 norm = F4::splat(1.f / float(f * f));
    const bool wide = wideVectors();
    // The first column and row of the part that cell X, Y covers.
    const auto colOf = [&](int X) { return (X - pad + cx0) * f - col; };
    const auto rowOf = [&](int Y) { return (Y - pad + cy0) * f - row; };
    std::vector<const float*> rows(static_cast<size_t>(f));
    for (int Y = 0; Y < ch; ++Y) {
        for (int k = 0; k < f; ++k) rows[size_t(k)] = src.ptr<float>(std::clamp(rowOf(Y) + k, 0, h - 1));
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide) {
            // All f rows in one pass over the column sums, asking for the
            // next cell row's input rows (f rows further down) as it goes.
            const bool nextInside = rowOf(Y + 1) + f - 1 < h && rowOf(Y + 1) >= 0;
            sumRowsAvx2(rows.data(), f, colSum.data(), 4 * w, nextInside ? ptrdiff_t(f) * ptrdiff_t(src.step / 4) : 0);
        } else
#endif
        for (int k = 0; k < f; ++k) {
            const float* row = rows[size_t(k)];
            if (k == 0) {
                std::copy(row, row + 4 * w, colSum.begin());
                continue;
            }
            for (int x = 0; x < w; ++x) (F4::load(colSum.data() + 4 * x) + F4::load(row + 4 * x)).store(colSum.data() + 4 * x);
        }
        const float* cs = colSum.data();
        float* d = dst.ptr<float>(Y);
        for (int X = 0; X < cw; ++X) {
            const int x0 = colOf(X);
            F4 sum = F4::zero();
            if (x0 >= 0 && x0 + f <= w) {  // a cell wholly inside
                for (int i = 0; i < f; ++i) sum = sum + F4::load(cs + 4 * (x0 + i));
            } else {
                for (int i = 0; i < f; ++i) sum = sum + F4::load(cs + 4 * std::clamp(x0 + i, 0, w - 1));
            }
            (sum * norm).store(d + 4 * X);
        }
    }
    return dst;
}

// The blurred picture at 1 / f of the size with `pad` cells of clamped border
// on every side. The block mean adds a variance of f^2 / 12 and the bilinear
// enlargement f^2 / 6 (in full-size pixels); the reduced blur supplies the
// rest of sigma^2.
// The deviation left for the reduced picture, and its kernel's radius in
// cells.
double reducedSigma(double sigma, int f) { return std::sqrt(std::max(sigma * sigma - f * f / 4.0, 0.25 * f * f)) / f; }
int reducedRadius(double sigmaSmall) { return int(std::ceil(3 * sigmaSmall)); }

cv::Mat blurredReduced(const cv::Mat& src, double sigma, int f, int& pad, int col, int row) {
    const double sigmaSmall = reducedSigma(sigma, f);
    pad = reducedRadius(sigmaSmall) + 2;
    const cv::Mat small = reduceClamped(src, f, pad, col, row);
    cv::Mat blurred = pooledOutput();
    const int k = 2 * reducedRadius(sigmaSmall) + 1;
    cv::GaussianBlur(small, blurred, cv::Size(k, k), sigmaSmall, sigmaSmall, cv::BORDER_REPLICATE);
    return blurred;
}

#if defined(__x86_64__) && defined(__GNUC__)
// One enlarged row: t = r0 (1 - fy) + r1 fy over cells [xa, xb], then
// d[j] = lerp(t[cx0[j]], t[cx1[j]], cfx4[4 j]); with `under` given,
// d[j] = (that lerp times k) over under[j] instead.
__attribute__((target("avx2,fma"))) void enlargeRowAvx2(const float* r0, const float* r1, float fy, int xa, int xb,
                                                        float* t, const int* cx0, const int* cx1, const float* cfx4,
                                                        float* d, int outW, bool stream, const float* under = nullptr,
                                                        float k = 1.f, const float* underNext = nullptr) {
    const __m256 wy1 = _mm256_set1_ps(fy), wy0 = _mm256_set1_ps(1.f - fy);
    int x = xa;
    for (; x + 1 <= xb; x += 2)
        _mm256_storeu_ps(t + 4 * x, _mm256_fmadd_ps(_mm256_loadu_ps(r1 + 4 * x), wy1,
                                                    _mm256_mul_ps(_mm256_loadu_ps(r0 + 4 * x), wy0)));
    for (; x <= xb; ++x)
        _mm_storeu_ps(t + 4 * x, _mm_fmadd_ps(_mm_loadu_ps(r1 + 4 * x), _mm256_castps256_ps128(wy1),
                                              _mm_mul_ps(_mm_loadu_ps(r0 + 4 * x), _mm256_castps256_ps128(wy0))));
    const bool aligned = stream && (reinterpret_cast<uintptr_t>(d) & 31) == 0;
    int j = 0;
    if (under) {
        const __m256 vk = _mm256_set1_ps(k), one = _mm256_set1_ps(1.f);
        for (; j + 1 < outW; j += 2) {
            if (underNext) _mm_prefetch(reinterpret_cast<const char*>(underNext + 4 * j), _MM_HINT_T1);
            const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + cx0[j])), _mm_loadu_ps(t + cx0[j + 1]), 1);
            const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + cx1[j])), _mm_loadu_ps(t + cx1[j + 1]), 1);
            const __m256 gk = _mm256_mul_ps(_mm256_fmadd_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(cfx4 + 4 * j), a), vk);
            const __m256 keep = _mm256_sub_ps(one, _mm256_permute_ps(gk, 0xFF));
            const __m256 o = _mm256_fmadd_ps(_mm256_loadu_ps(under + 4 * j), keep, gk);
            if (aligned) _mm256_stream_ps(d + 4 * j, o); else _mm256_storeu_ps(d + 4 * j, o);
        }
        for (; j < outW; ++j) {
            const __m128 a = _mm_loadu_ps(t + cx0[j]), b = _mm_loadu_ps(t + cx1[j]);
            const __m128 g = _mm_fmadd_ps(_mm_sub_ps(b, a), _mm_loadu_ps(cfx4 + 4 * j), a);
            simd::over(F4{g} * F4::splat(k), F4::load(under + 4 * j)).store(d + 4 * j);
        }
        return;
    }
    for (; j + 1 < outW; j += 2) {
        const __m256 a = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + cx0[j])), _mm_loadu_ps(t + cx0[j + 1]), 1);
        const __m256 b = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(t + cx1[j])), _mm_loadu_ps(t + cx1[j + 1]), 1);
        const __m256 p = _mm256_fmadd_ps(_mm256_sub_ps(b, a), _mm256_loadu_ps(cfx4 + 4 * j), a);
        if (aligned) _mm256_stream_ps(d + 4 * j, p); else _mm256_storeu_ps(d + 4 * j, p);
    }
    for (; j < outW; ++j) {
        const __m128 a = _mm_loadu_ps(t + cx0[j]), b = _mm_loadu_ps(t + cx1[j]);
        _mm_storeu_ps(d + 4 * j, _mm_fmadd_ps(_mm_sub_ps(b, a), _mm_loadu_ps(cfx4 + 4 * j), a));
    }
}

// d = (g k) over s for w pixels.
__attribute__((target("avx2,fma"))) void glowRowAvx2(const float* g, const float* s, float k, float* d, int w) {
    const __m256 vk = _mm256_set1_ps(k), one = _mm256_set1_ps(1.f);
    const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0;
    int c = 0;
    for (; c + 2 <= w; c += 2) {
        const __m256 gk = _mm256_mul_ps(_mm256_loadu_ps(g + 4 * c), vk);
        const __m256 keep = _mm256_sub_ps(one, _mm256_permute_ps(gk, 0xFF));
        const __m256 o = _mm256_fmadd_ps(_mm256_loadu_ps(s + 4 * c), keep, gk);
        if (aligned) _mm256_stream_ps(d + 4 * c, o); else _mm256_storeu_ps(d + 4 * c, o);
    }
    for (; c < w; ++c)
        simd::over(F4::load(g + 4 * c) * F4::splat(k), F4::load(s + 4 * c)).store(d + 4 * c);
}
#endif

// Bilinear enlargement of `small` (with `pad` border cells) by the whole
// factor f (pixel centres aligned as block means are) to outW x outH, one row
// at a time: row i is written to rowOut(i) and then finish(i, row) is called.
// On the wide path with `under` given, row i is instead composed as
// (enlarged times k) over row i of `under` straight into rowOut(i). For a
// part of a larger picture `small` is reduceClamped's of that part, and
// output pixel (j, i) is the whole picture's (col + j, row + i).
template <bool kStream, class RowOut, class Finish>
void enlargeRows(const cv::Mat& small, int f, int pad, int outW, int outH, RowOut rowOut, Finish finish,
                 const cv::Mat* under = nullptr, float k = 1.f, int col = 0, int row = 0) {
    const int sw = small.cols, sh = small.rows;
    const int sx0 = col / f, sy0 = row / f;  // the whole's cells before small's first (beyond the pad)
    std::vector<int> cx0(outW), cx1(outW);
    std::vector<float> cfx(outW), cfx4(size_t(4) * outW);
    for (int j = 0; j < outW; ++j) {
        const double u = (j + col + 0.5) / f - 0.5 + pad;
        const int x = int(std::floor(u)) - sx0;
        cfx[j] = float(u - std::floor(u));
        std::fill_n(cfx4.begin() + 4 * j, 4, cfx[j]);
        cx0[j] = 4 * std::clamp(x, 0, sw - 1);
        cx1[j] = 4 * std::clamp(x + 1, 0, sw - 1);
    }
    const bool wide = wideVectors();
    std::vector<float> vrow(size_t(4) * sw);
    for (int i = 0; i < outH; ++i) {
        const double v = (i + row + 0.5) / f - 0.5 + pad;
        const int y = int(std::floor(v)) - sy0;
        const float fy = float(v - std::floor(v));
        const float* r0 = small.ptr<float>(std::clamp(y, 0, sh - 1));
        const float* r1 = small.ptr<float>(std::clamp(y + 1, 0, sh - 1));
        const F4 wy0 = F4::splat(1.f - fy), wy1 = F4::splat(fy);
        float* t = vrow.data();
        // Only the cells the row's columns reach.
        const int xa = cx0[0] / 4, xb = cx1[outW - 1] / 4;
        float* d = rowOut(i);
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide) {
            // The picture under the glow is read after each row's blend: its
            // next row is asked for as this one goes, or the reads wait on
            // memory.
            enlargeRowAvx2(r0, r1, fy, xa, xb, t, cx0.data(), cx1.data(), cfx4.data(), d, outW, kStream,
                           under ? under->ptr<float>(i) : nullptr, k,
                           under && i + 1 < outH ? under->ptr<float>(i + 1) : nullptr);
            if (!under) finish(i, d);
            continue;
        }
#endif
        for (int x = xa; x <= xb; ++x) (F4::load(r0 + 4 * x) * wy0 + F4::load(r1 + 4 * x) * wy1).store(t + 4 * x);
        for (int j = 0; j < outW; ++j) {
            const F4 a = F4::load(t + cx0[j]), b = F4::load(t + cx1[j]);
            const F4 p = a + (b - a) * F4::splat(cfx[j]);
            if constexpr (kStream) p.stream(d + 4 * j); else p.store(d + 4 * j);
        }
        finish(i, d);
    }
    if constexpr (kStream) simd::fence();
}

}  // namespace

// Deviations beyond twice the picture's larger side look the same (the
// clamped picture is spread nearly flat); capping them keeps the kernel of
// an out-of-range radius from growing without bound.
double cappedSigma(double sigma, const PartOf& p) { return std::min(sigma, 2.0 * std::max(p.cols, p.rows)); }

Image gaussianBlurClamped(const Image& im, double sigma, const RectF* whole) {
    if (im.empty() || !(sigma > 0.01)) return im;
    const PartOf part = PartOf::of(im, whole);
    sigma = cappedSigma(sigma, part);
    const cv::Mat src = isolated(im.pixels);
    const int f = reductionFor(sigma, part.cols, part.rows);
    Image out{pooledOutput(), im.extent};
    if (f == 1) {
        // Away from its edges a part blurs as the whole does.
        cv::GaussianBlur(src, out.pixels, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
        return out;
    }
    int pad = 0;
    const cv::Mat small = blurredReduced(src, sigma, f, pad, part.col, part.row);
    out.pixels = Image::allocatePixels(src.rows, src.cols);
    enlargeRows<true>(small, f, pad, src.cols, src.rows, [&](int i) { return out.pixels.ptr<float>(i); },
                [](int, float*) {}, nullptr, 1.f, part.col, part.row);
    return out;
}

int blurReach(double sigma, const RectF* whole) {
    if (!(sigma > 0.01)) return 0;
    // OpenCV's kernel for float pictures reaches round(4 sigma) pixels.
    const auto direct = [](double s) { return int(std::ceil(4 * s)) + 2; };
    // The reduced blur: an output pixel mixes two cells of the blurred
    // reduction, each made from the cells within the kernel's radius, each
    // of f x f pixels.
    const auto reduced = [](double s, int f) { return (reducedRadius(reducedSigma(s, f)) + 3) * f + 2; };
    if (whole && !whole->isEmpty()) {
        const int cols = int(std::lround(whole->w)), rows = int(std::lround(whole->h));
        sigma = std::min(sigma, 2.0 * std::max(cols, rows));
        const int f = reductionFor(sigma, cols, rows);
        return f == 1 ? direct(sigma) : reduced(sigma, f);
    }
    const int f = reductionFor(sigma, 1 << 20, 1 << 20);
    return std::max(direct(sigma), f == 1 ? 0 : reduced(sigma, f));
}

Image glowOver(const Image& im, double sigma, double intensity, const RectF* whole) {
    if (im.empty()) return im;
    const PartOf part = PartOf::of(im, whole);
    sigma = cappedSigma(sigma, part);
    const F4 k = F4::splat(float(intensity));
    Image out = sameShape(im);
    const cv::Mat src = isolated(im.pixels);
    const int f = sigma > 0.01 ? reductionFor(sigma, part.cols, part.rows) : 1;
    const bool wide = wideVectors();
    auto compose = [&](int i, const float* glow) {
        const float* s = im.pixels.ptr<float>(i);
        float* d = out.pixels.ptr<float>(i);
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide) {
            glowRowAvx2(glow, s, float(intensity), d, im.width());
            return;
        }
#endif
        for (int c = 0; c < im.width(); ++c)
            simd::over(F4::load(glow + 4 * c) * k, F4::load(s + 4 * c)).stream(d + 4 * c);
    };
    if (f == 1) {
        const Image b = gaussianBlurClamped(im, sigma, whole);
        for (int i = 0; i < im.height(); ++i) compose(i, b.pixels.ptr<float>(i));
        simd::fence();
        return out;
    }
    int pad = 0;
    const cv::Mat small = blurredReduced(src, sigma, f, pad, part.col, part.row);
    if (wide) {
        // The enlargement and the composition in one step per row.
        enlargeRows<true>(small, f, pad, src.cols, src.rows, [&](int i) { return out.pixels.ptr<float>(i); },
                          [](int, float*) {}, &im.pixels, float(intensity), part.col, part.row);
        return out;
    }
    std::vector<float> row(size_t(4) * src.cols);
    enlargeRows<false>(small, f, pad, src.cols, src.rows, [&](int) { return row.data(); }, compose, nullptr, 1.f,
                       part.col, part.row);
    simd::fence();
    return out;
}

PixelRowFn vignetteRows(const RectF& e, double intensity, double radius) {
    const double halfDiag = 0.5 * std::hypot(e.w, e.h);
    // tan^2 = d^2 / radius^2 with d = distance / halfDiag.
    const float k = radius > 0 ? float(1.0 / (halfDiag * halfDiag * radius * radius)) : 0.f;
    const float I = float(intensity);
    const int w = std::max(0, int(std::lround(e.w)));
    auto dx2 = std::make_shared<std::vector<float>>(static_cast<size_t>(w));
    for (int c = 0; c < w; ++c) {
        const double dx = (e.x + c + 0.5) - e.midX();
        (*dx2)[size_t(c)] = float(dx * dx);
    }
    const bool wide = wideVectors();
    const double top = e.maxY(), midY = e.midY();
    return [dx2, k, I, radius, wide, top, midY](const float* s, float* d, int n, int col, int r) {
        const double dy = (top - r - 0.5) - midY;
        const float dy2 = float(dy * dy);
        constexpr int kChunk = 256;
        float factor[kChunk];
        for (int c0 = 0; c0 < n; c0 += kChunk) {
            const int m = std::min(kChunk, n - c0);
            const float* x2 = dx2->data() + col + c0;
            if (radius > 0 && wide) {
#if defined(__x86_64__) && defined(__GNUC__)
                vignetteFactorsAvx2(x2, dy2, k, I, factor, m);
#endif
            } else if (radius > 0) {
                for (int c = 0; c < m; ++c) {
                    const float c2 = 1.f / (1.f + (x2[c] + dy2) * k);
                    factor[c] = std::max(0.f, 1.f - I * (1.f - c2 * c2));
                }
            } else {
                for (int c = 0; c < m; ++c) factor[c] = (x2[c] + dy2) > 0 ? std::max(0.f, 1.f - I) : 1.f;
            }
            const float* sp = s + 4 * c0;
            float* dp = d + 4 * c0;
#if defined(__x86_64__) && defined(__GNUC__)
            if (wide) {
                scaleRgbRowAvx2(sp, factor, dp, m);
                continue;
            }
#endif
            const bool stream = s != d;
            for (int c = 0; c < m; ++c) put(simd::scaleRgb(F4::load(sp + 4 * c), factor[c]), dp + 4 * c, stream);
        }
    };
}

Image vignette(const Image& im, double intensity, double radius, const RectF* whole) {
    if (im.empty()) return im;
    const PartOf part = PartOf::of(im, whole);
    return filteredByRows(im, vignetteRows(part.whole, intensity, radius), part);
}

namespace {

bool wideVectors();

// v[c] = sum_i rows[i][c] wts[i] for c in [0, w): the vertical 11-tap sum.
void verticalTaps(const float* const* rows, const float* wts, int w, float* v) {
    int c = 0;
    const F4 wc = F4::splat(wts[5]);
    for (; c + 4 <= w; c += 4) {
        F4 acc = F4::load(rows[5] + c) * wc;
        for (int i = 0; i < 5; ++i) acc = acc + (F4::load(rows[i] + c) + F4::load(rows[10 - i] + c)) * F4::splat(wts[i]);
        acc.store(v + c);
    }
    for (; c < w; ++c) {
        float acc = 0;
        for (int i = 0; i < 11; ++i) acc += rows[i][c] * wts[i];
        v[c] = acc;
    }
}

// b[c] = sum_i v[c - 5 + i] wts[i] for c in [0, n4) (n4 a multiple of 8 or 4).
void horizontalTaps(const float* v, const float* wts, int n, float* b) {
    int c = 0;
    const F4 wc = F4::splat(wts[5]);
    for (; c + 4 <= n; c += 4) {
        F4 acc = F4::load(v + c) * wc;
        for (int i = 0; i < 5; ++i) acc = acc + (F4::load(v + c - 5 + i) + F4::load(v + c + 5 - i)) * F4::splat(wts[i]);
        acc.store(b + c);
    }
    for (; c < n; ++c) {
        float acc = 0;
        for (int i = 0; i < 11; ++i) acc += v[c - 5 + i] * wts[i];
        b[c] = acc;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2,fma"))) void verticalTapsAvx2(const float* const* rows, const float* wts, int w, float* v) {
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        __m256 acc = _mm256_mul_ps(_mm256_loadu_ps(rows[5] + c), _mm256_set1_ps(wts[5]));
        for (int i = 0; i < 5; ++i)
            acc = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(rows[i] + c), _mm256_loadu_ps(rows[10 - i] + c)),
                                  _mm256_set1_ps(wts[i]), acc);
        _mm256_storeu_ps(v + c, acc);
    }
    for (; c < w; ++c) {
        float acc = 0;
        for (int i = 0; i < 11; ++i) acc += rows[i][c] * wts[i];
        v[c] = acc;
    }
}

// The vertical sums of four consecutive rows: v[j][c] = sum_i rows[j + i][c]
// wts[i], j = 0 ... 3, from rows[0 ... 13]; each source row is loaded once.
__attribute__((target("avx2,fma"))) void verticalTaps4Avx2(const float* const* rows, const float* wts, int w,
                                                           float* const* v) {
    __m256 wt[11];
    for (int i = 0; i < 11; ++i) wt[i] = _mm256_set1_ps(wts[i]);
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
#pragma GCC unroll 14
        for (int i = 0; i < 14; ++i) {
            const __m256 x = _mm256_loadu_ps(rows[i] + c);
            if (i < 11) a0 = _mm256_fmadd_ps(x, wt[i], a0);
            if (i >= 1 && i < 12) a1 = _mm256_fmadd_ps(x, wt[i - 1], a1);
            if (i >= 2 && i < 13) a2 = _mm256_fmadd_ps(x, wt[i - 2], a2);
            if (i >= 3) a3 = _mm256_fmadd_ps(x, wt[i - 3], a3);
        }
        _mm256_storeu_ps(v[0] + c, a0);
        _mm256_storeu_ps(v[1] + c, a1);
        _mm256_storeu_ps(v[2] + c, a2);
        _mm256_storeu_ps(v[3] + c, a3);
    }
    for (; c < w; ++c)
        for (int j = 0; j < 4; ++j) {
            float acc = 0;
            for (int i = 0; i < 11; ++i) acc += rows[j + i][c] * wts[i];
            v[j][c] = acc;
        }
}

// d[c] = s[c] + k (y[c] - H(v)[c]) on the colour lanes, alpha kept, streamed;
// H the horizontal 11-tap sum of v (which has 5 readable cells before and
// after its w).
__attribute__((target("avx2,fma"))) void horizontalDetailRowAvx2(const float* s, const float* y, const float* v,
                                                                 const float* wts, float k, float* d, int w) {
    const __m256 rgb = _mm256_castsi256_ps(_mm256_setr_epi32(-1, -1, -1, 0, -1, -1, -1, 0));
    const __m256 vk = _mm256_set1_ps(k);
    const __m256i i01 = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), i23 = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    const __m256i i45 = _mm256_setr_epi32(4, 4, 4, 4, 5, 5, 5, 5), i67 = _mm256_setr_epi32(6, 6, 6, 6, 7, 7, 7, 7);
    __m256 wt[6];
    for (int i = 0; i < 6; ++i) wt[i] = _mm256_set1_ps(wts[i]);
    const bool aligned = (reinterpret_cast<uintptr_t>(d) & 31) == 0;
    int c = 0;
    for (; c + 8 <= w; c += 8) {
        __m256 b = _mm256_mul_ps(_mm256_loadu_ps(v + c), wt[5]);
#pragma GCC unroll 5
        for (int i = 0; i < 5; ++i)
            b = _mm256_fmadd_ps(_mm256_add_ps(_mm256_loadu_ps(v + c - 5 + i), _mm256_loadu_ps(v + c + 5 - i)), wt[i], b);
        const __m256 det = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(y + c), b), vk);
        const __m256i idx[4] = {i01, i23, i45, i67};
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q) {
            const __m256 add = _mm256_and_ps(_mm256_permutevar8x32_ps(det, idx[q]), rgb);
            const __m256 o = _mm256_add_ps(_mm256_loadu_ps(s + 4 * (c + 2 * q)), add);
            if (aligned) _mm256_stream_ps(d + 4 * (c + 2 * q), o); else _mm256_storeu_ps(d + 4 * (c + 2 * q), o);
        }
    }
    for (; c < w; ++c) {
        float b = 0;
        for (int i = 0; i < 11; ++i) b += v[c - 5 + i] * wts[i];
        simd::addRgb(F4::load(s + 4 * c), k * (y[c] - b)).store(d + 4 * c);
    }
}
#endif

}  // namespace

Image sharpenLuminance(const Image& im, double sharpness) {
    if (im.empty()) return im;
    const int w = im.width(), h = im.height();
    // One pass down the picture, kGroup output rows per step: each luma row
    // is made once into a ring of rows; a step sums the ring vertically for
    // its rows together (each ring row is loaded once for all of them), then
    // per row blurs the sum horizontally (edges repeated) and adds the detail
    // to the source row, which the luma step has just brought into the cache.
    constexpr int kR = 5, kTaps = 2 * kR + 1, kGroup = 4;
    constexpr int kRing = 16;  // a power of two holding kTaps + kGroup - 1 rows
    static_assert(kRing >= kTaps + kGroup - 1 && (kRing & (kRing - 1)) == 0);
    float wts[kTaps];
    {
        double sum = 0;
        for (int i = 0; i < kTaps; ++i) sum += wts[i] = float(std::exp(-(i - kR) * (i - kR) / (2 * 1.69 * 1.69)));
        for (float& x : wts) x = float(x / sum);
    }
    const int pad = kR;  // room for the horizontal taps beyond the row's ends
    const size_t vstride = size_t(w + 2 * pad);
    std::vector<float> ring(size_t(kRing) * w), vrows(kGroup * vstride), brow(static_cast<size_t>(w));
    const bool wide = wideVectors();
    // Two's complement: rows above the picture (r < 0) wrap into the ring too.
    auto lumaRow = [&](int r) -> float* { return ring.data() + size_t(r & (kRing - 1)) * w; };
    auto makeLuma = [&](int r) {
        const float* s = im.pixels.ptr<float>(std::clamp(r, 0, h - 1));
        float* y = lumaRow(r);
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide) {
            lumaRowAvx2(s, y, w, r + 1 >= 0 && r + 1 < h ? im.pixels.ptr<float>(r + 1) : nullptr);
            return;
        }
#endif
        int c = 0;
        for (; c + 4 <= w; c += 4) simd::weightedRgb4(s + 4 * c, 0.2126f, 0.7152f, 0.0722f, y + c);
        for (; c < w; ++c) y[c] = 0.2126f * s[4 * c] + 0.7152f * s[4 * c + 1] + 0.0722f * s[4 * c + 2];
    };
    Image out = sameShape(im);
    const float k = float(sharpness);
    int made = -kR;  // next luma row to make (rows outside the picture repeat its edge rows)
    for (int r0 = 0; r0 < h; r0 += kGroup) {
        const int g = std::min(kGroup, h - r0);
        for (; made <= r0 + g - 1 + kR; ++made) makeLuma(made);
        // Vertical sums of rows r0 ... r0 + g - 1 into vrows[j][pad ... pad + w).
        const float* rows[kTaps + kGroup - 1];
        for (int i = 0; i < kTaps + g - 1; ++i) rows[i] = lumaRow(r0 - kR + i);
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide && g == kGroup) {
            float* vs[kGroup];
            for (int j = 0; j < kGroup; ++j) vs[j] = vrows.data() + j * vstride + pad;
            verticalTaps4Avx2(rows, wts, w, vs);
        } else
#endif
        for (int j = 0; j < g; ++j) {
#if defined(__x86_64__) && defined(__GNUC__)
            if (wide) verticalTapsAvx2(rows + j, wts, w, vrows.data() + j * vstride + pad); else
#endif
            verticalTaps(rows + j, wts, w, vrows.data() + j * vstride + pad);
        }
        for (int j = 0; j < g; ++j) {
            const int r = r0 + j;
            float* v = vrows.data() + j * vstride + pad;
            for (int i = 1; i <= pad; ++i) v[-i] = v[0], v[w - 1 + i] = v[w - 1];
            // Horizontal blur, then the detail onto the source pixels.
            const float* yr = lumaRow(r);
            const float* s = im.pixels.ptr<float>(r);
            float* d = out.pixels.ptr<float>(r);
#if defined(__x86_64__) && defined(__GNUC__)
            if (wide) {
                horizontalDetailRowAvx2(s, yr, v, wts, k, d, w);
                continue;
            }
#endif
            horizontalTaps(v, wts, w, brow.data());
            const F4 kk = F4::splat(k);
            int c = 0;
            for (; c + 4 <= w; c += 4)
                simd::addRgb4Stream(s + 4 * c, (F4::load(yr + c) - F4::load(brow.data() + c)) * kk, d + 4 * c);
            for (; c < w; ++c) simd::addRgb(F4::load(s + 4 * c), k * (yr[c] - brow[size_t(c)])).stream(d + 4 * c);
        }
    }
    simd::fence();
    return out;
}

PixelRowFn sepiaRows(double intensity) {
    static const double S[9] = {0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131};
    double M[9];
    for (int i = 0; i < 9; ++i) M[i] = intensity * S[i] + ((i % 4 == 0) ? 1 - intensity : 0);
    const double T[3] = {0, 0, 0};
    return affineColorRows(M, T, true);
}

Image sepiaTone(const Image& im, double intensity) { return filteredByRows(im, sepiaRows(intensity)); }

PixelRowFn invertRows() {
    const double M[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
    const double T[3] = {1, 1, 1};
    return affineColorRows(M, T);
}

Image colorInvert(const Image& im) { return filteredByRows(im, invertRows()); }

namespace {

// Chromaticity (x, y) of a black body at `k` kelvin.
void planckianXY(double k, double& x, double& y) {
    const double T = std::clamp(k, 1667.0, 25000.0);
    const double t = 1e3 / T, t2 = t * t, t3 = t2 * t;
    if (T <= 4000)
        x = -0.2661239 * t3 - 0.2343589 * t2 + 0.8776956 * t + 0.179910;
    else
        x = -3.0258469 * t3 + 2.1070379 * t2 + 0.2226347 * t + 0.240390;
    const double x2 = x * x, x3 = x2 * x;
    if (T <= 2222)
        y = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * x - 0.20219683;
    else if (T <= 4000)
        y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
    else
        y = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * x - 0.37001483;
}

using M3 = std::array<double, 9>;
M3 mul(const M3& a, const M3& b) {
    M3 r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
}

}  // namespace

void temperatureAndTintMatrix(double neutralK, double targetK, double out[9]) {
    // sRGB (D65) to XYZ and back, Bradford cone space.
    static const M3 rgb2xyz = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                               0.0721750, 0.0193339, 0.1191920, 0.9503041};
    static const M3 xyz2rgb = {3.2404542, -1.5371385, -0.4985314, -0.9692660, 1.8760108,
                               0.0415560, 0.0556434, -0.2040259, 1.0572252};
    static const M3 brad = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    static const M3 bradInv = {0.9869929, -0.1470543, 0.1599627, 0.4323053, 0.5183603,
                               0.0492912, -0.0085287, 0.0400428, 0.9684867};
    auto cone = [&](double k) {
        double x, y;
        planckianXY(k, x, y);
        const double X = x / y, Y = 1, Z = (1 - x - y) / y;
        return std::array<double, 3>{brad[0] * X + brad[1] * Y + brad[2] * Z,
                                     brad[3] * X + brad[4] * Y + brad[5] * Z,
                                     brad[6] * X + brad[7] * Y + brad[8] * Z};
    };
    const auto src = cone(neutralK), dst = cone(targetK);
    const M3 scale = {dst[0] / src[0], 0, 0, 0, dst[1] / src[1], 0, 0, 0, dst[2] / src[2]};
    const M3 m = mul(xyz2rgb, mul(bradInv, mul(scale, mul(brad, rgb2xyz))));
    for (int i = 0; i < 9; ++i) out[i] = m[i];
}

PixelRowFn temperatureRows(double neutralK, double targetK) {
    double M[9];
    temperatureAndTintMatrix(neutralK, targetK, M);
    const double T[3] = {0, 0, 0};
    return affineColorRows(M, T);
}

Image temperatureAndTint(const Image& im, double neutralK, double targetK) {
    return filteredByRows(im, temperatureRows(neutralK, targetK));
}

namespace {

// The doubling passes of the zoom blur, streamed row by row: level 0 is the
// input; row i of level j is (L[j-1](i) + L[j-1] scaled about the centre by
// q_j) / 2, clamped at the edges. A uniform scale keeps the source row fixed
// along a destination row, so each row blends two rows of the level below
// once and then needs one linear step per column. The levels between input
// and output live in small ring buffers of rows (a scale near 1 moves rows
// only a few rows), so the frame is read once and written once.
// The two inner loops of a zoom-blur row. t[x] = r0[x] (1 - fy) + r1[x] fy
// for x in [xa, xb]; out[c] = (lerp(t[x0[c]], t[x1[c]], fx[c]) + s[c]) / 2,
// with fx4 holding each column's weight four times. An AVX2 version runs
// where the processor has it.
void zoomRowSse(const float* r0, const float* r1, float fy, int xa, int xb, float* t, const int* x0,
                const int* x1, const float* fx4, const float* s, float* out, int w, bool stream) {
    const F4 wy0 = F4::splat(1.f - fy), wy1 = F4::splat(fy);
    for (int x = xa; x <= xb; ++x) (F4::load(r0 + 4 * x) * wy0 + F4::load(r1 + 4 * x) * wy1).store(t + 4 * x);
    const F4 half = F4::splat(0.5f);
    for (int c = 0; c < w; ++c) {
        const F4 a = F4::load(t + x0[c]), b = F4::load(t + x1[c]);
        const F4 p = (a + (b - a) * F4::load(fx4 + 4 * c) + F4::load(s + 4 * c)) * half;
        if (stream) p.stream(out + 4 * c); else p.store(out + 4 * c);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The AVX2 row does the vertical blend at each tap as it goes instead of
// into t first: one pass over the row, no buffer written and read back
// per level (t is unused), and each column's weight read once from fx.
// runEnd[c] is the end of the run of columns from c on whose taps are
// x0[c] + 4 k and x0[c] + 4 k + 4; a run's pairs load cells up to two past
// their own, so they stop at column lastLoad. Unless null, `ahead` is a
// row asked for into the second-level cache along the runs.
__attribute__((target("avx2,fma"))) void zoomRowAvx2(const float* r0, const float* r1, float fy, const int* x0,
                                                     const int* x1, const float* fx, const int* runEnd, int lastLoad,
                                                     const float* s, float* out, int w, bool stream,
                                                     const float* ahead) {
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256 wy1 = _mm256_set1_ps(fy), wy0 = _mm256_set1_ps(1.f - fy);
#define blend(p0, p1) _mm256_fmadd_ps((p1), wy1, _mm256_mul_ps((p0), wy0))
#define pair(r, i, j) _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps((r) + (i))), _mm_loadu_ps((r) + (j)), 1)
    const __m256 half = _mm256_set1_ps(0.5f);
    const bool aligned = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
    // Pixels c and c + 1 from their left cells a and right cells b.
#define finish(c, a, b)                                                                                           \
    do {                                                                                                          \
        const __m128 f2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(fx + (c))));                  \
        const __m256 f = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(f2), spread);                            \
        const __m256 p =                                                                                          \
            _mm256_mul_ps(_mm256_add_ps(_mm256_fmadd_ps(_mm256_sub_ps(b, a), f, a), _mm256_loadu_ps(s + 4 * (c))), \
                          half);                                                                                  \
        if (stream && aligned) _mm256_stream_ps(out + 4 * (c), p);                                                \
        else _mm256_storeu_ps(out + 4 * (c), p);                                                                  \
    } while (0)
    int c = 0;
    for (; c + 1 < w; c += 2) {
        // A run of columns whose taps step one cell at a time: each pair
        // blends the next two cells once and reuses the last two, until the
        // run ends or the next cells would lie past the row (the same
        // floats as the pairs below).
        if (c + 1 < runEnd[c]) {
            const int end = std::min(runEnd[c], lastLoad);
            const float* p0 = r0 + x0[c];
            const float* p1 = r1 + x0[c];
            __m256 V = blend(_mm256_loadu_ps(p0), _mm256_loadu_ps(p1));  // cells x, x + 1
            for (; c + 2 <= end; c += 2, p0 += 8, p1 += 8) {
                if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * c), _MM_HINT_T1);
                const __m256 N = blend(_mm256_loadu_ps(p0 + 8), _mm256_loadu_ps(p1 + 8));  // x + 2, x + 3
                const __m256 B = _mm256_permute2f128_ps(V, N, 0x21);
                finish(c, V, B);
                V = N;
            }
            if (c + 1 >= w) break;
        }
        // A scale near 1 takes neighbouring columns from neighbouring cells
        // almost everywhere: the two pixels' taps are then three cells in a
        // row and load as two whole vectors per source row.
        const int i0 = x0[c];
        __m256 a, b;
        if (x0[c + 1] == i0 + 4 && x1[c] == i0 + 4 && x1[c + 1] == i0 + 8) {
            a = blend(_mm256_loadu_ps(r0 + i0), _mm256_loadu_ps(r1 + i0));
            b = blend(_mm256_loadu_ps(r0 + i0 + 4), _mm256_loadu_ps(r1 + i0 + 4));
        } else {
            a = blend(pair(r0, i0, x0[c + 1]), pair(r1, i0, x0[c + 1]));
            b = blend(pair(r0, x1[c], x1[c + 1]), pair(r1, x1[c], x1[c + 1]));
        }
        finish(c, a, b);
    }
    for (; c < w; ++c) {
        const __m128 v0 = _mm256_castps256_ps128(wy0), v1 = _mm256_castps256_ps128(wy1);
        const __m128 a = _mm_fmadd_ps(_mm_loadu_ps(r1 + x0[c]), v1, _mm_mul_ps(_mm_loadu_ps(r0 + x0[c]), v0));
        const __m128 b = _mm_fmadd_ps(_mm_loadu_ps(r1 + x1[c]), v1, _mm_mul_ps(_mm_loadu_ps(r0 + x1[c]), v0));
        const __m128 p = _mm_mul_ps(_mm_add_ps(_mm_fmadd_ps(_mm_sub_ps(b, a), _mm_set1_ps(fx[c]), a),
                                               _mm_loadu_ps(s + 4 * c)), _mm256_castps256_ps128(half));
        _mm_storeu_ps(out + 4 * c, p);
    }
#undef blend
#undef pair
#undef finish
}

bool cpuHasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}
#else
bool cpuHasAvx2() { return false; }
#endif

std::atomic<bool> g_wideAllowed{true};

bool haveAvx2() { return g_wideAllowed.load(std::memory_order_relaxed) && cpuHasAvx2(); }

bool wideVectors() { return haveAvx2(); }

class ZoomStream {
public:
    // (cu, cv) is the centre in pixel indices of the whole picture, whose
    // column col0 and row row0 are the part's first.
    ZoomStream(const cv::Mat& src, cv::Mat& dst, double cu, double cv, const std::vector<double>& scales, int col0,
               int row0)
        : src_(src), dst_(dst), w_(src.cols), h_(src.rows), row0_(row0), cv_(cv) {
        const int n = int(scales.size());
        levels_.resize(size_t(n));
        // A level's ring is read only by the level above it, whose rows reach
        // at most `reach` rows away; while that level computes its row i it
        // needs rows i - reach ... i + reach + 1 of this one, and nothing
        // older is asked for again.
        const double far = std::max(std::abs(cv - row0), std::abs(row0 + h_ - cv));
        auto reachOf = [&](double q) { return int(std::ceil(far * (1 - q))) + 1; };
        for (int j = 0; j < n; ++j) {
            Level& L = levels_[size_t(j)];
            L.q = scales[size_t(j)];
            const int readerReach = j + 1 < n ? reachOf(scales[size_t(j + 1)]) : 0;
            L.capacity = std::min(h_, 2 * readerReach + 4);
            if (j + 1 < n) L.ring.resize(size_t(4) * w_ * L.capacity);
            L.x0.resize(size_t(w_));
            L.x1.resize(size_t(w_));
            L.fx4.resize(size_t(4) * w_);
            L.fx.resize(size_t(w_));
            const double u0 = cu - cu * L.q;
            for (int c = 0; c < w_; ++c) {
                const double u = u0 + (c + col0) * L.q;
                const int x = int(std::floor(u)) - col0;
                std::fill_n(L.fx4.begin() + 4 * c, 4, float(u - std::floor(u)));
                L.fx[size_t(c)] = float(u - std::floor(u));
                L.x0[size_t(c)] = 4 * std::clamp(x, 0, w_ - 1);
                L.x1[size_t(c)] = 4 * std::clamp(x + 1, 0, w_ - 1);
            }
            L.xa = L.x0.front() / 4;
            L.xb = L.x1.back() / 4;
            L.runEnd.assign(size_t(w_), 0);
            for (int c = w_ - 1; c >= 0; --c) {
                const bool step = L.x1[size_t(c)] == L.x0[size_t(c)] + 4;
                const bool joins = c + 1 < w_ && L.x0[size_t(c + 1)] == L.x0[size_t(c)] + 4;
                L.runEnd[size_t(c)] = !step ? c : (joins ? L.runEnd[size_t(c + 1)] : c + 1);
            }
            // A pair at c in a run loads cells x0[c] / 4 + 2 and + 3: while
            // that is inside the row (cell w - 1 at most).
            L.lastLoad = 0;
            for (int c = 0; c < w_; ++c)
                if (L.x0[size_t(c)] / 4 + 3 <= w_ - 1) L.lastLoad = c + 1;
        }
        // The first level reads input rows up to its reach below the row it
        // computes: it asks for the row a few beyond that as it goes. The
        // hardware's prefetching does not keep up with its three streams of
        // input rows, and without this the first level waits on memory.
        aheadRows_ = (n > 0 ? reachOf(scales[0]) : 0) + 4;
        // One blend buffer per level: computing a row recursively computes
        // rows of the levels below, each with its own buffer.
        tmps_.assign(size_t(n), std::vector<float>(size_t(4) * w_));
    }

    void run() {
        const int top = int(levels_.size());
        for (int i = 0; i < h_; ++i) computeRow(top, i, dst_.ptr<float>(i));
        simd::fence();
    }

private:
    struct Level {
        double q = 1;
        int capacity = 0;
        int next = 0;  // first row not yet computed
        std::vector<float> ring;
        std::vector<int> x0, x1;
        std::vector<float> fx4;  // each column's weight, four times
        std::vector<float> fx;   // each column's weight once (the AVX2 row's)
        std::vector<int> runEnd;  // see zoomRowAvx2
        int lastLoad = 0;
        int xa = 0, xb = 0;
    };

    // Row r (clamped) of level `level` (0 = the input).
    const float* row(int level, int r) {
        r = std::clamp(r, 0, h_ - 1);
        if (level == 0) return src_.ptr<float>(r);
        Level& L = levels_[size_t(level - 1)];
        while (L.next <= r) {
            computeRow(level, L.next, L.ring.data() + size_t(4) * w_ * size_t(L.next % L.capacity));
            ++L.next;
        }
        return L.ring.data() + size_t(4) * w_ * size_t(r % L.capacity);
    }

    void computeRow(int level, int i, float* out) {
        const Level& L = levels_[size_t(level - 1)];
        const double v = cv_ + (i + row0_ - cv_) * L.q;
        const int y = int(std::floor(v)) - row0_;
        const float fy = float(v - std::floor(v));
        // Fetch the lowest row first so rows computed on demand never push an
        // older needed row out of its ring.
        row(level - 1, std::min(i, y));
        const float* r0 = row(level - 1, y);
        const float* r1 = row(level - 1, y + 1);
        const float* s = row(level - 1, i);
        float* t = tmps_[size_t(level - 1)].data();
        const bool final = level == int(levels_.size());
#if defined(__x86_64__) && defined(__GNUC__)
        if (avx2_) {
            zoomRowAvx2(r0, r1, fy, L.x0.data(), L.x1.data(), L.fx.data(), L.runEnd.data(), L.lastLoad, s, out, w_,
                        final, level == 1 ? src_.ptr<float>(std::min(i + aheadRows_, h_ - 1)) : nullptr);
            return;
        }
#endif
        zoomRowSse(r0, r1, fy, L.xa, L.xb, t, L.x0.data(), L.x1.data(), L.fx4.data(), s, out, w_, final);
    }

    const cv::Mat& src_;
    cv::Mat& dst_;
    int w_, h_, row0_;
    double cv_;
    bool avx2_ = haveAvx2();
    int aheadRows_ = 0;
    std::vector<Level> levels_;
    std::vector<std::vector<float>> tmps_;
};

}  // namespace

void allowWideVectors(bool allowed) { g_wideAllowed.store(allowed, std::memory_order_relaxed); }

bool wideVectorsInUse() { return haveAvx2(); }

void zoomBlurSpan(const RectF& e, double amount, double& minScale, int& passes) {
    const double R = 0.5 * std::hypot(e.w, e.h);
    // Scales from 1 down to 1 - amount / R (kept above 0.05 on tiny images).
    minScale = std::max(0.05, 1.0 - amount / R);
    // Passes: 2^n samples along the longest streak, spaced at most two
    // pixels apart (the bilinear taps and later passes fill between them).
    passes = 1;
    while (passes < 6 && (1 << passes) < amount / 2 + 1) ++passes;
}

Image zoomBlurClamped(const Image& im, double cx, double cy, double amount, const RectF* whole) {
    if (im.empty() || !(amount > 0)) return im;
    const PartOf part = PartOf::of(im, whole);
    const RectF& e = part.whole;
    const double R = 0.5 * std::hypot(e.w, e.h);
    if (!(R > 0)) return im;
    double minScale = 1;
    int n = 1;
    zoomBlurSpan(e, amount, minScale, n);
    const int samples = 1 << n;
    const double g = std::pow(minScale, 1.0 / (samples - 1));
    std::vector<double> scales;
    for (int j = 0; j < n; ++j) scales.push_back(std::pow(g, double(1 << j)));
    // Centre in pixel-centre coordinates.
    const double cu = cx - e.x - 0.5, cvv = e.maxY() - cy - 0.5;
    Image out{Image::allocatePixels(im.height(), im.width()), im.extent};
    ZoomStream(im.pixels, out.pixels, cu, cvv, scales, part.col, part.row).run();
    return out;
}

namespace {

struct NoiseField {
    std::vector<float> cells;  // 512 x 512 x 4
    NoiseField() : cells(512 * 512 * 4) {
        // splitmix64 over the cell index: fixed, platform-independent values.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < cells.size(); ++i) {
            uint64_t z = (state += 0x9E3779B97F4A7C15ull);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            cells[i] = float(double(z >> 40) / double(1ull << 24));
        }
    }
};

const NoiseField& noiseField() {
    static const NoiseField field;  // built once, read-only afterwards
    return field;
}

// The field's luma and alpha, each a plane of 512 x 512.
struct NoisePlanes {
    std::vector<float> luma, alpha;
    NoisePlanes() : luma(512 * 512), alpha(512 * 512) {
        const float* cells = noiseField().cells.data();
        for (size_t i = 0; i < luma.size(); ++i) {
            const float* n = cells + 4 * i;
            luma[i] = 0.2125f * n[0] + 0.7154f * n[1] + 0.0721f * n[2];
            alpha[i] = n[3];
        }
    }
};

const NoisePlanes& noisePlanes() {
    static const NoisePlanes planes;
    return planes;
}

}  // namespace

const float* noiseRow(long long y) { return noiseField().cells.data() + 4 * 512 * (y & 511); }

const float* noiseLumaRow(long long y) { return noisePlanes().luma.data() + 512 * (y & 511); }

const float* noiseAlphaRow(long long y) { return noisePlanes().alpha.data() + 512 * (y & 511); }



double hash01(double x) {
    const double v = std::sin(x) * 43758.5453;
    return v - std::floor(v);
}

}  // namespace morvane::fx
