/*
 * Encodes pictures and sound and writes them into a movie file. VideoEncoder and AudioEncoder each
 * send frames to their codec and pass every finished packet to a sink, which can hand it to
 * OutputFile::writePacket(). An OutputFile needs its calls in order: addStream() for each track,
 * writeHeader(), the packets, then commit(). Until commit() succeeds the data exists only under a
 * temporary name, and abandon(), which the destructor also runs, deletes it.
 */
#include "platform/media/detail/Encoder.h"

#include "platform/media/ThreadLoops.h"

#include <fcntl.h>
#include <stdio.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace morvane::media::detail {

namespace {
// The muxer has to be named outright because the temporary file ends in .partial, from which
// FFmpeg could not tell the format. "ipod" is FFmpeg's name for its M4A muxer.
const char* muxerName(ContainerType t) {
    switch (t) {
    case ContainerType::Mpeg4: return "mp4";
    case ContainerType::QuickTimeMovie: return "mov";
    case ContainerType::AppleM4A: return "ipod";
    }
    return "mp4";
}
}  // namespace

OutputFile::OutputFile(QString destination, ContainerType type) : m_dest(std::move(destination)), m_type(type) {
    const QFileInfo fi(m_dest);
    // For /out/movie.mp4 this gives something like /out/.movie.mp4.1a2b3c4d.partial. Staying in
    // the destination's folder keeps both names on one file system, which rename needs, and the
    // random part keeps two writers of the same movie apart.
    m_temp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".") +
             QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) + QStringLiteral(".partial");
}

OutputFile::~OutputFile() { abandon(); }

// May be called repeatedly and after commit(): m_fmt is null once freed, and m_committed protects
// the finished movie. The file is closed before the context that holds its handle is freed.
void OutputFile::abandon() {
    if (m_fmt) {
        if (m_fmt->pb) avio_closep(&m_fmt->pb);
        avformat_free_context(m_fmt);
        m_fmt = nullptr;
    }
    if (!m_committed) QFile::remove(m_temp);
}

// The first call creates the muxer context, so at least one track must be added before
// writeHeader(). The encoder must already be open, since its extradata is copied into the stream
// here.
Result<AVStream*> OutputFile::addStream(AVCodecContext* enc) {
    if (!m_fmt) {
        const QByteArray path = QFile::encodeName(m_temp);
        int rc = avformat_alloc_output_context2(&m_fmt, nullptr, muxerName(m_type), path.constData());
        if (rc < 0 || !m_fmt) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot create the movie"), rc);
    }
    AVStream* st = avformat_new_stream(m_fmt, nullptr);
    if (!st) return MediaError::make(MediaError::WriteFailed, QStringLiteral("Cannot add a track"));
    int rc = avcodec_parameters_from_context(st->codecpar, enc);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot add a track"), rc);
    // Only a wish: the muxer may choose another time base when the header is written, which is why
    // writePacket() rescales.
    st->time_base = enc->time_base;
    // hvc1 marks HEVC whose parameter sets are stored in the sample description. Left to itself,
    // the mp4 muxer writes hev1, which some players refuse.
    if (enc->codec_id == AV_CODEC_ID_HEVC) st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    return st;
}

Status OutputFile::writeHeader() {
    if (!m_fmt) return MediaError::make(MediaError::WriteFailed, QStringLiteral("Nothing to write"));
    const QFileInfo dir(QFileInfo(m_dest).absolutePath());
    // Checked first so that a missing or read-only folder is reported by name instead of as a
    // failure to create the hidden temporary file.
    if (!dir.isDir() || !dir.isWritable())
        return MediaError::make(MediaError::WriteFailed, QStringLiteral("Cannot write to %1").arg(dir.absoluteFilePath()));
    const QByteArray path = QFile::encodeName(m_temp);
    int rc = avio_open(&m_fmt->pb, path.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot create %1").arg(m_temp), rc);
    AVDictionary* opts = nullptr;
    // Makes the trailer step move the index to the front of the file, so playback can begin before
    // the whole file has been read. It costs a second pass over the data in commit().
    av_dict_set(&opts, "movflags", "+faststart", 0);
    rc = avformat_write_header(m_fmt, &opts);
    // The muxer takes out the options it used; whatever remains is still ours to free, also when
    // writing the header failed.
    av_dict_free(&opts);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot write the movie header"), rc);
    m_headerWritten = true;
    return {};
}

Status OutputFile::writePacket(AVPacket* pkt, AVStream* st, AVRational encoderTimeBase) {
    // A pts of 3 at 1/30 becomes 1536 in a stream with time base 1/15360. Without this step the
    // muxer would read encoder ticks as its own and the timing would be wrong.
    av_packet_rescale_ts(pkt, encoderTimeBase, st->time_base);
    pkt->stream_index = st->index;
    // The muxer takes over the packet's data and may hold it back to order the tracks by decoding
    // time. The packet comes back blank, so the encoder's later unref does no harm.
    int rc = av_interleaved_write_frame(m_fmt, pkt);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot write to the movie"), rc);
    return {};
}

// Each step relies on the one before: the trailer completes the file, closing it flushes what is
// buffered and can still report a write error, and only then is it renamed. On any failure
// m_committed stays false, so the temporary file is removed by abandon(). A second call fails
// because m_fmt is gone.
Status OutputFile::commit(bool replaceExisting) {
    if (!m_fmt || !m_headerWritten) return MediaError::make(MediaError::WriteFailed, QStringLiteral("Nothing was written"));
    int rc = av_write_trailer(m_fmt);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot finish the movie"), rc);
    rc = avio_closep(&m_fmt->pb);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::WriteFailed, QStringLiteral("Cannot finish the movie"), rc);
    avformat_free_context(m_fmt);
    m_fmt = nullptr;
    // rename(2) replaces the destination in one step; RENAME_NOREPLACE keeps
    // one that is there, also one that appeared while the movie was written.
    const QByteArray from = QFile::encodeName(m_temp), to = QFile::encodeName(m_dest);
    const int moved = replaceExisting ? std::rename(from.constData(), to.constData())
                                      : ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (moved != 0)
        return MediaError::make(MediaError::WriteFailed,
                                QStringLiteral("Cannot move the movie to %1: %2").arg(m_dest, QString::fromLocal8Bit(std::strerror(errno))));
    m_committed = true;
    return {};
}

// --- video ---------------------------------------------------------------------

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::create(const VideoEncoderSettings& s, MediaTime frameDuration,
                                                           bool globalHeader) {
    const char* name = s.codec == VideoCodec::HEVC ? "libx265" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) return MediaError::make(MediaError::EncodeFailed, QStringLiteral("Encoder %1 is not available").arg(QLatin1String(name)));
    // 4:2:0 stores one chroma sample for each 2x2 block of pixels, so both sides must be even.
    if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Unsupported frame size %1x%2").arg(s.width).arg(s.height));
    std::unique_ptr<VideoEncoder> e(new VideoEncoder());
    e->m_ctx.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = e->m_ctx.get();
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    if (!frameDuration.isNumeric() || frameDuration.value() <= 0) frameDuration = MediaTime(1, 30);
    // One tick is one frame duration, so frame pts can simply count frames. A duration of
    // 1001/30000 gives this time base and a frame rate of 30000/1001.
    c->time_base = AVRational{int(frameDuration.value()), frameDuration.timescale()};
    c->framerate = AVRational{frameDuration.timescale(), int(frameDuration.value())};
    // A duration of 1/90000 would otherwise announce 90000 frames per second to the encoder. The
    // time base keeps the fine clock.
    if (frameDuration.seconds() < 1.0 / 1000) c->framerate = AVRational{30, 1};  // a fine clock, not a frame rate
    c->sample_aspect_ratio = AVRational{1, 1};
    c->thread_count = s.threadCount;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // Private options take effect when the codec is opened, so they must be set before
    // avcodec_open2().
    av_opt_set(c->priv_data, "preset", s.preset.toLatin1().constData(), 0);
    av_opt_set(c->priv_data, "crf", QByteArray::number(s.crf).constData(), 0);
    if (s.codec == VideoCodec::HEVC) av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Cannot start the %1 encoder").arg(QLatin1String(name)), rc);
    e->m_pkt = makePacket();
    return e;
}

VideoEncoder::~VideoEncoder() = default;

AVBufferPool* VideoEncoder::framePool(int width, int height) {
    // Alignment 1 means rows without padding. For 1920x1080 that is 1920 * 1080 * 3 / 2 = 3110400
    // bytes, the size convert() checks for.
    const int bytes = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
    return bytes > 0 ? av_buffer_pool_init(size_t(bytes), nullptr) : nullptr;
}

// Takes one of three ways: straight into a pooled buffer, through OpenCV with a copy into an
// FFmpeg buffer, or through the scaler when the size differs or is odd. Returns null on failure.
// `sws` is kept between calls and changed by them, so threads must not share one.
FramePtr VideoEncoder::convert(const QImage& bgra, int width, int height, SwsPtr& sws, AVBufferPool* pool) {
    FramePtr f = makeFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = width;
    f->height = height;
    // These 32-bit formats lie in memory as B, G, R, A on little-endian machines, as both
    // converters expect. Others are converted first; a matching image is only shared, not copied.
    QImage src = bgra.format() == QImage::Format_ARGB32_Premultiplied || bgra.format() == QImage::Format_ARGB32 ||
                         bgra.format() == QImage::Format_RGB32
                     ? bgra
                     : bgra.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const bool sameSize = src.width() == width && src.height() == height && width % 2 == 0 && height % 2 == 0;
    if (sameSize && pool) {
        // Planes back to back with no padding: the layout OpenCV writes, so
        // it converts into the frame itself.
        f->buf[0] = av_buffer_pool_get(pool);
        if (!f->buf[0] || f->buf[0]->size < size_t(width) * height * 3 / 2) return nullptr;
        if (av_image_fill_arrays(f->data, f->linesize, f->buf[0]->data, AV_PIX_FMT_YUV420P, width, height, 1) < 0)
            return nullptr;
        // Wraps the image's pixels without copying. constBits() avoids the deep copy that bits()
        // could trigger, and the cast is needed only because cv::Mat has no constructor for const
        // data; the pixels are just read.
        cv::Mat in(height, width, CV_8UC4, const_cast<uchar*>(src.constBits()), size_t(src.bytesPerLine()));
        if (loopsStayOnThisThread()) {
            // Bands small enough that OpenCV converts each on this thread;
            // an even number of rows each, so every band's chroma rows are
            // its own and the planes come out as the whole frame's would.
            constexpr int kBand = 16;
            thread_local cv::Mat band;
            const size_t half = size_t(width / 2);
            // A height of 1080 gives 67 bands of 16 rows and a last one of 8. The band at r = 16
            // fills luma rows 16 to 31 and chroma rows 8 to 15 of each chroma plane.
            for (int r = 0; r < height; r += kBand) {
                const int h = std::min(kBand, height - r);
                cv::cvtColor(in.rowRange(r, r + h), band, cv::COLOR_BGRA2YUV_I420);
                // Each band is a small I420 picture of its own: for 1920x16 it holds 30720 luma
                // bytes, then 7680 for U and 7680 for V.
                const size_t luma = size_t(width) * h, chroma = luma / 4;
                std::memcpy(f->data[0] + size_t(r) * width, band.data, luma);
                std::memcpy(f->data[1] + size_t(r / 2) * half, band.data + luma, chroma);
                std::memcpy(f->data[2] + size_t(r / 2) * half, band.data + luma + chroma, chroma);
            }
            return f;
        }
        cv::Mat i420(height * 3 / 2, width, CV_8UC1, f->buf[0]->data);
        cv::cvtColor(in, i420, cv::COLOR_BGRA2YUV_I420);
        if (i420.data != f->buf[0]->data) return nullptr;  // never: the size and type match
        return f;
    }
    if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
    if (sameSize) {
        // Same size: OpenCV's vectorised BT.601 conversion (the same studio-range
        // matrix the scaler uses, within one code value) at a fraction of the cost.
        cv::Mat in(height, width, CV_8UC4, const_cast<uchar*>(src.constBits()), size_t(src.bytesPerLine()));
        cv::Mat i420;
        cv::cvtColor(in, i420, cv::COLOR_BGRA2YUV_I420);
        const uint8_t* y = i420.ptr<uint8_t>(0);
        const uint8_t* u = y + size_t(width) * height;
        const uint8_t* v = u + size_t(width / 2) * (height / 2);
        // av_frame_get_buffer() may pad rows for alignment, so linesize can exceed the width while
        // OpenCV's output has no gaps. Copying the plane in one piece would then slant the
        // picture.
        for (int r = 0; r < height; ++r) std::memcpy(f->data[0] + size_t(r) * f->linesize[0], y + size_t(r) * width, size_t(width));
        for (int r = 0; r < height / 2; ++r) {
            std::memcpy(f->data[1] + size_t(r) * f->linesize[1], u + size_t(r) * (width / 2), size_t(width / 2));
            std::memcpy(f->data[2] + size_t(r) * f->linesize[2], v + size_t(r) * (width / 2), size_t(width / 2));
        }
        return f;
    }
    // sws_getCachedContext() reuses the old context if the parameters match and frees it
    // otherwise. release() gives up ownership first, so that reset() does not free it again.
    sws.reset(sws_getCachedContext(sws.release(), src.width(), src.height(), AV_PIX_FMT_BGRA, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!sws) return nullptr;
    const uint8_t* in[4] = {src.constBits(), nullptr, nullptr, nullptr};
    const int inStride[4] = {int(src.bytesPerLine()), 0, 0, 0};
    sws_scale(sws.get(), in, inStride, 0, src.height(), f->data, f->linesize);
    return f;
}

// Takes out everything that is ready after each frame, so the next send finds room. One frame may
// yield no packet or several, as the encoder looks ahead and reorders.
Status VideoEncoder::encode(AVFrame* frame, const std::function<Status(AVPacket*)>& sink) {
    int rc = avcodec_send_frame(m_ctx.get(), frame);
    // End of stream here means the encoder was already flushed, so flushing twice is not an error.
    if (rc < 0 && rc != AVERROR_EOF) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Video encoding failed"), rc);
    while (true) {
        rc = avcodec_receive_packet(m_ctx.get(), m_pkt.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Video encoding failed"), rc);
        Status s = sink(m_pkt.get());
        // The packet is reused for the next receive, so a sink that wants the data for longer must
        // take its own reference. This also runs when the sink failed.
        av_packet_unref(m_pkt.get());
        if (!s) return s;
    }
}

// --- audio -----------------------------------------------------------------------

Result<std::unique_ptr<AudioEncoder>> AudioEncoder::create(int bitRate, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return MediaError::make(MediaError::EncodeFailed, QStringLiteral("The AAC encoder is not available"));
    std::unique_ptr<AudioEncoder> e(new AudioEncoder());
    e->m_ctx.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = e->m_ctx.get();
    c->sample_rate = 48000;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = bitRate;
    // One tick per sample, so m_pts is a count of samples per channel.
    c->time_base = AVRational{1, 48000};
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Cannot start the AAC encoder"), rc);
    e->m_pkt = makePacket();
    return e;
}

AudioEncoder::~AudioEncoder() = default;

Status AudioEncoder::encodeFrame(AVFrame* f, const std::function<Status(AVPacket*)>& sink) {
    int rc = avcodec_send_frame(m_ctx.get(), f);
    if (rc < 0 && rc != AVERROR_EOF) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Audio encoding failed"), rc);
    while (true) {
        rc = avcodec_receive_packet(m_ctx.get(), m_pkt.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::EncodeFailed, QStringLiteral("Audio encoding failed"), rc);
        Status s = sink(m_pkt.get());
        av_packet_unref(m_pkt.get());
        if (!s) return s;
    }
}

// `frames` counts left/right pairs, so `interleaved` must hold twice as many floats. With a codec
// frame of 1024, pushing 1500 pairs into an empty fifo encodes one frame and keeps 476 pairs for
// the next call.
Status AudioEncoder::push(const float* interleaved, int64_t frames, const std::function<Status(AVPacket*)>& sink) {
    m_fifo.insert(m_fifo.end(), interleaved, interleaved + frames * 2);
    m_pushed += frames;
    // The codec sets frame_size when it is opened; 1024 stands in if it reports none.
    const int n = m_ctx->frame_size > 0 ? m_ctx->frame_size : 1024;
    size_t off = 0;
    while (m_fifo.size() - off >= size_t(n) * 2) {
        FramePtr f = makeFrame();
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = 48000;
        av_channel_layout_default(&f->ch_layout, 2);
        f->nb_samples = n;
        if (av_frame_get_buffer(f.get(), 0) < 0) return MediaError::make(MediaError::EncodeFailed, QStringLiteral("Out of memory"));
        // The codec wants planar sound: all left samples in data[0], all right ones in data[1].
        auto* l = reinterpret_cast<float*>(f->data[0]);
        auto* r = reinterpret_cast<float*>(f->data[1]);
        for (int i = 0; i < n; ++i) {
            l[i] = m_fifo[off + size_t(i) * 2];
            r[i] = m_fifo[off + size_t(i) * 2 + 1];
        }
        off += size_t(n) * 2;
        f->pts = m_pts;
        m_pts += n;
        Status s = encodeFrame(f.get(), sink);
        if (!s) return s;
    }
    // Consumed samples are removed once, after the loop, so the rest of the fifo is not shifted
    // for every encoded frame.
    m_fifo.erase(m_fifo.begin(), m_fifo.begin() + long(off));
    return {};
}

// Must be the last call, as it puts the encoder into draining.
Status AudioEncoder::finish(const std::function<Status(AVPacket*)>& sink) {
    const int n = m_ctx->frame_size > 0 ? m_ctx->frame_size : 1024;
    if (!m_fifo.empty()) {
        const int64_t left = int64_t(m_fifo.size() / 2);
        FramePtr f = makeFrame();
        f->format = AV_SAMPLE_FMT_FLTP;
        f->sample_rate = 48000;
        av_channel_layout_default(&f->ch_layout, 2);
        // After a successful push() fewer than n pairs remain, so 476 left over give a last frame
        // of 476 samples. An empty fifo skips straight to the flush.
        f->nb_samples = int(std::min<int64_t>(left, n));
        if (av_frame_get_buffer(f.get(), 0) < 0) return MediaError::make(MediaError::EncodeFailed, QStringLiteral("Out of memory"));
        auto* l = reinterpret_cast<float*>(f->data[0]);
        auto* r = reinterpret_cast<float*>(f->data[1]);
        for (int i = 0; i < f->nb_samples; ++i) {
            l[i] = m_fifo[size_t(i) * 2];
            r[i] = m_fifo[size_t(i) * 2 + 1];
        }
        f->pts = m_pts;
        m_pts += f->nb_samples;
        m_fifo.clear();
        Status s = encodeFrame(f.get(), sink);
        if (!s) return s;
    }
    // The null frame makes the encoder give out the packets it still holds.
    return encodeFrame(nullptr, sink);
}

}  // namespace morvane::media::detail
