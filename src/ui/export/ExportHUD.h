#pragma once
// ExportHUD: the toast in the main window's bottom-right corner (the root
// view places it and hides it while the export sheet is open). While an
// export runs: a 160-pixel progress bar, the percentage (cut towards zero,
// right-aligned in 38 pixels) and a plain "Cancel" that cancels the running
// export. Otherwise, while the application state holds an outcome line, that
// line. Otherwise it is hidden and takes no space.
//
// It keeps no state of its own beyond its animation: every change of the
// application's export fields redraws it from them. When an export starts or
// ends the new content eases in over 0.2 s; a status line set or cleared on
// its own changes at once.
//
// The widget is the box plus margins (contentsMargins()) in which it paints
// the box's drop shadow (black at 0.4, blur 8, 2 down); whoever places it
// places the box, contentsRect().

#include <QImage>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QPropertyAnimation;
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
    static constexpr int kShadowBlur = 8;
    static constexpr int kShadowOffsetY = 2;
    static QImage shadowImage(QSize size, QRect box);
    void sync();
    bool wanted() const;

    AppState& app_;
    QWidget* progressBox_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* status_ = nullptr;
    QGraphicsOpacityEffect* fade_ = nullptr;
    QPropertyAnimation* fadeIn_ = nullptr;
    bool hadProgress_ = false;
    QImage shadow_;
    QRect shadowBox_;

public:
    // Whether the content is easing in (an export started or ended just now).
    bool animating() const;
};

}  // namespace morvane
