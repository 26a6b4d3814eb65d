// Playback: audio as the clock (real time and as fast as possible), exact
// seeks while paused, periodic time observation, end of item.
#include "platform/media/Player.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace morvane::media;
namespace fx = morvane::test::media;

namespace {

PlayerItem itemFor(const QString& path, bool withAudio) {
    auto asset = Asset::open(path);
    auto info = asset->load();
    EXPECT_TRUE(info.ok());
    auto comp = std::make_shared<Composition>();
    const TimeRange r(MediaTime::zero(), info->duration);
    EXPECT_TRUE(comp->addTrack(MediaType::Video)->insertTimeRange(r, asset, info->firstVideoTrack()->trackID, MediaTime::zero()).ok());
    if (withAudio && info->firstAudioTrack())
        EXPECT_TRUE(comp->addTrack(MediaType::Audio)->insertTimeRange(r, asset, info->firstAudioTrack()->trackID, MediaTime::zero()).ok());
    PlayerItem item;
    item.composition = comp;
    auto vc = std::make_shared<VideoComposition>(videoCompositionForComposition(*comp));
    item.videoComposition = vc;
    return item;
}

template <class Pred>
bool spin(Pred done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

}  // namespace

TEST(MediaPlayer, PlaysToTheEndWithObserverTicksInOrder) {
    struct Case {
        const char* name;
        QString path;
        bool audio;
    };
    const Case cases[] = {{"with sound", fx::cfrH264(), true}, {"picture only (silence clocks it)", fx::vfrH264(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::AsFastAsPossible));
        const PlayerItem item = itemFor(c.path, c.audio);
        player.replaceCurrentItem(item);
        std::vector<double> ticks;
        QObject ctx;
        player.addPeriodicTimeObserver(MediaTime(1, 30), &ctx, [&](const MediaTime& t) { ticks.push_back(t.seconds()); });
        int ends = 0, frames = 0;
        QObject::connect(&player, &Player::didPlayToEndTime, &ctx, [&] { ++ends; });
        QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage& im, const MediaTime&) {
            ++frames;
            EXPECT_EQ(im.size(), QSize(320, 240));
        });
        player.play();
        EXPECT_EQ(player.rate(), 1.0);
        const bool ended = spin([&] { return ends > 0; }, 10000);
        ASSERT_TRUE(ended) << "stuck at " << player.currentTime().seconds() << " after " << frames << " frames";
        spin([] { return false; }, 100);  // nothing more arrives after the end
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(player.rate(), 0.0);
        EXPECT_EQ(player.currentTime(), item.duration());
        EXPECT_GT(frames, 10);
        ASSERT_GT(ticks.size(), 3u);
        EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
        EXPECT_NEAR(ticks.back(), item.duration().seconds(), 1e-9);
        // Playing again at the end does not restart by itself: it ends again.
        player.play();
        ASSERT_TRUE(spin([&] { return ends > 1; }, 2000));
    }
}

TEST(MediaPlayer, SeeksWhilePausedShowTheExactFrame) {
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(itemFor(fx::cfrH264(), true));
    const fx::ReferenceFrames& ref = fx::referenceFrames(fx::cfrH264());
    struct Shown {
        QImage image;
        MediaTime time;
    };
    std::vector<Shown> shown;
    QObject ctx;
    QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage& im, const MediaTime& t) { shown.push_back({im, t}); });
    for (int frame : {45, 3, 44, 59}) {
        SCOPED_TRACE(frame);
        shown.clear();
        // A seek between frames shows the frame showing at that time.
        player.seek(MediaTime(frame * 20 + 7, 600));
        ASSERT_TRUE(spin([&] { return !shown.empty() && shown.back().time == MediaTime(frame, 30); }, 10000));
        EXPECT_EQ(player.currentTime(), MediaTime(frame * 20 + 7, 600));
        EXPECT_GE(fx::psnr(shown.back().image, ref.images[size_t(frame)]), 45.0);
    }
}

TEST(MediaPlayer, RealTimeClockFollowsTheWallClockAtEveryRate) {
    const double rates[] = {1.0, 2.0, 0.5};
    for (double rate : rates) {
        SCOPED_TRACE(rate);
        Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
        player.replaceCurrentItem(itemFor(fx::cfrH264(), true));
        player.seek(MediaTime(15, 30));
        int frames = 0;
        QObject ctx;
        QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage&, const MediaTime&) { ++frames; });
        QElapsedTimer wall;
        player.setRate(rate);
        wall.start();
        EXPECT_EQ(player.rate(), rate);
        spin([] { return false; }, 600);
        const double played = player.currentTime().seconds() - 0.5;
        const double elapsed = wall.elapsed() / 1000.0;
        player.pause();
        EXPECT_EQ(player.rate(), 0.0);
        const MediaTime stopped = player.currentTime();
        spin([] { return false; }, 150);
        EXPECT_EQ(player.currentTime(), stopped);  // paused: the clock stands still
        EXPECT_NEAR(played / elapsed, rate, 0.2 * rate + 0.05);
        const PlaybackStats st = player.stats();
        EXPECT_EQ(st.audioUnderruns, 0);
        EXPECT_GE(frames, int(0.6 * 30 * std::min(rate, 1.0) * 0.6));
        EXPECT_LE(st.framesDropped, rate > 1 ? 6 : 3);
    }
}
