#pragma once
// KorrinMenuActions: the target of the Timeline menu's four commands. It
// reaches the editor only through a weak reference to the application state,
// stored when the main window is first shown; until then every command logs
// and does nothing. The key monitor reaches the state the same way.
//
// validate() is the menu's enable rule: the commands are off while a text is
// being typed into, so Space, Backspace, Delete and Ctrl+B reach the text.

#include <QObject>
#include <QPointer>

class QAction;

namespace morvane {

class AppState;

class KorrinMenuActions : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QPointer<AppState> app;

    void splitAtPlayhead();
    void deleteSelection();
    void rippleDelete();
    void playPause();

    // Whether `item` is enabled now (logs the decision).
    bool validate(const QAction* item) const;
};

// Undo and Redo of the Edit menu: the focused text field's own history
// first, while it has something to undo (or redo); else the editor's.
namespace UndoRouting {
void undo(AppState* app);
void redo(AppState* app);
}  // namespace UndoRouting

}  // namespace morvane
