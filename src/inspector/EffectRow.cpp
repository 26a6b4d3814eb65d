/*
 * Builds one effect's card and keeps it in step with the document. Nothing of the effect is cached
 * for editing: the bindings look it up again by id on each read and write, and editEffect is the
 * one path by which the switch and the sliders change it. The parameter rows are made once in the
 * constructor; after that refresh() pushes the document's state into the existing widgets, and
 * setPlace() stores a new position before calling it.
 */
#include "inspector/EffectRow.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "compositing/effects/EffectRegistry.h"
#include "editor/EditorViewModel.h"
#include "inspector/InspectorRules.h"
#include "inspector/InspectorWidgets.h"
#include "inspector/SliderRow.h"
#include "ui/components/KorrinToggle.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

namespace morvane {

namespace {

// The pointer returned points into the clip's own effect list, so use it at once and don't hold it
// across an edit. A null clip gives null, which lets callers pass the result of liveClip
// unchecked.
const Effect* findEffect(const Clip* clip, const QUuid& id) {
    if (!clip) return nullptr;
    for (const Effect& e : clip->effects)
        if (e.id == id) return &e;
    return nullptr;
}

}  // namespace

EffectRow::EffectRow(InspectorContext& context, ClipSelection selection, QUuid effectID, QWidget* parent)
    : QWidget(parent), context_(context), selection_(selection), effectID_(effectID) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm, KorrinTheme::Spacing::sm,
                               KorrinTheme::Spacing::sm);
    column->setSpacing(KorrinTheme::Spacing::xs);

    auto* header = new QHBoxLayout;
    header->setSpacing(KorrinTheme::Spacing::xs);
    toggle_ = new KorrinToggle(this);
    toggle_->setAccessibleName(QStringLiteral("Enabled"));
    fold_ = new SymbolButton(QStringLiteral("chevron.down"), 9, KorrinTheme::Colors::textTertiary(), QStringLiteral("Fold"), this);
    name_ = new TextItem(QString(), KorrinTheme::Typography::caption(), KorrinTheme::Colors::textPrimary());
    up_ = new SymbolButton(QStringLiteral("arrow.up"), 9, KorrinTheme::Colors::textSecondary(), QStringLiteral("Move Up"), this);
    down_ = new SymbolButton(QStringLiteral("arrow.down"), 9, KorrinTheme::Colors::textSecondary(), QStringLiteral("Move Down"), this);
    remove_ = new SymbolButton(QStringLiteral("xmark"), 9, KorrinTheme::Colors::textTertiary(), QStringLiteral("Remove"), this);
    header->addWidget(toggle_);
    header->addWidget(fold_);
    // The symbol and the name are layout items, not child widgets: the layout only gives them
    // their place, and paintEvent has to draw them.
    icon_ = new SymbolItem(QStringLiteral("wand.and.stars"), 11, KorrinTheme::Colors::accent());
    header->addItem(icon_);
    header->addItem(name_);
    header->addStretch(1);
    header->addWidget(up_);
    header->addWidget(down_);
    header->addWidget(remove_);
    column->addLayout(header);

    paramList_ = new QWidget(this);
    auto* params = new QVBoxLayout(paramList_);
    params->setContentsMargins(KorrinTheme::Spacing::md, 2, 0, 0);
    params->setSpacing(4);
    column->addWidget(paramList_);

    const Clip* clip = liveClip(context_.editor.timeline(), selection_);
    // The type is read only here and decides which sliders exist. refresh() never rebuilds them,
    // so a row serves one effect type for its whole life.
    if (const Effect* e = findEffect(clip, effectID_)) type_ = e->type;
    const auto& table = EffectRegistry::sliderTable();
    if (const auto it = table.find(type_); it != table.end()) {
        for (const EffectRegistry::ParamSpec& param : it->second) {
            auto* row = new SliderRow(param.label, paramBinding(param.key, param.defaultValue),
                                      {param.rangeMin, param.rangeMax}, param.format, std::nullopt, paramList_);
            params->addWidget(row);
            params_.push_back(row);
            // Filled in step with params_: refresh() pairs the two vectors by position, so an
            // entry added to one needs its partner in the other.
            paramDefaults_.emplace_back(param.key, param.defaultValue);
            connect(row, &SliderRow::gestureEnded, this, &EffectRow::gestureEnded);
            holdSliderLiveEdit(context_, row);
        }
    }

    connect(toggle_, &QAbstractButton::toggled, this, [this](bool on) { enabledBinding().set(on); });
    connect(fold_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
    connect(up_, &QAbstractButton::clicked, this, [this] { context_.editor.moveEffect(selection_.clipID, effectID_, -1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { context_.editor.moveEffect(selection_.clipID, effectID_, 1); });
    // The ids are copied: the edit rebuilds the rows, this one included.
    connect(remove_, &QAbstractButton::clicked, this, [this] {
        const QUuid clipID = selection_.clipID, effectID = effectID_;
        context_.editor.removeEffect(clipID, effectID);
    });
    // Until setPlace() is called, index_ and lastIndex_ are both 0, so this first pass leaves both
    // move buttons disabled.
    refresh();
}

// Hands out a copy, so the result stays valid when a later edit changes the clip's effects.
std::optional<Effect> EffectRow::effect() const {
    const Effect* e = findEffect(liveClip(context_.editor.timeline(), selection_), effectID_);
    return e ? std::optional<Effect>(*e) : std::nullopt;
}

// Looks the effect up before starting, so that a missing one returns false without opening an edit
// at all. Inside the edit it is searched for again, because the change has to be made on the Clip
// passed to the callback, not on the one read from the timeline.
bool EffectRow::editEffect(const std::function<void(Effect&)>& edit) const {
    if (!findEffect(liveClip(context_.editor.timeline(), selection_), effectID_)) return false;
    return editSelectedClip(context_.editor, selection_, [&](Clip& c) {
        for (Effect& e : c.effects)
            if (e.id == effectID_) {
                edit(e);
                return;
            }
    });
}

// Both closures capture this and read selection_ and effectID_ when called, so they follow a later
// setPlace(), but they must not be called after the row is destroyed. A key missing from params
// reads as the default and is stored only on the first write.
DoubleBinding EffectRow::paramBinding(const QString& key, double defaultValue) const {
    return DoubleBinding{
        [this, key, defaultValue] {
            const Effect* e = findEffect(liveClip(context_.editor.timeline(), selection_), effectID_);
            if (!e) return defaultValue;
            const auto it = e->params.find(key);
            return it == e->params.end() ? defaultValue : it->second;
        },
        [this, key](double v) { editEffect([&](Effect& e) { e.params[key] = v; }); },
    };
}

BoolBinding EffectRow::enabledBinding() const {
    return BoolBinding{
        [this] {
            const Effect* e = findEffect(liveClip(context_.editor.timeline(), selection_), effectID_);
            return e ? e->enabled : true;
        },
        [this](bool on) { editEffect([&](Effect& e) { e.enabled = on; }); },
    };
}

// The position must be stored before refresh(), which derives the move buttons from it and looks
// the effect up through the new selection.
void EffectRow::setPlace(const ClipSelection& selection, int index, int lastIndex) {
    selection_ = selection;
    index_ = index;
    lastIndex_ = lastIndex;
    refresh();
}

void EffectRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    fold_->setSymbol(expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"));
    // An effect without parameters keeps its list hidden even when expanded, so no empty gap
    // appears under the header.
    setShown(paramList_, expanded_ && !params_.empty());
}

bool EffectRow::isInteracting() const {
    for (const SliderRow* r : params_)
        if (r->isInteracting()) return true;
    return false;
}

void EffectRow::refresh() {
    const std::optional<Effect> e = effect();
    // A row whose effect is gone is only hidden, not deleted, and keeps its old contents; deleting
    // it is left to the code that holds the rows. If the effect is found again, the next refresh
    // shows it.
    setShown(this, e.has_value());
    if (!e) return;
    {
        // Without the blocker, setChecked() would emit toggled whenever the state differs, and the
        // connected lambda would write the value just read back into the document as a new edit.
        const QSignalBlocker block(toggle_);
        toggle_->setChecked(e->enabled);
    }
    if (name_->setText(windowText::elided(e->type))) {
        setAccessibleName(windowText::elided(e->type));
        TextItemHost::refit(this);
    }
    if (name_->setColor(e->enabled ? KorrinTheme::Colors::textPrimary() : KorrinTheme::Colors::textTertiary())) update();
    const inspector::MoveEnablement move = inspector::moveEnablement(index_, lastIndex_);
    up_->setEnabled(move.up);
    down_->setEnabled(move.down);
    // Each slider gets a fresh binding on the same key and default it was built with, taken from
    // paramDefaults_ at the same position.
    for (size_t i = 0; i < params_.size(); ++i) params_[i]->setBinding(paramBinding(paramDefaults_[i].first, paramDefaults_[i].second));
    setShown(paramList_, expanded_ && !params_.empty());
}

// Draws the card's background first and then the header's symbol and name over it; the child
// widgets paint themselves.
void EffectRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), KorrinTheme::Radius::xs, KorrinTheme::Radius::xs);
    p.fillPath(path, KorrinTheme::Colors::panelElevated());
    icon_->paint(p, devicePixelRatioF());
    name_->paint(p);
}

}  // namespace morvane
