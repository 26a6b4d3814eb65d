/*
 * Turns a stream's packets into PCM in the asked format and hands it out by sample index.
 * decodeMore() reads, decodes and resamples until it has added frames to m_pending, a queue whose
 * first frame has index m_pendingStart. read() compares that index with m_position, the next
 * sample owed, and drops, pads or copies to make them meet. seek() empties the queue and clears
 * m_anchored, so the next decoded frame sets the queue's index again from its timestamp.
 */
#include "platform/media/detail/AudioDecoder.h"

#include <QFileInfo>

#include <cstring>
#include <vector>

namespace morvane::media::detail {

Result<std::unique_ptr<AudioDecoder>> AudioDecoder::open(const QString& path, int32_t trackID, PcmFormat format) {
    if (format.sampleRate <= 0 || format.channels <= 0 || format.channels > 8)
        return MediaError::make(MediaError::InvalidArgument, QStringLiteral("Unsupported PCM format"));
    auto fmt = openInput(path);
    if (!fmt) return fmt.error();
    std::unique_ptr<AudioDecoder> d(new AudioDecoder());
    d->m_path = path;
    d->m_format = format;
    d->m_fmt = std::move(fmt.value());
    // Track IDs are the stream index plus one; zero or less lets FFmpeg choose the best audio
    // stream.
    int index = trackID > 0 ? trackID - 1 : av_find_best_stream(d->m_fmt.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0 || index >= int(d->m_fmt->nb_streams) ||
        d->m_fmt->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return MediaError::make(MediaError::NoSuchTrack, QStringLiteral("No audio track in %1").arg(QFileInfo(path).fileName()));
    // Packets of the other streams are discarded by the demuxer instead of being handed to
    // decodeMore().
    for (unsigned i = 0; i < d->m_fmt->nb_streams; ++i)
        d->m_fmt->streams[i]->discard = int(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    auto ctx = openDecoder(d->m_fmt.get(), index, 1);
    if (!ctx) return ctx.error();
    d->m_ctx = std::move(ctx.value());
    d->m_index = index;
    d->m_tb = d->m_fmt->streams[index]->time_base;
    d->m_pkt = makePacket();
    d->m_frame = makeFrame();
    return d;
}

// A channel layout can own heap memory, which no smart pointer here frees.
AudioDecoder::~AudioDecoder() { av_channel_layout_uninit(&m_swrInLayout); }

Status AudioDecoder::seek(const MediaTime& t) {
    const int64_t target = std::max<int64_t>(0, t.floorTicks(1, m_format.sampleRate));
    // Land a little early: decoders need a few frames to settle.
    const MediaTime early = t - MediaTime(1, 10);
    const int64_t ts = early > MediaTime::zero() ? toTicksFloor(early, m_tb) : 0;
    // A decoder that has produced nothing yet and is asked for sample 0 already stands at the
    // right place, so the file seek is skipped.
    const bool atStart = target == 0 && m_position == 0 && !m_anchored;
    if (!atStart) {
        // For t = 2 s at 48 kHz the target is sample 96000, while the file is positioned at or
        // before 1.9 s, sample 91200. read() throws away the samples in between.
        int rc = av_seek_frame(m_fmt.get(), m_index, ts, AVSEEK_FLAG_BACKWARD);
        // If that fails, go back to the beginning; read() then drops everything up to the target.
        if (rc < 0) rc = avformat_seek_file(m_fmt.get(), m_index, INT64_MIN, 0, 0, 0);
        if (rc < 0) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Audio seek failed"), rc);
        avcodec_flush_buffers(m_ctx.get());
        // The resampler holds back samples from the old position, which would otherwise be mixed
        // into the new one. decodeMore() builds a fresh one.
        m_swr.reset();
    }
    m_inputEof = false;
    m_eof = false;
    m_flushed = false;
    m_pending.clear();
    m_anchored = false;
    m_position = target;
    return {};
}

Result<bool> AudioDecoder::decodeMore() {
    const int bpf = m_format.bytesPerFrame();
    while (true) {
        // Decoded frames are taken out first, and a new packet is fed only when the decoder asks
        // for more input with EAGAIN.
        int rc = avcodec_receive_frame(m_ctx.get(), m_frame.get());
        if (rc == 0) {
            AVFrame* f = m_frame.get();
            const bool changed = !m_swr || m_swrInRate != f->sample_rate || m_swrInFmt != f->format ||
                                 av_channel_layout_compare(&m_swrInLayout, &f->ch_layout) != 0;
            if (changed) {
                // Zeroed first: av_channel_layout_copy frees what its target
                // held, and a damaged stream can change layouts mid-way.
                AVChannelLayout outLayout{};
                av_channel_layout_default(&outLayout, m_format.channels);
                SwrContext* swr = nullptr;
                const AVSampleFormat outFmt = m_format.sampleFormat == PcmFormat::Int16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLT;
                AVChannelLayout inLayout{};
                // An unspecified layout gives only a channel count, so the usual layout for that
                // count stands in.
                if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
                    av_channel_layout_default(&inLayout, f->ch_layout.nb_channels);
                else
                    av_channel_layout_copy(&inLayout, &f->ch_layout);
                rc = swr_alloc_set_opts2(&swr, &outLayout, outFmt, m_format.sampleRate, &inLayout,
                                         AVSampleFormat(f->format), f->sample_rate, 0, nullptr);
                // A mono source plays at full level on every output channel
                // (the default matrix would lower it by 3 dB).
                if (rc >= 0 && inLayout.nb_channels == 1 && m_format.channels > 1) {
                    // One row for each output channel and one column for the input: stereo output
                    // gets 1.0 and 1.0. The matrix has to be set before swr_init().
                    std::vector<double> matrix(size_t(m_format.channels), 1.0);
                    swr_set_matrix(swr, matrix.data(), 1);
                } else if (rc >= 0 && inLayout.nb_channels > 1 && m_format.channels == 1) {
                    // Down to mono: the average of the channels.
                    std::vector<double> matrix(size_t(inLayout.nb_channels), 1.0 / inLayout.nb_channels);
                    // A stereo source gets the weights 0.5 and 0.5, so the sum cannot exceed full
                    // level.
                    swr_set_matrix(swr, matrix.data(), inLayout.nb_channels);
                }
                av_channel_layout_uninit(&inLayout);
                av_channel_layout_uninit(&outLayout);
                if (rc < 0 || swr_init(swr) < 0) {
                    swr_free(&swr);
                    av_frame_unref(f);
                    return MediaError::make(MediaError::DecodeFailed, QStringLiteral("Cannot resample the audio"));
                }
                m_swr.reset(swr);
                m_swrInRate = f->sample_rate;
                m_swrInFmt = f->format;
                av_channel_layout_uninit(&m_swrInLayout);
                av_channel_layout_copy(&m_swrInLayout, &f->ch_layout);
            }
            // Only the first frame after opening or seeking is placed by its timestamp; later ones
            // follow by sample count, so rounding does not add up. A timestamp of 1024 in 1/44100
            // s becomes sample 1115 at 48 kHz (1114.56 rounded).
            if (!m_anchored) {
                int64_t pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
                if (pts == AV_NOPTS_VALUE) pts = 0;
                const MediaTime t = toMediaTime(pts, m_tb);
                m_pendingStart = t.roundedFrames(m_format.sampleRate);
                m_anchored = true;
                m_pending.clear();
            }
            // This is an upper bound that includes samples held in the resampler. The queue grows
            // by that much, then shrinks to what was really written.
            const int outMax = swr_get_out_samples(m_swr.get(), f->nb_samples);
            const qsizetype old = m_pending.size();
            m_pending.resize(old + qsizetype(outMax) * bpf);
            uint8_t* out = reinterpret_cast<uint8_t*>(m_pending.data() + old);
            const int got = swr_convert(m_swr.get(), &out, outMax, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
            m_pending.resize(old + qsizetype(std::max(0, got)) * bpf);
            av_frame_unref(f);
            // The resampler may keep all of its input at first; then decoding goes on.
            if (got > 0) return true;
            continue;
        }
        if (rc == AVERROR_EOF) {
            if (m_swr && !m_flushed) {
                // The resampler's held-back tail is fetched once, after the decoder's last frame.
                // Without it the end of the audio would be a little short.
                m_flushed = true;
                const int outMax = std::max(0, swr_get_out_samples(m_swr.get(), 0));
                if (outMax > 0) {
                    const qsizetype old = m_pending.size();
                    m_pending.resize(old + qsizetype(outMax) * bpf);
                    uint8_t* out = reinterpret_cast<uint8_t*>(m_pending.data() + old);
                    const int got = swr_convert(m_swr.get(), &out, outMax, nullptr, 0);
                    m_pending.resize(old + qsizetype(std::max(0, got)) * bpf);
                    if (got > 0) return true;
                }
            }
            m_eof = true;
            return false;
        }
        if (rc != AVERROR(EAGAIN)) {
            ++m_errors;
            logLine(QStringLiteral("media: audio decode error in %1: %2").arg(logName(m_path), MediaError::ffmpegText(rc)));
            // Errors are logged and skipped so that a damaged stretch does not end playback. The
            // count also includes bad packets and is not reset by seek().
            if (m_errors > 1000) return MediaError::fromFFmpeg(MediaError::DecodeFailed, QStringLiteral("Audio decoding failed"), rc);
            continue;
        }
        if (m_inputEof) {
            avcodec_send_packet(m_ctx.get(), nullptr);
            continue;
        }
        rc = av_read_frame(m_fmt.get(), m_pkt.get());
        if (rc < 0) {
            m_inputEof = true;
            // A null packet puts the decoder into draining: it gives out its remaining frames,
            // then AVERROR_EOF, which ends this loop. Any read error is treated as the end of
            // input too.
            avcodec_send_packet(m_ctx.get(), nullptr);
            continue;
        }
        if (m_pkt->stream_index != m_index) {
            av_packet_unref(m_pkt.get());
            continue;
        }
        // The decoder has just answered EAGAIN to a request for output, so it can take this
        // packet.
        rc = avcodec_send_packet(m_ctx.get(), m_pkt.get());
        av_packet_unref(m_pkt.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) {
            ++m_errors;
            logLine(QStringLiteral("media: bad audio packet in %1: %2").arg(logName(m_path), MediaError::ffmpegText(rc)));
        }
    }
}

Result<int64_t> AudioDecoder::read(QByteArray& out, int64_t frames) {
    const int bpf = m_format.bytesPerFrame();
    int64_t done = 0;
    while (done < frames) {
        int64_t avail = m_pending.size() / bpf;
        if (avail == 0) {
            if (m_eof) break;
            auto more = decodeMore();
            if (!more) {
                // Frames already appended to `out` are reported as a short count rather than lost
                // behind an error.
                if (done > 0) break;
                return more.error();
            }
            if (!more.value()) break;
            continue;
        }
        if (m_pendingStart < m_position) {
            // With the queue starting at 95500, 1024 frames in it and 96000 owed, 500 frames go
            // and 524 stay. A chunk that lies wholly before the target is dropped entirely.
            const int64_t drop = std::min(avail, m_position - m_pendingStart);
            m_pending.remove(0, qsizetype(drop * bpf));
            m_pendingStart += drop;
            continue;
        }
        if (m_pendingStart > m_position) {
            // The stream starts later than asked: silence up to its first sample.
            const int64_t gap = std::min(frames - done, m_pendingStart - m_position);
            out.append(QByteArray(qsizetype(gap * bpf), '\0'));
            done += gap;
            m_position += gap;
            continue;
        }
        // Here the queue starts exactly at m_position, and both indices advance together to keep
        // it so.
        const int64_t n = std::min(avail, frames - done);
        out.append(m_pending.constData(), qsizetype(n * bpf));
        m_pending.remove(0, qsizetype(n * bpf));
        m_pendingStart += n;
        m_position += n;
        done += n;
    }
    return done;
}

}  // namespace morvane::media::detail
