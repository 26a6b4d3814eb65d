#pragma once
// The application's one window: the root view with the menus of the window
// scene (File: New Project, Open…, Import Media…, Save…, Quit; Edit: Undo,
// Redo; Help: About Morvane, Check for Updates…). Closing it with unsaved
// changes asks Save / Don't Save / Cancel first.

#include <QMainWindow>

#include "ui/RootView.h"

class QAction;

namespace morvane {

class AppState;
class KorrinAppDelegate;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppState& app, KorrinAppDelegate& delegate, RootPanels panels = {}, QWidget* parent = nullptr);

    RootView* rootView() const { return root_; }
    // A File, Edit or Help menu item by its label ("Save…"); null when absent.
    QAction* action(const QString& label) const;

protected:
    void showEvent(QShowEvent*) override;
    void closeEvent(QCloseEvent*) override;

private:
    void buildMenus();
    void updateTitle();

    AppState& app_;
    KorrinAppDelegate& delegate_;
    RootView* root_;
};

}  // namespace morvane
