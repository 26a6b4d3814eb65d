#pragma once
// Encoding helpers shared by the movie writer and the export session: an
// output file written to a temporary name beside its destination, a video
// encoder fed with BGRA images, and an AAC encoder fed with float stereo PCM.

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/Writers.h"
#include "platform/media/detail/FFmpeg.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

namespace morvane::media::detail {

class OutputFile {
public:
    // Picks a temporary path in the destination's folder; nothing is created yet.
    OutputFile(QString destination, ContainerType type);
    ~OutputFile();  // removes the temporary file unless committed

    Result<AVStream*> addStream(AVCodecContext* encoder);
    Status writeHeader();
    Status writePacket(AVPacket* pkt, AVStream* st, AVRational encoderTimeBase);
    // Writes the trailer and renames the temporary file over the destination;
    // with `replaceExisting` false a file that is already there is kept and
    // the commit fails.
    Status commit(bool replaceExisting = true);
    void abandon();

    AVFormatContext* context() const { return m_fmt; }
    const QString& temporaryPath() const { return m_temp; }

private:
    QString m_dest;
    QString m_temp;
    ContainerType m_type;
    AVFormatContext* m_fmt = nullptr;
    bool m_headerWritten = false;
    bool m_committed = false;
};

class VideoEncoder {
public:
    static Result<std::unique_ptr<VideoEncoder>> create(const VideoEncoderSettings& s, MediaTime frameDuration,
                                                        bool globalHeader);
    ~VideoEncoder();

    AVCodecContext* context() const { return m_ctx.get(); }
    // Converts a BGRA image (scaled to the encoder's size when needed) to the
    // encoder's pixel format; safe on any thread with its own converter.
    // With `pool` (made by framePool for this size), a picture of the
    // encoder's size is converted straight into a recycled frame, so a long
    // export does not map and zero fresh pictures every frame.
    static FramePtr convert(const QImage& bgra, int width, int height, SwsPtr& sws, AVBufferPool* pool = nullptr);
    // Buffers for frames of `width` x `height` in the encoder's pixel format,
    // planes back to back. Thread-safe; freed with av_buffer_pool_uninit
    // (buffers still out are freed when they come back).
    static AVBufferPool* framePool(int width, int height);
    // Sends a frame (null: flush) and hands every finished packet to `sink`.
    Status encode(AVFrame* frame, const std::function<Status(AVPacket*)>& sink);

private:
    VideoEncoder() = default;
    CodecContextPtr m_ctx;
    PacketPtr m_pkt;
};

class AudioEncoder {
public:
    static Result<std::unique_ptr<AudioEncoder>> create(int bitRate, bool globalHeader);
    ~AudioEncoder();
    AVCodecContext* context() const { return m_ctx.get(); }
    // Appends interleaved float stereo 48 kHz; encodes whole frames as they fill.
    Status push(const float* interleaved, int64_t frames, const std::function<Status(AVPacket*)>& sink);
    // Encodes what is left (padded) and drains the encoder.
    Status finish(const std::function<Status(AVPacket*)>& sink);
    int64_t samplesPushed() const { return m_pushed; }

private:
    AudioEncoder() = default;
    Status encodeFrame(AVFrame* f, const std::function<Status(AVPacket*)>& sink);
    CodecContextPtr m_ctx;
    PacketPtr m_pkt;
    std::vector<float> m_fifo;  // interleaved
    int64_t m_pts = 0;
    int64_t m_pushed = 0;
};

}  // namespace morvane::media::detail
