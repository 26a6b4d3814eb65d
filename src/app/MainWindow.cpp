#include "app/MainWindow.h"

#include "app/AppLog.h"
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QMenu>
#include <QMenuBar>

#include "app/AboutPanel.h"
#include "app/KorrinAppDelegate.h"
#include "app/KorrinMenuActions.h"
#include "app/ProjectFileService.h"
#include "ui/AppState.h"
#include "ui/theme/KorrinTheme.h"
#include "ui/WindowText.h"

namespace morvane {

MainWindow::MainWindow(AppState& app, KorrinAppDelegate& delegate, RootPanels panels, QWidget* parent)
    : QMainWindow(parent), app_(app), delegate_(delegate) {
    setObjectName(QStringLiteral("MorvaneMainWindow"));
    root_ = new RootView(app, std::move(panels), this);
    setCentralWidget(root_);
    // The content holds the focus when no field does (a click on a bare
    // part of the window ends typing in a field, as on other desktops).
    root_->setFocusPolicy(Qt::ClickFocus);
    // A field or view giving up the focus (typing ended, a timeline gesture
    // took over) leaves it with the content, as a desktop window keeps the
    // keys: with no focus widget at all, Qt hands the focus to the window's
    // first field (the library's search) when the window is active again
    // after a dialog, and the next keys are typed into it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now || !isActiveWindow()) return;
        QMetaObject::invokeMethod(this, [this] {
            if (isActiveWindow() && !QApplication::focusWidget()) root_->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
    });
    setMinimumSize(1200, 700);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, KorrinTheme::Colors::canvasBackground());
    setPalette(pal);
    buildMenus();
    connect(&app, &AppState::projectNameChanged, this, &MainWindow::updateTitle);
    connect(&app, &AppState::modifiedChanged, this, &MainWindow::updateTitle);
    updateTitle();
}

void MainWindow::updateTitle() {
    const QString name = app_.projectName().isEmpty() ? QStringLiteral("Untitled Project") : app_.projectName();
    setWindowTitle(QStringLiteral("%1[*] — Morvane").arg(windowText::elided(name)));
    setWindowModified(app_.isModified());
}

QAction* MainWindow::action(const QString& label) const {
    for (QAction* top : menuBar()->actions())
        if (QMenu* m = top->menu())
            for (QAction* a : m->actions())
                if (a->text() == label) return a;
    return nullptr;
}

void MainWindow::buildMenus() {
    AppState* app = &app_;
    QMenuBar* bar = menuBar();
    bar->setNativeMenuBar(false);

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    QAction* a = file->addAction(QStringLiteral("New Project"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(a, &QAction::triggered, this, [app] { ProjectFileService::newProject(*app); });
    a = file->addAction(QStringLiteral("Open…"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(a, &QAction::triggered, this, [app] { ProjectFileService::open(*app); });
    a = file->addAction(QStringLiteral("Import Media…"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    connect(a, &QAction::triggered, this, [app] { app->importMedia(); });
    file->addSeparator();
    a = file->addAction(QStringLiteral("Save…"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    connect(a, &QAction::triggered, this, [app] { ProjectFileService::save(*app); });
    file->addSeparator();
    a = file->addAction(QStringLiteral("Quit Morvane"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    a->setMenuRole(QAction::QuitRole);
    connect(a, &QAction::triggered, this, &QWidget::close);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    a = edit->addAction(QStringLiteral("Undo"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    connect(a, &QAction::triggered, this, [app] { UndoRouting::undo(app); });
    a = edit->addAction(QStringLiteral("Redo"));
    a->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    connect(a, &QAction::triggered, this, [app] { UndoRouting::redo(app); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    a = help->addAction(QStringLiteral("About Morvane"));
    a->setMenuRole(QAction::AboutRole);
    connect(a, &QAction::triggered, this, [this] { AboutPanel::show(this); });
    a = help->addAction(QStringLiteral("Check for Updates…"));
    connect(a, &QAction::triggered, this, [app] { app->checkForUpdatesFromMenu(); });
}

void MainWindow::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    delegate_.menuActions().app = &app_;
    qCInfo(lcApp).noquote() << QStringLiteral("Korrin.app: onAppear — wired menuActions.app (isNil=%1)")
                             .arg(delegate_.menuActions().app ? QStringLiteral("false") : QStringLiteral("true"));
    app_.startMCPIfNeeded();
}

void MainWindow::closeEvent(QCloseEvent* e) {
    if (!ProjectFileService::confirmUnsavedChanges(app_, QStringLiteral("quitting"))) {
        e->ignore();
        return;
    }
    e->accept();
}

}  // namespace morvane
