// Sequential readers: video frames of a range in presentation order; PCM of
// a range, resampled, sample-exact in length and true to the signal.
#include "platform/media/Readers.h"

#include "support/MediaFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvane::media;
namespace fx = morvane::test::media;

TEST(MediaVideoFrameReader, DeliversTheFramesOfARangeInOrder) {
    struct Case {
        const char* name;
        QString path;
        // Both are seconds; a negative start leaves the range at its default, which these cases
        // expect to read the whole file.
        double start, end;
    };
    const Case cases[] = {
        {"cfr whole", fx::cfrH264(), -1, -1},
        {"cfr mid-frame start", fx::cfrH264(), 0.51, 1.2},
        {"vfr across the rate change", fx::vfrH264(), 0.9, 1.1},
        {"hevc", fx::hevcClip(), 0.3, 0.7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fx::ReferenceFrames& ref = fx::referenceFrames(c.path);
        // Expected: the frame showing at start, then every frame before end.
        std::vector<int> want;
        for (size_t i = 0; i < ref.pts.size(); ++i) {
            // The last frame has no successor, so it counts as showing until 1e9 and can still
            // match a late start.
            const double next = i + 1 < ref.pts.size() ? ref.pts[i + 1] : 1e9;
            // With frames at 0.50 and 0.54, a start of 0.51 keeps the 0.50 frame, because its
            // successor comes after the start; a frame exactly at the end is left out. The 5e-6
            // slack is just under half a tick of the 90000 timescale (about 5.6e-6 s), so rounding
            // into ticks can't flip a comparison.
            if (c.start < 0 || (next > c.start + 5e-6 && ref.pts[i] < c.end - 5e-6)) want.push_back(int(i));
        }
        TimeRange range;
        if (c.start >= 0)
            range = TimeRange::fromStartEnd(MediaTime::fromSeconds(c.start, 90000), MediaTime::fromSeconds(c.end, 90000));
        VideoFrameReader reader(Asset::open(c.path), range);
        std::vector<int> got;
        while (auto f = reader.next()) {
            const int idx = ref.indexAt(f->presentationTime.seconds());
            // An unmatched time is recorded too: a negative index never occurs in the expected
            // list, so the comparison after the loop fails.
            got.push_back(idx);
            // The picture is compared on the 1st, 8th, 15th frame and so on, as the size is taken
            // after the push. The idx check keeps a negative index from being cast to a huge
            // size_t.
            if (idx >= 0 && got.size() % 7 == 1) EXPECT_GE(fx::psnr(f->image, ref.images[size_t(idx)]), 45.0);
        }
        // An empty result from next() ends the loop on failure as well as at the end, so the
        // status has to tell them apart.
        EXPECT_EQ(reader.status(), ReaderStatus::Completed);
        EXPECT_EQ(got, want);
    }
    VideoFrameReader missing(Asset::open(QStringLiteral("/nonexistent/clip.mp4")));
    EXPECT_FALSE(missing.next().has_value());
    EXPECT_EQ(missing.status(), ReaderStatus::Failed);
    ASSERT_TRUE(missing.error().has_value());
}

namespace {
// Frequency from upward zero crossings of channel 0.
double frequency(const float* s, int64_t frames, int channels, int rate) {
    int crossings = 0;
    int64_t first = -1, last = -1;
    for (int64_t i = 1; i < frames; ++i) {
        // Samples are interleaved, so stepping by the channel count stays on channel 0.
        if (s[(i - 1) * channels] < 0 && s[i * channels] >= 0) {
            if (first < 0) first = i;
            last = i;
            ++crossings;
        }
    }
    // One crossing spans no full period, and last - first would be zero in the division below.
    if (crossings < 2) return 0;
    // N crossings enclose N - 1 periods: 441 crossings spread over 48000 frames at 48000 Hz give
    // 440.
    return double(crossings - 1) * rate / double(last - first);
}
double rms(const float* s, int64_t frames, int channels, int ch) {
    double acc = 0;
    for (int64_t i = 0; i < frames; ++i) acc += double(s[i * channels + ch]) * s[i * channels + ch];
    // An empty buffer yields 0 instead of dividing by zero.
    return std::sqrt(acc / double(std::max<int64_t>(1, frames)));
}
}  // namespace

TEST(MediaAudioPcmReader, ResamplesARangeExactly) {
    struct Case {
        const char* name;
        QString path;
        PcmFormat format;
        double start, end;
        // Range length times output rate, e.g. 0.75 s * 48000 = 36000.
        int64_t frames;  // expected
        // Expected peak in each output channel, with full scale at 1.0.
        double amplitude;
    };
    const Case cases[] = {
        {"wav 44.1k mono -> 48k stereo float", fx::toneWav(), {48000, 2, PcmFormat::Float32}, 0.5, 1.25, 36000, 0.0625},
        {"wav -> 22050 mono int16", fx::toneWav(), {22050, 1, PcmFormat::Int16}, 0, 2, 44100, 0.0625},
                // The tool spread the mono sine over two channels at -3 dB.
        {"m4a whole -> 48k stereo", fx::toneM4a(), {48000, 2, PcmFormat::Float32}, -1, -1, 96000, 0.125 * M_SQRT1_2},
        {"video's audio, range", fx::cfrH264(), {16000, 1, PcmFormat::Float32}, 1.0, 1.5, 8000, 0.125 * M_SQRT1_2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimeRange range;
        if (c.start >= 0)
            range = TimeRange::fromStartEnd(MediaTime::fromSeconds(c.start, 48000), MediaTime::fromSeconds(c.end, 48000));
        AudioPcmReader reader(Asset::open(c.path), c.format, range);
        auto all = reader.readAll();
        ASSERT_TRUE(all.ok()) << all.error().description().toStdString();
        // AAC may carry a little padding at the very end of a whole-file read.
        EXPECT_NEAR(double(all->frameCount), double(c.frames), c.start < 0 ? 1100 : 0);
        // frameCount counts frames, not samples, so the interleaved buffer needs it multiplied by
        // the channels.
        std::vector<float> f(size_t(all->frameCount * c.format.channels));
        if (c.format.sampleFormat == PcmFormat::Int16) {
            for (size_t i = 0; i < f.size(); ++i) f[i] = all->int16Samples()[i] / 32768.f;
        } else {
            std::copy(all->floatSamples(), all->floatSamples() + f.size(), f.begin());
        }
        // Only the middle half is measured, which keeps edge effects and end padding out: of 36000
        // frames, 18000 starting at frame 9000.
        const int64_t mid0 = all->frameCount / 4, n = all->frameCount / 2;
        EXPECT_NEAR(frequency(f.data() + mid0 * c.format.channels, n, c.format.channels, c.format.sampleRate), 440.0, 2.0);
        // A sine of peak A has RMS A / sqrt(2); every channel carries it.
        for (int ch = 0; ch < c.format.channels; ++ch)
            EXPECT_NEAR(rms(f.data() + mid0 * c.format.channels, n, c.format.channels, ch), c.amplitude / std::sqrt(2.0),
                        0.02 * c.amplitude + 0.005);
    }
    EXPECT_FALSE(AudioPcmReader(Asset::open(fx::vfrH264()), PcmFormat{}).readAll().ok());  // no audio track
}
