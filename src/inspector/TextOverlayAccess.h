#pragma once
// TextOverlayAccess: how one row of the text tab reads and changes its
// overlay inside the live timeline.
//
// The row stores where its clip stood when the list last drew it (lane and
// clip index) together with the clip's id and the overlay's id. Every read
// and write looks the overlay up afresh: the clip at the stored indices, but
// only when it still carries the stored clip id, then the first overlay with
// the overlay id. When any of that is missing (the overlay was removed, the
// clip deleted or moved, the indices now name a neighbour), reads give the
// fixed readings listed below and writes change nothing and begin no change.
//
// Every write is an ordinary in-place change of the editor's timeline, which
// the editor's history turns into an undo step after 350 ms of quiet; nothing
// here records history. Values are stored as given: ranges belong to the
// controls. GUI thread only.

#include <QColor>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

#include "model/Clip.h"
#include "model/TextOverlay.h"

namespace morvane {

class EditorViewModel;

class TextOverlayAccess {
public:
    TextOverlayAccess(EditorViewModel& editor, int trackIdx, int clipIdx, QUuid clipID, QUuid overlayID);

    int trackIdx() const { return trackIdx_; }
    int clipIdx() const { return clipIdx_; }
    const QUuid& clipID() const { return clipID_; }
    const QUuid& overlayID() const { return overlayID_; }
    // The list draws the row again with the clip's current place.
    void relocate(int trackIdx, int clipIdx) {
        trackIdx_ = trackIdx;
        clipIdx_ = clipIdx;
    }

    // The clip at the stored place when it still has the stored id, else null.
    const Clip* clip() const;
    // The overlay, or null. Valid until the next change of the timeline.
    const TextOverlay* overlay() const;

    // Gone: 0 / the empty text / enabled.
    double readDouble(double TextOverlay::*field) const;
    QString readString(QString TextOverlay::*field) const;
    bool enabled() const;
    // Single-field writes; false when the overlay is gone.
    bool writeDouble(double TextOverlay::*field, double value);
    bool writeString(QString TextOverlay::*field, const QString& value);
    bool setEnabled(bool on);
    // Absent for the effect none, else a TextEffect raw value.
    bool setEffect(const std::optional<QString>& effect);
    // Any number of fields in one change.
    bool mutate(const std::function<void(TextOverlay&)>& edit);

    // Background box: on for an opacity above 0.01 (gone: off).
    bool backgroundOn() const;
    // On: opacity 1, and black when no colour is stored. Off: opacity 0, kept.
    bool setBackgroundOn(bool on);
    // Opaque sRGB from the stored components, absent ones as 0 (gone: black).
    QColor backgroundColor() const;
    // Stores the colour's RGB (alpha dropped); the opacity is not touched.
    bool setBackgroundColor(const QColor& color);
    // The stored opacity, 0 when absent (gone: 0).
    double backgroundOpacity() const;
    bool setBackgroundOpacity(double value);

    // Opaque sRGB of the text (gone: white).
    QColor color() const;
    // Three single-field writes (red, green, blue) at the position found once;
    // alpha dropped, `opacity` not touched. One gesture, so one undo step.
    bool setColor(const QColor& color);

    // Moves the overlay `offset` places within the clip's texts, limited to
    // the ends; false (nothing written) when it would not move.
    bool move(int64_t offset);
    // Removes every overlay with the id; no confirmation.
    bool remove();

private:
    // The overlay's position in the clip's texts, or none.
    std::optional<size_t> position() const;
    bool writeAt(size_t position, const std::function<void(TextOverlay&)>& edit);

    EditorViewModel& editor_;
    int trackIdx_;
    int clipIdx_;
    QUuid clipID_;
    QUuid overlayID_;
};

}  // namespace morvane
