#pragma once
// Clips whose source cannot be read: their library item's file is gone, is
// no regular file or cannot be opened for reading, the library's probe of it
// found nothing playable (a failed probe, or a movie without a length, as
// random bytes taken for raw video give), or the clip names an item the
// library does not hold. Such a clip would play, render and export
// as nothing (black, or silence) while everything else looks right, so the
// export refuses it by name and the preview and inspect_timeline say which
// clips they are.
//
// Only what the timeline's output uses counts: clips on lanes that are not
// hidden (an audio lane's muted clips too are left out). An image whose
// picture the library already holds draws from that picture and is not
// missing. Text, shape, censor and occluder clips have no file.
//
// Reads the library and the timeline: GUI thread. Each file is looked at
// once per call (a stat and an open for reading); only a probe the library
// already finished is looked at, none is waited for.

#include "model/Timeline.h"

#include <QString>
#include <QUuid>

#include <vector>

namespace morvane {

class MediaLibrary;

struct MissingSource {
    QUuid clipID;
    QString clipName;
    QString path;     // the item's file; empty when the library holds no item
    QString problem;  // "was not found", "is not a regular file", "cannot be read", "cannot be decoded",
                      // "is not in the media library"

    // "<file name> <problem>" ("beach.mp4 was not found"), or "its media is
    // not in the media library".
    QString fileProblem() const;
    bool operator==(const MissingSource&) const = default;
};

// In lane order, then by start frame.
std::vector<MissingSource> missingSources(const Timeline& timeline, const MediaLibrary& library);

// The same list with one entry per clip name and file (the picture and the
// sound of one clip, split onto two lanes, are named once), for messages.
std::vector<MissingSource> distinctByNameAndFile(std::vector<MissingSource> missing);

// Why the file at `path` cannot be read as a source, or empty.
QString sourceFileProblem(const QString& path);

}  // namespace morvane
