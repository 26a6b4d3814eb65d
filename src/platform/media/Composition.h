#pragma once
// Composition: an edited arrangement of media in time, made of tracks that
// are built from ranges of source tracks.
//
// Each CompositionTrack is a list of segments laid end to end from time zero.
// A segment maps a target range (composition time) onto a source range of
// one asset track, or is empty (nothing plays there). When source and target
// durations differ the segment plays faster or slower (a speed change, or a
// still frame held when one frame is stretched over a long target).
//
//   Composition comp;
//   CompositionTrack* v = comp.addTrack(MediaType::Video);       // id 1
//   v->insertTimeRange({trim, wanted}, asset, srcTrackID, at);   // Status
//   v->scaleTimeRange({at, wanted}, d);                          // speed
//
// Finding a place is a binary search, and appending moves nothing, so a
// track built in time order costs n log n; an insert or removal inside the
// track moves the segments after it.
//
// Semantics follow a classic editing model:
// - insertTimeRange(source range, asset, source track, at): when `at` is past
//   the track's end the gap is filled with an empty segment; when `at` falls
//   inside the track, everything from `at` on moves later by the inserted
//   duration.
// - insertEmptyTimeRange(range): inserts nothing-playing time, pushing later
//   media back.
// - scaleTimeRange(range, newDuration): everything inside `range` is
//   stretched or squeezed to `newDuration`; later media moves accordingly.
// - duration(): the end of the longest track.
//
// Track ids are 32-bit, assigned 1, 2, 3 ... in creation order (a preferred
// id may be given; a taken or non-positive preferred id picks the next free
// one). Removing a track never renumbers others.
//
// A Composition is a value-like object edited on one thread (the GUI thread);
// the player, exporter and image generator take a snapshot copy, so later
// edits never affect work in progress.

#include "platform/media/Asset.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace morvane::media {

struct CompositionTrackSegment {
    AssetPtr asset;            // null for an empty segment
    int32_t sourceTrackID = 0;
    TimeRange source;          // in asset time (ignored when empty)
    TimeRange target;          // in composition time

    bool isEmpty() const { return asset == nullptr; }
    // The source time shown at composition time `t` (t inside target).
    MediaTime sourceTime(const MediaTime& t) const { return mapTime(t, target, source); }
};

class CompositionTrack {
public:
    CompositionTrack(int32_t trackID, MediaType type) : m_trackID(trackID), m_type(type) {}

    int32_t trackID() const { return m_trackID; }
    MediaType mediaType() const { return m_type; }
    const std::vector<CompositionTrackSegment>& segments() const { return m_segments; }
    bool isEmpty() const;      // no non-empty segment
    MediaTime duration() const;  // end of the last segment, zero when none

    // Inserts `sourceRange` of track `sourceTrackID` of `asset` at `at`.
    // Errors: invalid/negative ranges, an asset whose probe fails, a missing
    // source track or one of another media type, a range starting outside the
    // source track. The range is inserted as given: past the source's last
    // frame the picture holds that frame, past its last sample sound is silent.
    Status insertTimeRange(const TimeRange& sourceRange, const AssetPtr& asset, int32_t sourceTrackID,
                           const MediaTime& at);
    // Same, with an explicitly known source (no probe; used for tests and by
    // callers that already hold the track's info).
    Status insertTimeRange(const TimeRange& sourceRange, const AssetPtr& asset, const AssetTrack& sourceTrack,
                           const MediaTime& at);
    void insertEmptyTimeRange(const TimeRange& range);
    void removeTimeRange(const TimeRange& range);
    void scaleTimeRange(const TimeRange& range, const MediaTime& toDuration);

    // The segment whose target contains `t`, or nullptr.
    const CompositionTrackSegment* segmentForTime(const MediaTime& t) const;

private:
    // Index of the first segment starting at or after `t` (binary search).
    size_t firstStartingAtOrAfter(const MediaTime& t) const;
    // Moves every segment from index `first` on later by `by`.
    void shiftFrom(size_t first, const MediaTime& by);
    void splitAt(const MediaTime& t);
    int32_t m_trackID;
    MediaType m_type;
    std::vector<CompositionTrackSegment> m_segments;
};

class Composition {
public:
    Composition() = default;
    Composition(const Composition&);
    Composition& operator=(const Composition&);
    Composition(Composition&&) noexcept = default;
    Composition& operator=(Composition&&) noexcept = default;

    // Adds an empty track; never null (ids run out only after 2^31 tracks).
    CompositionTrack* addTrack(MediaType type, int32_t preferredTrackID = 0);
    void removeTrack(int32_t trackID);
    CompositionTrack* track(int32_t trackID);
    const CompositionTrack* track(int32_t trackID) const;
    const std::vector<std::unique_ptr<CompositionTrack>>& tracks() const { return m_tracks; }
    std::vector<const CompositionTrack*> tracksWithMediaType(MediaType type) const;

    MediaTime duration() const;

private:
    std::vector<std::unique_ptr<CompositionTrack>> m_tracks;
    int32_t m_nextID = 1;
};

using CompositionPtr = std::shared_ptr<const Composition>;

}  // namespace morvane::media
