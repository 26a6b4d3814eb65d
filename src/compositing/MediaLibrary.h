#pragma once
// MediaLibrary: the project's imported media and everything derived from it.
//
// It keeps the MediaAsset list in import order and, beside it, an opened
// media-engine asset for every video and audio item (`avAssets`), the decoded
// still of every image item (`ciImages`, orientation applied, top-left at the
// origin), a thumbnail per item, a peak waveform per item with sound, and the
// shared black placeholder movie the composition builder puts under clips
// that have no movie of their own (text, image, censor and occluder clips).
// Files are referenced where they lie; nothing is copied and removing an item
// never deletes its file.
//
// The library lives on the GUI thread and every member is read and written
// there. Probes and decodes run on the global thread pool and their results
// are applied back on the GUI thread; asynchronous operations call back on
// the thread of the given context object (the call is dropped when the
// context is gone; a null context means "always call"). `assetsChanged` is
// emitted on every change of the list (and after a thumbnail arrives, so
// views redraw); `waveformsChanged` when a waveform is stored or removed.
//
// Import refuses a file that holds nothing decodable (missing, unreadable,
// truncated, not media, a movie none of whose pictures in its first seconds
// decodes) and says why. The item of a file with a known
// extension is listed at once, before any file is read, and taken out again
// when the probe refuses the file; a file with another extension is listed
// once the probe has told what it holds.

#include "model/MediaAsset.h"
#include "model/ShapePreset.h"
#include "platform/media/Asset.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

class MediaLibrary : public QObject {
    Q_OBJECT
public:
    explicit MediaLibrary(QObject* parent = nullptr);
    ~MediaLibrary() override;

    // ---- State (GUI thread) ----
    const std::vector<MediaAsset>& assets() const { return m_assets; }
    const std::map<QUuid, media::AssetPtr>& avAssets() const { return m_avAssets; }
    const std::map<QUuid, QImage>& thumbnails() const { return m_thumbnails; }
    // Decoded stills of image items, orientation applied (Format_ARGB32_Premultiplied).
    const std::map<QUuid, QImage>& ciImages() const { return m_ciImages; }
    const std::map<QUuid, std::vector<float>>& waveforms() const { return m_waveforms; }
    media::AssetPtr placeholderVideo() const { return m_placeholderVideo; }

    // The first item with this id, or null (valid until the list changes).
    const MediaAsset* asset(const QUuid& id) const;
    media::AssetPtr avAsset(const QUuid& id) const;
    std::optional<QImage> thumbnail(const QUuid& id) const;
    // Empty when the item has no waveform (yet).
    std::vector<float> waveform(const QUuid& id) const;
    // Bytes of the decoded pictures (stills and thumbnails, each picture
    // counted once however many items share it) and peaks held. Items of the
    // same file with the same picture share one decoded still.
    size_t cachedBytes() const;

    // ---- Operations (GUI thread) ----
    struct ImportResult {
        std::optional<MediaAsset> asset;  // the item as it stands when the import finished
        QString error;                    // why nothing was imported
        bool ok() const { return asset.has_value(); }
    };
    using ImportCallback = std::function<void(const ImportResult&)>;

    // Imports a local file at the timeline's frame rate (finite, positive).
    void importFile(const QUrl& fileUrl, double defaultFPS, QObject* context, ImportCallback done);
    void importFile(const QString& path, double defaultFPS, QObject* context, ImportCallback done);

    // Draws the shape sticker at 512 x 512, keeps the picture in the per-user
    // data folder (writeShapePicture, model/stickers/ShapePictures.h) and imports it at 30 fps (150 frames),
    // named by the shape's display name. Every call adds a new item; items
    // of the same picture share one file.
    void createShapeAsset(ShapePreset preset, QObject* context, ImportCallback done);


    // Removes every item with this id and its cached entries.
    void removeAsset(const QUuid& id);

    // Installs a saved list (project open): cached entries of the restored
    // ids are dropped first, then assets, thumbnails and stills are made
    // again item by item. `done` runs after every item's thumbnail attempt;
    // waveforms follow in the background.
    void rehydrate(std::vector<MediaAsset> assets, QObject* context, std::function<void()> done);

    // The black placeholder movie (640 x 360, 30 frames at 30 fps, H.264),
    // made once in the per-user cache folder and checked before reuse. Callers
    // that ask while it is being made wait for the same write.
    void ensurePlaceholderVideo(QObject* context, std::function<void(media::AssetPtr)> done);
    // Where the placeholder movie lives.
    static QString placeholderPath();

    // ---- Kinds ----
    // The kind the extension names (compared in lower case), or none for an
    // extension the library does not know, whose content then decides.
    static std::optional<MediaAsset::Kind> kindForExtension(const QString& path);

signals:
    void assetsChanged();
    void waveformsChanged();

private:
    struct Probe;
    MediaAsset* findAsset(const QUuid& id);
    void notifyAssets() { emit assetsChanged(); }
    void finishImport(const MediaAsset& item, const std::shared_ptr<Probe>& probe, bool listed, QObject* context,
                      ImportCallback done);
    void refuseImport(const QUuid& id, bool listed, const QString& reason, QObject* context, ImportCallback done);
    void startThumbnailTask(const QUuid& id, const QString& fileName, QElapsedTimer started);
    void scheduleWaveform(const QUuid& id, const QString& path);
    void rehydrateStep(std::shared_ptr<std::vector<MediaAsset>> items, size_t index, QObject* context,
                       std::function<void()> done);
    // The still another item of the same file already holds when it is the
    // same picture, else `decoded` itself.
    QImage sharedStill(const QUuid& id, const QImage& decoded) const;

    std::vector<MediaAsset> m_assets;
    std::map<QUuid, media::AssetPtr> m_avAssets;
    std::map<QUuid, QImage> m_thumbnails;
    std::map<QUuid, QImage> m_ciImages;
    media::AssetPtr m_placeholderVideo;
    std::map<QUuid, std::vector<float>> m_waveforms;

    bool m_placeholderPending = false;
    std::vector<std::function<void(media::AssetPtr)>> m_placeholderWaiters;
};

}  // namespace morvane
