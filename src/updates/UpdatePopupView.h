#pragma once
// UpdatePopupView: the content of the small, always-light update window: the
// hero picture, "Morvane for Linux" and the new version, the release notes as
// a numbered list with a link to the change log, a status line, one primary
// button that walks through the download phases, and "Remind me later" /
// "Skip this version". Like the banner it only shows and drives the shared
// UpdateChecker.
//
// UpdateWindow opens and closes the one window that hosts it. The checker's
// presenter calls show() and close(); the user's close button lowers the
// checker's `dialogVisible`.

#include <QColor>
#include <QPointer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;

namespace morvane {

class UpdateChecker;

class UpdatePopupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 480;
    static constexpr int kHeroHeight = 236;

    struct Palette {
        static QColor background() { return Qt::white; }
        static QColor card() { return QColor::fromRgbF(0.965, 0.965, 0.965); }
        static QColor cardBorder() { return QColor::fromRgbF(0, 0, 0, 0.045); }
        static QColor rule() { return QColor::fromRgbF(0, 0, 0, 0.07); }
        static QColor title() { return QColor::fromRgbF(0.11, 0.11, 0.11); }
        static QColor body() { return QColor::fromRgbF(0.4, 0.4, 0.4); }
        static QColor muted() { return QColor::fromRgbF(0.56, 0.56, 0.56); }
        static QColor link() { return QColor::fromRgbF(0.16, 0.42, 0.9); }
        static QColor brandStart() { return QColor::fromRgbF(0.64, 0.33, 0.97); }
        static QColor brandEnd() { return QColor::fromRgbF(0.2, 0.62, 0.98); }
        static QColor success() { return QColor::fromRgbF(0.13, 0.62, 0.36); }
        static QColor warning() { return QColor::fromRgbF(0.85, 0.47, 0.1); }
    };

    explicit UpdatePopupView(UpdateChecker& updates, QWidget* parent = nullptr);

    // Free-form notes → display text: lines numbered "1. …", "# headings"
    // unnumbered, list markers removed; "Bug fixes and stability
    // improvements." when nothing is left.
    static QString formatNotes(const QString& notes);
    static QString stripBullet(const QString& line);
    static QString primaryTitle(const UpdateChecker& updates);
    static QString statusText(const UpdateChecker& updates);

    QPushButton* primaryButton() const { return primary_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    QPointer<UpdateChecker> updates_;
    QLabel* version_ = nullptr;
    QLabel* notes_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QPushButton* primary_ = nullptr;
    QPushButton* changelog_ = nullptr;
};

namespace UpdateWindow {
// Opens the window for the checker, or brings the open one to the front.
void show(UpdateChecker& updates);
// Closes it without telling the checker; nothing when none is open.
void close();
// The open window, if any (tests).
QWidget* window();
}  // namespace UpdateWindow

}  // namespace morvane
