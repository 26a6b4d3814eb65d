/*
 * Dialog steps are layered over plain file steps: save picks a path for saveTo, and open picks one
 * for openFile. Opening and starting afresh pass first through confirmUnsavedChanges, which may
 * itself call save, so a save that fails there also stops the action that asked. A false return
 * leaves the document in memory as it was. Success ends by marking the document saved, except
 * after an open that had to repair something.
 */
#include "app/ProjectFileService.h"

#include "app/AppLog.h"
#include <QDebug>
#include <QPointer>

#include "compositing/MediaLibrary.h"
#include "editor/DocumentRepair.h"
#include "editor/EditorViewModel.h"
#include "model/LogText.h"
#include "model/ProjectFileCodec.h"
#include "ui/AppState.h"

namespace morvane::ProjectFileService {

// The active id is taken from the one timeline stored, so it matches an entry of the list. Two
// snapshots of an unchanged project differ in their file id.
ProjectFile snapshot(const AppState& app) {
    ProjectFile file;
    file.id = QUuid::createUuid();
    file.name = app.projectName();
    file.timelines = {app.editorModel().timeline()};
    file.activeTimelineID = file.timelines.front().id;
    file.mediaLibrary = app.library().assets();
    return file;
}

bool saveTo(AppState& app, const QString& path) {
    const ProjectFile file = snapshot(app);
    ProjectFileError error;
    if (!ProjectFileCodec::writeFile(file, path, &error)) {
        const QString reason = error.description();
        qCWarning(lcApp).noquote() << QStringLiteral("Korrin: save failed — ") + logText(reason);
        app.prompts().showError(QStringLiteral("The project could not be saved."), reason);
        return false;
    }
    // Reached after a successful write, so a failed save still counts as unsaved and the question
    // comes again.
    app.markDocumentSaved();
    return true;
}

bool save(AppState& app) {
    const auto path = app.fileChooser().projectSaveLocation(app.projectName() + QString::fromUtf8(ProjectFile::kExtension));
    if (!path) return false;
    return saveTo(app, *path);
}

bool openFile(AppState& app, const QString& path, std::function<void()> done) {
    ProjectFileError error;
    std::optional<ProjectFile> file = ProjectFileCodec::readFile(path, &error);
    if (!file) {
        const QString reason = error.description();
        qCWarning(lcApp).noquote() << QStringLiteral("Korrin: open failed — ") + logText(reason);
        app.prompts().showError(QStringLiteral("The project could not be opened."), reason);
        return false;
    }
    // The reader refuses a file without a timeline, so there is one to choose.
    const Timeline* chosen = file->activeTimeline();
    if (!chosen) return false;
    // What the editor could not have made is mended (or the read refused it)
    // before anything changes, so no half of a document is ever installed.
    documentRepair::Outcome sound = documentRepair::repair(*chosen, std::move(file->mediaLibrary));
    EditorViewModel& editor = app.editorModel();
    app.setProjectName(file->name);
    // A document of its own: the committed state, nothing before it to undo.
    editor.installDocument(sound.timeline);
    // The former playhead and selection belong to the document just replaced.
    editor.setPlayheadFrame(0);
    editor.setSelectedClipIDs({});
    // The two callbacks below can run after this function has returned, so they check that the
    // application state still exists.
    QPointer<AppState> self(&app);
    // The library's list is replaced at once; pictures and sounds follow.
    app.library().rehydrate(std::move(sound.library), &app, [self, done] {
        if (!self) return;
        self->playback().rebuild([self, done] {
            if (self && done) done();
        });
    });
    // A repaired document is not what the file holds: it counts as changed.
    if (!sound.changed) app.markDocumentSaved();
    // Notes can come without a change, as for clips lacking media; the document then stays marked
    // saved.
    if (!sound.notes.isEmpty()) {
        qCInfo(lcApp).noquote() << QStringLiteral("Korrin: opened with %1 notes, repaired=%2")
                                       .arg(sound.notes.size())
                                       .arg(sound.changed ? QStringLiteral("true") : QStringLiteral("false"));
        app.prompts().showInfo(sound.changed ? QStringLiteral("The project was repaired as it opened.")
                                             : QStringLiteral("Some clips of the project have no media."),
                               sound.notes.join(u'\n'));
    }
    // True means the document is installed; a caller that needs pictures and sound waits for done.
    return true;
}

bool open(AppState& app, std::function<void()> done) {
    if (!confirmUnsavedChanges(app, QStringLiteral("opening another project"))) return false;
    const auto path = app.fileChooser().projectToOpen();
    if (!path) return false;
    return openFile(app, *path, std::move(done));
}

bool newProject(AppState& app) {
    if (!confirmUnsavedChanges(app, QStringLiteral("starting a new project"))) return false;
    app.setProjectName(QString::fromUtf8(AppState::kUntitledProject));
    app.editorModel().reset();
    app.markDocumentSaved();
    return true;
}

// Choosing to save and then dismissing the location dialog makes save return false, so the caller
// stops and the changes are kept.
bool confirmUnsavedChanges(AppState& app, const QString& action) {
    if (!app.isModified()) return true;
    switch (app.prompts().askToSaveChanges(app.projectName(), action)) {
        case UserPrompts::SaveChoice::save: return save(app);
        case UserPrompts::SaveChoice::dontSave: return true;
        case UserPrompts::SaveChoice::cancel: return false;
    }
    // A value outside the three choices counts as cancel.
    return false;
}

}  // namespace morvane::ProjectFileService
