// Playback: audio as the clock (real time and as fast as possible), exact
// seeks while paused (a redraw of the same frame composes again without
// decoding), periodic time observation, end of item.
#include "platform/media/Player.h"

#include "support/MediaFixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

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

TEST(MediaPlayer, ANewItemPlacedAtATimeShowsOnlyThatFrame) {
    // What a rebuild does: the new item starts where the playhead stands, its
    // only picture is that frame (none at zero first), the clock stands there,
    // and playing goes on from it. Times past the end are held at the end.
    const fx::ReferenceFrames& ref = fx::referenceFrames(fx::cfrH264());
    const PlayerItem item = itemFor(fx::cfrH264(), true);
    struct Case {
        const char* name;
        MediaTime at;
        MediaTime clock;
        int frame;
    };
    const Case cases[] = {{"mid-frame", MediaTime(40 * 20 + 7, 600), MediaTime(40 * 20 + 7, 600), 40},
                          {"past the end", MediaTime(100, 1), item.duration(), int(ref.pts.size()) - 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
        std::vector<MediaTime> shown;
        QImage last;
        QObject ctx;
        QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage& im, const MediaTime& t) {
            shown.push_back(t);
            last = im;
        });
        player.replaceCurrentItem(item, c.at);
        EXPECT_EQ(player.currentTime(), c.clock);
        ASSERT_TRUE(spin([&] { return !shown.empty(); }, 10000));
        spin([] { return false; }, 200);  // nothing else arrives
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NEAR(shown.front().seconds(), ref.pts[size_t(c.frame)], 1e-6);
        EXPECT_GE(fx::psnr(last, ref.images[size_t(c.frame)]), 45.0);
    }
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(item, MediaTime(30, 30));
    player.play();
    spin([] { return false; }, 150);
    EXPECT_GT(player.currentTime(), MediaTime(30, 30));
    EXPECT_LT(player.currentTime(), MediaTime(60, 30));
    player.pause();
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

namespace {

// Draws the first layer's source frame and a stamp (a red square whose level
// the test sets), and keeps what the last request handed it.
class StampCompositor : public VideoCompositor {
public:
    std::atomic<int> stamp{0};
    std::atomic<int> delayMs{0};
    std::mutex mutex;
    std::map<int32_t, VideoFrame> lastSources;

    RenderResult render(const VideoCompositionRequest& r) override {
        if (const int d = delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(d));
        QImage out = r.newOutputImage();
        std::map<int32_t, VideoFrame> seen;
        for (int32_t id : r.sourceTrackIDs())
            if (const VideoFrame* f = r.sourceFrame(id)) seen[id] = *f;
        if (!seen.empty()) {
            const QImage& first = seen.begin()->second.image;
            for (int y = 0; y < std::min(out.height(), first.height()); ++y)
                std::memcpy(out.scanLine(y), first.constScanLine(y), size_t(std::min(out.width(), first.width())) * 4);
        }
        const int level = stamp.load();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) out.setPixel(x, y, qRgb(level, 0, 0));
        std::lock_guard lock(mutex);
        lastSources = std::move(seen);
        return RenderResult::frame(out);
    }
};

// 27 frames of the CFR clip on one layer per offset (seconds into the file),
// all layers named by one instruction.
PlayerItem layeredItem(const std::vector<double>& sourceOffsets, std::shared_ptr<VideoCompositor> compositor) {
    auto asset = Asset::open(fx::cfrH264());
    EXPECT_TRUE(asset->load().ok());
    auto comp = std::make_shared<Composition>();
    auto vc = std::make_shared<VideoComposition>();
    vc->frameDuration = MediaTime(1, 30);
    vc->renderSize = QSizeF(320, 240);
    VideoCompositionInstruction ins;
    ins.timeRange = TimeRange(MediaTime::zero(), MediaTime(27, 30));
    for (double offset : sourceOffsets) {
        CompositionTrack* t = comp->addTrack(MediaType::Video);
        EXPECT_TRUE(t->insertTimeRange(TimeRange(MediaTime(int64_t(offset * 30), 30), MediaTime(27, 30)), asset, 1,
                                       MediaTime::zero())
                        .ok());
        ins.layerInstructions.push_back({t->trackID()});
    }
    vc->instructions.push_back(ins);
    if (compositor) vc->customCompositor = [compositor] { return compositor; };
    return PlayerItem{comp, vc, nullptr};
}

}  // namespace

TEST(MediaPlayer, PausedRedrawOfTheSameFrameRecomposesWithoutDecoding) {
    // The same file on every layer, each from its own offset: with two layers
    // a second apart one shared decoder would seek back and forth on every
    // redraw. Layers showing the same source frame share one converted
    // picture; layers a frame and a half apart show their own.
    struct Case {
        const char* name;
        std::vector<double> sourceOffsets;  // seconds, one per layer
        bool onePicture;  // every layer is handed the same converted picture
    };
    const Case cases[] = {{"one layer", {0.0}, true},
                          {"the same file twice, a second apart", {0.0, 1.0}, false},
                          {"the same file twice at the same offset", {0.0, 0.0}, true},
                          {"the same file twice, a frame and a half apart", {0.0, 0.05}, false}};
    const fx::ReferenceFrames& ref = fx::referenceFrames(fx::cfrH264());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto compositor = std::make_shared<StampCompositor>();
        Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
        player.replaceCurrentItem(layeredItem(c.sourceOffsets, compositor));
        QImage shown;
        MediaTime shownAt;
        QObject ctx;
        QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage& im, const MediaTime& t) {
            shown = im;
            shownAt = t;
        });
        auto showsStamp = [&](int frame, int level) {
            return !shown.isNull() && shownAt == MediaTime(frame, 30) && qRed(shown.pixel(2, 2)) == level;
        };
        // The layers' source frames in the last request are the reference frames.
        auto checkSources = [&](int frame) {
            std::lock_guard lock(compositor->mutex);
            ASSERT_EQ(compositor->lastSources.size(), c.sourceOffsets.size());
            size_t layer = 0;
            for (const auto& [id, vf] : compositor->lastSources) {
                const int idx = ref.indexAt(c.sourceOffsets[layer++] + frame / 30.0 + 1e-6);
                ASSERT_GE(idx, 0);
                EXPECT_NEAR(vf.presentationTime.seconds(), ref.pts[size_t(idx)], 1e-6) << "track " << id;
                EXPECT_GE(fx::psnr(vf.image, ref.images[size_t(idx)]), 45.0) << "track " << id;
                const bool shared = vf.image.constBits() == compositor->lastSources.begin()->second.image.constBits();
                if (c.onePicture) EXPECT_TRUE(shared) << "track " << id;
                else if (layer > 1) EXPECT_FALSE(shared) << "track " << id;
            }
        };

        player.seek(MediaTime(10, 30) + MediaTime(1, 6000));
        ASSERT_TRUE(spin([&] { return showsStamp(10, 0); }, 10000));
        checkSources(10);
        const int64_t decoded = player.stats().sourceFramesDecoded;
        EXPECT_GT(decoded, 0);
        // Redraws of the same frame, nudged like a refresh does: each shows the
        // compositor's new output, none decodes.
        for (int k = 1; k <= 4; ++k) {
            SCOPED_TRACE(k);
            compositor->stamp = 40 * k;
            player.seek(MediaTime(10, 30) + MediaTime(1 + k % 2, 6000));
            ASSERT_TRUE(spin([&] { return showsStamp(10, 40 * k); }, 10000));
            EXPECT_EQ(player.stats().sourceFramesDecoded, decoded);
            checkSources(10);
        }
        EXPECT_GE(player.stats().sourceFramesReused, int64_t(4 * c.sourceOffsets.size()));
        // The next frame is a different source frame: it is decoded.
        player.seek(MediaTime(11, 30));
        ASSERT_TRUE(spin([&] { return showsStamp(11, 160); }, 10000));
        EXPECT_GT(player.stats().sourceFramesDecoded, decoded);
        checkSources(11);
    }
}

TEST(MediaPlayer, PlaysSilentlyWhenTheSoundOutputCannotOpen) {
    // A machine without a sound server: the output refuses to start.
    class RefusingOutput : public AudioOutput {
    public:
        bool start(int, int, PullFunction) override { return false; }
        void stop() override {}
        void setPaused(bool) override {}
        int64_t playedFrames() const override { return 0; }
        int64_t underrunCount() const override { return 0; }
        bool isRealTime() const override { return true; }
    };
    Player player(std::make_unique<RefusingOutput>());
    player.replaceCurrentItem(itemFor(fx::cfrH264(), true));
    int frames = 0;
    QObject ctx;
    QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage&, const MediaTime&) { ++frames; });
    QElapsedTimer wall;
    player.play();
    wall.start();
    spin([] { return false; }, 500);
    const double played = player.currentTime().seconds();
    const double elapsed = wall.elapsed() / 1000.0;
    player.pause();
    EXPECT_NEAR(played, elapsed, 0.15);  // the clock runs on without sound
    EXPECT_GE(frames, 8);
}

TEST(MediaPlayer, RedrawsAskedFasterThanOneIsMadeStillShowPictures) {
    // A compositor slower than the redraws asked of it (an edit in progress).
    auto compositor = std::make_shared<StampCompositor>();
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(layeredItem({0.0}, compositor));
    std::vector<std::pair<int, MediaTime>> shown;
    QObject ctx;
    QObject::connect(&player, &Player::frameChanged, &ctx,
                     [&](const QImage& im, const MediaTime& t) { shown.emplace_back(qRed(im.pixel(2, 2)), t); });
    player.seek(MediaTime(10, 30));
    ASSERT_TRUE(spin([&] { return !shown.empty(); }, 10000));
    compositor->delayMs = 30;
    shown.clear();
    // Redraws of frame 10 every 5 ms for 0.3 s, each with a new stamp.
    QElapsedTimer t;
    t.start();
    for (int k = 1; t.elapsed() < 300; ++k) {
        compositor->stamp = k % 250;
        player.seek(MediaTime(10, 30) + MediaTime(1 + k % 2, 6000));
        spin([] { return false; }, 5);
    }
    const size_t duringBurst = shown.size();
    EXPECT_GE(duringBurst, 3u) << "pictures kept coming while redraws were asked faster";
    for (const auto& [level, at] : shown) EXPECT_EQ(at, MediaTime(10, 30));
    // A seek elsewhere still shows the frame asked for.
    compositor->delayMs = 0;
    player.seek(MediaTime(12, 30));
    ASSERT_TRUE(spin([&] { return !shown.empty() && shown.back().second == MediaTime(12, 30); }, 10000));
}

TEST(MediaPlayer, ACompositorSlowerThanTheClockStillShowsPicturesAndEveryFrameIsCounted) {
    // Each picture takes far longer than its interval, so the pictures fall
    // behind the sound and the player has to skip ahead: skipping only to the
    // present would find every picture late again by the time it is made.
    auto compositor = std::make_shared<StampCompositor>();
    compositor->delayMs = 150;
    PlayerItem item = itemFor(fx::cfrH264(), true);
    auto vc = std::make_shared<VideoComposition>(*item.videoComposition);
    vc->customCompositor = [compositor] { return compositor; };
    item.videoComposition = vc;
    const int64_t frames = item.duration().floorTicks(1, 30);
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(item);
    int ends = 0, pictures = 0;
    QObject ctx;
    QObject::connect(&player, &Player::didPlayToEndTime, &ctx, [&] { ++ends; });
    QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage&, const MediaTime&) { ++pictures; });
    ASSERT_TRUE(spin([&] { return pictures > 0; }, 10000));  // the paused first picture
    pictures = 0;
    player.play();
    ASSERT_TRUE(spin([&] { return ends > 0; }, 20000));
    spin([] { return false; }, 300);
    const PlaybackStats st = player.stats();
    // How many is a matter of the machine's speed; none at all is the fault.
    EXPECT_GE(st.framesShown, 1) << st.framesDropped << " dropped";
    // Every frame is shown or dropped, but for the one still being made when
    // the sound ended.
    const int64_t counted = st.framesShown + st.framesDropped + st.compositorErrors;
    EXPECT_GE(counted, frames - 1) << st.framesShown << " shown, " << st.framesDropped << " dropped";
    EXPECT_LE(counted, frames);
    EXPECT_EQ(st.audioUnderruns, 0);
}

namespace {
// Takes long over the next `slowCalls` pictures only, like a first frame
// that has to lay out its text and warm its caches.
class SlowStartCompositor : public VideoCompositor {
public:
    std::atomic<int> slowCalls{0};
    RenderResult render(const VideoCompositionRequest& r) override {
        if (slowCalls.fetch_sub(1) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return RenderResult::frame(r.newOutputImage());
    }
};
}  // namespace

TEST(MediaPlayer, TheClockStartsWithTheFirstPictureReady) {
    // The first picture takes ten frame intervals to make: were the clock
    // running meanwhile, it and the nine after it would be late and dropped.
    auto compositor = std::make_shared<SlowStartCompositor>();
    PlayerItem item = itemFor(fx::cfrH264(), true);
    auto vc = std::make_shared<VideoComposition>(*item.videoComposition);
    vc->customCompositor = [compositor] { return compositor; };
    item.videoComposition = vc;
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    player.replaceCurrentItem(item);
    std::vector<MediaTime> shown;
    QObject ctx;
    QObject::connect(&player, &Player::frameChanged, &ctx, [&](const QImage&, const MediaTime& t) { shown.push_back(t); });
    ASSERT_TRUE(spin([&] { return !shown.empty(); }, 10000));  // the paused first picture
    shown.clear();
    compositor->slowCalls = 1;
    player.play();
    ASSERT_TRUE(spin([&] { return shown.size() >= 2; }, 10000));
    EXPECT_EQ(shown.front(), MediaTime::zero());
    player.pause();
}

TEST(MediaPlayer, NothingOfAReplacedItemStaysWhenTheNewOneHasNoPicture) {
    // A closed document leaves the player an empty item (or one of sound
    // only): the old composition, its decoded pictures and a picture of it
    // still being made must all go, not wait for the next picture.
    auto soundOnly = [] {
        auto asset = Asset::open(fx::cfrH264());
        auto info = asset->load();
        EXPECT_TRUE(info.ok());
        auto comp = std::make_shared<Composition>();
        EXPECT_TRUE(comp->addTrack(MediaType::Audio)
                        ->insertTimeRange(TimeRange(MediaTime::zero(), info->duration), asset,
                                          info->firstAudioTrack()->trackID, MediaTime::zero())
                        .ok());
        PlayerItem item;
        item.composition = comp;
        return item;
    };
    struct Case {
        const char* name;
        PlayerItem next;
    };
    const Case cases[] = {{"an empty item", PlayerItem{}}, {"an item of sound only", soundOnly()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto compositor = std::make_shared<SlowStartCompositor>();
        std::weak_ptr<const Composition> old;
        Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
        QObject ctx;
        std::vector<bool> shown;  // whether each picture shown was empty
        QObject::connect(&player, &Player::frameChanged, &ctx,
                         [&](const QImage& im, const MediaTime&) { shown.push_back(im.isNull()); });
        {
            PlayerItem item = itemFor(fx::cfrH264(), false);
            auto vc = std::make_shared<VideoComposition>(*item.videoComposition);
            vc->customCompositor = [compositor] { return compositor; };
            item.videoComposition = vc;
            old = item.composition;
            player.replaceCurrentItem(item);
            ASSERT_TRUE(spin([&] { return !shown.empty(); }, 10000));
            compositor->slowCalls = 1;
            player.seek(MediaTime(10, 30));  // a picture of the old item in the making
            spin([] { return false; }, 50);
            shown.clear();
            player.replaceCurrentItem(c.next);
        }
        EXPECT_TRUE(spin([&] { return old.expired(); }, 3000)) << "the replaced composition is still held";
        spin([] { return false; }, 400);  // the slow picture has long been made
        EXPECT_TRUE(player.currentFrame().isNull());
        for (bool empty : shown) EXPECT_TRUE(empty) << "a picture of the replaced item was shown";
    }
}

TEST(MediaPlayer, APictureOfTheReplacedItemAlreadyMadeIsNotShownAfterAnItemWithoutPictures) {
    // The paused picture was made and handed to the GUI thread, but the
    // GUI thread was busy (an edit) and replaced the item before it got to
    // it: the picture of the old item must not show after the empty frame.
    Player player(std::make_unique<NullAudioOutput>(NullAudioOutput::Pace::RealTime));
    QObject ctx;
    std::vector<bool> shown;  // whether each picture shown was empty
    QObject::connect(&player, &Player::frameChanged, &ctx,
                     [&](const QImage& im, const MediaTime&) { shown.push_back(im.isNull()); });
    player.replaceCurrentItem(itemFor(fx::cfrH264(), false));
    ASSERT_TRUE(spin([&] { return !shown.empty(); }, 10000));
    player.seek(MediaTime(10, 30));
    // The GUI thread busy while the picture is made and posted to it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    shown.clear();
    player.replaceCurrentItem(PlayerItem{});
    spin([] { return false; }, 300);
    EXPECT_TRUE(player.currentFrame().isNull()) << "the replaced item's picture is shown";
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.back()) << "a picture of the replaced item came after the empty one";
}
