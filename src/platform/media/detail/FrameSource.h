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
//
// Each layer track holds on to its last source frame (decoded and, once
// composed, converted): a request whose mapped source time falls in that
// frame's presentation interval reuses it without leasing a decoder or
// converting again. Redraws of a paused picture after a cosmetic change, held
// (freeze) frames and slow motion cost only the compositor. Layers of one
// frame that show the same source picture (a clip over itself) decode and
// convert it once.

#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

extern "C" {
struct AVFrame;
}

#include <QImage>
#include <QSize>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace morvane::media::detail {

class FrameSource {
public:
    FrameSource(std::shared_ptr<const Composition> composition, std::shared_ptr<const VideoComposition> videoComposition);

    struct PendingFrame {
        std::shared_ptr<AVFrame> frame;  // null: use black of `fallbackSize`
        QImage image;                    // the frame already converted (upright BGRA), or null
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
        std::map<int32_t, std::pair<QString, int32_t>> sourceOf;  // decoded layers: (file, track)
        int decodeFailures = 0;
    };
    Sources decodeSources(const MediaTime& t);
    RenderResult compose(Sources&& sources);
    // When nothing needs drawing (one layer whose upright frame has the
    // render size, the given pixel format and BT.601 colours, and which the
    // compositor shows unchanged), the decoded frame itself is the output;
    // null otherwise.
    std::shared_ptr<AVFrame> passthroughFrame(const Sources& sources, int pixelFormat) const;
    RenderResult render(const MediaTime& t) { return compose(decodeSources(t)); }

    // Threads of the decoders opened for this source's requests (0: the
    // codec's own choice). Decoders already open are reused as they are.
    void setDecoderThreads(int threads) { m_decoderThreads = threads; }

    const VideoComposition& videoComposition() const { return *m_vc; }
    const Composition& composition() const { return *m_comp; }
    QSize renderSize() const { return m_renderSize; }
    std::shared_ptr<VideoCompositor> compositor() const { return m_compositor; }

    // Source pictures decoded for this source's requests, and layer frames
    // answered from the held frames instead.
    int64_t framesDecoded() const { return m_framesDecoded.load(); }
    int64_t framesReused() const { return m_framesReused.load(); }

private:
    struct Held {
        QString path;
        int32_t sourceTrackID = 0;
        PendingFrame frame;
    };
    // The held frame of layer `trackID` when it shows at source time `t`.
    std::optional<PendingFrame> heldFrame(int32_t trackID, const QString& path, int32_t sourceTrackID,
                                          const MediaTime& t);
    // A frame decoded for another layer of `s` that shows at source time `t`.
    static const PendingFrame* sameSourceFrame(const Sources& s, const QString& path, int32_t sourceTrackID,
                                               const MediaTime& t);
    void hold(int32_t trackID, const QString& path, int32_t sourceTrackID, const PendingFrame& pf);
    void holdImage(int32_t trackID, const AVFrame* frame, const QImage& image);

    std::shared_ptr<const Composition> m_comp;
    std::shared_ptr<const VideoComposition> m_vc;
    std::shared_ptr<VideoCompositor> m_compositor;
    QSize m_renderSize;
    int m_decoderThreads = 0;
    std::mutex m_lastGoodMutex;
    std::map<std::pair<QString, int32_t>, PendingFrame> m_lastGood;
    std::mutex m_heldMutex;
    std::map<int32_t, Held> m_held;  // by composition track id
    std::atomic<int64_t> m_framesDecoded{0};
    std::atomic<int64_t> m_framesReused{0};
};

}  // namespace morvane::media::detail
