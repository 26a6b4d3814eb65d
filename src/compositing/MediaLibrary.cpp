/*
 * Keeps a list of imported media items and fills in what each needs through two hops: a job on the
 * global thread pool reads the file, then a closure queued to the GUI thread stores the result.
 * The maps have no locks, so workers get their inputs by value and touch no member. A library or
 * item can disappear between the hops, so closures test a QPointer and look the id up again before
 * storing. Imports run independently of one another, while a project restore walks its items one
 * after another.
 */
#include "compositing/MediaLibrary.h"
#include "compositing/CompositingLog.h"
#include "model/LogText.h"

#include "compositing/CompositionBuilder.h"
#include "compositing/library/MediaFiles.h"
#include "model/resources/PrivatePaths.h"
#include "model/stickers/ShapePictures.h"
#include "model/stickers/ShapeRenderer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

#include <cmath>
#include <set>

namespace morvane {

namespace {

constexpr int kWaveformBuckets = 600;

// Runs `f` on the GUI thread later.
template <class F>
void postToGui(F f) {
    // Queued even when the caller is already on the GUI thread, so `f` never runs inside the
    // posting call. By then the library may be destroyed, which is why the closures carry a
    // QPointer and test it first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

template <class F>
void runOnWorker(F f) {
    // Jobs can overlap and finish in any order. Code that needs an order has to start the next job
    // from the previous one's GUI closure, as rehydrateStep does.
    QThreadPool::globalInstance()->start(std::move(f));
}

// Calls `done` unless the caller's context object is gone.
template <class Fn, class... Args>
void deliver(const QPointer<QObject>& ctx, bool hadContext, const Fn& done, Args&&... args) {
    if (!done) return;
    // A QPointer is null both for a caller that passed no context and for a context since
    // destroyed. `hadContext` tells them apart: the first still gets its call, the second does
    // not.
    if (hadContext && !ctx) return;
    done(std::forward<Args>(args)...);
}

int64_t framesFor(double seconds, double fps) {
    // Worked values: 2.55 s at 30 fps is 76.5 and gives 76 frames; 0.01 s gives 0.3, which
    // truncates to 0 and is raised to 1. A negative product also ends as 1, so no item gets an
    // empty length.
    const double v = seconds * fps;
    if (!std::isfinite(v)) return 1;
    return std::max<int64_t>(1, int64_t(v));  // truncated
}

}  // namespace

// Lives behind a shared_ptr so that the worker fills it once and the closure posted back copies
// only a pointer, not the probe result.
struct MediaLibrary::Probe {
    library::ProbeOutcome outcome;
};

MediaLibrary::MediaLibrary(QObject* parent) : QObject(parent) {}
MediaLibrary::~MediaLibrary() = default;

const MediaAsset* MediaLibrary::asset(const QUuid& id) const {
    for (const MediaAsset& a : m_assets)
        if (a.id == id) return &a;
    return nullptr;
}

// The pointer aims into the vector, so adding or erasing an item can leave it dangling. Slots
// connected to assetsChanged may do just that, so look the item up again after notifyAssets
// instead of keeping the pointer.
MediaAsset* MediaLibrary::findAsset(const QUuid& id) {
    for (MediaAsset& a : m_assets)
        if (a.id == id) return &a;
    return nullptr;
}

// Null for image items, which never get an entry here, as well as for unknown ids.
media::AssetPtr MediaLibrary::avAsset(const QUuid& id) const {
    auto it = m_avAssets.find(id);
    return it == m_avAssets.end() ? nullptr : it->second;
}

std::optional<QImage> MediaLibrary::thumbnail(const QUuid& id) const {
    auto it = m_thumbnails.find(id);
    if (it == m_thumbnails.end()) return std::nullopt;
    return it->second;
}

std::vector<float> MediaLibrary::waveform(const QUuid& id) const {
    auto it = m_waveforms.find(id);
    return it == m_waveforms.end() ? std::vector<float>{} : it->second;
}

size_t MediaLibrary::cachedBytes() const {
    std::set<qint64> seen;
    size_t bytes = 0;
    auto count = [&](const QImage& im) {
        // Copies of a QImage that share pixels have the same cacheKey, so a picture held as both
        // still and thumbnail adds its size once. A 1920 x 1080 still at 4 bytes per pixel counts
        // 8,294,400 bytes, not twice that.
        if (!im.isNull() && seen.insert(im.cacheKey()).second) bytes += size_t(im.sizeInBytes());
    };
    for (const auto& [id, im] : m_ciImages) count(im);
    for (const auto& [id, im] : m_thumbnails) count(im);
    // Capacity rather than size, because the allocated memory is what is held.
    for (const auto& [id, wf] : m_waveforms) bytes += wf.capacity() * sizeof(float);
    return bytes;
}

QImage MediaLibrary::sharedStill(const QUuid& id, const QImage& decoded) const {
    const MediaAsset* item = asset(id);
    // The URL comes from the list entry, so the item must be listed before this is called;
    // otherwise the picture comes back unshared.
    if (!item || !item->url || decoded.isNull()) return decoded;
    for (const MediaAsset& other : m_assets) {
        // An equal URL only nominates a candidate. The pixels are compared as well, since the file
        // may have changed on disk after the other item was decoded.
        if (other.id == id || other.url != item->url) continue;
        auto it = m_ciImages.find(other.id);
        // Same file, same pixels: the one decoded copy serves both.
        if (it != m_ciImages.end() && it->second == decoded) return it->second;
    }
    return decoded;
}

std::optional<MediaAsset::Kind> MediaLibrary::kindForExtension(const QString& path) {
    // Only the part after the last dot counts: "clip.final.MOV" gives "mov" and is a video. A name
    // without a dot gives an empty suffix, matches no list and returns none.
    const QString ext = QFileInfo(path).suffix().toLower();
    static const QStringList video{"mp4", "mov", "m4v", "avi", "mkv", "hevc"};
    static const QStringList audio{"wav", "mp3", "aiff", "aif", "m4a", "caf", "flac"};
    static const QStringList image{"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif"};
    if (video.contains(ext)) return MediaAsset::Kind::video;
    if (audio.contains(ext)) return MediaAsset::Kind::audio;
    if (image.contains(ext)) return MediaAsset::Kind::image;
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Import

void MediaLibrary::importFile(const QString& path, double defaultFPS, QObject* context, ImportCallback done) {
    importFile(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()), defaultFPS, context, std::move(done));
}

void MediaLibrary::importFile(const QUrl& fileUrl, double defaultFPS, QObject* context, ImportCallback done) {
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    if (!fileUrl.isLocalFile() || fileUrl.toLocalFile().isEmpty()) {
        // This refusal is delivered before importFile returns, unlike the results of a probe, so
        // callers must be ready for `done` to run inside the call.
        deliver(ctx, hadContext, done, ImportResult{std::nullopt, QStringLiteral("Not a local file: ") + fileUrl.toString()});
        return;
    }
    const double fps = (std::isfinite(defaultFPS) && defaultFPS > 0) ? defaultFPS : 30.0;
    const QString path = fileUrl.toLocalFile();
    const std::optional<MediaAsset::Kind> extKind = kindForExtension(path);

    MediaAsset item;
    item.name = fileUrl.fileName();
    // Kind, length and size are provisional until the probe answers. At 30 fps the item starts
    // with 90 frames, and at 23.976 fps with 71 (71.928 truncated).
    item.kind = extKind.value_or(MediaAsset::Kind::image);
    item.url = fileUrl;
    item.durationFrames = int64_t(fps * 3);
    item.naturalWidth = 1920;
    item.naturalHeight = 1080;

    media::AssetPtr asset;
    const bool listed = extKind.has_value();
    if (listed) {
        // Shown at once; the probe below fills in or takes it out again.
        m_assets.push_back(item);
        notifyAssets();
        if (*extKind != MediaAsset::Kind::image) {
            // The same handle goes to the probe and stays in the map, so a listed movie or sound
            // is opened once for both.
            asset = media::Asset::open(path);
            m_avAssets[item.id] = asset;
        }
    }
    QElapsedTimer started;
    started.start();

    QPointer<MediaLibrary> self(this);
    runOnWorker([self, path, extKind, asset, item, fps, listed, ctx, hadContext, done, started]() mutable {
        auto probe = std::make_shared<Probe>();
        probe->outcome = library::probeFile(path, extKind, asset, /*measureTrailingBlack=*/true);
        postToGui([self, probe, item, fps, listed, ctx, hadContext, done, started, path]() mutable {
            if (!self) return;
            QObject* context = hadContext ? ctx.data() : nullptr;
            // From here on an empty `done` stands for a caller that is gone, so the later steps
            // need only test `done` itself. The import still completes in the list.
            if (hadContext && !ctx) context = nullptr, done = nullptr;
            const library::ProbeOutcome& out = probe->outcome;
            if (!out.file) {
                self->refuseImport(item.id, listed, out.error, context, done);
                return;
            }
            const library::ProbedFile& f = *out.file;
            if (!listed) {
                // The extension said nothing, so the content decides the kind, and the item enters
                // the list only now. It has to be there before the code below looks it up by id.
                item.kind = f.kind;
                self->m_assets.push_back(item);
                self->notifyAssets();
                if (f.kind != MediaAsset::Kind::image) self->m_avAssets[item.id] = media::Asset::open(path);
            }
            if (f.kind == MediaAsset::Kind::image) {
                MediaAsset copy = item;
                // Stills have no length of their own and get five seconds, which is 150 frames at
                // 30 fps.
                copy.durationFrames = int64_t(fps * 5);
                copy.naturalWidth = f.still.width();
                copy.naturalHeight = f.still.height();
                // An item removed (or replaced by a project open) while its
                // file was decoded gets no cached entries back.
                if (MediaAsset* entry = self->findAsset(item.id)) {
                    // Still and thumbnail are set to the same QImage, which shares its pixels, so
                    // the second map entry costs no second picture.
                    const QImage still = self->sharedStill(item.id, f.still);
                    self->m_ciImages[item.id] = still;
                    self->m_thumbnails[item.id] = still;
                    *entry = copy;
                    self->notifyAssets();
                }
                // The caller gets this copy even if the item left the list meanwhile, so look the
                // id up before relying on an entry.
                if (done) done(ImportResult{copy, QString()});
                return;
            }
            // Video or audio.
            MediaAsset result = item;
            // Without a usable duration the item keeps its provisional three seconds.
            if (f.info.duration.isNumeric() && f.info.duration > media::MediaTime::zero()) {
                double seconds = f.info.duration.seconds();
                if (f.kind == MediaAsset::Kind::video && f.trailingBlackSeconds > 0) {
                    qCInfo(lcCompositing).noquote() << QStringLiteral("Korrin: ") + logText(item.name) + QStringLiteral(" — trimmed ") +
                                             CompositionBuilder::formatDecimal(f.trailingBlackSeconds) +
                                             QStringLiteral("s of trailing black padding");
                    // A 10.5 s movie with 0.5 s of trailing black becomes 10 s, or 300 frames at
                    // 30 fps. If the black covers the whole length, framesFor still returns 1.
                    seconds -= f.trailingBlackSeconds;
                }
                result.durationFrames = framesFor(seconds, fps);
                if (MediaAsset* entry = self->findAsset(item.id)) {
                    entry->durationFrames = result.durationFrames;
                    self->notifyAssets();
                }
            }
            if (f.kind == MediaAsset::Kind::video) {
                if (const media::AssetTrack* v = f.info.firstVideoTrack(); v && v->naturalSize.isValid()) {
                    const QSize sz = v->presentationSize();
                    result.naturalWidth = std::abs(sz.width());
                    result.naturalHeight = std::abs(sz.height());
                    if (MediaAsset* entry = self->findAsset(item.id)) {
                        entry->naturalWidth = result.naturalWidth;
                        self->notifyAssets();
                    }
                    // Looked up a second time because the notification just sent may have run a
                    // slot that changed the list.
                    if (MediaAsset* entry = self->findAsset(item.id)) {
                        entry->naturalHeight = result.naturalHeight;
                        self->notifyAssets();
                    }
                }
            }
            // Both tasks only start here. `done` runs before the thumbnail or waveform can be
            // stored, so callers wait for the signals to learn of them.
            self->startThumbnailTask(item.id, item.name, started);
            self->scheduleWaveform(item.id, path);
            if (done) done(ImportResult{result, QString()});
        });
    });
}

// Undoes what importFile did for a listed item. `done` is called directly, without deliver,
// because the caller has already emptied it if its context is gone.
void MediaLibrary::refuseImport(const QUuid& id, bool listed, const QString& reason, QObject* context,
                                ImportCallback done) {
    qCInfo(lcCompositing).noquote() << QStringLiteral("Korrin: import refused — ") + logText(reason);
    if (listed) {
        const auto before = m_assets.size();
        std::erase_if(m_assets, [&](const MediaAsset& a) { return a.id == id; });
        m_avAssets.erase(id);
        // The item may have been removed while the probe ran; then the list has not changed and no
        // signal is due.
        if (m_assets.size() != before) notifyAssets();
    }
    (void)context;
    if (done) done(ImportResult{std::nullopt, reason});
}

void MediaLibrary::startThumbnailTask(const QUuid& id, const QString& fileName, QElapsedTimer started) {
    // Fetched here on the GUI thread, since the worker must not read the map.
    media::AssetPtr asset = avAsset(id);
    QPointer<MediaLibrary> self(this);
    runOnWorker([self, asset, id, fileName, started]() {
        std::optional<QImage> thumb = library::generateThumbnail(asset);
        postToGui([self, thumb, id, fileName, started]() {
            if (!self) return;
            // A thumbnail for an item removed in the meantime is dropped, so no entry is left
            // under an id that is not listed.
            if (thumb && self->asset(id)) {
                self->m_thumbnails[id] = *thumb;
                self->notifyAssets();
            }
            qCInfo(lcCompositing).noquote() << QStringLiteral("Korrin: import metadata for ") + logText(fileName) + QStringLiteral(" in ") +
                                     QString::number(started.elapsed()) + QStringLiteral("ms");
        });
    });
}

void MediaLibrary::scheduleWaveform(const QUuid& id, const QString& path) {
    // rehydrate erases the peaks of the ids it restores, so this test does not hold on to those of
    // an earlier file.
    if (m_waveforms.count(id)) return;
    QPointer<MediaLibrary> self(this);
    runOnWorker([self, id, path]() {
        std::vector<float> wf = library::computeWaveform(path, kWaveformBuckets);
        postToGui([self, id, wf = std::move(wf)]() mutable {
            // An empty result is not stored and sends no signal, so waveform() goes on returning
            // an empty vector for that item.
            if (!self || wf.empty() || !self->asset(id)) return;
            self->m_waveforms[id] = std::move(wf);
            emit self->waveformsChanged();
        });
    });
}

// ---------------------------------------------------------------------------
// Shapes, removal

void MediaLibrary::createShapeAsset(ShapePreset preset, QObject* context, ImportCallback done) {
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    std::optional<QByteArray> png = ShapeRenderer::pngData(preset, 512);
    if (!png) {
        deliver(ctx, hadContext, done, ImportResult{std::nullopt, QStringLiteral("The shape could not be drawn")});
        return;
    }
    QString error;
    const QString path = writeShapePicture(preset, *png, &error);
    if (path.isEmpty()) {
        qCWarning(lcCompositing).noquote() << QStringLiteral("Korrin: shape PNG write failed: ") + error;
        deliver(ctx, hadContext, done, ImportResult{std::nullopt, QStringLiteral("Shape PNG write failed: ") + error});
        return;
    }
    // The item is named whether or not the caller is still there to hear it.
    QPointer<MediaLibrary> self(this);
    // The null context makes the import call back even when the caller is gone, so the renaming
    // happens regardless. The caller's own context is applied by deliver inside the callback.
    importFile(path, 30.0, nullptr, [self, preset, ctx, hadContext, done](const ImportResult& r) {
        if (!r.ok() || !self) {
            deliver(ctx, hadContext, done, r);
            return;
        }
        MediaAsset named = *r.asset;
        named.name = displayName(preset);
        // The list first shows the item under its file name; this replaces it with the display
        // name and signals again.
        if (MediaAsset* entry = self->findAsset(named.id)) {
            entry->name = named.name;
            self->notifyAssets();
        }
        deliver(ctx, hadContext, done, ImportResult{named, QString()});
    });
}

void MediaLibrary::removeAsset(const QUuid& id) {
    const auto before = m_assets.size();
    std::erase_if(m_assets, [&](const MediaAsset& a) { return a.id == id; });
    if (m_assets.size() != before) notifyAssets();
    m_avAssets.erase(id);
    m_thumbnails.erase(id);
    // erase returns how many entries went, so the signal is sent only if there were peaks to
    // remove.
    if (m_waveforms.erase(id)) emit waveformsChanged();
    m_ciImages.erase(id);
}

// ---------------------------------------------------------------------------
// Project open

void MediaLibrary::rehydrate(std::vector<MediaAsset> assets, QObject* context, std::function<void()> done) {
    // Nothing decoded from an earlier file of a restored id may survive: a
    // file that has vanished since must not keep showing its old picture.
    bool waveformsTouched = false;
    for (const MediaAsset& a : assets) {
        m_avAssets.erase(a.id);
        m_thumbnails.erase(a.id);
        m_ciImages.erase(a.id);
        waveformsTouched |= m_waveforms.erase(a.id) > 0;
    }
    if (waveformsTouched) emit waveformsChanged();
    m_assets = assets;
    notifyAssets();
    // The walk uses its own copy of the list, because m_assets may be edited or replaced between
    // steps and the index would then point at the wrong item.
    auto items = std::make_shared<std::vector<MediaAsset>>(std::move(assets));
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    rehydrateStep(items, 0, context, [ctx, hadContext, done]() { deliver(ctx, hadContext, done); });
}

// Restores one item, then calls itself for the next from the GUI closure, so one thumbnail or
// still is decoded at a time per restore. Items without a URL are skipped, and reaching the end
// calls `done`.
void MediaLibrary::rehydrateStep(std::shared_ptr<std::vector<MediaAsset>> items, size_t index, QObject* context,
                                 std::function<void()> done) {
    while (index < items->size() && !(*items)[index].url) ++index;
    if (index >= items->size()) {
        if (done) done();
        return;
    }
    const MediaAsset item = (*items)[index];
    const QString path = item.url->toLocalFile();
    QPointer<MediaLibrary> self(this);
    auto next = [self, items, index, context, done]() {
        if (!self) {
            // With the library destroyed the walk ends early but still reports, so a caller
            // waiting on `done` is not left hanging.
            if (done) done();
            return;
        }
        self->rehydrateStep(items, index + 1, context, done);
    };
    // An item removed (or replaced by another open) while earlier items were
    // restored is not restored any more, and gets nothing cached back.
    if (!asset(item.id)) return next();

    if (item.kind == MediaAsset::Kind::image) {
        runOnWorker([self, item, path, next]() {
            library::DecodedStill still = library::decodeStill(path);
            postToGui([self, item, still, next]() {
                if (!self || !self->asset(item.id)) return next();
                if (!still.image.isNull()) {
                    // Because items are restored in order, a later item of the same file finds the
                    // still an earlier one stored and shares it.
                    const QImage shared = self->sharedStill(item.id, still.image);
                    self->m_thumbnails[item.id] = shared;
                    self->m_ciImages[item.id] = shared;
                } else {
                    self->m_thumbnails.erase(item.id);
                }
                next();
            });
        });
        return;
    }
    media::AssetPtr asset = media::Asset::open(path);
    m_avAssets[item.id] = asset;
    runOnWorker([self, item, path, asset, next]() {
        std::optional<QImage> thumb = library::generateThumbnail(asset);
        postToGui([self, item, path, thumb, next]() {
            if (!self || !self->asset(item.id)) return next();
            if (thumb) self->m_thumbnails[item.id] = *thumb;
            else self->m_thumbnails.erase(item.id);
            // Not waited for: the walk moves on at once, so peaks can arrive after `done` has run.
            self->scheduleWaveform(item.id, path);
            next();
        });
    });
}

// ---------------------------------------------------------------------------
// Placeholder movie

QString MediaLibrary::placeholderPath() {
    return QDir(privateCacheDir()).filePath(QStringLiteral("korrin-image-placeholder.mp4"));
}

void MediaLibrary::ensurePlaceholderVideo(QObject* context, std::function<void(media::AssetPtr)> done) {
    QPointer<QObject> ctx(context);
    const bool hadContext = context != nullptr;
    auto callback = [ctx, hadContext, done](media::AssetPtr a) { deliver(ctx, hadContext, done, a); };
    if (m_placeholderVideo) {
        // With the movie already at hand the callback runs before this function returns; otherwise
        // it runs later from the event loop.
        callback(m_placeholderVideo);
        return;
    }
    m_placeholderWaiters.push_back(callback);
    // A job is already under way and will serve the waiter just added, so two workers never write
    // the same file for this library.
    if (m_placeholderPending) return;
    m_placeholderPending = true;
    const QString path = placeholderPath();
    QPointer<MediaLibrary> self(this);
    runOnWorker([self, path]() {
        // With an empty cache folder the path would be relative to the working directory, so
        // nothing is written and the attempt counts as failed.
        const bool ok = !privateCacheDir().isEmpty() && library::preparePlaceholder(path);
        media::AssetPtr asset;
        if (ok) {
            asset = media::Asset::open(path);
            (void)asset->load();  // probe here, not on the GUI thread
        }
        postToGui([self, asset]() {
            if (!self) return;
            // Cleared before the waiters run, so one that asks again after a failure starts a new
            // attempt instead of queueing behind a finished one.
            self->m_placeholderPending = false;
            if (asset) self->m_placeholderVideo = asset;
            else qCWarning(lcCompositing).noquote() << QStringLiteral("Korrin: placeholder video generation failed");
            // Moved out first because a waiter may call ensurePlaceholderVideo and append to the
            // member, which would invalidate the loop's iterators.
            auto waiters = std::move(self->m_placeholderWaiters);
            self->m_placeholderWaiters.clear();
            // After a failure `asset` is null and the waiters are called all the same, so they
            // must handle a null movie.
            for (auto& w : waiters) w(asset);
        });
    });
}

}  // namespace morvane
