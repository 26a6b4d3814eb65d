#pragma once
// DecoderCache: opened video decoders kept per (file, track) so that
// successive requests reuse a decoder's forward cursor instead of reopening
// and seeking. A decoder is leased to one user at a time; on return it goes
// back to the pool (at most a few idle decoders per source and overall).

#include "platform/media/detail/VideoDecoder.h"

#include <QString>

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

    // A decoder for (path, trackID), preferring an idle one whose cursor lies
    // at or shortly before `near` (invalid: any).
    Result<Lease> acquire(const QString& path, int32_t trackID, const MediaTime& near = {}, int threads = 0);
    void release(std::unique_ptr<VideoDecoder> d);
    void clear();

private:
    std::mutex m_mutex;
    std::list<std::unique_ptr<VideoDecoder>> m_idle;  // most recently used first
};

}  // namespace morvane::media::detail
