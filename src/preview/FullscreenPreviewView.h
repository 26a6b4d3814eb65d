#pragma once
// FullscreenPreviewView: the player alone on black, filling the window, with
// a floating control bar (position slider; timecode, five transport buttons
// and the exit button) lifted 16 pixels off the bottom edge.
//
// The bar hides 2.5 s after the last pointer movement while the editor
// plays, and the pointer is hidden with it until it moves again; while
// paused the bar stays. Starting playback does not start a countdown by
// itself; the next pointer movement does.
//
// While shown, an application event filter takes Space (toggle playback)
// and Escape (leave full screen) when they are sent to this view's window;
// every other key, and keys sent to other windows such as a dialog, pass on.
// A click on the picture toggles playback once the platform's double-click
// interval has passed without a second click; a double click leaves full
// screen without toggling first.
//
// The countdown and the click delay run on a Scheduler, so tests drive them
// on a manual clock. GUI thread only.

#include "editor/Scheduler.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;

namespace morvane {

class EditorViewModel;
class KorrinIconButton;
class PlayerLayerView;

namespace media {
class Player;
}

class FullscreenPreviewView : public QWidget {
    Q_OBJECT
public:
    static constexpr int hideDelayMs = 2500;

    struct Options {
        // The countdown and the click delay; null: timers on the GUI thread.
        std::shared_ptr<Scheduler> scheduler;
        // The wait before a single click counts; absent: the platform's double-click interval.
        std::optional<int> doubleClickIntervalMs;
    };

    FullscreenPreviewView(EditorViewModel& editor, media::Player* player, std::function<void()> exitFullscreen,
                          QWidget* parent = nullptr);
    FullscreenPreviewView(EditorViewModel& editor, media::Player* player, std::function<void()> exitFullscreen,
                          Options options, QWidget* parent = nullptr);
    ~FullscreenPreviewView() override;

    bool controlsVisible() const { return controlsVisible_; }
    bool pointerHidden() const;
    QWidget* controlBar() const { return bar_; }
    QSlider* slider() const { return slider_; }
    QString timecodeText() const;
    // Transport buttons left to right (0 to 4), then the exit button (5).
    KorrinIconButton* button(int index) const;
    PlayerLayerView* playerView() const { return playerView_; }
    // Whether the key filter is installed (only while shown).
    bool monitorsKeys() const { return monitoring_; }

    // Shows the bar and restarts the 2.5 s countdown.
    void showControls();

signals:
    // After the first paint since the view was shown.
    void firstPainted();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void buildBar();
    void refresh();
    void placeBar();
    void togglePlaying();
    bool isInThisWindow(QObject* o) const;
    bool isInThisView(QObject* o) const;

    EditorViewModel& editor_;
    std::function<void()> exit_;
    std::shared_ptr<Scheduler> scheduler_;
    std::optional<int> doubleClickMs_;

    PlayerLayerView* playerView_ = nullptr;
    QWidget* bar_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* timecode_ = nullptr;
    std::vector<KorrinIconButton*> buttons_;

    bool controlsVisible_ = true;
    std::optional<Scheduler::TaskId> hideTask_;
    std::optional<Scheduler::TaskId> clickTask_;
    bool monitoring_ = false;
    bool painted_ = false;
    bool settingSlider_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane
