// Audio outputs as clocks: the null sink's two paces, and the system sink
// (skipped where the machine has no audio device). The system sink plays a
// tone into PulseAudio's null sink when scripts/test.sh started one
// (PULSE_SERVER names it), recorded back from the sink's monitor.
#include "platform/media/AudioOutput.h"

#include <QAudioDevice>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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
    // The clock is read before the count it may not pass: the sink keeps
    // pulling meanwhile.
    const int64_t played = out.playedFrames();
    const int64_t pulledSoFar = pulled.load();
    EXPECT_GT(pulledSoFar, 0);
    EXPECT_GE(played, 0);
    EXPECT_LE(played, pulledSoFar);
    out.stop();
}

namespace {

constexpr const char* kTestSink = "morvane_null";

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

TEST(MediaAudioOutput, SystemSinkPlaysAToneIntoPulseAudioAtRealTime) {
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER"))
        GTEST_SKIP() << "no PulseAudio server for the tests: scripts/test.sh starts one with the null sink "
                     << kTestSink << " and exports PULSE_SERVER";
    const QAudioDevice dev = QMediaDevices::defaultAudioOutput();
    if (dev.id() != QByteArray(kTestSink))
        GTEST_SKIP() << "the default output is '" << dev.id().toStdString() << "', not the test null sink " << kTestSink
                     << " (PulseAudio at " << qgetenv("PULSE_SERVER").toStdString() << ")";

    // Record what reaches the sink, mono float at 48 kHz.
    QProcess rec;
    rec.start("parec", {"-d", QString(kTestSink) + ".monitor", "--raw", "--format=float32le", "--rate=48000",
                        "--channels=1", "--latency-msec=10"});
    const bool recording = rec.waitForStarted(5000);
    pump(300);  // let the recording stream connect

    constexpr int kRate = 48000;
    constexpr double kFreq = 440, kAmp = 0.25;
    std::atomic<int64_t> pulled{0};
    std::atomic<int64_t> endedAtMs{-1};
    QElapsedTimer wall;
    QtAudioOutput out;
    wall.start();
    ASSERT_TRUE(out.start(kRate, 2, [&](float* buf, int64_t frames) -> int64_t {
        const int64_t at = pulled.load();
        const int64_t n = std::min<int64_t>(frames, kRate - at);  // one second of tone, then the end
        if (n <= 0) {
            if (endedAtMs.load() < 0) endedAtMs = wall.elapsed();
            return -1;
        }
        for (int64_t i = 0; i < n; ++i) {
            const float v = float(kAmp * std::sin(2 * M_PI * kFreq * double(at + i) / kRate));
            buf[2 * i] = buf[2 * i + 1] = v;
        }
        pulled += n;
        // The last samples: padded with silence, as the player does, rather than short.
        std::fill(buf + 2 * n, buf + 2 * frames, 0.f);
        return frames;
    })) << "the PulseAudio server at " << qgetenv("PULSE_SERVER").toStdString() << " refused the stream";
    pump(500);
    const double clockAtHalf = double(out.playedFrames()) / kRate;
    const double wallAtHalf = wall.elapsed() / 1000.0;
    QElapsedTimer t;
    t.start();
    while (endedAtMs.load() < 0 && t.elapsed() < 5000) pump(5);
    pump(300);
    const double clockAtEnd = double(out.playedFrames()) / kRate;
    const int64_t underruns = out.underrunCount();
    out.stop();

    // Consumed at the pace it plays: the clock follows the wall clock, the
    // whole second is taken in about a second (ahead by at most the buffers).
    EXPECT_NEAR(clockAtHalf, wallAtHalf, 0.15);
    ASSERT_GE(endedAtMs.load(), 0) << "the sink stopped asking after " << pulled.load() << " frames";
    EXPECT_NEAR(endedAtMs.load() / 1000.0, 1.0, 0.25);
    EXPECT_GE(clockAtEnd, 0.95);
    EXPECT_EQ(underruns, 0);

    if (!recording) {
        std::printf("note: parec not available, the sink's monitor was not checked\n");
        return;
    }
    rec.terminate();
    rec.waitForFinished(3000);
    const QByteArray raw = rec.readAllStandardOutput();
    std::vector<float> pcm(size_t(raw.size()) / sizeof(float));
    std::memcpy(pcm.data(), raw.constData(), pcm.size() * sizeof(float));
    // The tone's extent, level and pitch as the sink got them.
    size_t first = pcm.size(), last = 0;
    for (size_t i = 0; i < pcm.size(); ++i)
        if (std::fabs(pcm[i]) > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    ASSERT_LT(first, last) << "nothing audible reached " << kTestSink << " (" << pcm.size() << " samples recorded)";
    double sq = 0;
    int crossings = 0;
    for (size_t i = first; i <= last; ++i) {
        sq += double(pcm[i]) * pcm[i];
        if (i > first && (pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    }
    const double secs = double(last - first + 1) / kRate;
    EXPECT_NEAR(secs, 1.0, 0.05);
    EXPECT_NEAR(std::sqrt(sq / double(last - first + 1)), kAmp / std::sqrt(2.0), 0.02);
    EXPECT_NEAR(crossings / 2.0 / secs, kFreq, 5.0);
}

TEST(MediaAudioOutput, SystemSinkRefusesCleanlyWhenNoServerIsReachable) {
    // The sound server is chosen once per process, so the unreachable one is
    // tried in a child run of this very test.
    if (qEnvironmentVariableIsSet("MORVANE_AUDIO_UNREACHABLE_CHILD")) {
        QtAudioOutput out;
        QElapsedTimer t;
        t.start();
        std::atomic<int64_t> pulled{0};
        const bool started = out.start(48000, 2, [&](float*, int64_t frames) -> int64_t {
            pulled += frames;
            return 0;
        });
        EXPECT_FALSE(started);
        EXPECT_LT(t.elapsed(), 5000);
        out.setPaused(true);
        out.setVolume(0.5f);
        EXPECT_EQ(out.playedFrames(), 0);
        EXPECT_EQ(out.underrunCount(), 0);
        out.stop();
        EXPECT_EQ(pulled.load(), 0);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_AUDIO_UNREACHABLE_CHILD", "1");
    env.insert("PULSE_SERVER", "unix:/nonexistent/morvane/pulse/native");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=MediaAudioOutput.SystemSinkRefusesCleanlyWhenNoServerIsReachable"});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForFinished(30000)) << "the output hung without a server";
    const QByteArray log = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
}

TEST(MediaAudioOutput, AProcessThatPlayedEndsBeforeTheSoundEngineIsTornDown) {
    // Qt's sound engine, torn down at exit, disconnects from the server while
    // its thread may be handling the server's events (an abort after every
    // test had passed). A process that has played ends before that teardown,
    // with its status and all its output; what was made before the sound
    // started, the engine among it, is not torn down. Checked in a child run.
    if (qEnvironmentVariableIsSet("MORVANE_AUDIO_EXIT_CHILD")) {
        std::atexit([] { std::puts("torn down at exit"); });  // made before the engine: torn down after it
        QtAudioOutput out;
        if (!out.start(48000, 2, [](float* buf, int64_t frames) -> int64_t {
                std::fill(buf, buf + frames * 2, 0.f);
                return frames;
            }))
            GTEST_SKIP() << "no audio output device here";
        pump(200);
        out.stop();
        std::printf("played\n");
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORVANE_AUDIO_EXIT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=MediaAudioOutput.AProcessThatPlayedEndsBeforeTheSoundEngineIsTornDown"});
    ASSERT_TRUE(child.waitForStarted(5000));
    ASSERT_TRUE(child.waitForFinished(30000));
    const QByteArray log = child.readAll();
    if (log.contains("[  SKIPPED ]")) GTEST_SKIP() << "no audio output device here";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << log.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << log.toStdString();
    EXPECT_TRUE(log.contains("played\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("[  PASSED  ] 1 test")) << log.toStdString();
    EXPECT_FALSE(log.contains("torn down at exit")) << log.toStdString();
}

TEST(MediaAudioOutput, SystemSinkClockCanBeReadWhileTheOutputStartsAndStops) {
    // The player's display thread reads the clock while its control thread
    // stops the output (a player closed while it plays) and starts it again.
    QtAudioOutput out;
    std::atomic<bool> done{false};
    std::atomic<int64_t> reads{0};
    std::thread reader([&] {
        while (!done) {
            EXPECT_GE(out.playedFrames(), 0);
            ++reads;
        }
    });
    int started = 0;
    for (int i = 0; i < 20; ++i) {
        if (!out.start(48000, 2, [](float* buf, int64_t frames) -> int64_t {
                std::fill(buf, buf + frames * 2, 0.f);
                return frames;
            }))
            break;
        ++started;
        pump(20);
        out.stop();
    }
    done = true;
    reader.join();
    if (started == 0) GTEST_SKIP() << "no audio output device here";
    EXPECT_EQ(started, 20);
    EXPECT_GT(reads.load(), 0);
}
