#include "platform/media/detail/FrameSource.h"

#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/FFmpeg.h"

#include <QFileInfo>

namespace morvane::media::detail {

FrameSource::FrameSource(std::shared_ptr<const Composition> composition,
                         std::shared_ptr<const VideoComposition> videoComposition)
    : m_comp(std::move(composition)), m_vc(std::move(videoComposition)) {
    if (!m_vc && m_comp) m_vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*m_comp));
    if (!m_vc) m_vc = std::make_shared<VideoComposition>();
    m_compositor = m_vc->makeCompositor();
    m_renderSize = m_vc->renderPixelSize();
}

FrameSource::Sources FrameSource::decodeSources(const MediaTime& t, QSize maxSourceSize) {
    Sources out;
    out.time = t;
    out.instruction = m_vc->instructionForTime(t);
    if (out.instruction) out.ids = out.instruction->requiredSourceTrackIDs();
    for (int32_t id : out.ids) {
        const CompositionTrack* track = m_comp ? m_comp->track(id) : nullptr;
        if (!track || track->mediaType() != MediaType::Video) continue;
        const CompositionTrackSegment* seg = track->segmentForTime(t);
        if (!seg || seg->isEmpty()) continue;
        MediaTime src = seg->sourceTime(t);
        // Never past the segment's source (rounding at a segment's last instant).
        if (src >= seg->source.end()) src = seg->source.end() - MediaTime(1, 1 << 30);
        if (src < seg->source.start) src = seg->source.start;
        auto lease = DecoderCache::instance().acquire(seg->asset->path(), seg->sourceTrackID, src);
        VideoFrame vf;
        vf.presentationTime = src;
        if (lease) {
            auto f = lease.value()->frameAt(src);
            if (f) {
                vf.image = lease.value()->imageFor(f.value(), true, maxSourceSize);
                vf.presentationTime = f->time;
                vf.duration = f->frameDuration;
            } else {
                logLine(QStringLiteral("media: no frame of %1 at %2 s: %3")
                            .arg(QFileInfo(seg->asset->path()).fileName())
                            .arg(src.seconds())
                            .arg(f.error().description()));
            }
        } else {
            logLine(QStringLiteral("media: cannot decode %1: %2")
                        .arg(QFileInfo(seg->asset->path()).fileName(), lease.error().description()));
        }
        if (vf.image.isNull()) {
            ++out.decodeFailures;
            QSize sz(16, 16);
            if (auto info = seg->asset->loadedInfo(); info && info->ok()) {
                if (const AssetTrack* tr = info->value().track(seg->sourceTrackID)) sz = tr->presentationSize();
            }
            vf.image = VideoFrame::blackImage(std::max(1, sz.width()), std::max(1, sz.height()));
        }
        out.frames.emplace(id, std::move(vf));
    }
    return out;
}

RenderResult FrameSource::compose(Sources&& s) {
    VideoCompositionRequest req(s.time, m_renderSize, std::move(s.ids), std::move(s.frames), s.instruction);
    RenderResult r = m_compositor->render(req);
    if (r.ok() && r.image.size() != m_renderSize) {
        r.image = r.image.scaled(m_renderSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (r.ok() && r.image.format() != QImage::Format_ARGB32_Premultiplied)
        r.image = r.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (!r.ok() && !r.error)
        r.error = MediaError::make(MediaError::CompositorFailed, QStringLiteral("The compositor returned no frame"));
    return r;
}

}  // namespace morvane::media::detail
