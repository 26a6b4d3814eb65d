#pragma once
// What a drop on the preview canvas places on the timeline.
//
// A dragged library item ("korrin-asset:" + its id) and dropped media files
// become clips at the playhead: pictures (video, image) on a free video lane
// (the editor's freeVideoTrackIndex, preferring lane 1), sound on the first
// unlocked audio lane that is free over the clip's span, or on a new audio
// lane at the bottom when there is none. Files are imported into the library
// first, one after another; the playhead and the lanes are read again for
// each placement. A payload whose id names no library item, a malformed
// payload and files that cannot be imported are skipped without a message.

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>

namespace morvane {

class EditorViewModel;
class MediaLibrary;
struct MediaAsset;

class PreviewDrop {
public:
    static constexpr const char* assetPrefix = "korrin-asset:";

    // Writes the diagnostic line, places the payload at once and starts the
    // file imports; `done` runs on `context`'s thread after the last file.
    static void handle(EditorViewModel& editor, MediaLibrary& library, const QList<QUrl>& urls,
                       const std::optional<QString>& text, QObject* context, std::function<void()> done = {},
                       std::function<void(const QString&)> log = {});

    // The diagnostic line of a drop.
    static QString logLine(qsizetype urlCount, const std::optional<QString>& text);
    // The asset id of a "korrin-asset:" payload, or none.
    static std::optional<QUuid> assetID(const std::optional<QString>& text);
    // Places one library item at the playhead; the new clip's id, or none
    // when the lane refused it.
    static std::optional<QUuid> place(EditorViewModel& editor, const MediaAsset& asset);
    // The lane a sound of `durationFrames` goes to at `startFrame` (made when needed).
    static int audioLaneIndex(EditorViewModel& editor, int64_t startFrame, int64_t durationFrames);
};

}  // namespace morvane
