#pragma once
// ColorInspector: the colour tab. It grades the designated clip with three
// colour wheels (shadows, midtones, highlights), each a two-dimensional
// offset, and a five-point tone curve, each group with its reset button.
//
// Layout: with no designated clip only "Select a clip to grade"; otherwise
// the sections "Color Wheels" (the three wheels sharing one row, then "Reset
// Wheels") and "Curves" (the curve editor across the column, 120 high, then
// "Reset Curve"), both open when the tab is made.
//
// A wheel drag writes its point through bindPoint (x, then y: two writes per
// movement, one undo step per gesture); a curve drag writes one curve field
// through bind. The resets are whole-clip edits of the six offsets or of the
// five curve outputs (identity 0, 0.25, 0.5, 0.75, 1); the other group is
// untouched. Every read and write checks the designated clip's id (the
// bindings do), so a stale designation shows the neutral values and writes
// nothing until the next refresh. A wheel or curve drag holds the preview's
// live-edit mode from the press to the release. The tab keeps no document
// state of its own.

#include <array>
#include <memory>
#include <optional>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"

namespace morvane {

class ColorWheelView;
class CurveEditor;
class InspectorSection;
class LinkButton;

class ColorInspector : public InspectorTabView {
    Q_OBJECT
public:
    ColorInspector(InspectorContext& context, QWidget* parent = nullptr);
    void refresh() override;

    // For tests and the benchmark.
    bool showsPlaceholder() const;
    ColorWheelView* wheel(int index) const { return wheels_[size_t(index)]; }
    CurveEditor* curveEditor() const { return curve_; }
    InspectorSection* wheelsSection() const { return wheelsSection_; }
    InspectorSection* curvesSection() const { return curvesSection_; }
    LinkButton* resetWheelsButton() const { return resetWheels_; }
    LinkButton* resetCurveButton() const { return resetCurve_; }

private:
    void showValues();
    void resetWheels();
    void resetCurve();
    // Takes the preview's live-edit hold for a drag (once) / drops it.
    void holdDrag();
    void releaseDrag();

    std::optional<ClipSelection> sel_;
    QWidget* placeholder_ = nullptr;
    QWidget* content_ = nullptr;
    InspectorSection* wheelsSection_ = nullptr;
    InspectorSection* curvesSection_ = nullptr;
    std::array<ColorWheelView*, 3> wheels_{};
    CurveEditor* curve_ = nullptr;
    LinkButton* resetWheels_ = nullptr;
    LinkButton* resetCurve_ = nullptr;
    std::shared_ptr<void> dragHold_;
    bool dragging_ = false;
};

}  // namespace morvane
