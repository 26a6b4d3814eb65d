#pragma once
// The application-wide key monitor. It sees every key press of the
// application's windows before the menus' shortcuts and the focused widget,
// and gives the timeline its keys:
//
//   Escape (any modifiers)      ends occluder pen drawing, when it is on
//   Ctrl+C / Ctrl+X             copy / cut the selected clips
//   Ctrl+V                      paste copied clips at the playhead
//   Ctrl+A                      select every clip (when any lane has one)
//   Backspace or Delete         remove the selected library asset, else
//                               delete the selected clips
//   Ctrl+Z / Ctrl+Shift+Z       undo / redo (the focused text's own history
//                               first, then the editor's)
//
// "Exactly Ctrl" means no Shift, Alt or Meta with it; the delete keys take no
// modifier (the keypad flag does not count), so Shift+Delete reaches the
// Timeline menu's Ripple Delete. The letters follow the keyboard layout.
// While a text is being typed into, copy, cut, paste, select-all and the
// delete keys are left to the text (copy and select-all also to a focused
// selectable text, isSelectableText), and while a modal dialog is open every
// key is left to the dialog. A key the monitor handles goes no
// further; every other key is passed on unchanged. Only handled keys are
// logged, and never the characters typed.

#include <QObject>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <utility>

#include <functional>

class QKeyEvent;

namespace morvane {

class AppState;

class KeyDownMonitor : public QObject {
    Q_OBJECT
public:
    enum class Action { none, endPenDrawing, copy, cut, paste, selectAll, removeAsset, deleteClips, undo, redo };

    // `state` answers the application state, or null while there is none.
    explicit KeyDownMonitor(std::function<AppState*()> state, QObject* parent = nullptr);

    // Installs the monitor on the application (once).
    void install();
    bool isInstalled() const { return installed_; }

    // The decision for one key press, with `typing` the typing test and
    // `app` the state (null: absent). Pure: nothing is performed.
    static Action decide(int key, Qt::KeyboardModifiers modifiers, bool typing, const AppState* app);
    // Performs a decided action and logs it.
    static void perform(Action action, AppState& app);
    // Decides and performs; true when the key was handled.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<AppState*()> state_;
    bool installed_ = false;
    // The key press being delivered: decided once, however many receivers it passes.
    const QEvent* lastEvent_ = nullptr;
    QEvent::Type lastType_ = QEvent::None;
    std::pair<int, Qt::KeyboardModifiers> lastKey_{0, {}};
    QPointer<QWidget> lastWatched_;
    bool lastHandled_ = false;
    // Qt offers every key first as a shortcut override, then (unless a
    // shortcut took it) as a press: a key handled at the first stage has its
    // press swallowed; a key passed on there is passed on as a press too.
    std::optional<std::pair<int, Qt::KeyboardModifiers>> swallowPress_;
    std::optional<std::pair<int, Qt::KeyboardModifiers>> decidedAtOverride_;
};

}  // namespace morvane
