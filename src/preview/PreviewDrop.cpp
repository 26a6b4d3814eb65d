/*
 * Turns a drop on the preview into clips at the playhead. handle() logs the drop, places a library
 * item named by the text at once, then starts a chain that imports the files one by one. Each
 * import's callback calls place() and then importNext() for the next file, with their state shared
 * in one FileChain. The chain ends, and calls done, when the list runs out or the editor or
 * library is gone.
 */
#include "preview/PreviewDrop.h"

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "model/LogText.h"
#include "preview/PreviewLog.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace morvane {

QString PreviewDrop::logLine(qsizetype urlCount, const std::optional<QString>& text) {
    return QStringLiteral("Korrin: Preview drop urls=") + QString::number(urlCount) + QStringLiteral(" text=") +
           (text ? logText(*text) : QStringLiteral("nil"));
}

std::optional<QUuid> PreviewDrop::assetID(const std::optional<QString>& text) {
    if (!text || !text->startsWith(QLatin1String(assetPrefix))) return std::nullopt;
    // Spaces around the id are dropped. Text that is no UUID parses to the null id, which counts
    // as none.
    const QUuid id = QUuid::fromString(QStringView(*text).mid(qsizetype(qstrlen(assetPrefix))).trimmed());
    if (id.isNull()) return std::nullopt;
    return id;
}

int PreviewDrop::audioLaneIndex(EditorViewModel& editor, int64_t startFrame, int64_t durationFrames) {
    return editor.freeAudioTrackIndex(-1, startFrame, durationFrames);
}

namespace {

// The files of one drop, imported one after another: each placement sees the
// lanes and the playhead as they stand after its import.
struct FileChain {
    QList<QUrl> urls;
    qsizetype next = 0;
    // Guarded pointers, because either object may be deleted while an import is running.
    QPointer<EditorViewModel> editor;
    QPointer<MediaLibrary> library;
    QObject* context = nullptr;
    std::function<void()> done;
};

// The callback holds the chain by shared pointer, which keeps the state alive between imports. A
// failed import places nothing and the chain goes on.
void importNext(const std::shared_ptr<FileChain>& chain) {
    if (!chain->editor || !chain->library || chain->next >= chain->urls.size()) {
        if (chain->done) chain->done();
        return;
    }
    // next moves on before the import starts, so the callback finds the following file: with two
    // files it is 2 at the third call, which ends the chain.
    const QUrl url = chain->urls[chain->next++];
    chain->library->importFile(url, chain->editor->timeline().fps, chain->context,
                               [chain](const MediaLibrary::ImportResult& r) {
                                   if (chain->editor && r.ok()) PreviewDrop::place(*chain->editor, *r.asset);
                                   importNext(chain);
                               });
}

}  // namespace

std::optional<QUuid> PreviewDrop::place(EditorViewModel& editor, const MediaAsset& asset) {
    const int64_t start = editor.playheadFrame();
    const int64_t duration = asset.durationFrames;
    const int lane = asset.kind == MediaAsset::Kind::audio ? audioLaneIndex(editor, start, duration)
                                                          : editor.freeVideoTrackIndex(1, start, duration);
    const QList<QUuid> ids = editor.addClips({asset.id}, lane, start, std::vector<int64_t>{duration},
                                             QStringList{asset.name});
    if (ids.isEmpty()) return std::nullopt;
    return ids.front();
}

void PreviewDrop::handle(EditorViewModel& editor, MediaLibrary& library, const QList<QUrl>& urls,
                         const std::optional<QString>& text, QObject* context, std::function<void()> done,
                         std::function<void(const QString&)> log) {
    const QString line = logLine(urls.size(), text);
    if (log)
        log(line);
    else
        qCInfo(lcPreview).noquote() << line;

    if (auto id = assetID(text)) {
        // An id the library does not hold would make a clip that shows nothing.
        if (const MediaAsset* asset = library.asset(*id)) place(editor, *asset);
    }

    auto chain = std::make_shared<FileChain>();
    chain->urls = urls;
    chain->editor = &editor;
    chain->library = &library;
    chain->context = context;
    chain->done = std::move(done);
    // With no files this calls done right away.
    importNext(chain);
}

}  // namespace morvane
