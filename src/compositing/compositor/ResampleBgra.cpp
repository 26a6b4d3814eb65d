// Bilinear resampling of 8-bit BGRA source frames straight into the float
// working space, with the clip's tint and grading applied on the way: one
// pass over the covered part of the canvas instead of a warp into an 8-bit
// copy followed by a conversion pass.

#include "compositing/compositor/ImageOps.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Only x86 builds define this. Elsewhere the AVX2 code is left out and rowScalar does all the
// work. The AVX2 functions carry their own target attribute, so they must only be reached after
// cpuHasAvx2() has said yes.
#define MORVANE_RESAMPLE_X86 1
#endif

namespace morvane::ops {

// Scalar twin of colourAvx2: the order tint, curve, wheels and the clamp before the curve must
// stay the same in both, or the picture would depend on the CPU. `v` is a colour value already
// divided by its alpha.
float ColorSteps::apply(int ch, float v) const {
    if (tint) v *= tintK[ch];
    if (curve) {
        const float x = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
        const float x4 = x * 4;
        // The curve has four cubic pieces, each a quarter wide. An input of 0.6 gives x4 = 2.4, so
        // piece 2 at t = 0.4. An input of 1 gives x4 = 4, and the min keeps it in piece 3 at t = 1
        // instead of reading past the tables.
        const int k = std::min(3, int(x4));
        const float t = x4 - float(k);
        v = A[k] + t * (B[k] + t * (C[k] + t * D[k]));
    }
    // The result is not clamped, so it may leave 0..1 in the float output.
    if (wheels) v = c0[ch] + c1[ch] * v;
    return v;
}

namespace {

// Borrows the pixels of the caller's matrix, which must outlive it. `step` is the row length in
// bytes and may exceed cols * 4.
struct Source {
    const uint8_t* data;
    size_t step;
    int cols, rows;

    uint32_t pixel(int x, int y) const {
        // Neighbours outside count as transparent black, so the picture's borders fade out over
        // one pixel instead of repeating the edge colour.
        if (x < 0 || y < 0 || x >= cols || y >= rows) return 0;
        uint32_t v;
        std::memcpy(&v, data + size_t(y) * step + size_t(x) * 4, 4);
        return v;
    }
    // Whether a sample at (x, y) can read its four neighbours directly.
    bool interior(double x, double y) const { return x >= 0 && y >= 0 && x < cols - 1 && y < rows - 1; }
    // Whether a sample at (x, y) touches the picture at all (false for NaN).
    bool touches(double x, double y) const { return x > -1 && y > -1 && x < cols && y < rows; }
};

// The cast truncates towards zero, so -0.25 first becomes 0 and is then corrected to -1. The value
// must fit an int; callers check touches() first, which also rejects NaN.
inline int floorToInt(double v) {
    const int i = int(v);
    return i - (double(i) > v ? 1 : 0);
}

// --- portable path ---------------------------------------------------------

void sampleScalar(const Source& s, double x, double y, float out[4]) {
    if (!s.touches(x, y)) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    const int x0 = floorToInt(x), y0 = floorToInt(y);
    const float fx = float(x - x0), fy = float(y - y0);
    const uint32_t q[4] = {s.pixel(x0, y0), s.pixel(x0 + 1, y0), s.pixel(x0, y0 + 1), s.pixel(x0 + 1, y0 + 1)};
    for (int c = 0; c < 4; ++c) {
        const float p00 = float((q[0] >> (8 * c)) & 255), p01 = float((q[1] >> (8 * c)) & 255);
        const float p10 = float((q[2] >> (8 * c)) & 255), p11 = float((q[3] >> (8 * c)) & 255);
        // Blends down each column first, then across, in the same order as sampleAvx2.
        const float l = p00 + (p10 - p00) * fy, r = p01 + (p11 - p01) * fy;
        out[c] = l + (r - l) * fx;  // B, G, R, A
    }
}

void rowScalar(const Source& s, double x, double y, double dx, double dy, float* out, int n, const ColorSteps* cs) {
    constexpr float k = 1.0f / 255.0f;
    for (int i = 0; i < n; ++i, out += 4) {
        float bgra[4];
        sampleScalar(s, x + i * dx, y + i * dy, bgra);
        const float a = bgra[3] * k;
        float rgb[3] = {bgra[2] * k, bgra[1] * k, bgra[0] * k};
        if (cs) {
            // Colours are premultiplied, but the steps need them straight: alpha 0.5 with red 0.25
            // is graded as 0.5, then multiplied by 0.5 again. Zero alpha takes inv = 0 to avoid a
            // division by zero, and the min caps colours larger than their alpha.
            const float inv = a > 0 ? 1.0f / a : 0.0f;
            for (int c = 0; c < 3; ++c) rgb[c] = cs->apply(c, std::min(1.0f, rgb[c] * inv)) * a;
        }
        out[0] = rgb[0];
        out[1] = rgb[1];
        out[2] = rgb[2];
        out[3] = a;
    }
}

// --- AVX2 path ---------------------------------------------------------------

#if MORVANE_RESAMPLE_X86

bool cpuHasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// Each register holds its four values twice, once per 128-bit half, because the in-lane lookups in
// colourAvx2 cannot cross halves. A to D are indexed by curve piece, the others by channel.
struct StepVectors {
    __m256 tint, A, B, C, D, c0, c1;
};

__attribute__((target("avx2,fma"))) void vectorsOf(const ColorSteps& s, StepVectors& v) {
    v.tint = _mm256_setr_ps(s.tintK[0], s.tintK[1], s.tintK[2], 1, s.tintK[0], s.tintK[1], s.tintK[2], 1);
    v.A = _mm256_setr_ps(s.A[0], s.A[1], s.A[2], s.A[3], s.A[0], s.A[1], s.A[2], s.A[3]);
    v.B = _mm256_setr_ps(s.B[0], s.B[1], s.B[2], s.B[3], s.B[0], s.B[1], s.B[2], s.B[3]);
    v.C = _mm256_setr_ps(s.C[0], s.C[1], s.C[2], s.C[3], s.C[0], s.C[1], s.C[2], s.C[3]);
    v.D = _mm256_setr_ps(s.D[0], s.D[1], s.D[2], s.D[3], s.D[0], s.D[1], s.D[2], s.D[3]);
    v.c0 = _mm256_setr_ps(s.c0[0], s.c0[1], s.c0[2], 0, s.c0[0], s.c0[1], s.c0[2], 0);
    v.c1 = _mm256_setr_ps(s.c1[0], s.c1[1], s.c1[2], 1, s.c1[0], s.c1[1], s.c1[2], 1);
}

// BGRA 0..255 of one sample, neighbours outside the picture transparent.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 sampleAvx2(const Source& s, double x, double y) {
    const uint8_t* p;
    uint32_t q[4];
    int x0, y0;
    // Inside, x and y are not negative, so plain truncation is already the floor, and both 8-byte
    // loads stay within the picture. With 100 columns, x = 98.9 reads columns 98 and 99, while x =
    // 99 takes the slower branch.
    if (s.interior(x, y)) {
        x0 = int(x);
        y0 = int(y);
        p = s.data + size_t(y0) * s.step + size_t(x0) * 4;
    } else {
        if (!s.touches(x, y)) return _mm_setzero_ps();
        x0 = floorToInt(x);
        y0 = floorToInt(y);
        q[0] = s.pixel(x0, y0);
        q[1] = s.pixel(x0 + 1, y0);
        q[2] = s.pixel(x0, y0 + 1);
        q[3] = s.pixel(x0 + 1, y0 + 1);
        p = nullptr;
    }
    const __m128i t8 = p ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                         : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
    const __m128i b8 = p ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + s.step))
                         : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 2));
    // The left pixel lands in the low half and the right pixel in the high half, so one vertical
    // blend serves both columns.
    const __m256 top = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(t8));
    const __m256 bot = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b8));
    const __m256 v = _mm256_fmadd_ps(_mm256_sub_ps(bot, top), _mm256_set1_ps(float(y - y0)), top);
    const __m128 l = _mm256_castps256_ps128(v), r = _mm256_extractf128_ps(v, 1);
    return _mm_fmadd_ps(_mm_sub_ps(r, l), _mm_set1_ps(float(x - x0)), l);
}

// Two premultiplied RGBA pixels through the colour steps.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 colourAvx2(__m256 px, const ColorSteps& s, const StepVectors& v) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 a = _mm256_permute_ps(px, _MM_SHUFFLE(3, 3, 3, 3));
    // Where alpha is 0 the division gives infinity; the comparison mask turns it into 0, which
    // keeps NaN out of the product below.
    const __m256 inv = _mm256_and_ps(_mm256_div_ps(one, a), _mm256_cmp_ps(a, zero, _CMP_GT_OQ));
    __m256 c = _mm256_min_ps(_mm256_mul_ps(px, inv), one);
    if (s.tint) c = _mm256_mul_ps(c, v.tint);
    if (s.curve) {
        const __m256 x4 = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(c, zero), one), _mm256_set1_ps(4.0f));
        const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(x4), _mm256_set1_epi32(3));
        const __m256 t = _mm256_sub_ps(x4, _mm256_cvtepi32_ps(k));
        // The lookup uses the low two bits of each k as index, so k has to be within 0..3.
        const __m256 A = _mm256_permutevar_ps(v.A, k), B = _mm256_permutevar_ps(v.B, k);
        const __m256 C = _mm256_permutevar_ps(v.C, k), D = _mm256_permutevar_ps(v.D, k);
        c = _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, D, C), B), A);
    }
    if (s.wheels) c = _mm256_fmadd_ps(v.c1, c, v.c0);
    // The steps also ran over the alpha lanes; mask 0x88 picks lanes 3 and 7 from `a`, restoring
    // the original alpha.
    return _mm256_blend_ps(_mm256_mul_ps(c, a), a, 0x88);
}

__attribute__((target("avx2,fma"))) void rowAvx2(const Source& s, double x, double y, double dx, double dy,
                                                  float* out, int n, const ColorSteps* cs, const StepVectors& sv) {
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    int i = 0;
    for (; i + 1 < n; i += 2) {
        const __m128 p0 = sampleAvx2(s, x, y);
        const __m128 p1 = sampleAvx2(s, x + dx, y + dy);
        x += 2 * dx;
        y += 2 * dy;
        __m256 v = _mm256_set_m128(p1, p0);
        v = _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)), k);  // BGRA -> RGBA
        if (cs) v = colourAvx2(v, *cs, sv);
        _mm256_storeu_ps(out + 4 * i, v);
    }
    // An odd last pixel is stored as four floats only, since a full store would write past the end
    // of the run.
    if (i < n) {
        const __m128 p0 = sampleAvx2(s, x, y);
        __m256 v = _mm256_set_m128(_mm_setzero_ps(), p0);
        v = _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)), k);
        if (cs) v = colourAvx2(v, *cs, sv);
        _mm_storeu_ps(out + 4 * i, _mm256_castps256_ps128(v));
    }
}

#endif

}  // namespace

// `m` maps a destination column and row to source coordinates: {2, 0, 0, 0, 2, 0} makes pixel (3,
// 5) read source (6, 10), halving the picture. `dst` must already be allocated, and all of it is
// overwritten with premultiplied RGBA.
void resampleBgra(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps) {
    CV_Assert(bgra.type() == CV_8UC4 && dst.type() == CV_32FC4);
    const Source s{bgra.data, bgra.step, bgra.cols, bgra.rows};
    // Steps with nothing switched on count as none, which spares dividing by alpha and multiplying
    // back.
    if (steps && !steps->tint && !steps->curve && !steps->wheels) steps = nullptr;
    const int n = dst.cols;
#if MORVANE_RESAMPLE_X86
    const bool wide = cpuHasAvx2();
    StepVectors sv;
    if (wide && steps) vectorsOf(*steps, sv);
#endif
    // Tiles of a few rows by a few hundred columns, so that the source rows a
    // rotated tile reads stay in the cache while the tile is filled.
    constexpr int kTileRows = 16, kTileCols = 256;
    // The band count rounds up, so 40 rows make three bands, the last of 8 rows. Bands share no
    // rows, so threads write without locking.
    cv::parallel_for_(cv::Range(0, (dst.rows + kTileRows - 1) / kTileRows), [&](const cv::Range& bands) {
        for (int band = bands.start; band < bands.end; ++band) {
            const int j0 = band * kTileRows, j1 = std::min(dst.rows, j0 + kTileRows);
            for (int i0 = 0; i0 < n; i0 += kTileCols) {
                const int w = std::min(kTileCols, n - i0);
                for (int j = j0; j < j1; ++j) {
                    // Each tile row starts afresh from the matrix, so the rounding error of
                    // rowAvx2's running sums cannot build up beyond 256 columns.
                    const double x = m[0] * i0 + m[1] * j + m[2], y = m[3] * i0 + m[4] * j + m[5];
                    float* out = dst.ptr<float>(j) + 4 * i0;
#if MORVANE_RESAMPLE_X86
                    if (wide) {
                        rowAvx2(s, x, y, m[0], m[3], out, w, steps, sv);
                        continue;
                    }
#endif
                    rowScalar(s, x, y, m[0], m[3], out, w, steps);
                }
            }
        }
    }, std::max(1.0, dst.total() / 65536.0));
}

}  // namespace morvane::ops
