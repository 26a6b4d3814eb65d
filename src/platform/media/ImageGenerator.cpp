/*
 * Produces still images at requested times, either by rendering a composition or by decoding an
 * asset's first video track. Blocking and asynchronous requests both end in copyImage, where a
 * mutex lets one grab run at a time per generator. Asynchronous work holds the shared Impl rather
 * than the generator, so it can outlive it. A generation counter in that Impl is what stops such
 * work and drops results already queued.
 */
#include "platform/media/ImageGenerator.h"

#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/FrameSource.h"
#include "platform/media/detail/Workers.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <algorithm>

#include <atomic>

namespace morvane::media {

using namespace detail;

// Shared by the generator and its running workers. A non-null composition selects composition
// mode; otherwise the asset is used.
struct ImageGenerator::Impl {
    AssetPtr asset;
    std::shared_ptr<const Composition> composition;
    std::shared_ptr<const VideoComposition> videoComposition;
    std::unique_ptr<FrameSource> source;  // composition mode, made on first use
    std::mutex mutex;                     // one grab at a time per generator
    // Atomic and outside the mutex, so cancelling doesn't wait for a grab in progress.
    std::atomic<int> generation{0};
};

ImageGenerator::ImageGenerator(AssetPtr asset) : d(std::make_shared<Impl>()) { d->asset = std::move(asset); }

ImageGenerator::ImageGenerator(std::shared_ptr<const Composition> composition,
                               std::shared_ptr<const VideoComposition> videoComposition)
    : d(std::make_shared<Impl>()) {
    d->composition = std::move(composition);
    d->videoComposition = std::move(videoComposition);
}

// Doesn't wait for workers: each holds its own reference to Impl and stops at its next generation
// check.
ImageGenerator::~ImageGenerator() { cancelAllGeneration(); }

namespace {

// Frame threads of the decoders opened for grabs. A grab decodes one run
// from a keyframe; past eight threads it costs more CPU and memory (every
// thread holds pictures) without coming back sooner, least of all on a
// machine that is busy with an export.
int grabDecoderThreads() { return std::clamp(QThread::idealThreadCount(), 1, 8); }

// The tighter bound sets the scale: 1080x1920 into 320x180 gives min(0.296, 0.094), hence 101x180.
// A null image returns before its width or height is used as a divisor.
QImage fitInside(const QImage& im, QSize maxSize) {
    if (im.isNull() || (maxSize.width() <= 0 && maxSize.height() <= 0)) return im;
    double s = 1.0;
    if (maxSize.width() > 0) s = std::min(s, double(maxSize.width()) / im.width());
    if (maxSize.height() > 0) s = std::min(s, double(maxSize.height()) / im.height());
    if (s >= 1.0) return im;
    // At least one pixel each way, since a thin strip such as 4000x2 fitted to width 320 would
    // round to height 0.
    const QSize sz(std::max(1, int(std::lround(im.width() * s))), std::max(1, int(std::lround(im.height() * s))));
    return im.scaled(sz, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

Result<GeneratedImage> ImageGenerator::copyImage(const MediaTime& requestedTime) {
    if (!requestedTime.isNumeric())
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Invalid time %1").arg(requestedTime.debugString()));
    // Held to the end of the grab, since it also guards the lazily made source that workers share.
    std::lock_guard lock(d->mutex);
    // Negative times are answered as time zero.
    MediaTime t = maxTime(requestedTime, MediaTime::zero());

    if (d->composition) {
        const MediaTime dur = d->composition->duration();
        // The end is exclusive: in a 10 s composition, a request for exactly 10 s is refused.
        if (dur <= MediaTime::zero() || t >= dur)
            return MediaError::make(MediaError::NoFrame,
                                    QStringLiteral("Cannot render a frame at %1 s: the composition is %2 s long")
                                        .arg(t.seconds())
                                        .arg(dur.seconds()));
        if (!d->source) d->source = std::make_unique<FrameSource>(d->composition, d->videoComposition);
        RenderResult r = d->source->render(t);
        if (!r.ok()) return *r.error;
        return GeneratedImage{fitInside(r.image, maximumSize), t};
    }

    if (!d->asset) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset"));
    auto info = d->asset->load();
    if (!info) return info.error();
    const AssetTrack* vt = info->firstVideoTrack();
    if (!vt)
        return MediaError::make(MediaError::NoSuchTrack,
                                QStringLiteral("%1 has no video track").arg(QFileInfo(d->asset->path()).fileName()));
    auto lease = DecoderCache::instance().acquire(d->asset->path(), vt->trackID, t, grabDecoderThreads());
    if (!lease) return lease.error();
    // A bare pointer into the lease, which must stay in scope until the frame has been converted
    // below.
    VideoDecoder* dec = lease.value().get();
    MediaTime want = t;
    // With room before the requested time, the preceding keyframe is enough.
    if (!(requestedTimeToleranceBefore == MediaTime::zero() && requestedTimeToleranceAfter == MediaTime::zero())) {
        const MediaTime kf = dec->keyframeTimeBefore(t);
        // For 5.2 s with a keyframe at 4 s, an infinite tolerance takes the keyframe; a tolerance
        // of 1 s keeps 5.2 s, as the gap is 1.2 s.
        if (kf.isNumeric() && t - kf <= requestedTimeToleranceBefore) want = kf;
    }
    auto f = dec->frameAt(want, VideoDecoder::Access::random);
    if (!f) return f.error();
    if (requestedTimeToleranceBefore == MediaTime::zero() && requestedTimeToleranceAfter == MediaTime::zero()) {
        // Exact: nothing shows past the end of the movie.
        if (info->duration > MediaTime::zero() && t >= info->duration)
            return MediaError::make(MediaError::NoFrame, QStringLiteral("No frame at %1 s: %2 is %3 s long")
                                                             .arg(t.seconds())
                                                             .arg(QFileInfo(d->asset->path()).fileName())
                                                             .arg(info->duration.seconds()));
    }
    QImage im = dec->imageFor(f.value(), appliesPreferredTrackTransform, maximumSize);
    if (im.isNull()) return MediaError::make(MediaError::DecodeFailed, QStringLiteral("Cannot convert the frame"));
    // The decoded frame's own time, which may differ from the requested one.
    return GeneratedImage{im, f->time};
}

void ImageGenerator::generateAsync(std::vector<MediaTime> times, QObject* context, Handler handler) {
    auto impl = d;
    // Batches started without a cancel between them share this number, so a new batch doesn't stop
    // an earlier one.
    const int gen = impl->generation.load();
    // The settings are captured now; a generator copy serves the worker.
    auto settings = std::make_tuple(appliesPreferredTrackTransform, maximumSize, requestedTimeToleranceBefore,
                                    requestedTimeToleranceAfter);
    QPointer<QObject> ctx(context);
    auto h = std::make_shared<Handler>(std::move(handler));
    runOnWorker([impl, gen, times = std::move(times), ctx, h, settings]() {
        ImageGenerator worker(nullptr);
        // Replaces the Impl just constructed, so copyImage uses the owner's source and mutex.
        worker.d = impl;
        std::tie(worker.appliesPreferredTrackTransform, worker.maximumSize, worker.requestedTimeToleranceBefore,
                 worker.requestedTimeToleranceAfter) = settings;
        for (const MediaTime& t : times) {
            // Checked between times only; a grab already under way runs to its end.
            if (impl->generation.load() != gen || !ctx) break;
            auto r = std::make_shared<Result<GeneratedImage>>(worker.copyImage(t));
            QMetaObject::invokeMethod(
                ctx.data(),
                [impl, gen, ctx, h, t, r]() {
                    // Checked again on the context's thread, because a cancel may arrive while the
                    // call waits in the event queue.
                    if (ctx && impl->generation.load() == gen) (*h)(t, *r);
                },
                Qt::QueuedConnection);
        }
        // Otherwise the worker's destructor would advance the shared generation and drop this
        // batch's handlers still queued.
        worker.d.reset();  // leave the shared state to its owner
    });
}

void ImageGenerator::cancelAllGeneration() {
    // Null only in a worker that has let go of the shared state.
    if (d) d->generation.fetch_add(1);
}

}  // namespace morvane::media
