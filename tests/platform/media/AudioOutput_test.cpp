// Audio outputs as clocks: the null sink's two paces, and the system sink
// (skipped where the machine has no audio device).
#include "platform/media/AudioOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace morvane::media;

TEST(MediaAudioOutput, NullSinkPacesAndCountsUnderruns) {
    struct Case {
        const char* name;
        NullAudioOutput::Pace pace;
        int64_t supply;  // frames the source can give per call (0: nothing)
        bool expectUnderruns;
    };
    const Case cases[] = {
        {"real time, fed", NullAudioOutput::Pace::RealTime, 1 << 20, false},
        {"real time, starved", NullAudioOutput::Pace::RealTime, 100, true},
        {"as fast as possible", NullAudioOutput::Pace::AsFastAsPossible, 1 << 20, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NullAudioOutput out(c.pace);
        std::atomic<int64_t> pulled{0};
        ASSERT_TRUE(out.start(48000, 2, [&](float* buf, int64_t frames) -> int64_t {
            const int64_t n = std::min(frames, c.supply);
            std::fill(buf, buf + n * 2, 0.f);
            pulled += n;
            return n;
        }));
        QElapsedTimer t;
        t.start();
        QThread::msleep(300);
        out.setPaused(true);
        const double wall = t.elapsed() / 1000.0;
        const int64_t played = out.playedFrames();
        QThread::msleep(100);
        EXPECT_EQ(out.playedFrames(), played);  // paused: no time passes
        out.stop();
        if (c.pace == NullAudioOutput::Pace::RealTime) {
            EXPECT_NEAR(double(played) / 48000, wall, 0.06);
            EXPECT_TRUE(out.isRealTime());
        } else {
            EXPECT_GT(double(played) / 48000, 5 * wall);  // far faster than real time
            EXPECT_EQ(played, pulled.load());
        }
        EXPECT_EQ(out.underrunCount() > 0, c.expectUnderruns);
    }
    // A source that has ended (negative) is not an underrun.
    NullAudioOutput out(NullAudioOutput::Pace::RealTime);
    out.start(48000, 2, [](float*, int64_t) -> int64_t { return -1; });
    QThread::msleep(100);
    out.stop();
    EXPECT_EQ(out.underrunCount(), 0);
}

TEST(MediaAudioOutput, SystemSinkPlaysOrRefusesCleanly) {
    QtAudioOutput out;
    std::atomic<int64_t> pulled{0};
    const bool started = out.start(48000, 2, [&](float* buf, int64_t frames) -> int64_t {
        std::fill(buf, buf + frames * 2, 0.f);
        pulled += frames;
        return frames;
    });
    if (!started) GTEST_SKIP() << "no audio output device here";
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GT(pulled.load(), 0);
    EXPECT_GE(out.playedFrames(), 0);
    EXPECT_LE(out.playedFrames(), pulled.load());
    out.stop();
}
