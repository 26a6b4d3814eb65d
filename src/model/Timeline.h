#pragma once
// One edit sequence: frame rate, canvas size and lanes. Copying a timeline
// shares its lanes and clips until one copy writes (CowList), and comparing
// two timelines skips lanes and clips they still share.

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "model/CowList.h"
#include "model/Track.h"

namespace morvane {

struct Timeline {
    QUuid id = QUuid::createUuid();
    QString name = QStringLiteral("Main");
    double fps = 30;
    int64_t width = 1920;
    int64_t height = 1080;
    std::optional<bool> formatChosenByUser;  // absent on new timelines
    CowList<Track> tracks;                   // index 0 = top lane

    bool operator==(const Timeline&) const = default;

    // The timeline's length: the largest lane end; 0 without clips.
    int64_t durationFrames() const {
        int64_t end = 0;
        for (const Track& t : tracks) end = std::max(end, t.endFrame());
        return end;
    }

    struct ClipLocation {
        size_t track = 0;
        size_t clip = 0;
    };
    // Where the clip with `clipID` sits, or none.
    std::optional<ClipLocation> locateClip(const QUuid& clipID) const {
        for (size_t ti = 0; ti < tracks.size(); ++ti) {
            const CowList<Clip>& clips = tracks[ti].clips;
            for (size_t ci = 0; ci < clips.size(); ++ci)
                if (clips[ci].id == clipID) return ClipLocation{ti, ci};
        }
        return std::nullopt;
    }
    // The clip with `clipID`, or null. The pointer is valid until the next
    // write to the timeline.
    const Clip* findClip(const QUuid& clipID) const {
        auto loc = locateClip(clipID);
        return loc ? &tracks[loc->track].clips[loc->clip] : nullptr;
    }
    // Index of the lane with `trackID`, or -1.
    qsizetype indexOfTrack(const QUuid& trackID) const {
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].id == trackID) return static_cast<qsizetype>(i);
        return -1;
    }
};

}  // namespace morvane
