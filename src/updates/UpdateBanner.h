#pragma once
// UpdateBanner: the one-line strip under the title bar that announces an
// update and carries the whole flow in place (download with progress,
// checksum, opening the package, retry, the notes, "Later" and "Skip this
// version"). A thin view over the shared UpdateChecker: it redraws on the
// checker's `changed()` and keeps only whether the notes are expanded. It is
// hidden (and takes no height) while there is no offer or the user chose
// "Later".

#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace morvane {

class UpdateChecker;

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(UpdateChecker& updates, QWidget* parent = nullptr);

    // "99%" for 0.999: the fraction is truncated, never rounded.
    static QString percentText(double progress);

    bool showNotes() const { return showNotes_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    QPointer<UpdateChecker> updates_;
    bool showNotes_ = false;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* current_ = nullptr;
    QPushButton* notesToggle_ = nullptr;
    QStackedWidget* phaseGroup_ = nullptr;
    QPushButton* download_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* failedText_ = nullptr;
    QPushButton* later_ = nullptr;
    QPushButton* skip_ = nullptr;
    QLabel* notes_ = nullptr;
};

}  // namespace morvane
