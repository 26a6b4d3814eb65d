#pragma once
// KorrinAppDelegate: the launch sequence of the application shell. Once the
// main window exists it brings the application to the front, puts the
// Timeline menu into the window's menu bar, installs the key monitor and,
// 0.2 seconds later, installs the menu again and makes the window the active
// one, maximised, with no control holding the keyboard focus. It leaves a
// trail of diagnostic lines about activation and focus changes.

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <memory>

class QMainWindow;
class QMenu;
class QMenuBar;
class QWindow;

namespace morvane {

class KeyDownMonitor;
class KorrinMenuActions;

class KorrinAppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kTimelineMenuTitle = "Timeline";

    explicit KorrinAppDelegate(QObject* parent = nullptr);
    ~KorrinAppDelegate() override;

    KorrinMenuActions& menuActions() const { return *menuActions_; }
    KeyDownMonitor* keyMonitor() const { return keyMonitor_.get(); }

    // The launch sequence for the main window (null: none yet).
    void applicationDidFinishLaunching(QMainWindow* window);
    // Builds the Timeline menu at the end of the menu bar, replacing every
    // earlier menu of that title.
    void installTimelineMenu(QMenuBar* menuBar);
    // The second pass, run 0.2 s after launch.
    void secondPass();

private:
    void updateTimelineItems();

    std::unique_ptr<KorrinMenuActions> menuActions_;
    std::unique_ptr<KeyDownMonitor> keyMonitor_;
    QPointer<QMainWindow> window_;
    QPointer<QWindow> lastFocusWindow_;
    QPointer<QMenu> timelineMenu_;
    bool observersInstalled_ = false;
    bool reportsScheduled_ = false;
};

}  // namespace morvane
