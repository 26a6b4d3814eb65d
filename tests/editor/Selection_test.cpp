// Selection, groups, colour labels, copy and paste at the playhead.

#include <gtest/gtest.h>

#include "support/EditorFixtures.h"

using namespace morvane;
using namespace morvane::test;

// The id sets are compared whole, so a clip that is missing and a clip that should not be there
// both fail the test.
TEST(EditorSelection, SelectAllSkipsLockedLanesOnly) {
    Rig rig;
    // The flags after the spans are locked, then hidden: V2 is locked and V1 is hidden. V1's two
    // clips are still expected in the selection, so being hidden does not keep a lane out.
    rig.load(makeTimeline({{"V2", {{0, 10}}, true}, {"V1", {{0, 10}, {20, 30}}, false, true}, {"A1", {{0, 5}}}}));
    rig->selectAll();
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{rig.clipAt(1, 0).id, rig.clipAt(1, 1).id, rig.clipAt(2, 0).id}));
}

TEST(EditorSelection, DeleteSelectedKeepsLockedClipsAndEmptiesSelection) {
    Rig rig;
    rig.load(makeTimeline({{"V2", {{0, 10}}, true}, {"V1", {{0, 10}, {20, 30}}}}));
    // The selection is set directly, so it can hold a clip on a locked lane, which selectAll would
    // have left out.
    rig->setSelectedClipIDs({rig.clipAt(0, 0).id, rig.clipAt(1, 0).id});
    rig->deleteSelected();
    EXPECT_EQ(spansOf(rig.lane(0)), (Spans{{0, 10}}));
    EXPECT_EQ(spansOf(rig.lane(1)), (Spans{{20, 30}}));  // no ripple
    // The locked clip survives the delete but still drops out of the selection.
    EXPECT_TRUE(rig->selectedClipIDs().isEmpty());
}

TEST(EditorGroups, GroupUngroupAndExpand) {
    Rig rig;
    rig.load(makeTimeline({{"V2", {{0, 10}}, true}, {"V1", {{0, 10}, {20, 30}, {40, 50}}}, {"A1", {{0, 10}}}}));
    const QUuid a = rig.clipAt(0, 0).id, b = rig.clipAt(1, 0).id, c = rig.clipAt(1, 1).id, d = rig.clipAt(1, 2).id,
                e = rig.clipAt(2, 0).id;
    // An id that names no clip in the timeline. The calls below must tolerate it.
    const QUuid ghost = QUuid::createUuid();

    rig->groupClips({b});  // fewer than two: nothing
    EXPECT_FALSE(rig->clip(b)->groupID);

    rig->groupClips({a, b, c});  // a sits on a locked lane and still joins
    const auto g1 = rig->clip(a)->groupID;
    // Stops here if no group was made: two empty optionals compare equal, so the checks on b and c
    // would otherwise pass without a group.
    ASSERT_TRUE(g1);
    EXPECT_EQ(rig->clip(b)->groupID, g1);
    EXPECT_EQ(rig->clip(c)->groupID, g1);
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{a, b, c}));
    // A grouped clip expands to its whole group, the member on the locked lane included. An
    // ungrouped clip and an unknown id each expand to just themselves.
    EXPECT_EQ(rig->selectionExpandingGroup(b), (QSet<QUuid>{a, b, c}));
    EXPECT_EQ(rig->selectionExpandingGroup(d), (QSet<QUuid>{d}));
    EXPECT_EQ(rig->selectionExpandingGroup(ghost), (QSet<QUuid>{ghost}));
    // One member pulls in the rest of its group, and ids without a group pass through unchanged.
    EXPECT_EQ(rig->expandingGroups({c, ghost}), (QSet<QUuid>{a, b, c, ghost}));
    EXPECT_EQ(rig->expandingGroups({d, ghost}), (QSet<QUuid>{d, ghost}));

    // Two members of the group with an ungrouped clip: a new group; the other member keeps the old one.
    rig->groupClips({b, c, e, ghost});
    const auto g2 = rig->clip(b)->groupID;
    ASSERT_TRUE(g2);
    EXPECT_NE(g2, g1);
    EXPECT_EQ(rig->clip(e)->groupID, g2);
    EXPECT_EQ(rig->clip(a)->groupID, g1);
    // The selection becomes the ids as they were passed, so even the unknown one is in it,
    // although it joins no group.
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{b, c, e, ghost}));

    // Ungrouping one member dissolves its whole group, only that group.
    rig->ungroupClips({e});
    // Only e was named, yet b and c lose the group too. Clip a keeps g1 although it is now that
    // group's last member.
    EXPECT_FALSE(rig->clip(b)->groupID || rig->clip(c)->groupID || rig->clip(e)->groupID);
    EXPECT_EQ(rig->clip(a)->groupID, g1);
    // A copy by value, so the comparison below covers the whole document and not just the clips
    // named in the call.
    const Timeline before = rig->timeline();
    rig->ungroupClips({d, ghost});  // no groups touched
    EXPECT_EQ(rig->timeline(), before);
}

TEST(EditorGroups, LabelColorOnAnyLane) {
    Rig rig;
    rig.load(makeTimeline({{"V2", {{0, 10}}, true}, {"V1", {{0, 10}}}}));
    const QUuid a = rig.clipAt(0, 0).id, b = rig.clipAt(1, 0).id;
    // Only b is selected while both clips get a colour, so the last check can tell that labelling
    // works on the ids passed and leaves the selection alone.
    rig->setSelectedClipIDs({b});
    rig->setLabelColor(QString("E5484D"), {a, b});
    EXPECT_EQ(rig->clip(a)->labelColor, "E5484D");
    EXPECT_EQ(rig->clip(b)->labelColor, "E5484D");
    // An empty optional removes the label.
    rig->setLabelColor(std::nullopt, {a});
    EXPECT_FALSE(rig->clip(a)->labelColor);
    EXPECT_EQ(rig->selectedClipIDs(), (QSet<QUuid>{b}));
}

// One paste scenario: build the lanes, copy the chosen clips, optionally change the document, then
// paste a number of times at one playhead and compare every lane's name and spans.
struct PasteCase {
    const char* name;
    std::vector<LaneLayout> lanes;
    std::vector<std::pair<size_t, size_t>> copied;  // (lane, clip) to select and copy
    std::function<void(Timeline&)> afterCopy;       // change the document before pasting
    int64_t playhead;
    // All pastes use the same playhead, so a second one meets the clips the first one placed.
    int pastes;
    QStringList lanesAfter;
    std::vector<Spans> spansAfter;  // every lane, list order
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the raw bytes of the struct.
void PrintTo(const PasteCase& c, std::ostream* os) { *os << c.name; }

class EditorPaste : public ::testing::TestWithParam<PasteCase> {};

TEST_P(EditorPaste, PlacesCopiesAtPlayhead) {
    const PasteCase& c = GetParam();
    Rig rig;
    rig.load(makeTimeline(c.lanes));
    QSet<QUuid> sel;
    for (const auto& [lane, index] : c.copied) sel.insert(rig.clipAt(lane, index).id);
    rig->setSelectedClipIDs(sel);
    rig->copySelected();
    // Rows without a change pass nullptr, which makes an empty std::function, and calling that
    // would throw.
    if (c.afterCopy) rig->mutateTimeline(c.afterCopy);
    rig->setPlayheadFrame(c.playhead);
    QList<QUuid> last;
    // Only the ids of the last paste are kept, because each paste is expected to replace the
    // selection with its own clips.
    for (int i = 0; i < c.pastes; ++i) last = rig->pasteAtPlayhead();
    EXPECT_EQ(laneNames(rig->timeline()), c.lanesAfter);
    std::vector<Spans> got;
    for (const Track& t : rig->timeline().tracks) got.push_back(spansOf(t));
    EXPECT_EQ(got, c.spansAfter);
    EXPECT_EQ(last.size(), static_cast<qsizetype>(c.copied.size()));
    EXPECT_EQ(rig->selectedClipIDs(), QSet<QUuid>(last.begin(), last.end()));
}

// In keepsSpacing the earliest copied start, 100, moves to the playhead at 30, so everything
// shifts by -70 and 160..170 lands at 90..100. Each clip tries its source lane first, then other
// lanes of its kind from the top, and gets a new lane when none is free. The new name is the lane
// count of that kind plus one: a lone "V2" makes one lane, so the new lane is "V2" again. In the
// last row V0 is locked, so its clip goes to the empty V2.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorPaste,
    ::testing::Values(
        PasteCase{"keepsSpacing", {{"V2", {}}, {"V1", {{100, 130}, {160, 170}}}}, {{1, 0}, {1, 1}}, nullptr, 30, 1,
                  {"V2", "V1"}, {{}, {{100, 130}, {160, 170}, {30, 60}, {90, 100}}}},
        PasteCase{"secondPasteFindsNextFreeLane", {{"V2", {}}, {"V1", {{0, 50}}}, {"A1", {}}}, {{1, 0}}, nullptr, 200, 2,
                  {"V2", "V1", "A1"}, {{{200, 250}}, {{0, 50}, {200, 250}}, {}}},
        PasteCase{"lockedSourceNewTopLane", {{"V2", {{0, 100}}}, {"V1", {{0, 10}}}}, {{1, 0}},
                  [](Timeline& tl) { tl.tracks.mut(1).locked = true; }, 50, 1, {"V3", "V2", "V1"},
                  {{{50, 60}}, {{0, 100}}, {{0, 10}}}},
        PasteCase{"newLaneNameCountsLanesOfKind", {{"V2", {{0, 100}}}}, {{0, 0}}, nullptr, 50, 1, {"V2", "V2"},
                  {{{50, 150}}, {{0, 100}}}},
        PasteCase{"audioLaneAppendedAtBottom", {{"V1", {}}, {"A1", {{0, 100}}}}, {{1, 0}}, nullptr, 10, 1,
                  {"V1", "A1", "A2"}, {{}, {{0, 100}}, {{10, 110}}}},
        PasteCase{"textLaneInsertedAtTop", {{"T1", {{0, 100}}}, {"V1", {}}}, {{0, 0}}, nullptr, 10, 1,
                  {"T2", "T1", "V1"}, {{{10, 110}}, {{0, 100}}, {}}},
        PasteCase{"touchingClipDoesNotBlock", {{"V1", {{0, 50}}}}, {{0, 0}}, nullptr, 50, 1, {"V1"}, {{{0, 50}, {50, 100}}}},
        PasteCase{"hiddenSourceLaneStillUsed", {{"V1", {{0, 50}}, false, true}}, {{0, 0}}, nullptr, 50, 1, {"V1"},
                  {{{0, 50}, {50, 100}}}},
        PasteCase{"lockedSourceFallsToFirstFreeFromTop", {{"V2", {}}, {"V1", {{0, 10}}}, {"V0", {{0, 10}}}}, {{1, 0}, {2, 0}},
                  [](Timeline& tl) { tl.tracks.mut(2).locked = true; }, 100, 1, {"V2", "V1", "V0"},
                  {{{100, 110}}, {{0, 10}, {100, 110}}, {{0, 10}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorPaste, FreshIdsGroupsAndNestedIds) {
    Rig rig;
    Timeline tl = makeTimeline({{"V2", {}}, {"V1", {{10, 20}, {30, 40}, {50, 60}}}});
    const QUuid group = QUuid::createUuid();
    // The first two clips share a group and the third has none, so one paste shows both outcomes.
    tl.tracks.mut(1).clips.mut(0).groupID = group;
    tl.tracks.mut(1).clips.mut(1).groupID = group;
    addNestedEntries(tl.tracks.mut(1).clips.mut(0));
    rig.load(tl);
    // A copy, because clipAt returns a reference into the timeline and the pastes below change
    // that lane.
    const Clip source = rig.clipAt(1, 0);
    rig->setSelectedClipIDs({rig.clipAt(1, 0).id, rig.clipAt(1, 1).id, rig.clipAt(1, 2).id});
    rig->copySelected();
    rig->setPlayheadFrame(500);

    const QList<QUuid> first = rig->pasteAtPlayhead();
    const QList<QUuid> second = rig->pasteAtPlayhead();
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(second.size(), 3);
    // The clips are looked up after both pastes, so no later edit can move what these pointers
    // refer to.
    const Clip* p0 = rig->clip(first[0]);
    const Clip* p1 = rig->clip(first[1]);
    const Clip* p2 = rig->clip(first[2]);
    const Clip* q0 = rig->clip(second[0]);
    ASSERT_TRUE(p0 && p1 && p2 && q0);
    EXPECT_NE(p0->id, source.id);
    EXPECT_TRUE(p0->groupID && p0->groupID == p1->groupID);
    EXPECT_NE(p0->groupID, group);
    EXPECT_FALSE(p2->groupID);
    EXPECT_TRUE(q0->groupID && q0->groupID != p0->groupID);  // each paste makes its own group
    const auto sourceNested = nestedIDs(source);
    for (const Clip* copy : {p0, q0}) {
        ASSERT_EQ(nestedIDs(*copy).size(), sourceNested.size());
        // Not one nested id of the source may reappear in a copy, or two clips would share an
        // entry's identity.
        for (const QUuid& id : nestedIDs(*copy)) EXPECT_EQ(std::count(sourceNested.begin(), sourceNested.end(), id), 0);
        EXPECT_EQ(copy->texts[1].content, "two");
    }
    EXPECT_EQ(rig->clipClipboard().size(), 3u);  // the clipboard is not consumed
}

TEST(EditorPaste, EmptyClipboardAndVanishedSelection) {
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 10}}}}));
    const QSet<QUuid> sel{rig.clipAt(0, 0).id};
    rig->setSelectedClipIDs(sel);
    // With nothing copied yet, a paste returns no ids and must not clear the selection.
    EXPECT_TRUE(rig->pasteAtPlayhead().isEmpty());
    EXPECT_EQ(rig->selectedClipIDs(), sel);

    rig->copySelected();
    rig->setSelectedClipIDs({QUuid::createUuid()});
    rig->copySelected();  // names no clip: the clipboard keeps its contents
    ASSERT_EQ(rig->clipClipboard().size(), 1u);
    // The clipboard keeps the clip under its original id, since fresh ids are made at paste time.
    // The lane id and kind beside it are what a paste needs to find the source lane or another
    // lane of that kind.
    EXPECT_EQ(rig->clipClipboard()[0].clip.id, *sel.begin());
    EXPECT_EQ(rig->clipClipboard()[0].trackID, rig.lane(0).id);
    EXPECT_EQ(rig->clipClipboard()[0].kind, Track::Kind::video);
}
