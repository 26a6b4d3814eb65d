#pragma once
// FrameSource: composes one output frame of a composition: finds each layer
// track's segment at the composition time, decodes the source frame showing at
// the mapped source time (through the shared decoder cache) and calls the
// compositor. decodeSources() must be called in time order from one thread
// for best speed (decoders keep forward cursors); compose() may run on
// several threads at once (conversion to BGRA happens there).
//
// A layer whose source fails to decode gets the last good frame of that
// source (or black of the source's size when there is none) and a log line;
// the frame still composes.

#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

extern "C" {
struct AVFrame;
}

#include <QSize>

#include <map>
#include <memory>
#include <mutex>

namespace morvane::media::detail {

class FrameSource {
public:
    FrameSource(std::shared_ptr<const Composition> composition, std::shared_ptr<const VideoComposition> videoComposition);

    struct PendingFrame {
        std::shared_ptr<AVFrame> frame;  // null: use black of `fallbackSize`
        int rotation = 0;
        MediaTime time;
        MediaTime duration;
        QSize fallbackSize;
    };
    struct Sources {
        MediaTime time;
        const VideoCompositionInstruction* instruction = nullptr;
        std::vector<int32_t> ids;
        std::map<int32_t, PendingFrame> frames;
        int decodeFailures = 0;
    };
    Sources decodeSources(const MediaTime& t);
    RenderResult compose(Sources&& sources);
    // When nothing needs drawing (the built-in compositor, one layer whose
    // upright frame has the render size and the given pixel format), the
    // decoded frame itself is the output; null otherwise.
    std::shared_ptr<AVFrame> passthroughFrame(const Sources& sources, int pixelFormat) const;
    RenderResult render(const MediaTime& t) { return compose(decodeSources(t)); }

    const VideoComposition& videoComposition() const { return *m_vc; }
    const Composition& composition() const { return *m_comp; }
    QSize renderSize() const { return m_renderSize; }
    std::shared_ptr<VideoCompositor> compositor() const { return m_compositor; }

private:
    std::shared_ptr<const Composition> m_comp;
    std::shared_ptr<const VideoComposition> m_vc;
    std::shared_ptr<VideoCompositor> m_compositor;
    QSize m_renderSize;
    std::mutex m_lastGoodMutex;
    std::map<std::pair<QString, int32_t>, PendingFrame> m_lastGood;
};

}  // namespace morvane::media::detail
