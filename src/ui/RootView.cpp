/*
 * Builds the main window's content as a stack that shows either the regular chrome (title bar,
 * panel row, resize handle, timeline) or a fullscreen preview made on demand. AppState signals
 * switch the mode, the agent panel and the export sheet. A resize lays out the panels, the
 * timeline and the toast; an edit to the timeline lays out only the timeline's height. Handle
 * drags go through height_, which layoutTimeline() turns into a widget height. The chrome has to
 * be built before any of these handlers run, because they use its widgets directly.
 */
#include "ui/RootView.h"

#include "ui/UiLog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/CoalescedUpdate.h"
#include "ui/PanelWidths.h"
#include "ui/PlaceholderPanels.h"
#include "ui/TitleBarView.h"
#include "ui/components/KorrinDivider.h"
#include "ui/theme/KorrinTheme.h"

namespace morvane {

// ---- Resize handle --------------------------------------------------------------------------

TimelineResizeHandle::TimelineResizeHandle(QWidget* parent) : QWidget(parent) {
    setFixedHeight(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::SizeVerCursor);
    setToolTip(QStringLiteral("Drag to resize the timeline — double-click to auto-fit"));
}

void TimelineResizeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), KorrinTheme::Colors::panelHeader());
    QPainterPath capsule;
    // A 44 by 3 grip centred in the strip: at 1200 by 8 its top left corner is at (578, 2.5).
    capsule.addRoundedRect(QRectF((width() - 44) / 2.0, (height() - 3) / 2.0, 44, 3), 1.5, 1.5);
    p.fillPath(capsule, QColor::fromRgbF(1, 1, 1, 0.22f));
    p.fillRect(QRect(0, 0, width(), 1), KorrinTheme::Colors::divider());
    p.fillRect(QRect(0, height() - 1, width(), 1), KorrinTheme::Colors::divider());
}

void TimelineResizeHandle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // Global coordinates are needed because the handle itself moves as the timeline's height
    // changes; a local position would shift under the pointer during the drag.
    pressY_ = e->globalPosition().y();
    dragging_ = false;
}

void TimelineResizeHandle::mouseMoveEvent(QMouseEvent* e) {
    if (!pressY_ || !(e->buttons() & Qt::LeftButton)) return;
    const double dy = e->globalPosition().y() - *pressY_;
    // Movement below one pixel does not start a drag, so a plain click emits nothing. Once
    // dragging, smaller distances are reported too, which lets the user come back to the starting
    // point.
    if (!dragging_ && std::abs(dy) < 1) return;
    dragging_ = true;
    // `dy` is the whole distance from the press, not the step since the last move; it is positive
    // downwards.
    emit dragChanged(dy);
}

void TimelineResizeHandle::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    if (dragging_) emit dragEnded();
    dragging_ = false;
    pressY_.reset();
}

// Qt delivers the second press of a double click here instead of to mousePressEvent(). pressY_ was
// reset by the first release, so moving before the second release starts no drag.
void TimelineResizeHandle::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) emit doubleClicked();
}

// ---- Root view ----------------------------------------------------------------------------------

RootView::RootView(AppState& app, RootPanels panels, QWidget* parent)
    : QWidget(parent), app_(app), panels_(std::move(panels)),
      height_(QSettings().value(QString::fromUtf8(kTimelineHeightKey), 0.0).toDouble()) {
    setMinimumSize(1200, 700);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, KorrinTheme::Colors::canvasBackground());
    pal.setColor(QPalette::WindowText, KorrinTheme::Colors::textPrimary());
    setPalette(pal);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    // Comes before the connections below, whose handlers use the widgets made here.
    buildChrome(panels_);
    stack_->addWidget(chrome_);

    if (panels_.exportToast) {
        toast_ = panels_.exportToast(app_, this);
        if (toast_) {
            // It changes size with its content (progress, then the outcome line).
            toast_->installEventFilter(this);
            placeToast();
        }
    }

    connect(&app_, &AppState::previewFullscreenChanged, this, &RootView::showMode);
    connect(&app_, &AppState::agentPanelVisibleChanged, this, [this] {
        const bool on = app_.agentPanelVisible();
        agentDivider_->setVisible(on);
        agent_->setVisible(on);
        // The content is made or deleted before layoutPanels(), which reads its minimum width.
        syncAgentPanel();
        layoutPanels();
    });
    connect(&app_, &AppState::exportSheetVisibleChanged, this, &RootView::syncExportSheet);
    // Once per turn of the event loop while tool calls stream in.
    auto* relayout = new CoalescedUpdate("root.layoutTimeline", [this] { layoutTimeline(); }, this);
    connect(app_.editor(), &EditorViewModel::timelineChanged, relayout, &CoalescedUpdate::request);
    // The signals only report later changes, so the starting mode is applied here.
    showMode();
}

void RootView::syncAgentPanel() {
    const bool on = app_.agentPanelVisible();
    if (!on) {
        // Deleted at once rather than through deleteLater(), so the following layoutPanels() no
        // longer measures the old content.
        delete agentContent_;
        return;
    }
    // Keeps the present content when the panel is already filled, so a repeated call does not add
    // a second one to the slot.
    if (agentContent_) return;
    QWidget* w = agentFactory_ ? agentFactory_(app_, agent_) : nullptr;
    if (!w) w = new PlaceholderSidePanel(QStringLiteral("Agent"), agent_);
    agentContent_ = w;
    agent_->layout()->addWidget(w);
}

void RootView::buildChrome(const RootPanels& panels) {
    using namespace KorrinTheme;
    chrome_ = new QWidget(this);
    auto* col = new QVBoxLayout(chrome_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    titleBar_ = new TitleBarView(app_, chrome_);
    col->addWidget(titleBar_);
    col->addWidget(new KorrinDivider(false, chrome_));
    if (panels.updateBanner)
        if (QWidget* banner = panels.updateBanner(app_, chrome_)) col->addWidget(banner);

    auto* rowWidget = new QWidget(chrome_);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Falls back both when no factory was given and when the factory returns null, so the panels
    // made this way can be used without null checks.
    auto make = [&](const RootPanels::Factory& f, std::function<QWidget*()> fallback) {
        QWidget* w = f ? f(app_, rowWidget) : nullptr;
        return w ? w : fallback();
    };
    mediaPanel_ = make(panels.mediaPanel, [&] { return new PlaceholderSidePanel(QStringLiteral("Media"), rowWidget); });
    mediaPanel_->setFixedWidth(PanelWidths::kMedia.preferred);
    preview_ = make(panels.preview, [&] { return new PlaceholderPreview(app_, rowWidget); });
    preview_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // It takes what the side panels leave (layoutPanels), never pushing them out of the window.
    preview_->setMinimumWidth(1);
    inspector_ = make(panels.inspector, [&] { return new PlaceholderSidePanel(QStringLiteral("Inspector"), rowWidget); });
    inspector_->setFixedWidth(PanelWidths::kInspector.preferred);
    agentDivider_ = new KorrinDivider(true, rowWidget);
    // The agent panel is made anew each time it is shown and discarded when
    // it is hidden (its conversation goes with it); the slot keeps its place.
    agent_ = new QWidget(rowWidget);
    agent_->setObjectName(QStringLiteral("AgentPanelSlot"));
    auto* agentLayout = new QVBoxLayout(agent_);
    agentLayout->setContentsMargins(0, 0, 0, 0);
    agentFactory_ = panels.agentPanel;
    agent_->setFixedWidth(PanelWidths::kAgent.preferred);
    row->addWidget(mediaPanel_);
    row->addWidget(new KorrinDivider(true, rowWidget));
    row->addWidget(preview_, 1);
    row->addWidget(new KorrinDivider(true, rowWidget));
    row->addWidget(inspector_);
    row->addWidget(agentDivider_);
    row->addWidget(agent_);
    // The slot and its divider start in the state AppState already has, since the change signal
    // has not fired for it.
    agentDivider_->setVisible(app_.agentPanelVisible());
    agent_->setVisible(app_.agentPanelVisible());
    syncAgentPanel();
    col->addWidget(rowWidget, 1);

    handle_ = new TimelineResizeHandle(chrome_);
    col->addWidget(handle_);
    timeline_ = make(panels.timeline, [&] { return new QWidget(chrome_); });
    timeline_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    col->addWidget(timeline_);

    // Passes on the handle's total distance together with the current window and automatic
    // heights; height_ works out the new height, and layoutTimeline() applies it.
    connect(handle_, &TimelineResizeHandle::dragChanged, this, [this](double dy) {
        height_.dragChanged(dy, height(), automaticHeight());
        layoutTimeline();
    });
    connect(handle_, &TimelineResizeHandle::dragEnded, this, [this] {
        // Settings are written at the end of a drag and not on each move, and only when
        // dragEnded() returns a value.
        if (auto v = height_.dragEnded()) QSettings().setValue(QString::fromUtf8(kTimelineHeightKey), *v);
        layoutTimeline();
    });
    connect(handle_, &TimelineResizeHandle::doubleClicked, this, [this] {
        QSettings().setValue(QString::fromUtf8(kTimelineHeightKey), height_.reset(automaticHeight()));
        layoutTimeline();
    });
}

// Computed from the timeline on each call and not cached, so the result follows edits.
double RootView::automaticHeight() const { return TimelineHeight::automatic(app_.editor()->timeline()); }

void RootView::layoutTimeline() {
    const double h = height();
    const auto r = height_.resolve(h, automaticHeight());
    timeline_->setFixedHeight(int(std::lround(r.height)));
    // latchQueued_ keeps at most one latch waiting, however many layout passes run before the
    // event loop gets to it. The value is copied now, so the later call uses the one this pass
    // decided on.
    if (r.latch && !latchQueued_) {
        // Decided after this layout pass, unless a value arrives first.
        latchQueued_ = true;
        const double value = *r.latch;
        QTimer::singleShot(0, this, [this, value] {
            latchQueued_ = false;
            height_.latch(value);
            // Runs again because latching may change what resolve() returns.
            layoutTimeline();
        });
    }
}

void RootView::layoutPanels() {
    const bool agentShown = app_.agentPanelVisible();
    // The agent panel brings its own divider, so there are three while it is shown and two
    // otherwise.
    const int dividers = agentShown ? 3 : 2;
    // A panel whose own controls need more than its limit keeps them whole.
    auto limits = [](PanelWidths::Side side, const QWidget* w) {
        // The agent content can be null while hidden. Raising the minimum limits how far a panel
        // shrinks but never widens it, because distribute() caps the minimum at the preferred
        // width.
        if (w) side.minimum = std::max(side.minimum, w->minimumSizeHint().width());
        return side;
    };
    // For example, a width of 1200 without the agent leaves 1198. If the preview wants 600, the
    // sides (300 + 340) are 42 over and may give up 64 and 60. The media panel gives 22 and the
    // inspector 20, which leaves 278, 320 and exactly 600.
    const PanelWidths w = PanelWidths::distribute(width() - dividers, preview_->sizeHint().width(),
                                                  limits(PanelWidths::kMedia, mediaPanel_),
                                                  limits(PanelWidths::kInspector, inspector_), agentShown,
                                                  limits(PanelWidths::kAgent, agentContent_));
    mediaPanel_->setFixedWidth(w.media);
    inspector_->setFixedWidth(w.inspector);
    // A hidden agent gets a width of 0 from distribute(); skipping it keeps the slot's last real
    // width.
    if (agentShown) agent_->setFixedWidth(w.agent);
}

void RootView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutPanels();
    layoutTimeline();
    placeToast();
}

void RootView::placeToast() {
    // adjustSize() can send the toast a Resize, which eventFilter() answers with a further queued
    // placement. That one finds the size settled and causes no more.
    if (!toast_ || placingToast_) return;
    placingToast_ = true;
    toast_->adjustSize();
    // Its box (inside the margins it may keep for a shadow) 16 in from the corner.
    const QMargins m = toast_->contentsMargins();
    // Adding the margin back lines up the visible box, not the widget's edge. With a window 1200
    // wide, a toast 320 wide, a right margin of 10 and a gap of 16, x is 874, and the box ends at
    // 1184.
    toast_->move(width() - toast_->width() + m.right() - KorrinTheme::Spacing::lg,
                 height() - toast_->height() + m.bottom() - KorrinTheme::Spacing::lg);
    toast_->raise();
    placingToast_ = false;
}

// The placement is queued so that the toast handles the event first and has its new size. The
// event is passed on, not consumed.
bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == toast_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize ||
                              event->type() == QEvent::Show))
        QTimer::singleShot(0, this, [this] { placeToast(); });
    return QWidget::eventFilter(watched, event);
}

void RootView::showMode() {
    if (app_.previewFullscreen()) {
        // Made on first entry and reused if the signal repeats while fullscreen is on.
        if (!fullscreen_) {
            fullscreen_ = panels_.fullscreenPreview ? panels_.fullscreenPreview(app_, stack_) : nullptr;
            if (!fullscreen_) fullscreen_ = new PlaceholderPreview(app_, stack_);
            stack_->addWidget(fullscreen_);
        }
        stack_->setCurrentWidget(fullscreen_);
    } else {
        stack_->setCurrentWidget(chrome_);
        if (fullscreen_) {
            stack_->removeWidget(fullscreen_);
            // deleteLater() lets a handler of this widget that is still running finish first.
            // Clearing the pointer makes the next entry build a new one.
            fullscreen_->deleteLater();
            fullscreen_ = nullptr;
        }
    }
    // The toast is a sibling of the stack, so it is raised again to stay above whichever page is
    // now showing.
    if (toast_) toast_->raise();
}

void RootView::syncExportSheet() {
    if (app_.exportSheetVisible()) {
        // A repeated request while a sheet exists must not open a second one.
        if (exportSheet_) return;
        if (!panels_.exportSheet) {
            qCInfo(lcUi).noquote() << "Korrin: export sheet not available in this build";
            // Puts the flag back, so that the state does not claim a visible sheet when none could
            // be made.
            app_.setExportSheetVisible(false);
            return;
        }
        exportSheet_ = panels_.exportSheet(app_, this);
        if (!exportSheet_) {
            app_.setExportSheetVisible(false);
            return;
        }
        if (toast_) toast_->hide();
        // Every way of finishing the dialog ends here: the flag is cleared, the toast hidden above
        // comes back, and the sheet is deleted once control returns to the event loop.
        connect(exportSheet_, &QDialog::finished, this, [this] {
            app_.setExportSheetVisible(false);
            if (toast_) toast_->show();
            if (exportSheet_) exportSheet_->deleteLater();
        });
        exportSheet_->setWindowModality(Qt::WindowModal);
        // open() returns at once without a local event loop, so the result arrives through the
        // finished handler and not here.
        exportSheet_->open();
    } else if (exportSheet_) {
        // Closing a visible QDialog rejects it, which emits finished, so the handler above does
        // the cleanup in this case too.
        exportSheet_->close();
    }
}

}  // namespace morvane
