// The occluder pen driven with real mouse events on the preview canvas
// (1920 x 1080 at 50 %: s = 0.5, no offset) and the overlays' manual clock.
#include <gtest/gtest.h>

#include "preview/overlays/OccluderPenOverlay.h"
#include "support/CanvasDriver.h"

#include <QTest>

using namespace morvane;
using morvane::test::CanvasRig;

namespace {

// An occluder layer on V1 (index 0) over footage; the pen draws on it.
struct PenRig {
    // The timeline is built inside the initialiser because the canvas rig needs it complete: no
    // media on the upper clip, subjectUseAI on so that a save can be seen to turn it off, and the
    // lane locked on request.
    explicit PenRig(bool locked = false) : r([&] {
          Timeline tl = test::timelineOf({{"V2", {{0, 60}}}, {"V1", {{0, 60}}}});
          tl.tracks.mut(0).clips.mut(0).mediaID.reset();
          tl.tracks.mut(0).clips.mut(0).subjectUseAI = true;
          tl.tracks.mut(0).locked = locked;
          return tl;
      }()) {
        // Setting this id is what switches the pen on; clearing it switches the pen off, as the
        // later tests check.
        r.editor().setPenDrawClipID(r.clip(0, 0).id);
        for (CanvasLayer* l : r.canvas()->layers())
            if (auto* p = qobject_cast<OccluderPenOverlay*>(l)) pen = p;
    }
    // The clock moves before the click, so afterMs is exactly the gap since the previous one. The
    // default of 100 ms lies inside the double-click time, so clicks that must stay separate need
    // a longer gap or enough distance.
    void clickAt(QPointF p, int afterMs = 100) {
        r.rig.clock->advance(afterMs);
        r.mouse.click(p);
    }
    // Returns a reference, so a clip without occluders needs an empty vector that outlives the
    // call.
    const std::vector<BlurRegion>& saved() {
        static const std::vector<BlurRegion> none;
        const auto& o = r.clip(0, 0).occluders;
        return o ? *o : none;
    }
    CanvasRig r;
    OccluderPenOverlay* pen = nullptr;
};

}  // namespace

TEST(OccluderPen, ClicksCollectAPolygonAndEndIt) {
    const QPointF A(200, 200), B(300, 200), C(300, 300);
    struct Case {
        const char* label;
        std::vector<std::pair<QPointF, int>> clicks;  // point, ms after the previous click
        size_t pointsLeft;                            // collected, not saved
        size_t savedPoints;                           // 0: nothing saved
    };
    // The cases sit on both sides of each limit. An offset of (3, 4) is 5 points away: after 300
    // ms it ends the polygon and is not added itself, so A and B are saved, but after exactly 350
    // ms it counts as a third point. Closing near the first point works at 13 points and no longer
    // at 14.
    const std::vector<Case> cases = {
        {"one click adds a point", {{A, 100}}, 1, 0},
        {"double click within 0.35 s and 10 points saves A, B", {{A, 100}, {B, 500}, {B + QPointF(3, 4), 300}}, 0, 2},
        {"too late for a double click adds a point", {{A, 100}, {B, 500}, {B + QPointF(3, 4), 350}}, 3, 0},
        {"a double click as the first pair adds the second point", {{B, 100}, {B + QPointF(3, 4), 300}}, 2, 0},
        {"13 points from the first of three closes", {{A, 100}, {B, 500}, {C, 500}, {A + QPointF(13, 0), 500}}, 0, 3},
        {"14 points from the first adds a fourth", {{A, 100}, {B, 500}, {C, 500}, {A + QPointF(14, 0), 500}}, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new rig for each case, so no collected points or click times carry over.
        PenRig p;
        for (const auto& [at, ms] : c.clicks) p.clickAt(at, ms);
        EXPECT_EQ(p.pen->points().size(), c.pointsLeft);
        if (c.savedPoints == 0) {
            EXPECT_TRUE(p.saved().empty());
        } else {
            ASSERT_EQ(p.saved().size(), 1u);
            EXPECT_EQ(p.saved()[0].pathPoints->size(), c.savedPoints);
            EXPECT_TRUE(p.r.editor().penDrawClipID()) << "the pen stays on";
        }
        // The Done button shows from the second point on.
        EXPECT_EQ(p.pen->doneButton()->isVisible(), c.pointsLeft >= 2);
    }
}

TEST(OccluderPen, StrokesAreSavedThinnedAndSized) {
    struct Case {
        const char* label;
        int points;
        QPointF span;  // view points
        size_t kept;
        double w, h;
    };
    const std::vector<Case> cases = {
        {"450 points keep all", 450, {100, 40}, 450, 200, 80},
        {"900 points keep 300", 900, {100, 40}, 300, 200, 80},
        {"a short stroke is at least 24 x 24", 3, {6, 3}, 3, 24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PenRig p;
        const QPointF from(400, 300);
        // The press supplies the first point, so a stroke of n points takes n - 1 moves: 450
        // points are one press and 449 moves.
        p.r.mouse.drag(from, from + c.span, c.points - 1);
        ASSERT_EQ(p.saved().size(), 1u);
        const BlurRegion& r = p.saved()[0];
        EXPECT_EQ(r.pathPoints->size(), c.kept);
        // The points the drag sent, thinned as the pen keeps them.
        std::vector<QPointF> kept;
        // Whole-number division gives the step: 450 / 300 is 1 and keeps every point, while 900 /
        // 300 is 3 and keeps points 0, 3, 6 up to 897, which makes 300.
        const size_t k = c.points > 300 ? size_t(c.points / 300) : 1;
        for (int i = 0; i < c.points; i += int(k)) kept.push_back(from + c.span * (double(i) / (c.points - 1)));
        // Thinning can drop the end of the stroke, so the size is measured to the last kept point.
        // With 900 points that is point 897 of 0 to 899, and the width becomes 200 * 897 / 899,
        // about 199.55.
        const double lastX = kept.back().x() - from.x(), lastY = kept.back().y() - from.y();
        // View points count double in the canvas at 50 %. The short stroke of 6 x 3 would be 12 x
        // 6, so both sides are raised to 24.
        EXPECT_NEAR(r.width, std::max(c.w * lastX / c.span.x(), 24.0), 1e-6);
        EXPECT_NEAR(r.height, std::max(c.h * lastY / c.span.y(), 24.0), 1e-6);
        // Checks against the round number in the table; the tolerance of 1 allows for the end lost
        // to thinning, about 0.45 here.
        EXPECT_NEAR(r.width, c.w, c.points > 300 ? 1.0 : 1e-6);
        QPointF mean;
        for (const QPointF& q : kept) mean += q / double(kept.size());
        EXPECT_EQ(r.shape, "stroke");
        EXPECT_EQ(r.segmentMode, "ai");
        // The centre is the points' mean, from the canvas centre with +y up.
        EXPECT_NEAR(r.positionX, mean.x() * 2 - 960, 1e-6);
        // For the 450-point stroke the mean is (450, 320), which gives -60 across and 540 - 640 =
        // -100 up.
        EXPECT_NEAR(r.positionY, 540 - mean.y() * 2, 1e-6);
        EXPECT_EQ(p.r.clip(0, 0).subjectUseAI, false);
        EXPECT_EQ(p.r.editor().selectedClipIDs(), QSet<QUuid>{p.r.clip(0, 0).id});
        EXPECT_EQ(p.pen->hintText(), "1 saved \u2014 stroke the next object, or press Esc to finish");
    }
    // A drag of 6 points or less is a click.
    PenRig p;
    // Exactly 6 points still counts as a click, so one polygon point is collected and no stroke is
    // saved.
    p.r.mouse.drag(QPointF(400, 300), QPointF(406, 300), 3);
    EXPECT_TRUE(p.saved().empty());
    EXPECT_EQ(p.pen->points().size(), 1u);
}

TEST(OccluderPen, DoneSavesAndFewerThanTwoPointsEndThePen) {
    PenRig p;
    p.clickAt({200, 200});
    p.clickAt({300, 200}, 500);
    // Two points are collected, so the button is visible and takes a real mouse click. Saving this
    // way leaves the pen on.
    QTest::mouseClick(p.pen->doneButton(), Qt::LeftButton);
    EXPECT_EQ(p.saved().size(), 1u);
    EXPECT_TRUE(p.r.editor().penDrawClipID());
    // Done with one point ends the pen.
    p.clickAt({200, 200});
    p.pen->doneButton()->click();  // hidden with one point; clicking it anyway
    EXPECT_EQ(p.r.editor().penDrawClipID(), std::nullopt);
    EXPECT_EQ(p.saved().size(), 1u);
    // Only the pen's own count goes back to zero; the polygon saved before stays in the document,
    // as the line above checks.
    EXPECT_EQ(p.pen->savedCount(), 0) << "ending the pen resets the count";
}

TEST(OccluderPen, AGoneOrLockedClipCountsNothingAndEndsThePen) {
    for (const bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "locked lane" : "clip removed");
        PenRig p(locked);
        const QUuid id = p.r.clip(0, 0).id;
        // Removed after the pen was switched on, so the pen still holds the id of a clip that no
        // longer exists.
        if (!locked) p.r.editor().mutateTimeline([](Timeline& t) { t.tracks.mut(0).clips.clear(); });
        // Copied after the removal, so the comparison below sees only what the stroke itself does.
        const Timeline before = p.r.editor().timeline();
        // Much longer than the 6 points of a click, so this would be saved as a stroke if the clip
        // could take it.
        p.r.mouse.drag(QPointF(400, 300), QPointF(500, 340), 20);
        EXPECT_EQ(p.r.editor().timeline(), before);
        EXPECT_EQ(p.pen->savedCount(), 0);
        EXPECT_EQ(p.r.editor().penDrawClipID(), std::nullopt);
        (void)id;
    }
}

TEST(OccluderPen, InactiveItTakesNothing) {
    PenRig p;
    p.r.editor().setPenDrawClipID(std::nullopt);
    EXPECT_FALSE(p.pen->hitTest(QPointF(10, 10)));
    p.r.mouse.click(p.r.at(0, 0));
    EXPECT_TRUE(p.pen->points().empty());
    // No overlay is involved here: the text comes straight from the rule function.
    EXPECT_EQ(penRules::hint(0, 0), "Draw across or circle around the object \u2014 it's detected automatically. Esc cancels");
}
