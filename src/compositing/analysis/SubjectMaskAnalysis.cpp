/*
 * Turns a range of timeline frames into subject masks in two passes, a sampled one and one that
 * fills gaps where masks changed, then hands the streams that got masks to smoothing and caching.
 * The algorithms come from a MaskFunctions object and the pictures from a FrameWorker; this code
 * decides which frames are analysed, in what order, and what state passes between them. run()
 * settles the functions and queues the job, runWith() checks it and opens the footage, and
 * runSync() does the work, blocking its thread while the vision pool analyses a batch.
 */
#include "compositing/analysis/SubjectMaskAnalysis.h"
#include "compositing/CompositingLog.h"

#include "compositing/compositor/AnalysisMaskFunctions.h"
#include "platform/media/ImageGenerator.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace morvane::SubjectMaskAnalyzer {

namespace {

// The pool is created on first use and never deleted, so no static destructor waits for a running
// job at exit.
QThreadPool& analyzePool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("morvane.analyze"));
        p->setMaxThreadCount(1);  // one job at a time
        return p;
    }();
    return *pool;
}

// Kept apart from analyzePool(), whose single thread is blocked in runSync() while these items
// run; sharing that pool would leave no free thread to analyse frames side by side.
QThreadPool& visionPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("morvane.analyze.vision"));
        p->setMaxThreadCount(8);  // the largest batch
        return p;
    }();
    return *pool;
}

std::mutex& defaultsMutex() {
    static std::mutex m;
    return m;
}
// Callers must hold defaultsMutex() while they touch the returned reference.
std::shared_ptr<MaskFunctions>& defaultsSlot() {
    static std::shared_ptr<MaskFunctions> f;
    return f;
}

class EngineFrameWorker final : public FrameWorker {
public:
    explicit EngineFrameWorker(const QString& path) : m_generator(media::Asset::open(path)) {
        m_generator.appliesPreferredTrackTransform = true;
        // Zero tolerance on both sides asks for the frame at the requested time itself. With a
        // looser setting a neighbouring frame could come back, and its mask would be stored under
        // the wrong key.
        m_generator.requestedTimeToleranceBefore = media::MediaTime::zero();
        m_generator.requestedTimeToleranceAfter = media::MediaTime::zero();
        m_generator.maximumSize = QSize(768, 768);
    }
    std::optional<QImage> decode(double seconds) override {
        // The vision threads of a batch share this one generator, so decodes queue here while the
        // rest of the analysis runs in parallel.
        std::lock_guard lock(m_decodeLock);
        auto r = m_generator.copyImage(media::MediaTime::fromSeconds(seconds, 600));
        if (!r || r->image.isNull()) return std::nullopt;
        return r->image;
    }

private:
    media::ImageGenerator m_generator;
    std::mutex m_decodeLock;
};

std::shared_ptr<MaskFunctions> installedMaskFunctions() {
    installCompositorMaskFunctions();  // the frame compositor's, unless others were installed
    return defaultMaskFunctions();
}

// QSize(0, 0) is what every stream starts with in runSync(), so it means that no mask was stored.
bool hasArea(const QSize& s) { return !(s.width() == 0 && s.height() == 0); }

}  // namespace

std::shared_ptr<FrameWorker> makeFrameWorker(const QString& path) { return std::make_shared<EngineFrameWorker>(path); }

void setDefaultMaskFunctions(std::shared_ptr<MaskFunctions> functions) {
    std::lock_guard lock(defaultsMutex());
    defaultsSlot() = std::move(functions);
}

// Returns a shared owner, so a job that already fetched the functions keeps them alive when the
// defaults are replaced.
std::shared_ptr<MaskFunctions> defaultMaskFunctions() {
    std::lock_guard lock(defaultsMutex());
    return defaultsSlot();
}

// The batch never exceeds 8, the thread count of visionPool(). For example, 8 cores give 4 workers
// and a batch of 8, while 1 core is raised to 2 workers and a batch of 4. A run of 240 frames
// analyses each one; 241 frames switch to every second one.
RunParameters runParameters(int64_t n, int cores) {
    RunParameters p;
    p.workers = std::clamp(cores / 2, 2, 4);
    p.batch = 2 * p.workers;
    if (n <= 240) {
        p.stride = 1;
        p.share = 1;
    } else if (n <= 900) {
        p.stride = 2;
        p.share = 0.85;
    } else {
        p.stride = 3;
        p.share = 0.85;
    }
    return p;
}

int runSync(const Job& job, const ProgressFn& progress, MaskFunctions& fns, FrameWorker& worker, int cores) {
    if (job.clipEnd <= job.clipStart) return 0;
    const int64_t n = job.clipEnd - job.clipStart;

    const size_t N = static_cast<size_t>(n);
    std::vector<int64_t> frames(N), keys(N);
    // Maps a timeline frame to a fractional source frame. With videoStart 100, trim 30 and speed
    // 2, frame 110 gives 30 + 10 * 2 = 50, which at 30 fps is decoded at about 1.67 s.
    auto sourceFrame = [&](int64_t f) {
        return double(job.videoTrimStart) + double(f - job.videoStart) * job.videoSpeed;
    };
    for (int64_t i = 0; i < n; ++i) {
        frames[size_t(i)] = job.clipStart + i;
        // Source keys drop the fraction, so slowed footage can give neighbouring frames the same
        // key: at speed 0.5 with no trim, the clip's first two frames map to 0 and 0.5 and both
        // get key 0.
        keys[size_t(i)] = job.regionKeyBySource ? int64_t(std::trunc(sourceFrame(frames[size_t(i)])))
                                                : frames[size_t(i)];
    }

    const size_t R = job.regions.size();
    std::vector<std::optional<QByteArray>> fullMasks(N);
    QSize fullSize(0, 0);
    std::vector<std::vector<std::optional<QByteArray>>> regionMasks(R, std::vector<std::optional<QByteArray>>(N));
    std::vector<QSize> regionSize(R, QSize(0, 0));
    std::vector<ObjectTrackState> trackState(R);

    const RunParameters params = runParameters(n, cores > 0 ? cores : QThread::idealThreadCount());
    const bool needFull = job.fullFramePrefix.has_value();
    const bool needRegions = !job.regions.empty();
    const QSizeF renderSize(job.renderW, job.renderH);

    auto report = [&](double x) {
        if (progress) progress(x);
        AnalyzeProgress::post(x);
    };

    // Analyses the given indices concurrently; answers the segments by index.
    auto analyze = [&](const std::vector<int64_t>& indices) {
        // Ordered by index, so results are consumed in time order whichever thread finishes first;
        // the object tracking below depends on that.
        std::map<int64_t, FrameSeg> results;
        std::mutex resultsLock;
        std::vector<QFuture<void>> group;
        for (int64_t i : indices) {
            const double t = sourceFrame(frames[size_t(i)]) / job.fps;
            // Written as a negated test so that NaN is skipped along with negative times. Such an
            // index simply stays without a mask.
            if (!(t >= 0)) continue;
            group.push_back(QtConcurrent::run(&visionPool(), [&, i, t]() {
                std::optional<FrameSeg> seg =
                    fns.analyzeFrame(worker, t, job.renderW, job.renderH, needFull, needRegions);
                if (seg) {
                    std::lock_guard lock(resultsLock);
                    results.emplace(i, std::move(*seg));
                }
            }));
        }
        // The work items hold references to the locals here and in runSync(), so all of them must
        // finish before this lambda returns.
        for (QFuture<void>& f : group) f.waitForFinished();
        return results;
    };

    // The picker gets the first try and may update `state`; the crop is used only when it finds
    // nothing and a fitted frame exists. If both fail, the slot stays empty. One size is kept per
    // region for its whole stream, taken from the latest stored mask.
    auto storeRegion = [&](size_t r, int64_t i, const FrameSeg& seg, ObjectTrackState& state) {
        std::optional<MaskBytes> mask = fns.pickObjectMask(seg, job.regions[r].region, renderSize, state);
        if (!mask && seg.hasFitted) mask = fns.cropFallbackBytes(seg, job.regions[r].region, renderSize, seg.down);
        if (!mask) return;
        regionMasks[r][size_t(i)] = mask->bytes;
        regionSize[r] = mask->size;
    };
    auto storeFull = [&](int64_t i, const FrameSeg& seg) {
        if (!seg.fullBytes) return;
        fullMasks[size_t(i)] = seg.fullBytes->bytes;
        fullSize = seg.fullBytes->size;
    };

    // First pass: every stride-th frame, batch by batch.
    for (int64_t k = 0; k < n; k += params.batch) {
        // A batch spans timeline indices, not samples: with batch 8 and stride 3 the first one
        // analyses only 0, 3 and 6.
        const int64_t end = std::min<int64_t>(k + params.batch, n);
        std::vector<int64_t> indices;
        for (int64_t i = k; i < end; ++i)
            if (i % params.stride == 0) indices.push_back(i);
        const auto segs = analyze(indices);
        for (const auto& [i, seg] : segs) {  // ascending index order
            storeFull(i, seg);
            for (size_t r = 0; r < R; ++r) storeRegion(r, i, seg, trackState[r]);
        }
        report(params.share * double(end) / double(n));
    }

    // Refinement: fill the skipped frames between samples whose masks changed.
    if (params.stride > 1) {
        auto diff = [&](const std::optional<QByteArray>& a, const std::optional<QByteArray>& b) -> double {
            // A missing mask on either side counts as no change, so it cannot trigger refinement
            // by itself.
            if (!a || !b) return 0;
            return std::max(0.0, double(fns.meanAbsDiff(*a, *b)));
        };
        std::vector<int64_t> refine;
        for (int64_t a = 0;; a += params.stride) {
            const int64_t b = std::min<int64_t>(a + params.stride, n - 1);
            if (a + 1 < b) {
                double c = diff(fullMasks[size_t(a)], fullMasks[size_t(b)]);
                for (size_t r = 0; r < R; ++r)
                    if (regionMasks[r][size_t(a)] && regionMasks[r][size_t(b)])
                        c = std::max(c, diff(regionMasks[r][size_t(a)], regionMasks[r][size_t(b)]));
                // One stream changing by more than 1.5 is enough to refine the gap for all of
                // them. With stride 3, samples 0 and 3 that differ by 2.0 queue frames 1 and 2.
                if (c > 1.5)
                    for (int64_t i = a + 1; i < b; ++i) refine.push_back(i);
            }
            // The loop header has no end condition; this stops it once the gap reaching the last
            // frame has been examined.
            if (a + params.stride >= n - 1) break;
        }

        size_t processed = 0;
        for (size_t k = 0; k < refine.size(); k += size_t(params.batch)) {
            const size_t end = std::min(refine.size(), k + size_t(params.batch));
            const std::vector<int64_t> indices(refine.begin() + long(k), refine.begin() + long(end));
            const auto segs = analyze(indices);
            for (const auto& [i, seg] : segs) {
                storeFull(i, seg);
                for (size_t r = 0; r < R; ++r) {
                    // The first pass has already carried trackState to the end of the clip, so
                    // each refined frame gets a fresh state seeded from a mask close to it in
                    // time.
                    ObjectTrackState state;
                    if (seg.lw > 0 && seg.lh > 0) {
                        const int64_t reach = std::max<int64_t>(n, 2) - 1;
                        // Searches outwards for the nearest stored mask, the earlier frame winning
                        // a tie. Masks refined a moment ago count too: between samples 9 and 12,
                        // frame 11 is seeded from 10 if that was just stored, otherwise from 12.
                        for (int64_t d = 1; d <= reach; ++d) {
                            std::optional<int64_t> j;
                            if (i - d >= 0 && regionMasks[r][size_t(i - d)]) j = i - d;
                            else if (i + d < n && regionMasks[r][size_t(i + d)]) j = i + d;
                            if (!j) continue;
                            state.seed = fns.seedFromBytes(MaskBytes{*regionMasks[r][size_t(*j)], regionSize[r]},
                                                           seg.lw, seg.lh);
                            state.width = seg.lw;
                            state.height = seg.lh;
                            break;
                        }
                    }
                    storeRegion(r, i, seg, state);
                }
            }
            processed = end;
            report(params.share + (1 - params.share) * double(processed) / double(refine.size()));
        }
        // Also completes the progress when no gap needed refining and the loop above never ran.
        report(1.0);
    }

    // Preload into the compositor's cache.
    const QRectF extent(0, 0, job.renderW, job.renderH);
    int total = 0;
    // This stream is keyed by timeline frame even when regionKeyBySource is set; only the region
    // streams use `keys`.
    if (job.fullFramePrefix && hasArea(fullSize))
        total = fns.smoothAndPreload(fullMasks, fullSize, extent, *job.fullFramePrefix, frames);
    for (size_t r = 0; r < R; ++r)
        if (hasArea(regionSize[r]))
            total += fns.smoothAndPreload(regionMasks[r], regionSize[r], extent, job.regions[r].prefix, keys);
    return total;
}

QThreadPool& analyzeQueue() { return analyzePool(); }
QThreadPool& visionQueue() { return visionPool(); }

namespace {

// An empty range or absent functions end the job with 0 before a worker is made, so the footage is
// not opened needlessly.
int runWith(const Job& job, const ProgressFn& progress, const std::shared_ptr<MaskFunctions>& functions,
            std::shared_ptr<FrameWorker> worker) {
    if (job.clipEnd <= job.clipStart) return 0;
    if (!functions) {
        qCWarning(lcCompositing).noquote() << QStringLiteral("Korrin: subject analysis unavailable — no mask analyzer installed");
        return 0;
    }
    if (!worker) worker = makeFrameWorker(job.url.toLocalFile());
    return runSync(job, progress, *functions, *worker);
}

}  // namespace

int runSync(const Job& job, const ProgressFn& progress) {
    return runWith(job, progress, installedMaskFunctions(), nullptr);
}

// Defaults are resolved at the call, so replacing them later does not affect a job still in the
// queue. A missing worker is created inside the job, which keeps opening the file off the caller's
// thread.
QFuture<int> run(Job job, ProgressFn progress, std::shared_ptr<MaskFunctions> functions,
                 std::shared_ptr<FrameWorker> worker) {
    if (!functions) functions = installedMaskFunctions();
    return QtConcurrent::run(&analyzePool(), [job = std::move(job), progress = std::move(progress), functions,
                                              worker]() mutable -> int {
        // The pool has one thread, but a caller waiting on a future that has
        // not started yet runs it on its own thread (Qt's work stealing), so
        // the one-job-at-a-time rule is kept by this lock, not by the pool.
        static std::mutex oneJobAtATime;
        std::lock_guard<std::mutex> hold(oneJobAtATime);
        return runWith(job, progress, functions, std::move(worker));
    });
}

AnalyzeProgress* AnalyzeProgress::instance() {
    static AnalyzeProgress* self = [] {
        auto* p = new AnalyzeProgress;
        // The first caller may be an analysis thread. Moving the object to the application's
        // thread makes the queued call in post() run there; without an application it stays on the
        // thread that created it.
        if (QCoreApplication* app = QCoreApplication::instance()) p->moveToThread(app->thread());
        return p;
    }();
    return self;
}

void AnalyzeProgress::post(double progress) {
    AnalyzeProgress* target = instance();
    QMetaObject::invokeMethod(
        target, [target, progress]() { emit target->morvaneAnalyzeProgress(progress); }, Qt::QueuedConnection);
}

}  // namespace morvane::SubjectMaskAnalyzer
