/*
 * Exports a time range of a file's audio, choosing between two routes. copyAac() is tried first
 * and remuxes the packets with libavformat; if it reports the stream as not handled, exportM4A()
 * has the media engine encode it. Both routes write to the same ".part" file, which takes the
 * final name only after success. Errors travel as texts, and an empty text means success.
 */
#include "ai/AudioExtract.h"

#include "platform/media/Asset.h"
#include "platform/media/Writers.h"

#include <QFile>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <cmath>

namespace morvane::audioextract {

namespace {

QString averr(int code)
{
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

// Releases both contexts on every return path of copyAac(). The output's I/O handle is closed
// first, because avformat_free_context() does not close it.
struct Formats {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    ~Formats()
    {
        if (in)
            avformat_close_input(&in);
        if (out) {
            if (out->pb)
                avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

// Packet copy of the first audio stream when it is AAC. `handled` false: the
// stream is not AAC (or cannot be copied) and the caller encodes instead.
QString copyAac(const QString& inputPath, const QString& outputPath, double start, double end, bool& handled)
{
    // Until the stream is known to be AAC, each failure returns an empty text with handled false,
    // which sends the caller to the encoder. Once it is set to true below, a failure is final and
    // its text is reported.
    handled = false;
    Formats f;
    const QByteArray in = inputPath.toUtf8();
    if (avformat_open_input(&f.in, in.constData(), nullptr, nullptr) < 0)
        return {};
    if (avformat_find_stream_info(f.in, nullptr) < 0)
        return {};
    const int index = av_find_best_stream(f.in, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0)
        return {};
    AVStream* src = f.in->streams[index];
    if (src->codecpar->codec_id != AV_CODEC_ID_AAC)
        return {};
    handled = true;

    const QByteArray out = outputPath.toUtf8();
    // The muxer is named outright because the path ends in ".part", from which libavformat could
    // not guess a format. "ipod" is FFmpeg's name for its M4A muxer.
    int err = avformat_alloc_output_context2(&f.out, nullptr, "ipod", out.constData());
    if (err < 0 || !f.out)
        return QStringLiteral("cannot create the audio file: ") + averr(err);
    AVStream* dst = avformat_new_stream(f.out, nullptr);
    if (!dst || avcodec_parameters_copy(dst->codecpar, src->codecpar) < 0)
        return QStringLiteral("cannot set up the audio stream");
    // The tag belongs to the source container and may not be valid in this one; zero lets the
    // muxer choose its own.
    dst->codecpar->codec_tag = 0;
    // Only a request: avformat_write_header() may change the time base, which is why each packet
    // is rescaled below.
    dst->time_base = src->time_base;
    if ((err = avio_open(&f.out->pb, out.constData(), AVIO_FLAG_WRITE)) < 0)
        return QStringLiteral("cannot write the audio file: ") + averr(err);
    if ((err = avformat_write_header(f.out, nullptr)) < 0)
        return QStringLiteral("cannot write the audio file: ") + averr(err);

    const AVRational tb = src->time_base;
    // Some streams do not start at timestamp 0, and the range counts from the stream's start. With
    // a time base of 1/44100, a start_time of 1024 and start = 2 s, from is 1024 + 88200 = 89224.
    const int64_t streamStart = src->start_time != AV_NOPTS_VALUE ? src->start_time : 0;
    int64_t from = streamStart, to = INT64_MAX;
    if (start >= 0) {
        from = streamStart + int64_t(std::llround(start * tb.den / double(tb.num)));
        // Lands at or before the start; the loop drops the packets in between.
        av_seek_frame(f.in, index, from, AVSEEK_FLAG_BACKWARD);
    }
    if (end >= 0)
        to = streamStart + int64_t(std::llround(end * tb.den / double(tb.num)));

    AVPacket* pkt = av_packet_alloc();
    int64_t base = AV_NOPTS_VALUE;
    QString failure;
    while ((err = av_read_frame(f.in, pkt)) >= 0) {
        // Packets of other streams are skipped, as are those without a timestamp, which cannot be
        // placed in the range.
        if (pkt->stream_index != index || pkt->pts == AV_NOPTS_VALUE) {
            av_packet_unref(pkt);
            continue;
        }
        const int64_t pktEnd = pkt->pts + std::max<int64_t>(pkt->duration, 0);
        // A packet that overlaps the start is kept whole. With from = 89224 and 1024 samples per
        // packet, the one at 88064 ends at 89088 and is dropped; the next ends at 90112 and is
        // kept.
        if (pktEnd <= from) {
            av_packet_unref(pkt);
            continue;
        }
        // Leaving here keeps err non-negative, so the check after the loop does not take it for a
        // read error.
        if (pkt->pts >= to) {
            av_packet_unref(pkt);
            break;
        }
        // The first kept packet becomes time zero of the new file.
        if (base == AV_NOPTS_VALUE)
            base = pkt->pts;
        pkt->pts -= base;
        // pts is already shifted at this point, so a missing dts takes the shifted value and must
        // not have base subtracted again.
        pkt->dts = pkt->dts == AV_NOPTS_VALUE ? pkt->pts : pkt->dts - base;
        pkt->stream_index = 0;
        av_packet_rescale_ts(pkt, tb, dst->time_base);
        pkt->pos = -1;
        // The call takes over the packet's data even when it fails, so no unref is needed here.
        if ((err = av_interleaved_write_frame(f.out, pkt)) < 0) {
            failure = QStringLiteral("cannot write the audio file: ") + averr(err);
            break;
        }
    }
    av_packet_free(&pkt);
    if (failure.isEmpty() && err < 0 && err != AVERROR_EOF)
        failure = QStringLiteral("cannot read the audio: ") + averr(err);
    // The trailer completes the file's index; it is written only if every packet went through.
    if (failure.isEmpty() && (err = av_write_trailer(f.out)) < 0)
        failure = QStringLiteral("cannot write the audio file: ") + averr(err);
    return failure;
}

}  // namespace

QString exportM4A(const QString& inputPath, const QString& outputPath, double start, double end)
{
    const QString partial = outputPath + QStringLiteral(".part");
    QFile::remove(partial);
    bool handled = false;
    QString error = copyAac(inputPath, partial, start, end, handled);
    if (!handled) {
        QFile::remove(partial);
        media::TimeRange range;
        if (start >= 0 && end >= 0)
            range = media::TimeRange::fromStartEnd(media::MediaTime::fromSeconds(start, 600),
                                                   media::MediaTime::fromSeconds(end, 600));
        media::AssetPtr asset = media::Asset::open(inputPath);
        const media::Status s = media::exportAudioToM4A(asset, partial, range);
        // An error without a description gets a stock text, since an empty one would read as
        // success.
        error = s ? QString() : (s.error().description().isEmpty() ? QStringLiteral("export failed") : s.error().description());
    }
    if (!error.isEmpty()) {
        QFile::remove(partial);
        return error;
    }
    // QFile::rename() does not overwrite an existing file, so the old output has to go first.
    QFile::remove(outputPath);
    if (!QFile::rename(partial, outputPath)) {
        QFile::remove(partial);
        return QStringLiteral("cannot move the audio file into place");
    }
    return {};
}

}  // namespace morvane::audioextract
