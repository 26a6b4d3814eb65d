/*
 * Encodes pictures or audio into a container file that is committed as the last step. MovieWriter
 * needs its calls in order: add the input, start, append frames with growing times, finish. Each
 * image is converted to an encoder frame, and the packets that come out go through Impl::write()
 * to the output file. The started and finished flags turn away calls made out of order. The black
 * movie is built on MovieWriter, while the audio export joins a PCM reader directly to an audio
 * encoder.
 */
#include "platform/media/Writers.h"

#include "platform/media/Readers.h"
#include "platform/media/detail/Encoder.h"

#include <QFileInfo>

namespace morvane::media {

using namespace detail;

struct MovieWriter::Impl {
    QString path;
    ContainerType type;
    std::unique_ptr<OutputFile> out;
    std::unique_ptr<VideoEncoder> video;
    AVStream* stream = nullptr;
    VideoEncoderSettings settings;
    SwsPtr sws;
    bool started = false;
    bool finished = false;
    MediaTime lastTime;
    int64_t lastPts = -1;
    int64_t interval = 0;  // between the last two frames, the last frame's duration
    Status write(AVPacket* p) {
        // A packet without a duration gets the latest gap between appended frames. Before a second
        // frame there is no gap, so it gets 3000 ticks of 1/90000 s, which is 1/30 s.
        if (p->duration <= 0) p->duration = interval > 0 ? interval : 3000;
        return out->writePacket(p, stream, video->context()->time_base);
    }
};

MovieWriter::MovieWriter(QString path, FileType fileType) : d(std::make_unique<Impl>()) {
    d->path = std::move(path);
    d->type = fileType;
    d->out = std::make_unique<OutputFile>(d->path, fileType);
}

// This also runs after a successful finishWriting(), so abandon() is then called on a file already
// committed.
MovieWriter::~MovieWriter() { cancelWriting(); }

Status MovieWriter::addVideoInput(const VideoEncoderSettings& settings) {
    if (d->started) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The writer has started"));
    if (d->video) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The writer has a video input"));
    // Kept because appendVideoFrame() converts every image to this width and height.
    d->settings = settings;
    // Fine time base so any presentation time can be given.
    auto enc = VideoEncoder::create(settings, MediaTime(1, 90000), true);
    if (!enc) return enc.error();
    d->video = std::move(enc.value());
    auto st = d->out->addStream(d->video->context());
    if (!st) return st.error();
    d->stream = st.value();
    return {};
}

Status MovieWriter::startWriting() {
    if (!d->video) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The writer has no input"));
    Status s = d->out->writeHeader();
    // Set only once the header is written; until then appending and finishing are refused.
    if (s) d->started = true;
    return s;
}

Status MovieWriter::appendVideoFrame(const QImage& image, const MediaTime& t) {
    if (!d->started || d->finished) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The writer is not writing"));
    const int64_t pts = t.roundedFrames(90000);
    // Times are compared after rounding to ticks, so two times less than a tick apart can count as
    // equal and be refused. lastPts starts at -1, which lets time 0 in and keeps negative times
    // out.
    if (pts <= d->lastPts) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Frame times must increase"));
    FramePtr f = VideoEncoder::convert(image, d->settings.width, d->settings.height, d->sws);
    if (!f) return MediaError::make(MediaError::EncodeFailed, QStringLiteral("Cannot convert the frame"));
    f->pts = pts;
    // Worked out before lastPts is overwritten and before encode(), whose packets may need it in
    // write(). At 25 fps the ticks run 0, 3600, 7200 and the interval is 3600.
    if (d->lastPts >= 0) d->interval = pts - d->lastPts;
    d->lastPts = pts;
    return d->video->encode(f.get(), [&](AVPacket* p) { return d->write(p); });
}

Status MovieWriter::finishWriting() {
    if (!d->started || d->finished) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("The writer is not writing"));
    // Set before the encoder is drained, so a failed finish cannot be tried again.
    d->finished = true;
    // A null frame makes the encoder give out the packets it still holds. Committing before this
    // would lose the last frames.
    Status s = d->video->encode(nullptr, [&](AVPacket* p) { return d->write(p); });
    if (!s) {
        d->out->abandon();
        return s;
    }
    s = d->out->commit();
    if (!s) d->out->abandon();
    return s;
}

void MovieWriter::cancelWriting() {
    if (d->out) d->out->abandon();
    // Later calls to append or finish are refused from here on.
    d->finished = true;
}

Status writeBlackMovie(const QString& path, int width, int height, int frames, int fps) {
    MovieWriter w(path, ContainerType::Mpeg4);
    VideoEncoderSettings s;
    s.width = width;
    s.height = height;
    s.codec = VideoCodec::H264;
    s.preset = QStringLiteral("veryfast");
    Status st = w.addVideoInput(s);
    if (!st) return st;
    st = w.startWriting();
    if (!st) return st;
    QImage black(width, height, QImage::Format_ARGB32_Premultiplied);
    black.fill(0);  // all-zero BGRA
    for (int n = 0; n < frames; ++n) {
        st = w.appendVideoFrame(black, MediaTime(n, fps));
        // Returning early destroys the writer, whose destructor abandons the output.
        if (!st) return st;
    }
    return w.finishWriting();
}

Status exportAudioToM4A(const AssetPtr& asset, const QString& outputPath, const TimeRange& range) {
    if (!asset) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset"));
    auto info = asset->load();
    if (!info) return info.error();
    const AssetTrack* at = info->firstAudioTrack();
    if (!at)
        return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("%1 has no audio").arg(QFileInfo(asset->path()).fileName()));
    OutputFile out(outputPath, ContainerType::AppleM4A);
    auto enc = AudioEncoder::create(128000, true);
    if (!enc) return enc.error();
    auto st = out.addStream(enc.value()->context());
    if (!st) return st.error();
    Status s = out.writeHeader();
    if (!s) return s;
    // The reader delivers 48 kHz stereo float whatever the source holds, so the encoder sees one
    // fixed format.
    AudioPcmReader reader(asset, PcmFormat{48000, 2, PcmFormat::Float32}, range, at->trackID);
    AVCodecContext* c = enc.value()->context();
    auto sink = [&](AVPacket* p) { return out.writePacket(p, st.value(), c->time_base); };
    while (auto buf = reader.next()) {
        s = enc.value()->push(buf->floatSamples(), buf->frameCount, sink);
        if (!s) return s;
    }
    // The loop above ends the same way at the end of the audio and on a read failure. Without this
    // check, a cut-off file would be committed as a good one.
    if (reader.status() == ReaderStatus::Failed && reader.error()) return *reader.error();
    // A range that yields no samples is reported as an error before anything is committed.
    if (enc.value()->samplesPushed() == 0)
        return MediaError::make(MediaError::NoFrame, QStringLiteral("No audio in the requested range"));
    // The encoder's remaining packets must reach the file before commit().
    s = enc.value()->finish(sink);
    if (!s) return s;
    return out.commit();
}

}  // namespace morvane::media
