#pragma once
// One lane of a timeline. Index 0 of Timeline::tracks is the top lane. The
// order of `clips` carries no timing meaning; sort by startFrame for time
// order.

#include <QString>
#include <QUuid>

#include <algorithm>
#include <cstdint>

#include "model/Clip.h"
#include "model/CowList.h"
#include "model/TrackKind.h"

namespace morvane {

struct Track {
    using Kind = TrackKind;

    QUuid id = QUuid::createUuid();
    Kind kind = Kind::video;
    QString name;                 // "V1", "A2", "T1"
    bool muted = false;
    bool solo = false;
    bool hidden = false;
    bool locked = false;
    CowList<Clip> clips;

    bool operator==(const Track&) const = default;

    static Track make(Kind kind, QString name) {
        Track t;
        t.kind = kind;
        t.name = std::move(name);
        return t;
    }

    // The largest clip end over the lane (the list is not in time order);
    // 0 without clips.
    int64_t endFrame() const {
        int64_t end = 0;
        for (const Clip& c : clips) end = std::max(end, c.endFrame());
        return end;
    }

    // Index of the clip with `clipID`, or -1.
    qsizetype indexOfClip(const QUuid& clipID) const {
        for (size_t i = 0; i < clips.size(); ++i)
            if (clips[i].id == clipID) return static_cast<qsizetype>(i);
        return -1;
    }
};

}  // namespace morvane
