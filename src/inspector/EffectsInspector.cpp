/*
 * Keeps two lists of row widgets matched to the effects and masks of the designated clip.
 * refresh() is the centre: it settles which clip is shown, collects the ids, lets syncRows()
 * create, reorder or delete rows, and then gives each surviving row its place. Rows are neither
 * created nor deleted while the user is interacting with one, so selection_ may lag behind the
 * editor's designated clip until a later refresh. Finished row gestures trigger such a refresh.
 */
#include "inspector/EffectsInspector.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "compositing/effects/EffectRegistry.h"
#include "editor/EditorViewModel.h"
#include "inspector/EffectRow.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/MaskRow.h"
#include "ui/theme/Icons.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

EffectsInspector::EffectsInspector(InspectorContext& context, QWidget* parent) : InspectorTabView(context, parent) {
    using namespace KorrinTheme;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::sm);

    auto* header = new QHBoxLayout;
    header->addWidget(themedLabel(QStringLiteral("Effect Stack"), Typography::captionMedium(), Colors::textPrimary(), this));
    header->addStretch(1);
    addMenu_ = new QToolButton(this);
    addMenu_->setProperty("inspectorMenu", true);
    addMenu_->setPopupMode(QToolButton::InstantPopup);
    addMenu_->setAccessibleName(QStringLiteral("Add Effect"));
    addMenu_->setToolTip(QStringLiteral("Add Effect"));
    addMenu_->setIcon(QIcon(symbolPixmap(QStringLiteral("plus"), 12, Colors::textPrimary(), devicePixelRatioF())));
    addMenu_->setIconSize({12, 12});
    QMenu* menu = ownedMenu(addMenu_);
    for (const QString& type : EffectRegistry::allTypes()) {
        QAction* a = menu->addAction(type);
        a->setData(type);
        connect(a, &QAction::triggered, this, [this, type] {
            // The clip designated now, not when the menu was built.
            if (const auto sel = designateClip(context_.editor)) context_.editor.applyEffect(sel->clipID, type);
        });
    }
    addMenu_->setMenu(menu);
    header->addWidget(addMenu_);
    column->addLayout(header);

    placeholder_ = placeholderLabel(QStringLiteral("Select a clip to edit effects"), 0, this);
    column->addWidget(placeholder_);

    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(Spacing::sm);
    empty_ = themedLabel(QStringLiteral("No effects. Click + to add."), Typography::caption(), Colors::textTertiary(), body_);
    empty_->setContentsMargins(0, Spacing::sm, 0, Spacing::sm);
    body->addWidget(empty_);
    effectsLayout_ = new QVBoxLayout;
    effectsLayout_->setSpacing(Spacing::sm);
    body->addLayout(effectsLayout_);
    maskHeading_ = themedLabel(QStringLiteral("Censor / Mask"), Typography::captionMedium(), Colors::textPrimary(), body_);
    maskHeading_->setContentsMargins(0, Spacing::sm, 0, 0);
    body->addWidget(maskHeading_);
    masksLayout_ = new QVBoxLayout;
    masksLayout_->setSpacing(Spacing::sm);
    body->addLayout(masksLayout_);
    column->addWidget(body_);

    refresh();
}

std::vector<EffectRow*> EffectsInspector::effectRows() const { return effectRows_; }
std::vector<MaskRow*> EffectsInspector::maskRows() const { return maskRows_; }

// Brings the rows to the order of ids while reusing widgets. With rows A, B, C and ids C, A, D, B
// is deleted, A and C are taken out of the layout, D is created, and all three are added again as
// C, A, D. Needs selection_ to be set, since new rows are built from it.
template <typename Row>
void EffectsInspector::syncRows(std::vector<Row*>& rows, QVBoxLayout* layout, const std::vector<QUuid>& ids) {
    auto idOf = [](Row* r) {
        if constexpr (std::is_same_v<Row, EffectRow>) return r->effectID();
        else return r->maskID();
    };
    std::vector<QUuid> current;
    for (Row* r : rows) current.push_back(idOf(r));
    // Order counts in this comparison, so a pure reordering goes on to rebuild the layout, while
    // an unchanged list costs nothing.
    if (current == ids) return;
    std::map<QUuid, Row*> kept;
    for (Row* r : rows) {
        if (std::find(ids.begin(), ids.end(), idOf(r)) != ids.end()) {
            kept[idOf(r)] = r;
            // This only detaches the row from the layout; it remains a child of body_ and keeps
            // its fold state until it is added again below.
            layout->removeWidget(r);
        } else {
            delete r;
        }
    }
    rows.clear();
    for (const QUuid& id : ids) {
        Row* r = nullptr;
        if (const auto it = kept.find(id); it != kept.end()) {
            r = it->second;
        } else {
            r = new Row(context_, *selection_, id, body_);
            // Queued because refresh() may delete the very row that is emitting; the call has to
            // wait until that row's handler has returned to the event loop.
            connect(r, &Row::gestureEnded, this, [this] { refresh(); }, Qt::QueuedConnection);
        }
        layout->addWidget(r);
        rows.push_back(r);
    }
}

void EffectsInspector::refresh() {
    const std::optional<ClipSelection> sel = designateClip(context_.editor);
    const bool interacting = isInteracting();
    // During an interaction the selection is replaced only if none was set or the clip is the same
    // one, whose indices may have changed. Should clip B be designated while a slider of clip A is
    // held, A's rows stay and keep editing A.
    if (!interacting || !selection_ || (sel && sel->clipID == selection_->clipID)) {
        if (selection_ && (!sel || sel->clipID != selection_->clipID)) {
            // Another clip: its rows are other rows.
            for (EffectRow* r : effectRows_) delete r;
            for (MaskRow* r : maskRows_) delete r;
            // The rows were deleted directly, so the vectors must be emptied before the loops
            // below walk them.
            effectRows_.clear();
            maskRows_.clear();
        }
        selection_ = sel;
    }
    // Follows sel rather than selection_, because the menu adds to the clip designated now, even
    // while the rows still show another.
    addMenu_->setEnabled(sel.has_value());
    setShown(placeholder_, !selection_);
    setShown(body_, selection_.has_value());
    if (!selection_) return;

    // If the clip can't be found, both id lists stay empty, and outside an interaction all rows
    // are dropped.
    const Clip* clip = liveClip(context_.editor.timeline(), *selection_);
    std::vector<QUuid> effectIDs, maskIDs;
    if (clip) {
        for (const Effect& e : clip->effects) effectIDs.push_back(e.id);
        for (const BlurRegion& r : clip->masks) maskIDs.push_back(r.id);
    }
    if (!interacting) {
        syncRows(effectRows_, effectsLayout_, effectIDs);
        syncRows(maskRows_, masksLayout_, maskIDs);
    }
    const int last = static_cast<int>(effectIDs.size()) - 1;
    for (EffectRow* r : effectRows_) {
        const auto it = std::find(effectIDs.begin(), effectIDs.end(), r->effectID());
        // A row held through an interaction may have lost its effect; it gets index -1, and the
        // refresh inside setPlace() hides it. For a stack of three, the others get 0 to 2 with
        // last at 2.
        r->setPlace(*selection_, it == effectIDs.end() ? -1 : static_cast<int>(it - effectIDs.begin()), last);
    }
    for (MaskRow* r : maskRows_) r->setPlace(*selection_);
    setShown(empty_, effectIDs.empty());
    setShown(maskHeading_, !maskIDs.empty());
}

}  // namespace morvane
