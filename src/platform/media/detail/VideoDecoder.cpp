#include "platform/media/detail/VideoDecoder.h"

#include "platform/media/detail/Workers.h"
#include "platform/media/Asset.h"

#include <opencv2/core.hpp>

#include <QFileInfo>

#include <cstdlib>
#include <mutex>
#include <vector>

namespace morvane::media::detail {

namespace {

// Picture buffers are large (8 MB at 1080p): recycling them saves the page
// faults of fresh allocations at hundreds of frames per second.
class ImageBufferPool {
public:
    static ImageBufferPool& instance() {
        static ImageBufferPool* p = new ImageBufferPool();  // lives to process exit
        return *p;
    }
    QImage make(int w, int h) {
        const size_t bpl = size_t(w) * 4;
        const size_t bytes = bpl * size_t(h);
        uchar* data = nullptr;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_free.begin(); it != m_free.end(); ++it) {
                if (it->second == bytes) {
                    data = it->first;
                    m_freeBytes -= it->second;
                    m_free.erase(it);
                    break;
                }
            }
        }
        if (!data) data = static_cast<uchar*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        if (!data) return {};
        auto* info = new std::pair<uchar*, size_t>(data, bytes);
        return QImage(data, w, h, qsizetype(bpl), QImage::Format_ARGB32_Premultiplied, &ImageBufferPool::release, info);
    }

    size_t freeBytes() {
        std::lock_guard lock(m_mutex);
        return m_freeBytes;
    }
    void releaseFree() {
        std::vector<std::pair<uchar*, size_t>> idle;
        {
            std::lock_guard lock(m_mutex);
            idle.swap(m_free);
            m_freeBytes = 0;
        }
        for (auto& [p, bytes] : idle) std::free(p);
    }
    // What the composers of an export or the player cycle through between
    // two frames: a few pictures, at most three at 4K. More idle buffers
    // only hold memory.
    static constexpr size_t kMaxFree = 4;
    static constexpr size_t kMaxFreeBytes = size_t(100) << 20;

private:
    static void release(void* p) {
        auto* info = static_cast<std::pair<uchar*, size_t>*>(p);
        instance().put(info->first, info->second);
        delete info;
    }
    void put(uchar* data, size_t bytes) {
        std::vector<uchar*> dropped;
        {
            std::lock_guard lock(m_mutex);
            m_free.emplace_back(data, bytes);
            m_freeBytes += bytes;
            while ((m_freeBytes > kMaxFreeBytes || m_free.size() > kMaxFree) && !m_free.empty()) {
                dropped.push_back(m_free.front().first);
                m_freeBytes -= m_free.front().second;
                m_free.erase(m_free.begin());
            }
        }
        for (uchar* p : dropped) std::free(p);
    }
    std::mutex m_mutex;
    std::vector<std::pair<uchar*, size_t>> m_free;
    size_t m_freeBytes = 0;
};

}  // namespace

QImage FrameConverter::convert(const AVFrame* f, int rotation, QSize maxSize) {
    int w = f->width, h = f->height;
    // The bound applies to the presented (rotated) picture.
    int pw = (rotation % 180) ? h : w;
    int ph = (rotation % 180) ? w : h;
    if (maxSize.width() > 0 || maxSize.height() > 0) {
        double s = 1.0;
        if (maxSize.width() > 0) s = std::min(s, double(maxSize.width()) / pw);
        if (maxSize.height() > 0) s = std::min(s, double(maxSize.height()) / ph);
        if (s < 1.0) {
            pw = std::max(1, int(std::lround(pw * s)));
            ph = std::max(1, int(std::lround(ph * s)));
        }
    }
    const int dw = (rotation % 180) ? ph : pw;
    const int dh = (rotation % 180) ? pw : ph;
    const int colorspace = f->colorspace;
    const int range = f->color_range;
    if (!m_sws || m_srcW != w || m_srcH != h || m_srcFmt != f->format || m_dstW != dw || m_dstH != dh ||
        m_colorspace != colorspace || m_range != range) {
        m_sws.reset(sws_getContext(w, h, AVPixelFormat(f->format), dw, dh, AV_PIX_FMT_BGRA,
                                   SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!m_sws) return {};
        // Colour matrix and range as tagged on the frame (unspecified: BT.601).
        const int* coeffsIn = sws_getCoefficients(colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : colorspace);
        const int* coeffsOut = sws_getCoefficients(SWS_CS_DEFAULT);
        int srcRange = range == AVCOL_RANGE_JPEG ? 1 : 0;
        const AVPixelFormat pf = AVPixelFormat(f->format);
        if (pf == AV_PIX_FMT_YUVJ420P || pf == AV_PIX_FMT_YUVJ422P || pf == AV_PIX_FMT_YUVJ444P) srcRange = 1;
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(pf);
        const bool isRgb = desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
        if (!isRgb) sws_setColorspaceDetails(m_sws.get(), coeffsIn, srcRange, coeffsOut, 1, 0, 1 << 16, 1 << 16);
        m_srcW = w;
        m_srcH = h;
        m_srcFmt = f->format;
        m_dstW = dw;
        m_dstH = dh;
        m_colorspace = colorspace;
        m_range = range;
    }
    QImage out = ImageBufferPool::instance().make(dw, dh);
    if (out.isNull()) return {};
    uint8_t* dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(m_sws.get(), f->data, f->linesize, 0, h, dst, dstStride);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!(desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA))) {
        // Opaque source: make sure alpha is 255 whatever the scaler wrote.
    } else {
        // Straight alpha from the source: premultiply in place.
        cv::Mat m(dh, dw, CV_8UC4, out.bits(), size_t(out.bytesPerLine()));
        for (int y = 0; y < dh; ++y) {
            auto* p = m.ptr<uint8_t>(y);
            for (int x = 0; x < dw; ++x, p += 4) {
                const int a = p[3];
                if (a == 255) continue;
                p[0] = uint8_t((p[0] * a + 127) / 255);
                p[1] = uint8_t((p[1] * a + 127) / 255);
                p[2] = uint8_t((p[2] * a + 127) / 255);
            }
        }
    }
    if (rotation == 0) return out;
    cv::Mat src(dh, dw, CV_8UC4, out.bits(), size_t(out.bytesPerLine()));
    QImage rot = ImageBufferPool::instance().make(rotation % 180 ? dh : dw, rotation % 180 ? dw : dh);
    cv::Mat dstm(rot.height(), rot.width(), CV_8UC4, rot.bits(), size_t(rot.bytesPerLine()));
    const int code = rotation == 90 ? cv::ROTATE_90_CLOCKWISE : rotation == 180 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE;
    cv::rotate(src, dstm, code);
    return rot;
}

namespace {

// Length-prefixed H.264 (as MP4 and MKV store it): the size of a NAL
// unit's length field, 0 for any other stream.
int h264NalLengthSize(const AVCodecParameters* par) {
    if (par->codec_id != AV_CODEC_ID_H264 || par->extradata_size < 7 || par->extradata[0] != 1) return 0;
    const int n = (par->extradata[4] & 3) + 1;
    return n == 3 ? 0 : n;
}

// A picture no other refers to, in a packet with nothing else the codec
// keeps: non-reference slices, supplemental information, delimiters and
// filler. Such a packet, sent while non-reference frames are skipped, only
// occupies a frame thread; the codec passes over all of it but the
// supplemental information, which the pixels do not depend on.
bool disposableH264(int lengthSize, const AVPacket* pkt) {
    if (lengthSize == 0 || av_packet_get_side_data(pkt, AV_PKT_DATA_NEW_EXTRADATA, nullptr)) return false;
    const uint8_t* p = pkt->data;
    const uint8_t* const end = pkt->data + pkt->size;
    bool slice = false;
    while (end - p > lengthSize) {
        size_t len = 0;
        for (int i = 0; i < lengthSize; ++i) len = (len << 8) | p[i];
        p += lengthSize;
        if (len == 0 || len > size_t(end - p)) return false;
        const int type = p[0] & 31;
        const int refIdc = (p[0] >> 5) & 3;
        if (type == 1 && refIdc == 0) {
            slice = true;
        } else if (type != 6 && type != 9 && type != 12) {  // SEI, delimiter, filler
            return false;
        }
        p += len;
    }
    return slice && p == end;
}

}  // namespace

Result<std::unique_ptr<VideoDecoder>> VideoDecoder::open(const QString& path, int32_t trackID, int threads) {
    auto fmt = openInput(path);
    if (!fmt) return fmt.error();
    std::unique_ptr<VideoDecoder> d(new VideoDecoder());
    d->m_path = path;
    d->m_priority = threadNice();
    d->m_threads = threads;
    d->m_fmt = std::move(fmt.value());
    int index = trackID > 0 ? trackID - 1 : av_find_best_stream(d->m_fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || index >= int(d->m_fmt->nb_streams) ||
        d->m_fmt->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("No video track in %1").arg(QFileInfo(path).fileName()));
    for (unsigned i = 0; i < d->m_fmt->nb_streams; ++i)
        d->m_fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    auto ctx = openDecoder(d->m_fmt.get(), index, threads);
    if (!ctx) return ctx.error();
    d->m_ctx = std::move(ctx.value());
    d->m_index = index;
    d->m_trackID = index + 1;
    d->m_tb = d->m_fmt->streams[index]->time_base;
    d->m_rotation = streamRotation(d->m_fmt->streams[index]);
    d->m_nalLengthSize = h264NalLengthSize(d->m_fmt->streams[index]->codecpar);
    d->m_pkt = makePacket();
    return d;
}

VideoDecoder::~VideoDecoder() = default;

MediaTime VideoDecoder::cursorTime() const {
    if (!m_current) return MediaTime();
    return m_current->time;
}

Result<bool> VideoDecoder::decodeOne(DecodedFrame& out) {
    FramePtr frame = makeFrame();
    while (true) {
        int rc = avcodec_receive_frame(m_ctx.get(), frame.get());
        if (rc == 0) {
            ++m_framesDecoded;
            int64_t pts = frame->best_effort_timestamp;
            if (pts == AV_NOPTS_VALUE) pts = frame->pts;
            if (pts == AV_NOPTS_VALUE) pts = m_lastPts == AV_NOPTS_VALUE ? 0 : m_lastPts + 1;
            if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
                ++m_decodeErrors;
                logLine(QStringLiteral("media: corrupt frame at %1 in %2 skipped")
                            .arg(toMediaTime(pts, m_tb).seconds())
                            .arg(logName(m_path)));
                av_frame_unref(frame.get());
                continue;
            }
            if (m_lastPts != AV_NOPTS_VALUE && pts <= m_lastPts) {
                // Out-of-order or duplicate timestamp (broken stream): keep order.
                av_frame_unref(frame.get());
                continue;
            }
            m_lastPts = pts;
            out.pts = pts;
            out.duration = frame->pkt_duration;
            out.time = toMediaTime(pts, m_tb);
            out.frameDuration = out.duration > 0 ? toMediaTime(out.duration, m_tb) : MediaTime();
            out.frame = std::shared_ptr<AVFrame>(frame.release(), [](AVFrame* f) { av_frame_free(&f); });
            return true;
        }
        if (rc == AVERROR_EOF) {
            m_decoderEof = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            ++m_decodeErrors;
            logLine(QStringLiteral("media: decode error in %1: %2").arg(logName(m_path), MediaError::ffmpegText(rc)));
            if (m_decodeErrors > 10000) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Decoding failed"), rc);
            continue;
        }
        // Needs input.
        if (!m_toSend.empty()) {
            auto [pkt, discard] = std::move(m_toSend.front());
            m_toSend.pop_front();
            m_ctx->skip_frame = discard;
            rc = avcodec_send_packet(m_ctx.get(), pkt.get());
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                ++m_decodeErrors;
                logLine(QStringLiteral("media: bad packet in %1: %2").arg(logName(m_path), MediaError::ffmpegText(rc)));
            }
            continue;
        }
        if (m_inputEof) {
            avcodec_send_packet(m_ctx.get(), nullptr);
            continue;
        }
        rc = av_read_frame(m_fmt.get(), m_pkt.get());
        if (rc < 0) {
            if (rc != AVERROR_EOF)
                logLine(QStringLiteral("media: read error in %1: %2").arg(logName(m_path), MediaError::ffmpegText(rc)));
            m_inputEof = true;
            // What was kept back cannot be the answer; without it the
            // codec's end is no longer the stream's.
            if (!m_keptBack.empty()) {
                m_keptBack.clear();
                m_drained = true;
            }
            continue;
        }
        if (m_pkt->stream_index != m_index) {
            av_packet_unref(m_pkt.get());
            continue;
        }
        takePacket();
    }
}

void VideoDecoder::queueSend(PacketPtr pkt, AVDiscard discard) {
    if (discard == AVDISCARD_NONREF && disposableH264(m_nalLengthSize, pkt.get())) return;
    m_toSend.emplace_back(std::move(pkt), discard);
}

void VideoDecoder::takePacket() {
    const int64_t p = m_pkt->pts;
    const bool random = m_drainWhenPassed && m_skipTarget != AV_NOPTS_VALUE;
    if (random && p != AV_NOPTS_VALUE && m_maxPtsRead != AV_NOPTS_VALUE && m_maxPtsRead > m_skipTarget &&
        p > m_maxPtsRead) {
        // A new anchor: the frames still to come all present after the
        // last one, so the answer and its successor (perhaps this one) have
        // been read; what was kept back is not needed.
        m_runPts.push_back(p);
        av_packet_unref(m_pkt.get());
        m_keptBack.clear();
        m_drained = true;
        m_inputEof = true;
        return;
    }
    if (p != AV_NOPTS_VALUE && (m_maxPtsRead == AV_NOPTS_VALUE || p > m_maxPtsRead)) m_maxPtsRead = p;
    PacketPtr pkt = makePacket();
    av_packet_move_ref(pkt.get(), m_pkt.get());
    if (m_skipTarget == AV_NOPTS_VALUE || p == AV_NOPTS_VALUE) {
        // No target, or a packet that could present anywhere. Then the
        // packets' times no longer tell which frames come after the answer:
        // from here on in this run everything is handed to the codec, the
        // frames after the target decoded.
        if (random) m_untimedRun = true;
        releaseKeptBack(!m_untimedRun);
        queueSend(std::move(pkt), AVDISCARD_DEFAULT);
        return;
    }
    if (random) m_runPts.push_back(p);
    const int64_t best = m_maxPtsAtOrBeforeTarget;
    if (p <= m_skipTarget && (best == AV_NOPTS_VALUE || p > best)) {
        // The best candidate so far: what was kept back may be its reference.
        releaseKeptBack(true);
        m_maxPtsAtOrBeforeTarget = p;
        queueSend(std::move(pkt), AVDISCARD_DEFAULT);
        return;
    }
    if (random && best != AV_NOPTS_VALUE && !m_untimedRun) {
        m_keptBack.push_back(std::move(pkt));
        return;
    }
    // Non-reference frames that cannot be the answer (a later frame at or
    // before the target was already read) are skipped by the decoder.
    const bool cannotBeAnswer = p <= m_skipTarget && best != AV_NOPTS_VALUE && p < best;
    queueSend(std::move(pkt), cannotBeAnswer ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
}

void VideoDecoder::releaseKeptBack(bool forAnswer) {
    for (PacketPtr& pkt : m_keptBack) {
        // For an answer still to come none of them is it; read on past the
        // run, the frames after the target are wanted again.
        const bool wanted = !forAnswer && pkt->pts > m_skipTarget;
        queueSend(std::move(pkt), wanted ? AVDISCARD_DEFAULT : AVDISCARD_NONREF);
    }
    m_keptBack.clear();
}

void VideoDecoder::endTargetRun() {
    if (!m_keptBack.empty()) releaseKeptBack(false);
    m_skipTarget = AV_NOPTS_VALUE;
}

int64_t VideoDecoder::keyframeBefore(int64_t pts) const {
    AVStream* st = m_fmt->streams[m_index];
    const int idx = av_index_search_timestamp(st, pts, AVSEEK_FLAG_BACKWARD);
    if (idx < 0) return AV_NOPTS_VALUE;
    const AVIndexEntry* e = avformat_index_get_entry(st, idx);
    return e ? e->timestamp : AV_NOPTS_VALUE;
}

MediaTime VideoDecoder::keyframeTimeBefore(const MediaTime& t) const {
    const int64_t kf = keyframeBefore(toTicksFloor(t, m_tb));
    return kf == AV_NOPTS_VALUE ? MediaTime() : toMediaTime(kf, m_tb);
}

Status VideoDecoder::seekTo(int64_t pts) {
    int rc = av_seek_frame(m_fmt.get(), m_index, pts, AVSEEK_FLAG_BACKWARD);
    if (rc < 0) rc = av_seek_frame(m_fmt.get(), m_index, pts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
    if (rc < 0) {
        // Last resort: start over from the beginning.
        rc = avformat_seek_file(m_fmt.get(), m_index, INT64_MIN, 0, 0, 0);
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Seek failed"), rc);
    }
    avcodec_flush_buffers(m_ctx.get());
    m_maxPtsAtOrBeforeTarget = AV_NOPTS_VALUE;
    m_maxPtsRead = AV_NOPTS_VALUE;
    m_keptBack.clear();
    m_toSend.clear();
    m_runPts.clear();
    m_untimedRun = false;
    m_currentEnd = m_currentEndFor = AV_NOPTS_VALUE;
    m_drained = false;
    m_inputEof = false;
    m_decoderEof = false;
    m_current.reset();
    m_lookahead.reset();
    m_lastPts = AV_NOPTS_VALUE;
    return {};
}

Result<DecodedFrame> VideoDecoder::frameAt(const MediaTime& t, Access access) {
    const int64_t target = toTicksFloor(t, m_tb);
    // Answered already? (A drained decoder's end says nothing of the stream's.)
    if (m_current && m_current->pts <= target &&
        (m_lookahead ? m_lookahead->pts > target
                     : m_drained ? m_currentEndFor == m_current->pts && m_currentEnd > target : m_decoderEof))
        return *m_current;

    bool needSeek = false;
    if (!m_current && !m_lookahead) {
        needSeek = m_lastPts != AV_NOPTS_VALUE || m_inputEof;  // fresh decoder: just read on
        const int64_t kf = keyframeBefore(target);
        if (kf != AV_NOPTS_VALUE && kf > 0) needSeek = true;
    } else {
        const int64_t cursor = m_lookahead ? m_lookahead->pts : m_current->pts;
        if (target < (m_current ? m_current->pts : cursor)) {
            needSeek = true;  // behind the cursor
        } else {
            const int64_t kf = keyframeBefore(target);
            if (kf != AV_NOPTS_VALUE && kf > cursor) needSeek = true;  // past the next keyframe
        }
    }
    // Only a real jump drains; a request that continues from the cursor of
    // a drained decoder has to seek, but is sequential and keeps what it reads.
    m_drainWhenPassed = access == Access::random && needSeek;
    if (m_drained) needSeek = true;
    struct ClearDrain {
        bool& b;
        ~ClearDrain() { b = false; }
    } clearDrain{m_drainWhenPassed};
    // Container indexes are by decode time: with reordered frames a keyframe
    // found "before" the target may still present after it. Step further
    // back until the first frame decoded presents at or before the target.
    int64_t seekPoint = target;
    int64_t backoff = std::max<int64_t>(1, int64_t(double(m_tb.den) / std::max(1, m_tb.num)));  // one second
    if (needSeek) {
        Status s = seekTo(seekPoint);
        if (!s) return s.error();
    }
    m_skipTarget = target;
    struct EndRun {
        VideoDecoder* d;
        ~EndRun() { d->endTargetRun(); }
    } endRun{this};
    while (true) {
        DecodedFrame f;
        if (m_lookahead) {
            f = *m_lookahead;
            m_lookahead.reset();
        } else {
            auto got = decodeOne(f);
            if (!got) return got.error();
            if (!got.value()) break;  // end of stream
        }
        if (f.pts <= target) {
            m_current = f;
            continue;
        }
        m_lookahead = f;
        if (!m_current) {
            if (needSeek && seekPoint > 0 && f.pts > 0) {
                seekPoint = std::max<int64_t>(0, seekPoint - backoff);
                backoff *= 2;
                Status s = seekTo(seekPoint);
                if (!s) return s.error();
                continue;
            }
            return f;  // the target precedes the first frame
        }
        break;
    }
    if (m_drained && access == Access::random && m_maxPtsAtOrBeforeTarget != AV_NOPTS_VALUE &&
        (!m_current || m_current->pts < m_maxPtsAtOrBeforeTarget)) {
        // The answer's packet was sent but its frame never came out: H.264
        // started at a recovery point hands out a frame it has not yet shown
        // the keyframe before only while it decodes on, never at its end.
        // Read again without draining.
        return frameAt(t, Access::sequential);
    }
    if (m_current) {
        int64_t end = m_lookahead ? m_lookahead->pts : AV_NOPTS_VALUE;
        if (m_drained && !m_untimedRun) {
            // The successor was read but perhaps never decoded: the first
            // frame decoded after the answer may come later than it.
            int64_t next = AV_NOPTS_VALUE;
            for (int64_t p : m_runPts)
                if (p > m_current->pts && (next == AV_NOPTS_VALUE || p < next)) next = p;
            if (next != AV_NOPTS_VALUE) {
                if (m_lookahead && m_lookahead->pts > next) m_lookahead.reset();
                end = next;
            }
        }
        if (m_drained) {
            m_currentEnd = end;
            m_currentEndFor = m_current->pts;
        }
        if (end != AV_NOPTS_VALUE) {
            if (m_current->duration <= 0) m_current->duration = end - m_current->pts;
            m_current->frameDuration = toMediaTime(end - m_current->pts, m_tb);
        }
        return *m_current;
    }
    return MediaError::make(MediaError::NoFrame, QStringLiteral("No frame at %1 in %2").arg(t.seconds()).arg(QFileInfo(m_path).fileName()));
}

QImage VideoDecoder::imageFor(const DecodedFrame& f, bool applyRotation, QSize maxSize) {
    if (!f.frame) return {};
    if (!m_image.isNull() && m_imagePts == f.pts && m_imageRotated == applyRotation && m_imageMax == maxSize)
        return m_image;
    m_image = m_converter.convert(f.frame.get(), applyRotation ? m_rotation : 0, maxSize);
    m_imagePts = f.pts;
    m_imageRotated = applyRotation;
    m_imageMax = maxSize;
    return m_image;
}

Status VideoDecoder::seekForSequential(const MediaTime& t) {
    auto r = frameAt(t);
    if (!r) return r.error();
    // next() hands out the frame showing at t first, then the lookahead.
    if (m_current)
        m_pendingFirst = m_current;
    else
        m_pendingFirst.reset();
    return {};
}

Result<std::optional<DecodedFrame>> VideoDecoder::next() {
    if (m_pendingFirst) {
        auto f = *m_pendingFirst;
        m_pendingFirst.reset();
        return std::optional<DecodedFrame>(f);
    }
    if (m_drained && !m_lookahead && m_current) {
        // Emptied after a single grab: read again up to the frame handed out
        // last; its successor becomes the lookahead.
        m_currentEndFor = AV_NOPTS_VALUE;
        auto r = frameAt(toMediaTime(m_current->pts, m_tb));
        if (!r) return r.error();
    }
    if (m_lookahead) {
        DecodedFrame f = *m_lookahead;
        m_lookahead.reset();
        m_current = f;
        return std::optional<DecodedFrame>(f);
    }
    DecodedFrame f;
    auto got = decodeOne(f);
    if (!got) return got.error();
    if (!got.value()) return std::optional<DecodedFrame>();
    m_current = f;
    return std::optional<DecodedFrame>(f);
}

}  // namespace morvane::media::detail

namespace morvane::media {

size_t idlePictureBytes() { return detail::ImageBufferPool::instance().freeBytes(); }

size_t idlePictureLimit() { return detail::ImageBufferPool::kMaxFreeBytes; }

void releaseIdlePictures() { detail::ImageBufferPool::instance().releaseFree(); }

}  // namespace morvane::media
