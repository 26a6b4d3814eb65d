// The black placeholder movie and audio-only M4A export, checked with
// ffprobe and by decoding; failures leave the destination untouched.
#include "platform/media/Readers.h"
#include "platform/media/Writers.h"

#include "support/Fixtures.h"
#include "support/MediaFixtures.h"

#include <QFile>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace morvane::media;
namespace fx = morvane::test::media;

// Writing a movie (the first thing a session may ask of FFmpeg) leaves the
// encoder's and the muxer's own chatter out of the log: whatever reaches the
// standard error goes through the program's log categories.
TEST(MediaWriters, WritingAMovieWritesNothingOfFFmpegsOwnToTheLog) {
    const QString path = morvane::test::scratchDir(QStringLiteral("writers-quiet")) + QStringLiteral("/black.mp4");
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Text already buffered must reach the real stderr before descriptor 2 is redirected, or it
    // would land in the capture.
    std::fflush(stderr);
    // The redirection works on the descriptor, not on a Qt message handler, so output that a C
    // library prints directly is caught too. The duplicate is what restores stderr afterwards.
    const int saved = ::dup(2);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(captured.handle(), 2), 0);
    // The result is only stored here: an ASSERT returning at this point would leave descriptor 2
    // pointing at the temporary file for the tests that follow.
    const bool written = writeBlackMovie(path, 320, 180, 30, 30).ok();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ASSERT_TRUE(written);
    // The duplicated descriptor shares its file offset with captured, so the writes have moved it
    // to the end; rewind before reading.
    captured.seek(0);
    const QStringList lines = QString::fromUtf8(captured.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Lines from the program's own categories may appear, and an empty capture passes as well.
    for (const QString& line : lines) EXPECT_TRUE(line.startsWith(QStringLiteral("morvane."))) << line.toStdString();
}

TEST(MediaWriters, BlackMovieHasThirtyBlackFramesInOneSecond) {
    const QString path = morvane::test::scratchDir(QStringLiteral("writers")) + QStringLiteral("/placeholder.mp4");
    ASSERT_TRUE(writeBlackMovie(path, 640, 360, 30, 30).ok());
    EXPECT_EQ(fx::probeStream(path, QStringLiteral("v:0"), QStringLiteral("codec_name")), QStringLiteral("h264"));
    EXPECT_EQ(fx::probeStream(path, QStringLiteral("v:0"), QStringLiteral("width")), QStringLiteral("640"));
    EXPECT_EQ(fx::probeStream(path, QStringLiteral("v:0"), QStringLiteral("height")), QStringLiteral("360"));
    EXPECT_TRUE(fx::probeStream(path, QStringLiteral("a"), QStringLiteral("codec_name")).isEmpty());
    const fx::ReferenceFrames& ref = fx::referenceFrames(path);
    ASSERT_EQ(ref.pts.size(), 30u);
    // Frame i starts at i/30 s, so frame 15 is at 0.5 and the last one at about 0.967.
    for (size_t i = 0; i < ref.pts.size(); ++i) EXPECT_NEAR(ref.pts[i], double(i) / 30, 1e-4);
    auto asset = Asset::open(path);
    ASSERT_TRUE(asset->load().ok());
    // The duration must include the time the last frame stays on screen: ending at its start would
    // give 0.967, outside the tolerance.
    EXPECT_NEAR(asset->load()->duration.seconds(), 1.0, 0.01);
    VideoFrameReader reader(asset);
    int frames = 0;
    while (auto f = reader.next()) {
        ++frames;
        // The brightest value of any colour channel is kept, so a tint fails as surely as grey.
        // Sampling every 7th pixel both ways checks 92 * 52 points of a 640x360 frame.
        int maxChannel = 0;
        for (int y = 0; y < f->image.height(); y += 7)
            for (int x = 0; x < f->image.width(); x += 7) {
                const QRgb p = f->image.pixel(x, y);
                maxChannel = std::max({maxChannel, qRed(p), qGreen(p), qBlue(p)});
            }
        EXPECT_LE(maxChannel, 8);  // black as the trailing-black probe sees it
    }
    EXPECT_EQ(frames, 30);

    // A writer fed backwards in time refuses the frame.
    MovieWriter w(path + QStringLiteral(".2.mp4"), ContainerType::Mpeg4);
    // The calls go in order: inputs are added first, then writing starts, then frames are
    // appended.
    ASSERT_TRUE(w.addVideoInput({64, 64, VideoCodec::H264}).ok());
    ASSERT_TRUE(w.startWriting().ok());
    QImage im(64, 64, QImage::Format_ARGB32_Premultiplied);
    im.fill(0xff204060);
    // This frame at 1/30 s sets the time that the next one, at 0, falls behind.
    EXPECT_TRUE(w.appendVideoFrame(im, MediaTime(1, 30)).ok());
    EXPECT_FALSE(w.appendVideoFrame(im, MediaTime(0, 30)).ok());
    // Cancelling must also remove the partly written file, as the next check expects.
    w.cancelWriting();
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(".2.mp4")));
}

TEST(MediaWriters, ExportsAudioToM4AWholeOrASlice) {
    const QString dir = morvane::test::scratchDir(QStringLiteral("m4a"));
    struct Case {
        const char* name;
        QString source;
        TimeRange range;
        double duration;
    };
    // The second TimeRange argument is a length, not an end: 300/600 and 600/600 mean one second
    // from 0.5 s, hence the expected 1.0. An empty range takes the whole source.
    const Case cases[] = {
        {"whole movie's audio", fx::cfrH264(), {}, 2.0},
        {"slice of a wav", fx::toneWav(), TimeRange(MediaTime(300, 600), MediaTime(600, 600)), 1.0},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = dir + QStringLiteral("/a%1.m4a").arg(i++);
        Status s = exportAudioToM4A(Asset::open(c.source), out, c.range);
        ASSERT_TRUE(s.ok()) << s.error().description().toStdString();
        EXPECT_EQ(fx::probeStream(out, QStringLiteral("a:0"), QStringLiteral("codec_name")), QStringLiteral("aac"));
        EXPECT_TRUE(fx::probeStream(out, QStringLiteral("v"), QStringLiteral("codec_name")).isEmpty());
        // AAC codes sound in fixed blocks, commonly 1024 samples or about 21 ms at 48 kHz, so the
        // length can't be expected to match exactly.
        EXPECT_NEAR(fx::probeFormat(out, QStringLiteral("duration")).toDouble(), c.duration, 0.05);
        AudioPcmReader r(Asset::open(out), PcmFormat{48000, 1, PcmFormat::Float32});
        auto pcm = r.readAll();
        ASSERT_TRUE(pcm.ok());
        double acc = 0;
        // Reading as mono makes the index a frame number: 12000 to 36000 is 0.25 s to 0.75 s,
        // inside even the one-second slice and away from its edges.
        for (int64_t k = 12000; k < 36000; ++k) acc += double(pcm->floatSamples()[k]) * pcm->floatSamples()[k];
        EXPECT_GT(std::sqrt(acc / 24000), 0.02);  // the tone is there
    }
    // A file without sound fails and leaves what was at the destination.
    const QString keep = dir + QStringLiteral("/keep.m4a");
    {
        // The inner scope closes the file, so its contents are flushed to disk before the export
        // is tried.
        QFile f(keep);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    Status s = exportAudioToM4A(Asset::open(fx::vfrH264()), keep);
    ASSERT_FALSE(s.ok());
    // The exact code shows that the export failed for want of an audio track and not, say, because
    // the source couldn't be opened.
    EXPECT_EQ(s.error().code, MediaError::NoSuchTrack);
    QFile f(keep);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
}
