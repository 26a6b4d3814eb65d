#pragma once
// The height of the timeline panel at the bottom of the main window.
//
// An automatic height follows the lanes (ruler, toolbar, each lane and one
// pixel between lanes); the user may drag the resize handle instead, and the
// last dragged height is kept across launches ("timelineUserHeight", 0 or less
// meaning automatic). Once the window's content is taller than 500 pixels
// for the first time, the height in force is decided (latched) for the
// window's life, and then only clamped to the window as it is resized; a drag
// or a double-click on the handle changes it.
//
// The arithmetic is here, free of widgets, so that every rule can be checked
// as a table.

#include <optional>

#include "model/Timeline.h"

namespace morvane {

struct TimelineHeight {
    // ruler 28 + toolbar 32 + two video lanes and two audio lanes + 16.
    static constexpr double kMinimum = 224;
    static constexpr double kLatchContentHeight = 500;

    // max(224, contentHeight - 340).
    static double maximum(double contentHeight);
    // 76 + the lane heights (audio 32, others 40) + one between neighbours.
    static double automatic(const Timeline& timeline);

    // What the layout resolves for a content height.
    struct Resolution {
        double height = 0;
        // The value to latch into the session height after this layout (only
        // when nothing is decided yet and the content is taller than 500).
        std::optional<double> latch;
    };
    static Resolution resolve(double contentHeight, std::optional<double> session, double stored, double automaticHeight);

    // The session height while dragging: base - dy, clamped to [224, maximum].
    static double dragged(double base, double dy, double contentHeight);
};

// The per-window state the root view keeps, with the drag and double-click
// rules. `stored` mirrors the persisted user choice.
class TimelineHeightState {
public:
    explicit TimelineHeightState(double stored = 0) : stored_(stored) {}

    double stored() const { return stored_; }
    std::optional<double> session() const { return session_; }
    bool isDragging() const { return dragBase_.has_value(); }

    // The height for this layout; queues nothing itself: apply the latch with latch().
    TimelineHeight::Resolution resolve(double contentHeight, double automaticHeight) const {
        return TimelineHeight::resolve(contentHeight, session_, stored_, automaticHeight);
    }
    // Sets the session height unless one has been decided meanwhile.
    void latch(double value) {
        if (!session_) session_ = value;
    }
    // One change of a drag: dy since the drag began, positive downwards.
    void dragChanged(double dy, double contentHeight, double automaticHeight);
    // The end of a drag; returns the value to persist, if any.
    std::optional<double> dragEnded();
    // Double-click: back to automatic; returns the value to persist (0).
    double reset(double automaticHeight);

private:
    double stored_ = 0;
    std::optional<double> session_;
    std::optional<double> dragBase_;
};

}  // namespace morvane
