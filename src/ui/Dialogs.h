#pragma once
// The questions the application asks the user through system dialogs,
// behind interfaces so that tests answer them without a window: which file to
// open or save, which media to import, whether to save changes, and the
// failure and information messages.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace morvane {

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // One project file to open (".morvane"), or none when cancelled.
    virtual std::optional<QString> projectToOpen() = 0;
    // Where to save the project; `proposedFileName` is "<project name>.morvane".
    // The dialog asks before replacing an existing file. None when cancelled.
    virtual std::optional<QString> projectSaveLocation(const QString& proposedFileName) = 0;
    // Media files (movies, audio, images) to import, in the dialog's order; empty when cancelled.
    virtual QStringList mediaFilesToImport() = 0;
    // Where to export a movie, asked without blocking: returns at once and
    // later calls `done` with the chosen path, or none when dismissed. The
    // dialog offers the one movie type of `extension` ("mp4" or "mov"),
    // proposes `proposedFileName`, may create folders and asks before
    // replacing a file. The default answers none at once.
    virtual void chooseExportDestination(const QString& proposedFileName, const QString& extension,
                                         std::function<void(std::optional<QString>)> done) {
        if (done) done(std::nullopt);
    }
};

class UserPrompts {
public:
    enum class SaveChoice { save, dontSave, cancel };
    virtual ~UserPrompts() = default;
    // "Do you want to save the changes made to <project>?" before `action`
    // ("opening another project", "starting a new project", "quitting").
    virtual SaveChoice askToSaveChanges(const QString& projectName, const QString& action) = 0;
    virtual void showError(const QString& message, const QString& informativeText) = 0;
    virtual void showInfo(const QString& message, const QString& informativeText) = 0;
    // A failure told without waiting for the user: returns at once, and the
    // alert stays over the window until dismissed while everything else goes
    // on. With no window on a screen nothing is shown (the caller's status
    // line and log tell it). The default asks showError().
    virtual void announceError(const QString& message, const QString& informativeText) {
        showError(message, informativeText);
    }

    // Whether to send the pending problem reports ("Send Report" or "Don't
    // Send", and the "Always do this automatically" check box); none when
    // nobody answered, so the reports wait.
    struct ReportConsent {
        bool send = false;
        bool always = false;
    };
    virtual std::optional<ReportConsent> askToSendReports(bool hadCrash) { return std::nullopt; }
    // A yes-or-no question before something that cannot be undone; true only
    // when the user chose `actionLabel` ("Remove"). Prompts that cannot ask
    // answer no, so nothing is lost unasked.
    virtual bool confirmDestructive(const QString& message, const QString& informativeText, const QString& actionLabel) {
        return false;
    }
};

// The desktop's file dialogs (parented to the active window).
class NativeFileChooser final : public FileChooser {
public:
    std::optional<QString> projectToOpen() override;
    std::optional<QString> projectSaveLocation(const QString& proposedFileName) override;
    // The chosen files in the order the dialog lists them (by name in the
    // user's language, digits as numbers, letter case ignored, as the
    // dialog's file list sorts), however they were picked: the dialog
    // itself answers in the order its selection was made, which for typed
    // names depends on how far the folder had been read.
    QStringList mediaFilesToImport() override;
    static QStringList inListedOrder(QStringList paths);
    // A non-modal save dialog (QFileDialog::open) on the active window.
    void chooseExportDestination(const QString& proposedFileName, const QString& extension,
                                 std::function<void(std::optional<QString>)> done) override;
    // "MPEG-4 Movie (*.mp4)" or "QuickTime Movie (*.mov)".
    static QString movieNameFilter(const QString& extension);
    // The name filter of the media dialog.
    static QString mediaNameFilter();
};

// Message boxes (parented to the active window).
class MessageBoxPrompts final : public UserPrompts {
public:
    SaveChoice askToSaveChanges(const QString& projectName, const QString& action) override;
    void showError(const QString& message, const QString& informativeText) override;
    void showInfo(const QString& message, const QString& informativeText) override;
    // A window-modal box opened without a local event loop on the active (or
    // else the first visible) window; nothing on the offscreen and minimal
    // platforms or without a window.
    void announceError(const QString& message, const QString& informativeText) override;
    std::optional<ReportConsent> askToSendReports(bool hadCrash) override;
    bool confirmDestructive(const QString& message, const QString& informativeText, const QString& actionLabel) override;
};

}  // namespace morvane
