#pragma once
// Span arithmetic on lanes, shared by the editor's operations.

#include <QString>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "editor/FrameMath.h"
#include "model/Clip.h"
#include "model/Timeline.h"
#include "model/Track.h"

namespace morvane::lanes {

// First frame after the clip, saturating.
inline int64_t endOf(const Clip& c) { return frames::add(c.startFrame, c.durationFrames); }

// Whether [s, s + d) overlaps the clip (touching ends do not overlap).
inline bool overlaps(const Clip& c, int64_t s, int64_t d) {
    return s < endOf(c) && c.startFrame < frames::add(s, d);
}

// How many clips of the lane start before an earlier-starting clip of the
// lane ends: 0 when no two clips overlap (the composition would play only
// one of two that do).
inline int64_t overlapCount(const Track& t) {
    std::vector<std::pair<int64_t, int64_t>> spans;
    spans.reserve(t.clips.size());
    for (const Clip& c : t.clips) spans.emplace_back(c.startFrame, endOf(c));
    std::sort(spans.begin(), spans.end());
    int64_t n = 0, end = std::numeric_limits<int64_t>::min();
    for (const auto& [s, e] : spans) {
        if (s < end) ++n;
        end = std::max(end, e);
    }
    return n;
}

// Whether no clip of the lane overlaps [s, s + d).
inline bool isFree(const Track& t, int64_t s, int64_t d) {
    for (const Clip& c : t.clips)
        if (overlaps(c, s, d)) return false;
    return true;
}

// A visible, unlocked lane of `kind` (the lane finders' rule).
inline bool isUsable(const Track& t, Track::Kind kind) { return t.kind == kind && !t.locked && !t.hidden; }

// Name of a new lane of `kind` given how many lanes of that kind exist: "V3", "A2", "T1".
inline QString newLaneName(Track::Kind kind, const Timeline& tl) {
    int64_t n = 0;
    for (const Track& t : tl.tracks)
        if (t.kind == kind) ++n;
    const char* letter = kind == Track::Kind::video ? "V" : kind == Track::Kind::audio ? "A" : "T";
    return QString::fromLatin1(letter) + QString::number(n + 1);
}

// Calls fn(Clip&) on every clip for which pred(const Clip&) holds, lanes from
// the top and clips in list order, optionally skipping locked lanes. Only the
// lanes and clips it writes are cloned. Returns how many clips it wrote.
template <typename Pred, typename Fn>
int64_t updateClips(Timeline& tl, bool skipLocked, Pred pred, Fn fn) {
    int64_t n = 0;
    for (size_t ti = 0; ti < tl.tracks.size(); ++ti) {
        if (skipLocked && tl.tracks[ti].locked) continue;
        const size_t count = tl.tracks[ti].clips.size();
        for (size_t ci = 0; ci < count; ++ci) {
            if (!pred(tl.tracks[ti].clips[ci])) continue;
            fn(tl.tracks.mut(ti).clips.mut(ci));
            ++n;
        }
    }
    return n;
}

}  // namespace morvane::lanes
