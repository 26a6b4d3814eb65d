/*
 * Shows the player over the whole widget with a floating control bar, and turns keys, clicks and
 * pointer movement into playback commands. The controls write to the editor, whose change signals
 * call refresh(), which copies the editor's state back into the slider, timecode and play button.
 * While the view is shown, an application-wide event filter catches Space, Escape and pointer
 * moves. Two cancellable tasks handle delays: one hides the bar and cursor during playback, the
 * other holds back a single click until a double click is ruled out.
 */
#include "preview/FullscreenPreviewView.h"

#include "editor/EditorViewModel.h"
#include "platform/media/Player.h"
#include "preview/PlayerLayerView.h"
#include "ui/TimecodeFormatter.h"
#include "ui/components/KorrinIconButton.h"
#include "ui/theme/KorrinTheme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QVBoxLayout>

#include <QWindow>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

namespace th = KorrinTheme;

namespace {

// The bar's rounded black card with its thin light edge.
class ControlBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset centres the one-pixel pen inside the widget's edge, so the outline
        // is not clipped; its radius shrinks by the same half to follow the card.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), th::Radius::md, th::Radius::md);
        p.fillPath(card, QColor::fromRgbF(0, 0, 0, 0.55f));
        p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.12f), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, th::Radius::md - 0.5, th::Radius::md - 0.5);
    }
};

}  // namespace

FullscreenPreviewView::FullscreenPreviewView(EditorViewModel& editor, media::Player* player,
                                             std::function<void()> exitFullscreen, QWidget* parent)
    : FullscreenPreviewView(editor, player, std::move(exitFullscreen), Options(), parent) {}

// The bar must be built before refresh() runs, because refresh() uses the slider, the label and
// buttons_[2]. The filter on the player view stays installed for the view's lifetime, separately
// from the application filter that showEvent() adds.
FullscreenPreviewView::FullscreenPreviewView(EditorViewModel& editor, media::Player* player,
                                             std::function<void()> exitFullscreen, Options options, QWidget* parent)
    : QWidget(parent),
      editor_(editor),
      exit_(std::move(exitFullscreen)),
      scheduler_(options.scheduler ? std::move(options.scheduler) : std::make_shared<QtScheduler>()),
      doubleClickMs_(options.doubleClickIntervalMs) {
    // Qt does not clear the background with this attribute, so paintEvent() has to fill the whole
    // rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves would arrive only while a button is held, and the hidden bar would
    // not come back on plain movement.
    setMouseTracking(true);
    playerView_ = new PlayerLayerView(player, this);
    playerView_->setMouseTracking(true);
    playerView_->installEventFilter(this);
    buildBar();
    connect(&editor_, &EditorViewModel::playheadFrameChanged, this, &FullscreenPreviewView::refresh);
    connect(&editor_, &EditorViewModel::isPlayingChanged, this, &FullscreenPreviewView::refresh);
    connect(&editor_, &EditorViewModel::timelineChanged, this, &FullscreenPreviewView::refresh);
    refresh();
}

FullscreenPreviewView::~FullscreenPreviewView() {
    if (monitoring_) qApp->removeEventFilter(this);
    if (hideTask_) scheduler_->cancel(*hideTask_);
    if (clickTask_) scheduler_->cancel(*clickTask_);
    // The scheduled callbacks hold weak pointers to alive_. Once it is gone, a callback that still
    // runs returns before touching any member.
    alive_.reset();
}

void FullscreenPreviewView::buildBar() {
    bar_ = new ControlBar(this);
    auto* column = new QVBoxLayout(bar_);
    column->setContentsMargins(th::Spacing::lg, th::Spacing::md, th::Spacing::lg, th::Spacing::md);
    column->setSpacing(th::Spacing::sm);

    slider_ = new QSlider(Qt::Horizontal, bar_);
    slider_->setMaximumWidth(560);
    slider_->setMinimumWidth(320);
    // No control in the bar takes focus, so clicking one leaves the keyboard focus where it was.
    slider_->setFocusPolicy(Qt::NoFocus);
    // The signal also fires when refresh() moves the slider; the flag keeps such changes from
    // going back to the editor. With the playhead at 500 and a duration of 300, the slider is
    // clamped to 300, and without the flag the playhead would be forced there too.
    connect(slider_, &QSlider::valueChanged, this, [this](int v) {
        if (!settingSlider_) editor_.setPlayheadFrame(v);
    });
    column->addWidget(slider_, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(th::Spacing::md);
    timecode_ = new QLabel(bar_);
    timecode_->setFont(th::Typography::monoLarge());
    timecode_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 217); background: transparent;"));
    row->addWidget(timecode_, 0, Qt::AlignVCenter);

    auto* group = new QHBoxLayout;
    group->setSpacing(4);
    struct ButtonLine {
        const char* symbol;
        std::function<void()> action;
    };
    // The order is the index order of button(), and refresh() relies on the play button being at
    // index 2. The exit button is appended after these, at index 5.
    const std::vector<ButtonLine> buttonLines = {
        {"backward.end.fill", [this] { editor_.setPlayheadFrame(0); }},
        {"backward.frame.fill", [this] { editor_.setPlayheadFrame(std::max<int64_t>(0, editor_.playheadFrame() - 1)); }},
        {"play.fill", [this] { togglePlaying(); }},
        {"forward.frame.fill", [this] { editor_.stepForward(); }},
        {"forward.end.fill", [this] { editor_.jumpToEnd(); }},
    };
    for (const ButtonLine& s : buttonLines) {
        auto* b = new KorrinIconButton(QString::fromLatin1(s.symbol), false, std::nullopt, s.action, bar_);
        b->setFocusPolicy(Qt::NoFocus);
        group->addWidget(b);
        buttons_.push_back(b);
    }
    row->addLayout(group);
    auto* exitButton = new KorrinIconButton(QStringLiteral("xmark"), false, QStringLiteral("Exit Fullscreen (Esc)"),
                                            [this] { exit_(); }, bar_);
    exitButton->setFocusPolicy(Qt::NoFocus);
    row->addWidget(exitButton);
    buttons_.push_back(exitButton);
    column->addLayout(row);
    bar_->setMouseTracking(true);
}

// Indices run from left to right in the bar; one out of range gives nullptr.
KorrinIconButton* FullscreenPreviewView::button(int index) const {
    return index >= 0 && size_t(index) < buttons_.size() ? buttons_[size_t(index)] : nullptr;
}

QString FullscreenPreviewView::timecodeText() const {
    return TimecodeFormatter::format(editor_.playheadFrame(), editor_.timeline().fps);
}

void FullscreenPreviewView::refresh() {
    const int64_t duration = editor_.timeline().durationFrames();
    // Set before setRange(), since shrinking the range can itself change the value and emit
    // valueChanged.
    settingSlider_ = true;
    // The end position equals the duration, so 300 frames give 0 to 300. An empty timeline still
    // gets 0 to 1, and durations beyond int are capped.
    slider_->setRange(0, int(std::min<int64_t>(std::max<int64_t>(1, duration), std::numeric_limits<int>::max())));
    slider_->setValue(int(std::clamp<int64_t>(editor_.playheadFrame(), 0, slider_->maximum())));
    settingSlider_ = false;
    timecode_->setText(timecodeText());
    KorrinIconButton* play = buttons_[2];
    play->setSystemName(editor_.isPlaying() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
    play->setActive(editor_.isPlaying());
    // New timecode text can change the bar's width, so it is centred again.
    placeBar();
}

void FullscreenPreviewView::placeBar() {
    bar_->adjustSize();
    const QSize s = bar_->sizeHint();
    bar_->setGeometry((width() - s.width()) / 2, height() - th::Spacing::lg - s.height(), s.width(), s.height());
    // The player view covers the same area, so the bar has to be stacked above it.
    bar_->raise();
}

void FullscreenPreviewView::resizeEvent(QResizeEvent*) {
    playerView_->setGeometry(rect());
    placeBar();
}

void FullscreenPreviewView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

// The cursor shape itself is the record of the hidden state; no separate flag is kept.
bool FullscreenPreviewView::pointerHidden() const { return cursor().shape() == Qt::BlankCursor; }

void FullscreenPreviewView::togglePlaying() { editor_.setIsPlaying(!editor_.isPlaying()); }

void FullscreenPreviewView::showControls() {
    if (!controlsVisible_) {
        controlsVisible_ = true;
        bar_->show();
    }
    // Each call drops the running countdown and starts a new one, so the bar hides only after a
    // full delay without further calls.
    if (hideTask_) scheduler_->cancel(*hideTask_);
    hideTask_ = scheduler_->schedule(hideDelayMs, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        hideTask_.reset();
        // When paused, the bar and cursor stay, and the next pointer move starts another
        // countdown.
        if (!editor_.isPlaying()) return;
        controlsVisible_ = false;
        bar_->hide();
        // Hidden until the pointer moves.
        setCursor(Qt::BlankCursor);
        playerView_->setCursor(Qt::BlankCursor);
    });
}

void FullscreenPreviewView::showEvent(QShowEvent*) {
    // Cleared on each show, so firstPainted is emitted again for the first paint after it.
    painted_ = false;
    showControls();
    // The flag pairs one installation with one removal, even if show events repeat without a hide
    // between them.
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
}

void FullscreenPreviewView::hideEvent(QHideEvent*) {
    if (hideTask_) scheduler_->cancel(*hideTask_);
    hideTask_.reset();
    // A click still waiting would otherwise toggle playback after the view has gone.
    if (clickTask_) scheduler_->cancel(*clickTask_);
    clickTask_.reset();
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
}

// The application filter sees a key first at the native QWindow and later at a widget, so both
// kinds of object are matched against this view's window.
bool FullscreenPreviewView::isInThisWindow(QObject* o) const {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w) {
        if (auto* win = qobject_cast<QWindow*>(o)) return window()->windowHandle() == win;
        return false;
    }
    return w->window() == window();
}

bool FullscreenPreviewView::isInThisView(QObject* o) const {
    auto* w = qobject_cast<QWidget*>(o);
    return w && (w == this || isAncestorOf(w));
}

bool FullscreenPreviewView::eventFilter(QObject* watched, QEvent* event) {
    // The player view covers the whole view: its first paint is the view's.
    if (watched == playerView_ && event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        // The filter runs before the paint is carried out. Queuing delays the signal until control
        // is back in the event loop, and returning false lets the paint proceed.
        QMetaObject::invokeMethod(this, &FullscreenPreviewView::firstPainted, Qt::QueuedConnection);
        return false;
    }
    switch (event->type()) {
    case QEvent::ShortcutOverride:
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        if (k->key() != Qt::Key_Space && k->key() != Qt::Key_Escape) break;
        // Keys for other windows, or pressed while a modal dialog is open, pass through untouched.
        if (!isVisible() || !isInThisWindow(watched) || QApplication::activeModalWidget()) break;
        // Claim the key from shortcuts first, then act on the press.
        event->accept();
        // Repeats are swallowed without acting, so holding Space toggles playback once. Returning
        // true also stops the event here, so the same press is not handled again further down.
        if (event->type() == QEvent::KeyPress && !k->isAutoRepeat()) {
            if (k->key() == Qt::Key_Space)
                togglePlaying();
            else
                exit_();
        }
        return true;
    }
    case QEvent::MouseMove:
        if (isInThisView(watched)) {
            // Both cursors are restored because the hide task blanks both.
            unsetCursor();
            playerView_->unsetCursor();
            showControls();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FullscreenPreviewView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // A single click counts once no second click follows.
    if (clickTask_) scheduler_->cancel(*clickTask_);
    // The options can replace the system's double-click interval. With 400 ms, a lone click
    // toggles playback 400 ms after the press, while a second press at 250 ms arrives as a double
    // click and cancels it.
    const int wait = doubleClickMs_.value_or(QApplication::doubleClickInterval());
    clickTask_ = scheduler_->schedule(wait, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        clickTask_.reset();
        togglePlaying();
    });
}

void FullscreenPreviewView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    // The first press of the pair has already scheduled a toggle; cancelling it leaves playback
    // unchanged when exiting.
    if (clickTask_) scheduler_->cancel(*clickTask_);
    clickTask_.reset();
    exit_();
}

}  // namespace morvane
