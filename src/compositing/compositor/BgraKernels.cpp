// The conversions between 8-bit BGRA frames and the float working space:
// bilinear resampling of source frames straight into float pixels, with the
// clip's tint and grading applied on the way (one pass over the covered part
// of the canvas instead of a warp into an 8-bit copy followed by a
// conversion pass), and the finished canvas back to opaque BGRA bytes.

#include "compositing/compositor/ImageOps.h"

#include "compositing/effects/Simd.h"
#include "platform/media/ThreadLoops.h"

#include <opencv2/core/utility.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MORVANE_RESAMPLE_X86 1
#endif

namespace morvane::ops {

float ColorSteps::apply(int ch, float v) const {
    if (tint) v *= tintK[ch];
    if (curve) {
        const float x = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;
        const float x4 = x * 4;
        const int k = std::min(3, int(x4));
        const float t = x4 - float(k);
        v = A[k] + t * (B[k] + t * (C[k] + t * D[k]));
    }
    if (wheels) v = c0[ch] + c1[ch] * v;
    return v;
}

namespace {

struct Source {
    const uint8_t* data;
    size_t step;
    int cols, rows;

    uint32_t pixel(int x, int y) const {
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

std::atomic<bool> g_wideAllowed{true};

bool cpuHasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes && g_wideAllowed.load(std::memory_order_relaxed);
}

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

// Bilinear mix of two rows of two neighbours (8 bytes each: left, right).
__attribute__((target("avx2,fma"), always_inline)) inline __m128 mixAvx2(__m128i top8, __m128i bottom8, __m128 f) {
    const __m256 top = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(top8));
    const __m256 bot = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bottom8));
    const __m256 fy = _mm256_broadcastss_ps(_mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
    const __m256 v = _mm256_fmadd_ps(_mm256_sub_ps(bot, top), fy, top);
    const __m128 l = _mm256_castps256_ps128(v), r = _mm256_extractf128_ps(v, 1);
    return _mm_fmadd_ps(_mm_sub_ps(r, l), _mm_shuffle_ps(f, f, _MM_SHUFFLE(0, 0, 0, 0)), l);
}

// BGRA 0..255 of one sample, neighbours outside the picture transparent.
// `xmax` and `ymax` are cols - 1 and rows - 1.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 sampleAvx2(const Source& s, double xmax, double ymax,
                                                                           double x, double y) {
    // floor() without int-to-double conversions (their false dependencies
    // serialise the loop).
    const __m128d xy = _mm_set_pd(y, x);
    const __m128d fl = _mm_round_pd(xy, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m128 f = _mm_cvtpd_ps(_mm_sub_pd(xy, fl));  // fx, fy
    const __m128i i = _mm_cvttpd_epi32(fl);
    const int x0 = _mm_cvtsi128_si32(i), y0 = _mm_extract_epi32(i, 1);
    if (x >= 0 && y >= 0 && x < xmax && y < ymax) {
        const uint8_t* p = s.data + size_t(y0) * s.step + size_t(x0) * 4;
        return mixAvx2(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + s.step)), f);
    }
    if (!s.touches(x, y)) return _mm_setzero_ps();
    const __m128i top = _mm_set_epi32(0, 0, int(s.pixel(x0 + 1, y0)), int(s.pixel(x0, y0)));
    const __m128i bottom = _mm_set_epi32(0, 0, int(s.pixel(x0 + 1, y0 + 1)), int(s.pixel(x0, y0 + 1)));
    return mixAvx2(top, bottom, f);
}

// Two premultiplied RGBA pixels through the colour steps.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 colourAvx2(__m256 px, const ColorSteps& s, const StepVectors& v) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 a = _mm256_permute_ps(px, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 inv = _mm256_and_ps(_mm256_div_ps(one, a), _mm256_cmp_ps(a, zero, _CMP_GT_OQ));
    __m256 c = _mm256_min_ps(_mm256_mul_ps(px, inv), one);
    if (s.tint) c = _mm256_mul_ps(c, v.tint);
    if (s.curve) {
        const __m256 x4 = _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(c, zero), one), _mm256_set1_ps(4.0f));
        const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(x4), _mm256_set1_epi32(3));
        const __m256 t = _mm256_sub_ps(x4, _mm256_cvtepi32_ps(k));
        const __m256 A = _mm256_permutevar_ps(v.A, k), B = _mm256_permutevar_ps(v.B, k);
        const __m256 C = _mm256_permutevar_ps(v.C, k), D = _mm256_permutevar_ps(v.D, k);
        c = _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, D, C), B), A);
    }
    if (s.wheels) c = _mm256_fmadd_ps(v.c1, c, v.c0);
    return _mm256_blend_ps(_mm256_mul_ps(c, a), a, 0x88);
}

// Pixels i .. i + count - 1 of a row, one or two at a time (any sample,
// including those at and beyond the picture's edge).
__attribute__((target("avx2,fma"), always_inline)) inline void pairsAvx2(const Source& s, double xmax, double ymax,
                                                                        double x, double y, double dx, double dy,
                                                                        float* out, int count, const ColorSteps* cs,
                                                                        const StepVectors& sv) {
    const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
    int i = 0;
    for (; i + 1 < count; i += 2) {
        const __m128 p0 = sampleAvx2(s, xmax, ymax, x + i * dx, y + i * dy);
        const __m128 p1 = sampleAvx2(s, xmax, ymax, x + (i + 1) * dx, y + (i + 1) * dy);
        __m256 v = _mm256_set_m128(p1, p0);
        v = _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)), k);  // BGRA -> RGBA
        if (cs) v = colourAvx2(v, *cs, sv);
        _mm256_storeu_ps(out + 4 * i, v);
    }
    if (i < count) {
        const __m128 p0 = sampleAvx2(s, xmax, ymax, x + i * dx, y + i * dy);
        __m256 v = _mm256_set_m128(_mm_setzero_ps(), p0);
        v = _mm256_mul_ps(_mm256_permute_ps(v, _MM_SHUFFLE(3, 0, 1, 2)), k);
        if (cs) v = colourAvx2(v, *cs, sv);
        _mm_storeu_ps(out + 4 * i, _mm256_castps256_ps128(v));
    }
}

// The colour steps of one channel as vectors, read once per row.
struct ChannelVectors {
    __m256 k, c0, c1;
};

// One channel of eight unpremultiplied values through the colour steps.
template <bool Tint, bool Curve, bool Wheels>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 channelSteps(__m256 c, const ChannelVectors& v,
                                                                             const __m256* curve) {
    if constexpr (Tint) c = _mm256_mul_ps(c, v.k);
    if constexpr (Curve) {
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        // Without a tint the value is already in 0 .. 1 (a bilinear mix of
        // bytes times 1 / 255, 255 / 255 rounding to exactly 1, or that over
        // its alpha capped at 1), and the clamp would change nothing.
        const __m256 x4 = Tint ? _mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(c, zero), one), _mm256_set1_ps(4.0f))
                               : _mm256_mul_ps(c, _mm256_set1_ps(4.0f));
        const __m256i k = _mm256_min_epi32(_mm256_cvttps_epi32(x4), _mm256_set1_epi32(3));
        const __m256 t = _mm256_sub_ps(x4, _mm256_cvtepi32_ps(k));
        const __m256 A = _mm256_permutevar8x32_ps(curve[0], k), B = _mm256_permutevar8x32_ps(curve[1], k);
        const __m256 C = _mm256_permutevar8x32_ps(curve[2], k), D = _mm256_permutevar8x32_ps(curve[3], k);
        c = _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, _mm256_fmadd_ps(t, D, C), B), A);
    }
    if constexpr (Wheels) c = _mm256_fmadd_ps(v.c1, c, v.c0);
    return c;
}

// One channel of eight bilinear samples: the byte at `shift` of each
// neighbour, first down (fy), then across (fx).
__attribute__((target("avx2,fma"), always_inline)) inline __m256 mix4(__m256 a, __m256 b, __m256 c, __m256 d,
                                                                     __m256 fx, __m256 fy) {
    const __m256 l = _mm256_fmadd_ps(_mm256_sub_ps(c, a), fy, a);
    const __m256 r = _mm256_fmadd_ps(_mm256_sub_ps(d, b), fy, b);
    return _mm256_fmadd_ps(_mm256_sub_ps(r, l), fx, l);
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 bilinear(__m256i p00, __m256i p01, __m256i p10,
                                                                         __m256i p11, int shift, __m256 fx, __m256 fy) {
    if (shift == 24) {
        // The top byte needs no mask.
        return mix4(_mm256_cvtepi32_ps(_mm256_srli_epi32(p00, 24)), _mm256_cvtepi32_ps(_mm256_srli_epi32(p01, 24)),
                    _mm256_cvtepi32_ps(_mm256_srli_epi32(p10, 24)), _mm256_cvtepi32_ps(_mm256_srli_epi32(p11, 24)),
                    fx, fy);
    }
    // The byte moved to the bottom of its lane and the rest cleared, in one
    // shuffle.
    const char b = char(shift / 8);
    const __m256i pick = _mm256_setr_epi8(b, -1, -1, -1, char(b + 4), -1, -1, -1, char(b + 8), -1, -1, -1, char(b + 12),
                                          -1, -1, -1, b, -1, -1, -1, char(b + 4), -1, -1, -1, char(b + 8), -1, -1, -1,
                                          char(b + 12), -1, -1, -1);
    return mix4(_mm256_cvtepi32_ps(_mm256_shuffle_epi8(p00, pick)), _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p01, pick)),
                _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p10, pick)), _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p11, pick)),
                fx, fy);
}

// The colour steps that run are template arguments, so that the loop holds
// no tests of them.
template <bool Tint, bool Curve, bool Wheels>
__attribute__((target("avx2,fma"))) void rowAvx2(const Source& s, double x, double y, double dx, double dy,
                                                  float* out, int n, const ColorSteps* cs, const StepVectors& sv,
                                                  double aheadX, double aheadY) {
    constexpr bool graded = Tint || Curve || Wheels;
    const double xmax = s.cols - 1, ymax = s.rows - 1;
    // Eight samples at a time while all eight read inside the picture; the
    // rest one by one.
    const bool eights = s.step % 4 == 0 && s.step / 4 * size_t(s.rows) < size_t(1) << 31;
    const __m256 lane = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 offX = _mm256_mul_ps(lane, _mm256_set1_ps(float(dx)));
    const __m256 offY = _mm256_mul_ps(lane, _mm256_set1_ps(float(dy)));
    const __m256 limX = _mm256_set1_ps(float(xmax)), limY = _mm256_set1_ps(float(ymax));
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k255 = _mm256_set1_ps(1.0f / 255.0f);
    const __m256i stride = _mm256_set1_epi32(int(s.step / 4));
    const __m256i opaqueBits = _mm256_set1_epi32(int(0xff000000u));
    const __m256 v255 = _mm256_set1_ps(255.0f);
    const __m256 opaqueA = _mm256_mul_ps(mix4(v255, v255, v255, v255, zero, zero), k255);
    const int* base0 = reinterpret_cast<const int*>(s.data);
    const int* base1 = reinterpret_cast<const int*>(s.data + s.step);
    __m256 curve[4] = {zero, zero, zero, zero};
    if (cs && cs->curve) {
        curve[0] = _mm256_setr_ps(cs->A[0], cs->A[1], cs->A[2], cs->A[3], cs->A[3], cs->A[3], cs->A[3], cs->A[3]);
        curve[1] = _mm256_setr_ps(cs->B[0], cs->B[1], cs->B[2], cs->B[3], cs->B[3], cs->B[3], cs->B[3], cs->B[3]);
        curve[2] = _mm256_setr_ps(cs->C[0], cs->C[1], cs->C[2], cs->C[3], cs->C[3], cs->C[3], cs->C[3], cs->C[3]);
        curve[3] = _mm256_setr_ps(cs->D[0], cs->D[1], cs->D[2], cs->D[3], cs->D[3], cs->D[3], cs->D[3], cs->D[3]);
    }
    ChannelVectors ch[3];
    for (int c = 0; c < 3; ++c) {
        ch[c].k = _mm256_set1_ps(cs ? cs->tintK[c] : 1.0f);
        ch[c].c0 = _mm256_set1_ps(cs ? cs->c0[c] : 0.0f);
        ch[c].c1 = _mm256_set1_ps(cs ? cs->c1[c] : 1.0f);
    }
    // Up to kChunk samples at a time in three passes: the addresses and the
    // loads of each sample's four neighbours, the bilinear mixes into planes
    // of R, G, B and A, then the colour steps and the interleaving. Each pass
    // has a short chain of dependent steps per eight samples, so that many
    // groups of eight are in flight at once (one pass doing everything is
    // bound by the length of that chain).
    constexpr int kChunk = 512;
    alignas(32) float planes[4][kChunk];
    alignas(32) __m256i quads[4 * kChunk / 8];  // p00, p01, p10, p11 per group
    uint64_t sampled[kChunk / 8 / 64];           // groups the first pass took
    int i = 0;
    while (eights && i + 8 <= n) {
        const int c0 = i, c1 = std::min(n - (n - i) % 8, i + kChunk);
        std::memset(sampled, 0, sizeof sampled);
        for (; i < c1; i += 8) {
            const double bx = x + i * dx, by = y + i * dy;
            if ((i & 31) == 0) {
                // The source lines a later row will read for these 32
                // pixels, asked for now.
                const double px = bx + aheadX, py = by + aheadY;
                if (px >= 0 && py >= 0 && px < xmax && py < ymax) {
                    const char* a = reinterpret_cast<const char*>(s.data + size_t(py) * s.step + size_t(px) * 4);
                    _mm_prefetch(a, _MM_HINT_T0);
                    _mm_prefetch(a + 64, _MM_HINT_T0);
                    _mm_prefetch(a + s.step, _MM_HINT_T0);
                    _mm_prefetch(a + s.step + 64, _MM_HINT_T0);
                }
            }
            const __m256 xv = _mm256_add_ps(_mm256_set1_ps(float(bx)), offX);
            const __m256 yv = _mm256_add_ps(_mm256_set1_ps(float(by)), offY);
            const __m256 inside =
                _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(xv, zero, _CMP_GE_OQ), _mm256_cmp_ps(xv, limX, _CMP_LT_OQ)),
                              _mm256_and_ps(_mm256_cmp_ps(yv, zero, _CMP_GE_OQ), _mm256_cmp_ps(yv, limY, _CMP_LT_OQ)));
            if (_mm256_movemask_ps(inside) != 0xff) {
                pairsAvx2(s, xmax, ymax, bx, by, dx, dy, out + 4 * i, 8, cs, sv);
                continue;
            }
            const int k = i - c0;
            sampled[k / 512] |= uint64_t(1) << (k / 8 % 64);
            const __m256 flx = _mm256_round_ps(xv, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            const __m256 fly = _mm256_round_ps(yv, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
            _mm256_store_ps(planes[0] + k, _mm256_sub_ps(xv, flx));  // fx and fy until the mixes
            _mm256_store_ps(planes[1] + k, _mm256_sub_ps(yv, fly));
            const __m256i idx =
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvttps_epi32(fly), stride), _mm256_cvttps_epi32(flx));
            // Each sample's two neighbours in a row are adjacent: one 8-byte
            // load per row and sample, sorted into the four neighbour vectors.
            alignas(32) int at[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(at), idx);
#define MORVANE_PAIRS(b, k0, k1)                                                                                     \
    _mm_castpd_ps(_mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>((b) + at[k0]))), \
                               reinterpret_cast<const double*>((b) + at[k1])))
            const __m256 t01 = _mm256_set_m128(MORVANE_PAIRS(base0, 4, 5), MORVANE_PAIRS(base0, 0, 1));
            const __m256 t23 = _mm256_set_m128(MORVANE_PAIRS(base0, 6, 7), MORVANE_PAIRS(base0, 2, 3));
            const __m256 b01 = _mm256_set_m128(MORVANE_PAIRS(base1, 4, 5), MORVANE_PAIRS(base1, 0, 1));
            const __m256 b23 = _mm256_set_m128(MORVANE_PAIRS(base1, 6, 7), MORVANE_PAIRS(base1, 2, 3));
#undef MORVANE_PAIRS
            __m256i* q = quads + k / 2;
            _mm256_store_si256(q, _mm256_castps_si256(_mm256_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0))));
            _mm256_store_si256(q + 1, _mm256_castps_si256(_mm256_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1))));
            _mm256_store_si256(q + 2, _mm256_castps_si256(_mm256_shuffle_ps(b01, b23, _MM_SHUFFLE(2, 0, 2, 0))));
            _mm256_store_si256(q + 3, _mm256_castps_si256(_mm256_shuffle_ps(b01, b23, _MM_SHUFFLE(3, 1, 3, 1))));
        }
        const auto took = [&](int k) { return (sampled[k / 512] >> (k / 8 % 64) & 1) != 0; };
        for (int k = 0; k < i - c0; k += 8) {
            if (!took(k)) continue;
            const __m256i* q = quads + k / 2;
            const __m256i p00 = _mm256_load_si256(q), p01 = _mm256_load_si256(q + 1);
            const __m256i p10 = _mm256_load_si256(q + 2), p11 = _mm256_load_si256(q + 3);
            const __m256 fx = _mm256_load_ps(planes[0] + k), fy = _mm256_load_ps(planes[1] + k);
            _mm256_store_ps(planes[0] + k, _mm256_mul_ps(bilinear(p00, p01, p10, p11, 16, fx, fy), k255));
            _mm256_store_ps(planes[1] + k, _mm256_mul_ps(bilinear(p00, p01, p10, p11, 8, fx, fy), k255));
            _mm256_store_ps(planes[2] + k, _mm256_mul_ps(bilinear(p00, p01, p10, p11, 0, fx, fy), k255));
            // Four opaque neighbours per sample (the usual case) mix to the
            // same alpha as the arithmetic below gives for 255 everywhere.
            const __m256i all = _mm256_and_si256(_mm256_and_si256(p00, p01), _mm256_and_si256(p10, p11));
            _mm256_store_ps(planes[3] + k, _mm256_testc_si256(all, opaqueBits)
                                               ? opaqueA
                                               : _mm256_mul_ps(bilinear(p00, p01, p10, p11, 24, fx, fy), k255));
        }
        for (int k = 0; k < i - c0; k += 8) {
            if (!took(k)) continue;
            __m256 R = _mm256_load_ps(planes[0] + k), G = _mm256_load_ps(planes[1] + k);
            __m256 B = _mm256_load_ps(planes[2] + k);
            const __m256 A = _mm256_load_ps(planes[3] + k);
            if constexpr (graded) {
                if (_mm256_movemask_ps(_mm256_cmp_ps(A, one, _CMP_EQ_OQ)) == 0xff) {
                    // Opaque: the colour is already unpremultiplied.
                    R = channelSteps<Tint, Curve, Wheels>(R, ch[0], curve);
                    G = channelSteps<Tint, Curve, Wheels>(G, ch[1], curve);
                    B = channelSteps<Tint, Curve, Wheels>(B, ch[2], curve);
                } else {
                    const __m256 inv = _mm256_and_ps(_mm256_div_ps(one, A), _mm256_cmp_ps(A, zero, _CMP_GT_OQ));
                    R = _mm256_mul_ps(channelSteps<Tint, Curve, Wheels>(_mm256_min_ps(_mm256_mul_ps(R, inv), one), ch[0], curve), A);
                    G = _mm256_mul_ps(channelSteps<Tint, Curve, Wheels>(_mm256_min_ps(_mm256_mul_ps(G, inv), one), ch[1], curve), A);
                    B = _mm256_mul_ps(channelSteps<Tint, Curve, Wheels>(_mm256_min_ps(_mm256_mul_ps(B, inv), one), ch[2], curve), A);
                }
            }
            // Eight R, G, B, A vectors to eight interleaved pixels.
            const __m256 t0 = _mm256_unpacklo_ps(R, G), t1 = _mm256_unpackhi_ps(R, G);
            const __m256 t2 = _mm256_unpacklo_ps(B, A), t3 = _mm256_unpackhi_ps(B, A);
            const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
            const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
            float* o = out + 4 * (c0 + k);
            _mm256_storeu_ps(o, _mm256_permute2f128_ps(u0, u1, 0x20));
            _mm256_storeu_ps(o + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
            _mm256_storeu_ps(o + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
            _mm256_storeu_ps(o + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
        }
    }
    if (i < n) pairsAvx2(s, xmax, ymax, x + i * dx, y + i * dy, dx, dy, out + 4 * i, n - i, cs, sv);
}

using RowFn = void (*)(const Source&, double, double, double, double, float*, int, const ColorSteps*,
                       const StepVectors&, double, double);

RowFn rowAvx2For(const ColorSteps* cs) {
    static constexpr RowFn forms[8] = {rowAvx2<false, false, false>, rowAvx2<false, false, true>,
                                       rowAvx2<false, true, false>,  rowAvx2<false, true, true>,
                                       rowAvx2<true, false, false>,  rowAvx2<true, false, true>,
                                       rowAvx2<true, true, false>,   rowAvx2<true, true, true>};
    if (!cs) return forms[0];
    return forms[(cs->tint ? 4 : 0) + (cs->curve ? 2 : 0) + (cs->wheels ? 1 : 0)];
}

#endif

}  // namespace

namespace {

// n pixels from the cache-resident run `src` to the frame buffer, past the
// caches (the frame is far larger than they are, and a plain store would
// first read each line it fills).
#if MORVANE_RESAMPLE_X86
__attribute__((target("avx2"))) void streamOutAvx2(const float* src, float* dst, int n) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        _mm256_stream_ps(dst + 4 * i, _mm256_load_ps(src + 4 * i));
        _mm256_stream_ps(dst + 4 * i + 8, _mm256_load_ps(src + 4 * i + 8));
    }
    for (; i < n; ++i) _mm_stream_ps(dst + 4 * i, _mm_load_ps(src + 4 * i));
}
#endif

void streamOut(const float* src, float* dst, int n) {
    if ((reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        std::memcpy(dst, src, size_t(n) * 16);
        return;
    }
#if MORVANE_RESAMPLE_X86
    if ((reinterpret_cast<uintptr_t>(dst) & 31) == 0 && cpuHasAvx2()) {
        streamOutAvx2(src, dst, n);
        return;
    }
#endif
#if defined(__SSE2__)
    for (int i = 0; i < n; ++i) _mm_stream_ps(dst + 4 * i, _mm_load_ps(src + 4 * i));
#else
    std::memcpy(dst, src, size_t(n) * 16);
#endif
}

}  // namespace

namespace {

// The resampling pass; each finished run goes to its place in `dst` through
// `put(run, place, n)`.
template <class Put>
void resampleRuns(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps,
                  const PixelRowFn* rows, const Put& put) {
    CV_Assert(bgra.type() == CV_8UC4 && dst.type() == CV_32FC4);
    const Source s{bgra.data, bgra.step, bgra.cols, bgra.rows};
    if (steps && !steps->tint && !steps->curve && !steps->wheels) steps = nullptr;
    if (rows && !*rows) rows = nullptr;
    const int n = dst.cols;
#if MORVANE_RESAMPLE_X86
    const bool wide = cpuHasAvx2();
    StepVectors sv;
    if (wide && steps) vectorsOf(*steps, sv);
    const RowFn row = rowAvx2For(steps);
#endif
    // Tiles of a few rows by a few hundred columns, so that the source rows a
    // rotated tile reads stay in the cache while the tile is filled.
    constexpr int kTileRows = 16, kTileCols = 512;
    // Rows ahead whose source lines are prefetched.
    constexpr double kAhead = 2;
    auto bandsOf = [&](const cv::Range& bands) {
        // Each run of a row is made here, filtered while it is in the cache
        // and then streamed to its place.
        alignas(32) float run[4 * kTileCols];
        for (int band = bands.start; band < bands.end; ++band) {
            const int j0 = band * kTileRows, j1 = std::min(dst.rows, j0 + kTileRows);
            for (int i0 = 0; i0 < n; i0 += kTileCols) {
                const int w = std::min(kTileCols, n - i0);
                for (int j = j0; j < j1; ++j) {
                    const double x = m[0] * i0 + m[1] * j + m[2], y = m[3] * i0 + m[4] * j + m[5];
                    float* out = dst.ptr<float>(j) + 4 * i0;
#if MORVANE_RESAMPLE_X86
                    if (wide) row(s, x, y, m[0], m[3], run, w, steps, sv, kAhead * m[1], kAhead * m[4]);
                    else
#endif
                        rowScalar(s, x, y, m[0], m[3], run, w, steps);
                    if (rows) (*rows)(run, run, w, i0, j);
                    put(run, out, w);
                }
            }
        }
#if defined(__SSE2__)
        _mm_sfence();
#endif
    };
    const cv::Range all(0, (dst.rows + kTileRows - 1) / kTileRows);
    if (media::loopsStayOnThisThread()) bandsOf(all);
    else cv::parallel_for_(all, bandsOf, std::max(1.0, dst.total() / 65536.0));
}

}  // namespace

void resampleBgra(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps,
                  const PixelRowFn* rows) {
    resampleRuns(bgra, m, dst, steps, rows, [](const float* run, float* out, int n) { streamOut(run, out, n); });
}

void resampleBgraOver(const cv::Mat& bgra, const double m[6], cv::Mat& dst, const ColorSteps* steps,
                      const PixelRowFn* rows, float fade) {
    resampleRuns(bgra, m, dst, steps, rows, [fade](const float* run, float* out, int n) { overRow(run, out, n, fade); });
}

#if MORVANE_RESAMPLE_X86
namespace {
__attribute__((target("avx2,fma"))) void toBgra8Avx2(const float* p, uint8_t* d, int n) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), k = _mm256_set1_ps(255.0f);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i swap = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1, 0, 3, 6, 5, 4, 7,
                                          10, 9, 8, 11, 14, 13, 12, 15);
    const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
    int i = 0;
    for (; i + 8 <= n; i += 8, p += 32, d += 32) {
#define MORVANE_TO_INT(o) _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_min_ps(_mm256_max_ps(_mm256_loadu_ps(p + (o)), zero), one), k))
        const __m256i q0 = MORVANE_TO_INT(0), q1 = MORVANE_TO_INT(8), q2 = MORVANE_TO_INT(16), q3 = MORVANE_TO_INT(24);
#undef MORVANE_TO_INT
        // [0 2 | 1 3] and [4 6 | 5 7] as 16 bits, then [0 2 4 6 | 1 3 5 7] as bytes.
        const __m256i w = _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
        const __m256i rgba = _mm256_permutevar8x32_epi32(w, order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(_mm256_shuffle_epi8(rgba, swap), opaque));
    }
    for (; i < n; ++i, p += 4, d += 4) {
        for (int c = 0; c < 3; ++c) {
            const float v = p[2 - c];
            d[c] = uint8_t(std::nearbyint((v > 0 ? (v < 1 ? v : 1.0f) : 0.0f) * 255.0f));
        }
        d[3] = 255;
    }
}
}  // namespace
#endif

#if MORVANE_RESAMPLE_X86
namespace {
__attribute__((target("avx2,fma"))) void overRowAvx2(const float* t, float* d, int n, float fade) {
    const __m256 one = _mm256_set1_ps(1.0f), k = _mm256_set1_ps(fade);
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        __m256 top = _mm256_loadu_ps(t + 4 * i);
        if (fade != 1) top = _mm256_mul_ps(top, k);
        const __m256 a = _mm256_permute_ps(top, _MM_SHUFFLE(3, 3, 3, 3));
        _mm256_storeu_ps(d + 4 * i, _mm256_add_ps(top, _mm256_mul_ps(_mm256_loadu_ps(d + 4 * i), _mm256_sub_ps(one, a))));
    }
    if (i < n) {
        __m128 top = _mm_loadu_ps(t + 4 * i);
        if (fade != 1) top = _mm_mul_ps(top, _mm256_castps256_ps128(k));
        const __m128 a = _mm_permute_ps(top, _MM_SHUFFLE(3, 3, 3, 3));
        _mm_storeu_ps(d + 4 * i, _mm_add_ps(top, _mm_mul_ps(_mm_loadu_ps(d + 4 * i), _mm_sub_ps(_mm256_castps256_ps128(one), a))));
    }
}
}  // namespace
#endif

void overRow(const float* top, float* dst, int n, float fade) {
#if MORVANE_RESAMPLE_X86
    if (cpuHasAvx2()) {
        overRowAvx2(top, dst, n, fade);
        return;
    }
#endif
    const simd::F4 k = simd::F4::splat(fade);
    for (int i = 0; i < n; ++i, top += 4, dst += 4) {
        const simd::F4 t = fade == 1 ? simd::F4::load(top) : simd::F4::load(top) * k;
        simd::over(t, simd::F4::load(dst)).store(dst);
    }
}

void allowWideKernels(bool allowed) {
#if MORVANE_RESAMPLE_X86
    g_wideAllowed.store(allowed);
#else
    (void)allowed;
#endif
}

bool bgra8RowWide(const float* rgba, uint8_t* bgra, int n) {
#if MORVANE_RESAMPLE_X86
    if (cpuHasAvx2()) {
        toBgra8Avx2(rgba, bgra, n);
        return true;
    }
#endif
    (void)rgba;
    (void)bgra;
    (void)n;
    return false;
}

}  // namespace morvane::ops
