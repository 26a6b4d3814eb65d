#pragma once
// AudioDecoder: decodes one audio stream from a time on, resampled to a
// fixed rate, channel count and sample format, sample-exact relative to the
// stream's timestamps.

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/Readers.h"
#include "platform/media/detail/FFmpeg.h"

#include <QByteArray>

#include <memory>

namespace morvane::media::detail {

class AudioDecoder {
public:
    static Result<std::unique_ptr<AudioDecoder>> open(const QString& path, int32_t trackID, PcmFormat format);
    ~AudioDecoder();

    // The next read starts with the sample at t.
    Status seek(const MediaTime& t);
    // Appends up to `frames` frames to `out`; returns the count (0 at the end).
    Result<int64_t> read(QByteArray& out, int64_t frames);
    // Sample index (at the output rate) of the next frame read() returns.
    int64_t position() const { return m_position; }
    const PcmFormat& format() const { return m_format; }
    int64_t decodeErrors() const { return m_errors; }

private:
    AudioDecoder() = default;
    Result<bool> decodeMore();  // fills m_pending; false at the end

    QString m_path;
    PcmFormat m_format;
    FormatContextPtr m_fmt;
    CodecContextPtr m_ctx;
    SwrPtr m_swr;
    int m_index = -1;
    AVRational m_tb{1, 1};
    PacketPtr m_pkt;
    FramePtr m_frame;
    bool m_inputEof = false;
    bool m_eof = false;
    bool m_flushed = false;
    QByteArray m_pending;        // resampled frames not yet handed out
    int64_t m_pendingStart = 0;  // sample index of m_pending's first frame
    bool m_anchored = false;
    int64_t m_position = 0;      // next sample to hand out
    int64_t m_errors = 0;
    int m_swrInRate = 0, m_swrInFmt = -1;
    AVChannelLayout m_swrInLayout{};
};

}  // namespace morvane::media::detail
