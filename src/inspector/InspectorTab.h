#pragma once
// The inspector's tabs and what the panel hands each of them.
//
// InspectorTab lists the five tabs in button order with their raw values,
// symbols and tooltips. A tab's widget comes from a factory: the panel
// calls it each time the tab is chosen (so the tab's own view state starts
// afresh) and deletes the widget when another tab is chosen.
//
// Writing a tab (contract):
//   - Derive from InspectorTabView, take the InspectorContext in the
//     constructor and build the widgets once.
//   - refresh() re-reads the designated clip (designateClip) and updates the
//     widgets in place; it runs on every timeline, selection and library
//     change (during a stream of tool calls once per turn of the event loop,
//     see CoalescedUpdate). Hand fresh bindings (ClipBindings.h) to existing rows
//     (SliderRow::setBinding) rather than rebuilding them.
//   - Rebuild rows only when the ids they stand for change, and never while
//     isInteracting() (a slider held, a field focused): refresh() runs again
//     once the interaction ends.
//   - With no designated clip show one placeholder line (placeholderLabel).
//   - Pass every SliderRow to watch(): its drag then holds the preview's
//     live-edit mode (holdSliderLiveEdit for rows a tab does not own).

#include <QLabel>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace morvane {

class AppState;
class CoalescedUpdate;
class EditorViewModel;
class MediaLibrary;
class SliderRow;
class SubjectAnalysisRuns;
class TrackingRuns;

enum class InspectorTab { transform, effects, color, audio, text };

struct InspectorTabInfo {
    InspectorTab tab;
    const char* rawValue;
    const char* systemImage;
    const char* tooltip;  // the raw value with its first letter capitalised
};

// The five tabs in button order.
const std::array<InspectorTabInfo, 5>& inspectorTabs();
const InspectorTabInfo& inspectorTabInfo(InspectorTab tab);
// The tab whose raw value is exactly `raw`, else none.
std::optional<InspectorTab> inspectorTabFromRawValue(const QString& raw);

// What the panel hands every tab. References stay valid for the tab's life.
struct InspectorContext {
    AppState& app;
    EditorViewModel& editor;
    MediaLibrary& library;
    // The panel's auto-tracking runs (censor rows); never null inside the panel.
    TrackingRuns* tracking = nullptr;
    // The panel's subject analyses (text tab); never null inside the panel.
    SubjectAnalysisRuns* subjectAnalysis = nullptr;
    // Holds the preview's live-edit mode until the returned token is
    // dropped (slider drags); null or a null token where there is no preview.
    std::function<std::shared_ptr<void>()> holdLiveEdit;
};

using InspectorTabFactory = std::function<QWidget*(InspectorContext& context, QWidget* parent)>;

struct InspectorTabFactories {
    InspectorTabFactory transform;
    InspectorTabFactory effects;
    InspectorTabFactory color;
    InspectorTabFactory audio;
    InspectorTabFactory text;
    const InspectorTabFactory& operator[](InspectorTab tab) const;
};

// The factories the application uses: the transform and effects tabs, and
// the colour, audio and text tabs of InspectorTabFactories.cpp.
InspectorTabFactories defaultInspectorTabFactories();
InspectorTabFactory colorTabFactory();
InspectorTabFactory audioTabFactory();
InspectorTabFactory textTabFactory();

// Base of every tab: calls refresh() on each change of the editor's
// timeline or selection and of the library's assets (coalesced while tool
// calls stream in), and again when an interaction inside the tab ends.
class InspectorTabView : public QWidget {
    Q_OBJECT
public:
    InspectorTabView(InspectorContext& context, QWidget* parent);
    virtual void refresh() = 0;

    // A slider of this tab is held or a field of it has keyboard focus.
    bool isInteracting() const;

protected:
    // Lets a row's drag hold the preview's live-edit mode and its end
    // trigger a refresh (rows made by the tab).
    void watch(SliderRow* row);
    InspectorContext& context_;

private:
    std::shared_ptr<void> liveEdit_;
    CoalescedUpdate* refresh_ = nullptr;  // "inspector.refresh"
};

// Makes a slider row's drags hold the preview's live-edit mode through the
// context (from the press to the release).
void holdSliderLiveEdit(InspectorContext& context, SliderRow* row);

// One caption line in the tertiary colour, inset by `inset` on every edge.
QWidget* placeholderLabel(const QString& text, int inset, QWidget* parent);

// The line a tab shows until it is written: its placeholder text.
class PlaceholderTab : public InspectorTabView {
    Q_OBJECT
public:
    PlaceholderTab(InspectorContext& context, QString text, QWidget* parent);
    void refresh() override {}
};

}  // namespace morvane
