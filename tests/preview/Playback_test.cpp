// A headless run of the real engine: the composition builder over the media
// library, the frame compositor and the player into the null sound output.
// The playhead follows playback and seeks, an opacity edit shows in the
// paused picture without a rebuild, and the frames that arrive are the ones
// the timeline describes.
#include <gtest/gtest.h>

#include "support/Fixtures.h"
#include "support/PreviewFixtures.h"

#include <QImage>

using namespace morvane;
using media::MediaTime;

namespace {

struct Received {
    MediaTime time;
    QRgb centre;
};

class PreviewPlayback : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::scratchDir("preview-playback");
        editor = std::make_unique<EditorViewModel>();
        library = std::make_unique<MediaLibrary>();
        auto still = test::importNow(*library, test::writePng(dir, "red.png", QColor(255, 0, 0), 64, 36));
        ASSERT_TRUE(still);
        Timeline tl = EditorViewModel::emptyTimeline();
        tl.width = 320;
        tl.height = 180;
        tl.formatChosenByUser = true;
        editor->setTimeline(tl);
        ASSERT_EQ(editor->addClips({still->id}, 1, 0, std::vector<int64_t>{45}, QStringList{"red"}).size(), 1);

        PlaybackEngine::Options o;
        o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::RealTime);
        o.log = [this](const QString& l) { log << l; };
        engine = std::make_unique<PlaybackEngine>(*editor, *library, std::move(o));
        QObject::connect(engine->player(), &media::Player::frameChanged, engine.get(),
                         [this](const QImage& im, const MediaTime& t) {
                             if (im.isNull()) return;
                             frames.push_back({t, im.pixel(im.width() / 2, im.height() / 2)});
                         });
        QObject::connect(editor.get(), &EditorViewModel::playheadFrameChanged, engine.get(),
                         [this] { playheads.push_back(editor->playheadFrame()); });
        ASSERT_TRUE(test::waitUntil([&] { return engine->rebuildCounter() == 1; }, 30000)) << log.join("\n").toStdString();
    }
    void TearDown() override {
        engine.reset();
        editor.reset();
        library.reset();
    }
    // Waits for a picture whose centre matches `pred`.
    bool waitForFrame(const std::function<bool(QRgb)>& pred) {
        return test::waitUntil([&] { return !frames.empty() && pred(frames.back().centre); }, 10000);
    }

    QString dir;
    std::unique_ptr<EditorViewModel> editor;
    std::unique_ptr<MediaLibrary> library;
    std::unique_ptr<PlaybackEngine> engine;
    std::vector<Received> frames;
    std::vector<int64_t> playheads;
    QStringList log;
};

bool isRed(QRgb c, int level) { return std::abs(qRed(c) - level) <= 4 && qGreen(c) <= 4 && qBlue(c) <= 4; }

}  // namespace

TEST_F(PreviewPlayback, OpacityEditRedrawsThePausedFrame) {
    ASSERT_TRUE(waitForFrame([](QRgb c) { return isRed(c, 255); })) << "the first frame shows the still";
    const int64_t counter = engine->rebuildCounter();
    log.clear();
    editor->editClipAt(1, 0, [](Clip& c) { c.opacity = 0.5; });
    EXPECT_TRUE(waitForFrame([](QRgb c) { return isRed(c, 128); }));
    EXPECT_EQ(engine->rebuildCounter(), counter);
    EXPECT_TRUE(log.contains("Korrin: cosmetic-only change \u2014 context refreshed, no AVComposition rebuild"));
    EXPECT_EQ(engine->player()->currentTime(), MediaTime(1, 6000)) << "the redraw nudge";
}

TEST_F(PreviewPlayback, PlayheadFollowsSeeksAndPlayback) {
    editor->setPlayheadFrame(20);
    EXPECT_EQ(engine->player()->currentTime(), MediaTime(20, 30));
    ASSERT_TRUE(test::waitUntil([&] { return !frames.empty() && frames.back().time == MediaTime(20, 30); }));

    frames.clear();
    playheads.clear();
    editor->setIsPlaying(true);
    EXPECT_TRUE(PreviewContextSlot::livePlaybackHint());
    ASSERT_TRUE(test::waitUntil([&] { return !editor->isPlaying(); }, 10000)) << "playback ends by itself";
    EXPECT_FALSE(PreviewContextSlot::livePlaybackHint());
    EXPECT_EQ(editor->playheadFrame(), 45) << "the end puts the playhead at the timeline's end";

    // The playhead moved forward through the played span, never back.
    ASSERT_GE(playheads.size(), 5u);
    EXPECT_TRUE(std::is_sorted(playheads.begin(), playheads.end()));
    EXPECT_GE(playheads.front(), 20);
    EXPECT_EQ(engine->player()->currentTime(), MediaTime(45, 30)) << "the engine's own playhead writes do not seek";

    // The frames that arrived: in order, inside the played span, all of the still.
    ASSERT_GE(frames.size(), 12u) << "about 25 frames play; most must arrive";
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i - 1].time, frames[i].time);
    for (const Received& r : frames) {
        EXPECT_GE(r.time, MediaTime(20, 30));
        EXPECT_LT(r.time, MediaTime(45, 30));
        EXPECT_TRUE(isRed(r.centre, 255)) << r.time.debugString().toStdString();
    }
    const media::PlaybackStats stats = engine->player()->stats();
    EXPECT_EQ(stats.compositorErrors, 0);

    // Playing again from the end starts over at time zero.
    playheads.clear();
    editor->setIsPlaying(true);
    ASSERT_TRUE(test::waitUntil([&] { return !playheads.empty(); }, 5000));
    EXPECT_LT(playheads.front(), 20);
    editor->setIsPlaying(false);
}

TEST_F(PreviewPlayback, EmptiedTimelineClearsThePlayer) {
    log.clear();
    editor->mutateTimeline([](Timeline& t) { t.tracks.mut(1).clips.clear(); });
    ASSERT_TRUE(test::waitUntil([&] { return !engine->player()->hasCurrentItem(); }, 5000));
    EXPECT_TRUE(log.contains("Korrin: rebuild produced empty composition \u2014 clearing player"));
    EXPECT_TRUE(engine->player()->currentFrame().isNull()) << "the view shows black";
}

TEST_F(PreviewPlayback, AClosedDocumentLeavesNothingOfItInThePreview) {
    // A new project: the compositor's context of the old document (its clips
    // and texts, the pictures of its media) and the player's composition go.
    std::weak_ptr<const CompositorContext> oldContext = PreviewContextSlot::shared().snapshot();
    std::weak_ptr<const media::Composition> oldComposition = engine->player()->currentItem().composition;
    ASSERT_FALSE(oldContext.expired());
    ASSERT_FALSE(oldComposition.expired());
    editor->reset();
    ASSERT_TRUE(test::waitUntil([&] { return !engine->player()->hasCurrentItem(); }, 5000));
    EXPECT_TRUE(PreviewContextSlot::shared().isEmpty());
    EXPECT_TRUE(test::waitUntil([&] { return oldContext.expired() && oldComposition.expired(); }, 3000))
        << "context held: " << !oldContext.expired() << ", composition held: " << !oldComposition.expired();
}
