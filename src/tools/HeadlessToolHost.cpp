#include "tools/HeadlessToolHost.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

#include "editor/EditorViewModel.h"
#include "model/stickers/ShapeRenderer.h"

namespace morvane {

HeadlessToolHost::HeadlessToolHost(std::shared_ptr<Scheduler> scheduler)
    : editor_(std::make_unique<EditorViewModel>(std::move(scheduler))) {
    // As in the application: the first clip placed on a fresh project may
    // size the canvas after its asset's picture.
    editor_->naturalSizeProvider = [this](const QUuid& mediaID) -> std::optional<QSizeF> {
        for (const MediaAsset& a : assets_)
            if (a.id == mediaID && a.naturalWidth > 0 && a.naturalHeight > 0)
                return QSizeF(double(a.naturalWidth), double(a.naturalHeight));
        return std::nullopt;
    };
}

HeadlessToolHost::~HeadlessToolHost() = default;

std::optional<MediaAsset> HeadlessToolHost::createShapeAsset(ShapePreset preset) {
    if (!shapesWork_) return std::nullopt;
    const auto png = ShapeRenderer::pngData(preset, 512);
    if (!png) return std::nullopt;
    const QString path = QDir::temp().filePath(QStringLiteral("korrin-shape-%1-%2.png")
                                                   .arg(rawValue(preset), QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(*png) != png->size()) {
        qWarning("Korrin: shape PNG write failed: %s", qPrintable(f.errorString()));
        return std::nullopt;
    }
    f.close();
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
