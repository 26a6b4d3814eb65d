// The playback engine's live-edit mode: while a gesture holds it, a change
// of the same structure refreshes on the next event-loop turn, coalesced;
// anything else keeps the 50 ms quiet rule.
#include <gtest/gtest.h>

#include "support/PreviewFixtures.h"

using namespace morvane;
using morvane::test::EngineRig;

namespace {

// Reads the position from the engine's context, not from the editor, so it tells what the preview
// would draw. It takes the first clip of the first track that has any; -1 means the context holds
// no clips, and no test here sets a negative position.
double shownX(EngineRig& rig) {
    const auto ctx = rig.context();
    for (const auto& [id, clips] : ctx->clipsByTrack)
        if (!clips.empty()) return clips[0].positionX;
    return -1;
}

void nudge(EngineRig& rig, double x) { rig.editor->editClipAt(0, 0, [x](Clip& c) { c.positionX = x; }); }

}  // namespace

TEST(LiveEdit, SameStructureRefreshesOnTheNextTurnCoalesced) {
    EngineRig rig(test::timelineOf({{"V1", {{0, 60}}}}));
    rig.settle();
    ASSERT_FALSE(rig.slot->isEmpty());
    {
        // The hold ends with this block, which is why the check after the closing brace expects
        // live editing to be off.
        auto hold = rig.engine->holdLiveEdit();
        EXPECT_TRUE(rig.engine->isLiveEditing());
        nudge(rig, 10);
        nudge(rig, 20);
        nudge(rig, 30);
        EXPECT_EQ(shownX(rig), 0) << "nothing before the turn";
        rig.clock->advance(0);
        EXPECT_EQ(rig.engine->liveRefreshCount(), 1) << "three changes, one refresh";
        EXPECT_EQ(shownX(rig), 30) << "the newest state wins";
        nudge(rig, 40);
        rig.clock->advance(0);
        EXPECT_EQ(shownX(rig), 40);
        EXPECT_EQ(rig.engine->liveRefreshCount(), 2);
        // 200 ms is well past the 50 ms quiet period, so a check still pending from the nudges
        // would have run by now. The one build counted is the one from settle().
        rig.clock->advance(200);
        EXPECT_EQ(rig.builder.started(), 1) << "no rebuild, and no quiet check left to run";
    }
    EXPECT_FALSE(rig.engine->isLiveEditing());

    // Without a hold the 50 ms rule applies.
    nudge(rig, 50);
    rig.clock->advance(0);
    EXPECT_EQ(shownX(rig), 40);
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_EQ(shownX(rig), 50);
    EXPECT_EQ(rig.engine->liveRefreshCount(), 2);
}

TEST(LiveEdit, AStructuralChangeWaitsForTheQuietCheckEvenWhileHeld) {
    EngineRig rig(test::timelineOf({{"V1", {{0, 60}}}}));
    rig.settle();
    auto hold = rig.engine->holdLiveEdit();
    // Going from 60 to 90 frames changes the structure, unlike a position, so even the hold does
    // not bring it forward.
    rig.editor->editClipAt(0, 0, [](Clip& c) { c.durationFrames = 90; });
    rig.clock->advance(0);
    EXPECT_EQ(rig.engine->liveRefreshCount(), 0);
    EXPECT_EQ(rig.builder.started(), 1);
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_EQ(rig.builder.started(), 2) << "the new structure is built";
    // While that build is under way a cosmetic change is not refreshed live.
    nudge(rig, 5);
    rig.clock->advance(0);
    EXPECT_EQ(rig.engine->liveRefreshCount(), 0);
    rig.builder.completeAll();
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_EQ(shownX(rig), 5);
}

TEST(LiveEdit, HoldsNestAndOutliveTheEngineHarmlessly) {
    // Declared outside the rig's block so that it is destroyed after the engine.
    PlaybackEngine::LiveEditHold outer;
    {
        EngineRig rig(test::timelineOf({{"V1", {{0, 60}}}}));
        outer = rig.engine->holdLiveEdit();
        auto inner = rig.engine->holdLiveEdit();
        // Two holds are open here: releasing the inner one must leave the mode on until the outer
        // one goes too.
        inner.release();
        EXPECT_TRUE(rig.engine->isLiveEditing());
        outer.release();
        EXPECT_FALSE(rig.engine->isLiveEditing());
        // Taken again so that the engine is destroyed while a hold is still open; afterwards the
        // hold must report itself as not held.
        outer = rig.engine->holdLiveEdit();
    }
    EXPECT_FALSE(outer.isHeld());
}
