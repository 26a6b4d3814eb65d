#include "platform/media/detail/DecoderCache.h"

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
    if (decoder) DecoderCache::instance().release(std::move(decoder));
}

Result<DecoderCache::Lease> DecoderCache::acquire(const QString& path, int32_t trackID, const MediaTime& near,
                                                  int threads) {
    {
        std::lock_guard lock(m_mutex);
        auto best = m_idle.end();
        double bestScore = 1e300;
        for (auto it = m_idle.begin(); it != m_idle.end(); ++it) {
            VideoDecoder* d = it->get();
            if (d->path() != path || (trackID > 0 && d->trackID() != trackID)) continue;
            double score = 1e200;  // any matching decoder beats opening a new one
            const MediaTime c = d->cursorTime();
            if (near.isNumeric() && c.isNumeric()) {
                const double delta = near.seconds() - c.seconds();
                score = delta >= 0 ? delta : 1e6 - delta;  // ahead of the cursor is cheap
            }
            if (score < bestScore) {
                bestScore = score;
                best = it;
            }
        }
        if (best != m_idle.end()) {
            Lease l;
            l.decoder = std::move(*best);
            m_idle.erase(best);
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
    std::unique_ptr<VideoDecoder> dropped;  // destroyed outside the lock
    std::list<std::unique_ptr<VideoDecoder>> evicted;
    std::lock_guard lock(m_mutex);
    size_t same = 0;
    for (auto it = m_idle.begin(); it != m_idle.end();) {
        if ((*it)->path() == d->path() && (*it)->trackID() == d->trackID() && ++same >= kMaxIdlePerSource) {
            evicted.push_back(std::move(*it));
            it = m_idle.erase(it);
        } else {
            ++it;
        }
    }
    m_idle.push_front(std::move(d));
    while (m_idle.size() > kMaxIdle) {
        evicted.push_back(std::move(m_idle.back()));
        m_idle.pop_back();
    }
}

void DecoderCache::clear() {
    std::list<std::unique_ptr<VideoDecoder>> all;
    std::lock_guard lock(m_mutex);
    all.swap(m_idle);
}

}  // namespace morvane::media::detail
