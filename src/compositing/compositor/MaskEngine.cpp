/*
 * Builds the grey masks that limit a region's effect, and the subject masks behind them.
 * regionMask() draws the region's shape, then keeps it as it is, gates it by brightness or
 * combines it with a segmented subject or object. Segmented results are looked up in a shared
 * cache by key and fingerprint. On a miss during live playback the stream's last mask is returned
 * at once and the new one is computed by a single background worker; otherwise the calling thread
 * computes it. Both routes end in the same compute functions, which update the cache and the
 * per-stream memory that smooths or fades later masks.
 */
#include "compositing/compositor/MaskEngine.h"
#include "compositing/CompositingLog.h"

#include "compositing/compositor/CompositorContext.h"
#include "compositing/compositor/Grading.h"
#include "compositing/compositor/ImageOps.h"
#include "platform/vision/Segmenter.h"

#include <QDebug>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

#include <opencv2/imgproc.hpp>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace morvane::masks {

using ops::Affine;
using ops::Rgba;

// ---------------------------------------------------------------------------
// MaskImage

Image MaskImage::toImage(const RectF& clip) const {
    // Leaving here also keeps the two divisions below from dividing by zero columns or rows.
    if (bytes.empty()) return Image{};
    const double sx = extent.w / bytes.cols, sy = extent.h / bytes.rows;
    // Only the stored pixels the clip's samples reach (two more on every
    // side than the filter needs) are widened to float.
    cv::Rect part(0, 0, bytes.cols, bytes.rows);
    const RectF c = ops::intersect(clip, extent);
    if (!clip.isEmpty() && !c.isEmpty() && sx > 0 && sy > 0) {
        const int x0 = std::max(0, int(std::floor((c.x - extent.x) / sx)) - 2);
        const int x1 = std::min(bytes.cols, int(std::ceil((c.maxX() - extent.x) / sx)) + 2);
        // Rows are stored top down while the extent's y runs upward, so rows are counted from the
        // extent's top edge. With 50 rows over a height of 100 and a clip from y 80 to 100, sy is
        // 2, y0 is 0 and y1 is 10 + 2 = 12.
        const int y0 = std::max(0, int(std::floor((extent.maxY() - c.maxY()) / sy)) - 2);
        const int y1 = std::min(bytes.rows, int(std::ceil((extent.maxY() - c.y) / sy)) + 2);
        if (x1 > x0 && y1 > y0) part = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    }
    // The cut-out part must land where it lay in the whole mask, so its origin is its bottom left
    // corner: the rows left out below it are counted. For rows 0 to 12 of 50 at sy 2 that is (50 -
    // 0 - 12) * 2 = 76, two rows under a clip starting at 80.
    const Affine t = Affine::scaling(sx, sy).then(
        Affine::translation(extent.x + part.x * sx, extent.y + (bytes.rows - part.y - part.height) * sy));
    return ops::transformedGrey8(bytes(part), t, clip);
}

namespace {

// The picture of a stored mask (over `within` only, when given), scaled
// once: while the preview plays, every frame shows the stream's last mask
// until the queue has the next, and a cache hit hands out the same stored
// bytes again. The entries hold their masks, so a buffer's address names its
// bytes while it is remembered. The pictures are shared; their users read
// them or copy before writing.
struct SharedPictures {
    struct Entry {
        MaskImage mask;
        RectF within;
        Image picture;
    };
    std::mutex lock;
    std::list<Entry> recent;  // newest first, a few frames' worth
    static SharedPictures& shared() {
        static SharedPictures* p = new SharedPictures();
        return *p;
    }
};

// Looks for the same buffer, layout, extent and clip, and scales the mask only when none matches.
// The lock is free during the scaling, so threads asking for different masks do not wait for each
// other's work; two that miss on the same mask both scale it and get equal pictures.
Image sharedPictureOf(const MaskImage& m, const RectF& within = {}) {
    using Entry = SharedPictures::Entry;
    std::mutex& lock = SharedPictures::shared().lock;
    std::list<Entry>& recent = SharedPictures::shared().recent;
    constexpr size_t kEntries = 2;
    if (m.bytes.empty()) return Image{};
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->mask.bytes.data == m.bytes.data && it->mask.bytes.size() == m.bytes.size() &&
                it->mask.bytes.step == m.bytes.step && it->mask.extent == m.extent && it->within == within) {
                // splice() relinks the node without copying it, so the entry just used becomes the
                // last one to be dropped.
                recent.splice(recent.begin(), recent, it);
                return recent.front().picture;
            }
    }
    Image picture = m.toImage(within);
    std::lock_guard<std::mutex> g(lock);
    recent.push_front(Entry{m, within, picture});
    while (recent.size() > kEntries) recent.pop_back();
    return picture;
}

}  // namespace

MaskImage MaskImage::fromImage(const Image& mask) {
    MaskImage m;
    m.extent = mask.extent;
    if (mask.empty()) return m;
    const std::vector<uint8_t> b = ops::renderR8(mask, mask.extent);
    m.bytes = cv::Mat(mask.height(), mask.width(), CV_8UC1);
    // A newly allocated Mat has no padding between its rows, which is what lets one copy fill the
    // whole picture.
    std::memcpy(m.bytes.data, b.data(), b.size());
    return m;
}

// Stores the mask on a grid of the given size. The extent stays that of the picture, so the mask
// still covers the same area and only its detail changes; a size without a positive width and
// height leaves the grid alone.
MaskImage MaskImage::fromImage(const Image& mask, cv::Size size) {
    MaskImage m = fromImage(mask);
    if (!m.bytes.empty() && m.bytes.size() != size && size.width > 0 && size.height > 0)
        cv::resize(m.bytes, m.bytes, size, 0, 0, cv::INTER_AREA);
    return m;
}

// ---------------------------------------------------------------------------
// The cache

struct SubjectMaskCache::Impl {
    // Least-recently-used store: `order` holds the entries and `index` finds them by key. The
    // index keeps list iterators, which stay valid when other entries are moved or erased. Both
    // must change together under `lock`, and `bytes` must equal the sum of sizeOf() over the list.
    struct Entry {
        QString key;
        MaskBoxPtr box;
    };
    mutable std::mutex lock;
    mutable std::list<Entry> order;  // most recent first
    std::unordered_map<QString, std::list<Entry>::iterator> index;
    size_t bytes = 0;
    size_t maxCount = kDefaultCountLimit;
    size_t maxBytes = kDefaultByteLimit;

    // The flat 64 makes an entry without a picture count too. The boxes are stored as const, so
    // the size subtracted on removal is the one added on insertion.
    static size_t sizeOf(const MaskBoxPtr& b) { return 64 + (b->image ? b->image->byteSize() : 0); }
    // The caller holds the lock. Entries go from the least recently used end until both limits
    // hold, so a single mask larger than maxBytes is dropped as well, even when it has just been
    // inserted.
    void trim() {
        while (!order.empty() && (order.size() > maxCount || bytes > maxBytes)) {
            bytes -= sizeOf(order.back().box);
            // The key is read from the list node, so the index entry has to go before the node
            // does.
            index.erase(order.back().key);
            order.pop_back();
        }
    }
};

SubjectMaskCache::SubjectMaskCache() : d(std::make_unique<Impl>()) {}

SubjectMaskCache& SubjectMaskCache::shared() {
    static SubjectMaskCache* c = new SubjectMaskCache();
    return *c;
}

// Ignores the fingerprint, and counts as a use even though the method is const: the entry moves to
// the front. The returned pointer keeps the box alive if the entry is evicted later.
MaskBoxPtr SubjectMaskCache::findAny(const QString& key) const {
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->index.find(key);
    if (it == d->index.end()) return nullptr;
    d->order.splice(d->order.begin(), d->order, it->second);
    return it->second->box;
}

// A preloaded mask matches whatever the fingerprint is; a computed one only matches the input it
// was made from. A stale entry stays until insert() replaces it. A non-null result may still hold
// no image, which means that no subject was found, and callers must tell that from a miss.
MaskBoxPtr SubjectMaskCache::find(const QString& key, uint64_t fp) const {
    MaskBoxPtr b = findAny(key);
    if (!b || (!b->preloaded && b->fingerprint != fp)) return nullptr;
    return b;
}

void SubjectMaskCache::insert(const QString& key, MaskBox box) {
    auto ptr = std::make_shared<const MaskBox>(std::move(box));
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->index.find(key);
    if (it != d->index.end()) {
        // The old entry's size is taken off before its node is erased; otherwise replacing a key
        // would make the byte count grow with each insertion.
        d->bytes -= Impl::sizeOf(it->second->box);
        d->order.erase(it->second);
        d->index.erase(it);
    }
    d->order.push_front({key, ptr});
    d->index[key] = d->order.begin();
    d->bytes += Impl::sizeOf(ptr);
    d->trim();
}

void SubjectMaskCache::clear() {
    std::lock_guard<std::mutex> g(d->lock);
    d->order.clear();
    d->index.clear();
    d->bytes = 0;
}

size_t SubjectMaskCache::count() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->order.size();
}

size_t SubjectMaskCache::bytes() const {
    std::lock_guard<std::mutex> g(d->lock);
    return d->bytes;
}

void SubjectMaskCache::setLimits(size_t maxCount, size_t maxBytes) {
    std::lock_guard<std::mutex> g(d->lock);
    d->maxCount = maxCount;
    d->maxBytes = maxBytes;
    d->trim();
}

// The fingerprint can stay at its default because find() does not compare it for a preloaded box.
void preloadMask(const MaskImage& mask, const QString& key) {
    MaskBox b;
    b.image = mask;
    b.preloaded = true;
    SubjectMaskCache::shared().insert(key, std::move(b));
}

void preloadMask(const Image& mask, const QString& key) { preloadMask(MaskImage::fromImage(mask), key); }

// The part of a key shared by the frames of one stream: "ab-120" and "ab-121" both give "ab", so
// they share one last mask. A key without a dash is its own stream.
QString streamPrefix(const QString& key) {
    const int dash = key.indexOf(QLatin1Char('-'));
    return dash < 0 ? key : key.left(dash);
}

// ---------------------------------------------------------------------------
// Fingerprints

namespace {
constexpr uint64_t kFnvOffset = 1469598103934665603ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// FNV-1a order: each byte is xored in first and then multiplied. The running value is passed on
// from call to call, so the order in which fields are mixed is part of the result.
void mix(uint64_t& h, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= kFnvPrime;
    }
}
void mixD(uint64_t& h, double v) { mix(h, &v, sizeof v); }
void mixS(uint64_t& h, const QString& s) { mix(h, s.utf16(), size_t(s.size()) * 2); }
}  // namespace

// The order of the arguments matters: swapping them generally gives another value.
uint64_t combine(uint64_t a, uint64_t b) {
    uint64_t h = kFnvOffset;
    mix(h, &a, sizeof a);
    mix(h, &b, sizeof b);
    return h;
}

// Covers the region fields that the masks in this code depend on. A new field that changes a mask
// has to be mixed in here too, or find() would keep returning the mask made before the change. A
// missing opacity hashes like 1, the value regionMask() uses for it.
uint64_t fingerprintOf(const BlurRegion& r) {
    uint64_t h = kFnvOffset;
    mixS(h, r.shape);
    mixD(h, r.positionX);
    mixD(h, r.positionY);
    mixD(h, r.width);
    mixD(h, r.height);
    mixS(h, r.effectiveSegmentMode());
    mixD(h, r.occludeOpacity.value_or(1));
    if (r.pathPoints)
        for (const auto& p : *r.pathPoints)
            for (double v : p) mixD(h, v);
    return h;
}

// ---------------------------------------------------------------------------
// Streams and the background queue

namespace {

// What is remembered from one frame to the next. Smoothed subject masks are kept by stream prefix,
// live-object seeds and masks by region id, each group under its own lock. The locks are held only
// to copy an entry in or out, not while segmenting. Copied cv::Mat objects share their pixels, so
// stored bytes must not be written in place.
struct Streams {
    std::mutex smoothingLock;
    QHash<QString, MaskImage> lastSmoothedMask;
    std::mutex liveObjectLock;
    // The object picked in the last frame, one byte per cell of the segmenter's label grid. It can
    // be used only while the grid still measures w by h.
    struct Seed {
        std::vector<uint8_t> seed;
        int w = 0, h = 0;
    };
    QHash<QString, Seed> liveObjectSeeds;
    QHash<QString, MaskImage> liveObjectLastMask;
    static Streams& shared() {
        static Streams* s = new Streams();
        return *s;
    }
};

// One worker thread running jobs in the order they were queued. A key stays in m_pending from the
// moment it is accepted until its job has ended, so a key already waiting or running is not queued
// twice.
class MaskComputeQueue {
public:
    static MaskComputeQueue& shared() {
        // Allocated once and not freed: the detached worker keeps using this object for as long as
        // the process runs.
        static MaskComputeQueue* q = new MaskComputeQueue();
        return *q;
    }
    bool schedule(const QString& key, std::function<void()> work) {
        // Moving out of `work` is sound because scheduleMade() calls the maker at most once.
        return scheduleMade(key, [&work] { return std::move(work); });
    }
    // Takes the key's place in the queue first and only then makes the work
    // (on the calling thread): a request the queue would drop costs nothing.
    // Work that cannot be made (out of memory) gives the place back and is
    // not queued; the key's next request tries again.
    bool scheduleMade(const QString& key, const std::function<std::function<void()>()>& make) {
        {
            std::lock_guard<std::mutex> g(m_pendingLock);
            // The limit of three includes the running job. A refused request is simply dropped;
            // callers show the stream's last mask and a later frame may ask again.
            if (m_pending.contains(key) || m_pending.size() >= 3) return false;
            m_pending.insert(key);
        }
        try {
            std::function<void()> work = make();
            std::lock_guard<std::mutex> g(m_queueLock);
            m_jobs.push_back({key, std::move(work)});
        } catch (...) {
            release(key);
            logFailure(key, "could not be queued");
            return false;
        }
        m_cv.notify_all();
        return true;
    }
    // Waits until no job is queued or running. It must not be called from inside a job, because
    // m_running stays true until that job returns and the wait would not end.
    void drain() {
        std::unique_lock<std::mutex> g(m_queueLock);
        m_idle.wait(g, [this] { return m_jobs.empty() && !m_running; });
    }
    size_t pending() {
        std::lock_guard<std::mutex> g(m_pendingLock);
        return size_t(m_pending.size());
    }

private:
    MaskComputeQueue() {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        pthread_setname_np(pthread_self(), "mask-compute");
        // Below the render threads: when the machine is busy the preview
        // keeps its frames and the masks come a little later.
        setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), std::min(19, getpriority(PRIO_PROCESS, 0) + 5));
        for (;;) {
            std::pair<QString, std::function<void()>> job;
            {
                std::unique_lock<std::mutex> g(m_queueLock);
                m_cv.wait(g, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Set under the same lock as the removal from the queue, so drain() cannot find
                // the queue empty and the worker apparently idle while a job is about to start.
                m_running = true;
            }
            // A job that fails leaves no mask for its key; the key is free
            // again and the worker goes on with the next.
            try {
                job.second();
            } catch (...) {
                logFailure(job.first, "failed");
            }
            // The key is freed before the worker reports itself idle, so once drain() returns the
            // finished keys can be scheduled again.
            release(job.first);
            {
                std::lock_guard<std::mutex> g(m_queueLock);
                m_running = false;
            }
            m_idle.notify_all();
        }
    }
    void release(const QString& key) {
        std::lock_guard<std::mutex> g(m_pendingLock);
        m_pending.remove(key);
    }
    // Called inside a catch block: names the key and the error. Short of
    // memory the line itself may fail; it is then left out.
    static void logFailure(const QString& key, const char* what) noexcept {
        try {
            QString why = QStringLiteral("unknown error");
            try {
                // Rethrows the exception being handled so that its text can be read. With no
                // exception in flight this would end the process.
                throw;
            } catch (const std::exception& e) {
                why = QString::fromLocal8Bit(e.what());
            } catch (...) {
            }
            qCWarning(lcCompositing).noquote() << QStringLiteral("Korrin: background mask for %1 %2 — %3")
                                        .arg(key, QLatin1String(what), why);
        } catch (...) {
        }
    }
    std::mutex m_pendingLock;
    QSet<QString> m_pending;
    std::mutex m_queueLock;
    std::condition_variable m_cv, m_idle;
    std::deque<std::pair<QString, std::function<void()>>> m_jobs;
    bool m_running = false;
};

// The brightest byte of a map; an empty map gives 0, since minMaxLoc() is not called for it.
uint8_t peakOf(const cv::Mat& m) {
    double mx = 0;
    if (!m.empty()) cv::minMaxLoc(m, nullptr, &mx);
    return uint8_t(mx);
}

}  // namespace

namespace {
// A depth rather than a flag, so nested ImmediateMasks scopes work and the outermost one decides.
// It is per thread: one thread that needs its masks at once does not stop another from deferring.
thread_local int t_immediateDepth = 0;
}  // namespace

ImmediateMasks::ImmediateMasks() { ++t_immediateDepth; }
ImmediateMasks::~ImmediateMasks() { --t_immediateDepth; }
// Deferring is allowed only outside such a scope and while the preview reports live playback. In
// the other cases the mask is computed before the call returns.
bool ImmediateMasks::deferralAllowed() { return t_immediateDepth == 0 && PreviewContextSlot::livePlaybackHint(); }

bool scheduleMaskCompute(const QString& key, std::function<void()> work) {
    return MaskComputeQueue::shared().schedule(key, std::move(work));
}
void drainMaskQueue() { MaskComputeQueue::shared().drain(); }
size_t pendingMaskCount() { return MaskComputeQueue::shared().pending(); }

// Forgets the shared pictures and the per-stream memory but leaves SubjectMaskCache alone. A job
// that is still queued or running writes its last mask back afterwards, so drain the queue first
// when the streams must stay empty.
void resetStreams() {
    {
        std::lock_guard<std::mutex> g(SharedPictures::shared().lock);
        SharedPictures::shared().recent.clear();
    }
    Streams& s = Streams::shared();
    {
        std::lock_guard<std::mutex> g(s.smoothingLock);
        s.lastSmoothedMask.clear();
    }
    std::lock_guard<std::mutex> g(s.liveObjectLock);
    s.liveObjectSeeds.clear();
    s.liveObjectLastMask.clear();
}

// ---------------------------------------------------------------------------
// Matte helpers

uint8_t boostByte(uint8_t v) {
    // Stretches the range 0.18 to 0.55 over 0 to 1 and clips the rest, which removes faint haze
    // and makes the inside solid. Byte 46 gives 0, 93 gives 127 and 141 gives 255.
    const double g = 1 / (0.55 - 0.18);
    const double x = std::clamp((v / 255.0) * g - 0.18 * g, 0.0, 1.0);
    return uint8_t(std::lround(x * 255));
}

// The same ramp as boostByte(), written as a colour matrix for a float picture: 0.365 becomes
// (0.365 - 0.18) / 0.37 = 0.5. The two have to be changed together.
Image boostMatte(const Image& matte) {
    ops::ColorMatrix m;
    const float g = float(1 / (0.55 - 0.18));
    m.r = {g, 0, 0, 0};
    m.g = {0, g, 0, 0};
    m.b = {0, 0, g, 0};
    m.bias = {-0.18f * g, -0.18f * g, -0.18f * g, 0};
    return ops::crop(ops::clamped01(ops::colorMatrix(matte, m)), matte.extent);
}

// Reads the red channel only and rounds to whole byte steps, so the result compares like a stored
// mask: a peak of 0.5 returns 128 / 255, about 0.502.
double maskPeak(const Image& mask) {
    const Rgba mx = ops::areaMaximum(mask, mask.extent);
    return std::lround(std::clamp(mx[0], 0.0f, 1.0f) * 255) / 255.0;
}

namespace {

// Overwrites the pixels it is given, so the caller must own them. The table needs boostByte() only
// 256 times, whatever the mask's size.
void boostInPlace(cv::Mat& m) {
    uint8_t lut[256];
    for (int i = 0; i < 256; ++i) lut[i] = boostByte(uint8_t(i));
    for (int y = 0; y < m.rows; ++y) {
        uint8_t* p = m.ptr<uint8_t>(y);
        for (int x = 0; x < m.cols; ++x) p[x] = lut[p[x]];
    }
}

MaskImage faded(const MaskImage& prev) {
    MaskImage f = prev;
    // A buffer of its own is needed here: the copy above still shares pixels with `prev`, which
    // the cache may be handing out. Each fade keeps 92 percent, so 255 becomes 235 and then 216.
    f.bytes = cv::Mat(prev.bytes.size(), CV_8UC1);
    prev.bytes.convertTo(f.bytes, CV_8UC1, 0.92);
    return f;
}

// A picture covering `extent`, drawn as 8-bit BGRA, as 8-bit BGR at most
// `longSide` on its longer side; f is the scale used (at most 1).
cv::Mat shrunkForAnalysis(const cv::Mat& bgra, const RectF& extent, int longSide, double& f) {
    // The scale comes from the extent and does not enlarge. 1920 x 1080 with a longSide of 1024
    // gives f = 0.533 and a picture of 1024 x 576.
    const double m = std::max(extent.w, extent.h);
    f = m > longSide ? longSide / m : 1.0;
    cv::Mat bgr;
    if (bgra.empty()) return bgr;
    cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
    if (f < 1) {
        // At least one pixel a side: a very thin picture could round to zero, a size resize()
        // rejects.
        const cv::Size s(std::max(1, int(std::lround(bgr.cols * f))), std::max(1, int(std::lround(bgr.rows * f))));
        cv::resize(bgr, bgr, s, 0, 0, cv::INTER_AREA);
    }
    return bgr;
}

// The picture as 8-bit BGR at most `longSide` on its longer side.
cv::Mat analysisInput(const Image& picture, int longSide, double& f) {
    return shrunkForAnalysis(ops::renderBgra(picture, picture.extent), picture.extent, longSide, f);
}

// The picture a mask is computed from, drawn as 8-bit BGRA (a quarter of the
// float picture, made in one fast pass), and the extent the mask will cover.
// A render thread hands this to the background queue, which brings it to
// the analysis size.
struct AnalysisInput {
    cv::Mat bgra;
    RectF extent;
};

AnalysisInput subjectAnalysisInput(const Image& picture) {
    return AnalysisInput{ops::renderBgra(picture, picture.extent), picture.extent};
}

// Segments, smooths with the stream's last mask, stores and returns the mask
// of one picture; nothing when there is no subject and no last mask to fade.
std::optional<MaskImage> computeSubjectMask(const AnalysisInput& in, const QString& key, uint64_t fp) {
    Streams& st = Streams::shared();
    const QString prefix = streamPrefix(key);
    double f = 1;
    const cv::Mat input = shrunkForAnalysis(in.bgra, in.extent, 1024, f);
    std::optional<cv::Mat> matte;
    if (!input.empty()) {
        auto seg = vision::defaultSegmenter();
        std::optional<cv::Mat> fg;
        // The foreground matte joins every instance found. It stays unset when the segmenter has
        // no usable observation, and then only a person matte can provide a mask.
        if (auto obs = vision::usableObservation(seg->foregroundInstances(input)))
            fg = vision::byteMap(seg->scaledMask(*obs, obs->allInstances()));
        if (fg && fg->size() != input.size()) cv::resize(*fg, *fg, input.size(), 0, 0, cv::INTER_LINEAR);
        std::optional<cv::Mat> person = vision::byteMap(seg->personSegmentation(input, vision::PersonQuality::balanced));
        // The person matte counts only if its peak is above half, that is byte 128 or more. It is
        // then joined with the foreground by the larger value per pixel, so neither can cut a hole
        // in the other.
        if (person && !person->empty() && peakOf(*person) / 255.0 > 0.5) {
            cv::Mat p;
            cv::resize(*person, p, input.size(), 0, 0, cv::INTER_LINEAR);
            cv::Mat u = fg ? cv::max(*fg, p) : p;
            boostInPlace(u);
            matte = u;
        } else if (fg) {
            // Cloned because boostInPlace() writes into the pixels and the segmenter's map may be
            // shared.
            cv::Mat u = fg->clone();
            boostInPlace(u);
            matte = u;
        }
    }
    if (matte) {
        MaskImage next;
        next.bytes = *matte;
        // The blur is 1.5 pixels of the full picture, hence the factor f: at f = 0.533 the sigma
        // is 0.8. The lower bound keeps it positive, which OpenCV needs to derive a kernel size.
        cv::GaussianBlur(next.bytes, next.bytes, cv::Size(0, 0), std::max(0.3, 1.5 * f));
        next.extent = in.extent;
        std::optional<MaskImage> prev;
        {
            std::lock_guard<std::mutex> g(st.smoothingLock);
            auto it = st.lastSmoothedMask.find(prefix);
            if (it != st.lastSmoothedMask.end()) prev = *it;
        }
        // Masks can be mixed only pixel by pixel over the same area. After a change of extent or
        // size the new mask is taken as it is and smoothing starts again from it.
        if (prev && prev->extent == next.extent && prev->bytes.size() == next.bytes.size()) {
            cv::Mat diff;
            cv::absdiff(next.bytes, prev->bytes, diff);
            // r is the mean change in byte levels and t the share of the new mask. No change gives
            // t = 0.45, a mean of 2 gives 0.70 and 4 or more gives 0.95. Small flicker is averaged
            // away while real movement is followed almost at once.
            const double r = std::round(cv::mean(diff)[0]);
            const double t = std::min(0.45 + r / 8, 0.95);
            cv::Mat mixed;
            cv::addWeighted(prev->bytes, 1 - t, next.bytes, t, 0, mixed);
            next.bytes = mixed;
        }
        {
            std::lock_guard<std::mutex> g(st.smoothingLock);
            // The smoothed mask is what is remembered, so each mask carries a shrinking share of
            // the earlier ones.
            st.lastSmoothedMask.insert(prefix, next);
        }
        SubjectMaskCache::shared().insert(key, MaskBox{next, fp, false});
        return next;
    }
    std::optional<MaskImage> prev;
    {
        std::lock_guard<std::mutex> g(st.smoothingLock);
        auto it = st.lastSmoothedMask.find(prefix);
        if (it != st.lastSmoothedMask.end()) prev = *it;
    }
    // No subject this time: the last mask is shown weaker instead of vanishing in one frame. The
    // faded version replaces it in the stream, so further misses go on fading.
    if (prev) {
        MaskImage fadedMask = faded(*prev);
        {
            std::lock_guard<std::mutex> g(st.smoothingLock);
            st.lastSmoothedMask.insert(prefix, fadedMask);
        }
        SubjectMaskCache::shared().insert(key, MaskBox{fadedMask, fp, false});
        return fadedMask;
    }
    // An empty result is cached as well, so asking again for the same key and fingerprint does not
    // run the segmenter.
    SubjectMaskCache::shared().insert(key, MaskBox{std::nullopt, fp, false});
    return std::nullopt;
}

}  // namespace

std::optional<Image> subjectMask(const Image& picture, const QString& key, uint64_t fp, const RectF& within) {
    return subjectMask([&picture] { return picture; }, key, fp, within);
}

std::optional<Image> subjectMask(const std::function<Image()>& makePicture, const QString& key, uint64_t fp,
                                 const RectF& within) {
    // The cache is asked before makePicture() is called, so a hit saves drawing the picture too. A
    // box without an image is a remembered "no subject".
    if (MaskBoxPtr box = SubjectMaskCache::shared().find(key, fp)) {
        if (!box->image) return std::nullopt;
        return sharedPictureOf(*box->image, within);
    }
    if (ImmediateMasks::deferralAllowed()) {
        Streams& st = Streams::shared();
        std::optional<MaskImage> last;
        {
            std::lock_guard<std::mutex> g(st.smoothingLock);
            auto it = st.lastSmoothedMask.find(streamPrefix(key));
            if (it != st.lastSmoothedMask.end()) last = *it;
        }
        // Only a stream that already has a mask can be deferred. Its first request falls through
        // and is computed on this thread, because there is nothing to show meanwhile.
        if (last) {
            // The queue gets the segmenter's small input, made here only when
            // it takes the request.
            MaskComputeQueue::shared().scheduleMade(key, [&makePicture, &key, fp] {
                // The job outlives this call, so it owns its input and copies the key; makePicture
                // itself is used only here, on the calling thread. The shared pointer keeps the
                // job copyable, as std::function requires.
                auto in = std::make_shared<const AnalysisInput>(subjectAnalysisInput(makePicture()));
                return [in, key, fp] { computeSubjectMask(*in, key, fp); };
            });
            return sharedPictureOf(*last, within);
        }
    }
    const std::optional<MaskImage> m = computeSubjectMask(subjectAnalysisInput(makePicture()), key, fp);
    if (!m) return std::nullopt;
    return sharedPictureOf(*m, within);
}

// ---------------------------------------------------------------------------
// Region shapes

Image regionShapeMask(const BlurRegion& region, QSizeF size) {
    const double W = size.width(), H = size.height();
    const RectF canvas{0, 0, W, H};
    // The position is an offset from the canvas centre with y upward: on 1920 x 1080, (100, -50)
    // gives the centre (1060, 490).
    const double cx = W / 2 + region.positionX, cy = H / 2 + region.positionY;
    // Sides below 8 are raised to 8, which also keeps the ellipse's divisions by m away from zero.
    const double w = std::max(region.width, 8.0), h = std::max(region.height, 8.0), m = std::min(w, h);

    // A path needs at least two stored points. Points that are too short or not finite are
    // skipped, and if none is left the region falls back to its ellipse or rectangle below.
    if (region.pathPoints && region.pathPoints->size() > 1) {
        std::vector<QPointF> pts;
        for (const auto& p : *region.pathPoints)
            if (p.size() >= 2 && std::isfinite(p[0]) && std::isfinite(p[1])) {
                // Points far off the canvas are pulled in; the bitmap never grows past the canvas.
                const double lim = 4 * std::max(W, H) + 16;
                pts.push_back(QPointF(std::clamp(cx + p[0], -lim, lim), std::clamp(cy + p[1], -lim, lim)));
            }
        if (!pts.empty()) {
            const bool stroke = region.shape == QLatin1String("stroke");
            // The line is 1.2 percent of the canvas width and at least 10: about 23 at a width of
            // 1920, and 10 below a width of about 833.
            const double lw = std::max(0.012 * W, 10.0);
            double x0 = pts[0].x(), x1 = x0, y0 = pts[0].y(), y1 = y0;
            for (const QPointF& p : pts) {
                x0 = std::min(x0, p.x());
                x1 = std::max(x1, p.x());
                y0 = std::min(y0, p.y());
                y1 = std::max(y1, p.y());
            }
            // Room for the line's width plus 8 pixels for the soft edge that the blur adds; a
            // tighter box would cut that edge off.
            const double pad = (stroke ? lw : 0) + 8;
            const RectF box = ops::intersect(
                RectF{std::floor(x0 - pad), std::floor(y0 - pad), std::ceil(x1 + pad) - std::floor(x0 - pad),
                      std::ceil(y1 + pad) - std::floor(y0 - pad)},
                canvas);
            // A path wholly outside the canvas masks nothing, so the result is empty and not the
            // fallback shape.
            if (box.isEmpty()) return Image{};
            QImage bmp(int(box.w), int(box.h), QImage::Format_Grayscale8);
            // If the bitmap cannot be allocated, the code goes on to the ellipse or rectangle.
            if (!bmp.isNull()) {
                bmp.fill(0);
                QPainter p(&bmp);
                p.setRenderHint(QPainter::Antialiasing);
                // Canvas (y up) to bitmap (y down from the box's top).
                auto toBmp = [&](const QPointF& q) { return QPointF(q.x() - box.x, box.maxY() - q.y()); };
                QPainterPath path(toBmp(pts[0]));
                for (size_t i = 1; i < pts.size(); ++i) path.lineTo(toBmp(pts[i]));
                // The line is drawn before the path is closed, so the edge from the last point
                // back to the first gets no line. The inside is filled afterwards for strokes too.
                if (stroke) {
                    QPen pen(Qt::white, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                    p.strokePath(path, pen);
                }
                path.closeSubpath();
                path.setFillRule(Qt::WindingFill);
                p.fillPath(path, Qt::white);
                p.end();
                cv::Mat grey(bmp.height(), bmp.width(), CV_8UC1);
                // QImage pads its scan lines to four bytes and the Mat does not, so the rows are
                // copied one at a time.
                for (int y = 0; y < bmp.height(); ++y) std::memcpy(grey.ptr(y), bmp.constScanLine(y), size_t(bmp.width()));
                Image im = ops::fromGrey8(grey.ptr<uint8_t>(0), grey.cols, grey.rows);
                im = ops::translated(im, box.x, box.y);
                return ops::crop(ops::blurred(im, 2), canvas);
            }
        }
    }
    if (region.shape == QLatin1String("ellipse")) {
        const RectF r{cx - w / 2 - 2, cy - h / 2 - 2, w + 4, h + 4};
        // A circle of radius m / 2, solid up to 92 percent of it and then fading to zero,
        // stretched to the region's sides. For 200 x 100, m is 100, the fade runs from 46 to 50
        // and the stretch is 2 by 1.
        const Image g = ops::radialGradient(cx, cy, 0.92 * m / 2, m / 2, Rgba(1, 1, 1, 1), Rgba(0, 0, 0, 0), w / m,
                                            h / m, ops::intersect(r, canvas));
        return ops::crop(g, canvas);
    }
    // The rectangle may reach 12 pixels past the canvas. Cut exactly at the canvas, the blur would
    // soften its edge along the border and weaken a region that runs off the picture.
    const Image white =
        ops::solid(ops::intersect(RectF{cx - w / 2, cy - h / 2, w, h}, ops::inset(canvas, -12, -12)), Rgba(1, 1, 1, 1));
    return ops::crop(ops::blurred(white, 3), canvas);
}

// ---------------------------------------------------------------------------
// Region masks by mode

Image edgeGatedMask(const Image& shape, const BlurRegion& region, QSizeF size, const Image& layer) {
    const QString mode = region.effectiveSegmentMode();
    if (mode == QLatin1String("shape")) return shape;
    const RectF canvas{0, 0, size.width(), size.height()};
    const RectF R = grading::regionRect(region, size);
    const RectF A = ops::intersect(ops::snapped(R), canvas);
    // A region off the canvas has no average brightness to compare with, so the shape is returned
    // ungated.
    if (A.isEmpty()) return shape;
    const Rgba avg = ops::areaAverage(ops::crop(layer, canvas), A);
    auto byte = [](float v) { return double(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
    const double L = (0.2126 * byte(avg[0]) + 0.7152 * byte(avg[1]) + 0.0722 * byte(avg[2])) / 255.0;
    // Every other mode that gets here keeps the darker parts. That includes "ai", when
    // aiRegionMask() finds no subject and falls back to this method.
    const bool brighter = mode == QLatin1String("brighter");
    const float s = brighter ? 1.0f : -1.0f;
    const float k = brighter ? -0.97f : 1.03f;
    ops::ColorMatrix cm;
    // With Y the pixel's brightness and L the region's average, the gate is 7 * (Y - 0.97 L) for
    // brighter and 7 * (1.03 L - Y) otherwise, clipped to 0 to 1. At L = 0.5 a pixel equal to the
    // average gets about 0.1 either way; the gate is fully open from about 0.63 upward, or 0.37
    // downward.
    const std::array<float, 4> row{7 * s * 0.2126f, 7 * s * 0.7152f, 7 * s * 0.0722f, 0};
    cm.r = cm.g = cm.b = row;
    cm.a = {0, 0, 0, 1};
    cm.bias = {7 * k * float(L), 7 * k * float(L), 7 * k * float(L), 0};
    // Only the part of the layer under the shape (and the blur's reach) matters.
    const RectF reach = ops::intersect(ops::inset(shape.extent, -4, -4), canvas);
    Image gate = ops::clamped01(ops::colorMatrix(ops::crop(layer, reach), cm));
    gate = ops::crop(ops::blurred(gate, 1.2), canvas);
    return ops::crop(ops::multiply(shape, gate), canvas);
}

Image aiRegionMask(const Image& shape, const BlurRegion& region, QSizeF size, const Image& layer,
                   const QString& cacheKey, uint64_t fp) {
    const RectF canvas{0, 0, size.width(), size.height()};
    const RectF R = grading::regionRect(region, size);
    // The segmenter sees 8 percent more on each side, so a subject is not cut exactly at the
    // region's edge. A 100 x 50 region at (200, 100) becomes 116 x 58 at (192, 96) before snapping
    // and clipping.
    const RectF A = ops::intersect(
        ops::snapped(RectF{R.x - 0.08 * R.w, R.y - 0.08 * R.h, R.w * 1.16, R.h * 1.16}), canvas);
    if (A.isEmpty()) return shape;
    Image around = ops::crop(layer, A);
    if (around.empty()) around = ops::solid(A, Rgba(0, 0, 0, 0));
    {
        // The picture around the region, over black, starting at the origin.
        Image card = ops::solid(A, Rgba(0, 0, 0, 1));
        ops::overInPlace(card, around);
        around = ops::translated(card, -A.x, -A.y);
    }
    std::optional<Image> m = subjectMask(around, cacheKey, fp);
    if (m) {
        // The mask was made for a picture shifted to the origin, so it is moved back by the same
        // amount before it meets the shape.
        const Image placed = ops::crop(ops::translated(*m, A.x, A.y), canvas);
        return ops::crop(ops::blurred(ops::multiply(shape, placed), 1.6), canvas);
    }
    return edgeGatedMask(shape, region, size, layer);
}

namespace {

// Follows one object from frame to frame. The segmenter's labels are counted under a seed, which
// is the last frame's selection or at first the region's shape; the labels that cover it best
// become the mask and the next seed. When no step yields an object, the fallback shows the last
// mask faded.
std::optional<Image> computeLiveObjectMask(const Image& picture, const BlurRegion& region, const Image& shape,
                                           QSizeF size, const QString& objKey, uint64_t fp) {
    Streams& st = Streams::shared();
    const QString id = region.id.toString(QUuid::WithoutBraces).toUpper();
    const double W = size.width(), H = size.height();
    const RectF canvas{0, 0, W, H};
    // Fades and stores the region's last mask, or caches an empty result when there is none. The
    // seed is left alone, so the next frame searches where the object was last found.
    auto fallback = [&]() -> std::optional<Image> {
        std::optional<MaskImage> last;
        {
            std::lock_guard<std::mutex> g(st.liveObjectLock);
            auto it = st.liveObjectLastMask.find(id);
            if (it != st.liveObjectLastMask.end()) last = *it;
        }
        if (!last) {
            SubjectMaskCache::shared().insert(objKey, MaskBox{std::nullopt, fp, false});
            return std::nullopt;
        }
        MaskImage f = faded(*last);
        {
            std::lock_guard<std::mutex> g(st.liveObjectLock);
            st.liveObjectLastMask.insert(id, f);
        }
        SubjectMaskCache::shared().insert(objKey, MaskBox{f, fp, false});
        return f.toImage();
    };

    Image framed = ops::solid(canvas, Rgba(0, 0, 0, 1));
    ops::overInPlace(framed, ops::crop(picture, canvas));
    double f = 1;
    const cv::Mat input = analysisInput(framed, 768, f);
    if (input.empty()) return fallback();
    auto seg = vision::defaultSegmenter();
    std::optional<vision::InstanceObservation> obs = vision::usableObservation(seg->foregroundInstances(input));
    if (!obs || obs->labels.empty()) return fallback();
    const int lw = obs->labels.cols, lh = obs->labels.rows;

    std::vector<uint8_t> seed;
    {
        std::lock_guard<std::mutex> g(st.liveObjectLock);
        auto it = st.liveObjectSeeds.find(id);
        // A seed from a label grid of another size cannot be compared cell by cell, so it is
        // dropped and the search starts from the shape again.
        if (it != st.liveObjectSeeds.end() && it->w == lw && it->h == lh) seed = it->seed;
    }
    if (seed.empty()) {
        const Image s = ops::scaled(shape, lw / W, lh / H);
        seed = ops::renderR8(s, RectF{0, 0, double(lw), double(lh)});
    }
    long counts[256] = {};
    long total = 0;
    for (int y = 0; y < lh; ++y) {
        const uint8_t* lab = obs->labels.ptr<uint8_t>(y);
        const uint8_t* sd = seed.data() + size_t(y) * size_t(lw);
        for (int x = 0; x < lw; ++x)
            if (sd[x] > 64) {
                ++total;
                ++counts[lab[x]];
            }
    }
    // Label 0 is the background and cannot be chosen. Its cells stay in `total`, so an object
    // covering little of the seed still fails the test below.
    counts[0] = 0;
    int best = 0;
    for (int l = 1; l < 256; ++l)
        if (counts[l] > counts[best]) best = l;
    if (best == 0 || counts[best] == 0) return fallback();
    // The best label must cover more than a twentieth of the seed, or a third for a stroke, and
    // always more than 8 cells. With 2000 seed cells that means more than 100, or more than 666.
    const long dv = region.shape == QLatin1String("stroke") ? 3 : 20;
    if (!(counts[best] > std::max(total / dv, 8L))) return fallback();
    std::vector<int> selection;
    bool chosen[256] = {};
    for (int l = 1; l < 256; ++l)
        if (counts[l] >= (3 * counts[best]) / 10) {
            selection.push_back(l);
            chosen[l] = true;
        }
    std::optional<cv::Mat> mask = vision::byteMap(seg->scaledMask(*obs, selection));
    if (!mask || mask->empty()) return fallback();
    // The next seed is made from the labels, not from the soft mask. It can therefore move with
    // the object beyond the shape first drawn.
    std::vector<uint8_t> next(size_t(lw) * size_t(lh));
    for (int y = 0; y < lh; ++y) {
        const uint8_t* lab = obs->labels.ptr<uint8_t>(y);
        for (int x = 0; x < lw; ++x) next[size_t(y) * size_t(lw) + size_t(x)] = chosen[lab[x]] ? 255 : 0;
    }
    {
        std::lock_guard<std::mutex> g(st.liveObjectLock);
        st.liveObjectSeeds.insert(id, Streams::Seed{std::move(next), lw, lh});
    }
    MaskImage out;
    out.bytes = mask->clone();
    cv::GaussianBlur(out.bytes, out.bytes, cv::Size(0, 0), std::max(0.3, 1.5 * f));
    // One scale for both directions, taken from the width: 768 columns for 1920 give 2.5, and 432
    // rows then cover 1080. Rounding in the analysis size can make the height differ slightly from
    // the canvas.
    const double s = W / out.bytes.cols;
    out.extent = RectF{0, 0, W, out.bytes.rows * s};
    out.extent = ops::intersect(out.extent, canvas);
    if (out.extent.h != out.bytes.rows * s) {
        // Keep the stored rows in step with the kept extent.
        const int rows = std::max(1, int(std::lround(out.extent.h / s)));
        // The extent starts at the canvas's bottom and row 0 is the top, so the surplus rows are
        // removed from the top.
        out.bytes = out.bytes(cv::Rect(0, out.bytes.rows - rows, out.bytes.cols, rows)).clone();
    }
    {
        std::lock_guard<std::mutex> g(st.liveObjectLock);
        st.liveObjectLastMask.insert(id, out);
    }
    SubjectMaskCache::shared().insert(objKey, MaskBox{out, fp, false});
    return out.toImage();
}

}  // namespace

std::optional<Image> liveObjectMask(const Image& picture, const BlurRegion& region, const Image& shape, QSizeF size,
                                    const QString& objKey, uint64_t fp) {
    if (MaskBoxPtr box = SubjectMaskCache::shared().find(objKey, fp)) {
        if (!box->image) return std::nullopt;
        return box->image->toImage();
    }
    // The same scheme as in subjectMask(): the last mask is shown while the queue works, and a
    // region without one is computed on this thread.
    if (ImmediateMasks::deferralAllowed()) {
        Streams& st = Streams::shared();
        const QString id = region.id.toString(QUuid::WithoutBraces).toUpper();
        std::optional<MaskImage> last;
        {
            std::lock_guard<std::mutex> g(st.liveObjectLock);
            auto it = st.liveObjectLastMask.find(id);
            if (it != st.liveObjectLastMask.end()) last = *it;
        }
        if (last) {
            // The picture is copied only when the queue takes the request.
            MaskComputeQueue::shared().scheduleMade(objKey, [&] {
                auto pic = std::make_shared<Image>(picture);
                // The worker gets pixels of its own, so later drawing into the caller's picture
                // cannot change what it segments.
                pic->pixels = picture.pixels.clone();
                auto shp = std::make_shared<Image>(shape);
                return [pic, shp, region, size, objKey, fp] {
                    computeLiveObjectMask(*pic, region, *shp, size, objKey, fp);
                };
            });
            return last->toImage();
        }
    }
    return computeLiveObjectMask(picture, region, shape, size, objKey, fp);
}

Image regionMask(const BlurRegion& region, QSizeF size, const Image& layer, const QString& cacheKey,
                 uint64_t layerFingerprint) {
    const RectF canvas{0, 0, size.width(), size.height()};
    // Combines region and layer, so a computed mask is reused only while both are unchanged.
    const uint64_t fp = combine(fingerprintOf(region), layerFingerprint);
    const Image shape = regionShapeMask(region, size);
    const QString mode = region.effectiveSegmentMode();
    Image result;
    if (mode == QLatin1String("ai")) {
        // Swaps the key's first two characters for "obj", so "ai7-120" becomes "obj7-120". Object
        // and subject masks of the same frame then do not overwrite each other in the cache.
        const QString objKey = QStringLiteral("obj") + cacheKey.mid(2);
        MaskBoxPtr box = SubjectMaskCache::shared().find(objKey, fp);
        // A preloaded object mask is used here even for a region without a path. An entry without
        // an image goes on to the branches below, where aiRegionMask() can still give a result.
        if (box && box->image) {
            result = box->image->toImage(canvas);
        } else if (region.pathPoints) {
            std::optional<Image> obj = liveObjectMask(layer, region, shape, size, objKey, fp);
            result = obj ? *obj : aiRegionMask(shape, region, size, layer, cacheKey, fp);
        } else {
            result = aiRegionMask(shape, region, size, layer, cacheKey, fp);
        }
    } else if (mode == QLatin1String("shape")) {
        result = shape;
    } else {
        result = edgeGatedMask(shape, region, size, layer);
    }
    double o = region.occludeOpacity.value_or(1);
    // std::clamp() would pass NaN through, so it is turned into 0 first and the mask then has no
    // effect.
    if (std::isnan(o)) o = 0;
    o = std::clamp(o, 0.0, 1.0);
    // Opacity is applied last and is not part of the cached masks; from 0.999 up the
    // multiplication is skipped.
    if (o < 0.999) {
        result = ops::crop(ops::colorMatrix(result, ops::ColorMatrix::channelScale(o, o, o)), canvas);
    }
    return result;
}

}  // namespace morvane::masks
