/*
 * Mixes a composition's audio tracks into interleaved stereo float samples and works out each
 * track's gain over time. AudioMixer::read() is the centre: for each track it has Impl::render()
 * add the segments' sound to a scratch buffer, then sums that into the output with gains from
 * volumeAtSeconds(). render() walks the segments and keeps one open stream per track, which open()
 * positions and fill() tops up from the decoder, through a Tempo when the segment is stretched.
 * Seeking only moves the mixer's position; a stream that no longer matches it is reopened by the
 * next read. Decoding failures become warnings and silence, and do not stop the mix.
 */
#include "platform/media/AudioMix.h"

#include "platform/media/detail/AudioDecoder.h"
#include "platform/media/detail/FFmpeg.h"
#include "platform/media/detail/Tempo.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace morvane::media {

using namespace detail;

void AudioMixInputParameters::setVolume(float volume, const MediaTime& at) {
    Setting s;
    s.isRamp = false;
    // Both ends get the same value because the lookup outside ramps reads only endVolume.
    s.startVolume = s.endVolume = volume;
    s.range = TimeRange(at, MediaTime::zero());
    m_settings.push_back(s);
}

void AudioMixInputParameters::setVolumeRamp(float startVolume, float endVolume, const TimeRange& range) {
    Setting s;
    s.isRamp = true;
    s.startVolume = startVolume;
    s.endVolume = endVolume;
    s.range = range;
    m_settings.push_back(s);
}

float AudioMixInputParameters::volumeAt(const MediaTime& t) const { return volumeAtSeconds(t.seconds()); }

// A ramp is half-open: 1 to 0 over 2 s to 4 s gives 0.5 at 3 s, while at 4 s the second loop takes
// over with its end volume. A ramp of zero length never matches in the first loop, so it acts as a
// step to its end volume.
float AudioMixInputParameters::volumeAtSeconds(double t) const {
    for (auto it = m_settings.rbegin(); it != m_settings.rend(); ++it) {
        if (!it->isRamp) continue;
        const double s = it->range.start.seconds();
        const double d = it->range.duration.seconds();
        if (d > 0 && t >= s && t < s + d) {
            const double f = (t - s) / d;
            return float(it->startVolume + (double(it->endVolume) - it->startVolume) * f);
        }
    }
    bool found = false;
    double bestTime = 0;
    float best = 1.0f;
    for (const auto& st : m_settings) {
        const double p = st.isRamp ? st.range.end().seconds() : st.range.start.seconds();
        if (p > t) continue;
        // The >= lets the later call win when two settings share a time, since the list is in call
        // order.
        if (!found || p >= bestTime) {
            found = true;
            bestTime = p;
            best = st.endVolume;
        }
    }
    return best;
}

// The first entry with the id wins. The pointer refers into the vector, so it is valid only while
// inputParameters is left unchanged.
const AudioMixInputParameters* AudioMix::parametersForTrack(int32_t trackID) const {
    for (const auto& p : inputParameters)
        if (p.trackID == trackID) return &p;
    return nullptr;
}

// ---------------------------------------------------------------------------

namespace {

constexpr int kRate = AudioMixer::kSampleRate;
constexpr int kCh = AudioMixer::kChannels;

// Segment edges all go through this one rounding, so a segment ending where the next starts gives
// the same sample number for both, with no gap or overlap.
int64_t toSample(const MediaTime& t) { return t.roundedFrames(kRate); }

// Plays one segment of a composition audio track from a given offset.
struct SegmentStream {
    const CompositionTrackSegment* seg = nullptr;
    int64_t startSample = 0;  // target start (composition samples)
    int64_t endSample = 0;
    // Compared with the mixer's current sample to tell whether the stream can simply continue or
    // must be reopened.
    int64_t position = 0;     // next composition sample this stream yields
    std::unique_ptr<AudioDecoder> decoder;
    std::unique_ptr<Tempo> tempo;
    // Holds what fill() produced beyond the last request, for the next read to use first.
    QByteArray ready;         // float frames ready to hand out
    bool sourceDone = false;
    bool failed = false;
};

}  // namespace

struct AudioMixer::Impl {
    std::shared_ptr<const Composition> comp;
    AudioMixPtr mix;
    int64_t position = 0;
    int64_t total = 0;
    std::vector<QString> warnings;

    struct TrackState {
        const CompositionTrack* track = nullptr;
        const AudioMixInputParameters* params = nullptr;
        std::unique_ptr<SegmentStream> stream;
    };
    std::vector<TrackState> tracks;

    void warn(const QString& w) {
        // Caps the list in case nobody collects it; the log still gets every message, and
        // takeWarnings() makes room again.
        if (warnings.size() < 100) warnings.push_back(w);
        logLine(w);
    }

    // Positions the stream at composition sample `at`, dropping buffered sound and the old
    // stretcher, whose contents belong to the former position. A decoder already present is kept
    // and only seeked. On failure `failed` is set, and render() relies on that flag rather than on
    // the return value.
    bool open(SegmentStream& s, int64_t at) {
        const CompositionTrackSegment& seg = *s.seg;
        s.position = at;
        s.ready.clear();
        s.sourceDone = false;
        s.tempo.reset();
        const MediaTime tAt(at, kRate);
        // Rounding to a sample can put `at` slightly before the segment's exact start, so the time
        // is clamped to stay inside the segment.
        MediaTime src = seg.sourceTime(maxTime(tAt, seg.target.start));
        if (!s.decoder) {
            auto dec = AudioDecoder::open(seg.asset->path(), seg.sourceTrackID, PcmFormat{kRate, kCh, PcmFormat::Float32});
            if (!dec) {
                warn(QStringLiteral("media: no sound from %1: %2").arg(logName(seg.asset->path()), logText(dec.error().description())));
                s.failed = true;
                return false;
            }
            s.decoder = std::move(dec.value());
        }
        Status st = s.decoder->seek(src);
        if (!st) {
            warn(QStringLiteral("media: cannot seek %1: %2").arg(logName(seg.asset->path()), logText(st.error().description())));
            s.failed = true;
            return false;
        }
        const double srcDur = seg.source.duration.seconds();
        const double tgtDur = seg.target.duration.seconds();
        // The speed factor is source over target: 3 s of source in a 2 s target gives 1.5. Equal
        // durations skip the stretcher, and the tolerance keeps floating-point noise from creating
        // one.
        if (tgtDur > 0 && std::fabs(srcDur - tgtDur) > 1e-9) {
            auto t = Tempo::create(srcDur / tgtDur, kRate, kCh);
            if (!t) {
                warn(t.error().description());
                s.failed = true;
                return false;
            }
            s.tempo = std::move(t.value());
        }
        return true;
    }

    // Source samples left in the segment from the decoder's position. A
    // time-stretched segment reads a little past its end where the source
    // has more: the stretcher holds back its last window, and the surplus is
    // cut off at the segment's end.
    int64_t sourceLeft(const SegmentStream& s) const {
        int64_t end = s.seg->source.end().floorTicks(1, kRate);
        // A quarter of a second, 12000 samples at 48 kHz.
        if (s.tempo) end += kRate / 4;
        return std::max<int64_t>(0, end - s.decoder->position());
    }

    // Makes at least `frames` frames ready (fewer at the source's end).
    void fill(SegmentStream& s, int64_t frames) {
        while (s.ready.size() / qsizetype(kCh * sizeof(float)) < frames && !s.sourceDone) {
            const int64_t chunk = std::min<int64_t>(4096, sourceLeft(s));
            QByteArray raw;
            int64_t got = 0;
            if (chunk > 0) {
                auto r = s.decoder->read(raw, chunk);
                if (!r) {
                    warn(QStringLiteral("media: audio of %1 stopped: %2")
                             .arg(logName(s.seg->asset->path()), logText(r.error().description())));
                    got = 0;
                } else {
                    got = r.value();
                }
            }
            // Reached when the segment's source is used up, the decoder has no more, or a read
            // failed. The empty push flushes what the stretcher still holds, and sourceDone stops
            // further reads until open() resets it.
            if (got <= 0) {
                s.sourceDone = true;
                if (s.tempo) {
                    s.tempo->push(nullptr, 0);
                    s.tempo->pull(s.ready);
                }
                break;
            }
            if (s.tempo) {
                s.tempo->push(reinterpret_cast<const float*>(raw.constData()), got);
                s.tempo->pull(s.ready);
            } else {
                s.ready.append(raw);
            }
        }
    }

    // Adds track audio for [pos, pos + n) into `acc` (unity gain).
    void render(TrackState& ts, float* acc, int64_t pos, int64_t n) {
        int64_t cur = pos;
        const int64_t end = pos + n;
        while (cur < end) {
            const CompositionTrackSegment* seg = ts.track->segmentForTime(MediaTime(cur, kRate));
            if (!seg) {
                // Between segment boundaries rounding may leave a sample: find next.
                const auto& segs = ts.track->segments();
                // If no later segment starts within this request, `cur` jumps to the end and the
                // rest stays silent. Stopping at the first match relies on the segments being in
                // time order.
                int64_t next = end;
                for (const auto& sg : segs) {
                    const int64_t s0 = toSample(sg.target.start);
                    if (s0 > cur) {
                        next = std::min(next, s0);
                        break;
                    }
                }
                cur = next;
                continue;
            }
            const int64_t s0 = toSample(seg->target.start);
            const int64_t s1 = std::max(s0, toSample(seg->target.end()));
            const int64_t stop = std::min(end, s1);
            // An edge can round down to `cur` while the exact time is still inside the segment:
            // with an end at sample 48000.4, s1 is 48000, and `cur` moves on to 48001. Advancing
            // by at least one sample keeps the loop from running forever.
            if (stop <= cur) {
                cur = std::max(cur + 1, s1);
                continue;
            }
            if (seg->isEmpty()) {
                cur = stop;
                continue;
            }
            // Consecutive reads of one segment pass straight through, keeping the decoder and
            // stretcher state so the sound is continuous. A failed stream passes too while its
            // position matches, so it stays silent without retrying and warning on each read; a
            // seek makes it try again.
            if (!ts.stream || ts.stream->seg != seg || ts.stream->position != cur) {
                if (!ts.stream || ts.stream->seg != seg || ts.stream->failed) {
                    std::unique_ptr<SegmentStream> keep;
                    if (ts.stream && ts.stream->decoder && ts.stream->seg->asset == seg->asset &&
                        ts.stream->seg->sourceTrackID == seg->sourceTrackID && !ts.stream->failed)
                        keep = std::move(ts.stream);  // reuse the decoder
                    ts.stream = std::make_unique<SegmentStream>();
                    if (keep) ts.stream->decoder = std::move(keep->decoder);
                    ts.stream->seg = seg;
                }
                ts.stream->startSample = s0;
                ts.stream->endSample = s1;
                ts.stream->failed = false;
                open(*ts.stream, cur);
            }
            SegmentStream& s = *ts.stream;
            const int64_t want = stop - cur;
            if (!s.failed) {
                fill(s, want);
                const int64_t have = std::min<int64_t>(want, s.ready.size() / qsizetype(kCh * sizeof(float)));
                const float* src = reinterpret_cast<const float*>(s.ready.constData());
                float* dst = acc + (cur - pos) * kCh;
                for (int64_t i = 0; i < have * kCh; ++i) dst[i] += src[i];
                // Keeps the surplus: if 1000 frames were wanted and fill() decoded 4096, the other
                // 3096 wait for the next call.
                s.ready.remove(0, qsizetype(have * kCh * sizeof(float)));
            }
            // Set even when the stream failed or ran short, or the next read would see a mismatch
            // and reopen it.
            s.position = stop;  // a short source leaves silence to the segment's end
            cur = stop;
        }
    }
};

// The tracks hold plain pointers into the composition and the mix, which stay valid because Impl
// shares ownership of both. Without a composition the length is 0 and read() gives only silence.
AudioMixer::AudioMixer(std::shared_ptr<const Composition> composition, AudioMixPtr mix) : d(std::make_unique<Impl>()) {
    d->comp = std::move(composition);
    d->mix = std::move(mix);
    if (d->comp) {
        d->total = toSample(d->comp->duration());
        for (const CompositionTrack* t : d->comp->tracksWithMediaType(MediaType::Audio)) {
            Impl::TrackState ts;
            ts.track = t;
            ts.params = d->mix ? d->mix->parametersForTrack(t->trackID()) : nullptr;
            d->tracks.push_back(std::move(ts));
        }
    }
}

// Defined here, where Impl is complete, as unique_ptr needs that to delete it.
AudioMixer::~AudioMixer() = default;

void AudioMixer::seek(const MediaTime& t) { d->position = std::max<int64_t>(0, toSample(t)); }

MediaTime AudioMixer::position() const { return MediaTime(d->position, kRate); }
int64_t AudioMixer::durationFrames() const { return d->total; }

std::vector<QString> AudioMixer::takeWarnings() {
    std::vector<QString> w;
    w.swap(d->warnings);
    return w;
}

// `frames` must not be negative, and `out` needs room for twice that many floats. With 100 frames
// left, a read of 256 returns 100 and fills the rest with silence, yet the position advances by
// 256 and may pass the end.
int64_t AudioMixer::read(float* out, int64_t frames) {
    std::memset(out, 0, size_t(frames) * kCh * sizeof(float));
    const int64_t pos = d->position;
    const int64_t live = std::clamp<int64_t>(d->total - pos, 0, frames);
    if (live > 0) {
        std::vector<float> acc(size_t(live) * kCh);
        for (auto& ts : d->tracks) {
            // Cleared for each track because render() only adds, and each track's gain must be
            // applied before the tracks are summed.
            std::fill(acc.begin(), acc.end(), 0.f);
            d->render(ts, acc.data(), pos, live);
            // Gains per block of 32 samples, linearly interpolated.
            constexpr int64_t kBlock = 32;
            for (int64_t b = 0; b < live; b += kBlock) {
                const int64_t n = std::min(kBlock, live - b);
                const double t0 = double(pos + b) / kRate;
                const double t1 = double(pos + b + n) / kRate;
                float g0 = ts.params ? ts.params->volumeAtSeconds(t0) : 1.f;
                // Sampled half a sample before the block's end, so a setting that begins exactly
                // at the next block does not leak into this one.
                float g1 = ts.params ? ts.params->volumeAtSeconds(t1 - 0.5 / kRate) : 1.f;
                // A step inside the block (a setting begins there): per sample.
                const bool step = ts.params && std::fabs(g1 - g0) > 0.02f;
                for (int64_t i = 0; i < n; ++i) {
                    float g;
                    if (step)
                        g = ts.params->volumeAtSeconds(double(pos + b + i) / kRate);
                    else
                        g = n > 1 ? g0 + (g1 - g0) * float(i) / float(n - 1) : g0;
                    out[(b + i) * kCh] += acc[size_t((b + i) * kCh)] * g;
                    out[(b + i) * kCh + 1] += acc[size_t((b + i) * kCh + 1)] * g;
                }
            }
        }
    }
    d->position += frames;
    return live;
}

}  // namespace morvane::media
