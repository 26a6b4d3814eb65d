// Rebuild versus refresh, driven through the editor on a manual clock: the
// quiet period, the decisions and their log lines, the paused redraw nudge,
// the context the preview's compositor reads, and the rebuild bookkeeping
// (a failed build is retried, a newer rebuild supersedes an older one, the
// lane pairing follows the copy that was built).
#include <gtest/gtest.h>

#include "support/PreviewFixtures.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

using namespace morvane;
using morvane::test::EngineRig;
using morvane::test::Lane;
using media::MediaTime;

namespace {

const QString kCosmetic = "Korrin: cosmetic-only change \u2014 context refreshed, no AVComposition rebuild";
const QString kEmpty = "Korrin: rebuild produced empty composition \u2014 clearing player";
const QString kOk = "Korrin: rebuild ok \u2014 dur=0.0s tracks=2 hasVC=false";

Timeline twoLanes() { return test::timelineOf({{"V2", {{0, 60}}}, {"V1", {{0, 120}, {120, 30}}}, {"A1", {{0, 90}}}}); }

}  // namespace

TEST(PreviewEngine, FirstQuietPeriodBuildsOnce) {
    EngineRig rig(twoLanes());
    rig.clock->advance(PlaybackEngine::quietPeriodMs - 1);
    EXPECT_EQ(rig.builder.started(), 0) << "checked before the timeline was quiet for 50 ms";
    rig.clock->advance(1);
    ASSERT_EQ(rig.builder.started(), 1);
    EXPECT_TRUE(rig.slot->isEmpty()) << "the slot fills only when the build answers";
    rig.builder.completeAll();
    EXPECT_EQ(rig.takeLog(), QStringList{kOk});
    ASSERT_FALSE(rig.slot->isEmpty());
    EXPECT_EQ(rig.engine->rebuildCounter(), 1);
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), PlaybackEngine::structuralFingerprint(rig.editor->timeline()));
    auto ctx = rig.context();
    EXPECT_EQ(ctx->videoTrackOrder, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ctx->renderSize, QSizeF(1920, 1080));
    EXPECT_EQ(ctx->fps, 30);
    EXPECT_TRUE(bool(ctx->effectRegistry));
    EXPECT_TRUE(bool(ctx->effectRegistry("Invert"))) << "the registry's effects reach the context";
}

// Each edit, made through the editor, ends in one rebuild or one refresh.
TEST(PreviewEngine, EditorEditsRebuildOrRefresh) {
    struct Case {
        const char* name;
        std::function<void(EditorViewModel&)> edit;
        bool rebuilds;
    };
    const std::vector<Case> cases = {
        {"opacity", [](EditorViewModel& e) { e.editClipAt(1, 0, [](Clip& c) { c.opacity = 0.25; }); }, false},
        {"canvas drag", [](EditorViewModel& e) { e.editClipAt(0, 0, [](Clip& c) { c.positionX += 30; }); }, false},
        {"grading", [](EditorViewModel& e) { e.editClipAt(1, 1, [](Clip& c) { c.shadowsX = 0.3; }); }, false},
        {"text added", [](EditorViewModel& e) { e.editClipAt(0, 0, [](Clip& c) { c.texts.push_back(TextOverlay{}); }); }, false},
        {"tiny volume", [](EditorViewModel& e) { e.editClipAt(2, 0, [](Clip& c) { c.volume = 1.00002; }); }, false},
        {"move", [](EditorViewModel& e) { e.moveClips({e.timeline().tracks[0].clips[0].id}, 10); }, true},
        {"trim", [](EditorViewModel& e) { e.editClipAt(1, 0, [](Clip& c) { c.trimStartFrame = 4; }); }, true},
        {"mute", [](EditorViewModel& e) { e.editTrack(2, [](Track& t) { t.muted = true; }); }, true},
        {"format", [](EditorViewModel& e) { e.setAspectRatio(1080, 1920); }, true},
        {"speed", [](EditorViewModel& e) { e.setSpeed(e.timeline().tracks[1].clips[1].id, 2.0); }, true},
        // Back to lanes and clips seen before, and a clip that changes lanes:
        // the engine's remembered parts of lanes and clips must not stand in
        // for what changed.
        {"undo", [](EditorViewModel& e) { e.undo(); }, true},
        {"redo", [](EditorViewModel& e) { e.redo(); }, true},
        {"to the lane above",
         [](EditorViewModel& e) { e.moveSelectedClips({e.timeline().tracks[1].clips[1].id}, 0, -1); }, true},
        {"opacity after the lane change", [](EditorViewModel& e) { e.editClipAt(0, 1, [](Clip& c) { c.opacity = 0.5; }); },
         false},
    };
    EngineRig rig(twoLanes());
    rig.settle();
    rig.takeLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int builds = rig.builder.started();
        const int64_t counter = rig.engine->rebuildCounter();
        c.edit(*rig.editor);
        rig.clock->advance(PlaybackEngine::quietPeriodMs - 1);
        EXPECT_EQ(rig.builder.started(), builds);
        EXPECT_TRUE(rig.takeLog().isEmpty());
        rig.clock->advance(1);
        rig.builder.completeAll();
        const QStringList log = rig.takeLog();
        ASSERT_EQ(log.size(), 1) << log.join("\n").toStdString();
        if (c.rebuilds) {
            EXPECT_EQ(rig.builder.started(), builds + 1);
            EXPECT_TRUE(log[0].startsWith("Korrin: rebuild ok \u2014 dur=")) << log[0].toStdString();
            EXPECT_EQ(rig.engine->rebuildCounter(), counter + 1);
            EXPECT_EQ(rig.engine->lastStructuralFingerprint(),
                      PlaybackEngine::structuralFingerprint(rig.editor->timeline()));
        } else {
            EXPECT_EQ(rig.builder.started(), builds);
            EXPECT_EQ(log[0], kCosmetic);
            EXPECT_EQ(rig.engine->rebuildCounter(), counter) << "a refresh keeps the player item";
        }
        // Either way the compositor now draws the live clips.
        auto ctx = rig.context();
        for (const auto& [laneID, trackID] : rig.engine->videoTrackIDByTrackID()) {
            const Track& lane = rig.editor->timeline().tracks[size_t(rig.editor->timeline().indexOfTrack(laneID))];
            EXPECT_EQ(ctx->clipsByTrack.at(trackID), lane.clips);
        }
    }
}

TEST(PreviewEngine, BurstOfEditsChecksOnceAfterTheLastOne) {
    EngineRig rig(twoLanes());
    rig.settle();
    rig.takeLog();
    const int builds = rig.builder.started();
    for (int i = 0; i < 10; ++i) {
        rig.editor->editClipAt(1, 0, [i](Clip& c) { c.startFrame = 1 + i; });  // structural each time
        rig.clock->advance(20);
    }
    EXPECT_EQ(rig.builder.started(), builds) << "still inside the quiet period";
    rig.clock->advance(30);
    EXPECT_EQ(rig.builder.started(), builds + 1);
    rig.builder.completeAll();
    EXPECT_EQ(rig.builder.started(), builds + 1);
}

// Paused refreshes seek 1/6000 s, then 2/6000 s past the playhead, and so on.
TEST(PreviewEngine, PausedRefreshNudgesAlternately) {
    struct Case {
        double fps;
        int64_t playhead;
        int32_t timescale;
    };
    for (const Case c : {Case{30, 45, 30}, Case{29.97, 45, 30}, Case{0.4, 3, 1}}) {
        SCOPED_TRACE(c.fps);
        EngineRig rig(test::timelineOf({{"V1", {{0, 120}}}}, c.fps));
        rig.settle();
        rig.editor->setPlayheadFrame(c.playhead);
        const MediaTime at(c.playhead, c.timescale);
        EXPECT_EQ(rig.engine->player()->currentTime(), at) << "a playhead write seeks to the frame";
        const int64_t nudges[] = {1, 2, 1, 2};
        for (int64_t n : nudges) {
            rig.engine->refreshCompositorContext();
            EXPECT_EQ(rig.engine->player()->currentTime(), at + MediaTime(n, 6000));
        }
    }
}

TEST(PreviewEngine, RefreshWithEmptySlotDoesNothing) {
    EngineRig rig(twoLanes());
    rig.engine->refreshCompositorContext();
    EXPECT_TRUE(rig.slot->isEmpty());
    EXPECT_EQ(rig.engine->player()->currentTime(), MediaTime::zero());
}

// The text being edited or dragged and the selection only refresh.
TEST(PreviewEngine, TextAndSelectionChangesRefresh) {
    Timeline tl = twoLanes();
    Clip occluder = Clip::make(std::nullopt, "Occluder", Track::Kind::video, 200, 30);
    occluder.occluders = std::vector<BlurRegion>{BlurRegion{}};
    Clip behind = Clip::make(std::nullopt, "Behind", Track::Kind::video, 240, 30);
    behind.texts.push_back(TextOverlay{});
    behind.behindSubject = true;
    tl.tracks.mut(0).clips.push_back(occluder);
    tl.tracks.mut(0).clips.push_back(behind);
    EngineRig rig(tl);
    rig.settle();
    const int builds = rig.builder.started();
    const QUuid textID = QUuid::createUuid();
    const QUuid plain = tl.tracks[1].clips[0].id;

    rig.editor->setEditingTextID(textID);
    rig.clock->advance(0);
    EXPECT_EQ(rig.context()->editingTextID, textID);
    rig.editor->setDraggingTextID(textID);
    rig.clock->advance(0);
    EXPECT_EQ(rig.context()->draggingTextID, textID);

    struct Sel {
        QSet<QUuid> ids;
        std::optional<QUuid> preview;
    };
    for (const Sel& s : {Sel{{occluder.id}, occluder.id}, Sel{{plain}, std::nullopt}, Sel{{behind.id}, behind.id},
                         Sel{{occluder.id, behind.id}, std::nullopt}, Sel{{}, std::nullopt}}) {
        rig.editor->setSelectedClipIDs(s.ids);
        rig.clock->advance(0);
        EXPECT_EQ(rig.context()->maskPreviewClipID, s.preview);
    }
    rig.editor->setEditingTextID(std::nullopt);
    rig.clock->advance(0);
    EXPECT_EQ(rig.context()->editingTextID, std::nullopt);
    EXPECT_EQ(rig.builder.started(), builds);
}

// Removing the last region of a "Behind Subject" clip leaves a clip that
// draws nothing: the preview must build it again, as an export would, not
// keep drawing the old occluder layer over a black frame.
TEST(PreviewEngine, EmptyingAnOccluderClipRebuilds) {
    EngineRig rig(twoLanes());
    const auto id = rig.editor->addOccluderClip(0, 30);
    ASSERT_TRUE(id);
    rig.settle();
    const int builds = rig.builder.started();
    rig.editor->editClip(*id, [](Clip& c) { c.occluders->push_back(BlurRegion{}); });
    rig.settle();
    EXPECT_EQ(rig.builder.started(), builds) << "a second region only redraws";
    rig.editor->editClip(*id, [](Clip& c) { c.occluders->clear(); });
    rig.settle();
    EXPECT_EQ(rig.builder.started(), builds + 1);
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), PlaybackEngine::structuralFingerprint(rig.editor->timeline()));
}

TEST(PreviewEngine, RemovedLaneLeavesTheContextAtTheNextRefresh) {
    EngineRig rig(twoLanes());
    rig.settle();
    ASSERT_EQ(rig.context()->clipsByTrack.size(), 2u);
    // Taking the lane out is a structural change, but until that rebuild
    // answers, refreshes already stop drawing the lane.
    rig.editor->mutateTimeline([](Timeline& t) { t.tracks.erase(0); });
    rig.engine->refreshCompositorContext();
    auto ctx = rig.context();
    EXPECT_EQ(ctx->clipsByTrack.count(1), 0u);
    EXPECT_EQ(ctx->clipsByTrack.at(2), rig.editor->timeline().tracks[0].clips);
}

TEST(PreviewEngine, PairingSkipsAudioHiddenAndEmptyLanes) {
    const Timeline tl = test::timelineOf({{"V3", {}},
                                          {"V2", {{0, 10}}, true},
                                          {"A1", {{0, 10}}},
                                          {"T1", {{0, 10}}},
                                          {"V1", {{0, 10}}}});
    std::map<int32_t, CowList<Clip>> keys{{3, {}}, {7, {}}};
    const auto pairs = PlaybackEngine::pairTracks(tl, keys);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], std::make_pair(tl.tracks[3].id, int32_t(3)));
    EXPECT_EQ(pairs[1], std::make_pair(tl.tracks[4].id, int32_t(7)));
    // More lanes than keys: the lanes past the keys get nothing.
    keys.erase(7);
    EXPECT_EQ(PlaybackEngine::pairTracks(tl, keys).size(), 1u);
}

// A build that gave nothing must not become the structure "shown": the next
// edit, even a cosmetic one, tries again.
TEST(PreviewEngine, EmptyBuildIsRetriedByTheNextEdit) {
    EngineRig rig(twoLanes());
    rig.settle();
    ASSERT_TRUE(rig.engine->player()->hasCurrentItem());
    const QString good = rig.engine->lastStructuralFingerprint();
    rig.takeLog();

    rig.builder.answerEmpty = true;
    rig.editor->editClipAt(1, 0, [](Clip& c) { c.durationFrames = 100; });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_EQ(rig.takeLog(), QStringList{kEmpty});
    EXPECT_FALSE(rig.engine->player()->hasCurrentItem());
    EXPECT_TRUE(rig.engine->videoTrackIDByTrackID().empty());
    EXPECT_FALSE(rig.slot->isEmpty()) << "an empty build leaves the installed context";
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), good);

    rig.builder.answerEmpty = false;
    const int builds = rig.builder.started();
    rig.editor->editClipAt(1, 0, [](Clip& c) { c.opacity = 0.5; });
    rig.settle();
    EXPECT_EQ(rig.builder.started(), builds + 1) << "a cosmetic edit after an empty build rebuilds";
    EXPECT_TRUE(rig.engine->player()->hasCurrentItem());
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), PlaybackEngine::structuralFingerprint(rig.editor->timeline()));
}

// Deleting everything empties the player; undoing it brings back the very
// structure of the last good build, which must be built again, not merely
// refreshed onto a player that has nothing to show.
TEST(PreviewEngine, UndoAfterAnEmptyBuildRebuilds) {
    EngineRig rig(twoLanes());
    rig.settle();
    const Timeline full = rig.editor->timeline();
    rig.takeLog();

    rig.builder.answerEmpty = true;
    rig.editor->mutateTimeline([](Timeline& t) { t.tracks.forEachMut([](Track& l) { l.clips.clear(); }); });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    ASSERT_FALSE(rig.engine->player()->hasCurrentItem());
    rig.builder.answerEmpty = false;

    const int builds = rig.builder.started();
    rig.editor->setTimeline(full);
    rig.settle();
    EXPECT_EQ(rig.builder.started(), builds + 1);
    EXPECT_TRUE(rig.engine->player()->hasCurrentItem()) << "the preview shows the restored clips";
    const QStringList log = rig.takeLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[1].startsWith("Korrin: rebuild ok \u2014 dur=")) << log[1].toStdString();
}

TEST(PreviewEngine, NewerRebuildSupersedesOlder) {
    EngineRig rig(twoLanes());
    rig.settle();
    rig.takeLog();
    const int64_t counter = rig.engine->rebuildCounter();

    rig.editor->editClipAt(1, 0, [](Clip& c) { c.startFrame = 5; });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);  // build A starts
    std::vector<PlaybackEngine::RebuildOutcome> outcomes;
    rig.engine->rebuild([&] { outcomes.push_back(rig.engine->lastRebuildOutcome()); });  // build B
    rig.editor->editClipAt(1, 0, [](Clip& c) { c.startFrame = 9; });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);  // build C
    ASSERT_EQ(rig.builder.waiting(), 3u);

    rig.builder.completeAt(2);  // C answers first
    EXPECT_EQ(rig.engine->rebuildCounter(), counter + 1);
    ASSERT_EQ(outcomes.size(), 1u) << "B's caller hears when the rebuild that superseded it ends";
    EXPECT_EQ(outcomes[0], PlaybackEngine::RebuildOutcome::installed);
    const auto installed = rig.context();
    rig.builder.completeAll();  // A and B answer late: dropped
    EXPECT_EQ(rig.engine->rebuildCounter(), counter + 1);
    EXPECT_EQ(rig.context(), installed);
    EXPECT_EQ(rig.context()->clipsByTrack.at(2)[0].startFrame, 9);
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), PlaybackEngine::structuralFingerprint(rig.editor->timeline()));
    EXPECT_EQ(rig.takeLog().size(), 1);
}

// A cosmetic edit that arrives while its structure is still being built
// shows once that build is in, without building again.
TEST(PreviewEngine, CosmeticEditDuringBuildIsShownAfterIt) {
    EngineRig rig(twoLanes());
    rig.settle();
    rig.editor->editClipAt(1, 0, [](Clip& c) { c.startFrame = 5; });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    const int builds = rig.builder.started();
    rig.editor->editClipAt(1, 0, [](Clip& c) { c.opacity = 0.3; });
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_EQ(rig.builder.started(), builds);
    rig.builder.completeAll();
    EXPECT_EQ(rig.context()->clipsByTrack.at(2)[0].opacity, 0.3);
}

// The lanes are paired as they were built, not as they stand when the build
// answers.
TEST(PreviewEngine, PairingFollowsTheBuiltCopy) {
    EngineRig rig(twoLanes());
    rig.clock->advance(PlaybackEngine::quietPeriodMs);
    ASSERT_EQ(rig.builder.waiting(), 1u);
    const QUuid top = rig.editor->timeline().tracks[0].id;
    const QUuid lower = rig.editor->timeline().tracks[1].id;
    // While building, the top lane is emptied.
    rig.editor->mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.clear(); });
    rig.builder.complete();
    const auto& pairs = rig.engine->videoTrackIDByTrackID();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], std::make_pair(top, int32_t(1)));
    EXPECT_EQ(pairs[1], std::make_pair(lower, int32_t(2)));
    EXPECT_EQ(rig.context()->clipsByTrack.at(2).size(), 2u) << "the lower lane's clips stay on their own track";
}

// With nothing to compose there is nothing to play: pressing play, or an
// edit that leaves nothing while playing, ends playback instead of leaving
// the transport "playing" over a still playhead. Before the first build has
// answered, play waits for it as before.
TEST(PreviewEngine, PlaybackEndsWhenThereIsNothingToPlay) {
    EngineRig rig(twoLanes());
    rig.editor->setIsPlaying(true);
    rig.clock->advance(0);
    EXPECT_TRUE(rig.editor->isPlaying()) << "the first build has not answered yet";
    rig.settle();
    ASSERT_TRUE(rig.engine->player()->hasCurrentItem());
    EXPECT_TRUE(rig.editor->isPlaying());

    rig.builder.answerEmpty = true;
    rig.editor->mutateTimeline([](Timeline& t) { t.tracks.forEachMut([](Track& l) { l.clips.clear(); }); });
    rig.settle();
    ASSERT_FALSE(rig.engine->player()->hasCurrentItem());
    EXPECT_FALSE(rig.editor->isPlaying()) << "the edit left nothing to play";

    rig.editor->setIsPlaying(true);
    rig.clock->advance(0);
    EXPECT_FALSE(rig.editor->isPlaying()) << "play over an empty build ends at once";
    EXPECT_FALSE(PreviewContextSlot::livePlaybackHint());
}

TEST(PreviewEngine, LivePlaybackHintFollowsPlayState) {
    EngineRig rig(twoLanes());
    EXPECT_FALSE(PreviewContextSlot::livePlaybackHint());
    rig.editor->setIsPlaying(true);
    EXPECT_TRUE(PreviewContextSlot::livePlaybackHint());
    rig.editor->setIsPlaying(false);
    EXPECT_FALSE(PreviewContextSlot::livePlaybackHint());
}

// A rebuild replaces the player's item; the play state the editor shows
// carries over to the new item (a structural edit while playing keeps
// playing, one while paused stays paused).
TEST(PreviewEngine, PlayStateSurvivesARebuild) {
    for (const bool playing : {true, false}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        EngineRig rig(twoLanes());
        rig.settle();
        rig.editor->setIsPlaying(playing);
        ASSERT_EQ(rig.engine->player()->rate() > 0, playing);
        const int64_t counter = rig.engine->rebuildCounter();
        rig.editor->editTrack(2, [](Track& t) { t.muted = true; });
        rig.settle();
        ASSERT_EQ(rig.engine->rebuildCounter(), counter + 1);
        EXPECT_EQ(rig.editor->isPlaying(), playing);
        EXPECT_EQ(rig.engine->player()->rate() > 0, playing) << "the player follows the editor's play state";
        rig.editor->setIsPlaying(false);
    }
}

// After an export or a tool render wrote its own context, a refresh puts back
// the preview's clips and ids and keeps everything else that writer chose.
TEST(PreviewEngine, RefreshKeepsTheFieldsOfAnotherWriter) {
    EngineRig rig(twoLanes());
    rig.settle();
    CompositorContext foreign;
    foreign.renderSize = QSizeF(640, 360);
    foreign.fps = 24;
    foreign.videoTrackOrder = {2, 1};
    foreign.imagesByMediaID.insert(QUuid::createUuid(), QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
    foreign.clipsByTrack[9] = {};
    rig.slot->install(foreign);
    const QUuid editing = QUuid::createUuid();
    rig.editor->setEditingTextID(editing);  // its refresh task is still queued
    rig.engine->refreshCompositorContext();
    auto ctx = rig.context();
    EXPECT_EQ(ctx->renderSize, QSizeF(640, 360));
    EXPECT_EQ(ctx->fps, 24);
    EXPECT_EQ(ctx->videoTrackOrder, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(ctx->imagesByMediaID.size(), 1);
    EXPECT_EQ(ctx->editingTextID, editing);
    ASSERT_EQ(ctx->clipsByTrack.size(), 2u) << "the preview's own tracks replace the writer's";
    EXPECT_EQ(ctx->clipsByTrack.at(1), rig.editor->timeline().tracks[0].clips);
}

// Project open calls rebuild() directly: it builds even when the structure
// is unchanged, and leaves the stored fingerprint to the structural check.
TEST(PreviewEngine, DirectRebuildAlwaysBuilds) {
    EngineRig rig(twoLanes());
    rig.settle();
    const QString stored = rig.engine->lastStructuralFingerprint();
    const int builds = rig.builder.started();
    std::optional<PlaybackEngine::RebuildOutcome> outcome;
    rig.engine->rebuild([&] { outcome = rig.engine->lastRebuildOutcome(); });
    EXPECT_EQ(rig.builder.started(), builds + 1);
    EXPECT_TRUE(rig.engine->isRebuilding());
    rig.builder.completeAll();
    EXPECT_EQ(outcome, PlaybackEngine::RebuildOutcome::installed);
    EXPECT_EQ(rig.engine->lastStructuralFingerprint(), stored);
    rig.builder.answerEmpty = true;
    rig.engine->rebuild([&] { outcome = rig.engine->lastRebuildOutcome(); });
    EXPECT_EQ(outcome, PlaybackEngine::RebuildOutcome::empty);
}

TEST(PreviewEngine, PlayingTimeAndFrameRateArithmetic) {
    struct Frame {
        MediaTime time;
        double fps;
        int64_t frame;
    };
    for (const Frame& c : {Frame{MediaTime(45, 30), 30, 45}, Frame{MediaTime(7, 30), 30, 7},
                           Frame{MediaTime(1, 30), 60, 2}, Frame{MediaTime(1, 1), 29.97, 29},
                           Frame{MediaTime(16015, 48000), 30, 10}, Frame{MediaTime(16000, 48000), 30, 10},
                           Frame{MediaTime(15999, 48000), 30, 9}, Frame{MediaTime::invalid(), 30, 0}})
        EXPECT_EQ(PlaybackEngine::frameAtTime(c.time, c.fps), c.frame) << c.time.debugString().toStdString() << " @ " << c.fps;
    struct Scale {
        double fps;
        int32_t timescale;
    };
    for (const Scale& c : {Scale{30, 30}, Scale{29.97, 30}, Scale{23.976, 24}, Scale{0.5, 1}, Scale{0.4, 1},
                           Scale{2.5, 3}, Scale{0, 1}, Scale{-5, 1}, Scale{std::nan(""), 1}})
        EXPECT_EQ(PlaybackEngine::timescaleFor(c.fps), c.timescale) << c.fps;
}

// The real builder, its builds running on their own thread: edits that come
// while one runs are all shown once it is in, though the build read the
// timeline before them (its clips are the ones it was given).
TEST(PreviewEngine, EditsMadeWhileARealBuildRunsAreShownAfterIt) {
    auto clock = std::make_shared<ManualScheduler>();
    EditorViewModel editor(clock);
    Timeline tl = test::timelineOf({{"T1", {{0, 30}, {40, 30}, {80, 30}}}});
    for (size_t i = 0; i < tl.tracks[0].clips.size(); ++i)
        tl.tracks.mut(0).clips.mut(i).texts.push_back(TextOverlay::withContent(QStringLiteral("caption")));
    editor.setTimeline(tl);
    MediaLibrary library;
    PreviewContextSlot slot;
    struct Held {
        PlaybackEngine::BuildDone done;
        std::optional<CompositionBuilder::Output> out;
    };
    std::vector<Held> held;
    PlaybackEngine::Options o;
    o.scheduler = clock;
    o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::AsFastAsPossible);
    o.slot = &slot;
    o.log = [](const QString&) {};
    o.build = [&](const Timeline& t, PlaybackEngine::BuildDone done) {
        CompositionBuilder::build(t, library, nullptr, [&held, done](std::optional<CompositionBuilder::Output> out) {
            held.push_back({done, std::move(out)});
        });
    };
    PlaybackEngine engine(editor, library, std::move(o));
    auto release = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return !held.empty(); }, 30000));
        Held h = std::move(held.front());
        held.erase(held.begin());
        ASSERT_TRUE(h.out.has_value()) << "the builder composed the lane";
        h.done(std::move(h.out));
    };
    clock->advance(PlaybackEngine::quietPeriodMs);
    release();
    ASSERT_EQ(engine.rebuildCounter(), 1);

    editor.editClipAt(0, 0, [](Clip& c) { c.startFrame = 5; });  // a new structure: a build starts
    clock->advance(PlaybackEngine::quietPeriodMs);
    ASSERT_TRUE(engine.isRebuilding());
    editor.editClipAt(0, 1, [](Clip& c) { c.opacity = 0.25; });  // while it runs: the same structure
    clock->advance(PlaybackEngine::quietPeriodMs);
    editor.editClipAt(0, 0, [](Clip& c) { c.positionX = 7; });  // and another, its check not yet due
    release();
    EXPECT_EQ(engine.rebuildCounter(), 2);
    EXPECT_FALSE(engine.isRebuilding());
    // Shown as soon as the build is in, before the last edit's own check.
    const auto ctx = slot.snapshot();
    ASSERT_EQ(ctx->clipsByTrack.size(), 1u);
    const CowList<Clip>& shown = ctx->clipsByTrack.begin()->second;
    EXPECT_EQ(shown, editor.timeline().tracks[0].clips);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].startFrame, 5);
    EXPECT_EQ(shown[0].positionX, 7);
    EXPECT_EQ(shown[1].opacity, 0.25);
    clock->advance(PlaybackEngine::quietPeriodMs);
    EXPECT_TRUE(held.empty()) << "neither later edit needed another build";
    EXPECT_EQ(slot.snapshot()->clipsByTrack.begin()->second, editor.timeline().tracks[0].clips);
}

// The real builder and player on long text lanes: after every kind of edit
// (and undo and redo of them) the player's composition holds a piece for
// each clip of every lane exactly where the clip now is, and the context the
// compositor draws from holds each lane's clips as they now are.
TEST(PreviewEngine, EveryEditOfALongTimelineIsInWhatThePreviewPlays) {
    auto clock = std::make_shared<ManualScheduler>();
    EditorViewModel editor(clock);
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int64_t i = 0; i < 400; ++i) spans.emplace_back(i * 40, 30);
    Timeline tl = test::timelineOf({{"T2", {{0, 30}, {400, 30}, {800, 30}}}, {"T1", spans}});
    for (size_t l = 0; l < tl.tracks.size(); ++l)
        for (size_t i = 0; i < tl.tracks[l].clips.size(); ++i)
            tl.tracks.mut(l).clips.mut(i).texts[0].content = QStringLiteral("caption %1").arg(i);
    editor.setTimeline(tl);
    MediaLibrary library;
    PreviewContextSlot slot;
    PlaybackEngine::Options o;
    o.scheduler = clock;
    o.audioOutput = std::make_unique<media::NullAudioOutput>(media::NullAudioOutput::Pace::AsFastAsPossible);
    o.slot = &slot;
    o.log = [](const QString&) {};
    PlaybackEngine engine(editor, library, std::move(o));  // the real builder, on its thread

    auto settle = [&] {
        clock->advance(PlaybackEngine::quietPeriodMs);
        ASSERT_TRUE(test::waitUntil([&] { return !engine.isRebuilding(); }, 60000)) << "the build never came back";
        clock->advance(EditorViewModel::quietPeriodMs);  // the undo step
    };
    // The lane's clips by start, as (start, length).
    auto spansOf = [](const CowList<Clip>& clips) {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (const Clip& c : clips) out.emplace_back(c.startFrame, c.durationFrames);
        std::sort(out.begin(), out.end());
        return out;
    };
    auto byID = [](const CowList<Clip>& clips) {
        std::map<QUuid, Clip> out;
        for (const Clip& c : clips) out.emplace(c.id, c);
        return out;
    };
    auto expectShown = [&] {
        const auto comp = engine.player()->currentItem().composition;
        ASSERT_TRUE(comp) << "the player has no composition";
        const auto ctx = slot.snapshot();
        ASSERT_TRUE(ctx);
        const Timeline& live = editor.timeline();
        size_t lanes = 0;
        for (const Track& t : live.tracks) lanes += t.clips.empty() ? 0 : 1;
        ASSERT_EQ(engine.videoTrackIDByTrackID().size(), lanes) << "every lane with clips is played";
        for (const auto& [laneID, trackID] : engine.videoTrackIDByTrackID()) {
            const qsizetype i = live.indexOfTrack(laneID);
            ASSERT_GE(i, 0);
            const Track& lane = live.tracks[size_t(i)];
            SCOPED_TRACE(lane.name.toStdString());
            std::vector<std::pair<int64_t, int64_t>> pieces;
            const media::CompositionTrack* track = comp->track(trackID);
            ASSERT_TRUE(track);
            for (const auto& s : track->segments())
                if (!s.isEmpty()) pieces.emplace_back(s.target.start.roundedFrames(30), s.target.duration.roundedFrames(30));
            EXPECT_EQ(pieces, spansOf(lane.clips)) << "the composition plays the lane as it is";
            ASSERT_TRUE(ctx->clipsByTrack.count(trackID));
            EXPECT_EQ(byID(ctx->clipsByTrack.at(trackID)), byID(lane.clips)) << "the compositor draws the lane as it is";
        }
    };
    settle();
    ASSERT_EQ(engine.rebuildCounter(), 1);
    expectShown();

    auto t1 = [&](size_t i) { return editor.timeline().tracks[1].clips[i].id; };
    struct Case {
        const char* name;
        std::function<void()> edit;
    };
    const std::vector<Case> cases = {
        {"add", [&] { editor.addTextClip(QStringLiteral("added"), QStringLiteral("Helvetica"), 48, 1000, 30); }},
        {"remove", [&] { editor.removeClips({t1(200)}, false); }},
        {"split", [&] {
             editor.setPlayheadFrame(100 * 40 + 12);
             editor.splitAtPlayhead();
         }},
        {"move", [&] { editor.moveSelectedClips({t1(50)}, 5, 0); }},
        {"move to the lane above", [&] { editor.moveSelectedClips({t1(300)}, 0, -1); }},
        {"trim", [&] { editor.trimClip(t1(20), 4, -6, false); }},
        {"trim the tail", [&] { editor.trimClip(t1(21), 0, -10, false); }},
        {"opacity", [&] { editor.editClip(t1(30), [](Clip& c) { c.opacity = 0.3; }); }},
        {"text", [&] { editor.editClip(t1(31), [](Clip& c) { c.texts[0].content = QStringLiteral("retyped"); }); }},
        {"undo", [&] { editor.undo(); }},
        {"undo again", [&] { editor.undo(); }},
        {"undo the trim", [&] { editor.undo(); }},
        {"redo", [&] { editor.redo(); }},
        {"undo back to the start", [&] {
             while (editor.canUndo() && !(editor.timeline() == tl)) editor.undo();
             ASSERT_EQ(editor.timeline(), tl);
         }},
        {"redo everything", [&] {
             while (!editor.redoStack().empty()) editor.redo();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Timeline before = editor.timeline();
        c.edit();
        ASSERT_FALSE(editor.timeline() == before) << "the edit changed nothing";
        settle();
        expectShown();
    }
}
