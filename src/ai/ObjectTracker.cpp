/*
 * Follows a region through a stretch of video and returns canvas keyframes by clip frame number.
 * track() clips the start region, opens the media and runs a FramePump, whose threads decode
 * frames and, in face mode, detect faces ahead of time. runWithFaces() takes those frames strictly
 * in order and updates the box from a nearby face or from the region tracker. Boxes stay
 * normalised to the picture (0 to 1) until toCanvas() converts them for a keyframe. After the loop
 * the pump must be stopped before its end state is read.
 */
#include "ai/ObjectTracker.h"

#include "platform/media/Asset.h"
#include "platform/media/Readers.h"
#include "platform/vision/Tracking.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace morvane {

ObjectTracker::TrackError::TrackError(Kind kind, const QString& text)
    : std::runtime_error(text.toStdString()), kind_(kind)
{
}

ObjectTracker::TrackError ObjectTracker::TrackError::failed(const QString& text)
{
    return TrackError(trackingFailed, QStringLiteral("tracking failed: ") + text);
}

ObjectTracker::TrackError ObjectTracker::TrackError::noVideo()
{
    return TrackError(noVideoTrack, QStringLiteral("the media has no video track"));
}

ObjectTracker::TrackError ObjectTracker::TrackError::outside()
{
    return TrackError(regionOutsideVideo, QStringLiteral("the censor region sits outside the video frame"));
}

namespace {

// The picture as shown on the canvas, in canvas pixels: dW and dH are its size, oX and oY its top
// left corner.
struct Fit {
    double dW, dH, oX, oY;
};

// Fits the whole video into the canvas and centres it. A 1920x1080 video on a 1080x1920 canvas
// gets s = min(0.5625, 1.78) = 0.5625, so it is 1080 x 607.5 at offset (0, 656.25). The video
// sizes are divisors and must not be zero.
Fit fitOf(const ObjectTracker::Config& c)
{
    const double s = std::min(c.renderWidth / c.videoWidth, c.renderHeight / c.videoHeight);
    const double dW = c.videoWidth * s, dH = c.videoHeight * s;
    return {dW, dH, (c.renderWidth - dW) / 2, (c.renderHeight - dH) / 2};
}

}  // namespace

// startX and startY give the region's centre relative to the canvas centre; the result is a box by
// its top left corner, as fractions of the picture. In the 1080x1920 example, a centred 270 x
// 121.5 region gives x = (540 - 135) / 1080 = 0.375, y = (960 - 60.75 - 656.25) / 607.5 = 0.4,
// width 0.25 and height 0.2. A region over the bars yields values outside 0 to 1.
QRectF ObjectTracker::startBox(const Config& c)
{
    const Fit f = fitOf(c);
    return QRectF((c.renderWidth / 2 + c.startX - c.regionWidth / 2 - f.oX) / f.dW,
                  (c.renderHeight / 2 + c.startY - c.regionHeight / 2 - f.oY) / f.dH, c.regionWidth / f.dW,
                  c.regionHeight / f.dH);
}

// The inverse of startBox(): centre x and y relative to the canvas centre, then width and height.
// The box (0.375, 0.4, 0.25, 0.2) comes back as (0, 0, 270, 121.5).
std::array<double, 4> ObjectTracker::toCanvas(const QRectF& box, const Config& c)
{
    const Fit f = fitOf(c);
    return {f.oX + box.center().x() * f.dW - c.renderWidth / 2, f.oY + box.center().y() * f.dH - c.renderHeight / 2,
            box.width() * f.dW, box.height() * f.dH};
}

// Turns a source time into a clip frame. With 30 fps, speed 2, sourceStartSec 10 and offset 5, t =
// 12 gives 5 + 2 * 30 / 2 = 35. The floor of 0.1 keeps the speed from dividing by zero. At high
// speeds several source frames share a key, and the last one stored wins.
int64_t ObjectTracker::keyFor(double t, const Config& c)
{
    return c.localFrameOffset + int64_t(std::round((t - c.sourceStartSec) * c.fps / std::max(c.speed, 0.1)));
}

// Moves each side 55 % of the way to the new box, which damps jitter at the price of some lag:
// from 0.40 to 0.50 gives 0.455.
QRectF ObjectTracker::blend(const QRectF& o, const QRectF& n)
{
    auto mix = [](double a, double b) { return a + (b - a) * 0.55; };
    return QRectF(mix(o.x(), n.x()), mix(o.y(), n.y()), mix(o.width(), n.width()), mix(o.height(), n.height()));
}

// Picks the face closest to the current box within a search radius, or none.
std::optional<QRectF> ObjectTracker::nearestFace(const std::vector<QRectF>& faces, const QRectF& current, int missed)
{
    if (faces.empty())
        return std::nullopt;
    // The radius grows with each miss, as the target may have moved on, and stops growing at ten.
    // A box 0.1 wide starts at max(0.16, 0.28) = 0.28; after 5 misses that is 3 * 0.28 = 0.84.
    const double r = (1 + 0.4 * std::min(missed, 10)) * std::max(1.6 * current.width(), 0.28);
    std::optional<QRectF> best;
    double bestDistance = 0;
    for (const QRectF& b : faces) {
        // The detected face is enlarged to cover the whole head and shifted by 0.12 of its height.
        // A face 0.2 high becomes 0.35 high with its centre moved by 0.024. Distances are measured
        // from this enlarged box, which is also what gets returned.
        const double w = 1.5 * b.width(), h = 1.75 * b.height();
        const QRectF padded(b.center().x() - w / 2, b.center().y() - h / 2 + 0.12 * b.height(), w, h);
        const double d = std::hypot(padded.center().x() - current.center().x(), padded.center().y() - current.center().y());
        if (d < r && (!best || d < bestDistance)) {
            best = padded;
            bestDistance = d;
        }
    }
    return best;
}

ObjectTracker::Keyframes ObjectTracker::run(const Config& config, const QRectF& start,
                                            const std::function<bool(double&, QImage&)>& frames, const Options& options)
{
    return runWithFaces(config, start, [&](double& t, QImage& image, std::optional<std::vector<QRectF>>& faces) {
        // Unset means nobody has looked for faces yet, so in face mode the loop runs its own
        // detector on the frame.
        faces.reset();
        return frames(t, image);
    }, options);
}

ObjectTracker::Keyframes ObjectTracker::runWithFaces(const Config& config, const QRectF& start,
                                                     const FramesWithFaces& frames, const Options& options)
{
    Keyframes keys;
    std::optional<QRectF> current;
    // Keyframes hold the smoothed box, while the seed below keeps the raw one, so smoothing never
    // feeds back into the tracker. With current unset the new box is taken as it is.
    auto store = [&](const QRectF& n, double t) {
        current = current ? blend(*current, n) : n;
        keys[keyFor(t, config)] = toCanvas(*current, config);
    };
    // Guarantees a key at the start of the range even if no frame can be read.
    store(start, config.sourceStartSec);

    std::unique_ptr<vision::RegionTracker> tracker =
        options.makeTracker ? options.makeTracker() : vision::makeRegionTracker(vision::TrackerKind::KCF);
    std::unique_ptr<vision::FaceDetector> faces;
    if (config.preferFaces)
        faces = options.makeFaceDetector ? options.makeFaceDetector() : vision::makeCascadeFaceDetector();

    // The seed is where the next tracking step starts from: a box in the
    // frame it was seen in. The tracker is (re)started on it lazily.
    QRectF seed = start;
    QImage seedFrame;          // null: the seed belongs to the next frame read
    bool trackerOnSeed = false;
    // Failed steps since a face was last accepted; a successful tracking step does not clear it.
    // It widens the search in nearestFace().
    int missed = 0;

    // One tracking step from the seed into `frame`: box and confidence.
    auto trackStep = [&](const QImage& frame) -> std::optional<vision::TrackResult> {
        if (!tracker)
            return std::nullopt;
        if (!trackerOnSeed) {
            if (seedFrame.isNull()) {
                // The start region is given in this very frame.
                if (!tracker->start(frame, seed))
                    return std::nullopt;
                trackerOnSeed = true;
                return vision::TrackResult{seed, 1.0f};
            }
            // The tracker learns the region in the frame where it was seen, then looks for it in
            // the current one through update() below.
            if (!tracker->start(seedFrame, seed))
                return std::nullopt;
            trackerOnSeed = true;
        }
        return tracker->update(frame);
    };

    double t = 0;
    QImage frame;
    std::optional<std::vector<QRectF>> detected;
    while (frames(t, frame, detected)) {
        if (frame.isNull())
            continue;
        if (!config.preferFaces) {
            const std::optional<vision::TrackResult> r = trackStep(frame);
            // Written as a negated comparison so that a NaN confidence also counts as lost.
            if (!r || !(r->confidence > 0.2f))
                break;  // lost; not looked for again
            store(r->box, t);
            seed = r->box;
            seedFrame = frame;
            continue;
        }
        // Faces found by the pump are used even when the list is empty; only an unset value makes
        // the loop detect here.
        const std::vector<QRectF> found = detected ? *detected : faces ? faces->detect(frame) : std::vector<QRectF>{};
        if (!found.empty()) {
            if (const std::optional<QRectF> face = nearestFace(found, current.value_or(start), missed)) {
                // After a longer gap the old box says little about the new place, and blending
                // would drag the region across the picture.
                if (missed > 3)
                    current.reset();  // taken where it is, not blended with the old box
                seed = *face;
                seedFrame = frame;
                // The tracker still models the old region, so the next tracking step has to
                // restart it on this face.
                trackerOnSeed = false;
                store(*face, t);
                missed = 0;
                continue;
            }
        }
        // No face close enough, for instance because the head is turned away: the region tracker
        // bridges the gap from the last good box.
        const std::optional<vision::TrackResult> r = trackStep(frame);
        if (r && r->confidence > 0.25f) {
            store(r->box, t);
            seed = r->box;
            seedFrame = frame;
        } else {
            // No key is stored for this frame, but the loop goes on, as a face may show up again
            // later.
            ++missed;
            trackerOnSeed = false;  // the next step starts from the kept seed again
        }
    }
    return keys;
}

namespace {

int faceWorkers(const ObjectTracker::Options&)
{
    // hardware_concurrency() may return 0 when the number is unknown; the clamp still gives one
    // worker.
    return int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

// Decodes the range on its own thread and, in face mode, finds the faces of
// each frame on a pool ahead of the in-order tracking steps (detection does
// not depend on the track, so its results are the same in any order).
class FramePump {
public:
    // The look-ahead limits memory: 8 detectors allow 28 buffered frames, none allows 7. Each
    // worker owns its own detector, so no detector is shared between threads. The threads hold
    // this pointer, so the pump must stay where it was built.
    FramePump(const media::AssetPtr& asset, const media::TimeRange& range, const media::VideoFrameReaderOptions& options,
              int detectors, const ObjectTracker::Options& trackerOptions)
        : maxAhead_(size_t(std::max(detectors, 1)) * 3 + 4), detect_(detectors > 0)
    {
        decoder_ = std::thread([this, asset, range, options] { decode(asset, range, options); });
        for (int i = 0; i < detectors; ++i) {
            std::unique_ptr<vision::FaceDetector> d = trackerOptions.makeFaceDetector ? trackerOptions.makeFaceDetector()
                                                                                     : vision::makeCascadeFaceDetector();
            workers_.emplace_back([this, d = std::move(d)]() mutable { work(d.get()); });
        }
    }
    // Also covers an exception from the tracking loop: destroying a thread that is still joinable
    // would end the program.
    ~FramePump() { stop(); }

    // Hands out frames by index, in decoding order, even if a later frame's faces are ready first.
    // Blocks until the next frame is complete; false means none is left.
    bool next(double& t, QImage& image, std::optional<std::vector<QRectF>>& faces)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            auto it = frames_.find(consumed_);
            // In face mode a decoded frame is not ready until its faces are in. The second half
            // ends the wait once decoding is over and everything has been taken.
            return (it != frames_.end() && (!detect_ || it->second.detected)) || (done_ && consumed_ >= produced_);
        });
        auto it = frames_.find(consumed_);
        if (it == frames_.end())
            return false;
        t = it->second.t;
        image = std::move(it->second.image);
        if (detect_)
            faces = std::move(it->second.faces);
        else
            faces.reset();
        frames_.erase(it);
        ++consumed_;
        lock.unlock();
        // Taking a frame makes room in the buffer, which the decoder may be waiting for.
        changed_.notify_all();
        return true;
    }

    // May be called twice, as track() and the destructor do: joined threads are skipped. The flag
    // is set under the mutex so that a thread about to wait cannot miss the wake-up.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            abort_ = true;
        }
        changed_.notify_all();
        if (decoder_.joinable())
            decoder_.join();
        for (std::thread& w : workers_)
            if (w.joinable())
                w.join();
    }

    // True when the reader ran out of frames or failed, false when stop() cut it short. This and
    // the two getters below are final only after stop() has joined the decoder.
    bool ended() const
    {
        std::lock_guard lock(mutex_);
        return readerEnded_;
    }
    double lastEnd(double atLeast) const
    {
        std::lock_guard lock(mutex_);
        return std::max(atLeast, lastEnd_);
    }
    QString failure() const
    {
        std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    struct Frame {
        double t = 0;
        QImage image;
        std::vector<QRectF> faces;
        bool detected = false;
    };

    void decode(const media::AssetPtr& asset, const media::TimeRange& range, const media::VideoFrameReaderOptions& options)
    {
        media::VideoFrameReader reader(asset, range, options);
        bool ended = false;
        while (true) {
            {
                std::unique_lock lock(mutex_);
                // Holds the decoder back while the buffer is full; without this, whole videos
                // would pile up in memory when tracking is slower than decoding.
                changed_.wait(lock, [&] { return abort_ || produced_ - consumed_ < maxAhead_; });
                if (abort_)
                    break;
            }
            // Decoding runs without the lock, so the other threads can go on meanwhile.
            std::optional<media::VideoFrame> f = reader.next();
            if (!f) {
                ended = true;
                break;
            }
            if (f->image.isNull())
                continue;
            const double t = f->presentationTime.seconds();
            // An unknown duration counts as zero, so lastEnd_ then falls on the frame's start.
            const double shown = f->duration.isValid() && f->duration.isNumeric() ? f->duration.seconds() : 0.0;
            std::lock_guard lock(mutex_);
            lastEnd_ = std::max(lastEnd_, t + shown);
            // Null images were skipped before this, so the indices have no gaps and next() can
            // count on finding each one.
            frames_[produced_++] = Frame{t, std::move(f->image), {}, false};
            changed_.notify_all();
        }
        std::lock_guard lock(mutex_);
        readerEnded_ = ended;
        if (reader.status() == media::ReaderStatus::Failed)
            failure_ = reader.error() ? reader.error()->description() : QStringLiteral("reader failed");
        // Set in the same locked section as the results, so whoever sees done_ sees them as well.
        done_ = true;
        changed_.notify_all();
    }

    void work(vision::FaceDetector* detector)
    {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return abort_ || nextToDetect_ < produced_ || done_; });
            // After decoding ends, the workers still finish the frames left in the queue; only an
            // abort drops them.
            if (abort_ || (done_ && nextToDetect_ >= produced_))
                return;
            // The index is claimed under the lock, so no two workers take the same frame. The
            // frame cannot vanish before then, because next() removes only frames already marked
            // as detected.
            const size_t index = nextToDetect_++;
            // A cheap copy: QImage shares its pixels and keeps them alive while the lock is
            // released.
            const QImage image = frames_[index].image;
            lock.unlock();
            // Runs unlocked so that the workers detect in parallel. Without a detector the list is
            // empty, but the frame is still marked, or next() would wait for it forever.
            std::vector<QRectF> faces = detector ? detector->detect(image) : std::vector<QRectF>{};
            lock.lock();
            if (auto it = frames_.find(index); it != frames_.end()) {
                it->second.faces = std::move(faces);
                it->second.detected = true;
            }
            changed_.notify_all();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<size_t, Frame> frames_;
    // Running indices: the buffer holds the frames from consumed_ up to, but not including,
    // produced_, and workers claim nextToDetect_ in between.
    size_t produced_ = 0, consumed_ = 0, nextToDetect_ = 0;
    const size_t maxAhead_;
    const bool detect_;
    bool done_ = false, abort_ = false, readerEnded_ = false;
    double lastEnd_ = 0;
    QString failure_;
    std::thread decoder_;
    std::vector<std::thread> workers_;
};

}  // namespace

ObjectTracker::Keyframes ObjectTracker::track(const Config& config)
{
    return track(config, Options());
}

ObjectTracker::Keyframes ObjectTracker::track(const Config& config, const Options& options)
{
    // Cuts off what lies outside the picture: x = -0.1 with width 0.3 becomes x = 0 with width
    // 0.2. What remains must exceed 0.5 % of the picture on both sides, or there is nothing to
    // follow.
    const QRectF start = startBox(config).intersected(QRectF(0, 0, 1, 1));
    if (start.isEmpty() || start.width() <= 0.005 || start.height() <= 0.005)
        throw TrackError::outside();

    const media::AssetPtr asset = media::Asset::open(config.url);
    const media::Result<media::AssetInfo> info = asset->load();
    if (!info.ok())
        throw TrackError::failed(info.error().description());
    if (!info.value().firstVideoTrack())
        throw TrackError::noVideo();

    // An empty or reversed range still reads a tenth of a second.
    const double length = std::max(config.sourceEndSec - config.sourceStartSec, 0.1);
    media::VideoFrameReaderOptions ro;
    ro.applyRotation = true;  // frames as presented, as the asset's sizes are
    // Boxes are normalised, so frames are analysed at a size that keeps the
    // region about 80 pixels on its shorter side (never enlarged, never
    // below a third): the trackers' cost follows the region, not the frame.
    const QSize presented = info.value().firstVideoTrack()->presentationSize();
    // For a 1920x1080 video and a 0.25 x 0.2 box the shorter side is min(480, 216) = 216 pixels,
    // so the scale is 80 / 216 = 0.37 and frames are read at 711x400.
    const double regionPixels = std::min(start.width() * presented.width(), start.height() * presented.height());
    const double scale = std::clamp(80.0 / std::max(regionPixels, 1.0), 1.0 / 3.0, 1.0);
    if (scale < 1.0)
        ro.maximumSize = QSize(int(std::lround(presented.width() * scale)), int(std::lround(presented.height() * scale)));

    FramePump pump(asset,
                   media::TimeRange(media::MediaTime::fromSeconds(config.sourceStartSec, 600),
                                    media::MediaTime::fromSeconds(length, 600)),
                   ro, config.preferFaces ? faceWorkers(options) : 0, options);
    Keyframes keys = runWithFaces(config, start, [&](double& t, QImage& image, std::optional<std::vector<QRectF>>& faces) {
        // The stop token is checked before each frame; a stop ends the loop like the end of the
        // video, and the keys so far are returned.
        return !options.stop.stop_requested() && pump.next(t, image, faces);
    }, options);
    // Tracking may have ended early with the decoder still running; joining it first makes the
    // values read next final.
    pump.stop();
    const bool ended = pump.ended();
    const double lastEnd = pump.lastEnd(config.sourceStartSec);
    if (!pump.failure().isEmpty())
        throw TrackError::failed(pump.failure());
    // Data that stops well before the track's declared end is a cut-off
    // file, not the end of the range.
    double expectedEnd = config.sourceStartSec + length;
    const media::TimeRange tr = info.value().firstVideoTrack()->timeRange;
    // The range may reach past the video, so the track's own end limits what can be expected.
    if (tr.isValid() && tr.duration.isNumeric())
        expectedEnd = std::min(expectedEnd, tr.end().seconds());
    // Checked only if the reader reached its end, not if tracking stopped first. The tolerance is
    // 2 % of the range but at least 0.5 s: for 0 to 60 s it is 1.2 s, so data ending at 58.5 s
    // fails and data ending at 59 s passes.
    if (ended && lastEnd < expectedEnd - std::max(0.5, 0.02 * (expectedEnd - config.sourceStartSec)))
        throw TrackError::failed(QStringLiteral("the file ends at %1 s, before its video does (%2 s)")
                                     .arg(lastEnd, 0, 'f', 1)
                                     .arg(expectedEnd, 0, 'f', 1));
    return keys;
}

}  // namespace morvane
