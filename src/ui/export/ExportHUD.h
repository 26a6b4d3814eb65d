#pragma once
// ExportHUD: the toast in the main window's bottom-right corner (the root
// view places it and hides it while the export sheet is open). While an
// export runs: a 160-pixel progress bar, the percentage (cut towards zero,
// right-aligned in 38 pixels) and a plain "Cancel" that cancels the running
// export. Otherwise, while the application state holds an outcome line, that
// line. Otherwise it is hidden and takes no space.
//
// It keeps no state of its own: every change of the application's export
// fields redraws it from them.

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace morvane {

class AppState;

class ExportHUD : public QWidget {
    Q_OBJECT
public:
    explicit ExportHUD(AppState& app, QWidget* parent = nullptr);

    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* statusLabel() const { return status_; }
    // Whether the progress box (else the status box) is the one shown.
    bool showsProgress() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void sync();
    bool wanted() const;

    AppState& app_;
    QWidget* progressBox_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
};

}  // namespace morvane
