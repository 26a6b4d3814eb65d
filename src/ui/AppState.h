#pragma once
// AppState: the one application state object. It owns the editor, the media
// library, the playback engine and, once started, the tool server, and holds
// the state the window's panels share: the project name, panel and
// full-screen flags, the selected library asset, the tool server's status,
// the export's progress and outcome, the status lines of the AI jobs.
//
// It lives on the GUI thread. Every published field has a getter, a setter
// and a change signal; `changed()` fires on every change of a field and
// whenever the editor or the library announce one, so a view that watches
// the state alone sees every edit.
//
// It is also the tool executor's host (ToolHost): the tool server and the
// agent run every tool against it.
//
// Beyond the document itself it tracks whether there are changes since the
// last save or open (isModified()): the project name, the timeline and the
// library's assets are compared with what was last written or read, so an
// undo back to the saved state counts as unmodified.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "export/ExportSettings.h"
#include "model/MediaAsset.h"
#include "model/Timeline.h"
#include "tools/ToolHost.h"
#include "ui/Dialogs.h"
#include "ui/PlaybackBackend.h"

class QTimer;

namespace morvane {

class CoalescedUpdate;
class EditorViewModel;
class ExportJob;
struct ExportOutcome;
class ExportService;
class KorrinMCPService;
class MediaLibrary;
class Scheduler;
namespace keychain {
class SecretStore;
}

// Zoom of the preview canvas: fit, or a fixed percentage.
struct PreviewZoom {
    bool fit = true;
    int percent = 100;
    static PreviewZoom fitting() { return {}; }
    static PreviewZoom percentage(int p) { return {false, p}; }
    bool operator==(const PreviewZoom&) const = default;
};

class AppState final : public QObject, public ToolHost {
    Q_OBJECT
public:
    static constexpr const char* kUntitledProject = "Untitled Project";
    static constexpr const char* kVersion = "1.2.0";
    // Quiet time after the last change before idle memory is given back.
    static constexpr int kIdleReleaseMs = 2000;

    struct Options {
        // Start the tool server at construction (mcpEnabled).
        bool mcpEnabled = true;
        // Tool server port; none uses KorrinMCPService::defaultPort()
        // (MORVANE_MCP_PORT, else 19790).
        std::optional<int> mcpPort;
        std::shared_ptr<FileChooser> fileChooser;  // null: the desktop's dialogs
        std::shared_ptr<UserPrompts> prompts;      // null: message boxes
        std::shared_ptr<Scheduler> editorScheduler;  // null: Qt timers
        // Makes the playback engine over the editor and the library; null: the stand-in.
        std::function<std::unique_ptr<PlaybackBackend>(EditorViewModel&, MediaLibrary&)> playbackFactory;
        std::shared_ptr<ExportService> exportService;  // null: the media engine's exporter
        // Clock of the export's status line (cleared 5 s after the end); null: Qt timers.
        std::shared_ptr<Scheduler> exportScheduler;
        // Shows a finished movie in the file manager; null: FileManager::reveal.
        std::function<void(const QString& path)> revealFile;
        // Where keys and tokens are kept; null: the desktop keyring.
        std::shared_ptr<keychain::SecretStore> secrets;
        // How long quitting waits for a running export to stop and remove
        // its unfinished file before removing it itself.
        int quitExportWaitMs = 10000;
    };

    AppState();
    explicit AppState(Options options, QObject* parent = nullptr);
    ~AppState() override;

    // ---- Owned objects ----
    EditorViewModel& editorModel() const { return *editor_; }
    MediaLibrary& library() const { return *library_; }
    PlaybackBackend& playback() const { return *playback_; }
    FileChooser& fileChooser() const { return *fileChooser_; }
    // The process's one secret store (made with the state, handed to the AI
    // services, the agent's settings and the YouTube sign-in).
    const std::shared_ptr<keychain::SecretStore>& secretStore() const { return secrets_; }
    UserPrompts& prompts() const { return *prompts_; }
    void setFileChooser(std::shared_ptr<FileChooser> chooser);
    void setPrompts(std::shared_ptr<UserPrompts> prompts);

    // ---- Published fields ----
    QString projectName() const override { return projectName_; }
    void setProjectName(const QString& name) override;
    bool agentPanelVisible() const { return agentPanelVisible_; }
    void setAgentPanelVisible(bool visible);
    std::optional<QUuid> selectedAssetID() const { return selectedAssetID_; }
    // Every write is announced, also of the value already held.
    void setSelectedAssetID(std::optional<QUuid> id);
    bool mcpEnabled() const { return mcpEnabled_; }
    bool mcpRunning() const { return mcpRunning_; }
    QString mcpStatus() const { return mcpStatus_; }
    int mcpPort() const { return mcpPort_; }
    std::optional<double> exportProgress() const override { return exportProgress_; }
    void setExportProgress(std::optional<double> p);
    std::optional<QString> exportStatusText() const override { return exportStatusText_; }
    void setExportStatusText(std::optional<QString> text);
    std::optional<QString> autoCaptionsStatus() const { return autoCaptionsStatus_; }
    void setAutoCaptionsStatus(std::optional<QString> s) override;
    std::optional<QString> onScreenTranslateStatus() const { return onScreenTranslateStatus_; }
    void setOnScreenTranslateStatus(std::optional<QString> s) override;
    bool exportSheetVisible() const { return exportSheetVisible_; }
    void setExportSheetVisible(bool visible);
    std::optional<QDateTime> exportStartedAt() const { return exportStartedAt_; }
    void setExportStartedAt(std::optional<QDateTime> t);
    std::optional<QUrl> exportCompletedURL() const { return exportCompletedURL_; }
    void setExportCompletedURL(std::optional<QUrl> url);
    PreviewZoom previewZoom() const { return previewZoom_; }
    void setPreviewZoom(PreviewZoom zoom);
    bool previewFullscreen() const { return previewFullscreen_; }

    // ---- The two AI jobs (auto captions, on-screen translation) ----
    // One slot per kind, shared by every card. Starting a job stops the one
    // in its slot; a job's end clears the slot and the status line only while
    // they are still its own, so a stopped job's late reply leaves a newer
    // job alone. The worker runs `work` with the job's stop token, then
    // `done` runs on the GUI thread with its answer.
    enum class AIJob { autoCaptions, onScreenTranslate };
    quint64 startAIJob(AIJob kind, std::function<QString(std::stop_token)> work, std::function<void(QString)> done);
    void stopAIJob(AIJob kind);
    bool aiJobRunning(AIJob kind) const;

    // ---- Operations ----
    // Starts the tool server once (nothing when disabled or already created).
    void startMCPIfNeeded();
    // Shows the editor panels' full-screen preview (and the window in full screen).
    void enterPreviewFullscreen();
    void exitPreviewFullscreen();
    // Asks for media files and imports them one after another at the
    // timeline's frame rate (read anew for each file). Returns at once.
    void importMedia();
    // Imports the files in order; `done` (optional) runs after the last one.
    // Files that could not be imported are told once, after the last one, in
    // an alert that waits for nobody: "2 files were not imported." with a
    // line per file, “name”: and the reason.
    void importFiles(const QStringList& paths, std::function<void()> done = {});
    // The alert's two texts for the refused files (name and reason each), or
    // none when every file came in.
    static std::optional<std::pair<QString, QString>> importRefusalTexts(
        const std::vector<std::pair<QString, QString>>& refused);
    // Why a file was not imported, in the user's words: not found, empty, or
    // not readable media with the engine's reason (its path left out).
    static QString importRefusalReason(const QString& path, const QString& error);
    // Removes the asset and every clip of it on unlocked lanes (no ripple);
    // clears the library selection when it held the asset.
    void removeAsset(const QUuid& id);
    // The user's removal (the media panel's menu, the Delete key): an item
    // no clip uses goes at once; otherwise the prompts ask first ("Remove
    // “name” and its N clips? This can't be undone.") and a no keeps
    // everything. True when the item was removed.
    bool requestRemoveAsset(const QUuid& id);
    // How many timeline clips (any lane) use the item.
    int clipsUsingAsset(const QUuid& id) const;
    // ---- Export run ----
    // One export runs at a time. The sheet edits exportSettings(); the
    // sheet's Export button calls confirmExport(), which asks where to save
    // without blocking (file type and proposed name "<project>.<mp4|mov>" by
    // the format at that moment) and, once confirmed, starts the export with
    // the settings as they are then, revealing the file when done.
    //
    // startExport() returns false, changing nothing, while an export runs.
    // Otherwise it stops playback, publishes progress 0 (then the service's
    // reports) and the start time, starts the export of a copy of the live
    // timeline and returns; the outcome always arrives after it returned,
    // also one known at once (an empty timeline, a folder in the way).
    // Outcome: "Exported <file name>" (then, with reveal on, the sheet's share
    // page when the sheet is open, else the file manager), "Export cancelled",
    // or "Export failed: <message>" with a non-fatal report (context
    // "Export"). Then progress, start time and task are cleared, the sheet
    // closes unless it shows the share page, and the status line is cleared
    // 5 seconds later. A failure then raises the alert "Export Failed"
    // without waiting for it (UserPrompts::announceError): nothing, a tool
    // call included, waits for the user to dismiss it.
    ExportSettings exportSettings() const { return exportSettings_; }
    void setExportSettings(const ExportSettings& settings);
    bool exportRunning() const { return exportProgress_.has_value(); }
    // Opens the export sheet (on its settings unless an export runs).
    void exportMovie();
    void confirmExport();
    // `replaceExisting` false keeps a file that appears at `path` meanwhile.
    bool startExport(const QString& path, const ExportSettings& settings, bool revealInFileManager,
                     bool replaceExisting = true);
    // Cancels the running export (nothing when none runs); true when one ran.
    bool cancelExport() override;
    // Filled by the crash reporter: records a failure that did not stop the
    // program (message, context). Empty: nothing is recorded.
    std::function<void(const QString& message, const QString& context)> reportNonFatal;
    // The update check of the Help menu.
    void checkForUpdatesFromMenu();
    std::function<void()> updateCheckHandler;  // installed by the update checker

    // ---- Changes since the last save or open ----
    bool isModified() const;
    // The document as it stands is what is on disk now.
    void markDocumentSaved();

    // The natural size (video and image assets with both sides at least 1).
    std::optional<QSizeF> naturalSize(const QUuid& mediaID) const;

    // ---- ToolHost ----
    EditorViewModel* editor() override { return editor_.get(); }
    std::vector<MediaAsset> mediaAssets() const override;
    std::optional<MediaAsset> createShapeAsset(ShapePreset preset) override;
    nlohmann::json fontCatalogPayload() override;
    // Starts an export with the default settings.
    bool startExport(const QUrl& file, bool revealInFileManager) override;
    QString exportRefusal() const override;
    MediaLibrary* mediaLibrary() override { return library_.get(); }
    // The program's analysis services, reaching the hosted model service at
    // the site URL setting; made on first use.
    std::shared_ptr<AIServices> aiServices() override;

    KorrinMCPService* mcpService() const { return mcpService_.get(); }

signals:
    void changed();
    void projectNameChanged();
    void agentPanelVisibleChanged();
    void selectedAssetIDChanged();
    void mcpStateChanged();
    void exportStateChanged();
    void exportSheetVisibleChanged();
    void exportSettingsChanged();
    void aiStatusChanged();
    void previewZoomChanged();
    void previewFullscreenChanged();
    void modifiedChanged(bool modified);
    // Emitted first thing in the destructor, while the editor and the library
    // still exist: long work that edits them (the agent's turn) stops here.
    void shuttingDown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setPreviewFullscreen(bool on);
    void finishExport(const QString& path, bool reveal, const ExportOutcome& outcome);
    // On quitting mid-export: stops it and waits (at most quitExportWaitMs_,
    // serving the GUI thread) until its worker has removed its unfinished
    // file; whatever it still left is removed here. Nothing of its outcome
    // is published any more.
    void endExportForQuit();
    int quitExportWaitMs_ = 10000;
    void announce();
    void updateModified();
    QWidget* mainWindow() const;
    struct ImportRun;
    void importNext(std::shared_ptr<ImportRun> run, int index);

    QString projectName_ = QString::fromUtf8(kUntitledProject);
    bool agentPanelVisible_ = false;
    std::optional<QUuid> selectedAssetID_;
    bool mcpEnabled_ = true;
    bool mcpRunning_ = false;
    QString mcpStatus_ = QStringLiteral("starting…");
    int mcpPort_ = 19790;
    std::optional<double> exportProgress_;
    std::optional<QString> exportStatusText_;
    struct AIJobSlot {
        quint64 token = 0;
        std::shared_ptr<std::stop_source> stop;
    };
    AIJobSlot aiJobs_[2];
    quint64 nextAIJob_ = 0;
    struct AIWorker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    std::vector<AIWorker> aiWorkers_;
    void finishAIJob(AIJob kind, quint64 token);
    void reapAIWorkers(int waitMs);
    std::optional<QString> autoCaptionsStatus_;
    std::optional<QString> onScreenTranslateStatus_;
    bool exportSheetVisible_ = false;
    ExportSettings exportSettings_;
    std::optional<QDateTime> exportStartedAt_;
    std::optional<QUrl> exportCompletedURL_;
    PreviewZoom previewZoom_;
    bool previewFullscreen_ = false;
    bool windowWasFullscreen_ = false;

    std::unique_ptr<EditorViewModel> editor_;
    std::unique_ptr<MediaLibrary> library_;
    std::unique_ptr<PlaybackBackend> playback_;
    std::unique_ptr<KorrinMCPService> mcpService_;
    std::shared_ptr<FileChooser> fileChooser_;
    std::shared_ptr<UserPrompts> prompts_;
    std::shared_ptr<AIServices> aiServices_;
    std::shared_ptr<keychain::SecretStore> secrets_;
    std::shared_ptr<ExportService> exportService_;
    std::shared_ptr<Scheduler> exportScheduler_;
    std::function<void(const QString&)> revealFile_;
    std::shared_ptr<ExportJob> exportJob_;
    bool quitting_ = false;      // the state is going away

    QString savedName_;
    Timeline savedTimeline_;
    std::vector<MediaAsset> savedAssets_;
    bool modified_ = false;
    CoalescedUpdate* unsavedCheck_ = nullptr;  // modifiedChanged after an edit
    QTimer* idleRelease_ = nullptr;  // gives idle memory back after a quiet spell
    bool documentReleasePending_ = false;
};

}  // namespace morvane
