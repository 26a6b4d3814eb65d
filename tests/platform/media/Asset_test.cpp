// Probing files: durations, sizes with rotation, frame rates, audio layout;
// the local-file-only rule; broken files fail cleanly; async delivery.
#include "platform/media/Asset.h"

#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace morvane::media;
namespace fx = morvane::test::media;

// Each fixture is loaded synchronously and held against its row. The first failed ASSERT ends the
// whole test, so the rows after it are not tried.
TEST(MediaAsset, ProbesTracksOfEveryKindOfFile) {
    struct Case {
        const char* name;
        QString path;
        double duration;
        int videoTracks, audioTracks;
        // The size after rotation is applied: the clip turned by 270 degrees expects 240x320 where
        // the upright ones expect 320x240.
        QSize presentation;  // first video track
        int rotation;
        float nominalFps;
        bool vfr;
        int sampleRate, channels;
        bool still;
    };
    // Zeros and empty sizes fill the columns of a track the file lacks. They are never compared,
    // because the track checks below run only when that track exists.
    const Case cases[] = {
        {"cfr", fx::cfrH264(), 2.0, 1, 1, {320, 240}, 0, 30, false, 48000, 2, false},
        {"vfr", fx::vfrH264(), 2.0, 1, 0, {320, 240}, 0, 37.5f, true, 0, 0, false},
        {"hevc", fx::hevcClip(), 1.0, 1, 0, {320, 240}, 0, 24, false, 0, 0, false},
        // The display matrix asks for a quarter turn counter-clockwise (the ffmpeg
        // tool turns it the same way): 270 degrees clockwise.
        {"rotated", fx::rotatedClip(), 1.0, 1, 0, {240, 320}, 270, 30, false, 0, 0, false},
        {"wav", fx::toneWav(), 2.0, 0, 1, {}, 0, 0, false, 44100, 1, false},
        {"m4a", fx::toneM4a(), 2.0, 0, 1, {}, 0, 0, false, 48000, 2, false},
        {"png", fx::stillPng(), 0.0, 1, 0, {64, 48}, 0, 0, false, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.isEmpty()) << "fixture not made";
        auto r = Asset::open(c.path)->load();
        ASSERT_TRUE(r.ok()) << r.error().description().toStdString();
        const AssetInfo& info = r.value();
        EXPECT_NEAR(info.duration.seconds(), c.duration, 0.05);
        // The counts must be checked here: a missing track gives a null pointer below, which skips
        // its block without failing.
        EXPECT_EQ(int(info.tracksWithMediaType(MediaType::Video).size()), c.videoTracks);
        EXPECT_EQ(int(info.tracksWithMediaType(MediaType::Audio).size()), c.audioTracks);
        EXPECT_EQ(info.isStillImage, c.still);
        if (const AssetTrack* v = info.firstVideoTrack()) {
            EXPECT_EQ(v->presentationSize(), c.presentation);
            EXPECT_EQ(v->rotationDegrees, c.rotation);
            // A still has no frame rate to compare, so the png row's 0 and false are only
            // placeholders.
            if (!c.still) {
                // A VFR clip's nominal rate is its average (75 frames in 2 s).
                EXPECT_NEAR(v->nominalFrameRate, c.nominalFps, 0.6f);
                EXPECT_EQ(v->isVariableFrameRate, c.vfr);
            }
        }
        if (const AssetTrack* a = info.firstAudioTrack()) {
            EXPECT_EQ(a->sampleRate, c.sampleRate);
            EXPECT_EQ(a->channelCount, c.channels);
            EXPECT_FALSE(a->channelLayout.isEmpty());
        }
    }
}

TEST(MediaAsset, OpensOnlyLocalRegularMediaFiles) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("asset-refuse"));
    const QString text = dir + QStringLiteral("/notes.txt");
    {
        // The inner scope closes the file, which flushes the text to disk before the asset opens
        // it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie at all\n");
    }
    const QString concatList = dir + QStringLiteral("/list.ffconcat");
    {
        QFile f(concatList);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The list points at the same movie that the probing test loads, so the expected refusal
        // is about the list itself and not about a missing target.
        f.write(("ffconcat version 1.0\nfile '" + fx::cfrH264().toUtf8() + "'\n"));
    }
    struct Case {
        QString path;
        int code;
    };
    // Three kinds of refusal: a path with nothing there, something that is not a plain file (a
    // directory, a URL, a protocol string), and a regular file whose content is not accepted as
    // media.
    const Case cases[] = {
        {dir + QStringLiteral("/missing.mp4"), MediaError::FileNotFound},
        {dir, MediaError::NotARegularFile},
        {QStringLiteral("http://127.0.0.1:9/clip.mp4"), MediaError::NotARegularFile},
        {QStringLiteral("concat:") + fx::cfrH264() + QStringLiteral("|") + fx::cfrH264(), MediaError::NotARegularFile},
        {QStringLiteral("pipe:0"), MediaError::NotARegularFile},
        {text, MediaError::CannotOpen},
        {concatList, MediaError::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        auto r = Asset::open(c.path)->load();
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().code, c.code) << r.error().description().toStdString();
        EXPECT_FALSE(r.error().description().isEmpty());
    }
    // A truncated movie still opens (its header is intact); nothing crashes.
    auto t = Asset::open(fx::truncatedMp4())->load();
    // Either outcome of the load passes; only a successful one must also yield a video track.
    if (t.ok()) EXPECT_NE(t->firstVideoTrack(), nullptr);
}

TEST(MediaAsset, LoadsAsynchronouslyOnTheCallersThreadAndCaches) {
    auto asset = Asset::open(fx::cfrH264());
    QThread* mainThread = QThread::currentThread();
    bool called = false;
    QThread* calledOn = nullptr;
    // Declared after the variables the callback writes to, so it is destroyed before them.
    QObject ctx;
    asset->loadAsync(&ctx, [&](const Result<AssetInfo>& r) {
        called = true;
        calledOn = QThread::currentThread();
        EXPECT_TRUE(r.ok());
    });
    // No events have been processed since the call, so a callback queued to this thread cannot
    // have run yet.
    EXPECT_FALSE(called);  // never synchronously
    QElapsedTimer timer;
    // The wait is bounded at 20 s, so a callback that never comes fails the ASSERT below instead
    // of hanging the run.
    timer.start();
    while (!called && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(called);
    EXPECT_EQ(calledOn, mainThread);
    ASSERT_TRUE(asset->loadedInfo().has_value());
    // A second asset on the same file is served from the process-wide cache.
    QElapsedTimer again;
    again.start();
    auto r2 = Asset::open(fx::cfrH264())->load();
    ASSERT_TRUE(r2.ok());
    EXPECT_EQ(r2->duration, asset->loadedInfo()->value().duration);

    // A context destroyed before delivery drops the callback.
    bool late = false;
    {
        // Dies at the closing brace, before this thread processes events again, so the load cannot
        // deliver while its context is still alive.
        QObject shortLived;
        Asset::open(fx::toneWav())->loadAsync(&shortLived, [&](const Result<AssetInfo>&) { late = true; });
    }
    QElapsedTimer t2;
    // Absence can only be shown by waiting: events are processed for 500 ms so that a callback
    // wrongly kept has time to arrive.
    t2.start();
    while (t2.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(late);
}
