#pragma once
// ExportDialog: the export sheet. It keeps nothing about the export itself:
// on every change of the application state it shows one of four pages, by
// the rules of exporttexts::phaseFor —
//   settings   format and codec (segmented), resolution (pop-up), the live
//              timeline's duration, frame rate and audio; "Cancel" (Escape)
//              closes the sheet, "Export…" (Return, off while the timeline is
//              empty) asks where to save and starts the export;
//   rendering  the bar, the percentage, the elapsed and remaining time
//              (redrawn every second); "Run in Background" closes the sheet
//              and the export goes on, "Cancel Export" cancels it;
//   share      the file card with "Show in Folder", one tile per sharing
//              service (the file shown in the file manager and the service's
//              upload page opened; YouTube opens the in-app panel when a
//              client id is configured), "Copy File" (the file's URL on the
//              clipboard) and "Done" (Return) which closes the sheet;
//   youtube    the YouTube panel for the finished file.
// The sheet is 440 pixels wide; its height follows the page.
//
// The YouTube fields (showYouTube, title, description, privacy, result
// link) belong to one presentation of the sheet and start afresh with the
// next.

#include "ui/export/ExportTexts.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>


class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace morvane {

class AppState;
class ExportSegmented;

// The sheet's plain text labels and push buttons, shared by its pages.
namespace sheet {
QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
QPushButton* button(const QString& text, QWidget* parent);
}  // namespace sheet

class ShareTile;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 440;

    // What the sheet hands to the desktop; tests record them.
    struct Seams {
        std::function<void(const QString& path)> reveal;  // null: FileManager::reveal
        std::function<void(const QUrl& url)> openUrl;     // null: QDesktopServices::openUrl
        std::function<QDateTime()> now;                   // null: the current time
        // Whether YouTube publishing is configured; null: a client id is set.
        std::function<bool()> youtubeConfigured;
        // Builds the YouTube page for the sheet; null: the built-in panel.
        std::function<QWidget*(ExportDialog& dialog, QWidget* parent)> youtubePanel;
    };

    explicit ExportDialog(AppState& app, QWidget* parent = nullptr);
    ExportDialog(AppState& app, Seams seams, QWidget* parent = nullptr);
    ~ExportDialog() override;

    AppState& app() const { return app_; }
    const Seams& seams() const { return seams_; }
    exporttexts::Phase phase() const { return phase_; }
    QString titleText() const;

    // ---- The YouTube fields of this presentation ----
    bool showYouTube() const { return showYouTube_; }
    void setShowYouTube(bool on);
    QString ytTitle;
    QString ytDescription;
    int ytPrivacy = 0;  // index into the publisher's privacy values
    std::optional<QUrl> ytResultURL;
    // Closes the sheet after a finished export (the share page's "Done").
    void finishSharing();

    // ---- Parts, for tests ----
    ExportSegmented* formatPicker() const { return format_; }
    ExportSegmented* codecPicker() const { return codec_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QLabel* durationValue() const { return duration_; }
    QLabel* frameRateValue() const { return frameRate_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* exportButton() const { return export_; }
    QProgressBar* progressBar() const { return bar_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* timeLabel() const { return time_; }
    QPushButton* backgroundButton() const { return background_; }
    QPushButton* cancelExportButton() const { return cancelExport_; }
    QLabel* fileNameLabel() const { return fileName_; }
    QLabel* fileSizeLabel() const { return fileSize_; }
    QPushButton* showInFolderButton() const { return showInFolder_; }
    const std::vector<ShareTile*>& tiles() const { return tiles_; }
    QPushButton* copyFileButton() const { return copyFile_; }
    QPushButton* doneButton() const { return done_; }
    QWidget* youtubePage() const { return youtubePage_; }
    // Redraws the progress texts now (the sheet does it every second).
    void refreshTime();

signals:
    void phaseChanged();

private:
    QWidget* buildSettings();
    QWidget* buildProgress();
    QWidget* buildShare();
    void sync();
    void syncSettings();
    void openDestination(const exporttexts::ShareDestination& d);
    QString completedPath() const;

    AppState& app_;
    Seams seams_;
    exporttexts::Phase phase_ = exporttexts::Phase::settings;
    bool showYouTube_ = false;

    QLabel* headerIcon_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QWidget* settingsPage_ = nullptr;
    QWidget* progressPage_ = nullptr;
    QWidget* sharePage_ = nullptr;
    QWidget* youtubePage_ = nullptr;
    QWidget* pagesHost_ = nullptr;

    ExportSegmented* format_ = nullptr;
    ExportSegmented* codec_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QLabel* duration_ = nullptr;
    QLabel* frameRate_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* export_ = nullptr;

    QProgressBar* bar_ = nullptr;
    QLabel* percent_ = nullptr;
    QLabel* time_ = nullptr;
    QPushButton* background_ = nullptr;
    QPushButton* cancelExport_ = nullptr;
    QTimer* clock_ = nullptr;

    QLabel* fileName_ = nullptr;
    QLabel* fileSize_ = nullptr;
    QPushButton* showInFolder_ = nullptr;
    std::vector<ShareTile*> tiles_;
    QPushButton* copyFile_ = nullptr;
    QPushButton* done_ = nullptr;
};

// A row of toggle buttons of which exactly one is on.
class ExportSegmented : public QWidget {
    Q_OBJECT
public:
    ExportSegmented(const QStringList& labels, QWidget* parent = nullptr);
    int current() const { return current_; }
    void setCurrent(int index);  // no signal
    QAbstractButton* button(int index) const;
    int count() const { return int(buttons_.size()); }

signals:
    void chosen(int index);

private:
    std::vector<QPushButton*> buttons_;
    int current_ = 0;
};

// One sharing service's tile: a coloured dot, the name and an arrow, with a
// "NEW" badge on YouTube's.
class ShareTile : public QAbstractButton {
    Q_OBJECT
public:
    ShareTile(exporttexts::ShareDestination destination, QWidget* parent = nullptr);
    const exporttexts::ShareDestination& destination() const { return destination_; }
    bool hasBadge() const { return destination_.name == QLatin1String("YouTube"); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    exporttexts::ShareDestination destination_;
    bool hover_ = false;
};

}  // namespace morvane
