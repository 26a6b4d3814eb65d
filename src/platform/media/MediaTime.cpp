/*
 * Carries out the arithmetic, comparison and formatting of media times and ranges. Integer
 * operations first settle the invalid and infinite kinds, then form their products in 128 bits,
 * and bring the result back to a 64-bit value over a 32-bit timescale. Sums, ratio products and
 * rescaling turn a result too large for that into an infinity of the matching sign instead of
 * wrapping. Conversions from seconds and products with a double go through floating point and
 * record whether they rounded. Operations return new values and share no state, and range
 * intersection and mapping are built from the same time operators.
 */
#include "platform/media/MediaTime.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace morvane::media {

namespace {

using i128 = __int128;

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr int32_t kMaxI32 = std::numeric_limits<int32_t>::max();

// round(num / den) with halves away from zero; den > 0.
i128 divRoundHalfAway(i128 num, i128 den) {
    // The sign is taken off first so that both directions round alike: 5/2 gives (5 + 1) / 2 = 3,
    // and -5/2 gives -3.
    const bool neg = num < 0;
    i128 a = neg ? -num : num;
    // Exact halves round up in magnitude; an odd divisor has no exact halves.
    const i128 q = (a + den / 2) / den;
    return neg ? -q : q;
}

i128 floorDiv(i128 num, i128 den) {
    // C++ division truncates toward zero, so a negative inexact quotient is one too high: -7 / 2
    // gives -3, corrected to -4.
    i128 q = num / den;
    if ((num % den != 0) && ((num < 0) != (den < 0))) --q;
    return q;
}

// The lower bound is -INT64_MAX, not INT64_MIN, so a value that passes can be negated without
// overflow.
bool fitsI64(i128 v) { return v <= i128(kMaxI64) && v >= -i128(kMaxI64); }

// Makes value/timescale from an exact rational num/den (den > 0), choosing
// den itself when it fits, else the largest usable timescale <= `fallback`.
MediaTime fromRational(i128 num, i128 den, int32_t fallbackTimescale) {
    // The exact case: nothing is rounded and the fraction is stored as given, without being
    // reduced.
    if (den <= kMaxI32 && fitsI64(num)) return MediaTime(int64_t(num), int32_t(den));
    int32_t ts = fallbackTimescale > 0 ? fallbackTimescale : 1;
    while (true) {
        i128 v = divRoundHalfAway(num * ts, den);
        if (fitsI64(v)) {
            MediaTime t(int64_t(v), ts);
            return t;
        }
        if (ts == 1) return num > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
        // Each halving shrinks the value by about half at the cost of resolution, e.g. 30, 15, 7,
        // 3, 1. If whole seconds still do not fit, the result becomes an infinity.
        ts = std::max(1, ts / 2);
    }
}

}  // namespace

MediaTime MediaTime::positiveInfinity() {
    MediaTime t;
    // Set directly because the public constructor can only produce numeric or invalid times.
    // Comparison goes by kind, so the value left at 0 plays no part.
    t.m_kind = Kind::PositiveInfinity;
    t.m_timescale = 1;
    return t;
}

MediaTime MediaTime::negativeInfinity() {
    MediaTime t;
    t.m_kind = Kind::NegativeInfinity;
    t.m_timescale = 1;
    return t;
}

MediaTime MediaTime::fromSeconds(double seconds, int32_t preferredTimescale) {
    if (std::isnan(seconds) || preferredTimescale <= 0) return MediaTime();
    if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    const double v = std::round(seconds * double(preferredTimescale));  // half away from zero
    // The limit lies just under INT64_MAX (about 9.223e18), which keeps the cast below within
    // range.
    if (std::fabs(v) > 9.2e18) return seconds > 0 ? positiveInfinity() : negativeInfinity();
    MediaTime t(int64_t(v), preferredTimescale);
    // 0.5 s at timescale 25 is 12.5 ticks, stored as 13 and marked as rounded.
    t.m_rounded = v != seconds * double(preferredTimescale);
    return t;
}

double MediaTime::seconds() const {
    switch (m_kind) {
    case Kind::Invalid: return std::numeric_limits<double>::quiet_NaN();
    case Kind::PositiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity: return -std::numeric_limits<double>::infinity();
    case Kind::Numeric: break;
    }
    return double(m_value) / double(m_timescale);
}

MediaTime MediaTime::convertScale(int32_t newTimescale) const {
    // Invalid and infinite times have no ticks to rescale and come back unchanged, as does any
    // time when the new timescale is not positive.
    if (!isNumeric() || newTimescale <= 0) return *this;
    if (newTimescale == m_timescale) return *this;
    i128 num = i128(m_value) * newTimescale;
    i128 v = divRoundHalfAway(num, m_timescale);
    if (!fitsI64(v)) return m_value > 0 ? positiveInfinity() : negativeInfinity();
    MediaTime t(int64_t(v), newTimescale);
    // A remainder means the instant moved: 1/30 at timescale 600 is exactly 20, while 1/3 at
    // timescale 100 becomes 33 and is marked.
    t.m_rounded = (num % m_timescale) != 0;
    return t;
}

int64_t MediaTime::roundedFrames(int32_t R) const {
    if (!isNumeric() || R <= 0) return 0;
    return int64_t(divRoundHalfAway(i128(m_value) * R, m_timescale));
}

int64_t MediaTime::floorTicks(int64_t num, int64_t den) const {
    // ticks = floor((value / timescale) / (num / den)) = floor(value * den / (timescale * num))
    if (!isNumeric() || num <= 0 || den <= 0) return 0;
    // Flooring rather than truncating keeps times before zero in their own tick: -1/60 s with
    // ticks of 1/30 s is -0.5, which gives tick -1, not 0.
    return int64_t(floorDiv(i128(m_value) * den, i128(m_timescale) * num));
}

static MediaTime addImpl(const MediaTime& a, const MediaTime& b, bool subtract) {
    using K = MediaTime::Kind;
    if (!a.isValid() || !b.isValid()) return MediaTime();
    K ka = a.kind();
    K kb = b.kind();
    // Subtracting an infinity is adding the opposite one, so inf - inf reaches the invalid case
    // below while inf - (-inf) stays +inf.
    if (subtract) kb = kb == K::PositiveInfinity ? K::NegativeInfinity : kb == K::NegativeInfinity ? K::PositiveInfinity : kb;
    if (ka != K::Numeric || kb != K::Numeric) {
        if (ka != K::Numeric && kb != K::Numeric && ka != kb) return MediaTime();  // +inf + -inf
        K k = ka != K::Numeric ? ka : kb;
        return k == K::PositiveInfinity ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    const int64_t bv = subtract ? -b.value() : b.value();
    // Equal timescales keep their scale unreduced, so 3/30 + 2/30 stays 5/30 and frame counts
    // remain readable in the value.
    if (a.timescale() == b.timescale()) {
        i128 s = i128(a.value()) + bv;
        if (fitsI64(s)) return MediaTime(int64_t(s), a.timescale());
        return s > 0 ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
    }
    // Two 32-bit timescales have a multiple that fits in 64 bits. For 1/30 + 1/24 it is 120,
    // giving 4 + 5 = 9/120.
    const int64_t l = std::lcm<int64_t, int64_t>(a.timescale(), b.timescale());
    i128 num = i128(a.value()) * (l / a.timescale()) + i128(bv) * (l / b.timescale());
    return fromRational(num, l, std::max(a.timescale(), b.timescale()));
}

MediaTime operator+(const MediaTime& a, const MediaTime& b) { return addImpl(a, b, false); }
MediaTime operator-(const MediaTime& a, const MediaTime& b) { return addImpl(a, b, true); }

MediaTime MediaTime::operator-() const {
    switch (m_kind) {
    case Kind::Invalid: return *this;
    case Kind::PositiveInfinity: return negativeInfinity();
    case Kind::NegativeInfinity: return positiveInfinity();
    case Kind::Numeric: break;
    }
    return MediaTime(-m_value, m_timescale);
}

MediaTime MediaTime::multipliedByRatio(int64_t multiplier, int64_t divisor) const {
    if (!isValid() || divisor == 0) return MediaTime();
    if (!isNumeric()) return (multiplier < 0) != (divisor < 0) ? -*this : *this;
    // The sign moves to the multiplier because fromRational needs a positive denominator.
    if (divisor < 0) {
        divisor = -divisor;
        multiplier = -multiplier;
    }
    i128 num = i128(m_value) * multiplier;
    i128 den = i128(m_timescale) * divisor;
    // reduce
    i128 g = num < 0 ? -num : num;
    // Euclid's algorithm; dividing by the common factor gives the denominator its best chance of
    // fitting in 32 bits. A zero numerator reduces to 0/1.
    i128 h = den;
    while (h != 0) {
        i128 r = g % h;
        g = h;
        h = r;
    }
    if (g > 1) {
        num /= g;
        den /= g;
    }
    // 10/30 times 1/2 reduces to 1/6, and 6 divides 30, so the result is 5/30. 1/30 times 1/2
    // needs 1/60 and goes to fromRational.
    if (den <= m_timescale && m_timescale % int64_t(den) == 0) {
        // keep the original timescale when it represents the result exactly
        i128 v = num * (m_timescale / int64_t(den));
        if (fitsI64(v)) return MediaTime(int64_t(v), m_timescale);
    }
    return fromRational(num, den, m_timescale);
}

MediaTime MediaTime::multipliedByFloat64(double multiplier) const {
    if (!isValid() || std::isnan(multiplier)) return MediaTime();
    if (!isNumeric()) return multiplier < 0 ? -*this : *this;
    // The finer scale leaves room for fractions: 1/30 times 0.5 is worked out at 122880 and gives
    // 2048/122880, exactly 1/60.
    int64_t ts = m_timescale;
    while (ts < 65536) ts *= 2;
    if (ts > kMaxI32) ts = m_timescale;
    while (true) {
        // value * multiplier expressed at ts
        const long double exact = (long double)m_value * (long double)multiplier * (long double)ts /
                                  (long double)m_timescale;
        const long double r = std::round(exact);
        if (std::fabs((double)r) < 9.2e18) {
            MediaTime t{int64_t(r), int32_t(ts)};
            t.m_rounded = r != exact;
            return t;
        }
        if (ts == 1) return (exact > 0) ? positiveInfinity() : negativeInfinity();
        ts /= 2;
    }
}

std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b) {
    using K = MediaTime::Kind;
    auto rank = [](K k) {
        switch (k) {
        case K::Invalid: return 0;
        case K::NegativeInfinity: return 1;
        case K::Numeric: return 2;
        case K::PositiveInfinity: return 3;
        }
        return 0;
    };
    const int ra = rank(a.kind()), rb = rank(b.kind());
    // Only two numeric times go on to the cross-multiplication; two infinities of the same sign,
    // or two invalid times, are equal here.
    if (ra != rb || ra != 2) return ra <=> rb;
    const i128 l = i128(a.value()) * b.timescale();
    const i128 r = i128(b.value()) * a.timescale();
    return l < r ? std::strong_ordering::less : l > r ? std::strong_ordering::greater : std::strong_ordering::equal;
}

QString MediaTime::debugString() const {
    switch (m_kind) {
    case Kind::Invalid: return QStringLiteral("{INVALID}");
    case Kind::PositiveInfinity: return QStringLiteral("{+INFINITY}");
    case Kind::NegativeInfinity: return QStringLiteral("{-INFINITY}");
    case Kind::Numeric: break;
    }
    // 45/30 prints as {45/30 = 1.500}.
    return QStringLiteral("{%1/%2 = %3}").arg(m_value).arg(m_timescale).arg(seconds(), 0, 'f', 3);
}

// Equal instants can differ in timescale, such as 1/2 and 15/30, so returning a on a tie decides
// which representation the caller gets.
MediaTime minTime(const MediaTime& a, const MediaTime& b) { return b < a ? b : a; }
MediaTime maxTime(const MediaTime& a, const MediaTime& b) { return b > a ? b : a; }

TimeRange TimeRange::intersection(const TimeRange& o) const {
    const MediaTime s = maxTime(start, o.start);
    const MediaTime e = minTime(end(), o.end());
    // Ranges that are disjoint or merely touch give an empty range at the later start, never a
    // negative duration.
    if (e <= s) return TimeRange(s, MediaTime::zero());
    return TimeRange(s, e - s);
}

QString TimeRange::debugString() const {
    return QStringLiteral("[%1, %2)").arg(start.debugString(), end().debugString());
}

MediaTime mapTime(const MediaTime& t, const TimeRange& from, const TimeRange& to) {
    if (!t.isNumeric() || !from.start.isNumeric() || !to.start.isNumeric()) return MediaTime();
    // Equal durations need only a shift, which also covers two zero-length ranges before the
    // division below.
    if (from.duration == to.duration) return to.start + (t - from.start);
    // A source range without a usable length cannot be divided by, so every time in it lands on
    // the target's start.
    if (!from.duration.isNumeric() || from.duration.value() == 0) return to.start;
    // offset = (t - from.start) * to.duration / from.duration, exactly:
    const MediaTime off = t - from.start;
    // off = ov/ots ; to.dur = tv/tts ; from.dur = fv/fts
    // result = ov*tv*fts / (ots*tts*fv)
    i128 num = i128(off.value()) * to.duration.value() * from.duration.timescale();
    // Mapping 3 s from [2, 6) onto [10, 12) gives num 2 and den 4, reduced to 1/2, so the result
    // is 10.5 s.
    i128 den = i128(off.timescale()) * to.duration.timescale() * from.duration.value();
    // A negative source duration would make den negative; flipping both signs keeps the quotient
    // and gives the steps below a positive divisor.
    if (den < 0) {
        den = -den;
        num = -num;
    }
    i128 g = num < 0 ? -num : num;
    i128 h = den;
    while (h != 0) {
        i128 r = g % h;
        g = h;
        h = r;
    }
    if (g > 1) {
        num /= g;
        den /= g;
    }
    // Pick a representation that keeps floors exact: a fine timescale.
    MediaTime offset;
    if (den <= kMaxI32 && fitsI64(num)) {
        offset = MediaTime(int64_t(num), int32_t(den));
    } else {
        // floor to a fine grid so the mapped time never lands past its frame
        const int32_t ts = 1 << 30;
        i128 v = floorDiv(num * ts, den);
        offset = MediaTime(int64_t(v), ts);
    }
    return to.start + offset;
}

}  // namespace morvane::media
