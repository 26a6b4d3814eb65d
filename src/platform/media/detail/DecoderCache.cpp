/*
 * Lends out video decoders and takes them back: acquire() hands over a matching idle decoder or
 * opens a new one, and the Lease's destructor returns it through release(). m_idle, guarded by
 * m_mutex, holds only decoders that are not leased. Opening and closing decoders happens outside
 * the lock, so a slow one does not hold up other callers.
 */
#include "platform/media/detail/DecoderCache.h"

#include "platform/media/detail/Workers.h"

namespace morvane::media::detail {

namespace {
constexpr size_t kMaxIdle = 12;
constexpr size_t kMaxIdlePerSource = 3;
}  // namespace

DecoderCache& DecoderCache::instance() {
    static DecoderCache* c = new DecoderCache();  // lives to process exit
    return *c;
}

DecoderCache::Lease::~Lease() {
    // A lease that was moved from holds null and returns nothing.
    if (decoder) DecoderCache::instance().release(std::move(decoder));
}

// The caller must hold m_mutex and destroy `out` after unlocking.
void DecoderCache::takeExpired(Clock::time_point now, std::list<Idle>& out) {
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        if (now - it->since > kIdleLifetime) {
            out.push_back(std::move(*it));
            it = m_idle.erase(it);
        } else {
            ++it;
        }
    }
}

size_t DecoderCache::idleCount() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

Result<DecoderCache::Lease> DecoderCache::acquire(const QString& path, int32_t trackID, const MediaTime& near,
                                                  int threads) {
    std::list<Idle> expired;  // closed when this call returns, outside the lock
    const int priority = threadNice();
    {
        std::lock_guard lock(m_mutex);
        takeExpired(Clock::now(), expired);
        auto best = m_idle.end();
        double bestScore = 1e300;
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            VideoDecoder* d = it->decoder.get();
            if (d->path() != path || (trackID > 0 && d->trackID() != trackID) || d->priority() != priority ||
                d->threads() != threads)
                continue;
            double score = 1e200;  // any matching decoder beats opening a new one
            const MediaTime c = d->cursorTime();
            if (near.isNumeric() && c.isNumeric()) {
                const double delta = near.seconds() - c.seconds();
                // With `near` at 10 s, a cursor at 8 s scores 2 and one at 10.5 s scores
                // 1000000.5, because going back needs a seek. Without usable times all matches tie
                // at 1e200 and the most recently returned one wins.
                score = delta >= 0 ? delta : 1e6 - delta;  // ahead of the cursor is cheap
            }
            if (score < bestScore) {
                bestScore = score;
                best = it;
            }
        }
        if (best != m_idle.end()) {
            Lease l;
            l.decoder = std::move(best->decoder);
            m_idle.erase(best);
            // Moving l into the result empties it, so its destructor does not call release() and
            // lock m_mutex a second time.
            return l;
        }
    }
    auto d = VideoDecoder::open(path, trackID, threads);
    if (!d) return d.error();
    Lease l;
    l.decoder = std::move(d.value());
    return l;
}

void DecoderCache::release(std::unique_ptr<VideoDecoder> d) {
    std::list<Idle> evicted;  // destroyed outside the lock (declared before it)
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    takeExpired(now, evicted);
    size_t same = 0;
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        VideoDecoder* o = it->decoder.get();
        // The third match is evicted, which leaves two and makes room for the returning decoder:
        // three per path and track, whatever their threads or priority.
        if (o->path() == d->path() && o->trackID() == d->trackID() && ++same >= kMaxIdlePerSource) {
            evicted.push_back(std::move(*it));
            it = m_idle.erase(it);
        } else {
            ++it;
        }
    }
    m_idle.push_front(Idle{std::move(d), now});
    while (m_idle.size() > kMaxIdle) {
        evicted.push_back(std::move(m_idle.back()));
        m_idle.pop_back();
    }
}

void DecoderCache::clear() {
    std::list<Idle> all;
    std::lock_guard lock(m_mutex);
    // `all` is declared before the lock and so destroyed after it is released.
    all.swap(m_idle);
}

}  // namespace morvane::media::detail
