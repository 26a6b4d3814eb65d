#pragma once
// MediaTime: an exact rational time (value / timescale seconds), and
// TimeRange, a half-open span [start, start + duration).
//
// Every time in the media engine is one of these. Frame n of a timeline built
// at the whole-number rate R is MediaTime(n, R). Arithmetic is exact wherever
// the result fits; when timescales differ, results use their least common
// multiple when that fits in 32 bits, otherwise the larger timescale, rounded
// half away from zero.
//
// A default-constructed MediaTime is invalid (timescale 0). positiveInfinity()
// and negativeInfinity() compare above/below every finite time and are used as
// "no limit" (e.g. image generator tolerances).

#include <QString>

#include <compare>
#include <cstdint>

namespace morvane::media {

class MediaTime {
public:
    enum class Kind : uint8_t { Invalid, Numeric, PositiveInfinity, NegativeInfinity };

    constexpr MediaTime() = default;
    constexpr MediaTime(int64_t value, int32_t timescale)
        : m_value(value), m_timescale(timescale), m_kind(timescale > 0 ? Kind::Numeric : Kind::Invalid) {}

    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static constexpr MediaTime invalid() { return MediaTime(); }
    static MediaTime positiveInfinity();
    static MediaTime negativeInfinity();
    // Seconds to a time at `preferredTimescale`, rounded half away from zero.
    static MediaTime fromSeconds(double seconds, int32_t preferredTimescale);

    int64_t value() const { return m_value; }
    int32_t timescale() const { return m_timescale; }
    Kind kind() const { return m_kind; }
    bool isValid() const { return m_kind != Kind::Invalid; }
    bool isNumeric() const { return m_kind == Kind::Numeric; }
    bool isPositiveInfinity() const { return m_kind == Kind::PositiveInfinity; }
    bool isNegativeInfinity() const { return m_kind == Kind::NegativeInfinity; }
    // True when rounding happened while producing this value.
    bool hasBeenRounded() const { return m_rounded; }

    // value / timescale in seconds; NaN when invalid, +-inf for the infinities.
    double seconds() const;

    // The same instant at another timescale, rounded half away from zero.
    MediaTime convertScale(int32_t newTimescale) const;
    // Whole frames at rate R: round(seconds * R), halves away from zero,
    // computed exactly from the rational value.
    int64_t roundedFrames(int32_t R) const;
    // The index of the tick of length num/den seconds that contains this
    // instant: floor(seconds / (num / den)), computed exactly.
    int64_t floorTicks(int64_t num, int64_t den) const;

    friend MediaTime operator+(const MediaTime& a, const MediaTime& b);
    friend MediaTime operator-(const MediaTime& a, const MediaTime& b);
    MediaTime operator-() const;
    MediaTime& operator+=(const MediaTime& o) { return *this = *this + o; }
    MediaTime& operator-=(const MediaTime& o) { return *this = *this - o; }

    // Multiply by an integer ratio exactly (a new timescale is picked when the
    // exact result does not fit).
    MediaTime multipliedByRatio(int64_t multiplier, int64_t divisor) const;
    // Multiply by a double the way the platform does it: the timescale is
    // doubled until it is at least 65536, halved while the value overflows,
    // and the product is rounded half away from zero.
    MediaTime multipliedByFloat64(double multiplier) const;

    // Exact comparison across timescales. Invalid times compare equal to each
    // other and below everything else.
    friend std::strong_ordering operator<=>(const MediaTime& a, const MediaTime& b);
    friend bool operator==(const MediaTime& a, const MediaTime& b) { return (a <=> b) == 0; }

    // "{value/timescale = seconds}" for logs.
    QString debugString() const;

private:
    int64_t m_value = 0;
    int32_t m_timescale = 0;
    Kind m_kind = Kind::Invalid;
    bool m_rounded = false;
};

MediaTime minTime(const MediaTime& a, const MediaTime& b);  // a when equal
MediaTime maxTime(const MediaTime& a, const MediaTime& b);  // a when equal

class TimeRange {
public:
    TimeRange() = default;
    TimeRange(MediaTime start, MediaTime duration) : start(start), duration(duration) {}
    static TimeRange fromStartEnd(MediaTime start, MediaTime end) { return {start, end - start}; }

    MediaTime start;
    MediaTime duration;

    MediaTime end() const { return start + duration; }
    bool isValid() const { return start.isValid() && duration.isValid() && duration >= MediaTime::zero(); }
    bool isEmpty() const { return !isValid() || duration <= MediaTime::zero(); }
    // start <= t < end
    bool containsTime(const MediaTime& t) const { return t >= start && t < end(); }
    TimeRange intersection(const TimeRange& o) const;
    friend bool operator==(const TimeRange& a, const TimeRange& b) {
        return a.start == b.start && a.duration == b.duration;
    }
    QString debugString() const;
};

// Maps `t` from the range `from` linearly onto the range `to`:
//   to.start + (t - from.start) * to.duration / from.duration, exactly.
MediaTime mapTime(const MediaTime& t, const TimeRange& from, const TimeRange& to);

}  // namespace morvane::media
