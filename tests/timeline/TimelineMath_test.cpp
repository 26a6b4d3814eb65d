// The timeline panel's rules, row by row.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/EditorFixtures.h"
#include "timeline/TimelineMath.h"

using namespace morvane;
using namespace morvane::test;
using namespace morvane::timeline;

namespace {
// NaN compares unequal to everything, itself included, so a case that feeds it in and expects a
// plain number fails as soon as the function lets it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Lane and clip count from zero in the order of the makeTimeline literal; ids are looked up this
// way because the literals name none.
QUuid idAt(const Timeline& tl, size_t lane, size_t clip) { return tl.tracks[lane].clips[clip].id; }
}  // namespace

// The interval has to be strictly wider than 60 pixels: half a second at 30 fps and 4 pixels per
// frame is 0.5 * 30 * 4 = 60, so the ruler goes on to 1 s. An fps of zero, below zero or NaN gives
// 3600 s and a step of 0, which a caller must not divide by or use as a loop increment.
TEST(TimelineRuler, IntervalIsTheFirstWiderThanSixtyPixels) {
    struct Case {
        const char* name;
        double ppf, fps, interval, step;
    } cases[] = {
        {"halfSecondIsExactlySixty", 4, 30, 1, 120},
        {"quarterSecondFits", 10, 30, 0.25, 75},
        {"fitZoom", 0.02, 30, 120, 72},
        {"fallbackWhenNothingFits", 1.0 / 900, 30, 3600, 120},
        {"zeroFps", 4, 0, 3600, 0},
        {"nanFps", 4, kNaN, 3600, 0},
        {"negativeFps", 4, -30, 3600, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(rulerIntervalSeconds(c.ppf, c.fps), c.interval);
        // The step is the interval in pixels: 120 s * 30 fps * 0.02 = 72. The tolerance is there
        // because zooms such as 0.02 and 1/900 have no exact binary form.
        EXPECT_NEAR(rulerTickStep(c.ppf, c.fps), c.step, 1e-9);
    }
    // Labels every fifth tick: tick 5 at 1 s per tick is 00:00:05 at 30 fps, frame 150.
    EXPECT_EQ(rulerTickFrame(5, 1, 30), 150);
    // Truncating picks the frame that is on screen at that time; rounding would give the same 7
    // here, so this line alone does not tell the two apart from each other but does rule out
    // rounding up.
    EXPECT_EQ(rulerTickFrame(1, 0.25, 29.97), 7);  // 7.4925 truncated
}

// The slider holds the base 10 logarithm of the zoom, taken after the zoom is held between the two
// limits passed with it. NaN lands on the lower limit, so the slider still gets a usable position.
TEST(TimelineZoom, SliderIsLogarithmicAndHeldToTheLimits) {
    EXPECT_DOUBLE_EQ(zoomSliderValue(4, 0.02, 40), std::log10(4.0));
    EXPECT_DOUBLE_EQ(zoomSliderValue(100, 0.02, 40), std::log10(40.0));
    EXPECT_DOUBLE_EQ(zoomSliderValue(0.001, 0.02, 40), std::log10(0.02));
    EXPECT_DOUBLE_EQ(zoomSliderValue(kNaN, 0.02, 40), std::log10(0.02));
    // zoomFromSlider has to undo zoomSliderValue; power and logarithm both round, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(zoomFromSlider(zoomSliderValue(2.5, 0.02, 40)), 2.5, 1e-12);
    // Repeated presses stop exactly at the limits.
    double z = 4;
    // The exact comparison after the loop is deliberate: the limit itself must come back, not a
    // value that creeps up to it. Forty presses have to cover a factor of ten, from 4 to 40.
    for (int i = 0; i < 40; ++i) z = zoomedIn(z, 40);
    EXPECT_EQ(z, 40);
    // This loop starts from the 40 left by the one above. Getting down to 0.02 is a factor of
    // 2000, so the 60 presses must each shrink the zoom by about 1.135 or more on average.
    for (int i = 0; i < 60; ++i) z = zoomedOut(z, 0.02);
    EXPECT_EQ(z, 0.02);
}

// A frame is x divided by the zoom, cut to a whole number and held between 0 and the optional end:
// 9.9 / 4 = 2.475 gives 2, and 1000 / 4 = 250 is held to 100. The end itself can be returned. With
// an end of -5 the result is still 0, so the lower bound has the last word. NaN and a zoom of zero
// also give 0.
TEST(TimelineGeometry, FramesFromXAndLanesFromY) {
    struct Case {
        const char* name;
        double x, ppf;
        std::optional<int64_t> end;
        int64_t frame;
    } cases[] = {
        {"truncates", 9.9, 4, std::nullopt, 2},
        {"leftOfZero", -30, 4, std::nullopt, 0},
        {"pastTheEnd", 1000, 4, 100, 100},
        {"nanX", kNaN, 4, 100, 0},
        {"zeroZoom", 50, 0, 100, 0},
        {"negativeEndMeansZero", 50, 1, -5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(frameAtX(c.x, c.ppf, c.end), c.frame);
    }
    // Video lanes take 41 pixels and audio lanes 33. The list has one entry more than there are
    // lanes; the last one, 41 + 41 + 33 = 115, is the total height.
    const Timeline tl = makeTimeline({{"V2", {}}, {"V1", {}}, {"A1", {}}});
    const auto tops = laneTops(tl);
    ASSERT_EQ(tops, (std::vector<double>{0, 41, 82, 115}));
    struct YCase {
        double y;
        int lane;
    } ys[] = {{-0.5, -1}, {0, 0}, {40.5, 0}, {41, 1}, {114.9, 2}, {115, 3}, {kNaN, -1}};
    // Each lane owns its top pixel but not the next lane's top, so 41 is already lane 1. Above the
    // lanes and for NaN the answer is -1, while 115 gives 3, one past the last lane. A caller has
    // to check both ends before indexing.
    for (const auto& c : ys) EXPECT_EQ(laneAtY(tops, c.y), c.lane) << c.y;
    EXPECT_EQ(laneAtY(laneTops(Timeline{}), 10), -1) << "no lanes";
    // 148 of the 1000 viewport pixels are not lane area, which leaves 852.
    EXPECT_DOUBLE_EQ(lanesWidth(0, 4, 1000), 852);      // never narrower than the viewport
    // 1000 frames * 4 pixels = 4000, plus 200 spare pixels.
    EXPECT_DOUBLE_EQ(lanesWidth(1000, 4, 1000), 4200);  // room past the end
}

TEST(TimelinePlayhead, DragIsRelativeAndRoundsHalvesAway) {
    struct Case {
        double dx;
        int64_t frame;
    } cases[] = {{2, 11}, {-2, 9}, {1.9, 10}, {1e9, 50}, {-1e9, 0}};
    for (const auto& c : cases) EXPECT_EQ(playheadDragFrame(10, c.dx, 4, 50), c.frame) << c.dx;
    // 10 + 40 / 4 would be 20, but an end of 0 leaves frame 0 as the one possible position.
    EXPECT_EQ(playheadDragFrame(10, 40, 4, 0), 0) << "no content";
}

// The threshold is 10 pixels expressed in frames: 10 / 0.2 = 50 and 10 / 2.5 = 4. Far out it is
// capped, so 0.05 gives 100 instead of 200, and close in, at zoom 4, the 2.5 becomes 3.
TEST(TimelineSnap, ThresholdAndSnapDistanceByZoom) {
    struct Case {
        double ppf, threshold;
        int64_t distance;
    } cases[] = {{4, 3, 3}, {1, 10, 10}, {0.2, 50, 50}, {0.05, 100, 100}, {0.1, 100, 100}, {2.5, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ppf);
        EXPECT_DOUBLE_EQ(snapThresholdFrames(c.ppf), c.threshold);
        // A fresh editor for each zoom; its own whole-frame distance must agree with the free
        // function for the same zoom.
        Rig rig;
        rig->setPixelsPerFrame(c.ppf);
        EXPECT_EQ(rig->snapThreshold(), c.distance);
    }
    // NaN ends at the cap, the same value as the furthest zoomed out cases.
    EXPECT_DOUBLE_EQ(snapThresholdFrames(kNaN), 100);
}

// The order is part of the contract, because bestSnap settles ties by it. A locked and hidden lane
// still offers its edges, the skipped clip (50 to 60) does not.
TEST(TimelineSnap, TargetsListPlayheadZeroEdgesThenLatestEnd) {
    Timeline tl = makeTimeline({{"V1", {{10, 20}, {50, 60}}}, {"A1", {{5, 90}}, true, true}});
    const QUuid skip = idAt(tl, 0, 1);
    // 90 appears twice, once as the end of the audio clip and once as the latest end: duplicates
    // are kept.
    EXPECT_EQ(snapTargetFrames(tl, {skip}, 33), (std::vector<double>{33, 0, 10, 20, 5, 90, 90}));
    // Without clips there is no latest end to append, so just the playhead and zero remain.
    EXPECT_EQ(snapTargetFrames(Timeline{}, {}, 7), (std::vector<double>{7, 0}));
}

TEST(TimelineSnap, BestSnapTieRules) {
    struct Case {
        const char* name;
        std::vector<double> targets, edges;
        double threshold;
        std::optional<double> target;
        int edge;
    };
    // In "nearest wins" the candidates near edge 10 are 12, at distance 2, and 9, at distance 1,
    // so the last target listed beats an earlier one.
    const std::vector<Case> cases{
        {"nearest wins", {100, 12, 9}, {10, 30}, 3, 9, 0},
        {"earlier target wins a tie", {12, 8}, {10}, 3, 12, 0},
        {"start edge wins a tie on one target", {20}, {18, 22}, 3, 20, 0},
        {"end edge when strictly closer", {20}, {17, 21}, 3, 20, 1},
        {"at the threshold counts", {13}, {10}, 3, 13, 0},
        {"beyond it does not", {13.01}, {10}, 3, std::nullopt, 0},
        {"no targets", {}, {10}, 3, std::nullopt, 0},
        {"nan edge never snaps", {10}, {kNaN}, 3, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of searching run through the same table, the plain walk over the list and the
        // sorted index. Sorting loses the list order, so the index needs its own means of
        // honouring the tie rules.
        for (const auto& got : {bestSnap(c.targets, c.edges, c.threshold), SnapIndex(c.targets).best(c.edges, c.threshold)}) {
            ASSERT_EQ(got.has_value(), c.target.has_value());
            // The assertion above has shown that both sides agree, so an empty result is correct
            // here and has nothing to dereference.
            if (!got) continue;
            EXPECT_EQ(got->target, *c.target);
            EXPECT_EQ(got->edge, c.edge);
        }
    }
}

// bestSnap serves as the reference for SnapIndex on 300 random inputs. The fixed seed makes a
// failing round come back on the next run of the same build, and the round number is printed with
// it.
TEST(TimelineSnap, SortedIndexAgreesWithTheListWalk) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> frame(0, 400);
    for (int round = 0; round < 300; ++round) {
        // The size runs from 0 to 39, so empty target lists are covered too.
        std::vector<double> targets(size_t(rng() % 40));
        for (double& t : targets) t = frame(rng);  // whole frames: many exact ties
        const SnapIndex index(targets);
        // Quarter frames are exact in binary, so equal distances are truly equal: edge 10.5 lies
        // 0.5 from both 10 and 11. b may equal a, in which case both edges tie on each target and
        // edge 0 has to win.
        const double a = frame(rng) + (rng() % 4) * 0.25, b = a + double(rng() % 60);
        const std::vector<double> edges{a, b};
        const double threshold = 1 + rng() % 12;
        const auto want = bestSnap(targets, edges, threshold);
        const auto got = index.best(edges, threshold);
        // ASSERT leaves the test at the first disagreement about whether there is a snap; without
        // it the reads of got below could touch an empty optional.
        ASSERT_EQ(want.has_value(), got.has_value()) << round;
        if (want) {
            EXPECT_EQ(want->target, got->target) << round;
            EXPECT_EQ(want->edge, got->edge) << round;
        }
    }
}

// The dragged clip's centre decides, not the pointer. Lane 0 has its centre at 20, so -28 puts it
// at -8, which still counts as lane 0, and -28.5 puts it at -8.5, which gives -1 for above the top
// lane. Lane 1 has its centre at 61, and 50 further down is 111, inside A1.
TEST(TimelineLanes, TargetLaneUnderTheDraggedCentre) {
    // V2 [0,41) V1 [41,82) A1 [82,115) A2 [115,148)
    const Timeline tl = makeTimeline({{"V2", {}}, {"V1", {}}, {"A1", {}}, {"A2", {}}});
    struct Case {
        const char* name;
        int own;
        double dy;
        int lane;
    } cases[] = {
        {"stays", 1, 0, 1},
        {"upOneLane", 1, -41, 0},
        {"eightAboveIsTopLane", 0, -28, 0},   // centre at -8
        {"moreThanEightAbove", 0, -28.5, -1},
        {"separatorBelongsAbove", 0, 20.5, 0},  // centre at 40.5
        {"intoAudio", 1, 50, 2},
        {"belowTheLastLane", 0, 1000, 3},
        {"staleOwnLane", 9, -500, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Unlike laneAtY, going below the lanes yields the last lane rather than one past it. An
        // own lane that does not exist is handed back unchanged, so 9 can come out of a timeline
        // with four lanes.
        EXPECT_EQ(targetTrackIndex(tl, c.own, c.dy), c.lane);
    }
}

// A cut is a clip edge on the lane, not just a join between two clips: 150 counts although a gap
// follows it. The distance is inclusive, so 147 reaches 150 with a distance of 3.
TEST(TimelineLanes, NearestCutOnVideoLanes) {
    Timeline tl = makeTimeline({{"V1", {{0, 100}, {100, 150}, {200, 260}}}, {"A1", {{0, 100}}}});
    // The dragged clip starts at 200. Its own edges must not attract it, which is why 199 finds
    // nothing even though 200 is one frame away.
    const QUuid dragged = idAt(tl, 0, 2);
    struct Case {
        const char* name;
        int lane;
        int64_t proposed;
        std::optional<int64_t> cut;
    } cases[] = {
        {"exactCut", 0, 100, 100},
        {"withinDistance", 0, 147, 150},
        {"tieGoesToTheEarlierInLaneOrder", 0, 175, std::nullopt},
        {"outside", 0, 170, std::nullopt},
        {"draggedClipIgnored", 0, 199, std::nullopt},
        {"audioLaneHasNone", 1, 100, std::nullopt},
        {"missingLane", 5, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestCut(tl, c.lane, dragged, c.proposed, 3), c.cut);
    }
    // Equal distances: the first cut in lane order (clip 0's end before clip 1's start).
    EXPECT_EQ(nearestCut(tl, 0, std::nullopt, 102, 3), 100);
}

// Three gates come in turn: a video clip that is no blur layer, a video lane that exists, and a
// cut within 3 frames of the proposal. Past them the free place decides. None at all, or one at
// 108, seven frames from 101, asks for a ripple; 106, five frames away, does not.
TEST(TimelineLanes, RippleInsertWantedOnlyWhenPlainPlacementWouldShiftFar) {
    Timeline tl = makeTimeline({{"V1", {{0, 100}, {100, 200}}}, {"A1", {{0, 100}}}, {"V9", {{0, 50}}}});
    Clip video = makeClip(Track::Kind::video, 500, 60);
    Clip audio = makeClip(Track::Kind::audio, 500, 60);
    Clip censor = makeClip(Track::Kind::video, 500, 60);
    // Without media and with a mask the clip becomes a blur layer while its kind stays video, so a
    // check on the kind alone would let it through.
    censor.mediaID.reset();
    censor.masks.push_back(BlurRegion{});
    // Guards the table: if the clip stopped counting as a blur layer, its case would no longer
    // test that exclusion.
    ASSERT_TRUE(censor.isBlurLayer());
    struct Case {
        const char* name;
        const Clip* clip;
        int lane;
        int64_t proposed;
        std::optional<int64_t> resolved;
        bool wanted;
        bool asksResolved;
    };
    const std::vector<Case> cases{
        {"noFreePlace", &video, 0, 101, std::nullopt, true, true},
        {"fitsNearby", &video, 0, 101, 106, false, true},
        {"fitsOnlyFarAway", &video, 0, 101, 108, true, true},
        {"noCutNearby", &video, 0, 150, std::nullopt, false, false},
        {"audioClip", &audio, 0, 101, std::nullopt, false, false},
        {"censorLayer", &censor, 0, 101, std::nullopt, false, false},
        {"audioLane", &video, 1, 100, std::nullopt, false, false},
        {"missingLane", &video, 7, 100, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        // The free place is fetched through a callback, and the flag records whether it was
        // called. It must be left alone when an earlier gate has already said no.
        const bool got = wantsRippleInsert(*c.clip, tl, c.lane, c.proposed, 3, [&] {
            asked = true;
            return c.resolved;
        });
        EXPECT_EQ(got, c.wanted);
        EXPECT_EQ(asked, c.asksResolved);
    }
}

// The plan is an ordered list, and the comparison covers order as well as content. A group yields
// one move described by a frame offset and a lane offset; a single clip yields steps with a target
// lane and an absolute start.
TEST(TimelineDrag, DropDecisionOrder) {
    using Op = DropStep::Op;
    // Both clips start at 100, so a drag of -20 gives 80, and one of -200 is held at frame 0.
    const Clip video = makeClip(Track::Kind::video, 100, 50);
    const Clip audio = makeClip(Track::Kind::audio, 100, 50);
    struct Case {
        const char* name;
        DragEnd end;
        std::vector<DropStep> steps;
    };
    // A group dragged from lane 2 to -1 moves by -2, not -3, because -1 is first raised to lane 0.
    // A flagged group of one is planned like a single clip. Above the top lane a video clip asks
    // for a new lane, and from lane 0 that is its only step; an audio clip never gets newTopLane
    // here. A ripple across lanes ends with a place on the clip's own lane.
    const std::vector<Case> cases{
        {"groupMoveOnly", {&video, 2, 0, 30, true, 3, false}, {{Op::groupMove, 0, 0, 30, -2}}},
        {"groupAboveTopLaneShiftsToLaneZero", {&video, 2, -1, 5, true, 2, false}, {{Op::groupMove, 0, 0, 5, -2}}},
        {"groupShrunkToOneIsSingle", {&video, 1, 1, 10, true, 1, false}, {{Op::place, 1, 110, 0, 0}}},
        {"aboveTopLane", {&video, 1, -1, 0, false, 1, false}, {{Op::newTopLane, 0, 100, 0, 0}, {Op::moveToLane, 0, 100, 0, 0}}},
        {"audioAboveTopLane", {&audio, 3, -1, -200, false, 1, false},
         {{Op::moveToLane, 0, 0, 0, 0}, {Op::place, 3, 0, 0, 0}}},
        {"aboveFromLaneZero", {&video, 0, -1, 0, false, 1, false}, {{Op::newTopLane, 0, 100, 0, 0}}},
        {"rippleThenCrossLane", {&video, 1, 0, -20, false, 1, true},
         {{Op::rippleMove, 0, 80, 0, 0}, {Op::crossLaneMove, 0, 80, 0, 0}, {Op::place, 1, 80, 0, 0}}},
        {"rippleOnOwnLane", {&video, 1, 1, 3, false, 1, true}, {{Op::rippleMove, 1, 103, 0, 0}, {Op::place, 1, 103, 0, 0}}},
        {"sameLaneNoMove", {&video, 1, 1, 0, false, 1, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planClipDrop(c.end), c.steps);
    }
}

// Input and result are pixels, but the limits are worked out in whole frames. The head can grow by
// the smaller of the frames before the clip and the source before its trim divided by speed: 21 /
// 2 = 10.5 gives 10 frames, or -40 pixels at zoom 4. Inward, one frame always stays: (10 - 1) * 4
// = 36.
TEST(TimelineTrim, ClampLimits) {
    struct Case {
        const char* name;
        TrimEdge edge;
        double px, ppf;
        int64_t start, duration, trim;
        double speed;
        bool media, still;
        std::optional<int64_t> asset;
        double allowed;
    };
    // At the tail the rest of the source counts, divided by speed: (300 - 100) / 2 = 100 frames,
    // of which 50 are in use, so 50 may be added. If the clip already runs past its source, growth
    // is 0 and not negative, so a trim never jumps inward. A missing or zero asset length means no
    // limit, and stills ignore the length.
    const std::vector<Case> cases{
        {"noSourceBeforeTrim", TrimEdge::leading, -40, 4, 100, 10, 0, 1, true, false, 300, 0},
        {"headStopsAtFrameZero", TrimEdge::leading, -400, 4, 10, 10, 25, 1, true, false, 300, -40},
        {"headAtSpeed2UsesHalfTheSourceFrames", TrimEdge::leading, -400, 4, 100, 10, 21, 2, true, false, 300, -40},
        {"headAtHalfSpeed", TrimEdge::leading, -400, 1, 100, 10, 5, 0.5, true, false, 300, -10},
        {"stillHeadToZero", TrimEdge::leading, -400, 1, 30, 10, 0, 1, false, true, std::nullopt, -30},
        {"headInwardKeepsOneFrame", TrimEdge::leading, 400, 4, 0, 10, 0, 1, true, false, 300, 36},
        {"tailAtSpeed2StopsAtTheSourceEnd", TrimEdge::trailing, 1000, 1, 0, 50, 100, 2, true, false, 300, 50},
        {"tailPastSourceEndAlready", TrimEdge::trailing, 1000, 1, 0, 50, 290, 1, true, false, 300, 0},
        {"tailInwardKeepsOneFrame", TrimEdge::trailing, -1000, 2, 0, 50, 0, 1, true, false, 300, -98},
        {"zeroLengthAssetHasNoLimit", TrimEdge::trailing, 1000, 1, 0, 50, 0, 1, true, false, 0, 1000},
        {"missingAssetHasNoLimit", TrimEdge::trailing, 1000, 1, 0, 50, 0, 1, true, false, std::nullopt, 1000},
        {"stillTailUnlimited", TrimEdge::trailing, 1e6, 1, 0, 50, 0, 1, true, true, 300, 1e6},
        {"nanOffsetIsNone", TrimEdge::trailing, kNaN, 1, 0, 50, 0, 1, true, false, 300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = makeClip(Track::Kind::video, c.start, c.duration);
        clip.trimStartFrame = c.trim;
        clip.speed = c.speed;
        if (!c.media) clip.mediaID.reset();
        EXPECT_DOUBLE_EQ(clampTrim(c.edge, c.px, c.ppf, clip, {c.still, c.asset}), c.allowed);
    }
}

// What makes a still is the clip first and the asset second: text needs no asset at all, while a
// media clip without its asset is treated as moving.
TEST(TimelineTrim, StillSources) {
    Clip clip = makeClip(Track::Kind::video, 0, 10);
    MediaAsset image;
    image.kind = MediaAsset::Kind::image;
    MediaAsset video;
    video.kind = MediaAsset::Kind::video;
    EXPECT_TRUE(isStillSource(clip, &image));
    EXPECT_FALSE(isStillSource(clip, &video));
    EXPECT_FALSE(isStillSource(clip, nullptr)) << "a missing asset is no still";
    // Same clip and same video asset as in the false case above; the freeze flag alone turns the
    // answer.
    clip.isFreeze = true;
    EXPECT_TRUE(isStillSource(clip, &video));
    Clip text = makeClip(Track::Kind::text, 0, 10);
    EXPECT_TRUE(isStillSource(text, nullptr));
}

// A single frame at zoom 4 is 4 pixels wide and is drawn 4 pixels wider on each side, giving shift
// -4 and width 12. During a trim the fixed edge must stay put: a leading trim of 95 on 100 pixels
// stops at shift 92, so the right edge remains at 92 + 8 = 100.
TEST(TimelineClipDrawing, GeometryKeepsEightPixels) {
    struct Case {
        const char* name;
        double ppf;
        int64_t duration;
        std::optional<std::pair<TrimEdge, double>> trim;
        double shift, width;
    };
    const std::vector<Case> cases{
        {"plain", 2, 50, std::nullopt, 0, 100},
        {"oneFrameWidenedAroundItself", 4, 1, std::nullopt, -4, 12},
        {"leadingTrimStopsAtEight", 1, 100, std::pair{TrimEdge::leading, 95.0}, 92, 8},
        {"leadingGrowth", 1, 100, std::pair{TrimEdge::leading, -20.0}, -20, 120},
        {"trailingShrinkStopsAtEight", 1, 100, std::pair{TrimEdge::trailing, -99.0}, 0, 8},
        {"trailingGrowth", 1, 100, std::pair{TrimEdge::trailing, 30.0}, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClipGeometry g = clipGeometry(c.ppf, c.duration, c.trim);
        EXPECT_DOUBLE_EQ(g.shift, c.shift);
        EXPECT_DOUBLE_EQ(g.width, c.width);
    }
}

// Frames map to peaks in proportion to the asset length, and the clip covers duration * speed
// source frames: 75 * 2 = 150 of 300 frames are peaks 0 to 50. Trim 3 with one frame would give 1
// to 1 and is widened to 1 to 2.
TEST(TimelineClipDrawing, WaveformSliceFollowsTrimSpeedAndDuration) {
    struct Case {
        const char* name;
        size_t peaks;
        int64_t asset, trim, duration;
        double speed;
        std::optional<std::pair<size_t, size_t>> range;
    };
    const std::vector<Case> cases{
        {"wholeAsset", 100, 300, 0, 300, 1, std::pair<size_t, size_t>{0, 100}},
        {"trimmedHead", 100, 300, 150, 150, 1, std::pair<size_t, size_t>{50, 100}},
        {"speed2CoversTwiceTheSource", 100, 300, 0, 75, 2, std::pair<size_t, size_t>{0, 50}},
        {"atLeastOnePeak", 100, 300, 3, 1, 1, std::pair<size_t, size_t>{1, 2}},
        {"startsAfterTheEnd", 100, 300, 400, 10, 1, std::pair<size_t, size_t>{100, 100}},
        {"longerThanTheSource", 100, 300, 0, 900, 1, std::pair<size_t, size_t>{0, 100}},
        {"noPeaks", 0, 300, 0, 10, 1, std::nullopt},
        {"zeroLengthAsset", 100, 0, 0, 10, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip = makeClip(Track::Kind::audio, 0, c.duration);
        clip.trimStartFrame = c.trim;
        clip.speed = c.speed;
        // No peaks or a zero-length asset gives no slice, since there is nothing to scale by. A
        // trim past the end gives an empty slice, 100 to 100, so a caller must also expect lo
        // equal to hi.
        const auto got = waveformSlice(c.peaks, c.asset, clip);
        ASSERT_EQ(got.has_value(), c.range.has_value());
        if (got) EXPECT_EQ(std::pair(got->lo, got->hi), *c.range);
    }
}

// Both points are relative to the lane where the drag began, and laneTop moves them into the
// coordinates of all lanes: y 5 and 30 become 46 and 71, a height of 25. Clamping comes after that
// shift: -200 + 20 is not needed, y -200 + 41 = -159 becomes 0.
TEST(TimelineMarquee, RectangleStaysInTheLanes) {
    struct Case {
        const char* name;
        QPointF s, c;
        double laneTop;
        QRectF rect;
    } cases[] = {
        {"plain", {10, 5}, {50, 30}, 41, {10, 46, 40, 25}},
        {"leftOfZero", {30, 5}, {-40, 5}, 0, {0, 5, 30, 1}},
        {"aboveTheFirstLane", {10, 10}, {20, -200}, 41, {10, 0, 10, 51}},
        {"belowTheLast", {10, 10}, {20, 500}, 41, {10, 51, 10, 64}},
        {"topLeftOfTheFirstLane", {0, 0}, {0, 0}, 0, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 115 is the total lane height, so a rectangle pulled down from y 51 ends there with a
        // height of 64. Width and height never drop below 1 in these cases, even for a drag that
        // has not moved.
        EXPECT_EQ(marqueeRect(c.s, c.c, c.laneTop, 115), c.rect);
    }
}

TEST(TimelineMarquee, HitsSkipLockedLanesAndKeepHiddenOnes) {
    // V2 (hidden) [0,41), V1 (locked) [41,82), A1 [82,115)
    Timeline tl = makeTimeline({{"V2", {{0, 10}, {40, 60}}, false, true}, {"V1", {{0, 30}}, true}, {"A1", {{5, 25}, {25, 26}}}});
    // From A1 (top 82) up across both lanes above, frames 5 to 30 at ppf 2.
    const QSet<QUuid> hits = marqueeHits(tl, {10, 10}, {60, -80}, 82, 2);
    // The clip from 40 to 60 on the hidden lane lies outside frames 5 to 30, and the one on V1
    // lies inside but its lane is locked.
    EXPECT_EQ(hits, (QSet<QUuid>{idAt(tl, 0, 0), idAt(tl, 2, 0), idAt(tl, 2, 1)}));
    // Narrower than a frame still spans one: x 50.2 ... 50.6 at ppf 2 is frame 25.
    EXPECT_EQ(marqueeHits(tl, {50.2, 1}, {50.6, 2}, 82, 2), (QSet<QUuid>{idAt(tl, 2, 1)}));
    EXPECT_TRUE(marqueeHits(tl, {500, 1}, {600, 2}, 82, 2).isEmpty());
}

// A clip that ends at the marker's frame shifts by -6 and one that starts there by 6, which opens
// a gap of 12. A clip across the frame stays, since neither direction would fit it.
TEST(TimelineLanes, PartingAroundTheInsertMarker) {
    Clip before = makeClip(Track::Kind::video, 0, 100);
    Clip after = makeClip(Track::Kind::video, 100, 50);
    Clip straddling = makeClip(Track::Kind::video, 90, 20);
    Clip dragged = makeClip(Track::Kind::video, 100, 20);
    // The dragged clip starts at the marker's frame too and would move by 6; its id in the marker
    // exempts it.
    const EditorViewModel::InsertIndicator marker{1, 100, dragged.id};
    struct Case {
        const char* name;
        const Clip* clip;
        int lane;
        std::optional<EditorViewModel::InsertIndicator> marker;
        double offset;
    } cases[] = {
        {"endsAtTheFrame", &before, 1, marker, -6},
        {"startsAtTheFrame", &after, 1, marker, 6},
        {"straddles", &straddling, 1, marker, 0},
        {"theDraggedClip", &dragged, 1, marker, 0},
        {"otherLane", &after, 0, marker, 0},
        {"noMarker", &after, 1, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(partingOffset(*c.clip, c.lane, c.marker), c.offset);
    }
}

// The lane under the drop is kept if it suits the kind. Otherwise sound goes to the first audio
// lane and pictures to the last video lane, the two that meet in the middle of this stack. A text
// lane does not suit a picture, and without a kind nothing is rerouted.
TEST(TimelineDrops, Routing) {
    using K = MediaAsset::Kind;
    const Timeline tl = makeTimeline({{"T1", {}}, {"V2", {}}, {"V1", {}}, {"A1", {}}, {"A2", {}}});
    struct Case {
        const char* name;
        std::optional<K> kind;
        int fallback, lane;
    } cases[] = {
        {"soundOnAnAudioLaneStays", K::audio, 4, 4},
        {"soundOnVideoGoesToTheFirstAudioLane", K::audio, 1, 3},
        {"pictureOnVideoStays", K::video, 1, 1},
        {"pictureOnAudioGoesToTheLastVideoLane", K::image, 4, 2},
        {"pictureOnTextLane", K::video, 0, 2},
        {"noKindStays", std::nullopt, 0, 0},
        {"staleFallback", K::video, 9, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routedTrackIndex(tl, c.kind, c.fallback), c.lane);
    }
    const Timeline videoOnly = makeTimeline({{"V1", {}}});
    // The result can therefore be a lane of the wrong kind; a caller cannot take a match for
    // granted.
    EXPECT_EQ(routedTrackIndex(videoOnly, K::audio, 0), 0) << "no audio lane: the receiving lane";
}

// Ripple needs both a cut within 3 frames and no room: 102 is near the cut at 100 but the clip
// from 100 to 200 is in the way, while at 200 the lane is free until 400 and 60 frames fit.
TEST(TimelineDrops, AssetRippleTest) {
    const Timeline tl = makeTimeline({{"V1", {{0, 100}, {100, 200}, {400, 500}}}, {"A1", {{0, 100}}}});
    struct Case {
        const char* name;
        int lane;
        int64_t frame, duration;
        bool audio, ripples;
    } cases[] = {
        {"nearACutAndInTheWay", 0, 102, 60, false, true},
        {"nearACutWithRoom", 0, 200, 60, false, false},
        {"farFromCuts", 0, 150, 60, false, false},
        {"sound", 0, 102, 60, true, false},
        {"audioLane", 1, 102, 60, false, false},
        {"missingLane", 7, 102, 60, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assetDropRipples(tl, c.lane, c.frame, c.duration, c.audio, 3), c.ripples);
    }
}

// The lane under the drop is asked first, so at frame 60 the audio clip wins over the V1 clip that
// also covers it. Then the video lanes are searched from the top down: at 20 V2 is empty and V1
// answers.
TEST(TimelineDrops, EffectTarget) {
    const Timeline tl = makeTimeline({{"V2", {{0, 10}}}, {"V1", {{0, 100}}}, {"A1", {{50, 80}}}, {"T1", {{0, 200}}}});
    EXPECT_EQ(effectDropTarget(tl, 2, 60), idAt(tl, 2, 0)) << "the audio clip under the drop";
    EXPECT_EQ(effectDropTarget(tl, 2, 20), idAt(tl, 1, 0)) << "empty space: the topmost video clip there";
    EXPECT_EQ(effectDropTarget(tl, 3, 150), idAt(tl, 3, 0));
    // The V1 clip ends at 100 and no longer covers it; the T1 clip does, but text lanes are not
    // part of the wider search.
    EXPECT_EQ(effectDropTarget(tl, 2, 100), std::nullopt) << "only video lanes are searched beyond the own lane";
    EXPECT_EQ(effectDropTarget(tl, 9, 5), idAt(tl, 0, 0)) << "a stale lane searches video lanes";
}

TEST(TimelineMenu, TargetsAndUngroup) {
    Timeline tl = makeTimeline({{"V1", {{0, 10}, {10, 20}, {20, 30}}}});
    const QUuid a = idAt(tl, 0, 0), b = idAt(tl, 0, 1), c = idAt(tl, 0, 2);
    // Only b carries a group id in the timeline. anyGrouped reads that id, while clipMenuTargets
    // goes by the groupOf callback, so c can be in b's group for one and ungrouped for the other.
    tl.tracks.mut(0).clips.mut(1).groupID = QUuid::createUuid();
    const auto groupOf = [&](const QUuid& id) { return id == b ? QSet<QUuid>{b, c} : QSet<QUuid>{id}; };
    EXPECT_EQ(clipMenuTargets({a, c}, a, groupOf), (QSet<QUuid>{a, c})) << "inside the selection";
    EXPECT_EQ(clipMenuTargets({a}, b, groupOf), (QSet<QUuid>{b, c})) << "outside: the clicked clip's group";
    EXPECT_TRUE(anyGrouped(tl, {a, b}));
    EXPECT_FALSE(anyGrouped(tl, {a, c}));
    EXPECT_FALSE(anyGrouped(Timeline{}, {a}));
    // ASSERT, because the next lines index the palette and must not run on a shorter one.
    ASSERT_EQ(clipLabelPalette().size(), 8u);
    EXPECT_STREQ(clipLabelPalette()[4].name, "Teal");
    // The hex value has no leading #, and it is this bare form that ends up in a clip's
    // labelColor.
    EXPECT_STREQ(clipLabelPalette()[4].hex, "12A594");
}

TEST(TimelineClipDrawing, SpeedBadge) {
    struct Case {
        double speed;
        const char* text;
    } cases[] = {{1, ""}, {2, "2×"}, {0.5, "0.5×"}, {1.25, "1.25×"}, {0.25, "0.25×"}};
    // Normal speed gives an empty text, and decimals appear only as far as needed. The × is not
    // ASCII, so the expected text is decoded as UTF-8.
    for (const auto& c : cases) EXPECT_EQ(speedBadge(c.speed), QString::fromUtf8(c.text)) << c.speed;
}
