// EditorViewModel: moving clips in time and between lanes, ripple insert and move, removal.

#include <algorithm>
#include <vector>

#include "editor/EditorViewModel.h"
#include "editor/FrameMath.h"
#include "editor/FreshID.h"
#include "editor/LaneMath.h"

namespace morvane {

// Adds the same delta to each listed clip outside locked lanes and returns how many were updated.
// Each start is clamped at 0 on its own, so spacing can shrink: starts 5 and 20 moved by -10
// become 0 and 10. moveSelectedClips limits the whole block instead.
int EditorViewModel::moveClips(const QList<QUuid>& ids, int64_t deltaFrames) {
    if (deltaFrames == 0 || ids.isEmpty()) return 0;
    const QSet<QUuid> set(ids.begin(), ids.end());
    const int64_t moved = lanes::updateClips(
        timeline_, /*skipLocked=*/true, [&](const Clip& c) { return set.contains(c.id); },
        [&](Clip& c) { c.startFrame = std::max<int64_t>(0, frames::add(c.startFrame, deltaFrames)); });
    publishTimeline();
    return static_cast<int>(std::min<int64_t>(moved, std::numeric_limits<int>::max()));
}

// Removes the listed clips from unlocked lanes and returns how many went. With ripple, each
// remaining clip moves left by the total length of the clips removed before it in the same lane;
// other lanes do not shift.
int EditorViewModel::removeClips(const QList<QUuid>& ids, bool ripple) {
    if (ids.isEmpty()) return 0;
    const QSet<QUuid> set(ids.begin(), ids.end());
    int64_t removed = 0;
    auto& tracks = timeline_.tracks;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        const Track& lane = tracks[ti];
        if (lane.locked) continue;
        // Starts and lengths of the removed clips, in start order, with running sums.
        std::vector<std::pair<int64_t, int64_t>> gone;
        for (const Clip& c : lane.clips)
            if (set.contains(c.id)) gone.emplace_back(c.startFrame, c.durationFrames);
        // Leaving before mut() keeps an untouched lane's storage shared with earlier timeline
        // values, which is what keeps the comparison in publishTimeline cheap.
        if (gone.empty()) continue;
        removed += static_cast<int64_t>(gone.size());

        CowList<Clip>& clips = tracks.mut(ti).clips;
        clips.removeIf([&](const Clip& c) { return set.contains(c.id); });
        if (!ripple) continue;
        std::sort(gone.begin(), gone.end());
        // sums[i] is the combined length of the first i removed clips. Removing (start 10, length
        // 20) and (start 50, length 5) gives {0, 20, 25}, so a clip at 40 moves to 20 and one at
        // 60 moves to 35.
        std::vector<int64_t> sums(gone.size() + 1, 0);
        for (size_t i = 0; i < gone.size(); ++i) sums[i + 1] = frames::add(sums[i], gone[i].second);
        for (size_t ci = 0; ci < clips.size(); ++ci) {
            const int64_t start = clips[ci].startFrame;
            // Removed clips that started before this one.
            const auto before = std::lower_bound(gone.begin(), gone.end(), start,
                                                 [](const std::pair<int64_t, int64_t>& g, int64_t s) { return g.first < s; });
            // The search stops at the first removed start that is not below this one, so a removed
            // clip starting on the same frame adds nothing to the shift.
            const int64_t shift = sums[static_cast<size_t>(before - gone.begin())];
            if (shift != 0) clips.mut(ci).startFrame = frames::sub(start, shift);
        }
    }
    publishTimeline();

    // Every requested id leaves the selection, also that of a clip that stayed because its lane is
    // locked.
    QSet<QUuid> selection = selectedClipIDs_;
    for (const QUuid& id : set) selection.remove(id);
    setSelectedClipIDs(std::move(selection));
    compactOverlayTracks();
    return static_cast<int>(std::min<int64_t>(removed, std::numeric_limits<int>::max()));
}

// Lifts one clip out of its lane onto a new lane at index 0: a text lane for text clips, a video
// lane for the rest. The new lane is empty, so the clip needs no collision check or snapping.
bool EditorViewModel::moveClipToNewTopTrack(const QUuid& id, int64_t newStartFrame) {
    const auto loc = findClip(id);
    if (!loc || timeline_.tracks[loc->track].locked) return false;
    Clip c = timeline_.tracks[loc->track].clips[loc->clip];
    timeline_.tracks.mut(loc->track).clips.erase(loc->clip);
    const Track::Kind kind = c.kind == Track::Kind::text ? Track::Kind::text : Track::Kind::video;
    Track lane = Track::make(kind, lanes::newLaneName(kind, timeline_));
    c.startFrame = std::max<int64_t>(0, newStartFrame);
    lane.clips.push_back(std::move(c));
    // Existing lanes move down by one here, so loc no longer points at the source lane afterwards.
    timeline_.tracks.insert(0, std::move(lane));
    publishTimeline();
    setSelectedClipIDs({id});
    compactOverlayTracks();
    return true;
}

// Moves one clip to a lane of its own kind. resolvedStart picks the final start, which can differ
// from the requested one through snapping or stepping around a neighbour. The checks all come
// before the first write, so false means nothing changed.
bool EditorViewModel::moveClip(const QUuid& id, int toTrackIndex, int64_t newStartFrame) {
    auto& tracks = timeline_.tracks;
    if (toTrackIndex < 0 || static_cast<size_t>(toTrackIndex) >= tracks.size()) return false;
    const auto loc = findClip(id);
    if (!loc) return false;
    const Track& source = tracks[loc->track];
    const Track& target = tracks[toTrackIndex];
    const Clip& original = source.clips[loc->clip];
    if (source.locked || target.locked || target.kind != original.kind) return false;
    const auto start = resolvedStart(toTrackIndex, id, newStartFrame, original.durationFrames);
    if (!start) return false;

    // The copy has to precede the erase, because original refers into the source lane. Source and
    // target may be the same lane; the clip then goes to the end of its list, so code reading a
    // lane cannot count on clips being in start order.
    Clip c = original;
    c.startFrame = *start;
    tracks.mut(loc->track).clips.erase(loc->clip);
    tracks.mut(toTrackIndex).clips.push_back(std::move(c));
    publishTimeline();
    setSelectedClipIDs({id});
    // Compaction comes last because it can erase lanes, after which the lane indices used above
    // would be wrong.
    compactOverlayTracks();
    return true;
}

// Moves the listed clips as one rigid block, in time and by trackDelta lanes. Clips on locked
// lanes are left out. The whole move is checked before anything is written, so returning false
// leaves the timeline as it was.
bool EditorViewModel::moveSelectedClips(const QSet<QUuid>& ids, int64_t deltaFrames, int trackDelta) {
    auto& tracks = timeline_.tracks;
    struct Moving {
        int lane;
        int index;
    };
    std::vector<Moving> moving;
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        const Track& t = tracks[ti];
        if (t.locked) continue;
        for (size_t ci = 0; ci < t.clips.size(); ++ci)
            if (ids.contains(t.clips[ci].id)) moving.push_back(Moving{static_cast<int>(ti), static_cast<int>(ci)});
    }
    if (moving.empty()) return false;
    const auto clipOf = [&](const Moving& m) -> const Clip& { return tracks[m.lane].clips[m.index]; };

    // The earliest start limits how far left the block can go. With the earliest clip at 30, a
    // delta of -50 becomes an offset of -30 for every moving clip.
    int64_t earliest = clipOf(moving.front()).startFrame;
    for (const Moving& m : moving) earliest = std::min(earliest, clipOf(m).startFrame);
    // No moving clip goes below frame 0; the block keeps its spacing.
    const int64_t offset = std::max(deltaFrames, frames::sub(0, earliest));

    int64_t laneShift = trackDelta;
    if (laneShift != 0) {
        // The lane change is all or nothing: one clip whose target is out of range, locked or of
        // another kind keeps the whole block in its lanes.
        const bool allFit = std::all_of(moving.begin(), moving.end(), [&](const Moving& m) {
            const int64_t target = frames::add(m.lane, laneShift);
            if (target < 0 || static_cast<size_t>(target) >= tracks.size()) return false;
            const Track& t = tracks[static_cast<size_t>(target)];
            return !t.locked && t.kind == clipOf(m).kind;
        });
        if (!allFit) {
            if (offset == 0) return false;
            laneShift = 0;  // the move becomes a move in time only
        }
    }
    if (laneShift == 0 && offset == 0) return false;

    // Only clips that stay behind can block the move. Members of the block are ignored as
    // obstacles, since they move by the same offset and lane shift and so keep their places
    // relative to each other.
    for (const Moving& m : moving) {
        const Clip& c = clipOf(m);
        const int64_t s = frames::add(c.startFrame, offset);
        const Track& target = tracks[static_cast<size_t>(m.lane + laneShift)];
        for (const Clip& other : target.clips)
            if (!ids.contains(other.id) && lanes::overlaps(other, s, c.durationFrames)) return false;
    }

    // The copies are complete before any removal, because Moving stores positions in the clip
    // lists and those become invalid once clips are taken out.
    std::vector<std::pair<int, Clip>> lifted;
    lifted.reserve(moving.size());
    for (const Moving& m : moving) {
        Clip c = clipOf(m);
        c.startFrame = frames::add(c.startFrame, offset);
        lifted.emplace_back(static_cast<int>(m.lane + laneShift), std::move(c));
    }
    for (size_t ti = 0; ti < tracks.size(); ++ti) {
        if (tracks[ti].locked) continue;
        const bool any = std::any_of(moving.begin(), moving.end(), [&](const Moving& m) { return m.lane == static_cast<int>(ti); });
        if (any) tracks.mut(ti).clips.removeIf([&](const Clip& c) { return ids.contains(c.id); });
    }
    for (auto& [lane, c] : lifted) tracks.mut(lane).clips.push_back(std::move(c));
    publishTimeline();
    // A move in time only puts each clip back into its own lane, so it cannot empty one.
    if (laneShift != 0) compactOverlayTracks();
    return true;
}

// Puts the clip at a snapped frame of an unlocked video lane, pushes everything from there on
// right by d and splits a clip lying across that frame. It selects the clip but does not publish
// the timeline; callers do that once it has succeeded.
std::optional<QUuid> EditorViewModel::rippleInsert(Clip clip, int onTrack, int64_t atFrame) {
    auto& tracks = timeline_.tracks;
    if (onTrack < 0 || static_cast<size_t>(onTrack) >= tracks.size()) return std::nullopt;
    const Track& lane = tracks[onTrack];
    if (lane.locked || lane.kind != Track::Kind::video) return std::nullopt;

    const int64_t d = std::max<int64_t>(1, clip.durationFrames);
    int64_t p = std::max<int64_t>(0, atFrame);

    // Always snaps, to 0 and to the lane's clip edges (not to the playhead).
    {
        // The nearest edge is found first and the threshold is applied once at the end. With edges
        // at 0 and 100 and a threshold of 10, frame 93 becomes 100 while 80 stays.
        int64_t best = 0;
        int64_t bestDistance = frames::distance(0, p);
        for (const Clip& c : lane.clips)
            for (int64_t candidate : {c.startFrame, lanes::endOf(c)}) {
                const int64_t dist = frames::distance(candidate, p);
                if (dist < bestDistance) {
                    best = candidate;
                    bestDistance = dist;
                }
            }
        if (bestDistance <= snapThreshold()) p = best;
    }

    CowList<Clip>& clips = tracks.mut(onTrack).clips;
    for (size_t i = 0; i < clips.size(); ++i) {
        const Clip& c = clips[i];
        const int64_t start = c.startFrame;
        const int64_t end = lanes::endOf(c);
        // Ends are exclusive: a clip that ends exactly at p stays where it is, and one that starts
        // exactly at p is pushed.
        if (end <= p) continue;
        if (start >= p) {
            clips.mut(i).startFrame = frames::add(start, d);
            continue;
        }
        // Straddles p: cut in two around the inserted clip.
        Clip right = c;
        right.id = freshID();
        restampNested(right);  // the right half is a new clip; its layers must not share ids with the left
        // A clip covering 0 to 100, cut at p = 40 for an insert of d = 30, leaves 40 frames on the
        // left and a right half that starts at 70 and lasts 60.
        right.startFrame = frames::add(p, d);
        right.durationFrames = frames::sub(end, p);
        // The right half begins in the source where the left half stops, so its trim advances by
        // the frames left of the cut, converted with the clip's speed.
        right.trimStartFrame = frames::add(c.trimStartFrame, frames::sourceAdvance(c.speed, frames::sub(p, start)));
        clips.mut(i).durationFrames = frames::sub(p, start);
        // The right half is fully built by now, because inserting can relocate the clip that c
        // refers to.
        clips.insert(i + 1, std::move(right));
        // Steps over the right half, which already has its final start; the loop would otherwise
        // push it by d a second time.
        ++i;
    }
    const QUuid id = clip.id;
    clip.startFrame = p;
    clips.push_back(std::move(clip));
    // The new clip was appended at the end of the list, so sorting moves it to its place in time.
    clips.stableSort([](const Clip& a, const Clip& b) { return a.startFrame < b.startFrame; });
    setSelectedClipIDs({id});
    return id;
}

// Builds a video clip of at least one frame and hands it to rippleInsert, which works out the
// start again with snapping and overwrites the one set here.
std::optional<QUuid> EditorViewModel::insertClipRipple(const QUuid& mediaID, const QString& name, int64_t durationFrames,
                                                       int onTrack, int64_t atFrame) {
    Clip c = Clip::make(mediaID, name, Track::Kind::video, std::max<int64_t>(0, atFrame),
                        std::max<int64_t>(1, durationFrames));
    const auto id = rippleInsert(std::move(c), onTrack, atFrame);
    if (id) publishTimeline();
    return id;
}

// Takes a video clip out, closes the gap it leaves and ripple-inserts it into the target lane,
// which may be the same one. Other lanes keep their timing.
bool EditorViewModel::moveClipRipple(const QUuid& id, int toTrackIndex, int64_t atFrame) {
    auto& tracks = timeline_.tracks;
    if (toTrackIndex < 0 || static_cast<size_t>(toTrackIndex) >= tracks.size()) return false;
    const Track& target = tracks[toTrackIndex];
    if (target.kind != Track::Kind::video || target.locked) return false;
    const auto loc = findClip(id);
    if (!loc) return false;
    if (tracks[loc->track].locked) return false;
    const Clip taken = tracks[loc->track].clips[loc->clip];
    if (taken.kind != Track::Kind::video) return false;

    // Saved before the first write so that a refused insertion can put back both the clip and the
    // starts shifted while closing the gap.
    const CowList<Track> kept = tracks;
    const int64_t takenEnd = lanes::endOf(taken);
    {
        CowList<Clip>& clips = tracks.mut(loc->track).clips;
        clips.erase(loc->clip);
        for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i].startFrame >= takenEnd)
                clips.mut(i).startFrame = frames::sub(clips[i].startFrame, taken.durationFrames);
    }
    int64_t frame = atFrame;
    // atFrame refers to the lane before its gap was closed. Taking a clip at 0 to 50 and dropping
    // it at 120 in the same lane must aim for 70, because what was at 120 has moved there. A drop
    // before takenEnd needs no correction.
    if (toTrackIndex == loc->track && atFrame >= takenEnd) frame = frames::sub(atFrame, taken.durationFrames);
    if (!rippleInsert(taken, toTrackIndex, frame)) {
        tracks = kept;
        return false;
    }
    publishTimeline();
    compactOverlayTracks();
    return true;
}

}  // namespace morvane
