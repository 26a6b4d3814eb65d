#pragma once
// VideoDecoder: one opened video stream with a forward cursor.
//
// frameAt(t) answers the frame whose presentation interval contains t
// (source time), decoding forward from the cursor when t lies ahead within
// the current GOP and seeking to the preceding keyframe only when t is behind
// the cursor or past the next keyframe. next() decodes sequentially.
// Timestamps decide everything; frames are never counted.
//
// Access::random is for single grabs (thumbnails, exact-frame requests):
// when such a request has to seek, the decoder reads packets until every
// frame presenting up to the frame after the answer has been read, and
// drains instead of pushing on through the frame threads' pipeline (with N
// threads N - 1 frames past the answer would be decoded for nothing). Only
// what the answer can depend on reaches the codec: a packet that cannot be
// the answer is kept back until a later one turns out to be a better
// candidate (it may be that one's reference); what is still kept back when
// the reading stops is never decoded. The drained decoder still answers
// times inside the answer's interval; anything else, and next(), seeks
// again. A request that continues forward from the cursor never drains, so
// sequential grabs keep their cursor.

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/VideoFrame.h"
#include "platform/media/detail/FFmpeg.h"

#include <QSize>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace morvane::media::detail {

struct DecodedFrame {
    std::shared_ptr<AVFrame> frame;  // native pixel format
    int64_t pts = 0;                 // stream time base
    int64_t duration = 0;            // stream time base (0 when unknown)
    MediaTime time;
    MediaTime frameDuration;
};

// Converts decoded frames to BGRA QImages: scaling (down only, to fit
// `maxSize` when given), colour matrix from the frame, optional rotation.
class FrameConverter {
public:
    QImage convert(const AVFrame* frame, int rotationDegrees, QSize maxSize = {});

private:
    SwsPtr m_sws;
    int m_srcW = 0, m_srcH = 0, m_srcFmt = -1, m_dstW = 0, m_dstH = 0, m_colorspace = -1, m_range = -1;
};

class VideoDecoder {
public:
    static Result<std::unique_ptr<VideoDecoder>> open(const QString& path, int32_t trackID, int threads = 0);
    ~VideoDecoder();

    enum class Access { sequential, random };
    // The frame showing at source time t.
    Result<DecodedFrame> frameAt(const MediaTime& t, Access access = Access::sequential);
    // The next frame in presentation order; nullopt at the end.
    Result<std::optional<DecodedFrame>> next();
    // Positions the cursor so that next() starts with the frame showing at t.
    Status seekForSequential(const MediaTime& t);

    // Time of the last keyframe at or before t per the container's index
    // (invalid when the index does not say).
    MediaTime keyframeTimeBefore(const MediaTime& t) const;

    int rotation() const { return m_rotation; }
    AVRational timeBase() const { return m_tb; }
    const QString& path() const { return m_path; }
    int32_t trackID() const { return m_trackID; }
    // Nice value of the thread that opened the decoder: its frame threads
    // were started there and run at that priority.
    int priority() const { return m_priority; }
    // Frame threads asked for at open (0: the codec's own choice).
    int threads() const { return m_threads; }
    // Time of the last frame handed out (cursor), invalid when none.
    MediaTime cursorTime() const;
    int64_t decodeErrors() const { return m_decodeErrors; }
    // Pictures the codec has produced since open (the work a request cost).
    int64_t framesDecoded() const { return m_framesDecoded; }
    // BGRA picture of a frame this decoder produced; the last conversion is
    // remembered, so a held frame is converted once.
    QImage imageFor(const DecodedFrame& f, bool applyRotation, QSize maxSize = {});

private:
    VideoDecoder() = default;
    // Decodes one more frame into `out`; false at end of stream.
    Result<bool> decodeOne(DecodedFrame& out);
    // Sorts the packet just read (m_pkt): sent, kept back or, at the end of
    // a random-access run, dropped with what was kept back.
    void takePacket();
    // Queues a packet to be sent with `discard`; one the codec would pass
    // over whole is left out, so that it takes no frame thread.
    void queueSend(PacketPtr pkt, AVDiscard discard);
    // Queues what was kept back, to be sent before anything read later.
    void releaseKeptBack(bool forAnswer);
    // End of a frameAt: the target no longer steers the sending.
    void endTargetRun();
    Status seekTo(int64_t pts);
    int64_t keyframeBefore(int64_t pts) const;  // AV_NOPTS_VALUE when unknown

    QString m_path;
    int32_t m_trackID = 0;
    int m_priority = 0;
    int m_threads = 0;
    FormatContextPtr m_fmt;
    CodecContextPtr m_ctx;
    int m_index = -1;
    AVRational m_tb{1, 1};
    int m_rotation = 0;
    int m_nalLengthSize = 0;  // length-prefixed H.264: size of the length field
    PacketPtr m_pkt;
    bool m_inputEof = false;
    bool m_decoderEof = false;
    std::optional<DecodedFrame> m_current;    // last frame at or before the target
    std::optional<DecodedFrame> m_lookahead;  // first frame after it
    std::optional<DecodedFrame> m_pendingFirst;  // next() returns this first
    int64_t m_decodeErrors = 0;
    int64_t m_framesDecoded = 0;
    int64_t m_lastPts = AV_NOPTS_VALUE;
    // While decoding towards a target after a seek: non-reference frames that
    // cannot be the answer (a later frame at or before the target was already
    // read) are skipped by the decoder.
    int64_t m_skipTarget = AV_NOPTS_VALUE;
    int64_t m_maxPtsAtOrBeforeTarget = AV_NOPTS_VALUE;
    // Random access after a seek: drain once a packet presenting after the
    // last anchor read arrives while that anchor already presents after the
    // target (everything up to the answer's successor has then been read).
    bool m_drainWhenPassed = false;
    bool m_drained = false;  // emptied early; only the held frames are valid
    int64_t m_maxPtsRead = AV_NOPTS_VALUE;
    // Packets read, in decoding order: kept back (they cannot be the
    // answer of the random-access run), and to be sent with the discard
    // level each was given.
    std::deque<PacketPtr> m_keptBack;
    std::deque<std::pair<PacketPtr, AVDiscard>> m_toSend;
    // Presentation times read in the current random-access run; the
    // answer's successor is among them even when it was never decoded.
    std::vector<int64_t> m_runPts;
    // A packet without a time was read in the current random-access run:
    // nothing more is kept back and m_runPts says nothing of the successor.
    bool m_untimedRun = false;
    // Successor's time of the held answer (pts m_currentEndFor) known from
    // the packets only, for a drained decoder without a lookahead frame.
    int64_t m_currentEnd = AV_NOPTS_VALUE;
    int64_t m_currentEndFor = AV_NOPTS_VALUE;
    FrameConverter m_converter;
    QImage m_image;
    int64_t m_imagePts = AV_NOPTS_VALUE;
    bool m_imageRotated = false;
    QSize m_imageMax;
};

}  // namespace morvane::media::detail
