/*
 * Composes frames ahead of a consumer: produce() decodes the sources of the next index, work()
 * turns each queued job into a ComposedFrame in m_done, and pop() or tryPop() takes frames out by
 * index. The queues, positions and stop flag share one mutex and one condition variable, while
 * decoding and composing run outside the lock. m_nextPop marks the consumer's position: moving it
 * makes room for the producer and turns lower frames stale.
 */
#include "platform/media/detail/ComposePipeline.h"

#include "platform/media/ThreadLoops.h"
#include "platform/media/detail/FFmpeg.h"

namespace morvane::media::detail {

ComposePipeline::ComposePipeline(std::shared_ptr<FrameSource> source, MediaTime frameDuration, MediaTime origin,
                                 int64_t first, int64_t end, int depth, int threads, PostProcess post,
                                 int passthroughFormat, bool loopsOnWorkers)
    : m_source(std::move(source)),
      m_frameDuration(frameDuration),
      m_origin(origin),
      m_end(end),
      m_depth(std::max(1, depth)),
      m_post(std::move(post)),
      m_passthroughFormat(passthroughFormat),
      m_loopsOnWorkers(loopsOnWorkers),
      m_nextProduce(first),
      m_nextPop(first) {
    // Threads start after the members they read are set. A depth of 0 is raised to 1, as the
    // producer's wait could otherwise not be met.
    m_producer = std::thread([this] { produce(); });
    for (int i = 0; i < std::max(1, threads); ++i) m_workers.emplace_back([this] { work(); });
}

ComposePipeline::~ComposePipeline() { stop(); }

MediaTime ComposePipeline::timeOf(int64_t n) const {
    return m_origin + m_frameDuration.multipliedByRatio(n, 1);
}

void ComposePipeline::produce() {
    while (true) {
        int64_t n;
        {
            std::unique_lock lock(m_mutex);
            // With m_nextPop 10 and m_depth 4, frames 10 to 13 may start; 14 waits until 10 is
            // handed out or skipped.
            m_cv.wait(lock, [&] {
                return m_stop || (m_nextProduce < m_end && m_nextProduce - m_nextPop < m_depth);
            });
            if (m_stop) return;
            if (m_nextProduce < m_nextPop) m_nextProduce = m_nextPop;
            n = m_nextProduce++;
        }
        FrameSource::Sources s = m_source->decodeSources(timeOf(n));
        {
            std::lock_guard lock(m_mutex);
            if (m_stop) return;
            if (n < m_nextPop) continue;  // skipped meanwhile
            m_jobs.emplace_back(n, std::move(s));
        }
        // Workers, producer and consumer wait on the same variable, so waking just one thread
        // could pick one that has nothing to do.
        m_cv.notify_all();
    }
}

void ComposePipeline::work() {
    std::optional<LoopsOnThisThread> ownLoops;
    if (m_loopsOnWorkers) ownLoops.emplace();
    while (true) {
        std::pair<int64_t, FrameSource::Sources> job;
        {
            std::unique_lock lock(m_mutex);
            m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
            if (m_stop) return;
            job = std::move(m_jobs.front());
            m_jobs.erase(m_jobs.begin());
            if (job.first < m_nextPop) continue;
        }
        ComposedFrame cf;
        cf.index = job.first;
        cf.time = job.second.time;
        std::shared_ptr<AVFrame> direct;
        if (m_passthroughFormat >= 0) direct = m_source->passthroughFrame(job.second, m_passthroughFormat);
        if (direct) {
            cf.extra = std::shared_ptr<void>(direct, direct.get());
        } else {
            cf.result = m_source->compose(std::move(job.second));
            // Runs on the worker without the lock, so several calls may overlap. Failed frames
            // skip it but still enter m_done, or pop() would wait for them forever.
            if (m_post && cf.result.ok()) m_post(cf);
        }
        {
            std::lock_guard lock(m_mutex);
            if (cf.index >= m_nextPop) m_done.emplace(cf.index, std::move(cf));
        }
        m_cv.notify_all();
    }
}

std::optional<ComposedFrame> ComposePipeline::pop() {
    std::unique_lock lock(m_mutex);
    // Workers finish in any order; frame 12 stays in m_done until 11 has been taken.
    m_cv.wait(lock, [&] { return m_stop || m_nextPop >= m_end || m_done.count(m_nextPop); });
    if (m_stop || m_nextPop >= m_end) return std::nullopt;
    auto it = m_done.find(m_nextPop);
    ComposedFrame f = std::move(it->second);
    m_done.erase(it);
    ++m_nextPop;
    lock.unlock();
    m_cv.notify_all();
    return f;
}

bool ComposePipeline::waitForFrame(int64_t n, int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // On timeout the predicate's last value is returned. The frame stays in m_done for pop() or
    // tryPop().
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [&] { return m_stop || n < m_nextPop || n >= m_end || m_done.count(n); }) &&
           !m_stop;
}

std::optional<ComposedFrame> ComposePipeline::tryPop() {
    std::unique_lock lock(m_mutex);
    auto it = m_done.find(m_nextPop);
    if (it == m_done.end()) return std::nullopt;
    ComposedFrame f = std::move(it->second);
    m_done.erase(it);
    ++m_nextPop;
    lock.unlock();
    m_cv.notify_all();
    return f;
}

int64_t ComposePipeline::skipTo(int64_t n) {
    int64_t passed = 0;
    {
        std::lock_guard lock(m_mutex);
        if (n <= m_nextPop) return 0;
        const int64_t from = m_nextPop;
        // From 10, skipTo(14) passes over 4 frames; with m_end 12 it passes over 2. Stale jobs
        // still queued are dropped by work().
        m_nextPop = std::min(n, m_end);
        passed = m_nextPop - from;
        for (auto it = m_done.begin(); it != m_done.end();) it = it->first < m_nextPop ? m_done.erase(it) : std::next(it);
    }
    m_cv.notify_all();
    return passed;
}

void ComposePipeline::stop() {
    {
        // Setting the flag under the lock keeps a thread from missing it between testing its
        // condition and falling asleep. The joins then wait for any decode or compose under way.
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_cv.notify_all();
    if (m_producer.joinable()) m_producer.join();
    for (auto& w : m_workers)
        if (w.joinable()) w.join();
    m_workers.clear();
}

}  // namespace morvane::media::detail
