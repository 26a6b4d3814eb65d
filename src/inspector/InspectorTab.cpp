/*
 * Holds the table of inspector tabs with its lookups, and the shared tab behaviour that decides
 * when refresh() runs. Timeline, selection and library signals pass through one CoalescedUpdate,
 * while focus leaving a widget of the tab and the end of a watched slider drag each queue a
 * refresh with a zero timer. A slider drag also takes a live-edit token from the context and drops
 * it when the gesture ends.
 */
#include "inspector/InspectorTab.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "inspector/SliderRow.h"
#include "inspector/InspectorWidgets.h"
#include "ui/CoalescedUpdate.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

const std::array<InspectorTabInfo, 5>& inspectorTabs() {
    static const std::array<InspectorTabInfo, 5> tabs{{
        {InspectorTab::transform, "transform", "move.3d", "Transform"},
        {InspectorTab::effects, "effects", "wand.and.stars", "Effects"},
        {InspectorTab::color, "color", "paintpalette", "Color"},
        {InspectorTab::audio, "audio", "speaker.wave.3", "Audio"},
        {InspectorTab::text, "text", "textformat", "Text"},
    }};
    return tabs;
}

// Indexes the table by enum value, so the rows above must stay in enum order: color has the value
// 2 and must be the third row.
const InspectorTabInfo& inspectorTabInfo(InspectorTab tab) { return inspectorTabs()[static_cast<size_t>(tab)]; }

std::optional<InspectorTab> inspectorTabFromRawValue(const QString& raw) {
    for (const auto& info : inspectorTabs())
        if (raw == QLatin1String(info.rawValue)) return info.tab;
    return std::nullopt;
}

const InspectorTabFactory& InspectorTabFactories::operator[](InspectorTab tab) const {
    switch (tab) {
        case InspectorTab::transform: return transform;
        case InspectorTab::effects: return effects;
        case InspectorTab::color: return color;
        case InspectorTab::audio: return audio;
        case InspectorTab::text: return text;
    }
    // Reached only by a value outside the five enumerators; the function returns a reference and
    // needs something to refer to.
    return transform;
}

InspectorTabView::InspectorTabView(InspectorContext& context, QWidget* parent) : QWidget(parent), context_(context) {
    // Runs refresh() after the current event rather than inside the focus change. With `this` as
    // the timer's context, a tab deleted in the meantime gets no call.
    auto later = [this] { QTimer::singleShot(0, this, [this] { refresh(); }); };
    // A stream of tool calls refreshes the tab once per turn of the event
    // loop; the user's own edits at once.
    refresh_ = new CoalescedUpdate("inspector.refresh", [this] { refresh(); }, this);
    connect(&context_.editor, &EditorViewModel::timelineChanged, refresh_, &CoalescedUpdate::request);
    connect(&context_.editor, &EditorViewModel::selectedClipIDsChanged, refresh_, &CoalescedUpdate::request);
    connect(&context_.library, &MediaLibrary::assetsChanged, refresh_, &CoalescedUpdate::request);
    connect(qApp, &QApplication::focusChanged, this, [this, later](QWidget* old, QWidget*) {
        if (old && isAncestorOf(old)) later();
    });
}

bool InspectorTabView::isInteracting() const {
    const QWidget* focus = QApplication::focusWidget();
    // Only a line edit counts as an interaction by focus; a focused button or menu does not hold
    // back a rebuild.
    if (focus && qobject_cast<const QLineEdit*>(focus) && isAncestorOf(focus)) return true;
    for (const QAbstractSlider* s : findChildren<QAbstractSlider*>())
        if (s->isSliderDown()) return true;
    return false;
}

void holdSliderLiveEdit(InspectorContext& context, SliderRow* row) {
    if (!context.holdLiveEdit) return;
    // The outer pointer is one slot shared by the three handlers, the inner one is the token in
    // it. The context is captured by reference and must outlive the row.
    auto hold = std::make_shared<std::shared_ptr<void>>();
    QObject::connect(row, &SliderRow::gestureBegan, row, [&context, hold] { *hold = context.holdLiveEdit(); });
    QObject::connect(row, &SliderRow::gestureEnded, row, [hold] { hold->reset(); });
    // A row deleted in the middle of a drag may never report gestureEnded, so its destruction
    // drops the token too.
    QObject::connect(row, &QObject::destroyed, [hold] { hold->reset(); });
}

void InspectorTabView::watch(SliderRow* row) {
    holdSliderLiveEdit(context_, row);
    connect(row, &SliderRow::gestureEnded, this, [this] { QTimer::singleShot(0, this, [this] { refresh(); }); });
}

QWidget* placeholderLabel(const QString& text, int inset, QWidget* parent) {
    auto* label = themedLabel(text, KorrinTheme::Typography::caption(), KorrinTheme::Colors::textTertiary(), parent);
    label->setContentsMargins(inset, inset, inset, inset);
    label->setWordWrap(true);
    return label;
}

PlaceholderTab::PlaceholderTab(InspectorContext& context, QString text, QWidget* parent)
    : InspectorTabView(context, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(placeholderLabel(text, KorrinTheme::Spacing::md, this));
}

}  // namespace morvane
