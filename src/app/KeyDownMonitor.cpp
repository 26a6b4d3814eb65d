#include "app/KeyDownMonitor.h"

#include "app/AppLog.h"
#include <QApplication>
#include <QDebug>
#include <QKeyEvent>
#include <QWidget>

#include "app/KorrinMenuActions.h"
#include "editor/EditorViewModel.h"
#include "ui/AppState.h"
#include "ui/components/TextInput.h"

namespace morvane {

KeyDownMonitor::KeyDownMonitor(std::function<AppState*()> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {}

void KeyDownMonitor::install() {
    if (installed_ || !qApp) return;
    qApp->installEventFilter(this);
    installed_ = true;
}

KeyDownMonitor::Action KeyDownMonitor::decide(int key, Qt::KeyboardModifiers modifiers, bool typing, const AppState* app) {
    if (!app) return Action::none;
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool exactlyCtrl = held == Qt::ControlModifier;
    const EditorViewModel& e = app->editorModel();

    if (key == Qt::Key_Escape && e.penDrawClipID()) return Action::endPenDrawing;
    if (key == Qt::Key_Z && exactlyCtrl) return Action::undo;
    if (key == Qt::Key_Z && held == (Qt::ControlModifier | Qt::ShiftModifier)) return Action::redo;
    if (exactlyCtrl && !typing) {
        switch (key) {
            case Qt::Key_C:
                if (!e.selectedClipIDs().isEmpty()) return Action::copy;
                break;
            case Qt::Key_X:
                if (!e.selectedClipIDs().isEmpty()) return Action::cut;
                break;
            case Qt::Key_V:
                if (!e.clipClipboard().empty()) return Action::paste;
                break;
            case Qt::Key_A:
                for (const Track& t : e.timeline().tracks)
                    if (!t.clips.empty()) return Action::selectAll;
                break;
            default: break;
        }
    }
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && held == Qt::NoModifier && !typing) {
        if (app->selectedAssetID()) return Action::removeAsset;
        if (!e.selectedClipIDs().isEmpty()) return Action::deleteClips;
    }
    return Action::none;
}

void KeyDownMonitor::perform(Action action, AppState& app) {
    EditorViewModel& e = app.editorModel();
    auto log = [](const QString& what) { qCInfo(lcApp).noquote() << QStringLiteral("Korrin.keyDown: ") + what; };
    switch (action) {
        case Action::none: return;
        case Action::endPenDrawing:
            log(QStringLiteral("escape → end pen drawing"));
            e.setPenDrawClipID(std::nullopt);
            return;
        case Action::copy:
            log(QStringLiteral("copy → copySelected (%1 clips)").arg(e.selectedClipIDs().size()));
            e.copySelected();
            return;
        case Action::cut:
            log(QStringLiteral("cut → copySelected, deleteSelected (%1 clips)").arg(e.selectedClipIDs().size()));
            e.copySelected();
            e.deleteSelected();
            return;
        case Action::paste:
            log(QStringLiteral("paste → pasteAtPlayhead"));
            e.pasteAtPlayhead();
            return;
        case Action::selectAll:
            log(QStringLiteral("select all → selectAll"));
            e.selectAll();
            return;
        case Action::removeAsset: {
            const QUuid id = *app.selectedAssetID();
            log(QStringLiteral("delete key → removeAsset ") + id.toString(QUuid::WithoutBraces).toUpper());
            app.requestRemoveAsset(id);
            return;
        }
        case Action::deleteClips:
            log(QStringLiteral("delete key → deleteSelected (%1 clips)").arg(e.selectedClipIDs().size()));
            e.deleteSelected();
            return;
        case Action::undo:
            log(QStringLiteral("undo"));
            UndoRouting::undo(&app);
            return;
        case Action::redo:
            log(QStringLiteral("redo"));
            UndoRouting::redo(&app);
            return;
    }
}

bool KeyDownMonitor::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    // While a dialog holds the application (a file dialog, the export sheet),
    // its keys are its own: Backspace there goes up a folder, it never
    // deletes clips behind it.
    AppState* app = state_ && !QApplication::activeModalWidget() ? state_() : nullptr;
    // A focused selectable text (the agent conversation) copies and selects its own text.
    const bool ownKeys = (key == Qt::Key_C || key == Qt::Key_A) && isSelectableText(QApplication::focusWidget());
    const Action action = decide(key, modifiers, isTypingInFocusedWidget() || ownKeys, app);
    if (action == Action::none) return false;
    perform(action, *app);
    return true;
}

bool KeyDownMonitor::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyRelease) {
        // The key is through: whatever comes next is a new key, even an
        // event object at the same address.
        lastEvent_ = nullptr;
        lastWatched_ = nullptr;
        swallowPress_.reset();
        decidedAtOverride_.reset();
        return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    auto* k = static_cast<QKeyEvent*>(event);
    const std::pair<int, Qt::KeyboardModifiers> id{k->key(), k->modifiers()};

    // Qt hands a key event on to each parent in turn: the same event (same
    // object, kind and key) reaching an ancestor of the widget it was last
    // seen at is not a new key. Events live on the stack, so a later key
    // may well come in an object at the same address: the key tells them apart.
    auto* w = qobject_cast<QWidget*>(watched);
    const bool propagation = event == lastEvent_ && type == lastType_ && id == lastKey_ && w && lastWatched_ &&
                             w->isAncestorOf(lastWatched_);
    lastWatched_ = w;
    if (propagation) {
        if (lastHandled_) event->accept();
        return lastHandled_;
    }
    lastEvent_ = event;
    lastType_ = type;
    lastKey_ = id;

    if (type == QEvent::KeyPress) {
        if (swallowPress_ && *swallowPress_ == id) {
            swallowPress_.reset();
            lastHandled_ = true;
            return true;
        }
        if (decidedAtOverride_ && *decidedAtOverride_ == id) {
            decidedAtOverride_.reset();
            lastHandled_ = false;
            return false;
        }
    }
    swallowPress_.reset();
    decidedAtOverride_.reset();

    const bool handled = handleKey(k->key(), k->modifiers());
    lastHandled_ = handled;
    if (type == QEvent::ShortcutOverride) {
        if (handled) {
            // Keeps the menus' shortcuts from firing; the press that follows is swallowed.
            swallowPress_ = id;
            event->accept();
            return true;
        }
        decidedAtOverride_ = id;
        return false;
    }
    return handled;
}

}  // namespace morvane
