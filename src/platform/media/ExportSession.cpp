#include "platform/media/ExportSession.h"
#include "platform/media/ExportSessionPlan.h"

#include "platform/media/detail/ComposePipeline.h"
#include "platform/media/detail/DecoderCache.h"
#include "platform/media/detail/Encoder.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/Workers.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace morvane::media {

using namespace detail;

namespace {

struct PresetEntry {
    const char* name;
    ExportProfile profile;
};

const std::vector<PresetEntry>& presets() {
    static const std::vector<PresetEntry> list = [] {
        auto video = [](VideoCodec c, QSize box) {
            ExportProfile p;
            p.hasVideo = true;
            p.codec = c;
            p.maxSize = box;
            p.crf = c == VideoCodec::HEVC ? 22 : 18;
            return p;
        };
        ExportProfile audio;
        audio.hasVideo = false;
        return std::vector<PresetEntry>{
            {"AVAssetExportPresetHighestQuality", video(VideoCodec::H264, {})},
            {"AVAssetExportPresetHEVCHighestQuality", video(VideoCodec::HEVC, {})},
            {"AVAssetExportPreset3840x2160", video(VideoCodec::H264, {3840, 2160})},
            {"AVAssetExportPresetHEVC3840x2160", video(VideoCodec::HEVC, {3840, 2160})},
            {"AVAssetExportPreset1920x1080", video(VideoCodec::H264, {1920, 1080})},
            {"AVAssetExportPresetHEVC1920x1080", video(VideoCodec::HEVC, {1920, 1080})},
            {"AVAssetExportPreset1280x720", video(VideoCodec::H264, {1280, 720})},
            {"AVAssetExportPresetHEVC1280x720", video(VideoCodec::HEVC, {1280, 720})},
            {"AVAssetExportPresetAppleM4A", audio},
        };
    }();
    return list;
}

QSize fitEven(QSize render, QSize box) {
    double w = render.width(), h = render.height();
    if (box.width() > 0 && box.height() > 0) {
        const double s = std::min({1.0, box.width() / w, box.height() / h});
        w *= s;
        h *= s;
    }
    int iw = std::max(2, int(std::lround(w / 2)) * 2);
    int ih = std::max(2, int(std::lround(h / 2)) * 2);
    return {iw, ih};
}

}  // namespace

QStringList ExportSession::allExportPresets() {
    QStringList l;
    for (const auto& p : presets()) l << QString::fromLatin1(p.name);
    return l;
}

std::optional<ExportProfile> ExportSession::profileForPreset(const QString& presetName) {
    for (const auto& p : presets())
        if (presetName == QLatin1String(p.name)) return p.profile;
    return std::nullopt;
}

std::shared_ptr<ExportSession> ExportSession::create(std::shared_ptr<const Composition> composition,
                                                     const QString& presetName) {
    auto profile = profileForPreset(presetName);
    if (!profile || !composition) return nullptr;
    return std::shared_ptr<ExportSession>(new ExportSession(std::move(composition), presetName, *profile));
}

ExportSession::ExportSession(std::shared_ptr<const Composition> composition, QString presetName, ExportProfile p)
    : profile(p), m_composition(std::move(composition)), m_presetName(std::move(presetName)) {}

ExportSession::~ExportSession() { cancelExport(); }

void ExportSession::cancelExport() { m_cancel = true; }

QString ExportSession::temporaryPath() const {
    std::lock_guard lock(m_temporaryMutex);
    return m_temporaryPath;
}

void ExportSession::reportProgress(float p, bool force) {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    const int64_t now = clock.elapsed();
    if (!force && m_lastReportMs >= 0 && now - m_lastReportMs < 250) return;
    m_lastReportMs = now;
    m_progress = p;
    emit progressChanged(p);
}

void ExportSession::exportAsynchronously(std::function<void()> completion) {
    m_status = Status::Waiting;
    auto self = shared_from_this();  // alive until the completion ran
    // A thread of its own: exports are long and must not occupy the probe pool.
    std::thread([self, completion = std::move(completion)]() mutable {
        enterBackgroundPriority();
        self->run();
        ExportSession* raw = self.get();
        QMetaObject::invokeMethod(
            raw, [self, completion = std::move(completion)]() { if (completion) completion(); }, Qt::QueuedConnection);
    }).detach();
}

void ExportSession::exportSynchronously() {
    m_status = Status::Waiting;
    // On a thread of its own too, so that lowering its priority leaves the
    // caller's thread as it was.
    std::thread([this] {
        enterBackgroundPriority();
        run();
    }).join();
}

void ExportSession::run() {
    m_status = Status::Exporting;
    m_error.reset();
    auto fail = [&](MediaError e) {
        m_error = std::move(e);
        m_status = Status::Failed;
    };
    auto cancelled = [&] {
        m_error = MediaError::make(MediaError::Cancelled, QStringLiteral("Export cancelled"));
        m_status = Status::Cancelled;
    };
    if (outputPath.isEmpty()) return fail(MediaError::make(MediaError::InvalidArgument, QStringLiteral("No output file")));
    const Composition& comp = *m_composition;
    TimeRange range = timeRange.isValid() && !timeRange.isEmpty() ? timeRange : TimeRange(MediaTime::zero(), comp.duration());
    range = range.intersection(TimeRange(MediaTime::zero(), comp.duration()));
    if (range.isEmpty()) return fail(MediaError::make(MediaError::InvalidArgument, QStringLiteral("Nothing to export")));

    const bool wantVideo = profile.hasVideo && outputFileType != ContainerType::AppleM4A &&
                           (!comp.tracksWithMediaType(MediaType::Video).empty() || videoComposition);
    const bool wantAudio = !comp.tracksWithMediaType(MediaType::Audio).empty();
    if (!wantVideo && !wantAudio)
        return fail(MediaError::make(MediaError::InvalidArgument, QStringLiteral("Nothing to export")));

    OutputFile out(outputPath, outputFileType);
    {
        std::lock_guard lock(m_temporaryMutex);
        m_temporaryPath = out.temporaryPath();
    }
    std::shared_ptr<FrameSource> source;
    std::unique_ptr<VideoEncoder> venc;
    AVStream* vst = nullptr;
    MediaTime fd = MediaTime(1, 30);
    QSize outSize;
    if (wantVideo) {
        source = std::make_shared<FrameSource>(m_composition, videoComposition);
        source->setDecoderThreads(exportThreadPlan(source->renderSize(), QThread::idealThreadCount()).decoder);
        fd = source->videoComposition().frameDuration;
        if (!fd.isNumeric() || fd <= MediaTime::zero()) fd = MediaTime(1, 30);
        outSize = fitEven(source->renderSize(), profile.maxSize);
        VideoEncoderSettings vs;
        vs.width = outSize.width();
        vs.height = outSize.height();
        vs.codec = profile.codec;
        vs.crf = profile.crf;
        vs.preset = profile.encoderPreset;
        // x265 counts frame threads (fewer than 16) beside a pool of its own
        // over every core; left at 0 it sizes both for the machine, as the
        // ffmpeg tool leaves it. x264's threads come from the plan.
        vs.threadCount = profile.encoderThreads > 0       ? profile.encoderThreads
                         : profile.codec == VideoCodec::HEVC ? 0
                                                             : exportThreadPlan(outSize, QThread::idealThreadCount()).encoder;
        auto e = VideoEncoder::create(vs, fd, true);
        if (!e) return fail(e.error());
        venc = std::move(e.value());
        auto st = out.addStream(venc->context());
        if (!st) return fail(st.error());
        vst = st.value();
    }
    std::unique_ptr<AudioEncoder> aenc;
    std::unique_ptr<AudioMixer> mixer;
    AVStream* ast = nullptr;
    if (wantAudio) {
        auto e = AudioEncoder::create(profile.audioBitRate, true);
        if (!e) return fail(e.error());
        aenc = std::move(e.value());
        auto st = out.addStream(aenc->context());
        if (!st) return fail(st.error());
        ast = st.value();
        mixer = std::make_unique<AudioMixer>(m_composition, audioMix);
        mixer->seek(range.start);
    }
    if (media::Status s = out.writeHeader(); !s) return fail(s.error());

    auto videoSink = [&](AVPacket* p) {
        if (p->duration <= 0) p->duration = 1;  // one frame in the encoder's time base
        return out.writePacket(p, vst, venc->context()->time_base);
    };
    auto audioSink = [&](AVPacket* p) { return out.writePacket(p, ast, aenc->context()->time_base); };
    const int64_t audioStart = range.start.roundedFrames(AudioMixer::kSampleRate);
    const int64_t audioEnd = range.end().roundedFrames(AudioMixer::kSampleRate);
    int64_t audioDone = audioStart;
    std::vector<float> abuf;
    auto pushAudioUntil = [&](int64_t sampleEnd) -> media::Status {
        if (!aenc) return {};
        sampleEnd = std::min(sampleEnd, audioEnd);
        while (audioDone < sampleEnd) {
            const int64_t n = std::min<int64_t>(4800, sampleEnd - audioDone);
            abuf.resize(size_t(n) * 2);
            mixer->read(abuf.data(), n);
            if (media::Status s = aenc->push(abuf.data(), n, audioSink); !s) return s;
            audioDone += n;
        }
        return {};
    };

    // Decoders left idle by grabs (an import's thumbnails, frame renders)
    // close now instead of seconds into the export's build-up: the export
    // opens its own at its own priority and never reuses them, and each holds
    // its frame threads' pictures (tens of MB at 1080p). Whoever wants one
    // next opens it again. Then the pages freed by earlier work (imports,
    // thumbnails, previews on other threads) go back to the system before
    // the export's own peak builds up.
    DecoderCache::instance().clear();
    malloc_trim(0);
    reportProgress(0, true);
    if (wantVideo) {
        // Frames at start + n * fd while inside the range.
        int64_t frames = 0;
        {
            const MediaTime len = range.duration;
            // ceil(len / fd)
            const int64_t num = len.floorTicks(fd.value(), fd.timescale());
            frames = num;
            if (fd.multipliedByRatio(num, 1) < len) ++frames;
            frames = std::max<int64_t>(frames, 1);
        }
        const ExportThreadPlan plan = exportThreadPlan(outSize, QThread::idealThreadCount());
        const QSize encSize = outSize;
        // Frames handed to the encoder are recycled; the pool goes when the
        // last of them is back (the encoder may hold some past this scope).
        std::unique_ptr<AVBufferPool, void (*)(AVBufferPool*)> framePool(
            VideoEncoder::framePool(encSize.width(), encSize.height()), [](AVBufferPool* p) { av_buffer_pool_uninit(&p); });
        AVBufferPool* pool = framePool.get();
        ComposePipeline pipe(source, fd, range.start, 0, frames, plan.depth, plan.composers, [encSize, pool](ComposedFrame& cf) {
            thread_local SwsPtr sws;
            auto f = VideoEncoder::convert(cf.result.image, encSize.width(), encSize.height(), sws, pool);
            cf.extra = std::shared_ptr<void>(f.release(), [](void* p) {
                auto* fr = static_cast<AVFrame*>(p);
                av_frame_free(&fr);
            });
            cf.result.image = QImage();
        }, encSize == source->renderSize() ? int(AV_PIX_FMT_YUV420P) : -1, plan.loopsOnComposers);
        for (int64_t n = 0; n < frames; ++n) {
            if (m_cancel) {
                pipe.stop();
                return cancelled();
            }
            auto cf = pipe.pop();
            if (!cf) return fail(MediaError::make(MediaError::Unknown, QStringLiteral("Frame pipeline stopped")));
            if (cf->result.error) {  // the image itself was already converted and dropped
                pipe.stop();
                return fail(*cf->result.error);
            }
            auto* f = static_cast<AVFrame*>(cf->extra.get());
            if (!f) return fail(MediaError::make(MediaError::EncodeFailed, QStringLiteral("Cannot convert a frame")));
            f->pts = n;
            // A frame handed on as it was decoded still carries the source's
            // picture type and side data: the encoder would make every
            // source keyframe one of its own. It chooses for itself.
            f->pict_type = AV_PICTURE_TYPE_NONE;
            f->key_frame = 0;
            while (f->nb_side_data > 0) av_frame_remove_side_data(f, f->side_data[0]->type);
            if (media::Status s = venc->encode(f, videoSink); !s) {
                pipe.stop();
                return fail(s.error());
            }
            // Keep audio interleaved with the video written so far.
            const MediaTime next = range.start + fd.multipliedByRatio(n + 1, 1);
            if (media::Status s = pushAudioUntil(next.roundedFrames(AudioMixer::kSampleRate)); !s) {
                pipe.stop();
                return fail(s.error());
            }
            reportProgress(float(n + 1) / float(frames) * 0.99f, false);
        }
        if (media::Status s = venc->encode(nullptr, videoSink); !s) return fail(s.error());
    }
    // The rest of the audio (all of it for audio-only exports).
    if (aenc) {
        while (audioDone < audioEnd) {
            if (m_cancel) return cancelled();
            if (media::Status s = pushAudioUntil(audioDone + 48000); !s) return fail(s.error());
            if (!wantVideo) reportProgress(float(audioDone - audioStart) / float(std::max<int64_t>(1, audioEnd - audioStart)) * 0.99f, false);
        }
        if (media::Status s = aenc->finish(audioSink); !s) return fail(s.error());
        for (const QString& w : mixer->takeWarnings()) logLine(w);
    }
    if (m_cancel) return cancelled();
    if (media::Status s = out.commit(replacesExisting); !s) return fail(s.error());
    m_status = Status::Completed;
    reportProgress(1.0f, true);
}

}  // namespace morvane::media
