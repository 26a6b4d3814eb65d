#pragma once
// DecoderCache: opened video decoders kept per (file, track) so that
// successive requests reuse a decoder's forward cursor instead of reopening
// and seeking. A decoder is leased to one user at a time; on return it goes
// back to the pool (at most a few idle decoders per source and overall).
// A decoder is only reused with the frame threads and at the priority it
// was opened with: every frame thread holds pictures of its own, so playback
// does not carry a grab's eight threads' worth of pictures (nor a grab make
// do with playback's two), and frame threads keep their creator's priority,
// so a grab never decodes on an export's background threads, nor an export
// on the foreground ones.
// A decoder left idle for longer than kIdleLifetime is closed at the cache's
// next use: its threads and pictures (tens of megabytes for a 1080p grab
// decoder) are released soon after nobody works on that source any more;
// requests that follow each other, as scrubbing or a run of thumbnails
// makes them, keep theirs.

#include "platform/media/detail/VideoDecoder.h"

#include <QString>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>

namespace morvane::media::detail {

class DecoderCache {
public:
    static DecoderCache& instance();

    struct Lease {
        std::unique_ptr<VideoDecoder> decoder;
        ~Lease();
        Lease() = default;
        Lease(Lease&&) = default;
        Lease& operator=(Lease&&) = default;
        VideoDecoder* operator->() const { return decoder.get(); }
        VideoDecoder* get() const { return decoder.get(); }
    };

    // A decoder for (path, trackID) with `threads` frame threads at the
    // calling thread's priority, preferring an idle one whose cursor lies at
    // or shortly before `near` (invalid: any).
    Result<Lease> acquire(const QString& path, int32_t trackID, const MediaTime& near = {}, int threads = 0);
    void release(std::unique_ptr<VideoDecoder> d);
    void clear();
    // Decoders waiting for reuse.
    size_t idleCount() const;

    static constexpr std::chrono::seconds kIdleLifetime{3};

private:
    using Clock = std::chrono::steady_clock;
    struct Idle {
        std::unique_ptr<VideoDecoder> decoder;
        Clock::time_point since;
    };
    // Moves decoders idle for too long into `out` (closed outside the lock).
    void takeExpired(Clock::time_point now, std::list<Idle>& out);

    mutable std::mutex m_mutex;
    std::list<Idle> m_idle;  // most recently used first
};

}  // namespace morvane::media::detail
