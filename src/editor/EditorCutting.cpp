// EditorViewModel: split, freeze frame, trim, speed, direct properties and kept segments.

#include <algorithm>
#include <cmath>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/FreshID.h"
#include "editor/LaneMath.h"

namespace morvane {

namespace {

// A later cut of `c` that takes a new id (and new nested ids) and starts
// `offset` frames into the original clip's source.
Clip laterCut(const Clip& c, int64_t offset) {
    // Start and duration are still those of `c`, so the caller has to set them. The copy needs its
    // own id because `c` may stay on the timeline beside it.
    Clip cut = c;
    cut.id = freshID();
    restampNested(cut);
    // The offset is in timeline frames and is converted by speed: trim 10, speed 2 and offset 30
    // give a trim of 70.
    cut.trimStartFrame = frames::add(c.trimStartFrame, frames::sourceAdvance(c.speed, offset));
    return cut;
}

const QString kFreezePrefix = QStringLiteral("\u2744\uFE0E ");

}  // namespace

// Cuts on all unlocked lanes at once, whatever is selected.
void EditorViewModel::splitAtPlayhead() {
    const int64_t p = playheadFrame_;
    auto& tracks = timeline_.tracks;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        const Track& lane = tracks[ti];
        if (lane.locked) continue;
        // Strict on the left: a playhead on a clip's first frame would leave a left part of no
        // length, so that clip is not cut.
        const auto under = [p](const Clip& c) { return c.startFrame < p && p < lanes::endOf(c); };
        // Lanes with nothing to cut are passed over before mut opens them for writing.
        if (std::none_of(lane.clips.begin(), lane.clips.end(), under)) continue;
        CowList<Clip>& clips = tracks.mut(ti).clips;
        for (size_t ci = 0; ci < clips.size(); ++ci) {
            if (!under(clips[ci])) continue;
            const Clip& c = clips[ci];
            // For a clip over [100, 160) and a playhead at 130, k is 30: the left part becomes
            // [100, 130) and the right part [130, 160).
            const int64_t k = frames::sub(p, c.startFrame);
            Clip right = laterCut(c, k);
            right.startFrame = p;
            // Must be read before the left part is shortened below, since c refers to the clip in
            // the list.
            right.durationFrames = frames::sub(c.durationFrames, k);
            clips.mut(ci).durationFrames = k;
            clips.insert(ci + 1, std::move(right));
            // Steps over the right part just inserted.
            ++ci;
        }
    }
    publishTimeline();
}

// Holds the picture at the playhead by replacing one clip with a left part, a still and a right
// part, and moving what follows on that lane. With a clip over [100, 160), playhead 130 and a hold
// of 90, the parts are [100, 130), [130, 220) and [220, 250), and a clip at 160 moves to 250.
// Other lanes keep their timing.
void EditorViewModel::freezeAtPlayhead(std::optional<int64_t> durationFrames) {
    const int64_t p = playheadFrame_;
    int64_t hold = durationFrames ? *durationFrames : frames::roundHalfAway(timeline_.fps * 3.0);
    hold = std::max<int64_t>(1, hold);

    auto& tracks = timeline_.tracks;
    std::optional<ClipLocation> target;
    for (size_t ti = 0; ti < tracks.size() && !target; ++ti) {
        const Track& lane = tracks[ti];
        if (lane.locked || lane.kind != Track::Kind::video) continue;
        for (size_t ci = 0; ci < lane.clips.size(); ++ci) {
            const Clip& c = lane.clips[ci];
            // The first match in lane order wins. Unlike a split, a playhead on the clip's first
            // frame counts, which is the k = 0 case below.
            if (c.mediaID && !c.isFreeze && c.startFrame <= p && p < lanes::endOf(c)) {
                target = ClipLocation{static_cast<int>(ti), static_cast<int>(ci)};
                break;
            }
        }
    }
    if (!target) return;

    // A copy, because the clip in the list is shortened or erased before the work is done.
    const Clip original = tracks[target->track].clips[target->clip];
    const int64_t k = frames::sub(p, original.startFrame);
    const int64_t sourceFrame = frames::add(original.trimStartFrame, frames::sourceAdvance(original.speed, k));

    Clip still = laterCut(original, k);
    still.isFreeze = true;
    still.name = kFreezePrefix + original.name;
    still.startFrame = p;
    still.durationFrames = hold;
    still.trimStartFrame = sourceFrame;
    // sourceFrame was worked out with the original speed, so resetting the speed does not change
    // which frame is held.
    still.speed = 1;
    still.fadeInFrames = 0;
    still.fadeOutFrames = 0;

    Clip right = laterCut(original, k);
    right.startFrame = frames::add(p, hold);
    right.durationFrames = frames::sub(original.durationFrames, k);
    // The right part resumes at the very frame the still shows, so no source is skipped.
    right.trimStartFrame = sourceFrame;

    const QUuid stillID = still.id;
    CowList<Clip>& clips = tracks.mut(target->track).clips;
    for (size_t ci = 0; ci < clips.size(); ++ci) {
        // The target is left out because it may itself start at p, and its parts are positioned
        // separately.
        if (ci == static_cast<size_t>(target->clip)) continue;
        if (clips[ci].startFrame >= p) clips.mut(ci).startFrame = frames::add(clips[ci].startFrame, hold);
    }
    size_t at = static_cast<size_t>(target->clip);
    // With the playhead on the first frame there is no left part: the original is erased and the
    // still takes its slot. Otherwise the left part keeps the original's id.
    if (k >= 1) {
        clips.mut(at).durationFrames = k;
        ++at;
    } else {
        clips.erase(at);
    }
    clips.insert(at, std::move(still));
    clips.insert(at + 1, std::move(right));
    publishTimeline();
    setSelectedClipIDs({stillID});
}

// Moves a clip's edges and returns the result without touching the timeline. A positive leftDelta
// cuts the head and a negative one grows it; rightDelta moves the end.
Clip EditorViewModel::trimmed(Clip c, int64_t leftDelta, int64_t rightDelta, bool stillSource) {
    if (leftDelta != 0) {
        // Without media, or with a still source, there is no source position to run out of, so
        // only frame 0 limits growth to the left.
        const bool sourceMoves = c.mediaID.has_value() && !stillSource;
        // Growing the head uses source frames before the trim point at
        // `speed` source frames per timeline frame, so the clip may grow
        // only by the timeline frames those source frames fill.
        const int64_t lower = sourceMoves
                                  ? std::max(frames::sub(0, frames::headRoomFrames(c.trimStartFrame, c.speed)),
                                             frames::sub(0, c.startFrame))
                                  : frames::sub(0, c.startFrame);
        // At start 100, duration 60, trim 10 and speed 2, a leftDelta of -20 is held to -5, as 10
        // source frames fill 5 timeline frames: start 95, duration 65, trim 0. A leftDelta of 80
        // is held to 59, which leaves one frame.
        const int64_t m = std::max(lower, std::min(leftDelta, frames::sub(c.durationFrames, 1)));
        c.startFrame = std::max<int64_t>(0, frames::add(c.startFrame, m));
        c.durationFrames = std::max<int64_t>(1, frames::sub(c.durationFrames, m));
        if (sourceMoves)
            c.trimStartFrame = std::max<int64_t>(0, frames::add(c.trimStartFrame, frames::sourceAdvance(c.speed, m)));
    }
    // Applies to the length the left edge has left: 60 frames with leftDelta 20 and rightDelta -50
    // would come to -10 and end at 1.
    if (rightDelta != 0) c.durationFrames = std::max<int64_t>(1, frames::add(c.durationFrames, rightDelta));
    return c;
}

// Returns true once the clip is found, even if the limits in trimmed leave it as it was.
bool EditorViewModel::trimClip(const QUuid& id, int64_t leftDelta, int64_t rightDelta, bool stillSource) {
    const auto loc = findClip(id, /*skipLocked=*/true);
    if (!loc) return false;
    editClipAt(loc->track, loc->clip, [&](Clip& c) { c = trimmed(std::move(c), leftDelta, rightDelta, stillSource); });
    return true;
}

// Uses the clip's present speed and length as the base, so rounding from earlier changes carries
// over.
bool EditorViewModel::setSpeed(const QUuid& clipID, double speed) {
    const Clip* c = clip(clipID);
    if (!c) return false;
    return setSpeed(clipID, speed, SpeedBase{c->speed, c->durationFrames});
}

// The length is derived from base, not from the clip as it stands, so repeated calls with one base
// do not pile up rounding. From speed 1 and 100 frames, speed 3 gives 33; going back to 1 gives
// 100 again, where the clip's own values would give 99.
bool EditorViewModel::setSpeed(const QUuid& clipID, double speed, SpeedBase base) {
    // NaN needs its own case because its comparisons are false and clamp would hand it through.
    const double s = std::isnan(speed) ? 0.1 : std::clamp(speed, 0.1, 8.0);
    const auto loc = findClip(clipID);
    if (!loc) return false;
    editClipAt(loc->track, loc->clip, [&](Clip& c) {
        const double stretched = base.speed * static_cast<double>(base.durationFrames) / s;
        c.durationFrames = std::max<int64_t>(1, frames::roundHalfAway(stretched, 1));
        c.speed = s;
    });
    return true;
}

// Values not given stay untouched. Opacity and volume are stored as passed, while start is raised
// to at least 0 and duration to at least 1.
bool EditorViewModel::setClipProperties(const QUuid& id, std::optional<double> opacity, std::optional<double> volume,
                                        std::optional<int64_t> startFrame, std::optional<int64_t> durationFrames) {
    const auto loc = findClip(id);
    if (!loc) return false;
    if (opacity) editClipAt(loc->track, loc->clip, [&](Clip& c) { c.opacity = *opacity; });
    if (volume) editClipAt(loc->track, loc->clip, [&](Clip& c) { c.volume = *volume; });
    if (startFrame) editClipAt(loc->track, loc->clip, [&](Clip& c) { c.startFrame = std::max<int64_t>(0, *startFrame); });
    if (durationFrames)
        editClipAt(loc->track, loc->clip, [&](Clip& c) { c.durationFrames = std::max<int64_t>(1, *durationFrames); });
    return true;
}

// Ranges are in timeline frames from the clip's start, end exclusive. For a clip over [100, 200),
// keeping [0, 20) and [50, 80) gives [100, 120) and [120, 150); 50 frames are removed and a clip
// at 200 moves to 150. Returns the frames removed, or nothing when the clip is not found or no
// range is left.
std::optional<int64_t> EditorViewModel::keepSegments(const QUuid& clipID, const std::vector<LocalRange>& keptLocalRanges) {
    const auto loc = findClip(clipID);
    if (!loc) return std::nullopt;
    const Clip original = timeline_.tracks[loc->track].clips[loc->clip];

    std::vector<LocalRange> ranges;
    for (LocalRange r : keptLocalRanges) {
        // Ranges are cut to the clip's extent, so [-5, 10) becomes [0, 10); empty or reversed ones
        // are dropped.
        r.start = std::max<int64_t>(0, r.start);
        r.end = std::min(r.end, original.durationFrames);
        if (frames::sub(r.end, r.start) > 0) ranges.push_back(r);
    }
    if (ranges.empty()) return std::nullopt;
    // The parts play in the order of their starts, whatever order the caller listed them in.
    std::stable_sort(ranges.begin(), ranges.end(), [](const LocalRange& a, const LocalRange& b) { return a.start < b.start; });

    std::vector<Clip> cuts;
    cuts.reserve(ranges.size());
    int64_t position = original.startFrame;
    int64_t kept = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const LocalRange& r = ranges[i];
        Clip cut = original;
        // The first part keeps the original's id, so the clip can still be found by it; the others
        // need ids of their own.
        if (i > 0) {
            cut.id = freshID();
            restampNested(cut);
        }
        const int64_t length = r.end - r.start;
        cut.startFrame = position;
        cut.durationFrames = length;
        // Measured from the original rather than the previous part: at speed 2, a range starting
        // at 50 begins 100 source frames past the original trim.
        cut.trimStartFrame = frames::add(original.trimStartFrame, frames::sourceAdvance(original.speed, r.start));
        position = frames::add(position, length);
        kept = frames::add(kept, length);
        cuts.push_back(std::move(cut));
    }
    const int64_t removed = frames::sub(original.durationFrames, kept);
    const int64_t oldEnd = lanes::endOf(original);

    CowList<Clip>& clips = timeline_.tracks.mut(loc->track).clips;
    for (size_t ci = 0; ci < clips.size(); ++ci) {
        // This pass must come before the parts are inserted, while loc->clip still marks the only
        // slot to skip and the new parts cannot be shifted.
        if (ci == static_cast<size_t>(loc->clip) || removed == 0) continue;
        if (clips[ci].startFrame >= oldEnd) clips.mut(ci).startFrame = frames::sub(clips[ci].startFrame, removed);
    }
    clips.set(static_cast<size_t>(loc->clip), std::move(cuts.front()));
    for (size_t i = 1; i < cuts.size(); ++i) clips.insert(static_cast<size_t>(loc->clip) + i, std::move(cuts[i]));
    publishTimeline();
    return removed;
}

}  // namespace morvane
