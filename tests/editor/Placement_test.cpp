// Snapping, start resolution, the lane finders and lane compaction.

#include <gtest/gtest.h>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

// The threshold is 10 screen pixels expressed in frames, rounded and kept within 3 to 100. Zoom
// 0.8 gives 12.5, which becomes 13; zoom 40 gives 0.25, raised to 3; zoom 0.02 gives 500, cut to
// 100.
TEST(EditorPlacement, SnapThresholdFollowsZoom) {
    const std::vector<std::pair<double, int64_t>> cases{
        {4.0, 3}, {1.0, 10}, {0.5, 20}, {0.1, 100}, {0.05, 100}, {0.02, 100}, {40.0, 3}, {2.5, 4}, {0.8, 13}};
    for (const auto& [zoom, threshold] : cases) {
        Rig rig;
        rig->setPixelsPerFrame(zoom);
        EXPECT_EQ(rig->snapThreshold(), threshold) << zoom;
    }
}

// One call to resolvedStart with its surroundings. An empty expected value means that no place was
// found, and excludeFirst leaves the lane's first clip out of the search, as when that clip is the
// one being moved.
struct ResolveCase {
    const char* name;
    Spans lane;
    bool snap;
    double zoom;  // 1.0 gives a threshold of 10, 4.0 of 3
    int64_t playhead;
    int64_t proposed;
    int64_t duration;
    std::optional<int64_t> expected;
    bool excludeFirst = false;
};
// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

class EditorResolvedStart : public ::testing::TestWithParam<ResolveCase> {};

// The work has two stages. Snapping may move the proposal so that the clip's start or end meets an
// edge, the playhead or frame 0. After that, a collision sends it to the nearer free side of the
// blocker, or yields nothing if both sides are taken.
TEST_P(EditorResolvedStart, SnapsThenEscapesCollisions) {
    const ResolveCase& c = GetParam();
    Rig rig;
    rig.load(makeTimeline({{"V1", c.lane}}));
    rig->setSnapEnabled(c.snap);
    rig->setPixelsPerFrame(c.zoom);
    rig->setPlayheadFrame(c.playhead);
    std::optional<QUuid> excluding;
    if (c.excludeFirst) excluding = rig.clipAt(0, 0).id;
    EXPECT_EQ(rig->resolvedStart(0, excluding, c.proposed, c.duration), c.expected);
}

// Ties go to frame 0, then clip edges, then the playhead: with [100, 110), playhead 130 and length
// 10, proposal 115 is 5 from both 110 and 120, and 110 wins. In onlyFirstBlockerOffersEscapes,
// [190, 240) hits both clips. The blocker is the earlier one in time, not in the list, so the
// choices are 50 and 200. 200 runs into [210, 300), leaving 50, even though 300 would be closer.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorResolvedStart,
    ::testing::Values(
        ResolveCase{"snapsToZero", {}, true, 1.0, 200, 5, 30, 0},
        ResolveCase{"startMeetsPlayhead", {}, true, 1.0, 200, 197, 30, 200},
        ResolveCase{"endMeetsPlayhead", {}, true, 1.0, 200, 168, 30, 170},
        ResolveCase{"nothingWithinThreshold", {}, true, 1.0, 200, 60, 30, 60},
        ResolveCase{"zeroWinsTieWithClipCandidate", {{20, 30}}, true, 1.0, 1000, 5, 10, 0},
        ResolveCase{"clipEndWinsTieWithItsStartMinusD", {{50, 60}}, true, 1.0, 1000, 50, 10, 60},
        ResolveCase{"clipCandidateWinsTieWithPlayhead", {{100, 110}}, true, 1.0, 130, 115, 10, 110},
        ResolveCase{"negativeProposalIsZero", {}, false, 1.0, 0, -20, 10, 0},
        ResolveCase{"startMinusDBelowZeroNeverChosen", {{5, 50}}, true, 4.0, 1000, 0, 10, 50},
        ResolveCase{"snapOffUsesProposal", {}, false, 1.0, 200, 197, 30, 197},
        ResolveCase{"escapeBeforeNearer", {{100, 200}}, false, 1.0, 0, 120, 50, 50},
        ResolveCase{"escapeAfterNearer", {{100, 200}}, false, 1.0, 0, 160, 50, 200},
        ResolveCase{"beforeBlockedTakesAfter", {{40, 90}, {100, 200}}, false, 1.0, 0, 120, 50, 200},
        ResolveCase{"bothBlockedIsAbsent", {{40, 90}, {100, 200}, {200, 230}}, false, 1.0, 0, 120, 50, std::nullopt},
        ResolveCase{"onlyFirstBlockerOffersEscapes", {{210, 300}, {100, 200}}, false, 1.0, 0, 190, 50, 50},
        ResolveCase{"touchingEndsDoNotCollide", {{100, 200}}, false, 1.0, 0, 200, 50, 200},
        ResolveCase{"excludedClipIsIgnored", {{100, 200}}, false, 1.0, 0, 120, 50, 120, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Locks, hidden state and lane kind play no part in finding a start, so a caller that changes the
// lane has to check them itself.
TEST(EditorPlacement, ResolvedStartIgnoresLaneFlagsButNotRange) {
    Rig rig;
    rig.load(makeTimeline({{"A1", {{100, 200}}, true, true}}));
    rig->setSnapEnabled(false);
    EXPECT_EQ(rig->resolvedStart(0, std::nullopt, 120, 50), 50);  // locked, hidden audio lane
    // The timeline has a single lane, so index 1 is the first one out of range and gives no start.
    EXPECT_EQ(rig->resolvedStart(1, std::nullopt, 120, 50), std::nullopt);
    EXPECT_EQ(rig->resolvedStart(-1, std::nullopt, 120, 50), std::nullopt);
}

TEST(EditorPlacement, PlaceClipMovesWithinItsLaneAndRefusesLockedLanes) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 50}, {100, 200}}}, {"V2", {{0, 10}}, true}}));
    rig->setSnapEnabled(false);
    const QUuid first = rig.clipAt(0, 0).id;
    // The clip is 50 frames long, so its choices are 50, which is 70 frames from the proposal, and
    // 200, which is 80 away.
    EXPECT_TRUE(rig->placeClip(first, 120));  // collides with [100, 200): lands before it
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{50, 100}, {100, 200}}));
    EXPECT_EQ(rig.clipAt(0, 0).id, first);  // keeps its place in the list
    EXPECT_FALSE(rig->placeClip(rig.clipAt(1, 0).id, 300));
    EXPECT_FALSE(rig->placeClip(QUuid::createUuid(), 0));
}

// Shared by the video and overlay suites; the overlay test doesn't read the preferred index.
// Comparing lanesAfter shows whether the search had to add a lane, which would also shift the
// indices of the lanes below it.
struct LaneFindCase {
    const char* name;
    std::vector<LaneLayout> lanes;
    int preferred;
    int64_t start;
    int64_t duration;
    int expected;
    QStringList lanesAfter;
};
void PrintTo(const LaneFindCase& c, std::ostream* os) { *os << c.name; }

class EditorFreeVideoLane : public ::testing::TestWithParam<LaneFindCase> {};

// The finder can change the timeline: when no lane suits, it inserts one and returns that lane's
// index.
TEST_P(EditorFreeVideoLane, ChoosesOrCreates) {
    const LaneFindCase& c = GetParam();
    Rig rig;
    rig.load(makeTimeline(c.lanes));
    EXPECT_EQ(rig->freeVideoTrackIndex(c.preferred, c.start, c.duration), c.expected);
    EXPECT_EQ(laneNames(rig->timeline()), c.lanesAfter);
}

// A usable preferred lane wins; otherwise the search runs from the bottom video lane up, skipping
// locked, hidden and busy ones. If none is left, a lane goes on top at index 0. A length of 0 or
// less is taken as one frame, so a start of 19 still hits [10, 20), whereas a start of 10 after
// [0, 10) only touches.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorFreeVideoLane,
    ::testing::Values(
        LaneFindCase{"preferredFree", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, 0, 0, 10, 0, {"V2", "V1", "A1"}},
        LaneFindCase{"noPreferenceScansFromBottom", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, -1, 0, 10, 1, {"V2", "V1", "A1"}},
        LaneFindCase{"preferenceBeyondLanes", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, 7, 0, 10, 1, {"V2", "V1", "A1"}},
        LaneFindCase{"preferredAudioLaneIgnored", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, 2, 0, 10, 1, {"V2", "V1", "A1"}},
        LaneFindCase{"preferredBusy", {{"V2", {}}, {"V1", {{0, 100}}}, {"A1", {}}}, 1, 50, 10, 0, {"V2", "V1", "A1"}},
        LaneFindCase{"lockedAndHiddenSkipped", {{"V3", {}}, {"V2", {}, true}, {"V1", {}, false, true}}, 1, 0, 10, 0, {"V3", "V2", "V1"}},
        LaneFindCase{"allBusyInsertsTopLane", {{"V2", {{0, 100}}}, {"V1", {{0, 100}}}, {"A1", {}}, {"A2", {}}}, -1, 10, 10, 0, {"V3", "V2", "V1", "A1", "A2"}},
        LaneFindCase{"zeroDurationCountsAsOneFrame", {{"V2", {}}, {"V1", {{10, 20}}}}, 1, 19, 0, 0, {"V2", "V1"}},
        LaneFindCase{"negativeDurationCountsAsOneFrame", {{"V2", {}}, {"V1", {{10, 20}}}}, 1, 19, -5, 0, {"V2", "V1"}},
        LaneFindCase{"touchingClipLeavesLaneFree", {{"V1", {{0, 10}}}}, 0, 10, 10, 0, {"V1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorPlacement, FreeVideoLaneWithoutPreferenceMatchesNoLaneIndex) {
    // Tools pass an absent preferred lane; it behaves like an index of no lane.
    const std::vector<LaneLayout> lanes{{"V2", {}}, {"V1", {{0, 100}}}, {"A1", {}}};
    // At 0 the bottom lane is busy, so the search goes up to V2; at 150 it is free and would be
    // chosen.
    for (int64_t start : {0, 150}) {
        // Each form of the call gets its own editor, as a call may add a lane and so affect the
        // next.
        Rig a, b;
        a.load(makeTimeline(lanes));
        b.load(makeTimeline(lanes));
        EXPECT_EQ(a->freeVideoTrackIndex(std::nullopt, start, 20), b->freeVideoTrackIndex(-1, start, 20)) << start;
        // Index 0 is a real preference and must not be mistaken for an absent one. At 150 this
        // shows, because without a preference the answer would be 1.
        EXPECT_EQ(a->freeVideoTrackIndex(std::optional<int>(0), start, 20), 0) << start;
    }
}

class EditorOverlayLane : public ::testing::TestWithParam<LaneFindCase> {};

// The result must lie above the topmost video lane that has a clip in the given range, so that an
// overlay isn't covered by footage.
TEST_P(EditorOverlayLane, ChoosesLaneAboveFootage) {
    const LaneFindCase& c = GetParam();
    Rig rig;
    rig.load(makeTimeline(c.lanes));
    EXPECT_EQ(rig->overlayVideoTrackIndex(c.start, c.duration), c.expected);
    EXPECT_EQ(laneNames(rig->timeline()), c.lanesAfter);
}

// Locked or hidden lanes can't take the overlay, but clips on a locked lane still count as
// footage. In busyOverlayLaneIsSkipped the range is [10, 30), and V2's clip at [25, 40) overlaps
// it, so V3 is needed. With no footage in the range, the bottom video lane is used.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorOverlayLane,
    ::testing::Values(
        LaneFindCase{"aboveFootage", {{"T1", {}}, {"V2", {}}, {"V1", {{0, 100}}}, {"A1", {}}}, 0, 10, 20, 1, {"T1", "V2", "V1", "A1"}},
        LaneFindCase{"lockedLaneAboveInsertsTop", {{"T1", {}}, {"V2", {}, true}, {"V1", {{0, 100}}}, {"A1", {}}}, 0, 10, 20, 0, {"V3", "T1", "V2", "V1", "A1"}},
        LaneFindCase{"hiddenLaneAboveInsertsTop", {{"T1", {}}, {"V2", {}, false, true}, {"V1", {{0, 100}}}}, 0, 10, 20, 0, {"V3", "T1", "V2", "V1"}},
        LaneFindCase{"noFootageTakesBottomVideoLane", {{"V2", {}}, {"V1", {}}, {"A1", {}}}, 0, 10, 20, 1, {"V2", "V1", "A1"}},
        LaneFindCase{"footageOnTopLaneInsertsTop", {{"V2", {{0, 50}}}, {"V1", {}}}, 0, 10, 20, 0, {"V3", "V2", "V1"}},
        LaneFindCase{"lockedFootageStillCounts", {{"V2", {}}, {"V1", {{0, 50}}, true}}, 0, 10, 20, 0, {"V2", "V1"}},
        LaneFindCase{"busyOverlayLaneIsSkipped", {{"V3", {}}, {"V2", {{0, 5}, {25, 40}}}, {"V1", {{0, 100}}}}, 0, 10, 20, 0, {"V3", "V2", "V1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorPlacement, FreeTextLaneFindsOrCreatesTextLanes) {
    Rig rig;
    // A new editor has no text lane, so the first request adds T1 at the top.
    EXPECT_EQ(rig->freeTextTrackIndex(0, 10), 0);
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"T1", "V2", "V1", "A1", "A2"}));
    rig->mutateTimeline([](Timeline& tl) { tl.tracks.mut(0).clips.push_back(makeClip(Track::Kind::text, 0, 10)); });
    EXPECT_EQ(rig->freeTextTrackIndex(10, 5), 0);  // touching, so still free
    // The range becomes [5, 6), inside the clip at [0, 10), so T2 is added at index 0 and T1 moves
    // to index 1.
    EXPECT_EQ(rig->freeTextTrackIndex(5, 0), 0);   // counts as one frame: busy
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"T2", "T1", "V2", "V1", "A1", "A2"}));
    // Bottom-most free text lane wins.
    EXPECT_EQ(rig->freeTextTrackIndex(20, 5), 1);
}

struct CompactCase {
    const char* name;
    std::vector<LaneLayout> lanes;
    QStringList after;
};

// Two steps in a fixed order: first empty video lanes are taken off the top while more than two
// video lanes exist, then empty text lanes are removed wherever they are. With an empty T1 on top,
// the first step stops at once, and V3 stays although it is empty and ends up on top. Swapping the
// steps would remove it. A lock doesn't protect an empty lane.
TEST(EditorPlacement, CompactOverlayTracks) {
    const std::vector<CompactCase> cases{
        {"keepsTwoVideoLanes", {{"V3", {}}, {"V2", {}}, {"V1", {{0, 10}}}, {"A1", {}}}, {"V2", "V1", "A1"}},
        {"textLaneOnTopStopsFirstStep", {{"T1", {}}, {"V3", {}}, {"V2", {}}, {"V1", {}}}, {"V3", "V2", "V1"}},
        {"emptyLockedTopVideoLaneGoes", {{"V3", {}, true}, {"V2", {{0, 5}}}, {"V1", {}}}, {"V2", "V1"}},
        {"topLaneWithClipStays", {{"V3", {{0, 5}}}, {"V2", {}}, {"V1", {}}}, {"V3", "V2", "V1"}},
        {"emptyTextLanesGoAnywhere", {{"V2", {}}, {"T2", {}, true, true}, {"V1", {}}, {"T1", {{0, 5}}}, {"A1", {}}}, {"V2", "V1", "T1", "A1"}},
        {"lowerEmptyVideoLanesStay", {{"V4", {{0, 5}}}, {"V3", {}}, {"V2", {}}, {"V1", {}}}, {"V4", "V3", "V2", "V1"}},
    };
    for (const CompactCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline(c.lanes));
        rig->compactOverlayTracks();
        EXPECT_EQ(laneNames(rig->timeline()), c.after);
    }
}

// Unlike the video finder, this one searches from the top down, accepts hidden lanes and adds its
// new lane at the bottom, so existing indices stay valid.
TEST(EditorFreeAudioLane, PreferredThenFirstFreeUnlockedThenANewBottomLane) {
    // A1 busy over 0-100, A2 locked, A3 hidden and busy over 200-300.
    struct Case {
        const char* name;
        int preferred;
        int64_t start, duration;
        int lane;
        QStringList lanesAfter;
    };
    const QStringList base{"V1", "A1", "A2", "A3"};
    // For [50, 80), A1 is busy and A2 is locked, so A3 at index 3 is used. For [50, 250), A1 and
    // A3 are both hit, so A4 is added at index 4. A length of 0 at 299 counts as [299, 300), which
    // hits A3 and falls back to A1.
    const std::vector<Case> cases{
        {"preferredBusyTakesTheNextFree", 1, 50, 30, 3, base},
        {"preferredFree", 1, 100, 30, 1, base},
        {"lockedPreferredSkipped", 2, 150, 30, 1, base},
        {"videoPreferred", 0, 0, 30, 3, base},
        {"noPreference", -1, 0, 30, 3, base},
        {"hiddenLaneTakesSound", 3, 100, 50, 3, base},
        {"noneFreeAddsABottomLane", 1, 50, 200, 4, {"V1", "A1", "A2", "A3", "A4"}},
        {"zeroLengthCountsAsOneFrame", 3, 299, 0, 1, base},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline({{"V1", {{0, 100}}}, {"A1", {{0, 100}}}, {"A2", {}, true}, {"A3", {{200, 300}}, false, true}}));
        EXPECT_EQ(rig->freeAudioTrackIndex(c.preferred, c.start, c.duration), c.lane);
        EXPECT_EQ(laneNames(rig->timeline()), c.lanesAfter);
    }
}
