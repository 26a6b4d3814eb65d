/*
 * Turns the media panel's clicks into edits of the editor model at the playhead, answering with
 * the id of the clip made or changed, or none. Text, blur and insert requests go straight on to
 * the editor or PreviewDrop. An animation first looks for a target clip, and a shape first waits
 * for the library to make its asset, so placeShape runs from that callback and reads the playhead
 * only then.
 */
#include "mediapanel/PresetActions.h"

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "mediapanel/MediaPanelLog.h"
#include "preview/PreviewDrop.h"
#include "ui/AppState.h"
#include "ui/TextPresetCatalog.h"

#include <QPointer>

namespace morvane::PresetActions {

std::optional<QUuid> addTextPreset(EditorViewModel& editor, const TextPreset& preset) {
    const int64_t at = editor.playheadFrame();
    if (preset.cinematic)
        return editor.addCinematicTitle(QString::fromLatin1(TextPresetCatalog::cinematicContent), preset.fontName,
                                        preset.fontSize, at);
    return editor.addTextClip(preset.name, preset.fontName, preset.fontSize, at);
}

std::optional<QUuid> animationTarget(const EditorViewModel& editor) {
    const QSet<QUuid>& selection = editor.selectedClipIDs();
    // QSet has no defined order, so which clip is taken from a selection of several is
    // unspecified.
    if (!selection.isEmpty()) return *selection.begin();
    const int64_t at = editor.playheadFrame();
    for (const Track& t : editor.timeline().tracks) {
        if (t.kind != Track::Kind::video) continue;
        // The span is half-open: a clip at frame 100 lasting 50 frames matches playheads 100 to
        // 149, so at 150 a clip starting there is taken instead.
        for (const Clip& c : t.clips)
            if (c.startFrame <= at && at < c.startFrame + c.durationFrames) return c.id;
    }
    return std::nullopt;
}

std::optional<QUuid> applyAnimation(EditorViewModel& editor, const QString& type,
                                    const std::function<void(const QString&)>& log) {
    const std::optional<QUuid> target = animationTarget(editor);
    if (!target) {
        const QString line = QStringLiteral("Korrin: animation '") + type + QString::fromUtf8("' not applied — no target clip");
        if (log)
            log(line);
        else
            qCInfo(lcMediaPanel).noquote() << line;
        return std::nullopt;
    }
    editor.applyEffect(*target, type);
    // The selection outranks the playhead in animationTarget, so a further click reaches this same
    // clip even after the playhead has moved.
    editor.setSelectedClipIDs({*target});
    return target;
}

std::optional<QUuid> addBlurPreset(EditorViewModel& editor, BlurRegionStyle style, const QString& shape) {
    return editor.addBlurClip(rawValue(style), shape, editor.playheadFrame());
}

std::optional<QUuid> placeShape(EditorViewModel& editor, const MediaAsset& sticker) {
    const int64_t at = editor.playheadFrame();
    const int64_t d = sticker.durationFrames;
    const int lane = editor.freeVideoTrackIndex(0, at, d);
    const QList<QUuid> ids = editor.addClips({sticker.id}, lane, at, std::vector<int64_t>{d}, QStringList{sticker.name});
    if (ids.isEmpty()) return std::nullopt;
    const QUuid id = ids.front();
    editor.editClip(id, [](Clip& c) { c.scale = 0.4; });
    editor.setSelectedClipIDs({id});
    return id;
}

void addShape(AppState& app, ShapePreset shape, std::function<void(std::optional<QUuid>)> done) {
    // Should the callback outlive the application object, the QPointer is null, placing is skipped
    // and done receives none.
    QPointer<AppState> self(&app);
    app.library().createShapeAsset(shape, &app, [self, done](const MediaLibrary::ImportResult& r) {
        std::optional<QUuid> id;
        if (self && r.ok()) id = placeShape(self->editorModel(), *r.asset);
        if (done) done(id);
    });
}

std::optional<QUuid> insertAtPlayhead(AppState& app, const QUuid& assetID) {
    const MediaAsset* asset = app.library().asset(assetID);
    if (!asset) return std::nullopt;
    const MediaAsset copy = *asset;
    return PreviewDrop::place(app.editorModel(), copy);
}

}  // namespace morvane::PresetActions
