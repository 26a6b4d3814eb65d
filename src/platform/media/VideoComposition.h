#pragma once
// VideoComposition: how a Composition's video tracks become output frames,
// and the custom compositor interface that draws each frame.
//
// Output frame n of a video composition is composed at time n * frameDuration.
// The instruction whose timeRange contains that time names, through its layer
// instructions, the composition video tracks whose source frames the
// compositor gets. For every named track that has media at that time, the
// engine decodes the source frame whose presentation interval contains the
// mapped source time (by timestamps, constant or variable frame rate alike,
// rotation applied) and passes it as 8-bit BGRA. A track with no media there
// (an empty segment, past its end) simply has no source frame in the request.
//
// The compositor is a factory: every consumer (the player, an export, an image
// generator) makes its own compositor object and calls it from its worker
// threads, possibly several requests at once, never on the GUI thread.
//
//   class MyCompositor : public VideoCompositor {
//       RenderResult render(const VideoCompositionRequest& r) override {
//           QImage out = r.newOutputImage();                // renderSize, black
//           if (const VideoFrame* f = r.sourceFrame(r.sourceTrackIDs().front())) …
//           return RenderResult::frame(out);               // or ::failure(err)
//       }
//   };
//   vc.customCompositor = [] { return std::make_shared<MyCompositor>(); };
//
// Without a custom compositor the default one draws the named tracks' frames
// aspect-fitted on black, the first named track on top.

#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoFrame.h"

#include <QImage>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace morvane::media {

struct VideoCompositionLayerInstruction {
    int32_t trackID = 0;
};

struct VideoCompositionInstruction {
    TimeRange timeRange;
    std::vector<VideoCompositionLayerInstruction> layerInstructions;
    // The layer tracks' ids in order.
    std::vector<int32_t> requiredSourceTrackIDs() const;
};

// One output frame to compose.
class VideoCompositionRequest {
public:
    VideoCompositionRequest(MediaTime compositionTime, QSize renderSize, std::vector<int32_t> sourceTrackIDs,
                            std::map<int32_t, VideoFrame> sourceFrames,
                            const VideoCompositionInstruction* instruction)
        : m_time(compositionTime),
          m_renderSize(renderSize),
          m_ids(std::move(sourceTrackIDs)),
          m_frames(std::move(sourceFrames)),
          m_instruction(instruction) {}

    const MediaTime& compositionTime() const { return m_time; }
    QSize renderSize() const { return m_renderSize; }
    // The instruction's layer track ids, in the instruction's order.
    const std::vector<int32_t>& sourceTrackIDs() const { return m_ids; }
    // The decoded source frame of a named track, or nullptr when the track has
    // no media at this time.
    const VideoFrame* sourceFrame(int32_t trackID) const;
    const VideoCompositionInstruction* instruction() const { return m_instruction; }
    // A fresh black, opaque BGRA image of the render size.
    QImage newOutputImage() const;

private:
    MediaTime m_time;
    QSize m_renderSize;
    std::vector<int32_t> m_ids;
    std::map<int32_t, VideoFrame> m_frames;
    const VideoCompositionInstruction* m_instruction;
};

// A composed frame or the error the compositor finished the request with.
struct RenderResult {
    QImage image;  // BGRA (Format_ARGB32_Premultiplied), renderSize
    std::optional<MediaError> error;

    bool ok() const { return !error.has_value() && !image.isNull(); }
    static RenderResult frame(QImage im) { return RenderResult{std::move(im), std::nullopt}; }
    static RenderResult failure(MediaError e) { return RenderResult{QImage(), std::move(e)}; }
};

class VideoCompositor {
public:
    virtual ~VideoCompositor() = default;
    // Called per output frame on a worker thread; must be thread-safe when
    // the same object gets requests from several threads.
    virtual RenderResult render(const VideoCompositionRequest& request) = 0;
    // The consumer stops asking (seek, cancel); pending work may be dropped.
    virtual void cancelAllPendingRequests() {}
    // Whether a frame at `time` whose one picture is track `trackID`'s, of
    // `sourceSize`, at `renderSize` comes out as that picture (nothing drawn
    // under, over or into it, nothing moved or recoloured). A consumer that
    // holds the decoded picture (an export) may then hand it on as it is
    // instead of converting it and asking for a render. Thread-safe. Not
    // unless a compositor says so.
    virtual bool showsSourceUnchanged(const MediaTime& time, int32_t trackID, QSize sourceSize, QSize renderSize) const {
        return false;
    }
};

using VideoCompositorFactory = std::function<std::shared_ptr<VideoCompositor>()>;

// The built-in compositor: named tracks' frames aspect-fitted over black, the
// first layer instruction on top.
class DefaultVideoCompositor : public VideoCompositor {
public:
    RenderResult render(const VideoCompositionRequest& request) override;
    // A lone picture of the render size is drawn as it is.
    bool showsSourceUnchanged(const MediaTime&, int32_t, QSize sourceSize, QSize renderSize) const override {
        return sourceSize == renderSize;
    }
};

struct VideoComposition {
    MediaTime frameDuration = MediaTime(1, 30);
    QSizeF renderSize = QSizeF(1920, 1080);
    std::vector<VideoCompositionInstruction> instructions;  // in time order
    VideoCompositorFactory customCompositor;                // empty: default

    // Whole-pixel render size (rounded, at least 1x1).
    QSize renderPixelSize() const;
    // The instruction whose range contains t; the last one when t is at or
    // past the end; nullptr when there are none.
    const VideoCompositionInstruction* instructionForTime(const MediaTime& t) const;
    std::shared_ptr<VideoCompositor> makeCompositor() const;
    // Whole frames per second from frameDuration (30 for 1/30).
    double frameRate() const;
};

// A video composition for a plain composition: one instruction over the whole
// duration naming every video track (in track order), render size = the first
// video track's source presentation size, frame duration from its rate.
// Reads the sources' probes (blocks when they were never loaded).
VideoComposition videoCompositionForComposition(const Composition& composition);

using VideoCompositionPtr = std::shared_ptr<const VideoComposition>;

}  // namespace morvane::media
