// The mask edit overlay driven with real mouse events on the preview canvas
// (1920 x 1080 at 50 %: s = 0.5, no offset).
#include <gtest/gtest.h>

#include "preview/overlays/MaskEditOverlay.h"
#include "support/CanvasDriver.h"

using namespace morvane;
using morvane::test::CanvasRig;

namespace {

BlurRegion region(double x, double y, double w, double h) {
    BlurRegion r;
    r.positionX = x;
    r.positionY = y;
    r.width = w;
    r.height = h;
    return r;
}

// A censor layer on V2 (index 0) over a media clip on V1; both under the playhead.
Timeline censorLayer(BlurRegion r) {
    Timeline tl = test::timelineOf({{"V2", {{0, 60}}}, {"V1", {{0, 60}}}});
    Clip& c = tl.tracks.mut(0).clips.mut(0);
    c.mediaID.reset();
    c.masks = {r};
    return tl;
}

const BlurRegion& mask(CanvasRig& r) { return r.clip(0, 0).masks[0]; }

}  // namespace

TEST(MaskEditOverlay, MoveAndResizeFromTheWorkedExamples) {
    // From a 400 x 200 region centred at (100, 50), shown 200 x 100 points.
    struct Case {
        const char* label;
        QPointF grab;  // view offset from the region's centre
        QPointF by;    // points
        double x, y, w, h;
    };
    const std::vector<Case> cases = {
        {"move by (30, -20)", {0, 0}, {30, -20}, 160, 90, 400, 200},
        {"top handle up by 10", {0, -50}, {0, -10}, 100, 60, 400, 220},
        {"right handle far left stops at 24", {100, 0}, {-900, 0}, 100 + (24 - 400) / 2.0, 50, 24, 200},
        {"bottom-left corner out", {-100, 50}, {-10, 10}, 90, 40, 420, 220},
        {"a tiny move is a tap", {0, 0}, {1, 1}, 100, 50, 400, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CanvasRig r(censorLayer(region(100, 50, 400, 200)));
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        const QPointF from = r.at(100, 50) + c.grab;
        r.mouse.drag(from, from + c.by, 5);
        EXPECT_DOUBLE_EQ(mask(r).positionX, c.x);
        EXPECT_DOUBLE_EQ(mask(r).positionY, c.y);
        EXPECT_DOUBLE_EQ(mask(r).width, c.w);
        EXPECT_DOUBLE_EQ(mask(r).height, c.h);
    }
}

TEST(MaskEditOverlay, AMoveWritesOnlyAtItsStartAndEnd) {
    CanvasRig r(censorLayer(region(100, 50, 400, 200)));
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    int changes = 0;
    QObject::connect(r.rig.editor.get(), &EditorViewModel::timelineChanged, [&] { ++changes; });
    const QPointF from = r.at(100, 50);
    r.mouse.press(from);
    for (int i = 1; i <= 20; ++i) r.mouse.move(from + QPointF(i * 2, 0));
    EXPECT_EQ(mask(r).positionX, 100) << "the document waits for the end";
    r.mouse.release(from + QPointF(40, 0));
    EXPECT_DOUBLE_EQ(mask(r).positionX, 180);
    EXPECT_LE(changes, 2);
}

TEST(MaskEditOverlay, ATrackedRegionLandsWhereItIsDropped) {
    // Shown at the playhead (frame 10) half-way between its keyframes.
    BlurRegion tracked = region(0, 0, 100, 100);
    tracked.trackedPath = BlurRegion::TrackedPath{{0, {200, 100, 200, 120}}, {20, {400, 100, 300, 160}}};
    for (const bool resize : {false, true}) {
        SCOPED_TRACE(resize ? "resize" : "move");
        CanvasRig r(censorLayer(tracked));
        r.editor().setPlayheadFrame(10);
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        // Shown at (300, 100), 250 x 140.
        const QPointF centre = r.at(300, 100);
        const QPointF from = resize ? centre + QPointF(125 * 0.5, 0) : centre;
        r.mouse.drag(from, from + QPointF(30, -20), 4);
        EXPECT_FALSE(mask(r).trackedPath) << "the keyframes are dropped";
        if (!resize) {
            EXPECT_DOUBLE_EQ(mask(r).positionX, 360);
            EXPECT_DOUBLE_EQ(mask(r).positionY, 140);
            EXPECT_DOUBLE_EQ(mask(r).width, 250);
            EXPECT_DOUBLE_EQ(mask(r).height, 140);
        } else {
            EXPECT_DOUBLE_EQ(mask(r).width, 310);
            EXPECT_DOUBLE_EQ(mask(r).positionX, 330) << "the left edge stays where it was shown";
            EXPECT_DOUBLE_EQ(mask(r).positionY, 100);
        }
    }
}

TEST(MaskEditOverlay, WhichRegionsTakeClicks) {
    // An unselected censor layer's regions are invisible yet take a tap.
    {
        CanvasRig r(censorLayer(region(100, 50, 400, 200)));
        r.mouse.click(r.at(100, 50));
        EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(0, 0).id});
    }
    // On a locked lane the layer is not shown: the click falls to the clip below.
    {
        Timeline tl = censorLayer(region(100, 50, 400, 200));
        tl.tracks.mut(0).locked = true;
        CanvasRig r(tl);
        r.mouse.click(r.at(100, 50));
        EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(1, 0).id});
    }
    // Occluder regions show only on the selected clip.
    {
        Timeline tl = test::timelineOf({{"V1", {{0, 60}}}});
        Clip& c = tl.tracks.mut(0).clips.mut(0);
        c.mediaID.reset();
        c.occluders = std::vector<BlurRegion>{region(-300, 0, 200, 200)};
        c.scale = 0.1;  // its own box lies elsewhere
        c.positionX = 800;
        CanvasRig r(tl);
        r.mouse.click(r.at(-300, 0));
        EXPECT_TRUE(r.editor().selectedClipIDs().isEmpty()) << "unselected: nothing there";
        r.editor().setSelectedClipIDs({r.clip(0, 0).id});
        const QPointF from = r.at(-300, 0);
        r.mouse.drag(from, from + QPointF(10, 0), 3);
        EXPECT_DOUBLE_EQ((*r.clip(0, 0).occluders)[0].positionX, -280);
    }
}

TEST(MaskEditOverlay, PenRegionsAreHitInsideTheirOutlineAndHaveNoHandles) {
    BlurRegion pen = region(0, 0, 200, 200);
    pen.shape = "stroke";
    pen.pathPoints = BlurRegion::PathPoints{{-100, -100}, {100, -100}, {0, 100}};
    CanvasRig r(censorLayer(pen));
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    // Outside the triangle but inside its box: the clip below.
    r.mouse.click(r.at(-90, 90));
    EXPECT_EQ(r.editor().selectedClipIDs(), QSet<QUuid>{r.clip(1, 0).id});
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    const QPointF inside = r.at(0, -50);
    r.mouse.drag(inside, inside + QPointF(20, 0), 3);
    EXPECT_DOUBLE_EQ(mask(r).positionX, 40);
    // No handle at the box's corner.
    const BlurRegion before = mask(r);
    const QPointF corner = r.at(40 + 100, 100);
    r.mouse.drag(corner, corner + QPointF(10, 10), 3);
    EXPECT_EQ(mask(r).width, before.width);
}

TEST(MaskEditOverlay, AClipRemovedDuringAGestureWritesNothing) {
    CanvasRig r(censorLayer(region(100, 50, 400, 200)));
    r.editor().setSelectedClipIDs({r.clip(0, 0).id});
    const QPointF from = r.at(100, 50) + QPointF(100, 0);  // the right handle
    r.mouse.press(from);
    r.mouse.move(from + QPointF(10, 0));
    r.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.clear(); });
    const Timeline before = r.editor().timeline();
    r.mouse.move(from + QPointF(20, 0));
    r.mouse.release(from + QPointF(20, 0));
    EXPECT_EQ(r.editor().timeline(), before);
}
