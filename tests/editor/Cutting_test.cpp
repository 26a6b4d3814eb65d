// Split, freeze frame, trim, speed, direct properties and kept segments.

#include <gtest/gtest.h>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// True when no id of `a`'s nested entries occurs in `b`'s.
bool nestedIDsDisjoint(const Clip& a, const Clip& b) {
    // A clip without nested entries is disjoint from any other, so the check only means something
    // after addNestedEntries() has filled the clip.
    const auto x = nestedIDs(a);
    const auto y = nestedIDs(b);
    for (const QUuid& id : x)
        if (std::find(y.begin(), y.end(), id) != y.end()) return false;
    return true;
}

}  // namespace

TEST(EditorSplit, SplitsAtPlayheadWithSourceAdvance) {
    struct Case {
        const char* name;
        int64_t start, duration, trim;
        double speed;
        int64_t playhead;
        bool splits;
        int64_t rightTrim;
    };
    // The right half starts at trim + (playhead - start) * speed in the source, with halves
    // rounded away from zero. At speed 2 that is 10 + 20 * 2 = 50; at 1.5 it is 4.5, rounded to 5;
    // at 0.5 it is 7 + 1.5, rounded to 9. The clip covers [30, 100): frame 30 would leave an empty
    // left half and 100 is already outside, so neither splits, while 99 leaves a right half of one
    // frame.
    const std::vector<Case> cases{
        {"speed2", 30, 70, 10, 2.0, 50, true, 50},
        {"speed1.5HalfRoundsAway", 0, 10, 0, 1.5, 3, true, 5},
        {"speed0.5", 0, 10, 7, 0.5, 3, true, 9},  // 1.5 -> 2
        {"onFirstFrame", 30, 70, 10, 2.0, 30, false, 0},
        {"justAfterLastFrame", 30, 70, 10, 2.0, 100, false, 0},
        {"onLastFrame", 30, 70, 10, 1.0, 99, true, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Timeline tl = makeTimeline({{"V1", {{c.start, c.start + c.duration}}}});
        Clip& clip = tl.tracks.mut(0).clips.mut(0);
        clip.trimStartFrame = c.trim;
        clip.speed = c.speed;
        clip.fadeInFrames = 10;
        clip.fadeOutFrames = 15;
        clip.groupID = QUuid::createUuid();
        clip.labelColor = "E5484D";
        addNestedEntries(clip);
        // Copied before the split, so that both halves can be checked against the uncut clip.
        const Clip original = clip;
        rig.load(tl);
        rig->setPlayheadFrame(c.playhead);
        rig->splitAtPlayhead();
        if (!c.splits) {
            EXPECT_EQ(rig.lane(0).clips.size(), 1u);
            EXPECT_EQ(rig.clipAt(0, 0), original);
            continue;
        }
        ASSERT_EQ(rig.lane(0).clips.size(), 2u);
        const Clip& left = rig.clipAt(0, 0);
        const Clip& right = rig.clipAt(0, 1);
        const int64_t k = c.playhead - c.start;
        // The left half remains the original clip, with its id and nested ids, so anything that
        // refers to the clip by id now means the first half. The right half needs new ids
        // throughout, or two clips would share them.
        EXPECT_EQ(left.id, original.id);
        EXPECT_EQ(nestedIDs(left), nestedIDs(original));
        EXPECT_EQ(left.durationFrames, k);
        EXPECT_EQ(left.trimStartFrame, c.trim);
        EXPECT_NE(right.id, original.id);
        EXPECT_TRUE(nestedIDsDisjoint(left, right));
        EXPECT_EQ(right.startFrame, c.playhead);
        EXPECT_EQ(right.durationFrames, c.duration - k);
        EXPECT_EQ(right.trimStartFrame, c.rightTrim);
        // Both halves carry both fades in full. They are not shortened to fit either: in the speed
        // 1.5 case the left half is 3 frames long and still has a fade-in of 10.
        for (const Clip* cut : {&left, &right}) {
            EXPECT_EQ(cut->fadeInFrames, 10);
            EXPECT_EQ(cut->fadeOutFrames, 15);
            EXPECT_EQ(cut->groupID, original.groupID);
            EXPECT_EQ(cut->labelColor, original.labelColor);
            EXPECT_EQ(cut->speed, c.speed);
            EXPECT_EQ(cut->texts.size(), original.texts.size());
        }
    }
}

TEST(EditorSplit, CutsEveryUnlockedLaneOfAnyKind) {
    Rig rig;
    rig.load(makeTimeline({{"T1", {{0, 100}}}, {"V1", {{0, 100}, {100, 200}}}, {"V2", {{0, 100}}, true}, {"A1", {{40, 60}, {0, 40}}}}));
    rig->setPlayheadFrame(50);
    // The selected T1 clip is cut as well. Its left half keeps the id and so stays selected; the
    // right half is not added to the selection.
    const QSet<QUuid> selection{rig.clipAt(0, 0).id};
    rig->setSelectedClipIDs(selection);
    rig->splitAtPlayhead();
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{0, 50}, {50, 100}}));
    EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{0, 50}, {50, 100}, {100, 200}}));
    EXPECT_EQ(spansOf(rig.lane(2)), (Spans{{0, 100}}));  // locked
    EXPECT_EQ(spansOf(rig.lane(3)), (Spans{{40, 50}, {50, 60}, {0, 40}}));  // list order kept, cut after its clip
    EXPECT_EQ(rig->selectedClipIDs(), selection);
    EXPECT_EQ(rig->playheadFrame(), 50);
}

TEST(EditorFreeze, InsertsStillAndPushesItsLane) {
    struct Case {
        const char* name;
        double fps;
        std::optional<int64_t> hold;
        int64_t expectedHold;
    };
    // Without a hold the still lasts three seconds, rounded to whole frames: 23.976 * 3 = 71.928
    // gives 72. A hold of zero or less becomes one frame.
    const std::vector<Case> cases{
        {"default30fps", 30, std::nullopt, 90},
        {"default25fps", 25, std::nullopt, 75},
        {"default23976", 23.976, std::nullopt, 72},
        {"zeroHoldIsOne", 30, 0, 1},
        {"negativeHoldIsOne", 30, -5, 1},
        {"given", 30, 12, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The clips are listed out of time order on purpose. [300, 320) comes first in the list
        // but lies after the playhead, so it must be pushed as well; a push that only moved the
        // clips listed after the target would miss it.
        Timeline tl = makeTimeline({{"V1", {{300, 320}, {0, 100}, {100, 130}}}, {"A1", {{0, 400}}}});
        tl.fps = c.fps;
        Clip& target = tl.tracks.mut(0).clips.mut(1);
        target.name = "Beach";
        target.speed = 2;
        target.trimStartFrame = 7;
        target.fadeInFrames = 4;
        target.fadeOutFrames = 6;
        target.volume = 0.3;
        addNestedEntries(target);
        const Clip original = target;
        rig.load(tl);
        rig->setPlayheadFrame(40);
        rig->freezeAtPlayhead(c.hold);

        const int64_t h = c.expectedHold;
        const Track& lane = rig.lane(0);
        ASSERT_EQ(lane.clips.size(), 5u);
        // List order: the untouched earlier-listed clip, then left, still, right, then the rest.
        EXPECT_EQ(spansOf(lane), (Spans{{300 + h, 320 + h}, {0, 40}, {40, 40 + h}, {40 + h, 100 + h}, {100 + h, 130 + h}}));
        const Clip& left = lane.clips[1];
        const Clip& still = lane.clips[2];
        const Clip& right = lane.clips[3];
        EXPECT_EQ(left.id, original.id);
        EXPECT_EQ(still.name, QString::fromUtf8("\u2744\uFE0E Beach"));
        // The snowflake, its variation selector and the space are one UTF-16 unit each, followed
        // by the five letters of "Beach".
        EXPECT_EQ(still.name.size(), 3 + 5);
        EXPECT_TRUE(still.isFreeze);
        // The still shows the source frame under the playhead: 40 timeline frames at speed 2 are
        // 80 source frames, plus the trim of 7. The right cut starts at that same source frame, so
        // the motion resumes where it was held.
        EXPECT_EQ(still.trimStartFrame, 7 + 80);
        EXPECT_EQ(still.speed, 1);
        // The still drops the clip's fades and speed but keeps its volume and media. The right cut
        // keeps the original speed and fade-in.
        EXPECT_EQ(still.fadeInFrames, 0);
        EXPECT_EQ(still.fadeOutFrames, 0);
        EXPECT_EQ(still.volume, 0.3);
        EXPECT_EQ(still.mediaID, original.mediaID);
        EXPECT_FALSE(right.isFreeze);
        EXPECT_EQ(right.trimStartFrame, 7 + 80);
        EXPECT_EQ(right.speed, 2);
        EXPECT_EQ(right.fadeInFrames, 4);
        EXPECT_NE(still.id, right.id);
        EXPECT_TRUE(nestedIDsDisjoint(still, left));
        EXPECT_TRUE(nestedIDsDisjoint(right, left));
        EXPECT_TRUE(nestedIDsDisjoint(still, right));
        EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{still.id}));
        EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{0, 400}}));  // other lanes keep their frames
    }
}

TEST(EditorFreeze, OnFirstFrameThereIsNoLeftCut) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{40, 100}}}}));
    const QUuid original = rig.clipAt(0, 0).id;
    rig->setPlayheadFrame(40);
    rig->freezeAtPlayhead(10);
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{40, 50}, {50, 110}}));
    // The original id normally stays with the left cut. Here that cut would be empty and is not
    // made, so the id disappears from the timeline, and code that holds it must expect a null
    // clip.
    EXPECT_EQ(rig->clip(original), nullptr);
    EXPECT_TRUE(rig.clipAt(0, 0).isFreeze);
}

TEST(EditorFreeze, SkipsUnsuitableClipsAndPrefersTopLane) {
    struct Case {
        const char* name;
        std::function<void(Timeline&)> setup;
        int frozenLane;  // -1: nothing happens
    };
    // Empties lane 0, which is V2. The last case also clears V1, leaving only the sound and text
    // clips, neither of which can be frozen.
    const auto onlyV1 = [](Timeline& tl) { tl.tracks.mut(0).clips.clear(); };
    const std::vector<Case> cases{
        {"topLaneWins", [](Timeline&) {}, 0},
        {"lockedLaneSkipped", [](Timeline& tl) { tl.tracks.mut(0).locked = true; }, 1},
        {"stillSkipped", [](Timeline& tl) { tl.tracks.mut(0).clips.mut(0).isFreeze = true; }, 1},
        {"generatedSkipped", [](Timeline& tl) { tl.tracks.mut(0).clips.mut(0).mediaID.reset(); }, 1},
        {"audioAndTextOnly", [&](Timeline& tl) { onlyV1(tl); tl.tracks.mut(1).clips.clear(); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Timeline tl = makeTimeline({{"V2", {{0, 100}}}, {"V1", {{0, 100}}}, {"A1", {{0, 100}}}, {"T1", {{0, 100}}}});
        c.setup(tl);
        rig.load(tl);
        const Timeline before = rig->timeline();
        rig->setPlayheadFrame(50);
        rig->freezeAtPlayhead();
        if (c.frozenLane < 0) {
            EXPECT_EQ(rig->timeline(), before);
            continue;
        }
        // The playhead at 50 is inside every clip, so the frozen lane ends up with three clips:
        // left cut, still and right cut. All other lanes must keep their count.
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ(rig.lane(lane).clips.size(), lane == c.frozenLane ? 3u : before.tracks[lane].clips.size()) << lane;
    }
}

TEST(EditorTrim, HeadAndTailTable) {
    struct Case {
        const char* name;
        int64_t start, duration, trim;
        double speed;
        bool media;
        bool stillSource;
        int64_t left, right;
        int64_t expStart, expDuration, expTrim;
    };
    // A positive left delta cuts the head and a negative one extends it; at the tail a negative
    // right delta cuts. Extending the head stops at frame 0 or where the source begins, whichever
    // comes first. At speed 2 a trim of 20 allows 10 more timeline frames, so the start goes from
    // 30 to 20. A trim of 21 also allows only 10, and one source frame is left over. With a start
    // of 5 only 5 frames fit, which take 10 source frames off the trim: 100 becomes 90.
    const std::vector<Case> cases{
        {"cutToOneFrame", 0, 60, 0, 1, true, false, 1000, 0, 59, 1, 59},
        {"extendStopsAtSource", 30, 60, 20, 1, true, false, -50, 0, 10, 80, 0},
        {"headCutAtSpeed2", 0, 60, 100, 2, true, false, 10, 0, 10, 50, 120},
        {"headExtendAtSpeed2StopsAtSource", 30, 60, 20, 2, true, false, -50, 0, 20, 70, 0},
        {"headExtendAtSpeed2OddTrimKeepsWholeFrames", 30, 60, 21, 2, true, false, -50, 0, 20, 70, 1},
        {"headExtendAtHalfSpeed", 30, 60, 5, 0.5, true, false, -50, 0, 20, 70, 0},
        {"headExtendAtSpeed2StopsAtZero", 5, 60, 100, 2, true, false, -50, 0, 0, 65, 90},
        {"stillExtendStopsAtZero", 30, 60, 5, 1, true, true, -50, 0, 0, 90, 5},
        {"generatedExtendStopsAtZero", 30, 60, 5, 1, false, false, -50, 0, 0, 90, 5},
        {"tailToOneFrame", 0, 60, 0, 1, true, false, 0, -1000, 0, 1, 0},
        {"tailUnbounded", 0, 60, 0, 1, true, false, 0, 500, 0, 560, 0},
        {"bothEnds", 10, 60, 10, 1, true, false, 5, -5, 15, 50, 15},
        {"noDeltas", 10, 60, 10, 1, true, false, 0, 0, 10, 60, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        Timeline tl = makeTimeline({{"V1", {{c.start, c.start + c.duration}, {500, 600}}}});
        Clip& clip = tl.tracks.mut(0).clips.mut(0);
        clip.trimStartFrame = c.trim;
        clip.speed = c.speed;
        // A clip without media has no source to run out of. Like a still, it extends back to frame
        // 0 and its trim stays as it was.
        if (!c.media) clip.mediaID.reset();
        rig.load(tl);
        // The answer says that the clip was found on an unlocked lane, not that something changed:
        // the "noDeltas" case is true as well.
        EXPECT_TRUE(rig->trimClip(clip.id, c.left, c.right, c.stillSource));
        const Clip& got = rig.clipAt(0, 0);
        EXPECT_EQ(got.startFrame, c.expStart);
        EXPECT_EQ(got.durationFrames, c.expDuration);
        EXPECT_EQ(got.trimStartFrame, c.expTrim);
        // In "tailUnbounded" the clip grows to [0, 560) and runs over this neighbour, which
        // neither stops the trim nor moves.
        EXPECT_EQ(spansOf(rig.lane(0))[1], (Span{500, 600}));  // neighbours never move
    }
}

TEST(EditorTrim, RefusesLockedLanesAndUnknownIds) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 60}}, true}}));
    EXPECT_FALSE(rig->trimClip(rig.clipAt(0, 0).id, 10, 0, false));
    EXPECT_FALSE(rig->trimClip(QUuid::createUuid(), 10, 0, false));
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{0, 60}}));
}

TEST(EditorSpeed, ClampsAndKeepsSourceStretch) {
    struct Case {
        double oldSpeed;
        int64_t duration;
        double request;
        double expSpeed;
        int64_t expDuration;
    };
    // The new length is duration * old speed / new speed, rounded, and at least one frame, so the
    // clip still covers the same stretch of source. Speeds are held within 0.1 and 8: a request of
    // 20 becomes 8 and 100 / 8 = 12.5 gives 13 frames, while one frame at speed 8 would round to 0
    // and is kept at 1. NaN and negative requests end at 0.1, where 100 frames become 1000.
    const std::vector<Case> cases{
        {1, 100, 2, 2, 50},
        {1, 100, 0.05, 0.1, 1000},
        {1, 100, 20, 8, 13},  // 12.5 rounds away from zero
        {1, 1, 8, 8, 1},
        {2, 50, 1, 1, 100},
        {1, 100, std::nan(""), 0.1, 1000},
        {1, 100, -3, 0.1, 1000},
        {1, 5, 2, 2, 3},  // 2.5 -> 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Rig rig;
        Timeline tl = makeTimeline({{"V1", {{10, 10 + c.duration}, {10 + c.duration, 10 + c.duration + 5}}, true}});
        tl.tracks.mut(0).clips.mut(0).speed = c.oldSpeed;
        tl.tracks.mut(0).clips.mut(0).trimStartFrame = 3;
        rig.load(tl);
        EXPECT_TRUE(rig->setSpeed(rig.clipAt(0, 0).id, c.request));  // locked lanes too
        EXPECT_DOUBLE_EQ(rig.clipAt(0, 0).speed, c.expSpeed);
        EXPECT_EQ(rig.clipAt(0, 0).durationFrames, c.expDuration);
        EXPECT_EQ(rig.clipAt(0, 0).startFrame, 10);
        EXPECT_EQ(rig.clipAt(0, 0).trimStartFrame, 3);
        // A slowed clip may therefore cover its neighbour: at speed 0.1 it spans [10, 1010) and
        // the next clip still starts at 110.
        EXPECT_EQ(rig.clipAt(0, 1).startFrame, 10 + c.duration);  // the next clip does not move
    }
    Rig rig;
    EXPECT_FALSE(rig->setSpeed(QUuid::createUuid(), 2));
}

TEST(EditorClipProperties, WritesGivenValuesOnly) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{20, 80}}, true}}));
    const QUuid id = rig.clipAt(0, 0).id;
    // The arguments are opacity, volume, start and duration; an empty one leaves its field alone.
    // A duration of 0 is stored as 1. The lane is locked, which does not stop these writes.
    EXPECT_TRUE(rig->setClipProperties(id, std::nullopt, std::nullopt, std::nullopt, 0));
    EXPECT_EQ(rig.clipAt(0, 0).durationFrames, 1);
    EXPECT_EQ(rig.clipAt(0, 0).startFrame, 20);
    EXPECT_TRUE(rig->setClipProperties(id, 1.7, -0.5, -10, 30));
    // Opacity and volume are stored as given, even outside 0 to 1. Only the start, raised from -10
    // to 0, and the duration are corrected.
    EXPECT_EQ(rig.clipAt(0, 0).opacity, 1.7);
    EXPECT_EQ(rig.clipAt(0, 0).volume, -0.5);
    EXPECT_EQ(rig.clipAt(0, 0).startFrame, 0);
    EXPECT_EQ(rig.clipAt(0, 0).durationFrames, 30);
    // With nothing to write the answer is still true, since it reports only whether the clip
    // exists.
    EXPECT_TRUE(rig->setClipProperties(id, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_FALSE(rig->setClipProperties(QUuid::createUuid(), 1, 1, 1, 1));
}

TEST(EditorKeepSegments, KeepsRangesBackToBack) {
    struct Case {
        const char* name;
        std::vector<EditorViewModel::LocalRange> ranges;
        std::optional<int64_t> removed;
        Spans lane;  // the clip's lane afterwards, list order
        std::vector<int64_t> trims;  // of the cuts
    };
    // Clip at [100, 400), trim 10, speed 1.5; a clip before it at [0, 50) and after at 400 and 450.
    const Spans before{{0, 50}, {100, 400}, {400, 420}, {450, 460}};
    // Ranges count from the clip's start and are clamped to its 300 frames. In the first case they
    // become [0, 50), [200, 250) and [280, 300), 120 frames in all, so 180 are removed and the
    // later clips move from 400 and 450 to 220 and 270. The trims are 10 + 0, 10 + 200 * 1.5 = 310
    // and 10 + 280 * 1.5 = 430. Overlapping ranges are not merged: 200 + 200 frames exceed 300, so
    // the result is -100 and the later clips move right.
    const std::vector<Case> cases{
        {"clampedSortedCuts", {{200, 250}, {-10, 50}, {280, 400}}, 180,
         {{0, 50}, {100, 150}, {150, 200}, {200, 220}, {220, 240}, {270, 280}}, {10, 310, 430}},
        {"overlappingRangesGrowTheClip", {{0, 200}, {100, 300}}, -100,
         {{0, 50}, {100, 300}, {300, 500}, {500, 520}, {550, 560}}, {10, 160}},
        {"allEmptyAfterClamp", {{300, 400}, {-20, -5}, {10, 10}}, std::nullopt, before, {}},
        {"noRanges", {}, std::nullopt, before, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The lane is locked, and keepSegments edits it all the same. A1 has a clip at 400 to show
        // that the shift stays on the clip's own lane.
        Timeline tl = makeTimeline({{"V1", before, true}, {"A1", {{400, 500}}}});
        Clip& clip = tl.tracks.mut(0).clips.mut(1);
        clip.trimStartFrame = 10;
        clip.speed = 1.5;
        addNestedEntries(clip);
        const Clip original = clip;
        rig.load(tl);
        EXPECT_EQ(rig->keepSegments(original.id, c.ranges), c.removed);
        EXPECT_EQ(spansOf(rig.lane(0)), c.lane);
        EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{400, 500}}));
        // The cuts start at index 1, after the untouched [0, 50). Refused cases list no trims, so
        // for them the lane comparison above is the whole check.
        for (size_t i = 0; i < c.trims.size(); ++i) {
            const Clip& cut = rig.clipAt(0, 1 + i);
            EXPECT_EQ(cut.trimStartFrame, c.trims[i]) << i;
            if (i == 0) {
                EXPECT_EQ(cut.id, original.id);
                EXPECT_EQ(nestedIDs(cut), nestedIDs(original));
            } else {
                EXPECT_NE(cut.id, original.id);
                EXPECT_TRUE(nestedIDsDisjoint(cut, original));
            }
        }
    }
    Rig rig;
    EXPECT_EQ(rig->keepSegments(QUuid::createUuid(), {{0, 10}}), std::nullopt);
}
