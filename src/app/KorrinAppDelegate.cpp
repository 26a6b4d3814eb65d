/*
 * Starts the shell in two passes: applicationDidFinishLaunching works on the window at once, and
 * secondPass follows from a timer to rebuild the menu and settle the focus. Menu commands and key
 * monitor share one menuActions_ object, whose app pointer names the state they act on.
 * updateTimelineItems runs after each install, when the menu opens and on focus changes. Flags and
 * the keyMonitor_ test let the launch method run again without doubling the observers, the monitor
 * or the report timer.
 */
#include "app/KorrinAppDelegate.h"

#include "app/AppLog.h"
#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include "app/KeyDownMonitor.h"
#include "app/KorrinMenuActions.h"
#include "model/resources/AppResources.h"
#include "platform/crash/CrashReporter.h"
#include "ui/AppState.h"

namespace morvane {

static QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

static QString describe(const QObject* o) {
    if (!o) return QStringLiteral("nil");
    return QStringLiteral("<%1: \"%2\">").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName());
}

static QString className(const QObject* o) {
    return o ? QString::fromLatin1(o->metaObject()->className()) : QStringLiteral("nil");
}

KorrinAppDelegate::KorrinAppDelegate(QObject* parent)
    : QObject(parent), menuActions_(std::make_unique<KorrinMenuActions>()) {}

// Defined here because the header only forward-declares the types held by the unique_ptr members,
// and deleting them needs the full classes.
KorrinAppDelegate::~KorrinAppDelegate() = default;

void KorrinAppDelegate::applicationDidFinishLaunching(QMainWindow* window) {
    window_ = window;
    // QMainWindow::menuBar() creates an empty bar when the window has none, so bar is null only
    // without a window. The log line then shows -1, while 0 means an empty bar.
    QMenuBar* bar = window ? window->menuBar() : nullptr;
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.delegate: didFinishLaunching — mainMenu items=%1")
                             .arg(bar ? bar->actions().size() : -1);

    // Application icon: the shipped logo when there is one.
    if (const auto logo = AppResources::url(QStringLiteral("AppLogo"), QStringLiteral("png"))) {
        const QIcon icon(*logo);
        if (!icon.isNull()) QApplication::setWindowIcon(icon);
    }
    if (window) {
        window->raise();
        window->activateWindow();
    }
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.delegate: activationPolicy=regular, active=%1, keyWindow=%2")
                             .arg(boolText(QGuiApplication::applicationState() == Qt::ApplicationActive),
                                  describe(QApplication::activeWindow()));

    installTimelineMenu(bar);

    // Reports left by an earlier run: trimmed, then sent, deleted or offered.
    if (CrashReporter::isInstalled() && !reportsScheduled_) {
        // Set before the timer starts, so a second launch call within the 1.5 seconds does not
        // schedule the reports twice.
        reportsScheduled_ = true;
        QTimer::singleShot(1500, this, [] { CrashReporter::submitPendingReports(); });
    }

    QPointer<KorrinAppDelegate> self(this);
    QTimer::singleShot(200, this, [self] {
        if (self) self->secondPass();
    });

    if (!keyMonitor_) {
        // The state is looked up at every key, not stored, so one assigned to menuActions_ after
        // launch is picked up and a missing one reads as null. The monitor is declared after
        // menuActions_ and therefore destroyed before it, which keeps this lookup valid to the
        // end.
        keyMonitor_ = std::make_unique<KeyDownMonitor>([self]() -> AppState* {
            return self ? self->menuActions_->app.data() : nullptr;
        });
        keyMonitor_->install();
    }
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.delegate: keyMonitor installed = %1").arg(boolText(keyMonitor_->isInstalled()));

    if (!observersInstalled_) {
        observersInstalled_ = true;
        // Going straight from window A to B logs the resign of A, then the become of B. Going
        // through no window logs the resign at once, and B later has no predecessor to report. A
        // window destroyed meanwhile clears the QPointer and gets no resign line.
        connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* w) {
            if (lastFocusWindow_ && lastFocusWindow_ != w)
                qCInfo(lcApp).noquote() << QStringLiteral("Korrin.win: didResignKey window=%1").arg(className(lastFocusWindow_));
            if (w) qCInfo(lcApp).noquote() << QStringLiteral("Korrin.win: didBecomeKey window=%1").arg(className(w));
            lastFocusWindow_ = w;
        });
        connect(qApp, &QGuiApplication::applicationStateChanged, this, [](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive) qCInfo(lcApp).noquote() << "Korrin.app: didBecomeActive";
            else if (s == Qt::ApplicationInactive) qCInfo(lcApp).noquote() << "Korrin.app: didResignActive";
        });
        // The Timeline commands are off while a text has the keyboard focus.
        connect(qApp, &QApplication::focusChanged, this, [this] { updateTimelineItems(); });
    }
}

void KorrinAppDelegate::installTimelineMenu(QMenuBar* bar) {
    if (!bar) {
        qCInfo(lcApp).noquote() << "Korrin.menu.install: mainMenu is nil — nothing to attach to";
        return;
    }
    QStringList titles;
    for (QAction* a : bar->actions()) titles << QStringLiteral("\"%1\"").arg(a->text());
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.menu.install: begin — existing items=[%1]").arg(titles.join(QStringLiteral(", ")));

    const QString title = QString::fromUtf8(kTimelineMenuTitle);
    QList<QAction*> old;
    // The match is on the exact text: a title with a mnemonic, such as "&Timeline", would not
    // count and would stay beside the new menu.
    for (QAction* a : bar->actions())
        if (a->text() == title) old << a;
    for (QAction* a : old) {
        bar->removeAction(a);
        if (QMenu* m = a->menu()) {
            // Its shortcuts must not compete with the new menu's meanwhile.
            for (QAction* item : m->actions()) item->setShortcuts({});
            m->deleteLater();
        }
    }

    auto* menu = new QMenu(title, bar);
    menu->setObjectName(QStringLiteral("TimelineMenu"));
    KorrinMenuActions* target = menuActions_.get();
    auto add = [&](const QString& label, const QList<QKeySequence>& keys, void (KorrinMenuActions::*slot)()) {
        QAction* a = menu->addAction(label);
        a->setShortcuts(keys);
        a->setShortcutContext(Qt::WindowShortcut);
        a->setProperty("timelineCommand", true);
        // Naming target as the context object drops the connection when it is destroyed, so the
        // captured raw pointer is not used afterwards.
        connect(a, &QAction::triggered, target, [target, slot] { (target->*slot)(); });
        return a;
    };
    add(QStringLiteral("Split at Playhead"), {QKeySequence(Qt::CTRL | Qt::Key_B)}, &KorrinMenuActions::splitAtPlayhead);
    menu->addSeparator();
    // KeyDownMonitor sees these keys first and consumes them when an asset or a clip is selected,
    // so a delete normally comes through here by a click on the menu item.
    add(QStringLiteral("Delete Selection"), {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)},
        &KorrinMenuActions::deleteSelection);
    add(QStringLiteral("Ripple Delete"),
        {QKeySequence(Qt::SHIFT | Qt::Key_Backspace), QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
        &KorrinMenuActions::rippleDelete);
    menu->addSeparator();
    // Space has no modifier, so this action has to be disabled while a text has the focus;
    // otherwise the shortcut would take the spaces being typed.
    add(QStringLiteral("Play / Pause"), {QKeySequence(Qt::Key_Space)}, &KorrinMenuActions::playPause);
    connect(menu, &QMenu::aboutToShow, this, [this] { updateTimelineItems(); });
    bar->addMenu(menu);
    // Has to be set before updateTimelineItems below, which works on this pointer and would
    // otherwise miss the new actions.
    timelineMenu_ = menu;

    // Separators count as items: four commands and two separators give 6.
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.menu.install: done — Timeline submenu has %1 items, mainMenu now has %2 items")
                             .arg(menu->actions().size())
                             .arg(bar->actions().size());
    updateTimelineItems();
}

void KorrinAppDelegate::updateTimelineItems() {
    if (!timelineMenu_) return;
    // Disabling the action also stops its shortcut, so the key can reach the focused text.
    for (QAction* a : timelineMenu_->actions())
        if (!a->isSeparator()) a->setEnabled(menuActions_->validate(a));
}

void KorrinAppDelegate::secondPass() {
    // The window may have been closed since launch; the QPointer is then null and only the closing
    // log line is left to do.
    QMainWindow* w = window_;
    // Replaces the menu of the first pass and puts the new one at the end, after menus added to
    // the bar in between.
    if (w) installTimelineMenu(w->menuBar());
    if (w) {
        // The desktop's equivalent of filling the screen's visible frame.
        w->showMaximized();
        w->raise();
        w->activateWindow();
        // No field holds the keys, so the window's shortcuts get them: the
        // window's own content takes the focus. It is also where the focus
        // comes back to when the window is active again (after a dialog),
        // where Qt would otherwise give it to the first field of the window.
        if (QWidget* content = w->centralWidget())
            content->setFocus(Qt::OtherFocusReason);
        else if (QWidget* f = w->focusWidget())
            f->clearFocus();
        // isKey and isMain are the same test here, so the two values agree.
        qCInfo(lcApp).noquote() << QStringLiteral("Korrin.delegate: forced key window=%1 isKey=%2 isMain=%3")
                                 .arg(describe(w), boolText(w->isActiveWindow()), boolText(w->isActiveWindow()));
    }
    // Hidden windows are counted as well; dialogs, popups and tool windows have other window types
    // and are left out.
    int windows = 0;
    for (QWidget* tl : QApplication::topLevelWidgets())
        if (tl->windowType() == Qt::Window) ++windows;
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.delegate: post-0.2s active=%1 keyWindow=%2 windowsCount=%3")
                             .arg(boolText(QGuiApplication::applicationState() == Qt::ApplicationActive),
                                  describe(QApplication::activeWindow()))
                             .arg(windows);
}

}  // namespace morvane
