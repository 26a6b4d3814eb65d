// Silence detection: the window rules on synthetic samples, and whole files
// made by ffmpeg (PCM for exact window edges, AAC as users have it).
#include <gtest/gtest.h>

#include "ai/SilenceDetector.h"
#include "support/AiMedia.h"

#include <cmath>

using namespace morvane;
using Range = SilenceDetector::SilentRange;
// Length of one analysis window in seconds. Expected times are written as multiples of it because
// ranges start and end on window borders. The rows below hold only for a value from 0.0444 up to
// just under 0.05: nine windows must reach 0.4 s and eight must not.
constexpr double w = SilenceDetector::kWindowSeconds;

namespace {

// Turns a readable pattern into window flags: 's' is a silent window and any other character a
// loud one, so "lsl" gives false, true, false.
std::vector<bool> flags(const char* pattern)
{
    std::vector<bool> out;
    for (const char* p = pattern; *p; ++p)
        out.push_back(*p == 's');
    return out;
}

// A sine of `peak` (0..1) with silence (exact zeros) over [from, to) seconds.
QStringList toneWithGaps(const QString& gaps, double seconds, const char* codec)
{
    // The single quotes keep the commas of the expression from being read as filter separators.
    // `gaps` is a sum of conditions, so any nonzero term selects 0. Elsewhere the sine has an rms
    // of about 0.35, or -9 dB, far above the -40 dB threshold the tests use.
    return {"-f", "lavfi", "-i",
            QString("aevalsrc='if(%1,0,0.5*sin(2*PI*440*t))':s=48000:d=%2").arg(gaps).arg(seconds), "-ac", "2", "-c:a",
            codec};
}

}  // namespace

// Window i covers i * w to (i + 1) * w, and a run of silent windows becomes one range. In
// "lsssssssl" the run is windows 1 to 7, hence 1 * w to 8 * w. The minimum is inclusive, which the
// row with a minimum of exactly w checks.
TEST(SilenceDetectorRules, RangesFromWindowFlags)
{
    struct Row {
        const char* label;
        const char* flags;
        double minDuration;
        std::vector<Range> ranges;
    } rows[] = {
        {"nothing silent", "llll", 0.3, {}},
        {"all silent", "ssss", 0, {{0, 4 * w}}},
        {"seven windows pass 0.3 s", "lsssssssl", 0.3, {{1 * w, 8 * w}}},
        {"six windows do not", "lssssssl", 0.3, {}},
        {"nine windows pass 0.4 s", "sssssssss", 0.4, {{0, 9 * w}}},
        {"eight windows do not", "ssssssss", 0.4, {}},
        {"one loud window keeps two ranges apart", "sslss", 0, {{0, 2 * w}, {3 * w, 5 * w}}},
        {"a run at the end ends at the window count", "lss", 0, {{w, 3 * w}}},
        {"negative minimum reports every run", "sls", -1, {{0, w}, {2 * w, 3 * w}}},
        {"exactly the minimum is kept", "lsl", w, {{w, 2 * w}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(SilenceDetector::rangesFromFlags(flags(r.flags), r.minDuration), r.ranges);
    }
}

TEST(SilenceDetectorRules, WindowLevels)
{
    // Constant samples of 328: rms 328, level 20·log10(328/32768).
    std::vector<int16_t> samples(2048 + 100, 328);
    const double level = 20 * std::log10(328.0 / 32768.0);
    EXPECT_NEAR(SilenceDetector::windowLevelDB(samples.data(), 1024), level, 1e-12);
    // 2148 samples at 1024 per window leave 100 over, which form a third window. Passing the
    // computed level itself as the threshold tests the strict comparison, and the 1e-9 added
    // further down is enough to turn the same window silent.
    const auto atThreshold = SilenceDetector::windowFlags(samples.data(), samples.size(), level);
    ASSERT_EQ(atThreshold.size(), 3u) << "two full windows and the trailing part";
    EXPECT_FALSE(atThreshold[0]) << "a level equal to the threshold is not silent";
    EXPECT_TRUE(SilenceDetector::windowFlags(samples.data(), samples.size(), level + 1e-9)[0]);

    std::vector<int16_t> zeros(10, 0);
    // Zeros have no finite logarithm, so the rms is held at 0.0001 or more. That gives about -170
    // dB, which is why a threshold of -160 still finds them silent.
    EXPECT_NEAR(SilenceDetector::windowLevelDB(zeros.data(), zeros.size()), 20 * std::log10(0.0001 / 32768), 1e-9);
    const auto shortRun = SilenceDetector::windowFlags(zeros.data(), zeros.size(), -160);
    ASSERT_EQ(shortRun.size(), 1u) << "audio shorter than a window is one window";
    // The range ends at a full w although only ten samples exist: times count windows, not
    // samples.
    EXPECT_EQ(SilenceDetector::rangesFromFlags(shortRun, 0.04), (std::vector<Range>{{0, w}}));
}

TEST(SilenceDetectorFiles, FindsTheGapsOfAPcmFile)
{
    const QString wav = test::ai::ffmpegMedia("gaps.wav", toneWithGaps("between(t,1,2.5)+between(t,3,3.2)", 4, "pcm_s16le"));
    ASSERT_FALSE(wav.isEmpty());
    // Arguments are the threshold in dB and the shortest range to report in seconds.
    const auto ranges = SilenceDetector::detect(wav, -40, 0.4);
    // The first window wholly inside [1, 2.5) is window 22, the last whole one 52.
    ASSERT_EQ(ranges.size(), 1u) << "the 0.2 s gap is shorter than 0.4 s";
    EXPECT_NEAR(ranges[0].start, 22 * w, 1e-9);
    EXPECT_NEAR(ranges[0].end, 53 * w, 1e-9);
    // A gap can lose part of a window at each edge. The 0.2 s gap still keeps more than 0.1 s of
    // whole windows, so the lower minimum lets it in as the second range.
    EXPECT_EQ(SilenceDetector::detect(wav, -40, 0.1).size(), 2u);
}

TEST(SilenceDetectorFiles, LongAacFileAgreesWithItsWindows)
{
    // Long enough to be read in parallel stretches: gaps on both sides of
    // stretch boundaries must come out as in one pass.
    const QString m4a = test::ai::ffmpegMedia(
        "long-gaps.m4a", toneWithGaps("between(t,10,12)+between(t,59.5,61.5)+between(t,100,100.3)+gte(t,140)", 150, "aac"));
    ASSERT_FALSE(m4a.isEmpty());
    // Four gaps are in the file, but the 0.3 s one at 100 s is below the minimum. The last gap
    // runs to the end of the audio, so its range has to be closed without a loud window after it.
    const auto ranges = SilenceDetector::detect(m4a, -40, 0.4);
    ASSERT_EQ(ranges.size(), 3u);
    const double expected[][2] = {{10, 12}, {59.5, 61.5}, {140, 150}};
    for (size_t i = 0; i < 3; ++i) {
        // AAC is lossy and blurs the edges of a gap, so they are compared within two and a half
        // windows and not exactly.
        EXPECT_NEAR(ranges[i].start, expected[i][0], 2.5 * w) << i;
        EXPECT_NEAR(ranges[i].end, expected[i][1], 2.5 * w) << i;
    }
    // A run split at a stretch boundary and not joined again would show up here as two ranges with
    // equal end and start.
    for (size_t i = 1; i < ranges.size(); ++i)
        EXPECT_GT(ranges[i].start, ranges[i - 1].end) << "ranges never touch";
}

TEST(SilenceDetectorFiles, BadInput)
{
    const QString videoOnly = test::ai::ffmpegMedia(
        "video-only.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:d=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"});
    EXPECT_TRUE(SilenceDetector::detect(videoOnly, -40, 0.4).empty()) << "no audio, no silence";

    EXPECT_THROW(SilenceDetector::detect("/nonexistent/file.m4a", -40, 0.4), SilenceDetector::Error);

    // With faststart the index sits at the front of the file, so the cut copy still has its index
    // and the loss shows only when the audio data is read.
    const QString m4a = test::ai::ffmpegMedia(
        "tone-faststart.m4a",
        {"-f", "lavfi", "-i", "sine=f=300:d=20:r=48000", "-c:a", "aac", "-movflags", "+faststart"});
    const QString cut = test::ai::truncatedCopy(m4a, 0.4);
    // A try block is used in place of EXPECT_THROW because the message is checked too. Returning
    // ranges from the readable part counts as a failure, since a caller could not tell them from a
    // full result.
    try {
        const auto r = SilenceDetector::detect(cut, -40, 0.4);
        ADD_FAILURE() << "a file cut short read as " << r.size() << " ranges";
    } catch (const SilenceDetector::Error& e) {
        EXPECT_TRUE(QString(e.what()).startsWith("could not read the audio: ")) << e.what();
    }
}
