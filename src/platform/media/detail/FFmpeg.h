#pragma once
// Thin RAII and safety helpers over the FFmpeg C API, private to the media
// engine.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "model/LogText.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"

#include <QString>

#include <atomic>
#include <memory>

namespace morvane::media::detail {

// Wall-clock limit for opening and probing an input; it lives as long as
// the format context (FFmpeg's I/O keeps a pointer to it).
struct OpenDeadline {
    std::atomic<int64_t> untilMs{INT64_MAX};
};

struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const {
        auto* d = c ? static_cast<OpenDeadline*>(c->opaque) : nullptr;
        avformat_close_input(&c);
        delete d;
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

// Opens a local regular file for demuxing: file protocol only, bounded probe
// (size, analysis duration, wall-clock deadline), stream info read.
Result<FormatContextPtr> openInput(const QString& path);

// Opens a decoder for stream `index` (frame threads, `threads` 0 = auto).
Result<CodecContextPtr> openDecoder(AVFormatContext* fmt, int index, int threads = 0);

// Rotation, clockwise degrees (0/90/180/270) from the stream's display matrix.
int streamRotation(const AVStream* st);

inline MediaTime toMediaTime(int64_t ts, AVRational tb) {
    if (ts == AV_NOPTS_VALUE) return MediaTime();
    // exact when the time base's denominator fits a timescale
    if (tb.num == 1) return MediaTime(ts, tb.den);
    return MediaTime(ts * tb.num, tb.den);
}
// The tick of time base `tb` that contains `t`.
inline int64_t toTicksFloor(const MediaTime& t, AVRational tb) { return t.floorTicks(tb.num, tb.den); }

// The media engine's log lines ("morvane.media"), each with its own prefix
// ("media: …").
void logLine(const QString& line);
// The name of the file at `path` as a log line quotes it: at most 80
// characters (logText() cuts the rest, as for an error that quotes a path).
QString logName(const QString& path);

}  // namespace morvane::media::detail
