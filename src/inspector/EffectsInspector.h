#pragma once
// EffectsInspector: the effects tab. The header "Effect Stack" with the add
// menu (every EffectRegistry type; disabled without a designated clip), then
// for the designated clip its effect stack, one EffectRow per effect, and,
// when it has censor regions, the "Censor / Mask" heading with one MaskRow
// per region. Without a designated clip: "Select a clip to edit effects";
// with an empty stack: "No effects. Click + to add.".
//
// Rows are kept by effect or region id (for the designated clip): on a
// refresh rows whose ids are still there are updated in place and moved to
// their new order, so a row keeps its fold state; rows are made or dropped
// only when the ids change, and never while a slider of the tab is held or a
// field of it has focus (the tab refreshes again when that ends). Adding goes
// through EditorViewModel::applyEffect with the clip designated at the moment
// of the choice.

#include <QUuid>

#include <map>
#include <optional>
#include <vector>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace morvane {

class EffectRow;
class MaskRow;

class EffectsInspector : public InspectorTabView {
    Q_OBJECT
public:
    EffectsInspector(InspectorContext& context, QWidget* parent);
    void refresh() override;

    const std::optional<ClipSelection>& selection() const { return selection_; }
    QToolButton* addMenu() const { return addMenu_; }
    // The rows in list order.
    std::vector<EffectRow*> effectRows() const;
    std::vector<MaskRow*> maskRows() const;
    QWidget* placeholder() const { return placeholder_; }
    QLabel* emptyLine() const { return empty_; }
    QLabel* maskHeading() const { return maskHeading_; }

private:
    template <typename Row>
    void syncRows(std::vector<Row*>& rows, QVBoxLayout* layout, const std::vector<QUuid>& ids);

    std::optional<ClipSelection> selection_;
    QToolButton* addMenu_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* empty_ = nullptr;
    QVBoxLayout* effectsLayout_ = nullptr;
    QLabel* maskHeading_ = nullptr;
    QVBoxLayout* masksLayout_ = nullptr;
    std::vector<EffectRow*> effectRows_;
    std::vector<MaskRow*> maskRows_;
};

}  // namespace morvane
