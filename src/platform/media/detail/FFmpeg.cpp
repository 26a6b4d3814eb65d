/*
 * Opens local media files and decoders through FFmpeg, and turns FFmpeg's negative return codes
 * into MediaError values. openInput() arms a deadline, opens the file, checks the container and
 * reads the stream info; the context it returns goes to openDecoder() together with a stream
 * index. Both hand back owning pointers, so an early return after the wrapping frees what was
 * built so far. The deadline object is shared between openInput(), the interrupt callback and the
 * context's deleter.
 */
#include "platform/media/detail/FFmpeg.h"

#include "platform/media/Asset.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <chrono>

namespace morvane::media {

// av_strerror() writes a generic text for codes it does not know, so the result is usable for such
// codes too.
QString MediaError::ffmpegText(int averror) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(averror, buf, sizeof buf);
    return QString::fromUtf8(buf);
}

MediaError MediaError::fromFFmpeg(int code, const QString& what, int averror) {
    return make(code, what + QStringLiteral(": ") + ffmpegText(averror));
}

namespace detail {

namespace {

// steady_clock does not follow changes of the system time, so setting the clock can neither cut a
// probe short nor prolong it.
int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// FFmpeg polls this during blocking I/O, and a result of 1 makes it give up with an error. A
// deadline of INT64_MAX can't be exceeded, which is how the limit is switched off.
int interruptCallback(void* opaque) {
    auto* d = static_cast<OpenDeadline*>(opaque);
    return d && nowMs() > d->untilMs.load() ? 1 : 0;
}

constexpr int kProbeSeconds = 15;

}  // namespace

Q_LOGGING_CATEGORY(lcMedia, "morvane.media", QtInfoMsg)

void logLine(const QString& line) { qCInfo(lcMedia).noquote() << line; }

QString logName(const QString& path) { return logText(QFileInfo(path).fileName()); }

Result<FormatContextPtr> openInput(const QString& path) {
    auto checked = checkLocalMediaFile(path);
    if (!checked) return checked.error();

    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return MediaError::make(MediaError::CannotOpen, QStringLiteral("Out of memory"));
    // The deadline only bounds opening and probing; it is lifted afterwards.
    auto* deadline = new OpenDeadline();
    // Set before the callback is installed, since the default INT64_MAX would leave the opening
    // unbounded. With 15 seconds, a start at 2000 ms gives a limit of 17000 ms.
    deadline->untilMs = nowMs() + kProbeSeconds * 1000;
    raw->opaque = deadline;
    raw->interrupt_callback.callback = interruptCallback;
    raw->interrupt_callback.opaque = deadline;

    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    av_dict_set(&opts, "probesize", "20000000", 0);
    av_dict_set(&opts, "analyzeduration", "10000000", 0);
    // Never follow references to other files (mov external references).
    av_dict_set(&opts, "enable_drefs", "0", 0);

    // The explicit "file:" prefix keeps a colon in a file name from being read as a protocol, and
    // it matches the whitelist above. The path opened is the one the check returned; error
    // messages quote the caller's.
    const QByteArray url = QByteArray("file:") + QFile::encodeName(checked.value());
    int rc = avformat_open_input(&raw, url.constData(), nullptr, &opts);
    // avformat_open_input() leaves the options it did not use in the dictionary, so it needs
    // freeing on success and on failure.
    av_dict_free(&opts);
    if (rc < 0) {
        // avformat_open_input frees the context on failure.
        delete deadline;
        return MediaError::fromFFmpeg(MediaError::CannotOpen, QStringLiteral("Cannot open %1").arg(path), rc);
    }
    // From here the deleter closes the input and then deletes the deadline, so the returns below
    // need no cleanup of their own.
    FormatContextPtr fmt(raw);
    // Formats that pull in other files or streams are refused outright.
    static const char* const kRefused[] = {"concat", "hls", "applehttp", "dash", "tee", "sdp", "rtsp",
                                           "rtp", "mpjpeg", "ffmetadata", "lavfi", "subfile", "data"};
    // A demuxer's name can be a comma-separated list such as "mov,mp4,m4a,3gp,3g2,mj2". Comparing
    // whole entries keeps a short word like "tee" or "data" from matching inside a longer name.
    const QByteArray fmtName = fmt->iformat && fmt->iformat->name ? QByteArray(fmt->iformat->name) : QByteArray();
    for (const char* bad : kRefused) {
        if (fmtName.split(',').contains(QByteArray(bad)))
            return MediaError::make(MediaError::CannotOpen,
                                    QStringLiteral("Cannot open %1: unsupported container %2")
                                        .arg(path, QString::fromLatin1(fmtName)));
    }
    rc = avformat_find_stream_info(fmt.get(), nullptr);
    if (rc < 0) {
        return MediaError::fromFFmpeg(MediaError::CannotOpen, QStringLiteral("Cannot read %1").arg(path), rc);
    }
    deadline->untilMs = INT64_MAX;  // reading later is not time-bounded
    return fmt;
}

Result<CodecContextPtr> openDecoder(AVFormatContext* fmt, int index, int threads) {
    if (index < 0 || index >= int(fmt->nb_streams))
        return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("No such track"));
    AVStream* st = fmt->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return MediaError::make(MediaError::DecodeFailed,
                                QStringLiteral("No decoder for codec %1").arg(avcodec_get_name(st->codecpar->codec_id)));
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) return MediaError::make(MediaError::DecodeFailed, QStringLiteral("Out of memory"));
    int rc = avcodec_parameters_to_context(ctx.get(), st->codecpar);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Bad codec parameters"), rc);
    // Gives the decoder the unit of the packets' timestamps; it has to be set before
    // avcodec_open2().
    ctx->pkt_timebase = st->time_base;
    ctx->thread_count = threads;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    rc = avcodec_open2(ctx.get(), codec, nullptr);
    if (rc < 0) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Cannot open decoder"), rc);
    return ctx;
}

// The display matrix wins over the older "rotate" tag, and with neither the result is 0.
// av_display_rotation_get() counts counterclockwise, hence the minus sign.
int streamRotation(const AVStream* st) {
    const uint8_t* sd = nullptr;
    size_t size = 0;
    sd = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
    double theta = 0;
    if (sd && size >= 9 * sizeof(int32_t)) {
        theta = -av_display_rotation_get(reinterpret_cast<const int32_t*>(sd));
    } else if (const AVDictionaryEntry* e = av_dict_get(st->metadata, "rotate", nullptr, 0)) {
        theta = QString::fromUtf8(e->value).toDouble();
    }
    // Brings the angle into about -0.9 to 359.1, so values just short of a full turn end near 0:
    // -90 becomes 270, and 359.5 becomes -0.5.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    // Rounds to the nearest quarter turn: 270 gives 3 * 90, -0.5 gives 0 and 100 gives 90. The
    // modulo then folds a rounded 360 back to 0.
    int r = int(std::lround(theta / 90.0)) * 90;
    r = ((r % 360) + 360) % 360;
    return r;
}

}  // namespace detail
}  // namespace morvane::media
