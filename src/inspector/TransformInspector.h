#pragma once
// TransformInspector: the transform tab. For the designated clip: the
// Transform section (position, scale, stretch, rotation sliders, Flip H and
// Flip V chips, Reset Transform), Fill Color for image clips only (colour
// well, eight swatches, Reset Color), Speed (slider and preset chips; the
// clip's length follows), Opacity & Blend (slider, blend menu) and Crop
// (four edges, Reset Crop). With no designated clip: one placeholder line.
//
// Every control writes the clip in place through ClipBindings (one field a
// write; the tint three fields in three writes; the resets one write), except
// speed, which goes through EditorViewModel::setSpeed by clip id. During a
// speed drag every tick derives the length from the speed and length taken
// at the press, so a drag that ends where it began leaves the length as it
// was. Lane locks are ignored. The widgets are built once and refreshed in
// place; a drag keeps its clip until it ends.
//
// The colour well opens a QColorDialog without alpha that tints the clip
// live; Cancel restores the colour the clip had when the dialog opened.

#include <QPointer>

#include <optional>
#include <vector>

#include "editor/EditorViewModel.h"
#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"

#include <QColorDialog>
class QToolButton;
class QAbstractButton;

namespace morvane {

class ChipButton;
class InspectorSection;
class SliderRow;

class TransformInspector : public InspectorTabView {
    Q_OBJECT
public:
    TransformInspector(InspectorContext& context, QWidget* parent);
    ~TransformInspector() override;
    void refresh() override;

    // The clip the controls are bound to (none: the placeholder shows).
    const std::optional<ClipSelection>& selection() const { return selection_; }

    // Named parts, for tests and the screenshot.
    SliderRow* row(const QString& label) const;
    InspectorSection* section(const QString& title) const;
    QAbstractButton* button(const QString& accessibleName) const;
    QToolButton* blendMenu() const { return blendMenu_; }
    const std::vector<ChipButton*>& speedChips() const { return speedChips_; }
    QAbstractButton* colorWell() const { return colorWell_; }
    // The open colour dialog, if any.
    QColorDialog* colorDialog() const { return colorDialog_; }
    QWidget* placeholder() const { return placeholder_; }

private:
    struct Row {
        SliderRow* row;
        double Clip::*field;
    };
    void build();
    void rebind();
    SliderRow* addRow(QWidget* section, const QString& label, double Clip::*field, double lo, double hi,
                      const char* format);
    void writeTint(double r, double g, double b);
    void openColorDialog();
    DoubleBinding speedBinding();

    std::optional<ClipSelection> selection_;
    QWidget* placeholder_ = nullptr;
    QWidget* content_ = nullptr;
    std::vector<Row> rows_;
    std::vector<InspectorSection*> sections_;
    InspectorSection* fillSection_ = nullptr;
    SliderRow* speedRow_ = nullptr;
    std::optional<EditorViewModel::SpeedBase> speedBase_;
    std::vector<ChipButton*> speedChips_;
    ChipButton* flipH_ = nullptr;
    ChipButton* flipV_ = nullptr;
    QToolButton* blendMenu_ = nullptr;
    QAbstractButton* colorWell_ = nullptr;
    QPointer<QColorDialog> colorDialog_;
};

}  // namespace morvane
