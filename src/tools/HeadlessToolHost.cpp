/*
 * Carries out the tool host's operations on plain members: an editor, a real library or an
 * in-memory asset list, and vectors that record what was asked for. Whether library_ is set
 * decides where mediaAssets() reads and how createShapeAsset() works. A value in exportProgress_
 * is what marks an export as running, and startExport() and cancelExport() both test it before
 * changing anything.
 */
#include "tools/HeadlessToolHost.h"

#include "model/stickers/ShapePictures.h"

#include <QDebug>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include "compositing/MediaLibrary.h"
#include "editor/EditorViewModel.h"
#include "model/stickers/ShapeRenderer.h"
#include "tools/ToolsLog.h"
#include "tools/AIServices.h"

namespace morvane {

HeadlessToolHost::HeadlessToolHost(std::shared_ptr<Scheduler> scheduler, LibraryMode mode)
    : editor_(std::make_unique<EditorViewModel>(std::move(scheduler))) {
    if (mode == LibraryMode::real) library_ = std::make_unique<MediaLibrary>();
    // As in the application: the first clip placed on a fresh project may
    // size the canvas after its asset's picture.
    editor_->naturalSizeProvider = [this](const QUuid& mediaID) -> std::optional<QSizeF> {
        // An asset that is not found or has no positive size gives no answer, so the editor never
        // receives an unusable canvas size from here.
        const auto a = mediaAsset(mediaID);
        if (a && a->naturalWidth > 0 && a->naturalHeight > 0)
            return QSizeF(double(a->naturalWidth), double(a->naturalHeight));
        return std::nullopt;
    };
}

// Defined here because deleting the unique_ptr members needs the complete editor and library
// types, which this file includes.
HeadlessToolHost::~HeadlessToolHost() = default;

std::vector<MediaAsset> HeadlessToolHost::mediaAssets() const { return library_ ? library_->assets() : assets_; }

bool HeadlessToolHost::startExport(const QUrl& file, bool revealInFileManager) {
    // A second export is refused while one runs, and a refused request is not recorded.
    if (exportProgress_) return false;
    exports_.push_back({file, revealInFileManager});
    exportProgress_ = 0.0;
    exportStatus_.reset();
    return true;
}

bool HeadlessToolHost::cancelExport() {
    if (!exportProgress_) return false;
    exportProgress_.reset();
    exportStatus_ = QStringLiteral("Export cancelled");
    return true;
}

void HeadlessToolHost::setAutoCaptionsStatus(std::optional<QString> status) { captionStatuses_.push_back(std::move(status)); }

void HeadlessToolHost::setOnScreenTranslateStatus(std::optional<QString> status) {
    translateStatuses_.push_back(std::move(status));
}

std::shared_ptr<AIServices> HeadlessToolHost::aiServices() { return services_ ? services_ : ToolHost::aiServices(); }

std::optional<MediaAsset> HeadlessToolHost::createShapeAsset(ShapePreset preset) {
    // Checked before the mode is looked at, so the simulated failure applies to both kinds of
    // library.
    if (!shapesWork_) return std::nullopt;
    if (library_) {
        // The real library draws and imports the sticker itself.
        std::optional<MediaAsset> made;
        bool finished = false;
        QEventLoop loop;
        library_->createShapeAsset(preset, nullptr, [&](const MediaLibrary::ImportResult& r) {
            made = r.asset;
            finished = true;
            loop.quit();
        });
        // The callback may already have run inside the call above. Its quit() would then have come
        // before exec() and had no effect, so the flag decides whether to wait at all.
        if (!finished) {
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return made;
    }
    // The 512 here must match the natural size given to the asset below.
    const auto png = ShapeRenderer::pngData(preset, 512);
    if (!png) return std::nullopt;
    QString error;
    const QString path = writeShapePicture(preset, *png, &error);
    // An empty path is the failure signal; the list is left untouched, so no asset refers to a
    // picture that was not written.
    if (path.isEmpty()) {
        qCWarning(lcTools).noquote() << QStringLiteral("Korrin: shape PNG write failed: ") + error;
        return std::nullopt;
    }
    MediaAsset a;
    a.name = displayName(preset);
    a.kind = MediaAsset::Kind::image;
    a.url = QUrl::fromLocalFile(path);
    a.durationFrames = 90;  // an image lasts 3 s at the import default of 30 fps
    a.naturalWidth = 512;
    a.naturalHeight = 512;
    assets_.push_back(a);
    return a;
}

}  // namespace morvane
