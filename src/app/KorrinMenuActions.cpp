/*
 * Carries out the Timeline menu's commands on the editor model of the current state and decides
 * whether they are enabled. Each command logs first and then does nothing more if app is null, so
 * a press without a state still leaves a trace. UndoRouting is separate and also serves the key
 * monitor: one call takes one step, either in the focused text or in the editor, never in both.
 */
#include "app/KorrinMenuActions.h"

#include "app/AppLog.h"
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/components/TextInput.h"

namespace morvane {

void KorrinMenuActions::splitAtPlayhead() {
    qCInfo(lcApp).noquote() << "Korrin.menu: splitAtPlayhead FIRED";
    if (app) app->editorModel().splitAtPlayhead();
}

void KorrinMenuActions::deleteSelection() {
    // -1 in the log means there was no state, 0 an empty selection.
    const qsizetype n = app ? app->editorModel().selectedClipIDs().size() : -1;
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.menu: deleteSelection FIRED — selected=%1").arg(n);
    if (app) app->editorModel().deleteSelected();
}

void KorrinMenuActions::rippleDelete() {
    qCInfo(lcApp).noquote() << "Korrin.menu: rippleDelete FIRED";
    if (!app) return;
    EditorViewModel& e = app->editorModel();
    // A list of its own, so it stays the same whatever the removal does to the selection.
    const QList<QUuid> ids = e.selectedClipIDs().values();
    e.removeClips(ids, true);
    // The selected clips were the ones removed, so their IDs must not stay behind in the
    // selection.
    e.setSelectedClipIDs({});
}

void KorrinMenuActions::playPause() {
    qCInfo(lcApp).noquote() << "Korrin.menu: playPause FIRED";
    if (app) app->editorModel().setIsPlaying(!app->editorModel().isPlaying());
}

// The answer depends on the keyboard focus alone; item is used just for the log line and may be
// null. All commands are therefore switched on or off together.
bool KorrinMenuActions::validate(const QAction* item) const {
    const QWidget* responder = QApplication::focusWidget();
    const bool typing = isTextInput(responder);
    const bool enabled = !typing;
    qCDebug(lcApp).noquote() << QStringLiteral("Korrin.menu.validate: item='%1' responder=%2 isNSText=%3 → enabled=%4")
                             .arg(item ? item->text() : QString(),
                                  responder ? QString::fromLatin1(responder->metaObject()->className()) : QStringLiteral("nil"),
                                  typing ? QStringLiteral("true") : QStringLiteral("false"),
                                  enabled ? QStringLiteral("true") : QStringLiteral("false"));
    return enabled;
}

namespace UndoRouting {

// The focused text's own history, when it has a step in that direction.
static bool routeToText(bool redo) {
    // May be null; each qobject_cast below then gives null too, and the result is false.
    QWidget* w = QApplication::focusWidget();
    // Spin boxes and editable combo boxes are typed into through a line edit of their own.
    if (auto* sb = qobject_cast<QAbstractSpinBox*>(w); sb && !sb->isReadOnly())
        w = sb->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
    else if (auto* cb = qobject_cast<QComboBox*>(w); cb && cb->isEditable())
        w = cb->lineEdit();
    if (auto* le = qobject_cast<QLineEdit*>(w); le && !le->isReadOnly()) {
        if (redo ? le->isRedoAvailable() : le->isUndoAvailable()) {
            redo ? le->redo() : le->undo();
            return true;
        }
        // A line edit with no step left returns false, which hands the key to the editor: after
        // the last text undo, the next Ctrl+Z undoes an edit on the timeline.
        return false;
    }
    QTextDocument* doc = nullptr;
    // A read-only text leaves doc null, so its undo goes to the editor as well.
    if (auto* pe = qobject_cast<QPlainTextEdit*>(w); pe && !pe->isReadOnly()) doc = pe->document();
    if (auto* te = qobject_cast<QTextEdit*>(w); te && !te->isReadOnly()) doc = te->document();
    if (doc && (redo ? doc->isRedoAvailable() : doc->isUndoAvailable())) {
        redo ? doc->redo() : doc->undo();
        return true;
    }
    return false;
}

void undo(AppState* app) {
    if (routeToText(false)) return;
    if (app) app->editorModel().undo();
}

void redo(AppState* app) {
    if (routeToText(true)) return;
    if (app) app->editorModel().redo();
}

}  // namespace UndoRouting

}  // namespace morvane
