// Moving clips in time and between lanes, ripple insert and move, removal.

#include <gtest/gtest.h>

#include <set>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {
// Looks ids up by lane and list index while the indices still hold. A test should gather them
// before it edits, because an edit can reorder a lane's list or drop a whole lane, while the ids
// stay with their clips.
QList<QUuid> idsAt(Rig& rig, const std::vector<std::pair<size_t, size_t>>& places) {
    QList<QUuid> ids;
    for (const auto& [lane, index] : places) ids << rig.clipAt(lane, index).id;
    return ids;
}
}  // namespace

TEST(EditorMoves, MoveClipsShiftsUnlockedClipsAndFloorsAtZero) {
    Rig rig;
    // The third field of a lane layout is the locked flag, so V2's clip is passed to the move but
    // must stay put.
    rig.load(makeTimeline({{"V1", {{30, 60}, {100, 150}}}, {"V2", {{200, 210}}, true}}));
    const QList<QUuid> all = idsAt(rig, {{0, 0}, {0, 1}, {1, 0}});
    EXPECT_EQ(rig->moveClips(all, 0), 0);
    EXPECT_EQ(rig->moveClips({}, 10), 0);
    // The floor applies to each clip by itself, so spacing isn't kept: 30 - 50 gives -20, which
    // becomes 0, while 100 - 50 gives 50. The gap between the two shrinks from 40 frames to 20.
    // Compare moveSelectedClips, which limits the shift of the whole block instead.
    EXPECT_EQ(rig->moveClips(all + QList<QUuid>{all[0]}, -50), 2);  // listed twice counts once; locked not counted
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{0, 30}, {50, 100}}));
    EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{200, 210}}));
    // The return value counts the unlocked clips that were addressed, not those whose start
    // changed.
    EXPECT_EQ(rig->moveClips({all[0]}, -10), 1);  // already at 0: still counted
    EXPECT_EQ(rig.clipAt(0, 0).startFrame, 0);
}

// A, B, C and D are the clips of V1 in time order: [0, 100), [100, 150), [150, 250) and [250,
// 300). With ripple, each survivor moves left by the total length removed before it. Removing A
// and C shifts B by 100 to [0, 50) and D by 200 to [50, 100).
struct RemoveCase {
    const char* name;
    std::vector<size_t> removed;  // indices into A, B, C, D
    bool ripple;
    Spans remaining;
};

TEST(EditorMoves, RemoveClipsWithAndWithoutRipple) {
    const std::vector<RemoveCase> cases{
        {"rippleAandC", {0, 2}, true, {{0, 50}, {50, 100}}},
        {"rippleA", {0}, true, {{0, 50}, {50, 150}, {150, 200}}},
        {"rippleD", {3}, true, {{0, 100}, {100, 150}, {150, 250}}},
        {"noRippleKeepsGaps", {0, 2}, false, {{100, 150}, {250, 300}}},
    };
    for (const RemoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Listed out of time order: ripple must use starts, not list positions.
        rig.load(makeTimeline({{"V2", {}}, {"V1", {{150, 250}, {0, 100}, {250, 300}, {100, 150}}}, {"A1", {{0, 500}}}}));
        // Translates the letters of a case into list indices: A sits at index 1 of the lane, B at
        // 3, C at 0 and D at 2. It must be kept in step with the V1 layout loaded above.
        const std::vector<size_t> order{1, 3, 0, 2};  // A, B, C, D by list index
        QList<QUuid> ids;
        for (size_t r : c.removed) ids << rig.clipAt(1, order[r]).id;
        EXPECT_EQ(rig->removeClips(ids, c.ripple), static_cast<int>(c.removed.size()));
        // Sorting a copy keeps the check about positions in time, since the lane's own list is
        // deliberately out of order.
        Spans got = spansOf(rig.lane(1));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.remaining);
        EXPECT_EQ(spansOf(rig.lane(2)), (Spans{{0, 500}}));  // other lanes never move
    }
}

// Removal and deselection follow different rules. Every id in the request leaves the selection,
// even when its clip is locked or doesn't exist, but only clips really removed are counted. An id
// that was selected but not requested stays selected.
TEST(EditorMoves, RemoveClipsLeavesLockedLanesButDeselects) {
    Rig rig;
    rig.load(makeTimeline({{"V2", {{0, 10}}, true}, {"V1", {{0, 10}}}}));
    const QUuid locked = rig.clipAt(0, 0).id;
    const QUuid free = rig.clipAt(1, 0).id;
    const QUuid ghost = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    rig->setSelectedClipIDs({locked, free, ghost, other});
    EXPECT_EQ(rig->removeClips({locked, free, ghost}, false), 1);
    EXPECT_EQ(rig.lane(0).clips.size(), 1u);
    EXPECT_TRUE(rig.lane(1).clips.empty());
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{other}));
    EXPECT_EQ(rig->removeClips({}, true), 0);
}

// Removal ends with lane compaction. An emptied text lane goes at once, while the empty V2 and V1
// stay because two video lanes are always kept. V3 can go only after its own clip is removed, as
// it is then an empty top lane with two more video lanes below it.
TEST(EditorMoves, RemovingLastClipCompactsOverlayAndTextLanes) {
    Rig rig;
    rig.load(makeTimeline({{"V3", {{0, 10}}}, {"T1", {{0, 10}}}, {"V2", {}}, {"V1", {}}}));
    rig->removeClips({rig.clipAt(1, 0).id}, false);
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V3", "V2", "V1"}));
    rig->removeClips({rig.clipAt(0, 0).id}, false);
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V2", "V1"}));
}

TEST(EditorMoves, MoveClipToNewTopTrack) {
    Rig rig;
    // The lanes cover one text clip to lift, one audio clip to lift and one locked clip to refuse.
    // Lane indices shift with each new top lane, so later lookups use the layout left by the step
    // before.
    rig.load(makeTimeline({{"T1", {{0, 10}}}, {"V2", {}}, {"V1", {}}, {"A1", {{5, 25}}}, {"A2", {{0, 5}}, true}}));
    const QUuid text = rig.clipAt(0, 0).id;
    // The negative frame is floored, so the clip starts at 0.
    ASSERT_TRUE(rig->moveClipToNewTopTrack(text, -40));
    // T2 was made on top; the emptied T1 disappeared.
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"T2", "V2", "V1", "A1", "A2"}));
    EXPECT_EQ(rig.clipAt(0, 0).id, text);
    EXPECT_EQ(rig.clipAt(0, 0).startFrame, 0);
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{text}));

    // A1 is still at index 3, because one lane was added above it and one was removed.
    const QUuid audio = rig.clipAt(3, 0).id;
    ASSERT_TRUE(rig->moveClipToNewTopTrack(audio, 77));
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V3", "T2", "V2", "V1", "A1", "A2"}));
    // The new lane for an audio clip is a video lane, yet the clip keeps its audio kind. Code that
    // reads lanes can't assume that a clip's kind equals that of its lane.
    EXPECT_EQ(rig.lane(0).kind, Track::Kind::video);
    EXPECT_EQ(rig.clipAt(0, 0).kind, Track::Kind::audio);  // lifted as it is
    EXPECT_EQ(rig.clipAt(0, 0).startFrame, 77);
    EXPECT_TRUE(rig.lane(4).clips.empty());  // A1 stays, even when empty

    EXPECT_FALSE(rig->moveClipToNewTopTrack(rig.clipAt(5, 0).id, 0));  // locked
    EXPECT_FALSE(rig->moveClipToNewTopTrack(QUuid::createUuid(), 0));
}

// The clip being moved is the first in V1's list and is 50 frames long. The target is a lane
// index: 0 is V2, 1 is V1, 2 is the locked V0 and 3 is A1, so 4 is the first index out of range.
struct MoveClipCase {
    const char* name;
    int target;
    int64_t proposed;
    bool ok;
    Spans v2After;
    Spans v1After;
};

TEST(EditorMoves, MoveClipBetweenLanes) {
    const Spans v2{{50, 100}, {100, 200}};
    const Spans v1{{500, 550}, {0, 10}};
    // A proposal that collides goes to the nearer free side of the blocking clip. At 10 the clip
    // would hit [50, 100), and start 0 is nearer than 100. At 120 it hits [100, 200); the place
    // before, [50, 100), is taken, so it lands at 200. At 165 the far side is nearer anyway, 35
    // frames away against 115.
    const std::vector<MoveClipCase> cases{
        {"escapeBeforeNearer", 0, 10, true, {{50, 100}, {100, 200}, {0, 50}}, {{0, 10}}},
        {"beforeTakenGoesAfter", 0, 120, true, {{50, 100}, {100, 200}, {200, 250}}, {{0, 10}}},
        {"afterNearer", 0, 165, true, {{50, 100}, {100, 200}, {200, 250}}, {{0, 10}}},
        {"ownLaneGoesToEndOfList", 1, 300, true, v2, {{0, 10}, {300, 350}}},
        {"outOfRange", 4, 0, false, v2, v1},
        {"negativeIndex", -1, 0, false, v2, v1},
        {"lockedTarget", 2, 0, false, v2, v1},
        {"wrongKind", 3, 0, false, v2, v1},
    };
    for (const MoveClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline({{"V2", v2}, {"V1", v1}, {"V0", {}, true}, {"A1", {}}}));
        // With snapping on, a nearby edge could change the proposed frame before the collision
        // rule sees it.
        rig->setSnapEnabled(false);
        const QUuid moving = rig.clipAt(1, 0).id;
        EXPECT_EQ(rig->moveClip(moving, c.target, c.proposed), c.ok);
        EXPECT_EQ(spansOf(rig.lane(0)), c.v2After);
        // The spans are compared unsorted on purpose: a moved clip is appended to the end of the
        // target lane's list, even when the target is its own lane.
        EXPECT_EQ(spansOf(rig.lane(1)), c.v1After);
        if (c.ok) EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{moving}));
    }
}

TEST(EditorMoves, MoveClipAcceptsHiddenLaneAndRefusesLockedSource) {
    Rig rig;
    // The fourth layout field is the hidden flag. Hiding doesn't stop a lane from taking clips,
    // but locking stops clips from leaving it.
    rig.load(makeTimeline({{"T2", {}, false, true}, {"T1", {{0, 10}}}, {"V1", {{0, 10}}, true}, {"V2", {}}}));
    const QUuid text = rig.clipAt(1, 0).id;
    EXPECT_FALSE(rig->moveClip(text, 3, 0));        // text clip onto a video lane
    EXPECT_TRUE(rig->moveClip(text, 0, 40));        // hidden lane of the right kind
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"T2", "V1", "V2"}));  // emptied T1 compacted away
    // With T1 gone, index 1 now means V1 and index 2 means V2, so the target is a valid video lane
    // and only the source's lock can cause the refusal.
    EXPECT_FALSE(rig->moveClip(rig.clipAt(1, 0).id, 2, 50));  // source lane locked
}

// A negative trackDelta moves the block towards the top lane, a positive one towards the bottom.
struct BlockMoveCase {
    const char* name;
    int64_t delta;
    int trackDelta;
    bool ok;
    std::vector<Spans> lanesAfter;  // every lane, spans sorted
};

TEST(EditorMoves, MoveSelectedClipsAsOneBlock) {
    // V3 empty; V2: [10, 20) and [30, 40) moving, [100, 120) not; V1: [50, 60) moving; A1: [0, 30).
    const std::vector<Spans> unchanged{{}, {{10, 20}, {30, 40}, {100, 120}}, {{50, 60}}, {{0, 30}}};
    // The shift is limited by the earliest clip: -30 becomes -10 because one clip starts at 10,
    // and all three move by that. One lane down would put V1's clip on A1, so the lane shift is
    // dropped and only the time shift is applied; with no time shift left, the move is refused. A
    // shift of 85 takes [10, 20) to [95, 105), into the clip at 100. A shift of 15 lands on [30,
    // 40), which is allowed since that clip moves away too.
    const std::vector<BlockMoveCase> cases{
        {"leftStopsAtZeroKeepingSpacing", -30, 0, true, {{}, {{0, 10}, {20, 30}, {100, 120}}, {{40, 50}}, {{0, 30}}}},
        {"laneShiftUp", 5, -1, true, {{{15, 25}, {35, 45}}, {{55, 65}, {100, 120}}, {}, {{0, 30}}}},
        {"wrongKindFallsBackToTimeOnly", 20, 1, true, {{}, {{30, 40}, {50, 60}, {100, 120}}, {{70, 80}}, {{0, 30}}}},
        {"wrongKindWithoutTimeRefused", 0, 1, false, unchanged},
        {"laneBeyondTopRefused", 0, -3, false, unchanged},
        {"nothingToDo", 0, 0, false, unchanged},
        {"ontoOutsiderRefused", 85, 0, false, unchanged},
        {"ontoOwnBlockAllowed", 15, 0, true, {{}, {{25, 35}, {45, 55}, {100, 120}}, {{65, 75}}, {{0, 30}}}},
    };
    for (const BlockMoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline({{"V3", {}}, {"V2", {{10, 20}, {100, 120}, {30, 40}}}, {"V1", {{50, 60}}}, {"A1", {{0, 30}}}}));
        // Index 1 is left out: it is the clip at [100, 120), the outsider that the block may
        // collide with.
        const QSet<QUuid> ids{rig.clipAt(1, 0).id, rig.clipAt(1, 2).id, rig.clipAt(2, 0).id};
        // An unrelated id is selected so the test can show that the move works on the ids passed
        // in, and neither reads nor replaces the selection.
        const QSet<QUuid> selectionBefore{QUuid::createUuid()};
        rig->setSelectedClipIDs(selectionBefore);
        EXPECT_EQ(rig->moveSelectedClips(ids, c.delta, c.trackDelta), c.ok);
        std::vector<Spans> got;
        for (const Track& t : rig->timeline().tracks) {
            Spans s = spansOf(t);
            std::sort(s.begin(), s.end());
            got.push_back(s);
        }
        EXPECT_EQ(got, c.lanesAfter);
        EXPECT_EQ(rig->selectedClipIDs(), selectionBefore);
    }
}

TEST(EditorMoves, MoveSelectedClipsCompactsAfterLaneShift) {
    Rig rig;
    // The clip moves from V3 down to V2. Once V3 is dropped, V2 is lane 0, which is why the last
    // check looks there.
    rig.load(makeTimeline({{"V3", {{10, 20}}}, {"V2", {}}, {"V1", {}}}));
    ASSERT_TRUE(rig->moveSelectedClips({rig.clipAt(0, 0).id}, 0, 1));
    // The emptied top lane is dropped (three video lanes were there).
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V2", "V1"}));
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{10, 20}}));
}

// The snap flag sets the editor's snapping switch; the result must be the same either way for this
// operation.
struct RippleCase {
    const char* name;
    Spans lane;
    int64_t at;
    int64_t duration;
    bool snap;
    Spans after;  // sorted by start, the lane's new list order
    int64_t insertedStart;
};

TEST(EditorMoves, InsertClipRippleCutsAndPushes) {
    // Snapping to a nearby edge comes first and avoids cutting off tiny slivers: frame 98 becomes
    // 100, so [100, 200) is pushed by 30 and nothing is split. Frame 50 is far from both ends of
    // [0, 100), so the clip is cut and its second half starts at 80. Frame -30 is taken as 0, and
    // [10, 40) moves by the inserted 5 frames.
    const std::vector<RippleCase> cases{
        {"snapsToClipEdgeNoCut", {{0, 100}, {100, 200}}, 98, 30, true, {{0, 100}, {100, 130}, {130, 230}}, 100},
        {"snapsEvenWhenSnappingOff", {{0, 100}, {100, 200}}, 98, 30, false, {{0, 100}, {100, 130}, {130, 230}}, 100},
        {"emptyLaneSnapsToZero", {}, 2, 30, true, {{0, 30}}, 0},
        {"farFromEdgesCuts", {{0, 100}}, 50, 30, true, {{0, 50}, {50, 80}, {80, 130}}, 50},
        {"negativeFrameIsZero", {{10, 40}}, -30, 5, true, {{0, 5}, {15, 45}}, 0},
    };
    for (const RippleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.load(makeTimeline({{"V1", c.lane}, {"A1", {{0, 10}}}}));
        rig->setSnapEnabled(c.snap);
        const auto id = rig->insertClipRipple(QUuid::createUuid(), "New", c.duration, 0, c.at);
        ASSERT_TRUE(id.has_value());
        EXPECT_EQ(spansOf(rig.lane(0)), c.after);
        EXPECT_EQ(rig->clip(*id)->startFrame, c.insertedStart);
        EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{*id}));
        // The push stays within the target lane; clips on other lanes keep their times.
        EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{0, 10}}));
    }
}

TEST(EditorMoves, RippleInsertCutPartTakesNewIdsAndAdvancedTrim) {
    Rig rig;
    Timeline tl = makeTimeline({{"V1", {{0, 100}}}});
    Clip& c = tl.tracks.mut(0).clips.mut(0);
    // A speed other than 1 and a nonzero trim make the right half's trim show whether timeline
    // frames are converted to source frames.
    c.speed = 2;
    c.trimStartFrame = 10;
    addNestedEntries(c);
    // The copy is taken after all changes to the clip, so it can serve as the reference for both
    // halves.
    const Clip original = c;
    rig.load(tl);

    const auto id = rig->insertClipRipple(QUuid::createUuid(), "New", 30, 0, 50);
    ASSERT_TRUE(id);
    ASSERT_EQ(rig.lane(0).clips.size(), 3u);
    const Clip& left = rig.clipAt(0, 0);
    const Clip& inserted = rig.clipAt(0, 1);
    const Clip& right = rig.clipAt(0, 2);
    EXPECT_EQ(left.id, original.id);
    EXPECT_EQ(nestedIDs(left), nestedIDs(original));
    EXPECT_EQ(left.durationFrames, 50);
    EXPECT_EQ(inserted.id, *id);
    EXPECT_EQ(inserted.name, "New");
    EXPECT_EQ(inserted.kind, Track::Kind::video);
    EXPECT_EQ(right.startFrame, 80);
    EXPECT_EQ(right.durationFrames, 50);
    // The left half plays 50 timeline frames at speed 2, which uses 100 source frames, so the
    // right half starts at 10 + 100 = 110.
    EXPECT_EQ(right.trimStartFrame, 110);
    EXPECT_NE(right.id, original.id);
    // The right half is a separate clip: none of its layers, regions or
    // effects may share an id with the left half.
    const auto leftIDs = nestedIDs(left);
    const auto rightIDs = nestedIDs(right);
    ASSERT_EQ(rightIDs.size(), leftIDs.size());
    for (const QUuid& rid : rightIDs) EXPECT_EQ(std::count(leftIDs.begin(), leftIDs.end(), rid), 0);
    // Puts back the ids and the three fields that a cut has to change, then compares the whole
    // clip. Any other property lost or altered by the cut, such as the speed, makes this fail.
    Clip sameButIDs = right;
    sameButIDs.id = original.id;
    sameButIDs.texts = original.texts;
    sameButIDs.masks = original.masks;
    sameButIDs.occluders = original.occluders;
    sameButIDs.effects = original.effects;
    sameButIDs.startFrame = original.startFrame;
    sameButIDs.durationFrames = original.durationFrames;
    sameButIDs.trimStartFrame = original.trimStartFrame;
    EXPECT_EQ(sameButIDs, original);
}

TEST(EditorMoves, InsertClipRippleRefusesUnsuitableLanes) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}}, true}, {"A1", {}}, {"T1", {}}}));
    const Timeline before = rig->timeline();
    // In order: a locked video lane, an audio lane, a text lane, an index past the end and a
    // negative one.
    for (int lane : {0, 1, 2, 3, -1}) EXPECT_FALSE(rig->insertClipRipple(QUuid::createUuid(), "x", 10, lane, 0)) << lane;
    EXPECT_EQ(rig->timeline(), before);
}

TEST(EditorMoves, MoveClipRippleClosesGapThenInserts) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{100, 150}, {150, 300}}}, {"V2", {{0, 40}}}}));
    const QUuid moved = rig.clipAt(0, 0).id;
    const QUuid later = rig.clipAt(0, 1).id;
    // The target frame refers to the lane before the clip is lifted out. Closing the gap moves the
    // later clip to [100, 250), and frame 200 moves back by the same 50 to 150. Inserting there
    // cuts the later clip into [100, 150) and [200, 300).
    ASSERT_TRUE(rig->moveClipRipple(moved, 0, 200));
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{100, 150}, {150, 200}, {200, 300}}));
    EXPECT_EQ(rig.clipAt(0, 0).id, later);
    EXPECT_EQ(rig.clipAt(0, 1).id, moved);
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{moved}));

    // Onto another lane: the source gap closes, the target is pushed.
    ASSERT_TRUE(rig->moveClipRipple(moved, 1, 0));
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{100, 150}, {150, 250}}));
    EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{0, 50}, {50, 90}}));
}

TEST(EditorMoves, MoveClipRippleRefusals) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}}}, {"V2", {{0, 10}}, true}, {"A1", {{0, 10}}}, {"T1", {{0, 10}}}}));
    // A snapshot of the whole timeline shows that a refused move hasn't already closed the gap at
    // the source.
    const Timeline before = rig->timeline();
    const QUuid video = rig.clipAt(0, 0).id;
    EXPECT_FALSE(rig->moveClipRipple(video, 1, 0));                 // locked target
    EXPECT_FALSE(rig->moveClipRipple(video, 2, 0));                 // audio target
    EXPECT_FALSE(rig->moveClipRipple(video, 9, 0));                 // no such lane
    EXPECT_FALSE(rig->moveClipRipple(rig.clipAt(1, 0).id, 0, 0));   // locked source
    EXPECT_FALSE(rig->moveClipRipple(rig.clipAt(2, 0).id, 0, 0));   // audio clip
    EXPECT_FALSE(rig->moveClipRipple(QUuid::createUuid(), 0, 0));
    EXPECT_EQ(rig->timeline(), before);
}

// The steps build on one another in a single editor, so extreme values left by one call feed the
// next.
TEST(EditorMoves, ExtremeFrameValuesSaturateInsteadOfWrapping) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    Rig rig;
    rig.load(makeTimeline({{"V1", {{10, 20}, {30, 40}}}, {"A1", {{0, 50}}}}));
    const QUuid a = rig.clipAt(0, 0).id, b = rig.clipAt(0, 1).id, audio = rig.clipAt(1, 0).id;

    EXPECT_EQ(rig->moveClips({a}, kMax), 1);
    EXPECT_EQ(rig->clip(a)->startFrame, kMax);
    // The start is at the maximum here; adding the minimum gives -1, which is then floored to 0.
    EXPECT_EQ(rig->moveClips({a}, kMin), 1);
    EXPECT_EQ(rig->clip(a)->startFrame, 0);
    // A tail change of the maximum on a clip of 10 frames would overflow, so the length stops at
    // the maximum.
    EXPECT_TRUE(rig->trimClip(b, 0, kMax, false));
    EXPECT_EQ(rig->clip(b)->durationFrames, kMax);
    EXPECT_TRUE(rig->trimClip(b, kMin, kMin, false));  // head: bounded by the start; tail: one frame
    EXPECT_EQ(rig->clip(b)->startFrame, 30);
    EXPECT_EQ(rig->clip(b)->durationFrames, 1);
    // The kept range covers the whole clip, so nothing is cut and the result is 0.
    EXPECT_EQ(rig->keepSegments(audio, {{kMin, kMax}}), 0);
    EXPECT_EQ(rig->clip(audio)->durationFrames, 50);
    EXPECT_TRUE(rig->setSpeed(audio, 1e308));
    EXPECT_EQ(rig->clip(audio)->speed, 8);
    rig->setPlayheadFrame(3);
    // The result isn't checked here; the loop at the end checks what the call leaves behind.
    rig->freezeAtPlayhead(kMax);
    // Start plus length overflows if added plainly, and the search must still return a place.
    EXPECT_TRUE(rig->resolvedStart(0, std::nullopt, kMax, kMax).has_value());
    EXPECT_FALSE(rig->moveSelectedClips({a}, kMin, 0));  // already at frame 0: nothing to do
    // Two rules must hold for each clip after all of this: no start below 0 and no length under
    // one frame.
    for (const Track& t : rig->timeline().tracks)
        for (const Clip& c : t.clips) {
            EXPECT_GE(c.startFrame, 0);
            EXPECT_GE(c.durationFrames, 1);
        }
}
