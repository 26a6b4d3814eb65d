#include "platform/media/Composition.h"

#include <QFileInfo>

#include <algorithm>

namespace morvane::media {

bool CompositionTrack::isEmpty() const {
    return std::none_of(m_segments.begin(), m_segments.end(), [](const auto& s) { return !s.isEmpty(); });
}

MediaTime CompositionTrack::duration() const {
    if (m_segments.empty()) return MediaTime::zero();
    return m_segments.back().target.end();
}

void CompositionTrack::splitAt(const MediaTime& t) {
    for (size_t i = 0; i < m_segments.size(); ++i) {
        CompositionTrackSegment& s = m_segments[i];
        if (t > s.target.start && t < s.target.end()) {
            CompositionTrackSegment second = s;
            const MediaTime srcSplit = s.isEmpty() ? MediaTime::zero() : s.sourceTime(t);
            second.target = TimeRange::fromStartEnd(t, s.target.end());
            s.target = TimeRange::fromStartEnd(s.target.start, t);
            if (!s.isEmpty()) {
                second.source = TimeRange::fromStartEnd(srcSplit, s.source.end());
                s.source = TimeRange::fromStartEnd(s.source.start, srcSplit);
            }
            m_segments.insert(m_segments.begin() + long(i) + 1, second);
            return;
        }
    }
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
    AssetTrack extended = *tr;
    // Media counts as present up to the end of the asset, not just the track.
    if (info->duration > extended.timeRange.end())
        extended.timeRange = TimeRange::fromStartEnd(extended.timeRange.start, info->duration);
    return insertTimeRange(sourceRange, asset, extended, at);
}

Status CompositionTrack::insertTimeRange(const TimeRange& sourceRange, const AssetPtr& asset,
                                         const AssetTrack& sourceTrack, const MediaTime& at) {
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
    if (sourceTrack.timeRange.isValid() && sourceTrack.timeRange.duration > MediaTime::zero()) {
        if (src.start < MediaTime::zero() || src.start >= trackEnd)
            return MediaError::make(MediaError::InvalidArgument,
                                    QStringLiteral("Time range %1 lies outside the source (%2 s)")
                                        .arg(src.debugString())
                                        .arg(trackEnd.seconds()));
    }
    const MediaTime end = duration();
    if (at > end) {
        CompositionTrackSegment gap;
        gap.target = TimeRange::fromStartEnd(end, at);
        m_segments.push_back(gap);
    } else if (at < end) {
        splitAt(at);
    }
    CompositionTrackSegment seg;
    seg.asset = asset;
    seg.sourceTrackID = sourceTrack.trackID;
    seg.source = src;
    seg.target = TimeRange(at, src.duration);
    // Shift everything at or after `at`.
    auto pos = std::find_if(m_segments.begin(), m_segments.end(), [&](const auto& s) { return s.target.start >= at; });
    for (auto it = pos; it != m_segments.end(); ++it) it->target.start = it->target.start + src.duration;
    m_segments.insert(pos, seg);
    return {};
}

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
    auto pos = std::find_if(m_segments.begin(), m_segments.end(), [&](const auto& s) { return s.target.start >= range.start; });
    for (auto it = pos; it != m_segments.end(); ++it) it->target.start = it->target.start + range.duration;
    CompositionTrackSegment gap;
    gap.target = range;
    m_segments.insert(pos, gap);
}

void CompositionTrack::removeTimeRange(const TimeRange& range) {
    if (range.isEmpty()) return;
    splitAt(range.start);
    splitAt(range.end());
    std::vector<CompositionTrackSegment> kept;
    for (auto& s : m_segments) {
        if (s.target.start >= range.start && s.target.end() <= range.end()) continue;
        if (s.target.start >= range.end()) s.target.start = s.target.start - range.duration;
        kept.push_back(s);
    }
    m_segments = std::move(kept);
}

void CompositionTrack::scaleTimeRange(const TimeRange& range, const MediaTime& toDuration) {
    if (range.isEmpty() || !toDuration.isNumeric() || toDuration <= MediaTime::zero()) return;
    if (range.duration == toDuration) return;
    splitAt(range.start);
    splitAt(range.end());
    const MediaTime delta = toDuration - range.duration;
    for (auto& s : m_segments) {
        if (s.target.start >= range.start && s.target.end() <= range.end()) {
            // Scale the segment's position and length inside the range.
            const MediaTime newStart = mapTime(s.target.start, range, TimeRange(range.start, toDuration));
            const MediaTime newEnd = mapTime(s.target.end(), range, TimeRange(range.start, toDuration));
            s.target = TimeRange::fromStartEnd(newStart, newEnd);
        } else if (s.target.start >= range.end()) {
            s.target.start = s.target.start + delta;
        }
    }
}

const CompositionTrackSegment* CompositionTrack::segmentForTime(const MediaTime& t) const {
    // Binary search on the ordered, contiguous segments.
    auto it = std::upper_bound(m_segments.begin(), m_segments.end(), t,
                               [](const MediaTime& v, const CompositionTrackSegment& s) { return v < s.target.start; });
    if (it == m_segments.begin()) return nullptr;
    --it;
    if (it->target.containsTime(t)) return &*it;
    return nullptr;
}

Composition::Composition(const Composition& o) : m_nextID(o.m_nextID) {
    for (const auto& t : o.m_tracks) m_tracks.push_back(std::make_unique<CompositionTrack>(*t));
}

Composition& Composition::operator=(const Composition& o) {
    if (this == &o) return *this;
    m_tracks.clear();
    for (const auto& t : o.m_tracks) m_tracks.push_back(std::make_unique<CompositionTrack>(*t));
    m_nextID = o.m_nextID;
    return *this;
}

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
