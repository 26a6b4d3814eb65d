/*
 * Keeps each track as a list of segments laid end to end and edits it in place. Edits inside a
 * track follow one pattern: cut at the edges of the range with splitAt(), find the affected run by
 * binary search, change it, then shift the segments behind it. The cuts must come first, because
 * the index lookups only see segment starts. Gaps are stored as segments without an asset, so the
 * list stays contiguous and lookups can rely on its order. A composition owns its tracks and
 * copies them deeply.
 */
#include "platform/media/Composition.h"

#include <QFileInfo>

#include <algorithm>

namespace morvane::media {

bool CompositionTrack::isEmpty() const {
    return std::none_of(m_segments.begin(), m_segments.end(), [](const auto& s) { return !s.isEmpty(); });
}

// The segments are in order, so the last one ends latest. A trailing gap counts here, unlike in
// Composition::duration().
MediaTime CompositionTrack::duration() const {
    if (m_segments.empty()) return MediaTime::zero();
    return m_segments.back().target.end();
}

// Returns the segment count when every segment starts before `t`, which callers use directly as
// the append position.
size_t CompositionTrack::firstStartingAtOrAfter(const MediaTime& t) const {
    // Segments are ordered and laid end to end, so their starts ascend.
    auto it = std::lower_bound(m_segments.begin(), m_segments.end(), t,
                               [](const CompositionTrackSegment& s, const MediaTime& v) { return s.target.start < v; });
    return size_t(it - m_segments.begin());
}

// Only starts move; lengths and sources stay. `by` is negative when a removal or a squeeze pulls
// later media forward.
void CompositionTrack::shiftFrom(size_t first, const MediaTime& by) {
    for (size_t i = first; i < m_segments.size(); ++i) m_segments[i].target.start = m_segments[i].target.start + by;
}

// Cuts the segment around `t` in two without changing what plays. With target 0–10 s and source
// 5–15 s, a cut at 4 s gives 0–4 s from source 5–9 s and 4–10 s from source 9–15 s. Nothing
// happens when `t` is already a boundary or lies outside the track.
void CompositionTrack::splitAt(const MediaTime& t) {
    // The one segment that can hold `t` inside: the last one starting before it.
    const size_t next = firstStartingAtOrAfter(t);
    if (next == 0) return;
    const size_t i = next - 1;
    CompositionTrackSegment& s = m_segments[i];
    if (!(t > s.target.start && t < s.target.end())) return;
    CompositionTrackSegment second = s;
    // Must be worked out before the ranges below are narrowed, since sourceTime() maps through
    // both of them.
    const MediaTime srcSplit = s.isEmpty() ? MediaTime::zero() : s.sourceTime(t);
    second.target = TimeRange::fromStartEnd(t, s.target.end());
    s.target = TimeRange::fromStartEnd(s.target.start, t);
    if (!s.isEmpty()) {
        second.source = TimeRange::fromStartEnd(srcSplit, s.source.end());
        s.source = TimeRange::fromStartEnd(s.source.start, srcSplit);
    }
    // Comes last because inserting may reallocate the vector and leave `s` dangling.
    m_segments.insert(m_segments.begin() + long(i) + 1, std::move(second));
}

Status CompositionTrack::insertTimeRange(const TimeRange& sourceRange, const AssetPtr& asset, int32_t sourceTrackID,
                                         const MediaTime& at) {
    if (!asset) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("No source asset"));
    auto info = asset->load();
    if (!info) return info.error();
    const AssetTrack* tr = info->track(sourceTrackID);
    if (!tr)
        return MediaError::make(MediaError::NoSuchTrack,
                                QStringLiteral("%1 has no track %2").arg(QFileInfo(asset->path()).fileName()).arg(sourceTrackID));
    // The widened range goes on a copy, so the loaded info is unchanged. For a 9.8 s track in a 10
    // s asset, a range starting at 9.9 s is then accepted.
    AssetTrack extended = *tr;
    // Media counts as present up to the end of the asset, not just the track.
    if (info->duration > extended.timeRange.end())
        extended.timeRange = TimeRange::fromStartEnd(extended.timeRange.start, info->duration);
    return insertTimeRange(sourceRange, asset, extended, at);
}

Status CompositionTrack::insertTimeRange(const TimeRange& sourceRange, const AssetPtr& asset,
                                         const AssetTrack& sourceTrack, const MediaTime& at) {
    // Every check runs before the first edit, so a returned error leaves the segments as they
    // were.
    if (!sourceRange.isValid() || !at.isNumeric() || at < MediaTime::zero() || !sourceRange.start.isNumeric() ||
        !sourceRange.duration.isNumeric())
        return MediaError::make(MediaError::InvalidArgument,
                                QStringLiteral("Invalid time range %1 at %2").arg(sourceRange.debugString(), at.debugString()));
    if (sourceTrack.mediaType != m_type)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Source track has another media type"));
    if (sourceRange.duration <= MediaTime::zero())
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Empty time range"));
    TimeRange src = sourceRange;
    const MediaTime trackEnd = sourceTrack.timeRange.end();
    // A source with an invalid or zero-length range skips the bounds check. Otherwise only the
    // start is tested; the end may run past the source.
    if (sourceTrack.timeRange.isValid() && sourceTrack.timeRange.duration > MediaTime::zero()) {
        if (src.start < MediaTime::zero() || src.start >= trackEnd)
            return MediaError::make(MediaError::InvalidArgument,
                                    QStringLiteral("Time range %1 lies outside the source (%2 s)")
                                        .arg(src.debugString())
                                        .arg(trackEnd.seconds()));
    }
    const MediaTime end = duration();
    // With the track ending at 4 s and `at` at 6 s, a gap fills 4–6 s and keeps the list
    // contiguous.
    if (at > end) {
        CompositionTrackSegment gap;
        gap.target = TimeRange::fromStartEnd(end, at);
        m_segments.push_back(gap);
    } else if (at < end) {
        // Makes a segment start exactly at `at`, so the lookup below lands on the second half of
        // the cut.
        splitAt(at);
    }
    CompositionTrackSegment seg;
    seg.asset = asset;
    seg.sourceTrackID = sourceTrack.trackID;
    seg.source = src;
    seg.target = TimeRange(at, src.duration);
    // Shift everything at or after `at` (nothing when appending).
    const size_t pos = firstStartingAtOrAfter(at);
    // Shifting before inserting keeps the new segment itself from being moved.
    shiftFrom(pos, src.duration);
    m_segments.insert(m_segments.begin() + long(pos), std::move(seg));
    return {};
}

// Empty ranges and negative starts are ignored silently. Inserting 4–6 s into a single 0–10 s
// segment leaves 0–4 s, a gap at 4–6 s, and the rest at 6–12 s.
void CompositionTrack::insertEmptyTimeRange(const TimeRange& range) {
    if (range.isEmpty() || range.start < MediaTime::zero()) return;
    const MediaTime end = duration();
    if (range.start >= end) {
        // Empty time past the end only lengthens the track when media follows;
        // record it so the track's duration reflects it.
        if (range.start > end) {
            CompositionTrackSegment gap;
            gap.target = TimeRange::fromStartEnd(end, range.start);
            m_segments.push_back(gap);
        }
        CompositionTrackSegment gap;
        gap.target = range;
        m_segments.push_back(gap);
        return;
    }
    splitAt(range.start);
    const size_t pos = firstStartingAtOrAfter(range.start);
    shiftFrom(pos, range.duration);
    CompositionTrackSegment gap;
    gap.target = range;
    m_segments.insert(m_segments.begin() + long(pos), gap);
}

void CompositionTrack::removeTimeRange(const TimeRange& range) {
    if (range.isEmpty()) return;
    splitAt(range.start);
    splitAt(range.end());
    // After the splits the segments inside the range are one run.
    const size_t first = firstStartingAtOrAfter(range.start);
    const size_t last = firstStartingAtOrAfter(range.end());
    m_segments.erase(m_segments.begin() + long(first), m_segments.begin() + long(last));
    // After the erase, `first` indexes what followed the range. Removing 3–5 s from 0–10 s moves
    // the 5–10 s piece to 3–8 s.
    shiftFrom(first, -range.duration);
}

// Sources are left alone, so changing the target length is what changes the speed. Squeezing 2–6 s
// to 2 s puts a piece at 4–6 s on 3–4 s, and later segments move 2 s earlier.
void CompositionTrack::scaleTimeRange(const TimeRange& range, const MediaTime& toDuration) {
    if (range.isEmpty() || !toDuration.isNumeric() || toDuration <= MediaTime::zero()) return;
    if (range.duration == toDuration) return;
    splitAt(range.start);
    splitAt(range.end());
    const size_t first = firstStartingAtOrAfter(range.start);
    const size_t last = firstStartingAtOrAfter(range.end());
    const TimeRange scaled(range.start, toDuration);
    for (size_t i = first; i < last; ++i) {
        // Scale the segment's position and length inside the range.
        CompositionTrackSegment& s = m_segments[i];
        // Both ends are mapped from the old target. Neighbours share a boundary, which maps to the
        // same time for each, so no gap opens between them.
        const MediaTime newStart = mapTime(s.target.start, range, scaled);
        const MediaTime newEnd = mapTime(s.target.end(), range, scaled);
        s.target = TimeRange::fromStartEnd(newStart, newEnd);
    }
    shiftFrom(last, toDuration - range.duration);
}

// A gap is returned like any other segment, so callers must check isEmpty(). The pointer goes into
// the segment list and doesn't outlive an edit that changes that list.
const CompositionTrackSegment* CompositionTrack::segmentForTime(const MediaTime& t) const {
    // Binary search on the ordered, contiguous segments.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), t,
                               [](const MediaTime& v, const CompositionTrackSegment& s) { return v < s.target.start; });
    if (it == m_segments.begin()) return nullptr;
    --it;
    if (it->target.containsTime(t)) return &*it;
    return nullptr;
}

// Each track is cloned, so edits to either composition leave the other's segments alone. The id
// counter comes along too.
Composition::Composition(const Composition& o) : m_nextID(o.m_nextID) {
    for (const auto& t : o.m_tracks) m_tracks.push_back(std::make_unique<CompositionTrack>(*t));
}

Composition& Composition::operator=(const Composition& o) {
    // Without this check, self-assignment would clear the tracks it is about to copy.
    if (this == &o) return *this;
    m_tracks.clear();
    for (const auto& t : o.m_tracks) m_tracks.push_back(std::make_unique<CompositionTrack>(*t));
    m_nextID = o.m_nextID;
    return *this;
}

// The counter steps over ids taken through a preferred id: with 1 in use that way, the next
// automatic id is 2. The returned pointer survives later additions because tracks are held by
// unique_ptr, but not the track's removal.
CompositionTrack* Composition::addTrack(MediaType type, int32_t preferredTrackID) {
    int32_t id = preferredTrackID;
    if (id <= 0 || track(id)) {
        while (track(m_nextID)) ++m_nextID;
        id = m_nextID++;
    }
    m_tracks.push_back(std::make_unique<CompositionTrack>(id, type));
    return m_tracks.back().get();
}

void Composition::removeTrack(int32_t trackID) {
    m_tracks.erase(std::remove_if(m_tracks.begin(), m_tracks.end(), [&](const auto& t) { return t->trackID() == trackID; }),
                   m_tracks.end());
}

CompositionTrack* Composition::track(int32_t trackID) {
    for (auto& t : m_tracks)
        if (t->trackID() == trackID) return t.get();
    return nullptr;
}

const CompositionTrack* Composition::track(int32_t trackID) const {
    for (const auto& t : m_tracks)
        if (t->trackID() == trackID) return t.get();
    return nullptr;
}

std::vector<const CompositionTrack*> Composition::tracksWithMediaType(MediaType type) const {
    std::vector<const CompositionTrack*> out;
    for (const auto& t : m_tracks)
        if (t->mediaType() == type) out.push_back(t.get());
    return out;
}

// Looks backwards in each track for its last segment with media. Media at 0–5 s followed by a gap
// at 5–8 s counts as 5 s; a composition without media gives zero.
MediaTime Composition::duration() const {
    MediaTime d = MediaTime::zero();
    for (const auto& t : m_tracks) {
        // Trailing empty time does not make a composition longer.
        const auto& segs = t->segments();
        for (auto it = segs.rbegin(); it != segs.rend(); ++it) {
            if (!it->isEmpty()) {
                d = maxTime(d, it->target.end());
                break;
            }
        }
    }
    return d;
}

}  // namespace morvane::media
