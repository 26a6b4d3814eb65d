/*
 * Holds the application's shared state: it owns the editor, the media library, playback, the
 * export job, the AI workers and the tool server, and publishes their changes. Most setters
 * compare, store, call announce() for the general changed signal and then emit their own. Long
 * operations report back by callback or queued call on the application's thread, with guarded
 * pointers that turn a late answer into nothing once this object is gone. The destructor ends jobs
 * in a fixed order while the event loop is still being served.
 */
#include "ui/AppState.h"

#include "model/LogText.h"
#include "ui/UiLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindowStateChangeEvent>

#include <utility>

#include "compositing/MediaLibrary.h"
#include "compositing/MemoryBudget.h"
#include "compositing/effects/EffectRegistry.h"
#include "editor/EditorViewModel.h"
#include "editor/Scheduler.h"
#include "export/ExportService.h"
#include "export/PartialExports.h"
#include "ui/CoalescedUpdate.h"
#include "ui/FileManager.h"
#include "model/fonts/BundledFonts.h"
#include "ai/AnalysisServices.h"
#include "platform/keychain/SecretStore.h"
#include "tools/KorrinMCPService.h"
#include "ui/ServiceSite.h"
#include "ui/WindowText.h"

namespace morvane {

static QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

AppState::AppState() : AppState(Options{}) {}

// Each collaborator given in the options is used as it stands, and a default is made where one is
// missing. The editor and library must exist before the playback factory runs, since it receives
// references to both.
AppState::AppState(Options options, QObject* parent) : QObject(parent) {
    mcpEnabled_ = options.mcpEnabled;
    mcpPort_ = options.mcpPort.value_or(KorrinMCPService::defaultPort());
    fileChooser_ = options.fileChooser ? options.fileChooser : std::make_shared<NativeFileChooser>();
    prompts_ = options.prompts ? options.prompts : std::make_shared<MessageBoxPrompts>();
    exportService_ = options.exportService ? options.exportService : std::make_shared<ExportService>();
    exportScheduler_ = options.exportScheduler ? options.exportScheduler : std::make_shared<QtScheduler>();
    revealFile_ = options.revealFile ? options.revealFile : [](const QString& path) { FileManager::reveal(path); };
    quitExportWaitMs_ = options.quitExportWaitMs;
    secrets_ = options.secrets ? options.secrets : std::make_shared<keychain::KeyringSecretStore>();

    editor_ = std::make_unique<EditorViewModel>(options.editorScheduler);
    library_ = std::make_unique<MediaLibrary>();
    playback_ = options.playbackFactory ? options.playbackFactory(*editor_, *library_) : nullptr;
    // Covers both a missing factory and one that answers null, so playback_ is set from here on;
    // finishExport() calls it without a test.
    if (!playback_) playback_ = std::make_unique<PlaybackStandIn>();

    // The editor keeps this function, so it holds a guarded pointer and answers nothing once the
    // library is gone. Sound items and pictures with a side below 1 have no natural size either.
    QPointer<MediaLibrary> lib(library_.get());
    editor_->naturalSizeProvider = [lib](const QUuid& id) -> std::optional<QSizeF> {
        if (!lib) return std::nullopt;
        const MediaAsset* a = lib->asset(id);
        if (!a || a->kind == MediaAsset::Kind::audio) return std::nullopt;
        if (a->naturalWidth < 1 || a->naturalHeight < 1) return std::nullopt;
        return QSizeF(double(a->naturalWidth), double(a->naturalHeight));
    };
    editor_->effectDefaultsProvider = [](const QString& type) { return EffectRegistry::defaultParams(type); };

    // Editor and library changes are changes of the application state.
    connect(editor_.get(), &EditorViewModel::stateChanged, this, &AppState::changed);
    connect(library_.get(), &MediaLibrary::assetsChanged, this, &AppState::changed);
    connect(library_.get(), &MediaLibrary::waveformsChanged, this, &AppState::changed);
    // A clip selection clears the library selection.
    connect(editor_.get(), &EditorViewModel::selectionWritten, this, [this] {
        // Only a selection that holds clips clears the library's. Clearing the clip selection
        // leaves the chosen asset alone, so an asset can be picked while no clip is selected.
        if (!editor_->selectedClipIDs().isEmpty()) setSelectedAssetID(std::nullopt);
    });
    // What counts as unsaved work (compared once per turn of the event loop
    // while tool calls stream in; isModified() itself always reads the
    // document as it stands).
    unsavedCheck_ = new CoalescedUpdate("app.unsavedCheck", [this] { updateModified(); }, this);
    connect(editor_.get(), &EditorViewModel::timelineChanged, unsavedCheck_, &CoalescedUpdate::request);
    connect(library_.get(), &MediaLibrary::assetsChanged, unsavedCheck_, &CoalescedUpdate::request);
    connect(this, &AppState::projectNameChanged, unsavedCheck_, &CoalescedUpdate::request);
    // Takes the fresh document as the saved one, so a new state starts out unmodified.
    markDocumentSaved();

    // Nothing derived from a closed document stays: its drawn letters,
    // masks, decoders and idle frame buffers go, and so do the allocator's
    // free pages. After a quiet spell the idle buffers and free pages go too.
    // The engines settle on the new document over the next moments (a last
    // frame of the old one may still be drawn), so the first quiet spell
    // after it releases the document caches once more.
    connect(editor_.get(), &EditorViewModel::documentReplaced, this, [this] {
        memory::releaseDocumentCaches();
        documentReleasePending_ = true;
    });
    idleRelease_ = new QTimer(this);
    idleRelease_->setSingleShot(true);
    idleRelease_->setInterval(kIdleReleaseMs);
    connect(idleRelease_, &QTimer::timeout, this, [this] {
        // Nothing is released during playback, and the pending flag stays set for a later timeout.
        if (editor_->isPlaying()) return;
        // The exchange reads and clears the flag in one step: the first quiet spell after a
        // document was replaced releases the document caches, and later ones release only idle
        // memory.
        if (std::exchange(documentReleasePending_, false)) memory::releaseDocumentCaches();
        else memory::releaseIdleMemory();
    });
    // Starting a running timer restarts it, so the timeout comes only after kIdleReleaseMs without
    // a change, not at regular intervals.
    connect(this, &AppState::changed, idleRelease_, qOverload<>(&QTimer::start));

    startMCPIfNeeded();

    // A window leaving full screen ends the full-screen preview.
    if (qApp) qApp->installEventFilter(this);
}

// Listeners are told first, while the members still exist. Both AI jobs are asked to stop before
// the wait, so they wind down together within the same 5 seconds instead of one after the other.
// The export is ended next, and the tool server stops last.
AppState::~AppState() {
    emit shuttingDown();
    stopAIJob(AIJob::autoCaptions);
    stopAIJob(AIJob::onScreenTranslate);
    reapAIWorkers(5000);
    if (qApp) qApp->removeEventFilter(this);
    endExportForQuit();
    if (mcpService_) mcpService_->stop();
}

void AppState::endExportForQuit() {
    if (!exportJob_) return;
    // Must be set before the events below are processed: the outcome may be delivered by them, and
    // finishExport() then returns at once instead of resetting the exportJob_ that this loop still
    // reads.
    quitting_ = true;
    exportJob_->cancel();
    QElapsedTimer waited;
    waited.start();
    while (!exportJob_->finished() && waited.elapsed() < quitExportWaitMs_) {
        // The job may need this thread's event loop to end, so events are served in slices of up
        // to 10 ms. User input is held back, so no click can start something new during the quit.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    // Still running: its own unfinished file goes now (the program ends before
    // the engine would remove it); another window's of the same name stays.
    if (!exportJob_->finished()) partialExports::removeOwn(exportJob_->partialPath());
}

void AppState::setFileChooser(std::shared_ptr<FileChooser> chooser) {
    // A null chooser is ignored and the present one kept, because the import and export calls use
    // fileChooser_ without testing it.
    if (chooser) fileChooser_ = std::move(chooser);
}
void AppState::setPrompts(std::shared_ptr<UserPrompts> prompts) {
    if (prompts) prompts_ = std::move(prompts);
}

void AppState::announce() { emit changed(); }

// ---- Published fields -------------------------------------------------------------------

void AppState::setProjectName(const QString& given) {
    // The name is cut before the comparison, so a long name that shortens to the present one
    // counts as no change and sends no signal.
    const QString name = windowText::truncated(given, windowText::kMaxProjectNameChars);
    if (projectName_ == name) return;
    projectName_ = name;
    announce();
    emit projectNameChanged();
}

void AppState::setAgentPanelVisible(bool visible) {
    if (agentPanelVisible_ == visible) return;
    agentPanelVisible_ = visible;
    announce();
    emit agentPanelVisibleChanged();
}

void AppState::setSelectedAssetID(std::optional<QUuid> id) {
    // There is no equality test here: writing the same id again still announces and emits.
    selectedAssetID_ = id;
    announce();
    emit selectedAssetIDChanged();
}

void AppState::setExportProgress(std::optional<double> p) {
    if (exportProgress_ == p) return;
    exportProgress_ = p;
    announce();
    emit exportStateChanged();
}

void AppState::setExportStatusText(std::optional<QString> text) {
    if (exportStatusText_ == text) return;
    exportStatusText_ = std::move(text);
    announce();
    emit exportStateChanged();
}

// ---- AI jobs ------------------------------------------------------------------------------

quint64 AppState::startAIJob(AIJob kind, std::function<QString(std::stop_token)> work, std::function<void(QString)> done) {
    // A wait of 0 makes one pass that joins the threads already ended, so finished workers don't
    // pile up from job to job.
    reapAIWorkers(0);
    AIJobSlot& slot = aiJobs_[int(kind)];
    // A running job of the same kind is only asked to stop, and its thread may go on for a while.
    // The new token takes the slot from it, which is how finishAIJob() tells the two apart.
    if (slot.stop) slot.stop->request_stop();
    slot.token = ++nextAIJob_;
    slot.stop = std::make_shared<std::stop_source>();
    const quint64 token = slot.token;
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The worker thread only carries this guarded pointer along; it is tested and used in the
    // queued call, on the application's thread.
    QPointer<AppState> self(this);
    std::thread worker([work = std::move(work), done = std::move(done), stop = slot.stop->get_token(), ended, self, kind,
                        token]() mutable {
        QString reply = work(stop);
        // The reply goes through the event loop, so done and finishAIJob() run on the
        // application's thread, in that order. The callback also gets the reply of a job that was
        // asked to stop or was replaced.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, kind, token, done = std::move(done), reply] {
                if (!self) return;
                if (done) done(reply);
                self->finishAIJob(kind, token);
            },
            Qt::QueuedConnection);
        // Set as the thread's last step, after the reply is queued, so that joining a worker
        // marked as ended hardly waits.
        ended->store(true);
    });
    aiWorkers_.push_back({std::move(worker), ended});
    return token;
}

void AppState::stopAIJob(AIJob kind) {
    // This is only a request. The slot keeps its token, and aiJobRunning() stays true, until the
    // worker returns and finishAIJob() clears the slot.
    if (aiJobs_[int(kind)].stop) aiJobs_[int(kind)].stop->request_stop();
}

bool AppState::aiJobRunning(AIJob kind) const { return aiJobs_[int(kind)].token != 0; }

void AppState::finishAIJob(AIJob kind, quint64 token) {
    AIJobSlot& slot = aiJobs_[int(kind)];
    // For example, job 4 is replaced by job 5: when 4 ends late, its token differs from the slot's
    // 5, so the slot and the status line of job 5 stay as they are.
    if (slot.token != token) return;  // a newer job holds the slot
    slot = {};
    if (kind == AIJob::autoCaptions) setAutoCaptionsStatus(std::nullopt);
    else setOnScreenTranslateStatus(std::nullopt);
}

// Joins the workers that have ended. With waitMs 0 it makes a single pass and leaves the others
// running. With a positive wait it repeats until none is left or the time is up, then lets go of
// the rest, so that form is meant for shutdown.
void AppState::reapAIWorkers(int waitMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        for (auto it = aiWorkers_.begin(); it != aiWorkers_.end();) {
            if (it->ended->load()) {
                // The flag is tested first because join() would otherwise block this thread, and
                // with it the events a worker may be waiting for.
                it->thread.join();
                it = aiWorkers_.erase(it);
            } else {
                ++it;
            }
        }
        if (aiWorkers_.empty() || t.elapsed() >= waitMs) break;
        // A tool waiting for its edit on this thread must be served.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        QThread::msleep(1);
    }
    if (waitMs > 0)
        for (AIWorker& w : aiWorkers_) w.thread.detach();  // better a stray worker than a hung quit
    // The entries can be dropped only after the detach above: destroying a std::thread that is
    // still joinable terminates the program.
    if (waitMs > 0) aiWorkers_.clear();
}

void AppState::setAutoCaptionsStatus(std::optional<QString> s) {
    if (autoCaptionsStatus_ == s) return;
    autoCaptionsStatus_ = std::move(s);
    announce();
    emit aiStatusChanged();
}

void AppState::setOnScreenTranslateStatus(std::optional<QString> s) {
    if (onScreenTranslateStatus_ == s) return;
    onScreenTranslateStatus_ = std::move(s);
    announce();
    emit aiStatusChanged();
}

void AppState::setExportSheetVisible(bool visible) {
    if (exportSheetVisible_ == visible) return;
    exportSheetVisible_ = visible;
    announce();
    emit exportSheetVisibleChanged();
}

void AppState::setExportStartedAt(std::optional<QDateTime> t) {
    if (exportStartedAt_ == t) return;
    exportStartedAt_ = std::move(t);
    announce();
    emit exportStateChanged();
}

void AppState::setExportCompletedURL(std::optional<QUrl> url) {
    if (exportCompletedURL_ == url) return;
    exportCompletedURL_ = std::move(url);
    announce();
    emit exportStateChanged();
}

void AppState::setPreviewZoom(PreviewZoom zoom) {
    if (previewZoom_ == zoom) return;
    previewZoom_ = zoom;
    announce();
    emit previewZoomChanged();
}

void AppState::setPreviewFullscreen(bool on) {
    if (previewFullscreen_ == on) return;
    previewFullscreen_ = on;
    announce();
    emit previewFullscreenChanged();
}

// ---- Tool server ---------------------------------------------------------------------------

void AppState::startMCPIfNeeded() {
    if (!mcpEnabled_) return;
    // The service is made once; a further call while it exists changes nothing.
    if (mcpService_) return;
    mcpService_ = std::make_unique<KorrinMCPService>(this, mcpPort_);
    mcpStatus_ = QStringLiteral("starting…");
    emit mcpStateChanged();
    qCInfo(lcUi).noquote() << QStringLiteral("Korrin: starting MCP service on port %1").arg(mcpPort_);
    QPointer<AppState> self(this);
    // The start waits for the next turn of the event loop, so a constructor that calls this
    // returns first. Until then the status reads as starting, and running is not yet reported.
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->mcpService_) return;
        KorrinMCPService& service = *self->mcpService_;
        service.start();
        const bool running = service.isRunning();
        const std::optional<QString> error = service.lastError();
        qCInfo(lcUi).noquote() << QStringLiteral("Korrin: MCP running=%1 error=%2")
                                 .arg(boolText(running), error ? *error : QStringLiteral("nil"));
        self->mcpRunning_ = running;
        // The port the service reports replaces the requested one, so the status line names the
        // port really in use. On failure the requested port is kept.
        if (running) self->mcpPort_ = service.port();
        if (running)
            self->mcpStatus_ = QStringLiteral("listening on 127.0.0.1:%1").arg(self->mcpPort_);
        else
            self->mcpStatus_ = error ? *error : QStringLiteral("failed");
        self->announce();
        emit self->mcpStateChanged();
    });
}

// ---- Full-screen preview -----------------------------------------------------------------

QWidget* AppState::mainWindow() const {
    // The active window comes first. Without one, the first visible top-level widget of plain
    // window type is taken, which passes over dialogs and popups. The answer can be null, and
    // callers test for it.
    if (QWidget* w = QApplication::activeWindow()) return w;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Window) return w;
    return nullptr;
}

void AppState::enterPreviewFullscreen() {
    if (previewFullscreen_) return;
    setPreviewFullscreen(true);
    if (QWidget* w = mainWindow()) {
        // Remembers whether the window was already full screen, so that exitPreviewFullscreen()
        // leaves such a window as the user had it.
        windowWasFullscreen_ = w->windowState().testFlag(Qt::WindowFullScreen);
        if (!windowWasFullscreen_) w->setWindowState(w->windowState() | Qt::WindowFullScreen);
    } else {
        windowWasFullscreen_ = false;
    }
}

void AppState::exitPreviewFullscreen() {
    if (!previewFullscreen_) return;
    // The flag is cleared before the window state changes, so the check that eventFilter() queues
    // for that change finds the preview already ended and does nothing.
    setPreviewFullscreen(false);
    if (QWidget* w = mainWindow())
        if (w->windowState().testFlag(Qt::WindowFullScreen) && !windowWasFullscreen_)
            w->setWindowState(w->windowState() & ~Qt::WindowFullScreen);
}

bool AppState::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        auto* e = static_cast<QWindowStateChangeEvent*>(event);
        // Only a real step out of full screen counts: the old state had the flag and the present
        // one lacks it. Minimizing a normal window, for example, passes by.
        if (w->isWindow() && e->oldState().testFlag(Qt::WindowFullScreen) &&
            !w->windowState().testFlag(Qt::WindowFullScreen)) {
            QPointer<AppState> self(this);
            // The change is made after the event has been delivered. The flag is tested again
            // then, since the preview may have ended in the meantime.
            QTimer::singleShot(0, this, [self] {
                if (self && self->previewFullscreen_) self->setPreviewFullscreen(false);
            });
        }
    }
    // The filter only watches; answering false lets the event go on to its window.
    return false;
}

// ---- Media --------------------------------------------------------------------------------

void AppState::importMedia() {
    const QStringList paths = fileChooser_->mediaFilesToImport();
    if (paths.isEmpty()) return;
    importFiles(paths);
}

// What one import carries from file to file. The callbacks share its ownership, so it lives until
// the last file is answered, whatever the caller does with its own list.
struct AppState::ImportRun {
    QStringList paths;
    std::function<void()> done;
    std::vector<std::pair<QString, QString>> refused;  // file name, reason
};

void AppState::importFiles(const QStringList& paths, std::function<void()> done) {
    auto run = std::make_shared<ImportRun>();
    run->paths = paths;
    run->done = std::move(done);
    importNext(std::move(run), 0);
}

QString AppState::importRefusalReason(const QString& path, const QString& error) {
    // The plain causes are tested first, since a missing or empty file explains more than the
    // engine's message would.
    const QFileInfo file(path);
    if (!file.exists()) return QStringLiteral("the file was not found.");
    if (file.isFile() && file.size() == 0) return QStringLiteral("the file is empty.");
    // The engine's reason, without the path the line already names.
    QString why = error;
    why.replace(file.absoluteFilePath(), QString()).replace(path, QString());
    // Closes the gap left by the removed path: "Cannot open /a/b.mov: Invalid data" becomes
    // "Cannot open : Invalid data" and then "Cannot open: Invalid data". A colon left at the end
    // is cut below, so "Cannot open: /a/b.mov" ends as "cannot open".
    why.replace(QStringLiteral(" :"), QStringLiteral(":")).replace(QStringLiteral(": :"), QStringLiteral(":"));
    why = why.trimmed();
    if (why.endsWith(u':')) why.chop(1);
    if (!why.isEmpty()) why[0] = why[0].toLower();
    return why.isEmpty() ? QStringLiteral("it is not a movie, sound or picture that can be read.")
                         : QStringLiteral("it is not a movie, sound or picture that can be read (%1).").arg(why);
}

std::optional<std::pair<QString, QString>> AppState::importRefusalTexts(
    const std::vector<std::pair<QString, QString>>& refused) {
    // Nothing refused means no alert at all. With 15 refused files the message counts 15, the text
    // lists the first 12, and its last line says "And 3 more."
    if (refused.empty()) return std::nullopt;
    const QString message = refused.size() == 1 ? QStringLiteral("1 file was not imported.")
                                                : QStringLiteral("%1 files were not imported.").arg(refused.size());
    // A line per file, each bounded, and at most a dozen of them.
    constexpr size_t kShown = 12;
    QStringList lines;
    for (size_t i = 0; i < refused.size() && i < kShown; ++i)
        lines << QStringLiteral("\u201C%1\u201D: %2")
                     .arg(windowText::elided(refused[i].first, 120), windowText::elided(refused[i].second, 200));
    if (refused.size() > kShown) lines << QStringLiteral("And %1 more.").arg(refused.size() - kShown);
    return std::make_pair(message, lines.join(u'\n'));
}

// Imports run one at a time: the answer for one file starts the next index. A refused file is
// noted and does not stop the run. Past the last index, all refusals are shown in one alert and
// then done is called, also for an empty list.
void AppState::importNext(std::shared_ptr<ImportRun> run, int index) {
    if (index >= run->paths.size()) {
        if (const auto texts = importRefusalTexts(run->refused)) prompts_->announceError(texts->first, texts->second);
        if (run->done) run->done();
        return;
    }
    // The frame rate is read anew for each file.
    const double fps = editor_->timeline().fps;
    QPointer<AppState> self(this);
    // The callback holds the run by value, which keeps the path list alive while the library
    // works.
    library_->importFile(run->paths.at(index), fps, this, [self, run, index](const MediaLibrary::ImportResult& result) {
        const QString& path = run->paths.at(index);
        if (!result.ok()) {
            qCInfo(lcUi).noquote() << QStringLiteral("Korrin: import skipped %1 — %2").arg(logText(path), logText(result.error));
            run->refused.emplace_back(QFileInfo(path).fileName(), importRefusalReason(path, result.error));
        }
        if (self) self->importNext(run, index + 1);
    });
}

void AppState::removeAsset(const QUuid& id) {
    // The ids are gathered before anything is removed, because removing clips changes the very
    // lists being walked. Clips go before the asset, so none is left pointing at a missing item.
    QList<QUuid> clipIDs;
    for (const Track& t : editor_->timeline().tracks)
        for (const Clip& c : t.clips)
            if (c.mediaID && *c.mediaID == id) clipIDs.append(c.id);
    if (!clipIDs.isEmpty()) editor_->removeClips(clipIDs, false);
    library_->removeAsset(id);
    if (selectedAssetID_ && *selectedAssetID_ == id) setSelectedAssetID(std::nullopt);
}

int AppState::clipsUsingAsset(const QUuid& id) const {
    int n = 0;
    for (const Track& t : editor_->timeline().tracks)
        for (const Clip& c : t.clips)
            if (c.mediaID && *c.mediaID == id) ++n;
    return n;
}

bool AppState::requestRemoveAsset(const QUuid& id) {
    // The library is not part of the undo history: once clips use the item,
    // their media would be gone for good, so the user decides.
    if (const int clips = clipsUsingAsset(id); clips > 0) {
        const MediaAsset* asset = library_->asset(id);
        const QString name = asset ? asset->name : QString();
        const QString question = QString::fromUtf8("Remove “%1” and its %2 %3? This can't be undone.")
                                     .arg(name)
                                     .arg(clips)
                                     .arg(clips == 1 ? QStringLiteral("clip") : QStringLiteral("clips"));
        if (!prompts_->confirmDestructive(question, QString(), QStringLiteral("Remove"))) return false;
    }
    removeAsset(id);
    return true;
}

std::optional<QSizeF> AppState::naturalSize(const QUuid& mediaID) const {
    // Asks the same provider the editor uses, so both work with one answer about which media have
    // a size.
    return editor_->naturalSizeProvider ? editor_->naturalSizeProvider(mediaID) : std::nullopt;
}

// ---- Export and updates ---------------------------------------------------------------

void AppState::setExportSettings(const ExportSettings& settings) {
    if (exportSettings_ == settings) return;
    exportSettings_ = settings;
    announce();
    emit exportSettingsChanged();
}

void AppState::exportMovie() {
    // Opening the sheet clears the result of an earlier export, unless progress shows that one is
    // under way. Nothing is exported yet; confirmExport() does that.
    if (!exportProgress_) setExportCompletedURL(std::nullopt);
    setExportSheetVisible(true);
}

void AppState::confirmExport() {
    if (exportRunning()) return;
    const QString extension = exportSettings_.fileExtension();
    QPointer<AppState> self(this);
    fileChooser_->chooseExportDestination(projectName_ + QStringLiteral(".") + extension, extension,
                                          [self](std::optional<QString> path) {
                                              if (!self || !path || path->isEmpty()) return;
                                              // The settings are read when the destination
                                              // arrives, not when it was asked for. startExport()
                                              // tests again for a running export, as one may have
                                              // begun in between.
                                              self->startExport(*path, self->exportSettings_, true);
                                          });
}

bool AppState::startExport(const QUrl& file, bool revealInFileManager) {
    if (!file.isLocalFile()) return false;
    // This form uses default settings rather than those chosen in the sheet, and passes false for
    // replacing an existing file.
    return startExport(file.toLocalFile(), ExportSettings{}, revealInFileManager, false);
}

// True means only that the export was started; its outcome comes later through finishExport().
// False leaves the state untouched.
bool AppState::startExport(const QString& path, const ExportSettings& settings, bool revealInFileManager,
                           bool replaceExisting) {
    if (exportRunning() || path.isEmpty()) return false;
    editor_->setIsPlaying(false);
    // From here until finishExport() the progress holds a value, and an empty one means no export;
    // exportMovie() relies on that difference.
    setExportProgress(0.0);
    setExportStatusText(std::nullopt);
    setExportStartedAt(QDateTime::currentDateTime());

    // Where partial files of an export killed with the program may stay;
    // swept at the next start.
    partialExports::rememberFolder(QFileInfo(path).absolutePath());
    QPointer<AppState> self(this);
    // The export gets its own copy of the timeline, so edits made while it runs don't reach it.
    const Timeline snapshot = editor_->timeline();
    exportJob_ = exportService_->start(
        snapshot, *library_, settings, path, this,
        [self](double p) {
            // A report that arrives after the end is dropped; it would otherwise give the progress
            // a value again and make a finished export look alive.
            if (self && self->exportRunning()) self->setExportProgress(p);
        },
        [self, path, revealInFileManager](ExportOutcome outcome) {
            if (!self) return;
            self->finishExport(path, revealInFileManager, outcome);
        },
        replaceExisting);
    emit exportStateChanged();
    return true;
}

void AppState::finishExport(const QString& path, bool reveal, const ExportOutcome& outcome) {
    if (quitting_) return;
    std::optional<QString> failure;
    switch (outcome.status) {
    case ExportOutcome::Status::completed:
        setExportStatusText(QStringLiteral("Exported ") + QFileInfo(path).fileName());
        // With the sheet open, the finished file is stored for the sheet to show, and the sheet
        // stays up because of it. With the sheet closed, the file is shown in the file manager
        // instead.
        if (reveal) {
            if (exportSheetVisible_)
                setExportCompletedURL(QUrl::fromLocalFile(path));
            else
                revealFile_(path);
        }
        break;
    case ExportOutcome::Status::cancelled:
        setExportStatusText(QStringLiteral("Export cancelled"));
        break;
    case ExportOutcome::Status::failed: {
        const QString message = outcome.error.message();
        setExportStatusText(QStringLiteral("Export failed: ") + message);
        if (reportNonFatal) reportNonFatal(message, QStringLiteral("Export"));
        // Kept for the end of the method, since the alert must wait until the job and progress are
        // cleared.
        failure = message;
        break;
    }
    }
    exportJob_.reset();
    setExportProgress(std::nullopt);
    setExportStartedAt(std::nullopt);
    if (!exportCompletedURL_) setExportSheetVisible(false);
    playback_->refreshCompositorContext();
    // Clears whatever the line holds then, also a later export's outcome.
    QPointer<AppState> self(this);
    exportScheduler_->schedule(5000, [self] {
        if (self) self->setExportStatusText(std::nullopt);
    });
    emit exportStateChanged();
    // Once the export has ended: the alert holds nothing, and a new export
    // can start while it is up.
    if (failure) prompts_->announceError(QStringLiteral("Export Failed"), *failure);
}

bool AppState::cancelExport() {
    if (!exportRunning() || !exportJob_) return false;
    // Only asks the job to stop. The progress and status change when the cancelled outcome reaches
    // finishExport().
    exportJob_->cancel();
    return true;
}

QString AppState::exportRefusal() const {
    // Judges the timeline's length only; an empty text means there is no objection on that ground.
    const std::optional<ExportError> problem = ExportService::lengthProblem(editor_->timeline());
    return problem ? problem->message() : QString();
}

void AppState::checkForUpdatesFromMenu() {
    if (updateCheckHandler) {
        updateCheckHandler();
        return;
    }
    prompts_->showInfo(QStringLiteral("Couldn't check for updates"),
                       QStringLiteral("This build of Morvane %1 has no update feed.").arg(QString::fromUtf8(kVersion)));
}

// ---- Unsaved changes ------------------------------------------------------------------------

bool AppState::isModified() const {
    // Compares contents rather than counting edits, so a project renamed from A to B and back to A
    // is unmodified again. The name comes first because it is the cheapest test.
    return projectName_ != savedName_ || !(editor_->timeline() == savedTimeline_) || library_->assets() != savedAssets_;
}

void AppState::markDocumentSaved() {
    // All three parts are copied together, since isModified() compares each of them;
    // updateModified() then signals if the state had been modified.
    savedName_ = projectName_;
    savedTimeline_ = editor_->timeline();
    savedAssets_ = library_->assets();
    updateModified();
}

void AppState::updateModified() {
    const bool m = isModified();
    // Signals only when the answer flips, so a long run of edits to an already modified document
    // sends nothing.
    if (m == modified_) return;
    modified_ = m;
    emit modifiedChanged(m);
}

// ---- ToolHost ------------------------------------------------------------------------------

std::vector<MediaAsset> AppState::mediaAssets() const { return library_->assets(); }

std::optional<MediaAsset> AppState::createShapeAsset(ShapePreset preset) {
    // Tool calls arrive on the GUI thread and want the asset as their answer.
    struct Pending {
        std::optional<MediaAsset> asset;
        bool finished = false;
        QPointer<QEventLoop> loop;
    };
    // Shared with the callback because the answer may come after the wait has timed out and this
    // method has returned. The guarded loop pointer is null by then, so a late answer only fills
    // the shared record.
    auto pending = std::make_shared<Pending>();
    library_->createShapeAsset(preset, this, [pending](const MediaLibrary::ImportResult& r) {
        pending->asset = r.asset;
        pending->finished = true;
        if (pending->loop) pending->loop->quit();
    });
    // The library may answer before its call returns, and then no loop is needed. Otherwise events
    // are served for up to 30 seconds; after that, or on a failed import without an asset, the
    // result is empty.
    if (!pending->finished) {
        QEventLoop loop;
        pending->loop = &loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pending->asset;
}

std::shared_ptr<AIServices> AppState::aiServices() {
    // Built at the first request and shared afterwards. The site address is handed over as a
    // function, so it is looked up when called rather than fixed here.
    if (!aiServices_)
        aiServices_ = makeAnalysisServices(secrets_, [] { return ServiceSite::siteURL().toString(); });
    return aiServices_;
}

nlohmann::json AppState::fontCatalogPayload() {
    // The bundled fonts must be registered before the base class builds the catalog.
    BundledFonts::registerIfNeeded();
    return ToolHost::fontCatalogPayload();
}

}  // namespace morvane
