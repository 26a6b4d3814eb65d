// Peak waveforms: 2048-sample windows carried across buffers, the reduction
// to the bucket count, and decoding of real files.
#include "compositing/library/MediaFiles.h"

#include "support/LibraryFixtures.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace morvane;
namespace fx = morvane::test::library;

namespace {

// Cuts the samples into buffers of at most chunk values, so 10 samples with chunk 7 arrive as 7
// and then 3. An empty vector skips the loop and finish() runs with nothing added. The chunk must
// not be zero, or i would never advance.
std::vector<float> peaksOf(const std::vector<int16_t>& samples, size_t chunk) {
    library::PeakWindows w;
    for (size_t i = 0; i < samples.size(); i += chunk)
        w.add(samples.data() + i, int64_t(std::min(chunk, samples.size() - i)));
    return w.finish();
}

}  // namespace

TEST(Waveform, WindowsOf2048SamplesAcrossBuffers) {
    struct Case {
        const char* name;
        std::vector<int16_t> samples;
        std::vector<float> want;
    };
    std::vector<int16_t> loudThenQuiet(4096, 0);
    loudThenQuiet[100] = -16384;  // magnitude counts, not sign
    loudThenQuiet[3000] = 3277;
    std::vector<int16_t> extreme(10, 0);
    extreme[3] = -32768;          // counted as 32767: exactly 1.0
    // One full silent window plus five samples. Index 2050 is the third sample of the second
    // window, so the first peak has to stay 0.
    std::vector<int16_t> partial(2048 + 5, 0);
    partial[2050] = 32767;
    const std::vector<Case> cases = {
        {"two windows keep their own peaks", loudThenQuiet, {16384.0f / 32767, 3277.0f / 32767}},
        {"most negative sample is full scale", extreme, {1.0f}},
        {"partly filled last window counts", partial, {0.0f, 1.0f}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result must not depend on the buffer size: 7 does not divide 2048, so a window ends
        // inside a buffer, 2048 matches a window exactly, and 5000 hands over each case in a
        // single call.
        for (size_t chunk : {size_t(1), size_t(7), size_t(2048), size_t(5000)}) {
            SCOPED_TRACE(chunk);
            EXPECT_EQ(peaksOf(c.samples, chunk), c.want);
        }
    }
    // One second of 48 kHz stereo: 46 full windows and one of 1,792 samples.
    std::vector<int16_t> second(96000, 1000);
    const auto peaks = peaksOf(second, 4096);
    EXPECT_EQ(peaks.size(), 47u);
    EXPECT_FLOAT_EQ(peaks.back(), 1000.0f / 32767);
}

TEST(Waveform, ReductionKeepsTheLargestPeakOfEachRange) {
    struct Case {
        const char* name;
        std::vector<float> raw;
        int buckets;
        std::vector<float> want;
    };
    // Range i runs from floor(ratio * i) up to, but not including, floor(ratio * (i + 1)). Ratio
    // 2.5 gives 0-1 and 2-4, ratio 1.5 gives 0 and 1-2.
    const std::vector<Case> cases = {
        {"ratio 2.5", {0.1f, 0.5f, 0.2f, 0.9f, 0.3f}, 2, {0.5f, 0.9f}},
        {"fewer values than buckets stay as they are", {0.3f, 0.1f}, 600, {0.3f, 0.1f}},
        {"as many as buckets", {0.3f, 0.1f}, 2, {0.3f, 0.1f}},
        {"ratio 1.5 takes every range at least one wide", {0.1f, 0.2f, 0.3f}, 2, {0.1f, 0.3f}},
        {"empty", {}, 600, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(library::reducePeaks(c.raw, c.buckets), c.want);
    }
    // Ten minutes of 48 kHz stereo: 28,125 windows to exactly 600 values,
    // each the maximum of its share.
    std::vector<float> raw(28125);
    // The ramp repeats every 97 values while a bucket spans about 47, so the maximum differs
    // between buckets and a shifted range tends to show up.
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = float(i % 97) / 96.0f;
    const auto reduced = library::reducePeaks(raw, 600);
    ASSERT_EQ(reduced.size(), 600u);
    const double ratio = 28125.0 / 600.0;
    for (int i = 0; i < 600; i += 37) {
        // For i = 37 the ratio 46.875 gives the range 1734 to 1781, end excluded. The next bucket
        // starts where this one stops, so no window is skipped or counted twice.
        const size_t lo = size_t(ratio * i), hi = size_t(ratio * (i + 1));
        EXPECT_EQ(reduced[size_t(i)], *std::max_element(raw.begin() + long(lo), raw.begin() + long(hi))) << i;
    }
}

TEST(Waveform, DecodesRealFiles) {
    struct Case {
        const char* name;
        QString path;
        size_t count;       // 0: empty waveform
        float minPeak, maxPeak;
    };
    const std::vector<Case> cases = {
        // ffmpeg's sine source plays at 1/8 of full scale (less once up-mixed to stereo).
        {"one second of 48 kHz stereo", fx::toneWav(1.0), 47, 0.08f, 0.14f},
        {"long mono file is reduced", fx::toneWav(30.0, 44100, 1), 600, 0.08f, 0.14f},
        {"video without sound", fx::videoWithBlackTail(2), 0, 0, 0},
        {"not media", fx::textFile(), 0, 0, 0},
        {"missing file", fx::fixtureDir() + "/missing.wav", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fixture that could not be built comes back as an empty path. The missing file still
        // passes here, because its path is not empty.
        ASSERT_FALSE(c.path.isEmpty());
        const auto wf = library::computeWaveform(c.path, 600);
        ASSERT_EQ(wf.size(), c.count);
        // max_element on an empty waveform would return end(), which must not be dereferenced.
        if (c.count == 0) continue;
        const float peak = *std::max_element(wf.begin(), wf.end());
        EXPECT_GE(peak, c.minPeak);
        EXPECT_LE(peak, c.maxPeak);
    }
}
