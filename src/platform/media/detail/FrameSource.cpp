/*
 * Produces the output picture for a composition time in two steps. decodeSources() collects one
 * source frame per visible video layer, trying the layer's held frame, then a frame just decoded
 * for another layer, then a leased decoder. compose() takes over that result, converts the frames
 * to images and runs the compositor; passthroughFrame() can be asked beforehand whether the
 * decoded frame will do as it is. The steps share the held frames, guarded by a mutex because
 * compose() stores converted images there while the next time may already be decoding.
 */
#include "platform/media/detail/FrameSource.h"

#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/FFmpeg.h"

#include <QFileInfo>

namespace morvane::media::detail {

FrameSource::FrameSource(std::shared_ptr<const Composition> composition,
                         std::shared_ptr<const VideoComposition> videoComposition)
    : m_comp(std::move(composition)), m_vc(std::move(videoComposition)) {
    // Without a video composition one is derived from the composition, and with neither a default
    // one is used, so m_vc is not null past this point.
    if (!m_vc && m_comp) m_vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*m_comp));
    if (!m_vc) m_vc = std::make_shared<VideoComposition>();
    m_compositor = m_vc->makeCompositor();
    m_renderSize = m_vc->renderPixelSize();
}

FrameSource::Sources FrameSource::decodeSources(const MediaTime& t) {
    Sources out;
    out.time = t;
    out.instruction = m_vc->instructionForTime(t);
    if (out.instruction) out.ids = out.instruction->requiredSourceTrackIDs();
    for (int32_t id : out.ids) {
        const CompositionTrack* track = m_comp ? m_comp->track(id) : nullptr;
        // A required track that is missing, not video, or empty at this time gets no entry in
        // `frames`, and it does not count as a decode failure.
        if (!track || track->mediaType() != MediaType::Video) continue;
        const CompositionTrackSegment* seg = track->segmentForTime(t);
        if (!seg || seg->isEmpty()) continue;
        MediaTime src = seg->sourceTime(t);
        // Keeps the request inside the segment when the mapped time falls before its source range.
        if (src < seg->source.start) src = seg->source.start;
        if (auto held = heldFrame(id, seg->asset->path(), seg->sourceTrackID, src)) {
            ++m_framesReused;
            out.frames.emplace(id, std::move(*held));
            continue;
        }
        // Another layer of this frame shows the same source picture (a clip
        // over itself, picture in picture): decoded once, converted once.
        if (const PendingFrame* same = sameSourceFrame(out, seg->asset->path(), seg->sourceTrackID, src)) {
            ++m_framesReused;
            // The copy shares the same AVFrame, and compose() goes by that pointer to convert the
            // picture only once.
            PendingFrame pf = *same;
            hold(id, seg->asset->path(), seg->sourceTrackID, pf);
            out.frames.emplace(id, std::move(pf));
            continue;
        }
        PendingFrame pf;
        pf.time = src;
        auto lease = DecoderCache::instance().acquire(seg->asset->path(), seg->sourceTrackID, src, m_decoderThreads);
        if (lease) {
            // The leased decoder's counter runs on across requests, so only the difference belongs
            // to this one: 40 before and 43 after adds 3.
            const int64_t decodedBefore = lease.value()->framesDecoded();
            auto f = lease.value()->frameAt(src);
            m_framesDecoded += lease.value()->framesDecoded() - decodedBefore;
            if (f) {
                pf.frame = f->frame;
                pf.rotation = lease.value()->rotation();
                // The frame's own start replaces the requested time, because reuse is decided by
                // the frame's interval. A request at 1.01 s answered by a frame at 1.00 s lasting
                // 0.04 s lets the held frame serve times from 1.00 s up to, but not including,
                // 1.04 s.
                pf.time = f->time;
                pf.duration = f->frameDuration;
                hold(id, seg->asset->path(), seg->sourceTrackID, pf);
            } else {
                logLine(QStringLiteral("media: no frame of %1 at %2 s: %3")
                            .arg(logName(seg->asset->path()))
                            .arg(src.seconds())
                            .arg(logText(f.error().description())));
            }
        } else {
            logLine(QStringLiteral("media: cannot decode %1: %2")
                        .arg(logName(seg->asset->path()), logText(lease.error().description())));
        }
        // Keyed by file and source track instead of layer, so one layer can fall back on a picture
        // that another layer decoded.
        const auto key = std::make_pair(seg->asset->path(), seg->sourceTrackID);
        if (pf.frame) {
            std::lock_guard lock(m_lastGoodMutex);
            m_lastGood[key] = pf;
        } else {
            std::lock_guard lock(m_lastGoodMutex);
            auto it = m_lastGood.find(key);
            // The old frame brings its own time and duration along. It is not passed to hold(), so
            // a later request outside the held interval tries the decoder again.
            if (it != m_lastGood.end()) pf = it->second;
        }
        if (!pf.frame) {
            // Counts just the layers left without a picture; a layer rescued by the last good
            // frame does not raise it.
            ++out.decodeFailures;
            QSize sz(16, 16);
            // The real size is used only if the asset's info is already loaded and valid;
            // otherwise the black picture is 16 by 16.
            if (auto info = seg->asset->loadedInfo(); info && info->ok()) {
                if (const AssetTrack* tr = info->value().track(seg->sourceTrackID)) sz = tr->presentationSize();
            }
            pf.fallbackSize = sz;
        }
        // Recorded for substituted and missing frames as well. That does no harm, as
        // sameSourceFrame() checks for a picture and for an interval that contains the time.
        out.sourceOf[id] = {seg->asset->path(), seg->sourceTrackID};
        out.frames.emplace(id, std::move(pf));
    }
    return out;
}

// The returned pointer refers into `s.frames`, so it is good only as long as that entry exists;
// the caller copies it at once.
const FrameSource::PendingFrame* FrameSource::sameSourceFrame(const Sources& s, const QString& path,
                                                              int32_t sourceTrackID, const MediaTime& t) {
    for (const auto& [id, source] : s.sourceOf) {
        if (source.first != path || source.second != sourceTrackID) continue;
        auto it = s.frames.find(id);
        if (it == s.frames.end()) continue;
        const PendingFrame& pf = it->second;
        // Only a frame whose whole presentation interval is known can answer.
        if (!pf.frame || !pf.time.isNumeric() || !pf.duration.isNumeric() || pf.duration <= MediaTime::zero()) continue;
        // The end is exclusive: a frame at 2.00 s lasting 0.04 s answers 2.03 s, while 2.04 s
        // belongs to the next frame.
        if (t >= pf.time && t < pf.time + pf.duration) return &pf;
    }
    return nullptr;
}

// Returns a copy, not a pointer, because the slot can be changed by another thread once the lock
// is gone. The copy carries the converted image if compose() has stored one by then.
std::optional<FrameSource::PendingFrame> FrameSource::heldFrame(int32_t trackID, const QString& path,
                                                                 int32_t sourceTrackID, const MediaTime& t) {
    std::lock_guard lock(m_heldMutex);
    auto it = m_held.find(trackID);
    if (it == m_held.end()) return std::nullopt;
    const Held& h = it->second;
    const PendingFrame& pf = h.frame;
    // Only a frame whose whole presentation interval is known can answer.
    if (h.path != path || h.sourceTrackID != sourceTrackID || !pf.frame || !pf.time.isNumeric() ||
        !pf.duration.isNumeric() || pf.duration <= MediaTime::zero())
        return std::nullopt;
    if (t < pf.time || t >= pf.time + pf.duration) return std::nullopt;
    return pf;
}

void FrameSource::hold(int32_t trackID, const QString& path, int32_t sourceTrackID, const PendingFrame& pf) {
    Held h;
    h.path = path;
    h.sourceTrackID = sourceTrackID;
    h.frame = pf;
    // The slot starts without an image, which holdImage() takes as the sign that it may fill it
    // in.
    h.frame.image = QImage();
    Held old;  // released outside the lock
    // Locals are destroyed in reverse order, so the lock goes first and `old` after it. Declaring
    // `old` below the lock would free the previous picture while other threads wait.
    std::lock_guard lock(m_heldMutex);
    Held& slot = m_held[trackID];
    old = std::move(slot);
    slot = std::move(h);
}

// By the time a conversion is done, the layer may hold a newer frame, and the image is then
// dropped. Comparing addresses is enough because the caller still owns `frame`, so its address
// can't have been given to another one.
void FrameSource::holdImage(int32_t trackID, const AVFrame* frame, const QImage& image) {
    std::lock_guard lock(m_heldMutex);
    auto it = m_held.find(trackID);
    if (it != m_held.end() && it->second.frame.frame.get() == frame && it->second.frame.image.isNull())
        it->second.frame.image = image;
}

std::shared_ptr<AVFrame> FrameSource::passthroughFrame(const Sources& s, int pixelFormat) const {
    // Counts the layers that have an entry, not the required ids, so a second track with nothing
    // to show at this time does not rule this out.
    if (s.frames.size() != 1 || !m_compositor) return nullptr;
    const auto& [trackID, pf] = *s.frames.begin();
    if (!pf.frame || pf.rotation != 0 || pf.frame->format != pixelFormat || pf.frame->width != m_renderSize.width() ||
        pf.frame->height != m_renderSize.height() || pf.frame->color_range == AVCOL_RANGE_JPEG)
        return nullptr;
    // A composed frame is converted to RGB by its picture's own matrix and
    // back by BT.601 (what the encoder's conversion uses): a picture handed
    // on as it is keeps the colours of the composed ones only where BT.601
    // is its matrix (an untagged picture is read as BT.601 too).
    const int matrix = pf.frame->colorspace;
    if (matrix != AVCOL_SPC_UNSPECIFIED && matrix != AVCOL_SPC_BT470BG && matrix != AVCOL_SPC_SMPTE170M) return nullptr;
    if (!m_compositor->showsSourceUnchanged(s.time, trackID, QSize(pf.frame->width, pf.frame->height), m_renderSize))
        return nullptr;
    // The clone has its own timestamps and properties but refers to the same pixel buffers as the
    // held frame. A caller may set its pts, but must make it writable before changing pixels.
    AVFrame* c = av_frame_clone(pf.frame.get());
    if (!c) return nullptr;
    return std::shared_ptr<AVFrame>(c, [](AVFrame* f) { av_frame_free(&f); });
}

RenderResult FrameSource::compose(Sources&& s) {
    // One converter per thread lets parallel calls work without a lock and keeps the converter for
    // later calls on that thread.
    thread_local FrameConverter converter;
    std::map<int32_t, VideoFrame> frames;
    std::map<const AVFrame*, QImage> converted;  // layers sharing a source picture share its conversion
    for (auto& [id, pf] : s.frames) {
        VideoFrame vf;
        vf.presentationTime = pf.time;
        vf.duration = pf.duration;
        if (!pf.image.isNull()) {
            vf.image = pf.image;
        } else if (pf.frame) {
            // The raw pointer is a sound key even though frames are released during the loop: the
            // pictures of `s` were all alive together, so two different ones can't have the same
            // address.
            QImage& im = converted[pf.frame.get()];
            if (im.isNull()) im = converter.convert(pf.frame.get(), pf.rotation);
            vf.image = im;
            if (!vf.image.isNull()) holdImage(id, pf.frame.get(), vf.image);
        }
        // Reached without a frame and also when a conversion failed. In the second case
        // fallbackSize was normally not set, and the black picture is 16 by 16.
        if (vf.image.isNull()) {
            const QSize sz = pf.fallbackSize.isValid() && !pf.fallbackSize.isEmpty() ? pf.fallbackSize : QSize(16, 16);
            vf.image = VideoFrame::blackImage(sz.width(), sz.height());
        }
        frames.emplace(id, std::move(vf));
        // Drops this layer's reference before the compositor runs, so a picture that nobody else
        // holds does not take up memory while rendering.
        pf.frame.reset();
        pf.image = QImage();
    }
    VideoCompositionRequest req(s.time, m_renderSize, std::move(s.ids), std::move(frames), s.instruction);
    RenderResult r = m_compositor->render(req);
    // A successful result leaves here in the render size and in premultiplied ARGB32, whatever the
    // compositor delivered. The format is checked last so that it also covers what scaled()
    // returns.
    if (r.ok() && r.image.size() != m_renderSize)
        r.image = r.image.scaled(m_renderSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (r.ok() && r.image.format() != QImage::Format_ARGB32_Premultiplied)
        r.image = r.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Makes sure that a failed result carries an error the caller can report.
    if (!r.ok() && !r.error)
        r.error = MediaError::make(MediaError::CompositorFailed, QStringLiteral("The compositor returned no frame"));
    return r;
}

}  // namespace morvane::media::detail
