/*
 * Splits a frame count into clock fields by integer division and remainder with a whole frame
 * rate.
 */
#include "ui/TimecodeFormatter.h"

#include <cmath>

namespace morvane::TimecodeFormatter {

QString format(int64_t frame, double fps) {
    const double rounded = std::round(fps);  // halves away from zero
    int64_t r = 1;
    // A NaN, infinite, zero, negative or huge rate leaves r at 1, so the divisions below never
    // divide by zero and the cast stays in range.
    if (std::isfinite(rounded) && rounded > 1 && rounded < 9.2e18) r = static_cast<int64_t>(rounded);
    const int64_t s = frame / r;  // C++ division truncates toward zero
    const int64_t hours = s / 3600;
    const int64_t minutes = (s % 3600) / 60;
    const int64_t seconds = s % 60;
    // Frame 95 at 29.97 gives r = 30, s = 3 and 5 frames left: 00:00:03:05.
    const int64_t frames = frame % r;
    return QString::asprintf("%02lld:%02lld:%02lld:%02lld", static_cast<long long>(hours), static_cast<long long>(minutes),
                             static_cast<long long>(seconds), static_cast<long long>(frames));
}

}  // namespace morvane::TimecodeFormatter
