#pragma once
// Four-float vectors for the per-pixel loops: one premultiplied RGBA pixel
// per vector. SSE2 on x86-64, a plain array elsewhere.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvane::simd {

#if defined(__SSE2__)
struct F4 {
    __m128 v;
    static F4 load(const float* p) { return {_mm_loadu_ps(p)}; }
    static F4 splat(float x) { return {_mm_set1_ps(x)}; }
    static F4 set(float r, float g, float b, float a) { return {_mm_setr_ps(r, g, b, a)}; }
    static F4 zero() { return {_mm_setzero_ps()}; }
    void store(float* p) const { _mm_storeu_ps(p, v); }
    // A store that bypasses the caches, for whole-frame outputs that are far
    // larger than them; call simd::fence() when the loop is done.
    void stream(float* p) const {
        if ((reinterpret_cast<uintptr_t>(p) & 15) == 0)
            _mm_stream_ps(p, v);
        else
            _mm_storeu_ps(p, v);
    }
    // Every lane set to the alpha (last) lane.
    F4 alpha() const { return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))}; }
    float a() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
};
inline void fence() { _mm_sfence(); }
inline F4 operator+(F4 x, F4 y) { return {_mm_add_ps(x.v, y.v)}; }
inline F4 operator-(F4 x, F4 y) { return {_mm_sub_ps(x.v, y.v)}; }
inline F4 operator*(F4 x, F4 y) { return {_mm_mul_ps(x.v, y.v)}; }
inline F4 min(F4 x, F4 y) { return {_mm_min_ps(x.v, y.v)}; }
inline F4 max(F4 x, F4 y) { return {_mm_max_ps(x.v, y.v)}; }
#else
struct F4 {
    float v[4];
    static F4 load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
    static F4 splat(float x) { return {{x, x, x, x}}; }
    static F4 set(float r, float g, float b, float a) { return {{r, g, b, a}}; }
    static F4 zero() { return {{0, 0, 0, 0}}; }
    void store(float* p) const { p[0] = v[0]; p[1] = v[1]; p[2] = v[2]; p[3] = v[3]; }
    void stream(float* p) const { store(p); }
    F4 alpha() const { return splat(v[3]); }
    float a() const { return v[3]; }
};
inline void fence() {}
inline F4 operator+(F4 x, F4 y) { return {{x.v[0] + y.v[0], x.v[1] + y.v[1], x.v[2] + y.v[2], x.v[3] + y.v[3]}}; }
inline F4 operator-(F4 x, F4 y) { return {{x.v[0] - y.v[0], x.v[1] - y.v[1], x.v[2] - y.v[2], x.v[3] - y.v[3]}}; }
inline F4 operator*(F4 x, F4 y) { return {{x.v[0] * y.v[0], x.v[1] * y.v[1], x.v[2] * y.v[2], x.v[3] * y.v[3]}}; }
inline F4 min(F4 x, F4 y) {
    return {{x.v[0] < y.v[0] ? x.v[0] : y.v[0], x.v[1] < y.v[1] ? x.v[1] : y.v[1],
             x.v[2] < y.v[2] ? x.v[2] : y.v[2], x.v[3] < y.v[3] ? x.v[3] : y.v[3]}};
}
inline F4 max(F4 x, F4 y) {
    return {{x.v[0] > y.v[0] ? x.v[0] : y.v[0], x.v[1] > y.v[1] ? x.v[1] : y.v[1],
             x.v[2] > y.v[2] ? x.v[2] : y.v[2], x.v[3] > y.v[3] ? x.v[3] : y.v[3]}};
}
#endif

#if defined(__SSE2__)
// Colour lanes times f, alpha kept.
inline F4 scaleRgb(F4 p, float f) {
    const __m128 rgbMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 oneA = _mm_setr_ps(0, 0, 0, 1);
    const __m128 k = _mm_or_ps(_mm_and_ps(_mm_set1_ps(f), rgbMask), oneA);
    return {_mm_mul_ps(p.v, k)};
}
// Colour lanes plus d, alpha kept.
inline F4 addRgb(F4 p, float d) {
    const __m128 rgbMask = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    return {_mm_add_ps(p.v, _mm_and_ps(_mm_set1_ps(d), rgbMask))};
}
// Four consecutive pixels with d[i] added to the colour lanes of pixel i,
// alpha kept; streamed to out.
inline void addRgb4Stream(const float* px, F4 d, float* out) {
    const __m128 m = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 d0 = _mm_and_ps(_mm_shuffle_ps(d.v, d.v, _MM_SHUFFLE(0, 0, 0, 0)), m);
    const __m128 d1 = _mm_and_ps(_mm_shuffle_ps(d.v, d.v, _MM_SHUFFLE(1, 1, 1, 1)), m);
    const __m128 d2 = _mm_and_ps(_mm_shuffle_ps(d.v, d.v, _MM_SHUFFLE(2, 2, 2, 2)), m);
    const __m128 d3 = _mm_and_ps(_mm_shuffle_ps(d.v, d.v, _MM_SHUFFLE(3, 3, 3, 3)), m);
    F4{_mm_add_ps(_mm_loadu_ps(px), d0)}.stream(out);
    F4{_mm_add_ps(_mm_loadu_ps(px + 4), d1)}.stream(out + 4);
    F4{_mm_add_ps(_mm_loadu_ps(px + 8), d2)}.stream(out + 8);
    F4{_mm_add_ps(_mm_loadu_ps(px + 12), d3)}.stream(out + 12);
}
// wr r + wg g + wb b of four consecutive pixels, into out[0..3].
inline void weightedRgb4(const float* px, float wr, float wg, float wb, float* out) {
    __m128 a = _mm_loadu_ps(px), b = _mm_loadu_ps(px + 4), c = _mm_loadu_ps(px + 8), d = _mm_loadu_ps(px + 12);
    _MM_TRANSPOSE4_PS(a, b, c, d);  // a = reds, b = greens, c = blues
    const __m128 y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(wr)), _mm_mul_ps(b, _mm_set1_ps(wg))),
                                _mm_mul_ps(c, _mm_set1_ps(wb)));
    _mm_storeu_ps(out, y);
}
#else
inline F4 scaleRgb(F4 p, float f) { return p * F4::set(f, f, f, 1.f); }
inline F4 addRgb(F4 p, float d) { return p + F4::set(d, d, d, 0.f); }
inline void weightedRgb4(const float* px, float wr, float wg, float wb, float* out) {
    for (int i = 0; i < 4; ++i) out[i] = wr * px[4 * i] + wg * px[4 * i + 1] + wb * px[4 * i + 2];
}
inline void addRgb4Stream(const float* px, F4 d, float* out) {
    for (int i = 0; i < 4; ++i) addRgb(F4::load(px + 4 * i), d.v[i]).store(out + 4 * i);
}
#endif

// Every lane set to the red, green or blue lane.
#if defined(__SSE2__)
inline F4 splatR(F4 p) { return {_mm_shuffle_ps(p.v, p.v, _MM_SHUFFLE(0, 0, 0, 0))}; }
inline F4 splatG(F4 p) { return {_mm_shuffle_ps(p.v, p.v, _MM_SHUFFLE(1, 1, 1, 1))}; }
inline F4 splatB(F4 p) { return {_mm_shuffle_ps(p.v, p.v, _MM_SHUFFLE(2, 2, 2, 2))}; }
#else
inline F4 splatR(F4 p) { return F4::splat(p.v[0]); }
inline F4 splatG(F4 p) { return F4::splat(p.v[1]); }
inline F4 splatB(F4 p) { return F4::splat(p.v[2]); }
#endif

// Source-over of premultiplied top on bottom.
inline F4 over(F4 top, F4 bottom) { return top + bottom * (F4::splat(1.f) - top.alpha()); }

}  // namespace morvane::simd
