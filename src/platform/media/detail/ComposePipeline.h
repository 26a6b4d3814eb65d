#pragma once
// ComposePipeline: composes frames [first, end) of a composition ahead of
// their consumer. One producer thread decodes sources in time order (so the
// decoders read forward); a few worker threads convert and call the
// compositor; pop() hands the results out in frame order. At most `depth`
// frames are held ahead of the consumer.

#include "platform/media/detail/FrameSource.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morvane::media::detail {

struct ComposedFrame {
    int64_t index = 0;
    MediaTime time;
    RenderResult result;
    std::shared_ptr<void> extra;  // what the post-process step made
};

class ComposePipeline {
public:
    using PostProcess = std::function<void(ComposedFrame&)>;

    // `passthroughFormat` >= 0: frames that need no drawing skip the
    // compositor and carry the decoded frame (an AVFrame) in `extra`.
    // `loopsOnWorkers`: each worker runs the loops of its frames on its own
    // thread (LoopsOnThisThread).
    ComposePipeline(std::shared_ptr<FrameSource> source, MediaTime frameDuration, MediaTime origin, int64_t first,
                    int64_t end, int depth, int threads, PostProcess post = {}, int passthroughFormat = -1,
                    bool loopsOnWorkers = false);
    ~ComposePipeline();

    // The next frame in order; nullopt after the last one or after stop().
    std::optional<ComposedFrame> pop();
    // The next frame if it is ready, without waiting.
    std::optional<ComposedFrame> tryPop();
    // Waits until frame n is composed (or handed out, or the pipeline ends
    // or stops), at most `timeoutMs`; true when it is.
    bool waitForFrame(int64_t n, int timeoutMs);
    // Frames before n are no longer wanted (the consumer fell behind).
    // Answers how many frames were passed over without being handed out.
    int64_t skipTo(int64_t n);
    void stop();

    MediaTime timeOf(int64_t n) const;

private:
    void produce();
    void work();

    std::shared_ptr<FrameSource> m_source;
    MediaTime m_frameDuration;
    MediaTime m_origin;
    int64_t m_end;
    int m_depth;
    PostProcess m_post;
    int m_passthroughFormat = -1;
    bool m_loopsOnWorkers = false;

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    int64_t m_nextProduce;
    int64_t m_nextPop;
    std::vector<std::pair<int64_t, FrameSource::Sources>> m_jobs;
    std::map<int64_t, ComposedFrame> m_done;
    std::thread m_producer;
    std::vector<std::thread> m_workers;
};

}  // namespace morvane::media::detail
