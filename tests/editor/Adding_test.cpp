// Adding media clips, text clips, titles, censor and occluder layers.

#include <gtest/gtest.h>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

TEST(EditorAddClips, BackToBackWithDefaults) {
    Rig rig;
    const QList<QUuid> media{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    const QSet<QUuid> selection{QUuid::createUuid()};
    rig->setSelectedClipIDs(selection);
    // The start of -5 becomes 0. Only the first duration counts as given: the 0 and the missing
    // third entry both fall back to 120 frames, so the clips end at 60, 180 and 300. The single
    // name goes to the first clip and the others are called "Clip".
    const QList<QUuid> ids = rig->addClips(media, 1, -5, std::vector<int64_t>{60, 0}, QStringList{"A"});
    ASSERT_EQ(ids.size(), 3);
    EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{0, 60}, {60, 180}, {180, 300}}));
    const QStringList names{"A", "Clip", "Clip"};
    for (int i = 0; i < 3; ++i) {
        const Clip& c = rig.clipAt(1, i);
        EXPECT_EQ(c.id, ids[i]);
        EXPECT_EQ(c.mediaID, media[i]);
        EXPECT_EQ(c.name, names[i]);
        EXPECT_EQ(c.kind, Track::Kind::video);
        // Every other field at its start value.
        Clip fresh = Clip::make(c.mediaID, c.name, c.kind, c.startFrame, c.durationFrames, c.id);
        EXPECT_EQ(c, fresh);
    }
    // Adding media clips leaves the selection as it was, whereas the text, blur and occluder adds
    // below select the new clip.
    EXPECT_EQ(rig->selectedClipIDs(), selection);
}

TEST(EditorAddClips, KindFollowsLaneAndOverlapsAreAllowed) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 100}}}, {"A1", {}}, {"V2", {}, true}}));
    const QList<QUuid> ids = rig->addClips({QUuid::createUuid()}, 1, 10, std::nullopt, std::nullopt);
    ASSERT_EQ(ids.size(), 1);
    // The clip kind comes from the lane it is put on; the caller passes only a media id.
    EXPECT_EQ(rig.clipAt(1, 0).kind, Track::Kind::audio);
    EXPECT_EQ(rig->addClips({QUuid::createUuid()}, 0, 50).size(), 1);
    // The default 120 frames from 50 give [50, 170), which overlaps [0, 100). addClips neither
    // refuses this nor moves the clip to another lane.
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{0, 100}, {50, 170}}));

    // Lane 7 does not exist, -1 is below the range and lane 2 is locked. Each call must answer an
    // empty list and leave the whole timeline equal to this copy.
    const Timeline before = rig->timeline();
    EXPECT_TRUE(rig->addClips({QUuid::createUuid()}, 7, 0).isEmpty());
    EXPECT_TRUE(rig->addClips({QUuid::createUuid()}, -1, 0).isEmpty());
    EXPECT_TRUE(rig->addClips({QUuid::createUuid()}, 2, 0).isEmpty());  // locked
    EXPECT_EQ(rig->timeline(), before);
}

TEST(EditorAddText, TextClipDurationsAndLane) {
    struct Case {
        double fps;
        std::optional<int64_t> duration;
        int64_t start;
        int64_t expStart, expDuration;
    };
    // Without a duration the clip lasts three seconds at the timeline's rate: 30 fps gives 90
    // frames, 25 fps gives 75. A given 0 or -4 is raised to one frame instead of falling back to
    // that default, and a start of -20 becomes 0.
    const std::vector<Case> cases{{30, std::nullopt, 10, 10, 90}, {25, std::nullopt, 0, 0, 75}, {30, 0, 0, 0, 1},
                                  {30, -4, 0, 0, 1}, {30, 45, -20, 0, 45}};
    for (const Case& c : cases) {
        Rig rig;
        Timeline tl = EditorViewModel::emptyTimeline();
        // The rate has to be set before the text is added, as the default length is worked out
        // from it.
        tl.fps = c.fps;
        rig.load(tl);
        const QUuid id = rig->addTextClip("Hello", "Anton", 64, c.start, c.duration);
        EXPECT_EQ(laneNames(rig->timeline()).front(), "T1");
        ASSERT_EQ(rig.lane(0).clips.size(), 1u);
        const Clip& clip = rig.clipAt(0, 0);
        EXPECT_EQ(clip.id, id);
        EXPECT_EQ(clip.kind, Track::Kind::text);
        EXPECT_FALSE(clip.mediaID.has_value());
        EXPECT_EQ(clip.name, "Hello");
        EXPECT_EQ(clip.startFrame, c.expStart);
        EXPECT_EQ(clip.durationFrames, c.expDuration);
        ASSERT_EQ(clip.texts.size(), 1u);
        TextOverlay expected = TextOverlay::withContent("Hello");
        // The overlay's id is generated on each add, so it is copied over; the comparison then
        // covers every other field, including those left at their defaults.
        expected.id = clip.texts[0].id;
        expected.fontName = "Anton";
        expected.fontSize = 64;
        EXPECT_EQ(clip.texts[0], expected);
        EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{id}));
    }
}

// Many text clips placed at once land exactly where as many single adds put
// them: the lowest free text lane, past locked and hidden ones, a new top lane
// when none is free, earlier clips of the batch taken into account; a lane
// whose clips overlap one another is still judged clip by clip.
TEST(EditorAddText, ABatchLandsWhereSingleAddsWould) {
    const Timeline start = makeTimeline({{"T3", {{0, 30}}, false, true},   // hidden
                                         {"T2", {{100, 200}}, true},        // locked
                                         {"V1", {{0, 600}}},
                                         {"T1", {{40, 80}, {50, 90}, {300, 310}}}});  // overlapping clips
    // The times probe the edges of half-open spans. On T1, {30, 10} fits because it ends at 40,
    // where the next clip starts, and {310, 5} fits right after [300, 310). {80, 5} does not: [40,
    // 80) is over by then, but [50, 90) still covers it. {10, 5} collides with the {0, 30} added
    // just before it, so it needs a lane of its own.
    const std::vector<std::pair<int64_t, int64_t>> adds{
        {0, 30}, {10, 5},   {30, 10}, {85, 20},  {80, 5},   {95, 300}, {-20, 10},
        {0, 1},  {309, 1},  {310, 5}, {305, 10}, {200, 90}, {0, 0},    {1000, 30}};
    Rig one, batch;
    one.load(start);
    batch.load(start);
    QList<QUuid> singleIDs;
    std::vector<Clip> clips;
    for (const auto& [s, d] : adds) {
        singleIDs.push_back(one->addTextClip("cap", "Helvetica", 40, s, d));
        // makeTextClip gets the same start and duration as the single add, so the negative start
        // and the zero duration must be corrected the same way on both routes.
        clips.push_back(EditorViewModel::makeTextClip(batch->timeline().fps, "cap", "Helvetica", 40, s, d));
    }
    const QList<QUuid> ids = batch->addTextClips(clips);
    ASSERT_EQ(ids.size(), qsizetype(adds.size()));
    EXPECT_EQ(laneNames(batch->timeline()), laneNames(one->timeline()));
    // Ids differ between the two rigs, so the lanes are compared by their spans. These come in
    // list order, which means the batch must also insert its clips in the same order as the single
    // adds.
    for (size_t i = 0; i < one->timeline().tracks.size(); ++i)
        EXPECT_EQ(spansOf(batch.lane(i)), spansOf(one.lane(i))) << laneNames(one->timeline())[qsizetype(i)].toStdString();
    // Each single add replaces the selection with its own clip, so after a batch only the last
    // clip is selected.
    EXPECT_EQ(batch->selectedClipIDs(), (QSet<QUuid>{ids.back()}));
    EXPECT_TRUE(batch->addTextClips({}).isEmpty());
}

TEST(EditorAddText, CinematicTitleAndBehindText) {
    Rig rig;
    const auto title = rig->addCinematicTitle("Saigon", "Anton", 240, 0);
    ASSERT_TRUE(title);
    const Clip* t = rig->clip(*title);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->durationFrames, 150);
    // The text is upper-cased for both the layer and the clip name, and the name also gets a
    // prefix.
    EXPECT_EQ(t->name, QString::fromUtf8("Cinematic \u00B7 SAIGON"));
    ASSERT_EQ(t->texts.size(), 1u);
    const TextOverlay& layer = t->texts[0];
    EXPECT_EQ(layer.content, "SAIGON");
    EXPECT_EQ(layer.fontName, "Anton");
    EXPECT_EQ(layer.fontSize, 240);
    EXPECT_EQ(layer.fill, "video");
    EXPECT_EQ(layer.fillBackdropOpacity, 1.0);
    EXPECT_EQ(layer.effect, "cinematic");
    EXPECT_EQ(layer.animation, "fade");
    EXPECT_EQ(layer.animationDuration, 0.8);
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{*title}));

    const auto behind = rig->addBehindTextClip("hello", 30);
    ASSERT_TRUE(behind);
    const Clip* b = rig->clip(*behind);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->startFrame, 30);
    EXPECT_EQ(b->durationFrames, 90);
    EXPECT_EQ(b->name, "Behind Text");
    EXPECT_EQ(b->texts.at(0).content, "hello");
    EXPECT_EQ(b->texts.at(0).fontName, "Helvetica");
    EXPECT_EQ(b->texts.at(0).fontSize, 140);
    EXPECT_EQ(b->behindSubject, true);
    EXPECT_EQ(b->subjectUseAI, true);
    // The title's lane is busy at 30, so the behind text gets its own lane.
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"T2", "T1", "V2", "V1", "A1", "A2"}));
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{*behind}));
}

TEST(EditorAddLayers, BlurClipNamesAndRegion) {
    // Style names are matched exactly, including case: "Black" is not "black" and is named "Blur",
    // just like the unknown "sparkle". Only the clip name falls back; the region keeps the style
    // string as it was passed.
    const std::vector<std::pair<QString, QString>> cases{
        {"blur", "Blur"}, {"pixelate", "Mosaic"}, {"black", "Black Box"}, {"sparkle", "Blur"}, {"Black", "Blur"}};
    for (const auto& [style, name] : cases) {
        SCOPED_TRACE(style.toStdString());
        Rig rig;
        const auto id = rig->addBlurClip(style, "ellipse", -3);
        ASSERT_TRUE(id);
        const Clip* c = rig->clip(*id);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->name, name);
        EXPECT_EQ(c->kind, Track::Kind::video);
        EXPECT_EQ(c->startFrame, 0);
        EXPECT_EQ(c->durationFrames, 90);
        EXPECT_TRUE(c->isBlurLayer());
        ASSERT_EQ(c->masks.size(), 1u);
        BlurRegion expected;
        expected.id = c->masks[0].id;
        expected.style = style;
        expected.shape = "ellipse";
        EXPECT_EQ(c->masks[0], expected);
        EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{*id}));
        EXPECT_EQ(rig->findClip(*id)->track, 1);  // V1: no footage, so the bottom video lane
    }
}

TEST(EditorAddLayers, OccluderClipAboveFootage) {
    Rig rig;
    // The footage on V1 covers [0, 300), so the occluder has to go on a lane above it. V2 is empty
    // and takes it, with no new lane needed.
    rig.load(makeTimeline({{"V2", {}}, {"V1", {{0, 300}}}, {"A1", {}}}));
    const auto id = rig->addOccluderClip(100, 45);
    ASSERT_TRUE(id);
    const auto loc = rig->findClip(*id);
    ASSERT_TRUE(loc);
    EXPECT_EQ(loc->track, 0);
    const Clip& c = rig.clipAt(loc->track, loc->clip);
    EXPECT_EQ(c.name, "Behind Subject");
    EXPECT_EQ(c.startFrame, 100);
    EXPECT_EQ(c.durationFrames, 45);
    EXPECT_TRUE(c.isOccluderLayer());
    EXPECT_EQ(c.subjectUseAI, false);
    EXPECT_TRUE(c.masks.empty());
    // The size is checked first because front() on an empty list is undefined.
    ASSERT_TRUE(c.occluders && c.occluders->size() == 1);
    const BlurRegion& r = c.occluders->front();
    EXPECT_EQ(r.width, 700);
    EXPECT_EQ(r.height, 500);
    EXPECT_EQ(r.edgeAware, true);
    // None of these may be set on a fresh region. segmentMode is among them, so the "darker"
    // expected below is supplied by effectiveSegmentMode() and is not a stored value.
    EXPECT_FALSE(r.edgeInvert || r.segmentMode || r.occludeOpacity || r.pathPoints || r.trackedPath);
    EXPECT_EQ(r.effectiveSegmentMode(), "darker");
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{*id}));

    // A second one over the same span finds the overlay lane busy: new top lane.
    rig->addOccluderClip(120, std::nullopt);
    // Frame 120 lies inside the first occluder's [100, 145), so V2 cannot take the second one.
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V3", "V2", "V1", "A1"}));
}
