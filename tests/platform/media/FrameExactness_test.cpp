// Exact-time frame grabs: the frame whose presentation interval contains the
// requested time, compared with the same frame decoded by the ffmpeg tool,
// for constant and variable frame rate, HEVC and rotated footage, in any
// order of requests; broken media gives frames or errors, never a crash.
#include "platform/media/ImageGenerator.h"
#include "platform/media/detail/VideoDecoder.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace morvane::media;
namespace fx = morvane::test::media;

namespace {

struct Clip {
    const char* name;
    QString path;
};

using DecodedFrameOrNone = std::optional<detail::DecodedFrame>;

std::vector<Clip> clips() {
    return {{"cfr", fx::cfrH264()}, {"vfr", fx::vfrH264()}, {"hevc", fx::hevcClip()}, {"rotated", fx::rotatedClip()}};
}

// Requested times: frame starts, just before the next frame, mid-frame,
// in shuffled order so that the decoder has to go back and forth.
std::vector<double> probeTimes(const fx::ReferenceFrames& ref) {
    std::vector<double> ts;
    for (size_t i = 0; i < ref.pts.size(); i += 3) {
        ts.push_back(ref.pts[i]);
        if (i + 1 < ref.pts.size()) {
            ts.push_back(ref.pts[i + 1] - 0.0005);
            ts.push_back((ref.pts[i] + ref.pts[i + 1]) / 2);
        }
    }
    std::mt19937 rng(7);
    std::shuffle(ts.begin(), ts.end(), rng);
    return ts;
}

// A time in a decoder's stream ticks as a media time.
auto timeOfTicks(const detail::VideoDecoder& dec) {
    return [tb = dec.timeBase()](int64_t ticks) { return MediaTime(ticks * tb.num, tb.den); };
}

// Every frame of a file as reading it from its start gives it: times,
// pictures and picture types, in presentation order.
struct ReadThrough {
    std::vector<int64_t> pts;
    std::vector<QImage> pictures;
    std::vector<char> types;
};

void readThrough(const QString& path, ReadThrough& out) {
    auto reader = detail::VideoDecoder::open(path, 0);
    ASSERT_TRUE(reader.ok());
    while (true) {
        auto r = reader.value()->next();
        ASSERT_TRUE(r.ok());
        if (!r->has_value()) break;
        out.pts.push_back((*r)->pts);
        out.pictures.push_back(reader.value()->imageFor(**r, true).copy());
        out.types.push_back(av_get_picture_type_char((*r)->frame->pict_type));
    }
}

}  // namespace

TEST(MediaFrameExactness, ZeroToleranceGrabsMatchTheReferenceDecode) {
    for (const Clip& c : clips()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty());
        const fx::ReferenceFrames& ref = fx::referenceFrames(c.path);
        ASSERT_GT(ref.pts.size(), 10u);
        ASSERT_EQ(ref.images.size(), ref.pts.size());
        ImageGenerator gen(Asset::open(c.path));
        gen.appliesPreferredTrackTransform = true;
        gen.requestedTimeToleranceBefore = MediaTime::zero();
        gen.requestedTimeToleranceAfter = MediaTime::zero();
        for (double t : probeTimes(ref)) {
            const int want = ref.indexAt(t);
            ASSERT_GE(want, 0);
            auto r = gen.copyImage(MediaTime::fromSeconds(t, 600000));
            ASSERT_TRUE(r.ok()) << "t=" << t << ": " << r.error().description().toStdString();
            EXPECT_NEAR(r->actualTime.seconds(), ref.pts[size_t(want)], 1e-6) << "t=" << t;
            ASSERT_EQ(r->image.size(), ref.images[size_t(want)].size()) << "t=" << t;
            EXPECT_GE(fx::psnr(r->image, ref.images[size_t(want)]), 45.0) << "t=" << t << " frame " << want;
        }
    }
}

TEST(MediaFrameExactness, SingleGrabsThenReadingOnStayExact) {
    // A single grab that seeks stops early; what comes after it on the same
    // decoder — the next frames one by one, steps within the answer's
    // interval, a jump back — must still be the right frames.
    using detail::VideoDecoder;
    for (const Clip& c : clips()) {
        SCOPED_TRACE(c.name);
        const fx::ReferenceFrames& ref = fx::referenceFrames(c.path);
        const size_t n = ref.pts.size();
        ASSERT_GE(n, 20u);
        auto opened = VideoDecoder::open(c.path, 0);
        ASSERT_TRUE(opened.ok());
        VideoDecoder& dec = *opened.value();
        auto expectFrame = [&](const Result<detail::DecodedFrame>& r, size_t want, const char* step) {
            ASSERT_TRUE(r.ok()) << step;
            EXPECT_NEAR(r->time.seconds(), ref.pts[want], 1e-6) << step << " frame " << want;
            EXPECT_GE(fx::psnr(dec.imageFor(r.value(), true), ref.images[want]), 45.0) << step << " frame " << want;
        };
        const std::vector<size_t> jumps{n * 2 / 3, n / 3 + 1, n - 3, 5};
        for (size_t j : jumps) {
            expectFrame(dec.frameAt(MediaTime::fromSeconds(ref.pts[j], 600000), VideoDecoder::Access::random), j, "jump");
            // Inside the answer's interval: the same frame.
            const double mid = j + 1 < n ? (ref.pts[j] + ref.pts[j + 1]) / 2 : ref.pts[j] + 0.001;
            expectFrame(dec.frameAt(MediaTime::fromSeconds(mid, 600000), VideoDecoder::Access::random), j, "inside");
            if (j + 3 >= n) continue;
            if (j % 2) {
                // Frame by frame through next().
                for (size_t k = j + 1; k <= j + 2; ++k) {
                    auto r = dec.next();
                    ASSERT_TRUE(r.ok() && r->has_value());
                    expectFrame(**r, k, "next");
                }
            } else {
                // Frame by frame through single grabs.
                for (size_t k = j + 1; k <= j + 2; ++k)
                    expectFrame(dec.frameAt(MediaTime::fromSeconds(ref.pts[k], 600000), VideoDecoder::Access::random), k,
                                "step");
            }
        }
    }
}

TEST(MediaFrameExactness, SingleGrabsAreBitIdenticalToReadingThrough) {
    // A single grab feeds the decoder only what its answer can depend on and
    // stops once the answer is in. Every frame, asked for at its start, just
    // before its end and in between, in shuffled order (behind the last
    // answer, ahead in the same GOP, in another GOP), must be bit for bit
    // the picture reading the file from its start gives. A time inside the
    // last answer's interval is answered without decoding anything; the
    // next frame's start gets the next frame.
    using detail::VideoDecoder;
    for (const Clip& c : clips()) {
        SCOPED_TRACE(c.name);
        ReadThrough all;
        ASSERT_NO_FATAL_FAILURE(readThrough(c.path, all));
        const std::vector<int64_t>& pts = all.pts;
        const std::vector<QImage>& pictures = all.pictures;
        ASSERT_GT(pts.size(), 10u);
        auto opened = VideoDecoder::open(c.path, 0);
        ASSERT_TRUE(opened.ok());
        VideoDecoder& dec = *opened.value();
        const auto at = timeOfTicks(dec);
        struct Ask {
            size_t frame;
            int64_t ticks;
        };
        std::vector<Ask> asks;
        for (size_t i = 0; i < pts.size(); ++i) {
            const int64_t end = i + 1 < pts.size() ? pts[i + 1] : pts[i] + 1;
            for (int64_t t : {pts[i], (pts[i] + end) / 2, end - 1}) asks.push_back({i, t});
        }
        std::mt19937 rng(11);
        std::shuffle(asks.begin(), asks.end(), rng);
        for (const Ask& a : asks) {
            auto r = dec.frameAt(at(a.ticks), VideoDecoder::Access::random);
            ASSERT_TRUE(r.ok()) << "ticks " << a.ticks;
            ASSERT_EQ(r->pts, pts[a.frame]) << "ticks " << a.ticks;
            ASSERT_TRUE(dec.imageFor(r.value(), true) == pictures[a.frame]) << "frame " << a.frame << " at ticks " << a.ticks;
            if (a.frame + 1 == pts.size()) continue;
            const int64_t before = dec.framesDecoded();
            auto again = dec.frameAt(at(pts[a.frame + 1] - 1), VideoDecoder::Access::random);
            ASSERT_TRUE(again.ok());
            EXPECT_EQ(again->pts, pts[a.frame]);
            EXPECT_EQ(dec.framesDecoded(), before) << "frame " << a.frame << " decoded again for a time inside it";
            // The next frame's start is no longer inside.
            auto next = dec.frameAt(at(pts[a.frame + 1]), VideoDecoder::Access::random);
            ASSERT_TRUE(next.ok());
            ASSERT_EQ(next->pts, pts[a.frame + 1]) << "after frame " << a.frame;
            ASSERT_TRUE(dec.imageFor(next.value(), true) == pictures[a.frame + 1]) << "after frame " << a.frame;
        }
    }
}

TEST(MediaFrameExactness, GrabsInAClipWhosePacketsCarryNoTimesThenReadingOnStayExact) {
    // Packed B-frames in AVI: only the B-frames' packets carry a time, the
    // others present wherever the codec puts them. A single grab, then the
    // frames after it one by one (through next(), sequential grabs or single
    // grabs), must each be bit for bit the frame reading the file through
    // gives.
    using detail::VideoDecoder;
    const QString path = fx::packedAvi();
    ASSERT_FALSE(path.isEmpty());
    ReadThrough all;
    ASSERT_NO_FATAL_FAILURE(readThrough(path, all));
    const std::vector<int64_t>& pts = all.pts;
    const std::vector<QImage>& pictures = all.pictures;
    ASSERT_GT(pts.size(), 60u);
    enum class Step { next, sequential, random };
    for (Step step : {Step::next, Step::sequential, Step::random}) {
        auto opened = VideoDecoder::open(path, 0);
        ASSERT_TRUE(opened.ok());
        VideoDecoder& dec = *opened.value();
        const auto at = timeOfTicks(dec);
        std::vector<size_t> order(pts.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::mt19937 rng(3);
        std::shuffle(order.begin(), order.end(), rng);
        for (size_t i : order) {
            SCOPED_TRACE(testing::Message() << "step " << int(step) << ", grab of frame " << i);
            auto r = dec.frameAt(at(pts[i]), VideoDecoder::Access::random);
            ASSERT_TRUE(r.ok());
            ASSERT_EQ(r->pts, pts[i]);
            ASSERT_TRUE(dec.imageFor(r.value(), true) == pictures[i]);
            for (size_t k = i + 1; k < std::min(pts.size(), i + 4); ++k) {
                Result<DecodedFrameOrNone> got = [&]() -> Result<DecodedFrameOrNone> {
                    if (step == Step::next) {
                        auto n = dec.next();
                        if (!n) return n.error();
                        return *n;
                    }
                    auto g = dec.frameAt(at(pts[k]), step == Step::random ? VideoDecoder::Access::random
                                                                          : VideoDecoder::Access::sequential);
                    if (!g) return g.error();
                    return DecodedFrameOrNone(*g);
                }();
                ASSERT_TRUE(got.ok() && got->has_value()) << "frame " << k;
                ASSERT_EQ((*got)->pts, pts[k]) << "frame " << k;
                ASSERT_TRUE(dec.imageFor(**got, true) == pictures[k]) << "frame " << k;
            }
        }
    }
}

TEST(MediaFrameExactness, SingleGrabsAfterAnOpenGopKeyframeAreTheFramesReadingThroughGives) {
    // An open GOP's keyframe is a recovery point: a decoder that starts there
    // hands out the frames after it only once it has shown the keyframe.
    // Every frame that does not lead its keyframe (the B-frames presenting
    // just before one, decoded after it, need the GOP before), asked for in
    // shuffled order by single grabs, must be bit for bit the frame reading
    // the file through gives.
    using detail::VideoDecoder;
    const QString path = fx::openGopH264();
    ASSERT_FALSE(path.isEmpty());
    ReadThrough all;
    ASSERT_NO_FATAL_FAILURE(readThrough(path, all));
    const std::vector<int64_t>& pts = all.pts;
    const std::vector<QImage>& pictures = all.pictures;
    const std::vector<char>& types = all.types;
    ASSERT_GT(pts.size(), 60u);
    std::vector<size_t> asks;
    for (size_t i = 0; i < pts.size(); ++i) {
        size_t next = i;
        while (next < pts.size() && types[next] == 'B') ++next;
        const bool leads = types[i] == 'B' && next < pts.size() && types[next] == 'I' && next > 0;
        if (!leads) asks.push_back(i);
    }
    ASSERT_GT(asks.size(), 50u);
    for (int threads : {1, 0}) {
        auto opened = VideoDecoder::open(path, 0, threads);
        ASSERT_TRUE(opened.ok());
        VideoDecoder& dec = *opened.value();
        const auto at = timeOfTicks(dec);
        std::mt19937 rng(17);
        std::shuffle(asks.begin(), asks.end(), rng);
        for (size_t i : asks) {
            auto r = dec.frameAt(at(pts[i]), VideoDecoder::Access::random);
            ASSERT_TRUE(r.ok()) << "frame " << i << ", " << threads << " threads";
            ASSERT_EQ(r->pts, pts[i]) << "frame " << i << ", " << threads << " threads";
            ASSERT_TRUE(dec.imageFor(r.value(), true) == pictures[i]) << "frame " << i << ", " << threads << " threads";
        }
    }
}

TEST(MediaFrameExactness, ToleranceAndSizeLimitsShapeTheAnswer) {
    const QString path = fx::cfrH264();
    const fx::ReferenceFrames& ref = fx::referenceFrames(path);
    ImageGenerator gen(Asset::open(path));
    gen.maximumSize = QSize(160, 160);
    // Default (infinite) tolerance may answer with the preceding keyframe.
    auto loose = gen.copyImage(MediaTime::fromSeconds(0.5, 600));
    ASSERT_TRUE(loose.ok());
    EXPECT_LE(loose->actualTime.seconds(), 0.5 + 1e-9);
    EXPECT_EQ(loose->image.size(), QSize(160, 120));  // fitted, aspect kept
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    auto exact = gen.copyImage(MediaTime::fromSeconds(0.5, 600));
    ASSERT_TRUE(exact.ok());
    EXPECT_NEAR(exact->actualTime.seconds(), ref.pts[size_t(ref.indexAt(0.5))], 1e-6);
    // Nothing shows at or past the end; an audio-only file has no picture.
    EXPECT_FALSE(gen.copyImage(MediaTime(2, 1)).ok());
    EXPECT_EQ(ImageGenerator(Asset::open(fx::toneWav())).copyImage(MediaTime::zero()).error().code, MediaError::NoSuchTrack);
}

TEST(MediaFrameExactness, AsyncGrabsArriveInOrderOnTheCallersThread) {
    ImageGenerator gen(Asset::open(fx::cfrH264()));
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    std::vector<double> got;
    QObject ctx;
    gen.generateAsync({MediaTime(45, 30), MediaTime(3, 30), MediaTime(30, 30)}, &ctx,
                      [&](const MediaTime& requested, const Result<GeneratedImage>& r) {
                          EXPECT_TRUE(r.ok());
                          if (r.ok()) EXPECT_EQ(r->actualTime, requested);
                          got.push_back(requested.seconds());
                      });
    QElapsedTimer t;
    t.start();
    while (got.size() < 3 && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(got, (std::vector<double>{1.5, 0.1, 1.0}));
}

TEST(MediaFrameExactness, TruncatedMediaNeverCrashes) {
    auto asset = Asset::open(fx::truncatedMp4());
    if (!asset->load().ok()) GTEST_SKIP() << "truncated file does not open at all";
    ImageGenerator gen(asset);
    gen.requestedTimeToleranceBefore = MediaTime::zero();
    gen.requestedTimeToleranceAfter = MediaTime::zero();
    int frames = 0;
    for (int n = 0; n < 60; n += 5) {
        auto r = gen.copyImage(MediaTime(n, 30));
        if (r.ok()) {
            ++frames;
            EXPECT_EQ(r->image.size(), QSize(320, 240));
            // Past the intact part the last good frame stands in.
            EXPECT_LE(r->actualTime, MediaTime(n, 30));
        } else {
            EXPECT_FALSE(r.error().description().isEmpty());
        }
    }
    EXPECT_GT(frames, 0);
}

TEST(MediaFrameExactness, ConcurrentGeneratorsOnOneFileStayExact) {
    // Generators share the process's decoders; four threads asking for
    // different frames of the same file must each get their own frame.
    const QString path = fx::cfrH264();
    const fx::ReferenceFrames& ref = fx::referenceFrames(path);
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&, k] {
            ImageGenerator gen(Asset::open(path));
            gen.requestedTimeToleranceBefore = MediaTime::zero();
            gen.requestedTimeToleranceAfter = MediaTime::zero();
            for (int i = 0; i < 15; ++i) {
                const int frame = (k * 17 + i * 7) % 60;
                auto r = gen.copyImage(MediaTime(frame, 30));
                if (!r.ok()) {
                    ++failed;
                    continue;
                }
                if (fx::psnr(r->image, ref.images[size_t(frame)]) < 45.0 || r->actualTime != MediaTime(frame, 30)) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}
