// The editor's state, change signals and snapshot undo history, driven by a manual clock.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <set>

#include "support/EditorFixtures.h"
#include "support/Fixtures.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Changes the opacity of the first clip of V1 to `value`.
void setOpacity(EditorViewModel& e, double value) {
    // Lane index 1 is V1 in the layout of oneClip(), where the empty V2 comes first. editClipAt
    // ignores indexes out of range, so the document needs a clip at this place for the write to
    // happen.
    e.editClipAt(1, 0, [&](Clip& c) { c.opacity = value; });
}

Timeline oneClip() { return makeTimeline({{"V2", {}}, {"V1", {{0, 100}}}, {"A1", {}}}); }

}  // namespace

TEST(EditorHistory, NewEditorStartsEmptyWithFourLanes) {
    Rig rig;
    const Timeline& tl = rig->timeline();
    EXPECT_FALSE(rig->canUndo());
    EXPECT_TRUE(rig->undoStack().empty());
    EXPECT_TRUE(rig->redoStack().empty());
    EXPECT_EQ(laneNames(tl), (QStringList{"V2", "V1", "A1", "A2"}));
    const std::vector<Track::Kind> kinds{Track::Kind::video, Track::Kind::video, Track::Kind::audio, Track::Kind::audio};
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(tl.tracks[i].kind, kinds[i]);
        EXPECT_FALSE(tl.tracks[i].locked || tl.tracks[i].hidden || tl.tracks[i].muted || tl.tracks[i].solo);
    }
    EXPECT_EQ(tl.name, "Main");
    EXPECT_EQ(tl.fps, 30);
    EXPECT_EQ(tl.width, 1920);
    EXPECT_EQ(tl.height, 1080);
    EXPECT_FALSE(tl.formatChosenByUser.has_value());
    EXPECT_NE(EditorViewModel::emptyTimeline().id, EditorViewModel::emptyTimeline().id);

    // The application state's form of creation: no demo document.
    EditorViewModel plain(false, rig.clock);
    EXPECT_EQ(laneNames(plain.timeline()), (QStringList{"V2", "V1", "A1", "A2"}));
    EXPECT_FALSE(plain.canUndo());
    plain.addTextClip("x", "Helvetica", 72, 0);
    rig.settle();
    EXPECT_EQ(plain.undoStack().size(), 1u);  // its history runs on the given clock
}

// A script of edits and waits, with the history it must leave.
struct DebounceCase {
    const char* name;
    // 'e' = edit (a new opacity), 'r' = revert to the committed opacity, digits
    // after 'w' = wait that many ms, 'u' = undo, 'R' = redo.
    std::vector<std::pair<char, int>> script;
    // Both counts cover recorded steps only. canUndo is checked apart from them because a waiting
    // edit can be undone too: one edit and 349 ms leave 0 steps, yet canUndo is true.
    size_t undoSteps;
    size_t redoSteps;
    bool canUndo;
};
// GoogleTest finds this overload by the argument's type and prints the name of a failing case
// instead of its raw bytes.
void PrintTo(const DebounceCase& c, std::ostream* os) { *os << c.name; }

class EditorDebounce : public ::testing::TestWithParam<DebounceCase> {};

// Replays the script on a new editor and checks the state at its end. The edits rename the
// timeline, and n gives each edit a new name, since a write that changes nothing would leave no
// step to record.
TEST_P(EditorDebounce, RecordsOneStepPerBurst) {
    const DebounceCase& c = GetParam();
    Rig rig;
    int n = 0;
    const auto rename = [&](const QString& name) { rig->mutateTimeline([&](Timeline& tl) { tl.name = name; }); };
    for (const auto& [op, ms] : c.script) {
        switch (op) {
        case 'e': rename(QStringLiteral("edit %1").arg(++n)); break;
        // Writing the committed name back makes the document equal to its last recorded state
        // while the burst is still open, so the quiet period ends with nothing to record.
        case 'r': rename(rig->lastCommitted().name); break;
        case 'w': rig.clock->advance(ms); break;
        case 'u': rig->undo(); break;
        case 'R': rig->redo(); break;
        }
    }
    EXPECT_EQ(rig->undoStack().size(), c.undoSteps);
    EXPECT_EQ(rig->redoStack().size(), c.redoSteps);
    EXPECT_EQ(rig->canUndo(), c.canUndo);
}

// The gap after each edit decides the outcome: 20 edits 100 ms apart keep restarting the quiet
// period and become one step, while 101 edits 400 ms apart make 101 steps, of which 100 are kept.
std::vector<std::pair<char, int>> burst(int edits, int gapMs) {
    std::vector<std::pair<char, int>> s;
    for (int i = 0; i < edits; ++i) {
        s.emplace_back('e', 0);
        s.emplace_back('w', gapMs);
    }
    return s;
}

// The quiet period is 350 ms, hence the waits of 349 and 350. Undo and redo first record a waiting
// edit. In undoWithin100msRecordsThenReverts the edit becomes a step and is taken back at once,
// which leaves 0 undo steps and 1 redo step. In redoAfterFreshEditDropsTheRedoStack recording the
// second edit empties the redo stack, so redo has nothing to replay and 1 and 0 remain. The case
// names become test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Editor, EditorDebounce,
    ::testing::Values(
        DebounceCase{"pendingBeforeQuiet", {{'e', 0}, {'w', 349}}, 0, 0, true},
        DebounceCase{"recordedAfterQuiet", {{'e', 0}, {'w', 350}}, 1, 0, true},
        DebounceCase{"burstEvery100msForTwoSeconds", [] { auto s = burst(20, 100); s.emplace_back('w', 350); return s; }(), 1, 0, true},
        DebounceCase{"twoBurstsTwoSteps", {{'e', 0}, {'w', 400}, {'e', 0}, {'w', 400}}, 2, 0, true},
        DebounceCase{"burstEndingWhereItBeganRecordsNothing", {{'e', 0}, {'w', 100}, {'r', 0}, {'w', 400}}, 0, 0, false},
        DebounceCase{"revertKeepsRedoStack", {{'e', 0}, {'w', 400}, {'u', 0}, {'e', 0}, {'w', 100}, {'r', 0}, {'w', 400}}, 0, 1, false},
        DebounceCase{"undoWithin100msRecordsThenReverts", {{'e', 0}, {'w', 100}, {'u', 0}, {'w', 400}}, 0, 1, false},
        DebounceCase{"undoThenRedoRestores", {{'e', 0}, {'w', 100}, {'u', 0}, {'R', 0}, {'w', 400}}, 1, 0, true},
        DebounceCase{"undoOnEmptyHistoryIsHarmless", {{'u', 0}, {'u', 0}, {'w', 400}}, 0, 0, false},
        DebounceCase{"redoAfterFreshEditDropsTheRedoStack", {{'e', 0}, {'w', 400}, {'u', 0}, {'e', 0}, {'w', 100}, {'R', 0}, {'w', 400}}, 1, 0, true},
        DebounceCase{"hundredAndOneEditsKeepHundred", [] { auto s = burst(101, 400); return s; }(), 100, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EditorHistory, UndoAndRedoWithinQuietPeriodRestoreBothStates) {
    Rig rig;
    rig.load(oneClip());
    const Timeline before = rig->timeline();
    setOpacity(*rig, 0.25);
    const Timeline edited = rig->timeline();
    // 100 ms is inside the quiet period, so undo has to record the edit before it can step back;
    // that's how the edited state reaches the redo stack.
    rig.clock->advance(100);
    rig->undo();
    EXPECT_EQ(rig->timeline(), before);
    ASSERT_EQ(rig->redoStack().size(), 1u);
    EXPECT_EQ(rig->redoStack().back(), edited);
    rig->redo();
    EXPECT_EQ(rig->timeline(), edited);
    rig.settle();
    EXPECT_EQ(rig->lastCommitted(), edited);
}

TEST(EditorHistory, RedoFlushesAnEditMadeAfterUndo) {
    // An edit made after an undo must become its own step, and redo must not
    // replay a snapshot over it.
    Rig rig;
    rig.load(oneClip());
    setOpacity(*rig, 0.5);
    rig.settle();
    rig->undo();
    const Timeline afterUndo = rig->timeline();
    setOpacity(*rig, 0.1);
    const Timeline edited = rig->timeline();
    rig.clock->advance(100);
    // Recording the waiting 0.1 edit drops the redo stack. The 0.5 snapshot is gone by the time
    // redo looks for one, so the document keeps 0.1.
    rig->redo();
    EXPECT_EQ(rig->timeline(), edited);
    EXPECT_TRUE(rig->redoStack().empty());
    ASSERT_FALSE(rig->undoStack().empty());
    EXPECT_EQ(rig->undoStack().back(), afterUndo);
    rig->undo();
    EXPECT_EQ(rig->timeline(), afterUndo);
}

TEST(EditorHistory, OldestSnapshotLeavesAfterTheCap) {
    Rig rig;
    // states[i] is the document after i edits. After 101 edits the current one is states[101], and
    // the steps would be states[0] to states[100], one more than the cap, so states[0] goes.
    std::vector<Timeline> states{rig->timeline()};
    for (int i = 0; i < 101; ++i) {
        rig->mutateTimeline([&](Timeline& tl) { tl.name = QString::number(i); });
        rig.settle();
        states.push_back(rig->timeline());
    }
    ASSERT_EQ(rig->undoStack().size(), 100u);
    // Newest: the state before the last edit; oldest kept: the state after the
    // first edit (the state before it is gone).
    EXPECT_EQ(rig->undoStack().back(), states[100]);
    EXPECT_EQ(rig->undoStack().front(), states[1]);
}

TEST(EditorHistory, UndoPrunesSelectionAndTextEditing) {
    Rig rig;
    const QUuid id = rig->addTextClip("Hello", "Helvetica", 72, 0);
    const QUuid textID = rig->clip(id)->texts.front().id;
    rig->setEditingTextID(textID);
    rig->setDraggingTextID(textID);
    ASSERT_TRUE(rig->selectedClipIDs().contains(id));
    rig.clock->advance(50);
    rig->undo();
    EXPECT_EQ(rig->clip(id), nullptr);
    // Ids that the restored document no longer holds are dropped, because a selection or text
    // editing state pointing at them would have no target.
    EXPECT_TRUE(rig->selectedClipIDs().isEmpty());
    EXPECT_FALSE(rig->editingTextID().has_value());
    EXPECT_EQ(rig->draggingTextID(), textID);  // left alone
    rig->redo();
    EXPECT_NE(rig->clip(id), nullptr);
}

TEST(EditorHistory, ResetStartsOverButKeepsClipboard) {
    Rig rig;
    rig.load(oneClip());
    const QUuid oldID = rig->timeline().id;
    rig->setSelectedClipIDs({rig.clipAt(1, 0).id});
    // The clipboard and the zoom set below survive the reset, while playhead, playback and
    // selection return to their starting values.
    rig->copySelected();
    rig->setPlayheadFrame(40);
    rig->setIsPlaying(true);
    rig->setPixelsPerFrame(2);
    rig->reset();
    EXPECT_NE(rig->timeline().id, oldID);
    EXPECT_EQ(laneNames(rig->timeline()), (QStringList{"V2", "V1", "A1", "A2"}));
    EXPECT_EQ(rig->playheadFrame(), 0);
    EXPECT_FALSE(rig->isPlaying());
    EXPECT_TRUE(rig->selectedClipIDs().isEmpty());
    EXPECT_TRUE(rig->undoStack().empty());
    EXPECT_TRUE(rig->redoStack().empty());
    EXPECT_FALSE(rig->canUndo());
    EXPECT_EQ(rig->clipClipboard().size(), 1u);
    EXPECT_EQ(rig->pixelsPerFrame(), 2);
    rig.settle();
    EXPECT_TRUE(rig->undoStack().empty());
}

TEST(EditorHistory, InstalledDocumentHasNothingToUndo) {
    Rig rig;
    rig.load(oneClip());
    setOpacity(*rig, 0.5);
    rig.settle();
    setOpacity(*rig, 0.25);  // still pending when the document is replaced
    rig->setSelectedClipIDs({rig.clipAt(1, 0).id});
    rig->setPlayheadFrame(40);
    rig->setIsPlaying(true);
    Timeline opened = makeTimeline({{"V1", {{10, 20}}}});
    rig->installDocument(opened);
    // Letting the quiet period pass shows that the waiting 0.25 edit went with the old document
    // and isn't recorded against the new one.
    rig.settle();
    EXPECT_EQ(rig->timeline(), opened);
    EXPECT_EQ(rig->playheadFrame(), 0);
    EXPECT_TRUE(rig->selectedClipIDs().isEmpty());
    // Unlike reset, which stops playback, installing a document leaves it running.
    EXPECT_TRUE(rig->isPlaying());
    EXPECT_FALSE(rig->canUndo());
    EXPECT_TRUE(rig->undoStack().empty());
    EXPECT_TRUE(rig->redoStack().empty());
    // Edits after the install are undone back to the opened document, no further.
    setOpacity(*rig, 0.75);
    rig.settle();
    rig->undo();
    EXPECT_EQ(rig->timeline(), opened);
    EXPECT_FALSE(rig->canUndo());
}

TEST(EditorHistory, ObserversOfResetSeeNothingLeftToUndo) {
    // The undo button re-reads canUndo whenever the editor announces a change;
    // the last announcement of a reset must already show the cleared history.
    struct Case {
        const char* name;
        bool recordFirst;  // a recorded step before the pending edit
    };
    // In the first case canUndo is true through the waiting edit alone, in the second through a
    // recorded step as well. Reset has to clear both before its last signal.
    for (const Case& c : {Case{"pendingEditOnly", false}, Case{"historyAndPendingEdit", true}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.recordFirst) {
            rig->mutateTimeline([](Timeline& tl) { tl.name = "recorded"; });
            rig.settle();
        }
        rig->mutateTimeline([](Timeline& tl) { tl.name = "pending"; });
        std::vector<bool> seen;
        QObject::connect(rig.editor.get(), &EditorViewModel::stateChanged, [&] { seen.push_back(rig->canUndo()); });
        rig->reset();
        // Calling back() on an empty vector is undefined, so the test stops here if no signal
        // came.
        ASSERT_FALSE(seen.empty());
        EXPECT_FALSE(seen.back());
        EXPECT_FALSE(rig->canUndo());
    }
}

TEST(EditorHistory, EditorDestroyedBeforeQuietPeriodRecordsNothing) {
    auto clock = std::make_shared<ManualScheduler>();
    {
        // The inner scope destroys the editor while its quiet period still runs. The clock
        // outlives it, so a task left behind would run in the advance below and reach a destroyed
        // object.
        EditorViewModel e(clock);
        e.addTextClip("x", "Helvetica", 72, 0);
    }
    clock->advance(1000);  // must not touch the destroyed editor
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(EditorState, EachPublishedFieldSignalsOncePerChange) {
    Rig rig;
    EditorViewModel& e = *rig;
    // A row pairs a signal with an action that is run twice. The action must set a fixed value
    // that differs from the starting one, so that the first run signals and the second changes
    // nothing.
    struct Field {
        const char* name;
        void (EditorViewModel::*signal)();
        std::function<void()> change;
    };
    const QUuid u = QUuid::createUuid();
    const std::vector<Field> fields{
        {"playhead", &EditorViewModel::playheadFrameChanged, [&] { e.setPlayheadFrame(12); }},
        {"playing", &EditorViewModel::isPlayingChanged, [&] { e.setIsPlaying(true); }},
        {"tool", &EditorViewModel::toolModeChanged, [&] { e.setToolMode(EditorViewModel::ToolMode::blade); }},
        {"snap", &EditorViewModel::snapEnabledChanged, [&] { e.setSnapEnabled(false); }},
        {"waveforms", &EditorViewModel::showWaveformsChanged, [&] { e.setShowWaveforms(false); }},
        {"zoom", &EditorViewModel::pixelsPerFrameChanged, [&] { e.setPixelsPerFrame(2.5); }},
        {"insert", &EditorViewModel::insertIndicatorChanged, [&] { e.setInsertIndicator(EditorViewModel::InsertIndicator{1, 5, u}); }},
        {"guide", &EditorViewModel::snapGuideFrameChanged, [&] { e.setSnapGuideFrame(7); }},
        {"marquee", &EditorViewModel::marqueeRectChanged, [&] { e.setMarqueeRect(QRectF(1, 2, 3, 4)); }},
        {"groupDrag", &EditorViewModel::groupDragDeltaChanged, [&] { e.setGroupDragDelta(QSizeF(3, 0)); }},
        {"scroll", &EditorViewModel::scrollOffsetChanged, [&] { e.setScrollOffset(10); }},
        {"scrollX", &EditorViewModel::scrollOffsetXChanged, [&] { e.setScrollOffsetX(11); }},
        {"selection", &EditorViewModel::selectedClipIDsChanged, [&] { e.setSelectedClipIDs({u}); }},
        {"editingText", &EditorViewModel::editingTextIDChanged, [&] { e.setEditingTextID(u); }},
        {"draggingText", &EditorViewModel::draggingTextIDChanged, [&] { e.setDraggingTextID(u); }},
        {"penDraw", &EditorViewModel::penDrawClipIDChanged, [&] { e.setPenDrawClipID(u); }},
        {"timeline", &EditorViewModel::timelineChanged, [&] { e.mutateTimeline([](Timeline& tl) { tl.name = "Other"; }); }},
    };
    // Counts the announcements of all rows together. A total equal to the number of rows leaves no
    // room for extra ones from repeated values or from one setter changing a second field.
    QSignalSpy any(&e, &EditorViewModel::stateChanged);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.name);
        QSignalSpy spy(&e, f.signal);
        f.change();
        EXPECT_EQ(spy.count(), 1);
        f.change();  // the same value again
        EXPECT_EQ(spy.count(), 1);
    }
    EXPECT_EQ(any.count(), static_cast<int>(fields.size()));
}

TEST(EditorState, InPlaceWritesPublishOnceAndShareUntouchedClips) {
    Rig rig;
    Timeline big = makeTimeline({{"V2", {}}, {"V1", {}}});
    for (int lane = 0; lane < 2; ++lane)
        for (int i = 0; i < 50; ++i) big.tracks.mut(lane).clips.push_back(makeClip(Track::Kind::video, i * 10, 10));
    rig.load(big);
    // This copy shares its clips with the editor's document, so the write below has to copy what
    // it changes or it would alter this one too.
    const Timeline before = rig->timeline();
    QSignalSpy spy(rig.editor.get(), &EditorViewModel::timelineChanged);

    // The three writes belong to one call and are announced together after it, not one by one.
    rig->mutateTimeline([](Timeline& tl) {
        Clip& c = tl.tracks.mut(1).clips.mut(3);
        c.opacity = 0.5;
        c.rotation = 10;
        c.texts.push_back(TextOverlay{});
    });
    EXPECT_EQ(spy.count(), 1);
    rig->mutateTimeline([](Timeline& tl) { tl.tracks.mut(1).clips.mut(3).opacity = 0.5; });  // no change
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(rig->editClipAt(1, 50, [](Clip& c) { c.opacity = 0; }));  // stale index writes nothing
    EXPECT_FALSE(rig->editClipAt(9, 0, [](Clip& c) { c.opacity = 0; }));
    EXPECT_EQ(spy.count(), 1);

    // Only the touched clip was copied; the other lane and clips are shared
    // with the state before the write.
    const Timeline& after = rig->timeline();
    EXPECT_TRUE(after.tracks.sharesElement(0, before.tracks, 0));
    for (size_t i = 0; i < 50; ++i)
        EXPECT_EQ(after.tracks[1].clips.sharesElement(i, before.tracks[1].clips, i), i != 3) << i;
    EXPECT_EQ(before.tracks[1].clips[3].opacity, 1.0);
}

TEST(EditorState, TransportSteps) {
    Rig rig;
    rig->stepForward();
    EXPECT_EQ(rig->playheadFrame(), 0);  // empty timeline
    // The end of the timeline is the latest clip end on either lane: the audio clip ends at 12,
    // two frames after the video clip, and stepping forward stops there.
    rig.load(makeTimeline({{"V1", {{0, 10}}}, {"A1", {{5, 12}}}}));
    rig->setPlayheadFrame(10);
    rig->stepForward();
    EXPECT_EQ(rig->playheadFrame(), 11);
    rig->stepForward();
    rig->stepForward();
    EXPECT_EQ(rig->playheadFrame(), 12);
    rig->setPlayheadFrame(0);
    rig->jumpToEnd();
    EXPECT_EQ(rig->playheadFrame(), 12);
}

struct ZoomCase {
    double viewport;
    int64_t duration;  // 0 = empty timeline
    double expectedZoom;
};

TEST(EditorState, ZoomToFitAndBounds) {
    // The fit keeps 24 pixels of the width free: (1224 - 24) / 300 = 4. Very short and empty
    // timelines come out at 40 instead, so one frame in 50 pixels doesn't get 50 - 24 = 26.
    const std::vector<ZoomCase> cases{
        {1224, 300, 4.0},
        {50, 1, 40.0},
        {5000, 0, 40.0},
        {30, 0, 40.0},
        {1224, 100000, 1200.0 / 100000},
    };
    for (const ZoomCase& c : cases) {
        SCOPED_TRACE(c.viewport);
        Rig rig;
        if (c.duration > 0) rig.load(makeTimeline({{"V1", {{0, c.duration}}}}));
        rig->zoomToFit(c.viewport);
        EXPECT_DOUBLE_EQ(rig->pixelsPerFrame(), c.expectedZoom);
        EXPECT_EQ(rig->timelineViewportWidth(), c.viewport);
    }
    Rig rig;
    rig.load(makeTimeline({{"V1", {{0, 100000}}}}));
    // minZoom is the fitting zoom, but at most 0.02. With no width reported yet the result matches
    // 1200 pixels: (1200 - 24) / 100000 = 0.01176. For 3000 frames the same sum gives 0.392, so
    // 0.02 applies.
    EXPECT_NEAR(rig->minZoom(), 0.01176, 1e-9);
    rig.load(makeTimeline({{"V1", {{0, 3000}}}}));
    EXPECT_DOUBLE_EQ(rig->minZoom(), 0.02);

    // The timeline panel reports its width directly; minZoom follows it.
    rig.load(makeTimeline({{"V1", {{0, 100000}}}}));
    rig->setTimelineViewportWidth(624);
    EXPECT_EQ(rig->timelineViewportWidth(), 624);
    EXPECT_DOUBLE_EQ(rig->minZoom(), 600.0 / 100000);
    EXPECT_EQ(rig->pixelsPerFrame(), 4.0);  // the zoom itself is left alone
}

TEST(EditorScheduler, QtTimerSchedulerRunsAndCancels) {
    QtScheduler scheduler;
    int ran = 0;
    scheduler.schedule(1, [&] { ++ran; });
    const auto cancelled = scheduler.schedule(1, [&] { ran += 100; });
    scheduler.cancel(cancelled);
    ASSERT_TRUE(test::events::spinUntil([&] { return ran != 0; }));
    // Both tasks were due after 1 ms. The extra wait gives the cancelled one time to show up, and
    // it would raise the total by 100.
    QTest::qWait(20);
    EXPECT_EQ(ran, 1);
}

TEST(EditorScheduler, DefaultEditorRecordsOnTheEventLoop) {
    EditorViewModel editor;  // QTimer-backed quiet period
    editor.addTextClip("x", "Helvetica", 72, 0);
    // Nothing is recorded during the call itself; the step appears once the event loop has run the
    // timer.
    EXPECT_TRUE(editor.undoStack().empty());
    ASSERT_TRUE(test::events::spinUntil([&] { return !editor.undoStack().empty(); }));
    EXPECT_EQ(editor.undoStack().size(), 1u);
}

TEST(EditorScheduler, ManualClockRunsTasksInDueOrder) {
    ManualScheduler clock;
    std::vector<int> order;
    clock.schedule(30, [&] { order.push_back(3); });
    // The inner delay counts from the time its task was due (10), not from the target of advance
    // (29). It's therefore due at 15 and runs within the same advance; counted from 29 it would be
    // due at 34, and 2 would be missing from the first check.
    clock.schedule(10, [&] {
        order.push_back(1);
        clock.schedule(5, [&] { order.push_back(2); });  // due at 15
    });
    const auto dropped = clock.schedule(20, [&] { order.push_back(99); });
    clock.cancel(dropped);
    clock.advance(29);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    // A task due exactly at the new time runs too, so the one at 30 is included.
    clock.advance(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now(), 30);
    EXPECT_EQ(clock.pendingCount(), 0u);
}
