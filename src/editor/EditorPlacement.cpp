// EditorViewModel: start resolution with snapping, lane finders and lane compaction.

#include <algorithm>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/LaneMath.h"

namespace morvane {

// Converts a reach of 10 screen pixels to frames: 5 frames at 2 pixels per frame. At 10 pixels per
// frame it would be 1, so the minimum of 3 applies. The zoom floor of 0.1 keeps the divisor above
// zero and caps the result at 100.
int64_t EditorViewModel::snapThreshold() const {
    const double zoom = pixelsPerFrame_ > 0.1 ? pixelsPerFrame_ : 0.1;
    return std::max<int64_t>(3, frames::roundHalfAway(10.0 / zoom));
}

namespace {

// A range of frames in which end is the first frame after the clip.
struct Span {
    int64_t start;
    int64_t end;
};

// Both comparisons are strict, so spans may touch: one ending at 10 does not collide with one
// starting at 10.
bool spanOverlaps(const Span& other, int64_t s, int64_t d) { return s < other.end && other.start < frames::add(s, d); }

}  // namespace

// Finds a start near proposedStart where the given length fits in the lane: clamp to 0, snap if
// enabled, then step aside if the place is taken. Passing the moving clip as excluding stops it
// from blocking itself. The result is empty for a bad lane index or when no tried place is free.
std::optional<int64_t> EditorViewModel::resolvedStart(int trackIndex, const std::optional<QUuid>& excluding,
                                                      int64_t proposedStart, int64_t durationFrames) const {
    if (trackIndex < 0 || static_cast<size_t>(trackIndex) >= timeline_.tracks.size()) return std::nullopt;
    const Track& lane = timeline_.tracks[trackIndex];
    const int64_t d = durationFrames;

    std::vector<Span> others;
    others.reserve(lane.clips.size());
    for (const Clip& c : lane.clips)
        if (!excluding || c.id != *excluding) others.push_back(Span{c.startFrame, lanes::endOf(c)});
    // Clips in a lane are not kept in start order. Sorting makes the search below return the
    // earliest blocking clip and settles which neighbour wins a snapping tie.
    std::stable_sort(others.begin(), others.end(), [](const Span& a, const Span& b) { return a.start < b.start; });

    int64_t p = std::max<int64_t>(0, proposedStart);

    if (snapEnabled_) {
        const int64_t threshold = snapThreshold();
        std::optional<int64_t> best;
        int64_t bestDistance = 0;
        // Distances are measured from the unsnapped p, which stays fixed until all candidates have
        // been seen.
        const auto consider = [&](int64_t candidate) {
            if (candidate < 0) return;
            const int64_t dist = frames::distance(candidate, p);
            if (dist > threshold) return;
            if (!best || dist < bestDistance) {  // earlier candidates win ties
                best = candidate;
                bestDistance = dist;
            }
        };
        consider(0);
        for (const Span& o : others) {
            consider(o.end);
            // This candidate puts the moving clip's end against the neighbour's start: a length of
            // 30 before a clip at 100 gives 70.
            consider(frames::sub(o.start, d));
        }
        consider(playheadFrame_);
        consider(frames::sub(playheadFrame_, d));
        if (best) p = *best;
    }

    if (others.empty()) return p;
    // Checked after snapping, since a snapped position can itself lie on another clip.
    const auto blocking =
        std::find_if(others.begin(), others.end(), [&](const Span& o) { return spanOverlaps(o, p, d); });
    if (blocking == others.end()) return p;

    // Two ways out are tried, directly before and directly after the first blocking clip, the
    // nearer one first. With a blocker at 100 to 150, a length of 30 and p = 120, that means 150
    // (30 away), then 70 (50 away). Each must also be clear of the other clips.
    std::vector<int64_t> escapes;
    const int64_t before = frames::sub(blocking->start, d);
    if (before >= 0) escapes.push_back(before);
    escapes.push_back(blocking->end);
    std::stable_sort(escapes.begin(), escapes.end(),
                     [&](int64_t a, int64_t b) { return frames::distance(a, p) < frames::distance(b, p); });
    for (int64_t c : escapes) {
        const bool collides =
            std::any_of(others.begin(), others.end(), [&](const Span& o) { return spanOverlaps(o, c, d); });
        if (!collides) return c;
    }
    return std::nullopt;
}

// Moves a clip within its own lane, to wherever resolvedStart finds room. A clip on a locked lane
// counts as not found.
bool EditorViewModel::placeClip(const QUuid& id, int64_t proposedStart) {
    const auto loc = findClip(id, /*skipLocked=*/true);
    if (!loc) return false;
    const Clip& c = timeline_.tracks[loc->track].clips[loc->clip];
    const auto start = resolvedStart(loc->track, id, proposedStart, c.durationFrames);
    if (!start) return false;
    editClipAt(loc->track, loc->clip, [&](Clip& clip) { clip.startFrame = *start; });
    return true;
}

// Returns the new lane's index, which is 0. Lane indices taken before the call are one too low
// afterwards.
int EditorViewModel::insertTopLane(Track::Kind kind) {
    timeline_.tracks.insert(0, Track::make(kind, lanes::newLaneName(kind, timeline_)));
    publishTimeline();
    return 0;
}

// Returns the preferred lane if it can take the span, else the lowest video lane that can, else a
// new top lane. As that may insert a lane, callers should use the returned index and look up older
// ones again.
int EditorViewModel::freeVideoTrackIndex(int preferred, int64_t startFrame, int64_t durationFrames) {
    // Judge the span where the clip will really go: adding starts it at 0 at the earliest.
    startFrame = std::max<int64_t>(0, startFrame);
    const int64_t d = std::max<int64_t>(1, durationFrames);
    const auto& tracks = timeline_.tracks;
    const auto usable = [&](const Track& t) {
        return lanes::isUsable(t, Track::Kind::video) && lanes::isFree(t, startFrame, d);
    };
    if (preferred >= 0 && static_cast<size_t>(preferred) < tracks.size() && usable(tracks[preferred])) return preferred;
    // Decrementing inside the condition lets the unsigned index reach 0 without wrapping around.
    for (size_t i = tracks.size(); i-- > 0;)
        if (usable(tracks[i])) return static_cast<int>(i);
    return insertTopLane(Track::Kind::video);
}

// Searches from the top down, and a new lane goes to the bottom, so existing lane indices stay
// valid.
int EditorViewModel::freeAudioTrackIndex(int preferred, int64_t startFrame, int64_t durationFrames) {
    const int64_t d = std::max<int64_t>(1, durationFrames);
    const auto& tracks = timeline_.tracks;
    // Hidden lanes still play their sound, so they may take it; locked ones may not.
    const auto takes = [&](const Track& t) {
        return t.kind == Track::Kind::audio && !t.locked && lanes::isFree(t, startFrame, d);
    };
    if (preferred >= 0 && static_cast<size_t>(preferred) < tracks.size() && takes(tracks[preferred])) return preferred;
    for (size_t i = 0; i < tracks.size(); ++i)
        if (takes(tracks[i])) return static_cast<int>(i);
    timeline_.tracks.push_back(Track::make(Track::Kind::audio, lanes::newLaneName(Track::Kind::audio, timeline_)));
    publishTimeline();
    return static_cast<int>(timeline_.tracks.size()) - 1;
}

// No preference becomes -1, which the other overload's range check skips.
int EditorViewModel::freeVideoTrackIndex(std::optional<int> preferred, int64_t startFrame, int64_t durationFrames) {
    return freeVideoTrackIndex(preferred.value_or(-1), startFrame, durationFrames);
}

int EditorViewModel::overlayVideoTrackIndex(int64_t startFrame, int64_t durationFrames) {
    startFrame = std::max<int64_t>(0, startFrame);
    const int64_t d = std::max<int64_t>(1, durationFrames);
    const auto& tracks = timeline_.tracks;
    // Index of the highest video lane with a clip in the span, or the lane count if there is none,
    // so that the search below covers all lanes. If lanes 0 and 1 are free and lane 2 is busy,
    // only 1 and then 0 are tried. Locked and hidden lanes count as content too.
    size_t topContent = tracks.size();
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].kind == Track::Kind::video && !lanes::isFree(tracks[i], startFrame, d)) {
            topContent = i;
            break;
        }
    for (size_t i = topContent; i-- > 0;) {
        const Track& t = tracks[i];
        if (lanes::isUsable(t, Track::Kind::video) && lanes::isFree(t, startFrame, d)) return static_cast<int>(i);
    }
    return insertTopLane(Track::Kind::video);
}

int EditorViewModel::freeTextTrackIndex(int64_t startFrame, int64_t durationFrames) {
    startFrame = std::max<int64_t>(0, startFrame);
    const int64_t d = std::max<int64_t>(1, durationFrames);
    const auto& tracks = timeline_.tracks;
    for (size_t i = tracks.size(); i-- > 0;) {
        const Track& t = tracks[i];
        if (lanes::isUsable(t, Track::Kind::text) && lanes::isFree(t, startFrame, d)) return static_cast<int>(i);
    }
    return insertTopLane(Track::Kind::text);
}

// Removes surplus empty lanes: video lanes from the top while more than two exist, then all empty
// text lanes. Lane indices can change, so the moving and removing methods call it as their last
// step.
void EditorViewModel::compactOverlayTracks() {
    auto& tracks = timeline_.tracks;
    for (;;) {
        const auto videoLanes =
            std::count_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == Track::Kind::video; });
        if (videoLanes < 3) break;
        const Track& top = tracks.front();
        // Stops at the first top lane that is not an empty video lane, so gaps further down are
        // kept.
        if (top.kind != Track::Kind::video || !top.clips.empty()) break;
        tracks.erase(0);
    }
    tracks.removeIf([](const Track& t) { return t.kind == Track::Kind::text && t.clips.empty(); });
    publishTimeline();
}

}  // namespace morvane
