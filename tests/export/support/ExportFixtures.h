#pragma once
// Small timelines to export, a movie with sound made by the ffmpeg tool on
// first use, and a libavformat probe of what an export wrote.

#include "compositing/MediaLibrary.h"
#include "model/Timeline.h"

#include <QString>

#include <functional>
#include <optional>

namespace morvane::test::exporting {

// 320x240, 30 fps testsrc with a 440 Hz stereo tone, 1 s (build tree, reused).
QString movieWithSound();

// A canvas of the given size holding one text clip ("Hello") for `frames`.
Timeline textTimeline(int64_t width, int64_t height, int64_t frames);
// A canvas with a video clip of `mediaID` on V1 and its sound on A1.
Timeline movieTimeline(const QUuid& mediaID, int64_t width, int64_t height, int64_t frames);
// A timeline with lanes and no clips.
Timeline emptyTimeline();

// Imports a file into the library and waits; none when the import failed.
std::optional<MediaAsset> importInto(MediaLibrary& library, const QString& path);

// What libavformat reads back from a movie.
struct Probe {
    bool opened = false;
    QString formatName;  // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    QString majorBrand;  // "isom", "qt  "
    QString videoCodec;  // "h264", "hevc"
    QString videoTag;    // "avc1", "hvc1"
    int width = 0;
    int height = 0;
    QString audioCodec;  // "aac" or empty
    double seconds = 0;
    double frameRate = 0;  // the video stream's average rate
};
Probe probe(const QString& path);
// Pictures the first video stream decodes to, read to its end (-1 when the
// movie cannot be opened or decoded).
int64_t decodedFrames(const QString& path);

// Processes events until `pred` holds or `timeoutMs` passes; answers `pred()`.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 60000);

}  // namespace morvane::test::exporting
