#pragma once
// What a drop on a timeline lane places.
//
// The canvas hands over the receiving lane, the drop frame (the point's x as
// a frame, never before 0) and what KorrinDropArea::readDrop delivered. The
// dropped text comes from any application, so only the four in-app payloads
// act; anything else is ignored and the drop's files still go on:
//   "korrin-text:<preset>"      a standalone text clip in the preset's font
//                               and size (Helvetica 72 for an unknown name),
//                               on the lane the editor picks, at the frame;
//   "korrin-blur:<style>:<shape>" a 3-second censor clip at the frame;
//   "korrin-effect:<type>"      the effect added to the clip under the drop
//                               (this lane first, else the topmost video clip
//                               there); only names EffectRegistry knows act;
//   "korrin-asset:<uuid>"       the library item at the frame: ripple-inserted
//                               next to a nearby cut of a video lane when a
//                               plain placement would collide, else placed on
//                               a lane of its kind. An id the library does not
//                               hold is ignored.
// Files are imported one after another in drop order, each placed at the
// same frame once its import finishes, against the lanes as they are then;
// a file that cannot be imported is skipped. Sound goes to the receiving
// lane when it is an unlocked audio lane free over the clip's span, else to
// the first such lane, else to a new audio lane at the bottom; pictures go
// to a free video lane (the editor's freeVideoTrackIndex, preferring the
// routed lane). Every placement moves the playhead to the drop frame.
//
// Log lines go to the "morvane.timeline" category; a dropped text appears
// in them only as KorrinDropArea::describeTextForLog gives it.

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcTimeline)

namespace morvane {

class EditorViewModel;
class MediaLibrary;
struct MediaAsset;

class TimelineDrop {
public:
    // Handles one drop on `lane` at `frame`; `done` runs on `context`'s thread
    // after the last file (at once when there are none).
    static void handle(EditorViewModel& editor, MediaLibrary& library, int lane, int64_t frame,
                       const QList<QUrl>& urls, const std::optional<QString>& text, QObject* context,
                       std::function<void()> done = {});

    // The parts, each acting at once.
    static void dropTextPreset(EditorViewModel& editor, const QString& name, int64_t frame);
    static void dropEffect(EditorViewModel& editor, int lane, const QString& type, int64_t frame);
    // Places a library item; true when it was ripple-inserted.
    static bool placeAsset(EditorViewModel& editor, MediaLibrary& library, int lane, const QUuid& assetID,
                           int64_t frame);
    // Places an imported file's item (never ripple-inserted).
    static void placeFile(EditorViewModel& editor, int lane, const MediaAsset& asset, int64_t frame);
};

}  // namespace morvane
