/*
 * Works out the timeline's height from a session value, a stored choice or the lane count, in that
 * order, and keeps the state that drags and resets change.
 */
#include "ui/TimelineHeight.h"

#include <algorithm>

#include "ui/theme/KorrinTheme.h"

namespace morvane {

// In content 564 pixels tall or less the minimum wins, so the lower bound never exceeds this upper
// one.
double TimelineHeight::maximum(double h) { return std::max(kMinimum, h - 340); }

double TimelineHeight::automatic(const Timeline& timeline) {
    using namespace KorrinTheme::Metrics;
    double lanes = 0;
    for (const Track& t : timeline.tracks) lanes += (t.kind == Track::Kind::audio) ? trackHeightAudio : trackHeightVideo;
    const double n = static_cast<double>(timeline.tracks.size());
    // The max keeps a timeline without tracks from counting minus one gap.
    return timelineRulerHeight + 32 + lanes + std::max(0.0, n - 1) + 16;
}

TimelineHeight::Resolution TimelineHeight::resolve(double h, std::optional<double> session, double stored,
                                                   double automaticHeight) {
    const double mx = maximum(h);
    // Only the returned height is clamped; the session value stays whole, so enlarging the window
    // brings it back.
    if (session) return {std::min(std::max(kMinimum, *session), mx), std::nullopt};
    double candidate;
    if (stored > 0)
        candidate = std::min(std::max(kMinimum, stored), mx);
    else
        candidate = std::min(std::max(kMinimum, automaticHeight), std::max(kMinimum, 0.6 * h));
    Resolution r{candidate, std::nullopt};
    if (h > kLatchContentHeight) r.latch = candidate;
    return r;
}

double TimelineHeight::dragged(double base, double dy, double h) {
    return std::min(std::max(kMinimum, base - dy), maximum(h));
}

void TimelineHeightState::dragChanged(double dy, double h, double automaticHeight) {
    // The base is fixed at the first change because dy is counted from the start of the drag: from
    // 300, dy of -50 and then -80 gives 350 and then 380, not 430.
    if (!dragBase_) dragBase_ = session_ ? *session_ : automaticHeight;
    session_ = TimelineHeight::dragged(*dragBase_, dy, h);
}

std::optional<double> TimelineHeightState::dragEnded() {
    dragBase_.reset();
    if (session_) stored_ = *session_;
    return session_;
}

double TimelineHeightState::reset(double automaticHeight) {
    // Set rather than cleared, so later layouts keep this height; the zero in stored_ selects
    // automatic only when no session value exists.
    session_ = automaticHeight;
    stored_ = 0;
    return 0;
}

}  // namespace morvane
