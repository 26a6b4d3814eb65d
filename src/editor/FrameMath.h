#pragma once
// Integer frame arithmetic for the editing core.
//
// Frames, durations and offsets are 64-bit signed integers. Tools hand us
// numbers straight out of JSON, so every conversion from floating point and
// every sum of two caller-supplied frame values goes through these helpers:
// a NaN never becomes a frame, and nothing wraps around on overflow.

#include <cmath>
#include <cstdint>
#include <limits>

namespace morvane::frames {

inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Nearest whole number, halves away from zero (2.5 -> 3, -2.5 -> -3).
// NaN gives `nanValue`; values beyond the 64-bit range saturate.
inline int64_t roundHalfAway(double v, int64_t nanValue = 0) {
    if (std::isnan(v)) return nanValue;
    // 2^63 is exactly representable; everything at or above it overflows.
    constexpr double kLimit = 9223372036854775808.0;
    if (v >= kLimit) return kMax;
    if (v <= -kLimit) return kMin;
    const double r = std::round(v);  // std::round rounds halves away from zero
    if (r >= kLimit) return kMax;
    if (r <= -kLimit) return kMin;
    return static_cast<int64_t>(r);
}

// Integer value of v (cut toward zero); NaN gives 0, out-of-range values saturate.
inline int64_t truncate(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kLimit = 9223372036854775808.0;
    if (v >= kLimit) return kMax;
    if (v <= -kLimit) return kMin;
    return static_cast<int64_t>(v);
}

// a + b, saturating at the ends of the 64-bit range.
inline int64_t add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
    return r;
}

// a - b, saturating.
inline int64_t sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
    return r;
}

// Source frames covered by `k` timeline frames at `speed`, to the nearest
// whole frame (halves away from zero).
inline int64_t sourceAdvance(double speed, int64_t k) {
    return roundHalfAway(speed * static_cast<double>(k));
}

// Timeline frames a head extension may take from the `trimStart` source
// frames that lie before a clip's first used frame at `speed` (below 0.1 or
// NaN counts as 0.1): whole frames only, never negative.
inline int64_t headRoomFrames(int64_t trimStart, double speed) {
    const double s = std::isnan(speed) || speed < 0.1 ? 0.1 : speed;
    if (trimStart <= 0) return 0;
    return truncate(std::floor(static_cast<double>(trimStart) / s));
}

// A length given in seconds as whole frames at `fps`: nearest whole number,
// halves away from zero, and at least one frame.
inline int64_t fromSeconds(double fps, double seconds) {
    const int64_t f = roundHalfAway(fps * seconds, 1);
    return f < 1 ? 1 : f;
}

// a * b, saturating.
inline int64_t mul(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_mul_overflow(a, b, &r)) return ((a < 0) != (b < 0)) ? kMin : kMax;
    return r;
}

// Distance |a - b|, saturating.
inline int64_t distance(int64_t a, int64_t b) { return a >= b ? sub(a, b) : sub(b, a); }

}  // namespace morvane::frames
