#pragma once
// RootView: the content of the main window. Top to bottom: the title bar, a
// divider, the update banner, the panel row (media panel 300 wide, preview
// taking the rest, inspector 340 wide and, on demand, the agent panel 380
// wide, with dividers between them; in a window too narrow for those the side
// panels give way for the preview within limits, see PanelWidths), the
// timeline resize handle and the timeline panel. While the preview is in full-screen mode the full-screen
// preview replaces all of it.
//
// The panels come from factories (RootPanels) so each lands in its place
// as it is written; a missing factory leaves an empty panel of the right
// size. The timeline's height follows TimelineHeight's rules, with the
// user's choice kept in the setting "timelineUserHeight".

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

#include "ui/TimelineHeight.h"

class QStackedWidget;

namespace morvane {

class AppState;
class KorrinDivider;
class TitleBarView;

struct RootPanels {
    using Factory = std::function<QWidget*(AppState&, QWidget* parent)>;
    Factory mediaPanel;
    Factory preview;
    Factory inspector;
    Factory agentPanel;
    Factory timeline;
    Factory updateBanner;
    Factory fullscreenPreview;
    Factory exportToast;
    std::function<QDialog*(AppState&, QWidget* parent)> exportSheet;
};

// The 8-pixel strip between the panel row and the timeline.
class TimelineResizeHandle : public QWidget {
    Q_OBJECT
public:
    explicit TimelineResizeHandle(QWidget* parent = nullptr);

signals:
    void dragChanged(double dy);
    void dragEnded();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    std::optional<double> pressY_;
    bool dragging_ = false;
};

class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kTimelineHeightKey = "timelineUserHeight";

    explicit RootView(AppState& app, RootPanels panels = {}, QWidget* parent = nullptr);

    TitleBarView* titleBar() const { return titleBar_; }
    QWidget* mediaPanel() const { return mediaPanel_; }
    QWidget* previewPanel() const { return preview_; }
    QWidget* inspectorPanel() const { return inspector_; }
    QWidget* agentPanel() const { return agent_; }
    // The panel inside the agent slot while it is shown.
    QWidget* agentPanelContent() const { return agentContent_; }
    QWidget* timelinePanel() const { return timeline_; }
    QWidget* exportToast() const { return toast_; }
    TimelineResizeHandle* resizeHandle() const { return handle_; }
    const TimelineHeightState& timelineHeight() const { return height_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The export toast in the bottom-right corner, 16 pixels in from both edges.
    void placeToast();
    void buildChrome(const RootPanels& panels);
    void syncAgentPanel();
    // The side panels' widths for the window's width (PanelWidths).
    void layoutPanels();
    void layoutTimeline();
    void showMode();
    void syncExportSheet();
    double automaticHeight() const;

    AppState& app_;
    RootPanels panels_;
    QStackedWidget* stack_ = nullptr;
    QWidget* chrome_ = nullptr;
    QWidget* fullscreen_ = nullptr;
    TitleBarView* titleBar_ = nullptr;
    QWidget* mediaPanel_ = nullptr;
    QWidget* preview_ = nullptr;
    QWidget* inspector_ = nullptr;
    KorrinDivider* agentDivider_ = nullptr;
    QWidget* agent_ = nullptr;
    QPointer<QWidget> agentContent_;
    RootPanels::Factory agentFactory_;
    TimelineResizeHandle* handle_ = nullptr;
    QWidget* timeline_ = nullptr;
    QWidget* toast_ = nullptr;
    bool placingToast_ = false;
    QPointer<QDialog> exportSheet_;
    TimelineHeightState height_;
    bool latchQueued_ = false;
};

}  // namespace morvane
