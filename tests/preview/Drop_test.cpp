// Drops on the preview: library payloads and files become clips at the
// playhead, pictures on free video lanes and sound on audio lanes.
#include <gtest/gtest.h>

#include "preview/PreviewDrop.h"
#include "support/Fixtures.h"
#include "support/PreviewFixtures.h"

#include <QUrl>

using namespace morvane;
using morvane::test::Lane;

namespace {

// Copies of the values, not references into the timeline, so the results stay usable after the
// editor's timeline changes again.
struct Placed {
    int lane;
    QString laneName;
    int64_t start;
    int64_t duration;
    QString name;
    std::optional<QUuid> media;
};

// The clips of `after` that `before` did not have.
std::vector<Placed> newClips(const Timeline& before, const Timeline& after) {
    std::vector<Placed> out;
    // Results come out in lane order, then in clip order within a lane, not in the order of
    // dropping. Clips are matched by id, so a clip that was there before is left out even if it
    // has since moved.
    for (size_t i = 0; i < after.tracks.size(); ++i)
        for (const Clip& c : after.tracks[i].clips)
            if (!before.findClip(c.id))
                out.push_back({int(i), after.tracks[i].name, c.startFrame, c.durationFrames, c.name, c.mediaID});
    return out;
}

class PreviewDrops : public ::testing::Test {
protected:
    void SetUp() override {
        dir = test::scratchDir("preview-drop");
        editor = std::make_unique<EditorViewModel>(std::make_shared<ManualScheduler>());
        library = std::make_unique<MediaLibrary>();
        auto img = test::importNow(*library, test::writePng(dir, "still.png", Qt::red));
        auto snd = test::importNow(*library, test::writeWav(dir, "tone.wav", 2.0));
        // Stops the setup before the two optionals are dereferenced below.
        ASSERT_TRUE(img && snd);
        image = *img;
        sound = *snd;
        ASSERT_EQ(sound.kind, MediaAsset::Kind::audio);
    }
    // Drops and waits until the drop has placed everything.
    std::vector<Placed> drop(const QList<QUrl>& urls, const std::optional<QString>& text) {
        // The copy must be taken before the drop, because the new clips are found by comparing the
        // two timelines.
        const Timeline before = editor->timeline();
        bool finished = false;
        PreviewDrop::handle(*editor, *library, urls, text, nullptr, [&] { finished = true; },
                            [&](const QString& l) { log << l; });
        // A drop that places nothing must still report that it finished, or this wait runs out
        // after 20 seconds and the test fails.
        EXPECT_TRUE(test::waitUntil([&] { return finished; }, 20000));
        return newClips(before, editor->timeline());
    }
    QString payload(const MediaAsset& a) { return "korrin-asset:" + a.id.toString(QUuid::WithoutBraces); }

    QString dir;
    std::unique_ptr<EditorViewModel> editor;
    std::unique_ptr<MediaLibrary> library;
    MediaAsset image, sound;
    // Lines add up over all drops of one test; the fixture, and so this list, is new for each
    // test.
    QStringList log;
};

}  // namespace

TEST_F(PreviewDrops, LibraryPayloadsGoToTheLaneOfTheirKind) {
    struct Case {
        const char* name;
        std::vector<Lane> lanes;  // empty: the editor's new document (V2, V1, A1, A2)
        bool audio;
        int64_t playhead;
        // Index into the timeline after the drop, so a lane the drop itself adds is counted.
        int expectedLane;
        QString expectedLaneName;
    };
    // In the new document V2 is 0, V1 is 1 and A1 is 2, so the picture skips the free V2 in favour
    // of V1. In the third case A1 is taken from frame 0 to 200 and the playhead is at 50, so the
    // sound goes on to A2 at index 2. In the last case lanes 0 and 1 are video, and the sound gets
    // a new A1 at index 2.
    const std::vector<Case> cases = {
        {"picture on the preferred free lane", {}, false, 0, 1, "V1"},
        {"sound on the first audio lane", {}, true, 30, 2, "A1"},
        {"sound past a busy first audio lane", {{"V1", {}}, {"A1", {{0, 200}}}, {"A2", {}}}, true, 50, 2, "A2"},
        {"sound on a timeline without audio lanes", {{"V2", {}}, {"V1", {}}}, true, 0, 2, "A1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own timeline, so clips placed by the case before cannot occupy
        // a lane.
        editor->setTimeline(c.lanes.empty() ? EditorViewModel::emptyTimeline() : test::timelineOf(c.lanes));
        editor->setPlayheadFrame(c.playhead);
        const MediaAsset& a = c.audio ? sound : image;
        const auto placed = drop({}, payload(a));
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].lane, c.expectedLane);
        EXPECT_EQ(placed[0].laneName, c.expectedLaneName);
        EXPECT_EQ(editor->timeline().tracks[size_t(placed[0].lane)].kind,
                  c.audio ? Track::Kind::audio : Track::Kind::video);
        EXPECT_EQ(placed[0].start, c.playhead);
        EXPECT_EQ(placed[0].duration, a.durationFrames);
        EXPECT_EQ(placed[0].name, a.name);
        EXPECT_EQ(placed[0].media, a.id);
    }
}

TEST_F(PreviewDrops, PayloadsThatNameNothingAreIgnored) {
    // In turn: a well-formed id that no asset has, an id that does not parse, another prefix, and
    // the right prefix with no id.
    const QStringList texts = {
        "korrin-asset:" + QUuid::createUuid().toString(QUuid::WithoutBraces),  // not in the library
        "korrin-asset:not-a-uuid",
        "korrin-text:Title",
        "korrin-asset:",
    };
    for (const QString& t : texts) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_TRUE(drop({}, t).empty());
    }
    EXPECT_TRUE(drop({}, std::nullopt).empty());
}

TEST_F(PreviewDrops, FilesAreImportedAndPlacedOneAfterAnother) {
    editor->setTimeline(EditorViewModel::emptyTimeline());
    editor->setPlayheadFrame(12);
    const QList<QUrl> urls = {
        QUrl::fromLocalFile(test::writePng(dir, "a.png", Qt::green)),
        QUrl::fromLocalFile(dir + "/missing.mov"),  // cannot be imported: skipped
        QUrl::fromLocalFile(test::writePng(dir, "b.png", Qt::blue)),
        QUrl::fromLocalFile(test::writeWav(dir, "c.wav", 1.0)),
    };
    // Counted here because the fixture has already imported two assets.
    const size_t assetsBefore = library->assets().size();
    const auto placed = drop(urls, std::nullopt);
    ASSERT_EQ(placed.size(), 3u);
    EXPECT_EQ(library->assets().size(), assetsBefore + 3);
    std::set<int> pictureLanes;
    for (const Placed& p : placed) {
        // "One after another" is the order of placing, not of time: all three clips start at the
        // playhead, which is why the pictures need separate lanes.
        EXPECT_EQ(p.start, 12);
        const Track& lane = editor->timeline().tracks[size_t(p.lane)];
        if (p.name == "c.wav" || p.name == "c") {
            EXPECT_EQ(lane.kind, Track::Kind::audio);
        } else {
            EXPECT_EQ(lane.kind, Track::Kind::video);
            pictureLanes.insert(p.lane);
        }
    }
    EXPECT_EQ(pictureLanes.size(), 2u) << "the second picture finds the first one's lane taken";
    // The count is of the urls dropped, so the missing file is included: four here, though three
    // clips were placed.
    EXPECT_EQ(log, QStringList{"Korrin: Preview drop urls=4 text=nil"});
}

TEST_F(PreviewDrops, LogLineQuotesTheTextAsData) {
    // The percent signs must come out unchanged; text used as a format string would lose them.
    EXPECT_EQ(PreviewDrop::logLine(0, QString("korrin-asset:%s %d")), "Korrin: Preview drop urls=0 text=korrin-asset:%s %d");
    EXPECT_EQ(PreviewDrop::logLine(2, std::nullopt), "Korrin: Preview drop urls=2 text=nil");
}
