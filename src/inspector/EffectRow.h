#pragma once
// EffectRow: one card of the effect stack: the effect's switch, fold
// chevron, name, move up / move down / remove buttons and one SliderRow per
// parameter the effect registry lists for its type. The row paints its
// header's symbol and name (greyed while the effect is off) and carries the
// name as its accessible name.
//
// The row holds its clip's selection (indices and id), the effect's id and
// its place in the stack; setPlace() updates them in place. Every read and
// write finds the clip through the selection (ClipBindings: indices and id
// checked) and the effect by id, never by index; when any of them is gone
// the row hides itself, its bindings read the defaults (the parameter's default,
// enabled true) and its writes change nothing. A parameter write sets one
// entry of the effect's params (adding the key when missing) and nothing
// else. Move and remove go to the editor by clip id. The fold state lives as
// long as the row; the effects tab keeps rows by effect id, so reordering
// keeps it.

#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

#include "inspector/ClipBindings.h"
#include "inspector/InspectorTab.h"
#include "model/Effect.h"

namespace morvane {

class KorrinToggle;
class SliderRow;
class SymbolButton;
class SymbolItem;
class TextItem;

class EffectRow : public QWidget {
    Q_OBJECT
public:
    EffectRow(InspectorContext& context, ClipSelection selection, QUuid effectID, QWidget* parent);

    const QUuid& effectID() const { return effectID_; }
    void setPlace(const ClipSelection& selection, int index, int lastIndex);
    void refresh();

    // The effect the row stands for, or none.
    std::optional<Effect> effect() const;
    DoubleBinding paramBinding(const QString& key, double defaultValue) const;
    BoolBinding enabledBinding() const;

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);
    int index() const { return index_; }
    bool isInteracting() const;

    KorrinToggle* enabledSwitch() const { return toggle_; }
    SymbolButton* foldButton() const { return fold_; }
    SymbolButton* upButton() const { return up_; }
    SymbolButton* downButton() const { return down_; }
    SymbolButton* removeButton() const { return remove_; }
    // The effect's name as the header draws it.
    const TextItem* nameText() const { return name_; }
    const std::vector<SliderRow*>& paramRows() const { return params_; }
    QWidget* paramList() const { return paramList_; }

signals:
    void gestureEnded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool editEffect(const std::function<void(Effect&)>& edit) const;

    InspectorContext& context_;
    ClipSelection selection_;
    QUuid effectID_;
    int index_ = 0;
    int lastIndex_ = 0;
    bool expanded_ = true;
    QString type_;
    KorrinToggle* toggle_ = nullptr;
    SymbolButton* fold_ = nullptr;
    SymbolItem* icon_ = nullptr;  // owned by the header layout
    TextItem* name_ = nullptr;  // owned by the header layout
    SymbolButton* up_ = nullptr;
    SymbolButton* down_ = nullptr;
    SymbolButton* remove_ = nullptr;
    QWidget* paramList_ = nullptr;
    std::vector<SliderRow*> params_;
    std::vector<std::pair<QString, double>> paramDefaults_;  // key, default
};

}  // namespace morvane
