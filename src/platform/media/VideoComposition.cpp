/*
 * Chooses which instruction applies at an output time and draws the frames it names. The builder
 * at the end turns a composition into one instruction, a size and a rate; instructionForTime()
 * searches such instructions. A request carries decoded frames keyed by track ID, and the default
 * compositor walks its ids from last to first, painting each frame it finds.
 */
#include "platform/media/VideoComposition.h"

#include <QPainter>

#include <cmath>

namespace morvane::media {

std::vector<int32_t> VideoCompositionInstruction::requiredSourceTrackIDs() const {
    std::vector<int32_t> ids;
    ids.reserve(layerInstructions.size());
    for (const auto& l : layerInstructions) ids.push_back(l.trackID);
    return ids;
}

const VideoFrame* VideoCompositionRequest::sourceFrame(int32_t trackID) const {
    auto it = m_frames.find(trackID);
    // The pointer leads into the request's own map, so it is good only while the request lives.
    return it == m_frames.end() ? nullptr : &it->second;
}

QImage VideoCompositionRequest::newOutputImage() const {
    // A QImage with a zero side is null and cannot be painted on, hence the minimum of 1.
    return VideoFrame::blackImage(std::max(1, m_renderSize.width()), std::max(1, m_renderSize.height()));
}

RenderResult DefaultVideoCompositor::render(const VideoCompositionRequest& request) {
    QImage out = request.newOutputImage();
    const auto& ids = request.sourceTrackIDs();
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Bottom layer first: the first layer instruction ends up on top.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const VideoFrame* f = request.sourceFrame(*it);
        if (!f || !f->isValid()) continue;
        const QSizeF src = f->image.size();
        const QSizeF dst = out.size();
        if (src == dst) {
            p.drawImage(QPointF(0, 0), f->image);
            continue;
        }
        // The smaller ratio makes the whole picture fit: 640x480 into 1920x1080 gives min(3.0,
        // 2.25), so it is drawn 1440x1080 at x = 240, y = 0.
        const double s = std::min(dst.width() / src.width(), dst.height() / src.height());
        const QSizeF sz = src * s;
        const QRectF r(QPointF((dst.width() - sz.width()) / 2, (dst.height() - sz.height()) / 2), sz);
        p.drawImage(r, f->image);
    }
    // The painter still points at the image, so painting ends before the image is moved out.
    p.end();
    return RenderResult::frame(std::move(out));
}

QSize VideoComposition::renderPixelSize() const {
    return QSize(std::max(1, int(std::lround(renderSize.width()))), std::max(1, int(std::lround(renderSize.height()))));
}

const VideoCompositionInstruction* VideoComposition::instructionForTime(const MediaTime& t) const {
    if (instructions.empty()) return nullptr;
    // If ranges overlap, the earliest in the list wins.
    for (const auto& ins : instructions)
        if (ins.timeRange.containsTime(t)) return &ins;
    if (t >= instructions.back().timeRange.end()) return &instructions.back();
    if (t < instructions.front().timeRange.start) return &instructions.front();
    // In a gap between instructions: the one that starts after t.
    for (const auto& ins : instructions)
        if (ins.timeRange.start > t) return &ins;
    return &instructions.back();
}

std::shared_ptr<VideoCompositor> VideoComposition::makeCompositor() const {
    if (customCompositor) {
        // A factory that returns null falls through to the default compositor.
        if (auto c = customCompositor()) return c;
    }
    return std::make_shared<DefaultVideoCompositor>();
}

double VideoComposition::frameRate() const {
    const double s = frameDuration.seconds();
    return s > 0 ? 1.0 / s : 30.0;
}

VideoComposition videoCompositionForComposition(const Composition& composition) {
    VideoComposition vc;
    VideoCompositionInstruction ins;
    ins.timeRange = TimeRange(MediaTime::zero(), composition.duration());
    bool sized = false;
    for (const CompositionTrack* t : composition.tracksWithMediaType(MediaType::Video)) {
        ins.layerInstructions.push_back({t->trackID()});
        // Later tracks are still listed above; only the search for size and rate stops at the
        // first usable source. If none is found, the struct's defaults stay.
        if (sized) continue;
        for (const auto& seg : t->segments()) {
            if (seg.isEmpty()) continue;
            auto info = seg.asset->load();
            if (!info) continue;
            if (const AssetTrack* tr = info->track(seg.sourceTrackID)) {
                vc.renderSize = QSizeF(tr->presentationSize());
                const float fps = tr->nominalFrameRate > 0 ? tr->nominalFrameRate : 30.f;
                // The rate becomes a whole number: 29.97 gives 30 and a frame duration of 1/30 s.
                const int R = std::max(1, int(std::lround(fps)));
                vc.frameDuration = MediaTime(1, R);
                sized = true;
                break;
            }
        }
    }
    vc.instructions.push_back(ins);
    return vc;
}

}  // namespace morvane::media
