// The timeline canvas under real mouse events: selection, blade, drags across
// lanes and into ripple inserts, group drags, snapping, trims, marquee,
// headers, ruler and playhead, scrolling and bad documents.
#include <gtest/gtest.h>

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

#include "support/LibraryFixtures.h"
#include "support/PanelRig.h"
#include "tools/OutsideEdit.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// Neither index is checked, so the lane and the clip must exist. Edits can shift both, which is
// why a test that follows a clip takes its id beforehand.
QUuid idAt(EditorViewModel& ed, size_t lane, size_t clip) { return ed.timeline().tracks[lane].clips[clip].id; }

// Puts the spans in time order, so an expectation does not depend on where a cut or an insert
// placed the new clip in the lane's list.
std::vector<Span> sortedSpans(const Track& t) {
    Spans s = spansOf(t);
    std::sort(s.begin(), s.end());
    return s;
}

}  // namespace

// Clips b and c form a group across two lanes while a stays alone, so each click shows whether the
// other lane's member comes along.
TEST(TimelineCanvasClick, SelectsGroupsShiftTogglesAndEmptySpaceClears) {
    PanelRig p(makeTimeline({{"V2", {{60, 100}}}, {"V1", {{0, 50}, {60, 100}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    const QUuid a = idAt(ed, 1, 0), b = idAt(ed, 1, 1), c = idAt(ed, 0, 0);
    ed.groupClips({b, c});
    // Cleared after grouping, so the first click starts from an empty selection whatever
    // groupClips() left selected.
    ed.setSelectedClipIDs({});

    p.click(p.centreOf(a));
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{a}));
    p.click(p.centreOf(b));
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{b, c})) << "a click takes the whole group";
    // Shift adds to what is there: {b, c} from the click before, plus a.
    p.click(p.centreOf(a), Qt::ShiftModifier);
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{a, b, c}));
    // The click is on c, but b leaves with it because they share a group.
    p.click(p.centreOf(c), Qt::ShiftModifier);
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{a})) << "Shift on a selected group member drops the group";

    // Empty lane space: the playhead goes to the frame, the selection empties.
    p.click(p.at(2, 37.6));
    // The position is cut down to the frame it lies in: 37.6 gives 37, where rounding would give
    // 38.
    EXPECT_EQ(ed.playheadFrame(), 37);
    EXPECT_TRUE(ed.selectedClipIDs().isEmpty());
    p.click(p.at(2, 400));
    EXPECT_EQ(ed.playheadFrame(), 100) << "right of the last clip: the end frame";
}

TEST(TimelineCanvasClick, BladeCutsAtTheClickedFrame) {
    struct Case {
        const char* name;
        int64_t start, duration;
        double intoPixels;
        int64_t playhead;
        Spans spans;
    } cases[] = {
        {"firstFrameCutsOneAfterStart", 20, 40, 1.6, 21, {{20, 21}, {21, 60}}},
        {"middle", 20, 40, 41, 30, {{20, 30}, {30, 60}}},
        {"lastFrameCutsOffOneFrame", 20, 40, 158, 59, {{20, 59}, {59, 60}}},
        {"oneFrameClipOnlyMovesThePlayhead", 20, 1, 2, 21, {{20, 21}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig p(makeTimeline({{"V1", {{c.start, c.start + c.duration}}}}));
        p.editor().setToolMode(EditorViewModel::ToolMode::blade);
        // The rectangle is asked of the canvas, so the click offset counts from the clip's drawn
        // left edge.
        const QRectF r = p.canvas().clipRect(idAt(p.editor(), 0, 0));
        p.click({r.left() + c.intoPixels, r.center().y()});
        EXPECT_EQ(p.editor().playheadFrame(), c.playhead);
        // An uncut clip must still be there as one span, so a cut that should not happen fails
        // here too.
        EXPECT_EQ(sortedSpans(p.editor().timeline().tracks[0]), c.spans);
    }
}

// At 4 pixels a frame, 40 pixels across are 10 frames and 80 are 20. Going up 41 pixels from a
// lane's centre reaches the lane above; 120 pixels pass the top lane, and the drop makes a fourth
// lane, V3. Two pixels are too few to begin a drag, so the clip stays at 0.
TEST(TimelineCanvasDrag, AcrossLanesToANewTopLaneAndInTime) {
    struct Case {
        const char* name;
        double dx, dy;
        size_t lanes;            // lane count after the drop
        QString laneOfClip;      // lane name holding the clip
        int64_t start;
    } cases[] = {
        {"inTime", 40, 0, 3, "V1", 10},
        {"upOneLane", 0, -41, 3, "V2", 0},
        {"upAndLater", 80, -41, 3, "V2", 20},
        {"aboveTheTopLane", 0, -120, 4, "V3", 0},
        {"smallMoveIsAClick", 2, 0, 3, "V1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PanelRig p(makeTimeline({{"V2", {}}, {"V1", {{0, 50}}}, {"A1", {}}}));
        // With snapping on, a nearby edge or the playhead could pull the clip off the frame that
        // dx alone gives.
        p.editor().setSnapEnabled(false);
        const QUuid id = idAt(p.editor(), 1, 0);
        const QPointF from = p.centreOf(id);
        p.drag(from, from + QPointF(c.dx, c.dy));
        const Timeline& tl = p.editor().timeline();
        EXPECT_EQ(tl.tracks.size(), c.lanes);
        // The clip is looked up by id because a new top lane moves the indexes of the lanes below
        // it.
        const auto loc = p.editor().findClip(id);
        ASSERT_TRUE(loc);
        EXPECT_EQ(tl.tracks[loc->track].name, c.laneOfClip);
        EXPECT_EQ(tl.tracks[loc->track].clips[loc->clip].startFrame, c.start);
        // The insert marker, the snap guide and the group offset belong to a gesture in progress;
        // one left set after the release would stay on screen.
        EXPECT_FALSE(p.editor().insertIndicator() || p.editor().snapGuideFrame() || p.editor().groupDragDelta())
            << "feedback cleared at the end";
    }
}

// The clip from V2 is dropped with its start near frame 101, one frame past the cut between V1's
// two clips. That becomes an insert at the cut itself, frame 100, and the clip's 60 frames push
// the later one from 100 to 160.
TEST(TimelineCanvasDrag, RippleInsertShowsTheMarkerAndPushesLaterClips) {
    PanelRig p(makeTimeline({{"V2", {{300, 360}}}, {"V1", {{0, 100}, {100, 200}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    // Snapping is off, so the step from 101 to 100 comes from the insert and not from a snap to
    // the clip edge.
    ed.setSnapEnabled(false);
    const QUuid moved = idAt(ed, 0, 0);
    const QPointF from = p.centreOf(moved);
    // 101 - 300 is 199 frames to the left, 796 pixels, and 41 pixels down is one lane.
    const QPointF to = from + QPointF((101 - 300) * 4.0, 41);
    p.press(from);
    // The fifth step ends exactly on the target, so the marker is read with the button still down
    // at the place of the drop.
    for (int i = 1; i <= 5; ++i) p.move(from + (to - from) * (i / 5.0));
    ASSERT_TRUE(ed.insertIndicator());
    EXPECT_EQ(*ed.insertIndicator(), (EditorViewModel::InsertIndicator{1, 100, moved}));
    // The lane parts its clips around the marker: the later clip sits 6 pixels right.
    const QUuid later = idAt(ed, 1, 1);
    EXPECT_DOUBLE_EQ(p.canvas().clipRect(later).left(), p.canvas().xForFrame(100) + 6);
    p.release(to);
    EXPECT_FALSE(ed.insertIndicator());
    EXPECT_EQ(sortedSpans(ed.timeline().tracks[1]), (Spans{{0, 100}, {100, 160}, {160, 260}}));
    // The lane that gave up its only clip stays, empty; it is not removed.
    EXPECT_TRUE(ed.timeline().tracks[0].clips.empty());
}

// Two moves of 20 pixels make 40, which is 10 frames: both selected clips go from 0 and 100 to 10
// and 110.
TEST(TimelineCanvasDrag, GroupDragMovesTheSelectionTogether) {
    PanelRig p(makeTimeline({{"V2", {{0, 40}}}, {"V1", {{0, 50}, {100, 150}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    ed.setSnapEnabled(false);
    const QUuid a = idAt(ed, 1, 0), b = idAt(ed, 1, 1);
    ed.setSelectedClipIDs({a, b});
    const QPointF from = p.centreOf(a);
    p.press(from);
    p.move(from + QPointF(20, 0));
    p.move(from + QPointF(40, 0));
    ASSERT_TRUE(ed.groupDragDelta());
    // The offset is kept in pixels while the drag lasts; the clips' frames are compared only after
    // the release.
    EXPECT_DOUBLE_EQ(ed.groupDragDelta()->width(), 40);
    p.release(from + QPointF(40, 0));
    EXPECT_FALSE(ed.groupDragDelta());
    EXPECT_EQ(spansOf(ed.timeline().tracks[1]), (Spans{{10, 60}, {110, 160}}));
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{0, 40}})) << "unselected clips stay";

    // Dragging an unselected grouped clip takes its group along.
    ed.setSelectedClipIDs({});
    // a is now grouped with the clip on V2, and the selection is emptied again below so that the
    // group alone can bring that clip along.
    ed.groupClips({a, idAt(ed, 0, 0)});
    ed.setSelectedClipIDs({});
    p.drag(p.centreOf(a), p.centreOf(a) + QPointF(80, 0));
    // 80 pixels are 20 frames: the V2 clip goes from 0 to 20, and a from 10 to 30.
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{20, 60}}));
    EXPECT_EQ(ed.clip(a)->startFrame, 30);
}

// The clip's end, not its start, is the edge that snaps. Moved by 148.6 frames the end stands at
// 198.6, 1.4 frames short of the playhead, so it is drawn to 200 and the 50-frame clip starts at
// 150.
TEST(TimelineCanvasDrag, SnapsTheEndToThePlayheadAndShowsTheGuide) {
    PanelRig p(makeTimeline({{"V1", {{0, 50}}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    // Set directly, the playhead may stand past the last clip, which ends at 50 here; a click
    // would have stopped at the end.
    ed.setPlayheadFrame(200);
    const QUuid id = idAt(ed, 0, 0);
    const QPointF from = p.centreOf(id);
    const QPointF to = from + QPointF(148.6 * 4, 0);  // end at 198.6, within 3 frames of 200
    p.press(from);
    // The halfway point is far from the playhead, so the guide appears only through the last move.
    p.move(from + (to - from) * 0.5);
    p.move(to);
    EXPECT_EQ(ed.snapGuideFrame(), 200);
    p.release(to);
    EXPECT_EQ(ed.snapGuideFrame(), std::nullopt);
    EXPECT_EQ(spansOf(ed.timeline().tracks[0]), (Spans{{150, 200}}));

    // Snapping off: the rounded translation, no guide.
    ed.setSnapEnabled(false);
    const QPointF again = p.centreOf(id);
    p.press(again);
    p.move(again + QPointF(-30, 0));
    EXPECT_EQ(ed.snapGuideFrame(), std::nullopt);
    p.release(again + QPointF(-30, 0));
    EXPECT_EQ(ed.timeline().tracks[0].clips[0].startFrame, 150 - 8);  // -7.5 frames rounds away to -8
}

// The pull is 100 frames (400 pixels) in most cases, far past the limit, so the result is the
// limit itself. A head trim keeps the end in place and moves the source offset with the start: in
// the first case the start can go back 10 frames to 0, and the offset falls from 25 to 15. At
// speed 2 one timeline frame uses two source frames, so an offset of 21 allows 10 frames and
// leaves 1. Inward, one frame remains: the start moves 9 of the 10 frames.
TEST(TimelineCanvasTrim, EdgesStopAtTheirLimits) {
    struct Case {
        const char* name;
        bool leading;
        double dx;
        int64_t start, duration, trim;
        double speed;
        Span expected;
        int64_t expTrim;
    } cases[] = {
        {"headUsesTheSourceBeforeTrim", true, -400, 10, 10, 25, 1, {0, 20}, 15},
        {"headWithoutSourceBefore", true, -400, 100, 10, 0, 1, {100, 110}, 0},
        {"headAtSpeed2", true, -400, 100, 10, 21, 2, {90, 110}, 1},
        {"headInwardKeepsOneFrame", true, 400, 100, 10, 0, 1, {109, 110}, 9},
        {"tailInwardKeepsOneFrame", false, -400, 100, 10, 0, 1, {100, 101}, 0},
        {"tailWithAMissingAssetIsFree", false, 200, 100, 10, 0, 1, {100, 160}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline tl = makeTimeline({{"V1", {{c.start, c.start + c.duration}}}});
        // The offset and speed go into the timeline before the rig is built, so they are starting
        // state and not edits.
        tl.tracks.mut(0).clips.mut(0).trimStartFrame = c.trim;
        tl.tracks.mut(0).clips.mut(0).speed = c.speed;
        PanelRig p(tl);
        p.editor().setSnapEnabled(false);
        const QUuid id = idAt(p.editor(), 0, 0);
        // A press on the body would move the clip, so the drag has to begin on the handle of the
        // edge under test.
        const QPointF from = c.leading ? p.leadingHandle(id) : p.trailingHandle(id);
        p.drag(from, from + QPointF(c.dx, 0));
        const Clip& got = p.editor().timeline().tracks[0].clips[0];
        // Both ends are compared: the edge that is not dragged must not move.
        EXPECT_EQ(Span(got.startFrame, got.endFrame()), c.expected);
        EXPECT_EQ(got.trimStartFrame, c.expTrim);
    }
}

TEST(TimelineCanvasTrim, TailStopsAtTheSourceEndAtSpeedTwo) {
    const QString movie = library::videoWithBlackTail(0);  // 10 s at 30 fps: 300 frames
    ASSERT_FALSE(movie.isEmpty());
    PanelRig p(makeTimeline({{"V1", {}}, {"A1", {}}}));
    std::optional<MediaAsset> asset;
    // The callback writes to a local by reference, so the test has to wait for it before going on.
    p.library->importFile(movie, 30, nullptr, [&](const MediaLibrary::ImportResult& r) { asset = r.asset; });
    ASSERT_TRUE(library::waitUntil([&] { return asset.has_value(); }, 30000));
    // The limit below is worked out from 300 frames, so a different length stops the test here.
    ASSERT_EQ(asset->durationFrames, 300);
    p.editor().mutateTimeline([&](Timeline& t) {
        // 50 frames at speed 2 from source frame 100 use the source up to 200, leaving 100 source
        // frames, or 50 more timeline frames, for the tail to grow into.
        Clip c = Clip::make(asset->id, asset->name, Track::Kind::video, 0, 50);
        c.trimStartFrame = 100;
        c.speed = 2;
        t.tracks.mut(0).clips.push_back(c);
    });
    p.editor().setSnapEnabled(false);
    const QUuid id = idAt(p.editor(), 0, 0);
    // 1000 pixels ask for 250 more frames, well past the 50 that the source still has.
    p.drag(p.trailingHandle(id), p.trailingHandle(id) + QPointF(1000, 0));
    EXPECT_EQ(p.editor().timeline().tracks[0].clips[0].durationFrames, 100) << "(300 - 100) / 2 frames of source";
}

// The pointer only moves, with no button down.
TEST(TimelineCanvasTrim, HoverShowsTheResizeCursorEvenOnUnselectedClips) {
    PanelRig p(makeTimeline({{"V1", {{10, 60}}}}));
    const QUuid id = idAt(p.editor(), 0, 0);
    ASSERT_TRUE(p.editor().selectedClipIDs().isEmpty());
    p.move(p.leadingHandle(id));
    EXPECT_EQ(p.viewport()->cursor().shape(), Qt::SizeHorCursor);
    // Going on to the middle of the clip shows that the cursor is changed back away from the edge.
    p.move(p.centreOf(id));
    EXPECT_NE(p.viewport()->cursor().shape(), Qt::SizeHorCursor);
}

// V2 is hidden and V1 is locked. The marquee runs from frame 5 on A1 up to frame 35 on V2, so it
// crosses V1's clip without taking it, takes V2's clip though it reaches past 35, and misses A1's
// second clip at 200.
TEST(TimelineCanvasMarquee, SelectsAcrossLanesSkippingLockedOnesKeepingHiddenOnes) {
    PanelRig p(makeTimeline({{"V2", {{10, 40}}, false, true}, {"V1", {{10, 40}}, true}, {"A1", {{20, 30}, {200, 300}}}}));
    EditorViewModel& ed = p.editor();
    const QPointF from = p.at(2, 5);
    const QPointF to = p.at(0, 35);
    p.press(from);
    p.move(from + QPointF(4, -4));  // not past 4 pixels: no marquee yet
    EXPECT_FALSE(ed.marqueeRect());
    p.move(to);
    ASSERT_TRUE(ed.marqueeRect());
    // The selection already follows the marquee while the button is down.
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{idAt(ed, 0, 0), idAt(ed, 2, 0)}));
    p.release(to);
    EXPECT_FALSE(ed.marqueeRect());
    EXPECT_EQ(ed.selectedClipIDs(), (QSet<QUuid>{idAt(ed, 0, 0), idAt(ed, 2, 0)})) << "the selection stays";

    // A marquee over nothing empties it.
    p.drag(p.at(2, 100), p.at(2, 150));
    // Frames 100 to 150 on A1 lie in the gap between its clips, which end at 30 and begin at 200.
    EXPECT_TRUE(ed.selectedClipIDs().isEmpty());
}

// The same button position means different things by lane kind: position 1 is the lock on a text
// row, and the mute on video and audio rows. Position 2 is the lock on video and solo on audio.
TEST(TimelineCanvasHeaders, ButtonsToggleTheirFlags) {
    PanelRig p(makeTimeline({{"T1", {}}, {"V1", {}}, {"A1", {}}}));
    EditorViewModel& ed = p.editor();
    struct Case {
        const char* name;
        int lane, button;
        // A pointer to the member lets one loop check whichever flag the case names.
        bool Track::*flag;
    } cases[] = {
        {"textHide", 0, 0, &Track::hidden},   {"textLock", 0, 1, &Track::locked},
        {"videoHide", 1, 0, &Track::hidden},  {"videoClipAudio", 1, 1, &Track::muted},
        {"videoLock", 1, 2, &Track::locked},  {"audioMute", 2, 1, &Track::muted},
        {"audioSolo", 2, 2, &Track::solo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF at = p.canvas().headerButtonRect(c.lane, c.button).center();
        p.click(at);
        EXPECT_TRUE(ed.timeline().tracks[size_t(c.lane)].*c.flag);
        // The second click puts the flag back, which is also what lets the cases share one rig.
        p.click(at);
        EXPECT_FALSE(ed.timeline().tracks[size_t(c.lane)].*c.flag);
    }
    // A position with no button answers with an empty rectangle.
    EXPECT_TRUE(p.canvas().headerButtonRect(0, 2).isEmpty()) << "a text row has two buttons";
    EXPECT_TRUE(p.canvas().headerButtonRect(2, 3).isEmpty()) << "an audio row has three";
}

// The clip spans 0 to 100, so its centre is frame 50: the locked clip lets the click through, and
// the lane treats it like one on empty space.
TEST(TimelineCanvasHeaders, LockedLaneClipsIgnoreClicksButTheLaneStillAnswers) {
    PanelRig p(makeTimeline({{"V1", {{0, 100}}, true}}));
    const QUuid id = idAt(p.editor(), 0, 0);
    p.click(p.centreOf(id));
    EXPECT_TRUE(p.editor().selectedClipIDs().isEmpty());
    EXPECT_EQ(p.editor().playheadFrame(), 50) << "the click reached the lane";
}

TEST(TimelineCanvasRuler, ScrubAndPlayheadDrag) {
    PanelRig p(makeTimeline({{"V1", {{0, 100}}}}));
    EditorViewModel& ed = p.editor();
    // No clip has this id; it only needs to be set so that the scrub can be seen to clear it.
    ed.setEditingTextID(QUuid::createUuid());
    const double y = 10;  // in the ruler band
    p.press({p.canvas().xForFrame(42.9), y});
    // As with a click on a lane, 42.9 is cut down to 42.
    EXPECT_EQ(ed.playheadFrame(), 42);
    EXPECT_EQ(ed.editingTextID(), std::nullopt) << "a scrub ends inline text editing";
    p.move({p.canvas().xForFrame(-20), y});
    // Left of the start the scrub holds at 0, and right of the last clip it holds at the end,
    // frame 100.
    EXPECT_EQ(ed.playheadFrame(), 0);
    p.move({p.canvas().xForFrame(500), y});
    EXPECT_EQ(ed.playheadFrame(), 100);
    p.release({p.canvas().xForFrame(500), y});

    // The playhead line drags relative to where it was: 2 pixels is half a frame, rounded away.
    ed.setPlayheadFrame(50);
    // The grip is 3 pixels beside the line and down in the lane, so taking hold needs no exact hit
    // and works outside the ruler.
    const QPointF line(p.canvas().xForFrame(50) + 3, p.canvas().laneTopY(0) + 20);
    p.press(line);
    p.move(line + QPointF(2, 0));
    EXPECT_EQ(ed.playheadFrame(), 51);
    ed.setPlayheadFrame(10);  // playback moving it does not move the drag's origin
    // The offset is measured from the frame at the press, 50, and not from the 10 set just now. It
    // is the offset that is rounded: -2 pixels are -0.5 frames, which becomes -1 and gives 49,
    // while rounding 49.5 itself would give 50.
    p.move(line + QPointF(-2, 0));
    EXPECT_EQ(ed.playheadFrame(), 49);
    p.release(line + QPointF(-2, 0));
}

TEST(TimelineCanvasRuler, APlayheadTickRepaintsOnlyTwoNarrowStrips) {
    PanelRig p(makeTimeline({{"V1", {{0, 1000}}}, {"A1", {{0, 1000}}}}));
    // A first move to 100 makes the measured repaint a step of one frame and not a jump from the
    // start.
    p.editor().setPlayheadFrame(100);
    p.editor().setPlayheadFrame(101);
    const QRect strip = p.canvas().lastPlayheadRepaint().boundingRect();
    // The old and new lines are one frame, 4 pixels, apart, with 14 pixels allowed on either side
    // of the pair.
    EXPECT_LE(strip.width(), 14 + 4 + 14);
    EXPECT_TRUE(strip.contains(QPoint(int(p.canvas().xForFrame(101)), 5))) << "includes the ruler head";
}

namespace {

// What the canvas paints as a paint event does (through its still layer)
// and what drawing everything afresh gives, as opaque pixels.
QImage painted(PanelRig& p) { return p.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
QImage drawnAfresh(PanelRig& p) {
    QImage out(p.viewport()->size(), QImage::Format_RGB32);
    // No part of the canvas is expected to stay this colour, so an area left unpainted shows up as
    // a difference from the grab.
    out.fill(Qt::magenta);
    QPainter painter(&out);
    p.canvas().paintCanvasDirect(painter, p.viewport()->rect());
    // The painter has to let go of the image before it is returned.
    painter.end();
    return out;
}

}  // namespace

// The still layer never shows an old picture: after each kind of change the
// canvas paints exactly what drawing afresh gives.
TEST(TimelineCanvasPaint, EveryChangeShowsAtTheNextPaint) {
    // Each change is made through the editor or a widget directly, with no mouse, so a repaint has
    // to follow from the change itself.
    struct Case {
        const char* label;
        std::function<void(PanelRig&)> change;
    } cases[] = {
        {"playhead moved", [](PanelRig& p) { p.editor().setPlayheadFrame(37); }},
        {"selection", [](PanelRig& p) { p.editor().setSelectedClipIDs({idAt(p.editor(), 1, 0)}); }},
        {"a clip moved", [](PanelRig& p) { p.editor().moveClips({idAt(p.editor(), 0, 0)}, 25); }},
        {"a lane locked", [](PanelRig& p) { p.editor().editTrack(1, [](Track& t) { t.locked = true; }); }},
        {"zoom", [](PanelRig& p) { p.editor().setPixelsPerFrame(9); }},
        {"scrolled", [](PanelRig& p) { p.canvas().horizontalScrollBar()->setValue(130); }},
        {"waveforms hidden", [](PanelRig& p) { p.editor().setShowWaveforms(false); }},
        {"insert marker", [](PanelRig& p) { p.editor().setInsertIndicator(EditorViewModel::InsertIndicator{1, 50, {}}); }},
        {"snap guide", [](PanelRig& p) { p.editor().setSnapGuideFrame(80); }},
        {"marquee", [](PanelRig& p) { p.editor().setMarqueeRect(QRectF(20, 10, 300, 60)); }},
        {"resized", [](PanelRig& p) { p.view->resize(p.view->width() - 150, p.view->height() + 40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A rig for each case keeps one change from hiding what another left behind.
        PanelRig p(makeTimeline({{"V2", {{60, 100}}}, {"V1", {{0, 50}, {60, 300}}}, {"A1", {{10, 200}}}}));
        p.editor().setPlayheadFrame(20);
        // Beyond making the layer, this shows that both ways of drawing agree before the change,
        // so a later difference comes from the change.
        ASSERT_EQ(painted(p), drawnAfresh(p));  // the layer is now made
        c.change(p);
        // Gives work that the change has queued a chance to run before the picture is taken.
        QApplication::processEvents();
        EXPECT_EQ(painted(p), drawnAfresh(p));
    }
}

// The lanes' rows and the narrow clips' bodies kept from one paint to the
// next show what drawing everything afresh gives, whatever changed between.
TEST(TimelineCanvasPaint, KeptLaneRowsShowWhatDrawingAfreshGives) {
    Spans video, audio;
    for (int64_t k = 0; k < 150; ++k) {
        // Twelve-frame clips every 13 frames leave one-frame gaps; the audio clips are 10 long
        // every 11. The differing steps keep most cuts of the lanes from lining up.
        video.push_back({k * 13, k * 13 + 12});
        audio.push_back({k * 11 + 5, k * 11 + 15});
    }
    struct Case {
        const char* label;
        std::function<void(PanelRig&)> change;
    } cases[] = {
        {"nothing", [](PanelRig&) {}},
        {"a clip moved", [](PanelRig& p) { p.editor().moveClips({idAt(p.editor(), 1, 3)}, 47); }},
        {"a clip removed", [](PanelRig& p) { p.editor().removeClips({idAt(p.editor(), 2, 7)}, false); }},
        {"zoom", [](PanelRig& p) { p.editor().setPixelsPerFrame(p.editor().pixelsPerFrame() * 1.37); }},
        {"scrolled", [](PanelRig& p) {
             // Fitted to the view there is little or nothing to scroll, so the timeline is first
             // made three times as wide. It is painted once at that zoom, so that what is kept
             // comes from before the scroll.
             p.editor().setPixelsPerFrame(p.editor().pixelsPerFrame() * 3);
             QApplication::processEvents();
             (void)painted(p);
             p.canvas().horizontalScrollBar()->setValue(61);
         }},
        {"resized", [](PanelRig& p) { p.view->resize(p.view->width() - 170, p.view->height()); }},
        {"a lane hidden", [](PanelRig& p) { p.editor().editTrack(0, [](Track& t) { t.hidden = true; }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PanelRig p(makeTimeline({{"V2", video}, {"V1", video}, {"A1", audio}}));
        // Fitting all 1949 frames into the view makes the 150 clips of a lane narrow, which is the
        // case this test is about.
        p.editor().zoomToFit(p.viewport()->width());
        QApplication::processEvents();
        ASSERT_EQ(painted(p), drawnAfresh(p));  // rows and bodies kept from here
        c.change(p);
        QApplication::processEvents();
        EXPECT_EQ(painted(p), drawnAfresh(p));
    }
}

// Edits from tool calls (outside edits) arrive far faster than frames, and
// the canvas draws them at most once per frame: nothing is lost by it, the
// last call is painted without anything else asking, and the picture is the
// timeline as that call left it, playhead and selection included.
TEST(TimelineCanvasPaint, ToolCallEditsShowAtTheirFrame) {
    PanelRig p(makeTimeline({{"V2", {{60, 100}}}, {"V1", {{0, 50}, {60, 300}}}, {"A1", {{10, 200}}}}));
    p.editor().setPlayheadFrame(20);
    ASSERT_EQ(painted(p), drawnAfresh(p));
    int paints = 0;
    // Counts the viewport's paint events and returns false, so that they still reach the viewport.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*n;
            return false;
        }
    } counter(&paints);
    p.viewport()->installEventFilter(&counter);
    int paintsBeforeLastCall = 0;
    for (int i = 0; i < 30; ++i) {
        // Taken anew before each call, so after the loop it holds the count from before the last
        // one.
        paintsBeforeLastCall = paints;
        {
            // The edits count as outside edits only while this object lives; the inner block ends
            // it before events are handled.
            const outsideEdit::Scope call;
            p.editor().moveClips({idAt(p.editor(), 0, 0)}, 60 + i);
            p.editor().setPlayheadFrame(21 + i);
            // i % 2 switches between V1's two clips, so the selection differs from the call
            // before.
            p.editor().setSelectedClipIDs({idAt(p.editor(), 1, i % 2)});
        }
        QApplication::processEvents();
    }
    // The last call is painted without anything else asking for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints > paintsBeforeLastCall; }, 2000));
    EXPECT_EQ(painted(p), drawnAfresh(p));
    p.viewport()->removeEventFilter(&counter);
}

// Uses QString's shared storage as a probe: name.isDetached() is true only when no other copy
// shares the characters, so a single copy kept anywhere makes the last check fail.
TEST(TimelineCanvasPaint, NamesMeasuredForAClosedDocumentAreNotKept) {
    PanelRig p(makeTimeline({{"V1", {{0, 300}}}}));
    // A name of storage of its own, long enough to be worth measuring once.
    const QString name(3000, QLatin1Char('n'));
    // The assignment shares the storage instead of copying the 3000 characters, which is what
    // makes the probe work.
    p.editor().mutateTimeline([&](Timeline& t) { t.tracks.mut(0).clips.mut(0).name = name; });
    QApplication::processEvents();
    painted(p);
    // Without this the final check could pass merely because the name had never been shared.
    ASSERT_FALSE(name.isDetached());  // the document holds it
    p.editor().reset();
    QApplication::processEvents();
    // Painting the new document gives the canvas its chance to drop what it kept for the old one.
    painted(p);
    EXPECT_TRUE(name.isDetached()) << "the closed document's clip name is still held";
}

// A playhead tick repaints only its strips; on top of the last picture they
// give the whole new one (the old line gone, the new line and head drawn).
TEST(TimelineCanvasPaint, TheTickStripsCoverEverythingThatChanged) {
    PanelRig p(makeTimeline({{"V1", {{0, 400}}}, {"A1", {{0, 400}}}}));
    // A selected clip puts its selection look under the strips as well.
    p.editor().setSelectedClipIDs({idAt(p.editor(), 0, 0)});
    // Covers a jump from 0, a step of one frame where the strips lie close together, a long jump
    // ahead and a jump back.
    for (const int64_t to : {int64_t(21), int64_t(22), int64_t(90), int64_t(3)}) {
        SCOPED_TRACE(to);
        // Stands for the screen as it was left, with the playhead at its old place.
        QImage screen = painted(p);
        p.editor().setPlayheadFrame(to);
        const QRegion strips = p.canvas().lastPlayheadRepaint();
        EXPECT_LE(strips.rectCount(), 2);
        QPainter painter(&screen);
        // Only the strips are painted over the old picture, so a changed pixel outside them stays
        // old and makes the comparison fail.
        p.canvas().paintCanvas(painter, strips);
        painter.end();
        EXPECT_EQ(screen, drawnAfresh(p));
    }
}

// Twelve video lanes and one audio lane are taller than the viewport, which the first assertion
// makes sure of.
TEST(TimelineCanvasScroll, StartsAtTheBottomAndPublishesOffsetsOnChange) {
    std::vector<LaneLayout> lanes;
    for (int i = 0; i < 12; ++i) lanes.push_back({QStringLiteral("V%1").arg(12 - i), {{0, 2000}}});
    lanes.push_back({"A1", {{0, 2000}}});
    PanelRig p(makeTimeline(lanes));
    QScrollBar* v = p.canvas().verticalScrollBar();
    QScrollBar* h = p.canvas().horizontalScrollBar();
    ASSERT_GT(v->maximum(), 0);
    EXPECT_EQ(v->value(), v->maximum()) << "the lowest lanes are in view";
    EXPECT_EQ(h->value(), 0) << "frame 0 at the left";
    // The scrollable width is the 148-pixel header column, 2000 frames at 4 pixels and 200 pixels
    // of room after the end, less what the viewport shows.
    EXPECT_EQ(h->maximum(), int(std::ceil(148 + 2000 * 4 + 200 - p.viewport()->width())));
    QSignalSpy xs(&p.editor(), &EditorViewModel::scrollOffsetXChanged);
    h->setValue(300);
    h->setValue(300);
    // Setting the same value twice publishes it once.
    EXPECT_EQ(xs.count(), 1);
    EXPECT_EQ(p.editor().scrollOffsetX(), 300);
    // The header column stays pinned: its buttons keep their viewport place.
    EXPECT_LT(p.canvas().headerButtonRect(12, 0).right(), 148);
    // The lanes move under the fixed header: frame 0 now lies at -152, off the left side.
    EXPECT_DOUBLE_EQ(p.canvas().xForFrame(0), 148 - 300);
}

// A frame rate that cannot be divided by or compared must not reach the conversion between pixels
// and frames: the click at frame 20 still gives 20.
TEST(TimelineCanvasBadInput, OddFrameRatesAndNoLanesPaintAndAnswer) {
    for (double fps : {0.0, std::numeric_limits<double>::quiet_NaN(), -5.0}) {
        SCOPED_TRACE(fps);
        Timeline tl = makeTimeline({{"V1", {{0, 100}}}, {"A1", {}}});
        tl.fps = fps;
        // The rate is set before the rig is built, so the first layout and paint already meet it.
        PanelRig p(tl);
        const QImage shot = p.view->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        p.click(p.at(1, 20));
        EXPECT_EQ(p.editor().playheadFrame(), 20);
    }
    Timeline empty = makeTimeline({});
    PanelRig p(empty);
    EXPECT_FALSE(p.view->grab().toImage().isNull());
    // Frame 30 on the ruler is a valid place to press, but with no clips the end frame is 0 and
    // the scrub is held there.
    p.press({p.canvas().xForFrame(30), 10});
    p.release({p.canvas().xForFrame(30), 10});
    EXPECT_EQ(p.editor().playheadFrame(), 0) << "no lanes: the scrub stays at 0";
    p.click({400, 150});  // below the ruler where no lane is
    // A click on the bare area must not create a lane either.
    EXPECT_EQ(p.editor().timeline().tracks.size(), 0u);
}

// A gesture held while a tool call, an undo or New Project changes the lanes
// under it follows its lane or clip to where it now is, or ends when it is
// gone; it never reads a lane that is no longer there. The pointer stays
// where it was while the lanes change.
TEST(TimelineCanvasHeldGesture, FollowsItsLaneAndClipOrEndsWhenTheTimelineChanges) {
    // Taking V3 away moves the clip's lane from index 2 to 1, so a gesture that had kept the index
    // would look past the last lane.
    const auto removeTopLane = [](PanelRig& p) { p.editor().mutateTimeline([](Timeline& t) { t.tracks.erase(0); }); };
    const auto newProject = [](PanelRig& p) { p.editor().reset(); };
    // V3 was added by the last edit before the gesture, so one undo removes just that lane.
    const auto undoTheTopLane = [](PanelRig& p) { p.editor().undo(); };
    const auto removeTheClip = [](PanelRig& p) {
        p.editor().removeClips({p.editor().timeline().tracks[2].clips[0].id}, false);
    };
    // A marquee begun on the third lane and held a little up and right.
    const auto startMarquee = [](PanelRig& p, const QUuid&, QPointF& held) {
        p.press(p.at(2, 10));
        // At 2 pixels a frame, 20 pixels are 10 frames: the marquee reaches frame 20, short of the
        // clip at 40, so nothing is selected yet.
        held = p.at(2, 10) + QPointF(20, -8);
        p.move(held);
        // Inside a lambda a failed ASSERT leaves only the lambda; the loop below goes on with the
        // case.
        ASSERT_TRUE(p.editor().marqueeRect());
    };
    const auto moveOnAndRelease = [](PanelRig& p, const QUuid&, QPointF& held) {
        // Ten more pixels after the change bring the clip drag to 40 in all, or 20 frames: the
        // clip goes from 40 to 60.
        p.move(held + QPointF(10, 0));
        p.release(held + QPointF(10, 0));
    };
    struct Case {
        const char* name;
        std::function<void(PanelRig&)> change;
        // Pressing and moving before the change (the pointer ends at `held`),
        // then moving on and releasing after it.
        std::function<void(PanelRig&, const QUuid& clip, QPointF& held)> before, after;
        std::function<void(PanelRig&, const QUuid& clip)> check;
    };
    const Case cases[] = {
        {"a marquee follows its lane when a lane above goes", removeTopLane,
         startMarquee,
         [](PanelRig& p, const QUuid&, QPointF&) {
             EXPECT_TRUE(p.editor().selectedClipIDs().isEmpty());
             // The clip's lane is now index 1, and frame 55 lies within its 40 to 70, so the
             // marquee catches it only if its start moved with the lane.
             p.move(p.at(1, 55));
             p.release(p.at(1, 55));
         },
         [](PanelRig& p, const QUuid& clip) { EXPECT_EQ(p.editor().selectedClipIDs(), QSet<QUuid>{clip}); }},
        {"a marquee ends when New Project takes its lane", newProject,
         startMarquee,
         [](PanelRig& p, const QUuid&, QPointF&) {
             // Checked before the pointer moves again, so the change alone must have ended the
             // marquee.
             EXPECT_FALSE(p.editor().marqueeRect()) << "the marquee went with its lane";
             p.move(p.at(0, 35));
             EXPECT_FALSE(p.editor().marqueeRect());
             p.release(p.at(0, 35));
         },
         [](PanelRig& p, const QUuid&) {
             EXPECT_TRUE(p.editor().selectedClipIDs().isEmpty());
             EXPECT_EQ(p.editor().playheadFrame(), 0) << "the release is no click on the new lanes";
         }},
        {"a clip drag follows its clip to the lane an undo leaves it on", undoTheTopLane,
         [](PanelRig& p, const QUuid& clip, QPointF& held) {
             p.press(p.centreOf(clip));
             held = p.centreOf(clip) + QPointF(30, 0);
             p.move(held);
         },
         moveOnAndRelease,
         [](PanelRig& p, const QUuid&) {
             // V3 is gone and the drop made no lane in its place.
             ASSERT_EQ(p.editor().timeline().tracks.size(), 2u);
             EXPECT_EQ(sortedSpans(p.editor().timeline().tracks[1]), (Spans{{60, 90}})) << "40 px at 2 px a frame";
         }},
        {"a trim ends when its clip goes", removeTheClip,
         [](PanelRig& p, const QUuid& clip, QPointF& held) {
             p.press(p.trailingHandle(clip));
             held = p.trailingHandle(clip) + QPointF(30, 0);
             p.move(held);
         },
         moveOnAndRelease,
         [](PanelRig& p, const QUuid& clip) {
             // Moving on and releasing must neither bring the clip back nor leave a guide behind.
             EXPECT_EQ(p.editor().clip(clip), nullptr);
             EXPECT_FALSE(p.editor().snapGuideFrame());
         }},
        {"a header press ends when New Project replaces its lane", newProject,
         [](PanelRig& p, const QUuid&, QPointF& held) {
             held = p.canvas().headerButtonRect(1, 0).center();
             p.press(held);
         },
         [](PanelRig& p, const QUuid&, QPointF& held) { p.release(held); },
         [](PanelRig& p, const QUuid&) {
             // The press was on a video lane's hide button. The release comes at the same spot,
             // where the new project may have a button too, and it must not hide a lane there.
             for (const Track& t : p.editor().timeline().tracks) EXPECT_FALSE(t.hidden) << t.name.toStdString();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // V3 on top came last: undoing it takes the top lane away.
        PanelRig p(makeTimeline({{"V2", {}}, {"V1", {{40, 70}}}}));
        p.editor().setSnapEnabled(false);
        // The pixel offsets in the cases count on this scale.
        p.editor().setPixelsPerFrame(2);
        p.rig.settle();
        // Added as an edit of its own and after the set-up, so that it is the step an undo takes
        // back.
        p.editor().mutateTimeline([](Timeline& t) { t.tracks.insert(0, Track::make(Track::Kind::video, "V3")); });
        p.rig.settle();
        QCoreApplication::processEvents();
        // With V3 on top, V1 is the third lane.
        const QUuid clip = p.editor().timeline().tracks[2].clips[0].id;
        QPointF held;
        c.before(p, clip, held);
        c.change(p);
        // Events are handled with the button still down and the pointer at rest, so the canvas
        // meets the new timeline before the next mouse event.
        QCoreApplication::processEvents();
        c.after(p, clip, held);
        c.check(p, clip);
    }
}
