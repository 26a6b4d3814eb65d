/*
 * Supplies export tests with input and reads back what an export wrote. One test movie is encoded
 * on first use and reused from disk, small timelines are built in memory, and probe and
 * decodedFrames examine a finished file, the former from its headers and stream parameters, the
 * latter by a full decode. importInto depends on waitUntil, which keeps the calling thread's
 * events flowing until the result arrives. Failure is reported by value, as an empty path,
 * nullopt, an unopened Probe or -1, so callers must check before using a result.
 */
#include "support/ExportFixtures.h"

#include "support/Fixtures.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUuid>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

namespace morvane::test::exporting {

QString movieWithSound() {
    const QString dir = buildDir() + QStringLiteral("/test-fixtures/export");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/tone-testsrc.mp4");
    if (QFileInfo::exists(path)) return path;
    // Encoding goes to a randomly named file beside the target, so test processes running at once
    // don't write over each other and a half-written movie never appears under the final name.
    const QString tmp = dir + QStringLiteral("/.tmp-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8) +
                        QStringLiteral(".mp4");
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=1",
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:v", "libx264",
             "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f", "mp4", tmp});
    // waitForFinished is also false when ffmpeg could not be started, so a machine without the
    // tool gets an empty path here.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        QFile::remove(tmp);
        return QString();
    }
    // QFile::rename does not overwrite. If another process put its movie in place first, this copy
    // is dropped and the existing one is returned.
    if (!QFile::rename(tmp, path)) QFile::remove(tmp);
    return QFileInfo::exists(path) ? path : QString();
}

Timeline textTimeline(int64_t width, int64_t height, int64_t frames) {
    Timeline tl;
    tl.width = width;
    tl.height = height;
    tl.fps = 30;
    Track t = Track::make(TrackKind::text, QStringLiteral("T1"));
    Clip c = Clip::make(std::nullopt, QStringLiteral("Hello"), TrackKind::text, 0, frames);
    c.texts.push_back(TextOverlay::withContent(QStringLiteral("Hello")));
    t.clips.push_back(std::move(c));
    tl.tracks.push_back(std::move(t));
    return tl;
}

Timeline movieTimeline(const QUuid& mediaID, int64_t width, int64_t height, int64_t frames) {
    Timeline tl;
    tl.width = width;
    tl.height = height;
    tl.fps = 30;
    Track v = Track::make(TrackKind::video, QStringLiteral("V1"));
    v.clips.push_back(Clip::make(mediaID, QStringLiteral("movie"), TrackKind::video, 0, frames));
    Track a = Track::make(TrackKind::audio, QStringLiteral("A1"));
    a.clips.push_back(Clip::make(mediaID, QStringLiteral("movie"), TrackKind::audio, 0, frames));
    tl.tracks.push_back(std::move(v));
    tl.tracks.push_back(std::move(a));
    return tl;
}

Timeline emptyTimeline() {
    Timeline tl;
    tl.tracks.push_back(Track::make(TrackKind::video, QStringLiteral("V1")));
    tl.tracks.push_back(Track::make(TrackKind::audio, QStringLiteral("A1")));
    return tl;
}

std::optional<MediaAsset> importInto(MediaLibrary& library, const QString& path) {
    // The outer optional means "callback has run", which keeps an unfinished import apart from one
    // that finished without an asset.
    std::optional<MediaLibrary::ImportResult> r;
    library.importFile(path, 30, nullptr, [&](const MediaLibrary::ImportResult& res) { r = res; });
    if (!waitUntil([&] { return r.has_value(); })) return std::nullopt;
    return r->asset;
}

Probe probe(const QString& path) {
    Probe out;
    AVFormatContext* fmt = nullptr;
    const QByteArray p = QFile::encodeName(path);
    // On failure avformat_open_input frees the context itself, so only the later exits have to
    // close it.
    if (avformat_open_input(&fmt, p.constData(), nullptr, nullptr) < 0) return out;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return out;
    }
    out.opened = true;
    out.formatName = QString::fromLatin1(fmt->iformat->name);
    if (AVDictionaryEntry* e = av_dict_get(fmt->metadata, "major_brand", nullptr, 0))
        out.majorBrand = QString::fromLatin1(e->value);
    // The duration counts units of 1/AV_TIME_BASE second, so 1500000 gives 1.5. An unknown
    // duration is negative and leaves seconds at 0.
    if (fmt->duration > 0) out.seconds = double(fmt->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* cp = fmt->streams[i]->codecpar;
        // The isEmpty tests make the first stream of each kind win; later ones are ignored.
        if (cp->codec_type == AVMEDIA_TYPE_VIDEO && out.videoCodec.isEmpty()) {
            out.videoCodec = QString::fromLatin1(avcodec_get_name(cp->codec_id));
            char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
            av_fourcc_make_string(tag, cp->codec_tag);
            out.videoTag = QString::fromLatin1(tag);
            out.width = cp->width;
            out.height = cp->height;
            out.frameRate = av_q2d(fmt->streams[i]->avg_frame_rate);
        } else if (cp->codec_type == AVMEDIA_TYPE_AUDIO && out.audioCodec.isEmpty()) {
            out.audioCodec = QString::fromLatin1(avcodec_get_name(cp->codec_id));
        }
    }
    avformat_close_input(&fmt);
    return out;
}

int64_t decodedFrames(const QString& path) {
    AVFormatContext* fmt = nullptr;
    const QByteArray p = QFile::encodeName(path);
    if (avformat_open_input(&fmt, p.constData(), nullptr, nullptr) < 0) return -1;
    // Stays -1 until a decoder is open; from then on 0 means that nothing decoded.
    int64_t frames = -1;
    const AVCodec* codec = nullptr;
    const int index = avformat_find_stream_info(fmt, nullptr) < 0
                          ? -1
                          : av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    AVCodecContext* dec = index >= 0 && codec ? avcodec_alloc_context3(codec) : nullptr;
    if (dec && avcodec_parameters_to_context(dec, fmt->streams[index]->codecpar) >= 0 &&
        avcodec_open2(dec, codec, nullptr) >= 0) {
        frames = 0;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* f = av_frame_alloc();
        // One packet may yield no picture or several, so the decoder is emptied after each
        // accepted packet.
        auto drain = [&] {
            while (avcodec_receive_frame(dec, f) >= 0) {
                ++frames;
                av_frame_unref(f);
            }
        };
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(dec, pkt) >= 0) drain();
            av_packet_unref(pkt);
        }
        // A null packet marks the end of input and releases pictures the decoder still holds back
        // for reordering. Without it the last frames would be missing from the count.
        avcodec_send_packet(dec, nullptr);
        drain();
        av_frame_free(&f);
        av_packet_free(&pkt);
    }
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return frames;
}

// The predicate runs before the deadline is looked at and once more after expiry, so a condition
// met during the last pass still counts. The short sleep avoids a busy loop when no events are
// pending.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

}  // namespace morvane::test::exporting
