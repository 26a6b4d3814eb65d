/*
 * Turns one drop on a timeline lane into editor calls: the text payload is tried first, then the
 * dropped files go through an asynchronous import chain. A text preset, an effect, a valid blur or
 * a ripple-inserted asset ends the drop there. No text, unparsed text, a malformed blur or asset
 * payload, or an asset placed without ripple leads on to the files. Lane choice for assets and
 * files runs through one helper, which leans on the routing in TimelineMath and on the editor's
 * search for a free lane.
 */
#include "timeline/TimelineDrop.h"

#include <QPointer>

#include <cmath>
#include <memory>

#include "compositing/MediaLibrary.h"
#include "compositing/effects/EffectRegistry.h"
#include "editor/EditorViewModel.h"
#include "model/LogText.h"
#include "model/RawEnum.h"
#include "timeline/TimelineMath.h"
#include "ui/KorrinDragPayload.h"
#include "ui/TextPresetCatalog.h"
#include "ui/components/KorrinDropArea.h"

Q_LOGGING_CATEGORY(lcTimeline, "morvane.timeline")

namespace morvane {

namespace {

QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString kindText(const MediaAsset* asset) {
    return asset ? rawValue(asset->kind) : QStringLiteral("?");
}

// The lane a placed item goes to: sound to a free unlocked audio lane, the
// receiving one first (a new one at the bottom when none is free), pictures
// to a free video lane, the routed one first.
int placementLane(EditorViewModel& editor, int lane, const MediaAsset* asset, int64_t frame, int64_t duration) {
    // With no asset the kind stays empty, so routedTrackIndex hands back the receiving lane as it
    // is and the search goes on among video lanes.
    const std::optional<MediaAsset::Kind> kind = asset ? std::optional(asset->kind) : std::nullopt;
    if (kind == MediaAsset::Kind::audio) return editor.freeAudioTrackIndex(lane, frame, duration);
    const int routed = timeline::routedTrackIndex(editor.timeline(), kind, lane);
    return editor.freeVideoTrackIndex(routed, frame, duration);
}

// State of one drop's file imports, shared by each pending callback so that it outlives the call
// that started it. The editor and library are held as QPointer, which turns null when the object
// is destroyed, because an import may finish after that.
struct FileChain {
    QList<QUrl> urls;
    qsizetype next = 0;
    int lane = 0;
    int64_t frame = 0;
    QPointer<EditorViewModel> editor;
    QPointer<MediaLibrary> library;
    QObject* context = nullptr;
    std::function<void()> done;
};

// Starts at most one import and returns; the import's callback calls it again for the next url.
// The end of the list and a vanished editor or library both finish the chain through `done`, so
// urls still waiting are dropped in the second case.
void importNext(const std::shared_ptr<FileChain>& chain) {
    if (!chain->editor || !chain->library || chain->next >= chain->urls.size()) {
        if (chain->done) chain->done();
        return;
    }
    // The index moves on before the import starts, so the callback finds the next url even if it
    // runs straight away.
    const QUrl url = chain->urls[chain->next++];
    const double fps = chain->editor->timeline().fps;
    // A zero, negative, infinite or NaN frame rate is replaced by 30, so the import gets a
    // positive, finite rate.
    chain->library->importFile(url, std::isfinite(fps) && fps > 0 ? fps : 30.0, chain->context,
                               [chain](const MediaLibrary::ImportResult& r) {
                                   // The editor is tested again because it can go away while the
                                   // import runs. A failed import places nothing, yet the chain
                                   // goes on. Placing comes before the next import, so a later
                                   // file finds its lane with the earlier ones already there.
                                   if (chain->editor && r.ok())
                                       TimelineDrop::placeFile(*chain->editor, chain->lane, *r.asset, chain->frame);
                                   importNext(chain);
                               });
}

}  // namespace

void TimelineDrop::dropTextPreset(EditorViewModel& editor, const QString& name, int64_t frame) {
    const TextPreset* preset = TextPresetCatalog::find(name);
    const QString font = preset ? preset->fontName : QStringLiteral("Helvetica");
    const double size = preset ? preset->fontSize : 72;
    const QUuid id = editor.addTextClip(name, font, size, frame);
    editor.setPlayheadFrame(frame);
    // The name is logged in full only when it matched a preset; otherwise it is arbitrary dropped
    // text and goes through describeTextForLog.
    qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: added standalone text clip '%1' at frame %2 id=%3")
                                        .arg(preset ? name : KorrinDropArea::describeTextForLog(name))
                                        .arg(frame)
                                        .arg(id.isNull() ? QStringLiteral("nil") : uuidText(id));
}

void TimelineDrop::dropEffect(EditorViewModel& editor, int lane, const QString& type, int64_t frame) {
    // The type comes from the dropped text, so it is checked before the timeline is searched. Past
    // this point it is a known name, which is why the later log lines print it as it is.
    if (!EffectRegistry::allTypes().contains(type)) {
        qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: effect drop ignored, unknown type %1")
                                            .arg(KorrinDropArea::describeTextForLog(type));
        return;
    }
    const std::optional<QUuid> target = timeline::effectDropTarget(editor.timeline(), lane, frame);
    if (!target) {
        qCInfo(lcTimeline).noquote()
            << QStringLiteral("Korrin: effect '%1' dropped at frame %2 — no clip under drop").arg(type).arg(frame);
        return;
    }
    editor.applyEffect(*target, type);
    editor.setSelectedClipIDs({*target});
    qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: applied effect '%1' to clip %2").arg(type, uuidText(*target));
}

bool TimelineDrop::placeAsset(EditorViewModel& editor, MediaLibrary& library, int lane, const QUuid& assetID,
                              int64_t frame) {
    const MediaAsset* asset = library.asset(assetID);
    if (!asset) {
        // A clip for an item the library does not hold would show and play nothing.
        qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: dropped asset %1 is not in the library")
                                            .arg(uuidText(assetID));
        return false;
    }
    const int64_t duration = asset->durationFrames;
    const QString name = asset->name;
    const bool isAudio = asset->kind == MediaAsset::Kind::audio;
    // The ripple test looks at the receiving lane itself, before any routing. Only a picture item
    // on a video lane can pass it, so the insert can use `lane` directly.
    if (timeline::assetDropRipples(editor.timeline(), lane, frame, duration, isAudio, editor.snapThreshold())) {
        qCInfo(lcTimeline).noquote()
            << QStringLiteral("Korrin: ripple-insert '%1' at %2f on track %3").arg(logText(name)).arg(frame).arg(lane);
        editor.insertClipRipple(assetID, name, duration, lane, frame);
        editor.setPlayheadFrame(frame);
        return true;
    }
    const MediaAsset copy = *asset;  // the lane choice may change the library's list of lanes, not the asset
    const int target = placementLane(editor, lane, &copy, frame, duration);
    qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: routed asset kind=%1 from track %2 → %3")
                                        .arg(kindText(&copy))
                                        .arg(lane)
                                        .arg(target);
    // Start, duration and name are passed as one-element lists that belong to the same asset id,
    // so they must keep the same length and order.
    editor.addClips({assetID}, target, frame, std::vector<int64_t>{duration}, QStringList{name});
    editor.setPlayheadFrame(frame);
    return false;
}

void TimelineDrop::placeFile(EditorViewModel& editor, int lane, const MediaAsset& asset, int64_t frame) {
    const int target = placementLane(editor, lane, &asset, frame, asset.durationFrames);
    qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: routed file kind=%1 from track %2 → %3")
                                        .arg(kindText(&asset))
                                        .arg(lane)
                                        .arg(target);
    editor.addClips({asset.id}, target, frame, std::vector<int64_t>{asset.durationFrames}, QStringList{asset.name});
    editor.setPlayheadFrame(frame);
}

void TimelineDrop::handle(EditorViewModel& editor, MediaLibrary& library, int lane, int64_t frame,
                          const QList<QUrl>& urls, const std::optional<QString>& text, QObject* context,
                          std::function<void()> done) {
    // Clamped once here, so the branches below and the file chain all work with a frame of 0 or
    // later.
    frame = std::max<int64_t>(0, frame);
    qCInfo(lcTimeline).noquote() << QStringLiteral("Korrin: TrackLane[%1] drop frame=%2 urls=%3 text=%4")
                                        .arg(lane)
                                        .arg(frame)
                                        .arg(urls.size())
                                        .arg(text ? KorrinDropArea::describeTextForLog(*text) : QStringLiteral("nil"));
    if (text) {
        if (const auto parsed = KorrinDragPayload::parse(*text)) {
            switch (parsed->kind) {
            case KorrinDragPayload::Kind::textPreset:
                dropTextPreset(editor, parsed->body, frame);
                if (done) done();
                return;
            case KorrinDragPayload::Kind::blur:
                // blurPreset reads the whole text again rather than the parsed body, and it can
                // fail even though the payload kind was recognised.
                if (const auto blur = KorrinDragPayload::blurPreset(*text)) {
                    editor.addBlurClip(blur->style, blur->shape, frame);
                    editor.setPlayheadFrame(frame);
                    if (done) done();
                    return;
                }
                break;  // malformed: ignored, the files still go on
            case KorrinDragPayload::Kind::effect:
                dropEffect(editor, lane, parsed->body, frame);
                if (done) done();
                return;
            case KorrinDragPayload::Kind::asset:
                if (const auto id = KorrinDragPayload::assetID(*text)) {
                    // True means the lane was rippled, and the drop ends without importing its
                    // files. After a plain placement, or for an id the library lacks, the files
                    // still follow.
                    if (placeAsset(editor, library, lane, *id, frame)) {
                        if (done) done();
                        return;
                    }
                }
                break;
            }
        }
    }
    auto chain = std::make_shared<FileChain>();
    chain->urls = urls;
    chain->lane = lane;
    chain->frame = frame;
    chain->editor = &editor;
    chain->library = &library;
    chain->context = context;
    // `done` can be moved here because the branches that called it have already returned. With an
    // empty url list importNext calls it at once, before this function returns.
    chain->done = std::move(done);
    importNext(chain);
}

}  // namespace morvane
