#pragma once
// Four-float vectors for the per-pixel loops: one premultiplied RGBA pixel
// per vector. SSE2 on x86-64, a plain array elsewhere.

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
    // Every lane set to the alpha (last) lane.
    F4 alpha() const { return {_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))}; }
    float a() const { return _mm_cvtss_f32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3))); }
};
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
    F4 alpha() const { return splat(v[3]); }
    float a() const { return v[3]; }
};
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

// Source-over of premultiplied top on bottom.
inline F4 over(F4 top, F4 bottom) { return top + bottom * (F4::splat(1.f) - top.alpha()); }

}  // namespace morvane::simd
