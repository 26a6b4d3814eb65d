#pragma once
// InspectorView: the right-hand panel that edits the designated clip.
//
// Top to bottom: the panel header "Inspector", the row of five tab buttons
// (InspectorTab order, sharing the width, 30 high; accent on muted accent for
// the current tab), a divider and a vertical scroll area holding exactly one
// tab widget, made by that tab's factory. The tab starts as transform for
// every new panel and is not saved; a click on a button makes that tab's
// widget anew (its view state starts afresh) and deletes the old one.
// Selecting another clip keeps the tab.
//
// The panel owns what must outlive a tab widget: the censor regions'
// tracking runs (TrackingRuns) and the text tab's subject analyses
// (SubjectAnalysisRuns), both with the runner factory given here; the
// default is a fresh MCPToolExecutor over the AppState per run.
//
// GUI thread only. Tabs write only through EditorViewModel.

#include <QWidget>

#include <array>
#include <memory>

#include "inspector/InspectorTab.h"
#include "inspector/SubjectAnalysisRuns.h"
#include "inspector/TrackingRuns.h"

class QAbstractButton;
class QScrollArea;

namespace morvane {

class AppState;

class InspectorView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        InspectorTabFactories tabs = defaultInspectorTabFactories();
        // Null: a fresh MCPToolExecutor over the AppState for every run.
        TrackingRuns::RunnerFactory runnerFactory;
    };

    InspectorView(AppState& app, Options options, QWidget* parent = nullptr);
    explicit InspectorView(AppState& app, QWidget* parent = nullptr);
    ~InspectorView() override;

    InspectorTab tab() const { return tab_; }
    void setTab(InspectorTab tab);
    // The current tab's widget (inside the scroll area).
    QWidget* tabWidget() const { return tabWidget_; }
    QAbstractButton* tabButton(InspectorTab tab) const { return buttons_[static_cast<size_t>(tab)]; }
    QScrollArea* scrollArea() const { return scroll_; }
    TrackingRuns& trackingRuns() const { return *tracking_; }
    SubjectAnalysisRuns& subjectAnalysisRuns() const { return *subjectAnalysis_; }

    // The panel's own style sheet for its mini controls (sliders, menus, buttons).
    static QString styleSheet();

signals:
    void tabChanged(InspectorTab tab);

private:
    void showTab();

    AppState& app_;
    InspectorTabFactories factories_;
    std::unique_ptr<TrackingRuns> tracking_;
    std::unique_ptr<SubjectAnalysisRuns> subjectAnalysis_;
    std::unique_ptr<InspectorContext> context_;
    InspectorTab tab_ = InspectorTab::transform;
    std::array<QAbstractButton*, 5> buttons_{};
    QScrollArea* scroll_ = nullptr;
    QWidget* tabWidget_ = nullptr;
};

}  // namespace morvane
