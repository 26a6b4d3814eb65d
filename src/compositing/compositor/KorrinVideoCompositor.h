#pragma once
// KorrinVideoCompositor: draws every output frame of the preview, an export
// and the tools' frame renders.
//
// The core is a pure function of one context, the composition time and the
// decoded source frame of each composition video track: renderFrame(). The
// media engine's custom-compositor interface is served by the class below;
// an instance either renders with a context fixed at creation (export, tool
// renders) or takes one snapshot of the preview's slot per frame (preview).
//
// Drawing order: the tracks of the request, bottom lane first and lane 0 on
// top, each clip through crop, fit, transform, tint, grading, effects,
// opacity and censor regions, with its text overlays, blended onto a black
// canvas by its blend mode; occluder and blur layers act on the canvas built
// so far; subject and occluder pieces lifted on the way are drawn over the
// finished canvas.

#include "compositing/Image.h"
#include "compositing/compositor/CompositorContext.h"
#include "platform/media/VideoComposition.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

namespace morvane {

class KorrinVideoCompositor : public media::VideoCompositor {
public:
    // Largest canvas drawn: at most 8192 pixels a side and no more pixels
    // than an 8K UHD frame; larger document sizes are scaled down to fit.
    static constexpr int kMaxCanvasSide = 8192;
    static constexpr double kMaxCanvasPixels = 7680.0 * 4320.0;
    // The whole-pixel canvas drawn for a document size (at least 1 x 1).
    static QSize cappedCanvasSize(QSizeF size);

    // With a context: every frame renders with it. Without: every frame
    // renders with a snapshot of PreviewContextSlot::shared().
    explicit KorrinVideoCompositor(CompositorContextPtr context = nullptr);

    media::RenderResult render(const media::VideoCompositionRequest& request) override;

    // With a context of its own (an export, a tool's renders): true when the
    // lane's clip at `time` shows its picture unchanged
    // (showsPictureUnchanged) and the picture has the canvas's size, which
    // is the render size; no still takes its place and no mask is previewed.
    // The preview's compositor never says so: its context changes under it.
    bool showsSourceUnchanged(const media::MediaTime& time, int32_t trackID, QSize sourceSize,
                              QSize renderSize) const override;
    // Whether a clip fitted to the canvas draws its media's picture as it
    // is: a video clip with media whose every field is at its start value,
    // but those that only time it (trim, speed, freeze) or shape its sound
    // (volume, pan, fades, denoise, voice) and its labels (group, colour).
    // A field added to Clip counts as changing the picture until it is
    // named here.
    static bool showsPictureUnchanged(const Clip& clip);

    // Factories for the media engine: the preview's (reads the slot) and a
    // render job's own (fixed context).
    static media::VideoCompositorFactory previewFactory();
    static media::VideoCompositorFactory factoryFor(CompositorContextPtr context);

    // The frame number of a composition time: round(t x R), R the frame rate
    // rounded to a whole number (the composition's time base, frame n at
    // n / R), so frame n maps back to n whatever rounding the time went
    // through. Times that are not finite give 0.
    static int64_t frameNumber(double seconds, double fps);

    // One frame. `context` may be null (fallback: the render context's size,
    // 30 fps, every source frame fitted and blended normally). Source frames
    // are premultiplied ARGB32 (BGRA bytes). The result covers (0, 0, W, H)
    // and is opaque; with `opaqueAlpha` false its alpha may be left below 1
    // where its colour is already the colour over black (for callers that
    // only read colour).
    static Image renderCanvas(const CompositorContext* context, double compositionSeconds, QSize contextSize,
                              const std::vector<int32_t>& trackIDs, const std::map<int32_t, QImage>& sources,
                              bool opaqueAlpha = true);
    // renderCanvas() as an opaque BGRA picture (Format_ARGB32_Premultiplied).
    static QImage renderFrame(const CompositorContext* context, double compositionSeconds, QSize contextSize,
                              const std::vector<int32_t>& trackIDs, const std::map<int32_t, QImage>& sources);

    // Whether the first-render log line has been written (once per process).
    static bool firstRenderLogged();

private:
    CompositorContextPtr m_context;
};

}  // namespace morvane
